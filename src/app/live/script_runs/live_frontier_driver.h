#pragma once
// The one step every live run takes per slice, a one-shot live run and a
// supervised session alike: the runner takes the slice; a completed
// frontier is scored (with a validator), executed through the handler
// (with one) and recorded in the live-run file (with a store); the frontier
// event is built from the runner's own tickers.
//
// It runs on the run's own thread (the runner and the handler block) and is
// called once per slice, in order; publishing the event is the caller's
// (emit_live_frontier), after the step.
//
// Failures (AppError, the text shown as is):
//   "live execution requested but provider does not implement broker commands"
//   a runner, execution or recording failure's own text
// An error after the runner leaves the runner as the slice left it; orders
// the handler placed stay placed.

#include <optional>
#include <string>
#include <unordered_map>

#include "app/live/script_runs/live_frontier_event.h"
#include "zir/market/ticker.h"

namespace zir {
class Brokerage;
class LiveExecutionHandler;
class LiveRunStateStore;
class LiveRunner;
struct ConfidenceValidator;
struct TimeSlice;
}  // namespace zir

namespace quenlor::app {

class App;

inline constexpr std::string_view kLiveFrontierEvent = "zir-live-frontier";

struct LiveFrontierStep {
  zir::LiveRunner* runner = nullptr;
  std::string run_id;
  const zir::Brokerage* brokerage = nullptr;
  zir::LiveExecutionHandler* handler = nullptr;
  const zir::ConfidenceValidator* validator = nullptr;
  const zir::LiveRunStateStore* store = nullptr;
  double warn_below = 0.6;
  // Runner ticker -> the ticker orders are placed for (a supervised
  // session's data and execution tickers may differ).
  const std::unordered_map<zir::Ticker, zir::Ticker>* execution_tickers = nullptr;
};

// Nothing when the slice completed no frontier (nothing scored, executed,
// recorded or emitted).
std::optional<ZirLiveFrontierEvent> drive_live_frontier(const LiveFrontierStep& step, const zir::TimeSlice& slice);

// "zir-live-frontier" to the views; a refusal is logged as the warning
// "failed to emit zir-live-frontier: {error}".
void emit_live_frontier(App& app, const ZirLiveFrontierEvent& event);

}  // namespace quenlor::app
