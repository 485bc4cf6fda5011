/*
 * Takes one time slice through a live run: the runner turns it into a frontier or nothing, a
 * validator may score the trades closed so far, a handler may execute the frontier at the broker,
 * and a store may record the result. The runner's frontier stays under its own tickers for the
 * event, while execution works on a copy renamed to the execution tickers. Exceptions derived from
 * std::exception leave as AppError. Sending the event to the views is a separate call, made after
 * the step.
 */
#include "app/live/script_runs/live_frontier_driver.h"

#include <cstdio>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "common/log/log.h"
#include "zir/accounting/confidence.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/live_state/run_state_store.h"
#include "zir/liverun/live_runner.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {
namespace {

// A ticker without an entry stands for itself, so the map needs to list just those that differ.
// The result refers to the map's entry or to the argument; neither may be a temporary that ends
// before the result is used.
const zir::Ticker& mapped(const std::unordered_map<zir::Ticker, zir::Ticker>& map, const zir::Ticker& ticker) {
  const auto found = map.find(ticker);
  return found == map.end() ? ticker : found->second;
}

// The frontier as orders see it: every update, bar and corporate action
// under its execution ticker; the slice metadata as it was.
zir::LiveFrontier for_execution(const zir::LiveFrontier& frontier,
                                const std::unordered_map<zir::Ticker, zir::Ticker>& map) {
  // Copying first carries the timestamp and metadata over and leaves the caller's frontier as it
  // was, which the event still needs.
  zir::LiveFrontier out = frontier;
  for (auto& update : out.updates) update.ticker = mapped(map, update.ticker);
  // The ticker is the key here, so the entries are rebuilt under their new keys instead of being
  // edited in place.
  out.working_bars.clear();
  for (const auto& [ticker, bar] : frontier.working_bars) out.working_bars.emplace(mapped(map, ticker), bar);
  for (auto& action : out.corporate_actions) action.ticker = mapped(map, action.ticker);
  return out;
}

// Rounds for the log alone: a trust of 0.5996 is below a threshold of 0.6 and warns, yet prints as
// 0.600.
std::string three_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

std::optional<ZirLiveFrontierEvent> drive_live_frontier(const LiveFrontierStep& step, const zir::TimeSlice& slice) {
  std::optional<zir::LiveFrontier> frontier;
  try {
    // The runner's state advances here, before the checks below, so a slice must not be sent again
    // after a later failure.
    frontier = step.runner->on_slice(slice);
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
  if (!frontier) return std::nullopt;

  std::optional<codec::JsonValue> execution;
  if (step.handler != nullptr) {
    // Reached when a frontier has completed, so a handler without a broker is not refused on
    // slices that complete none.
    if (step.brokerage == nullptr) {
      throw AppError("live execution requested but provider does not implement broker commands");
    }
    std::optional<zir::ConfidenceReport> confidence;
    if (step.validator != nullptr) {
      // Copied before execution, so the score rests on the trades closed before this frontier's
      // orders.
      const zir::LiveTradeStats stats = step.handler->return_ledger.stats;
      confidence = step.validator->score_all(stats);
      const zir::TrustScore& score = confidence->selected_score();
      // A score equal to the threshold does not warn. The warning stops nothing by itself: the
      // report goes on to the execution call.
      if (score.trust < step.warn_below) {
        log::warn("live confidence test=" + std::string(score.test == zir::ConfidenceTest::Sprt ? "sprt" : "ci_mean") +
                  " trust=" + three_decimals(score.trust) + " reason=" + score.reason +
                  " closed_trades=" + std::to_string(stats.returns.size()));
      }
    }
    // Stays empty without a store. The lambda holds its own copy of the run id, and these
    // intermediate writes are throttled.
    zir::RuntimeCheckpointWriter checkpoint;
    if (step.store != nullptr) {
      checkpoint = [store = step.store, run_id = step.run_id](zir::LiveExecutionRuntimeState state) {
        (void)store->write_execution_runtime(run_id, std::move(state), zir::CheckpointWrite::Throttled);
      };
    }
    try {
      const zir::LiveFrontier executed = step.execution_tickers != nullptr
                                             ? for_execution(*frontier, *step.execution_tickers)
                                             : *frontier;
      const zir::LiveExecutionReport report = zir::execute_frontier_with_checkpoint(
          *step.handler, *step.brokerage, executed, confidence ? &*confidence : nullptr, checkpoint);
      if (step.store != nullptr) {
        // Without the copy of the run's record: it grows with an audit
        // entry per frontier, and copying it each time made a long run's
        // frontiers cost more and more.
        step.store->write_execution(step.handler->config, zir::format_rfc3339_utc(frontier->timestamp), report,
                                    step.handler->runtime_state());
      }
      execution = codec::to_json_value(report);
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }

  // Built from frontier, not from the renamed copy, so the views see the tickers the runner trades
  // on.
  ZirLiveFrontierEvent event;
  event.run_id = step.run_id;
  event.frontier = zir::format_rfc3339_utc(frontier->timestamp);
  for (const auto& update : frontier->updates) {
    event.tickers.push_back({update.ticker.to_string(), std::string(zir::to_string(update.action)), update.position,
                             update.bar.c, update.bar_count});
  }
  event.aligned_frontier_bars = frontier->evaluated_bar_count;
  event.metadata = codec::to_json_value(frontier->metadata);
  event.execution = std::move(execution);
  return event;
}

void emit_live_frontier(App& app, const ZirLiveFrontierEvent& event) {
  // A failed emit is logged and swallowed, so a view problem cannot end the run.
  if (const auto error = app.emit(kLiveFrontierEvent, to_json(event))) {
    log::warn("failed to emit zir-live-frontier: " + *error);
  }
}

}  // namespace quenlor::app
