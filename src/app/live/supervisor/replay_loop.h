#pragma once
// The supervisor's side of a replay child session: its preparation
// progress in the session record, its registration beside its parent chart
// session, and the loop that plays its sealed bundle through the chart's
// strategy on a paper book.
//
// update_replay_preparation: under the registry's write lock, the update
// applied to the replay child's preparation record (ignored for an unknown
// run id or another kind of session); an accepted one is announced as
//   "live-replay-progress" {"runId","datasetId","preparation"}
// (datasetId null without replay metadata), one event per accepted update.
// set_replay_session_status: the session's status cell written, then
//   "live-session-status" (session_records.h); nothing for an unknown id.
//
// register_replay_child_session: "replay child registration requires
// session_kind=replay_child"; "replay child run_id {id} is already
// registered" when a start that raced this one won.
//
// run_replay_bundle_child_loop: setup, then one event of the bundle's
// timeline after the other until it is exhausted ("completed") or a stop
// ends it ("halted", the run recorded Interrupted). Setup, in order:
//   "replay initial capital must be finite and positive"
//   "replay bundle has no symbols"
//   "replay child descriptor is missing replay metadata"
//   "replay bundle dataset {bundle's} does not match child dataset {child's}"
//   "replay bundle does not cover the requested inclusive session range"
//   runner seeded: corporate actions, each symbol's warm-up (time order),
//   each reference series ("replay bundle declares {ticker} as a reference
//   series but sealed no bars for it")
//   the paper book (a simulated broker holding the capital), the execution
//   configuration (replay_child_execution_config's texts), the handler, the
//   run record (started or resumed from its checkpoint, under the run's
//   claim), the chart's cached series and its emission
//   "replay of daily charts is not available in this build"   (Daily)
//   the timeline ("replay bundle timeline is empty")
//   status running, preparation ready, "live-session-status" running.
// Source bars of one start time play as one slice through
// drive_supervised_slice; a Halt decision pauses the replay
// (pause_replay_on_risk_halt: "paused", logged "replay auto-paused after a
// risk-gate halt (e.g. max_loss breached); orders/trades/positions/equity
// are preserved"; nothing when already paused). Trades and execution bars
// go to the paper venue; a checkpoint is written when a delivery changed
// the book, after 2048 deliveries or 5 s, and the execution interest is
// synchronised after every slice, every session edge and every book change.
// A daily chart's source bars never drive the strategy: each becomes the
// observed bar of its session and redraws the forming daily chart, and the
// strategy runs on the session edges (replay_edges.h).
// Events:
//   "live-replay-progress"  {"runId","datasetId","marketTime","eventsProcessed","eventsTotal",
//                            "progressPct","effectiveEventsPerSecond","fidelity","speedRequested",
//                            "executionDataState","activeLeaseCount","coverageWatermark",
//                            "degradedReason"}   at most every 100 ms and at the last event;
//                           then once {"runId","datasetId","marketTime","eventsProcessed",
//                            "eventsTotal","progressPct","fidelity","speedRequested",
//                            "resultHash","state":"completed","executionDataState",
//                            "activeLeaseCount","coverageWatermark","degradedReason"}
//   "broker-book-updated"   {"run_id"} after each delivery that changed the book
// Pacing: replay_presentation_delay of consecutive market times (at most
// 1 s / factor; none at "max", where the loop yields every 1024 events).
// Controls, between events (and while paused) | during a presentation wait:
//   pause       paused, status written and emitted | the same, the event started over
//   resume      running, written and emitted       | the event started over
//   indicators  chart rebuild                      | the same, started over
//   ticker      chart refresh                      | the same, started over
//   allocation  applied, success or its error      | "allocation change deferred until the next replay event"
//   arm         "replay child session is already armed"
//   stop move   "a replay's stop orders cannot be moved by hand"
//   stop        run recorded Interrupted, "halted"
// A closed channel: "replay control channel closed unexpectedly".
// Failures end the loop with their text; the run's record stays as the
// last checkpoint left it. The run's forming bars are cleared however it
// ends.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "app/live/replay/replay_records.h"
#include "app/live/replay/replay_start.h"
#include "app/live/supervisor/live_params.h"
#include "app/live/supervisor/replay_interest.h"
#include "app/live/supervisor/replay_preparation.h"
#include "app/live/supervisor/replay_support.h"
#include "app/live/supervisor/session_chart.h"
#include "app/live/supervisor/session_registry.h"
#include "app/live/supervisor/session_worker.h"
#include "zir/replay/bundle_store.h"

namespace zir {
class LiveRunner;
}

namespace quenlor::app {

class App;

inline constexpr std::string_view kReplayProgressEvent = "live-replay-progress";
inline constexpr std::string_view kReplayChannelClosed = "replay control channel closed unexpectedly";
inline constexpr std::string_view kReplayAlreadyArmed = "replay child session is already armed";
inline constexpr std::string_view kReplayStopsFixed = "a replay's stop orders cannot be moved by hand";
inline constexpr std::string_view kReplayAllocationDeferred = "allocation change deferred until the next replay event";

boost::asio::awaitable<void> update_replay_preparation(App& app, std::string run_id, ReplayPreparationUpdate update);
boost::asio::awaitable<void> set_replay_session_status(App& app, std::string run_id, LiveSessionStatus status);

// The seed of a replay child of the chart session `request.parent_run_id`
// (its script repaired, logged "replay repaired legacy always-true
// StrFind(Name(), ...) symbol selector" with parent_run_id and
// repaired_predicates), and the parent's chart. First failure wins:
//   "replay parent_run_id is required" / "replay child_run_id is required"
//   "replay child_run_id must differ from parent_run_id"
//   "replay end_session {end} precedes start_session {start}"
//   "replay child_run_id {id} is already in use"
//   "no live session with run_id={id}"
//   "nested replay child sessions are not supported"
//   "replay parent session {id} is terminal"        (halted, completed, error)
//   "replay children require an open Grafyn strategy session"
//   "replay market data must come from the open chart's provider (chart {text}, requested {Provider}); reopen the chart on the selected data provider first"
// Under the registry's read lock (the parent's status lock taken inside).
struct ReplayChildPreparation {
  ReplayChildSessionSeed seed;
  std::shared_ptr<GrafynChart> parent_chart;
};
boost::asio::awaitable<ReplayChildPreparation> prepare_grafyn_replay_child(ReplayChildSessionRequest request);

boost::asio::awaitable<void> register_replay_child_session(std::unique_ptr<LiveStrategySession> session);

// The chart a replay child draws: refreshed after each evaluated frontier,
// refreshed (another symbol selected) or rebuilt (the indicators changed)
// on the view's requests, and before playback its cached series rebuilt
// from the runner and the shown symbol emitted (again after each canonical
// close of a daily chart). `grafyn`: the chart itself, on which a daily
// chart's forming bars are drawn. Empty members do nothing.
struct ReplayChartHooks {
  std::shared_ptr<SessionChart> chart;
  std::function<boost::asio::awaitable<void>(const zir::LiveRunner&)> refresh_cache_and_emit;
  std::shared_ptr<GrafynChart> grafyn;
};

struct ReplayLoopInputs {
  App* app = nullptr;
  std::string run_id;
  ReplayChildSessionSeed seed;
  zir::ReplaySealedBundle bundle;
  ReplayExecutionResolution resolution;
  ConfidenceParams confidence;
  std::shared_ptr<SessionShared> shared;
  ControlReceiver* controls = nullptr;
  ReplayChartHooks chart;
  double allocated_capital = 0;
  double max_loss = 0;
  std::filesystem::path state_path;  // the live-run file
};

using ReplayLoopOutcome = std::variant<LiveSessionStatus, std::string>;

boost::asio::awaitable<ReplayLoopOutcome> run_replay_bundle_child_loop(ReplayLoopInputs inputs);

// The wait before the next event is shown: none at Max or for a gap of
// zero or less; otherwise min(gap, 1 s) / factor, none when that rounds
// to zero.
std::optional<std::chrono::nanoseconds> replay_presentation_delay(zir::UtcDateTime previous, zir::UtcDateTime next,
                                                                  ReplaySpeed speed) noexcept;

// "x1", "x10", "x100", "x1000", "max"; nothing for another text.
std::optional<ReplaySpeed> parse_replay_speed(std::string_view text) noexcept;

// Pauses a replay after a Halt decision (see above); `paused` is the loop's flag.
boost::asio::awaitable<void> pause_replay_on_risk_halt(App& app, std::string_view run_id,
                                                       const LiveSessionDescriptor& descriptor,
                                                       SessionShared& shared, bool& paused);

}  // namespace quenlor::app
