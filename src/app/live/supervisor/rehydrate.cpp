/*
 * Settles runs in the live-run file that no session of this process holds and that have not ended.
 * live_session_rehydrate takes the process-wide lock, reads the file, selects the runs and hands
 * them one by one to run_one. That takes the run's claim and calls treat for each brokerage; treat
 * restores a handler from the checkpoint and either keeps the run for takeover or winds it down.
 * The outcomes gather in one RunWork per run, which decides whether the run is marked completed
 * and what its report says. Calls that may block go out as job objects, those to a broker with a
 * time limit.
 */
#include "app/live/supervisor/rehydrate.h"

#include <cmath>
#include <map>
#include <set>

#include "app/live/supervisor/blocking_within.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/async/async_mutex.h"
#include "common/log/log.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/broker/brokerage.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/live_state/run_state_store.h"

namespace quenlor::app {
namespace rehydrate_detail {

using codec::JsonValue;
using Handler = zir::LiveExecutionHandler;

inline constexpr std::string_view kBrokerBookUpdated = "broker-book-updated";

// One rehydration at a time in the process: two would restore handlers
// from one checkpoint and could close one position twice.
async::AsyncMutex& rehydration_lock() {
  // A function-local static is built on first use and shared by every caller, so
  // live_rehydration_lock and live_session_rehydrate contend on the same mutex.
  static async::AsyncMutex lock;
  return lock;
}

// --- Blocking jobs (named types: a coroutine frame holds them; each owns
// what it touches, as a call past its limit runs on alone) ---------------------

struct ReadRuns {
  std::filesystem::path path;
  zir::LiveRunMap operator()() const { return zir::LiveRunStateStore(path).read_all(); }
};

// Yields null when the claim cannot be taken. The claim comes back in a shared_ptr because the
// wind-down jobs copy it: it is let go only when the last holder is gone, and that may be a job
// that outlived its limit.
struct TryClaim {
  std::filesystem::path path;
  std::string run_id;
  std::shared_ptr<zir::LiveRunClaim> operator()() const {
    auto claim = zir::LiveRunClaim::try_take(path, run_id);
    return claim ? std::make_shared<zir::LiveRunClaim>(std::move(*claim)) : nullptr;
  }
};

// The broker pointer is raw and comes from the provider's as_brokerage, so the provider travels
// with it even though the call operator does not name it. Dropping that field would let a call
// past its limit outlast the provider.
struct Snapshot {
  std::shared_ptr<zir::DataProvider> provider;
  const zir::Brokerage* broker;
  zir::BrokerAccountSnapshot operator()() const { return broker->account_snapshot(); }
};

// Holds the claim as well, so a read that runs on past its limit still keeps the run from being
// claimed elsewhere while it works on the handler.
struct ReadBook {
  std::shared_ptr<Handler> handler;
  std::shared_ptr<zir::DataProvider> provider;
  const zir::Brokerage* broker;
  std::shared_ptr<zir::LiveRunClaim> claim;
  zir::BrokerAccountSnapshot operator()() const { return zir::refresh_wind_down_book(*handler, *broker); }
};

// Storing here is best effort: the run stays in the file with the checkpoint it was restored from,
// so a failed write is logged and the takeover report still goes out.
struct OfferCheckpoint {
  std::shared_ptr<Handler> handler;
  std::filesystem::path path;
  std::string run_id;
  void operator()() const {
    try {
      (void)zir::LiveRunStateStore(path).record_execution_runtime(run_id, handler->runtime_state(),
                                                                  zir::CheckpointWrite::Throttled);
    } catch (const std::exception& e) {
      // Caught inside the job, so the exception does not reach treat, where it would end the whole
      // rehydration.
      log::warn("rehydrate checkpoint failed for " + run_id + ": " + e.what());
    }
  }
};

// Submits closes for what the run owns. Unlike OfferCheckpoint, its checkpoint writes are forced
// and their exceptions are not caught in the callback, since a later call has to learn from the
// file which closes were already sent.
struct WindDown {
  std::shared_ptr<Handler> handler;
  std::shared_ptr<zir::DataProvider> provider;
  const zir::Brokerage* broker;
  std::shared_ptr<zir::LiveRunClaim> claim;
  std::filesystem::path path;
  std::string run_id;
  zir::WindDownResult operator()() const {
    // The callback captures the store and the id by value instead of this, so it does not depend
    // on the job object staying alive.
    const auto store = std::make_shared<const zir::LiveRunStateStore>(path);
    const std::string id = run_id;
    return zir::wind_down_owned(*handler, *broker, zir::OrderReason::RecoveryFlatten, true, true,
                                [store, id](zir::LiveExecutionRuntimeState state) {
                                  (void)store->record_execution_runtime(id, state, zir::CheckpointWrite::Forced);
                                });
  }
};

// A failed write is left to throw: live_session_rehydrate turns it into an AppError, so a run is
// not reported as recovered without its mark in the file.
struct MarkCompleted {
  std::filesystem::path path;
  std::string run_id;
  void operator()() const { (void)zir::LiveRunStateStore(path).record_completed(run_id); }
};

// What a call past its limit reads as.
std::string failure_text(const std::exception& e) {
  // The callers catch std::exception, so the timeout is told apart by its dynamic type. With a
  // limit of 30 the text is "timed out after 30 seconds".
  if (const auto* timed_out = dynamic_cast<const BrokerCallTimedOut*>(&e)) {
    return "timed out after " + std::to_string(timed_out->limit.count()) + " seconds";
  }
  return e.what();
}

// Unknown counts as working on purpose: an order whose state cannot be told may still fill, so it
// must hold the run back from the wind-down.
bool is_working(zir::BrokerOrderStatus status) {
  using S = zir::BrokerOrderStatus;
  return status == S::Unknown || status == S::PendingSubmit || status == S::Submitted || status == S::PartiallyFilled;
}

// Shared by every treat call of one run. matched and failed are only ever set, not cleared, so one
// failing brokerage keeps the run from being completed even if another settled it. flatten_actions
// adds up over the brokerages, while takeover holds the counts (positions, working orders) of the
// last one that found any.
struct RunWork {
  bool matched = false;
  bool failed = false;
  std::uint64_t flatten_actions = 0;
  std::vector<std::string> errors;
  std::optional<std::pair<std::size_t, std::size_t>> takeover;
};

JsonValue report_of(const zir::LiveRunState& run, const RunWork& work, bool recovered) {
  JsonValue out = JsonValue::object();
  out["run_id"] = run.run_id;
  out["execution_mode"] = std::string(zir::execution_mode_name(run.execution_mode));
  // JSON has no form for NaN or infinity, so a capital that is not finite is reported as null.
  out["allocated_capital"] = std::isfinite(run.allocated_capital) ? JsonValue(run.allocated_capital) : JsonValue();
  out["started_at"] = codec::to_json_value(run.started_at);
  out["flatten_actions"] = work.flatten_actions;
  out["recovered"] = recovered;
  if (work.takeover) {
    JsonValue takeover = JsonValue::object();
    takeover["positions"] = work.takeover->first;
    takeover["working_orders"] = work.takeover->second;
    out["awaiting_takeover"] = std::move(takeover);
  } else {
    // The key is present in both cases, so readers test for null and not for a missing field.
    out["awaiting_takeover"] = nullptr;
  }
  out["errors"] = JsonValue::array();
  for (const auto& e : work.errors) out["errors"].push_back(e);
  return out;
}

struct Rehydration {
  App& app;
  std::filesystem::path path;
  std::chrono::seconds limit;

  // One brokerage's treatment of the run.
  boost::asio::awaitable<void> treat(const zir::LiveRunState& run, std::shared_ptr<zir::DataProvider> provider,
                                     std::shared_ptr<zir::LiveRunClaim> claim, RunWork& work) {
    // A provider that does no brokerage work is passed over without an error. If no other one
    // matches, run_one reports that.
    const zir::Brokerage* broker = provider->as_brokerage();
    if (broker == nullptr) co_return;
    zir::BrokerAccountSnapshot snapshot;
    std::optional<std::string> snapshot_error;
    try {
      Snapshot read{provider, broker};
      snapshot = co_await blocking_within(app, std::move(read), limit, "account snapshot");
    } catch (const std::exception& e) {
      snapshot_error = failure_text(e);
    }
    // The failure is recorded before the account is compared, so it is unknown whether this
    // brokerage held the run. Setting failed, and leaving matched unset, keeps the run open for a
    // later call.
    if (snapshot_error) {
      work.failed = true;
      work.errors.push_back("account snapshot failed: " + *snapshot_error);
      co_return;
    }
    // Accounts are compared only when both sides name one; a missing account on either side counts
    // as a match. A mismatch is no failure, as the run may belong to the next brokerage.
    if (run.account && snapshot.account && *run.account != *snapshot.account) co_return;
    work.matched = true;
    // Without a stored runtime state there is no record of which positions and orders are the
    // run's own, so nothing is closed and a person has to reconcile it.
    if (!run.execution_runtime) {
      work.failed = true;
      work.errors.emplace_back("durable execution ownership is missing; manual reconciliation required");
      co_return;
    }
    // The configuration is rebuilt from the stored run, so the handler acts under the run's own
    // id, account, mode and capital. A fresh handler is made per brokerage, so what one wind-down
    // did to its state does not carry over to the next.
    zir::LiveExecutionConfig config = zir::LiveExecutionConfig::defaults();
    config.run_id = run.run_id;
    config.account = run.account;
    config.capital_currency = run.capital_currency;
    config.allocated_capital = run.allocated_capital;
    config.allow_live = run.allow_live;
    config.execution_mode = run.execution_mode;
    config.reconciliation_policy = zir::ReconciliationPolicy::IgnoreAndIsolate;
    zir::RiskLimits limits;
    limits.allocated_capital = 1000.0;
    limits.max_loss = 200.0;
    limits.confidence_halt_below = 0.35;
    limits.confidence_halt_frontiers = 2;
    limits.max_daily_loss_pct = 0.0;
    std::shared_ptr<Handler> handler;
    try {
      handler = std::make_shared<Handler>(Handler::create(std::move(config), limits));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    // Must come before the book is read or anything is closed: both work from the ownership this
    // state restores. An exception here is not caught in treat and ends the whole call.
    handler->restore_runtime_state(*run.execution_runtime);

    std::size_t positions = 0;
    std::size_t orders = 0;
    // For other modes, or with live orders not allowed, both counts stay 0 and the run goes
    // straight to the wind-down.
    if (run.execution_mode == zir::ExecutionMode::Live && run.allow_live) {
      zir::BrokerAccountSnapshot book;
      std::optional<std::string> book_error;
      try {
        ReadBook read{handler, provider, broker, claim};
        book = co_await blocking_within(app, std::move(read), limit, "wind-down book");
      } catch (const std::exception& e) {
        book_error = failure_text(e);
      }
      // A book that cannot be read must not pass for an empty one: with both counts at 0 the run
      // would fall through to the wind-down and lose its chance of takeover.
      if (book_error) {
        work.failed = true;
        work.errors.push_back("could not read the run's broker book: " + *book_error);
        co_return;
      }
      positions = handler->closable_owned_positions(book).size();
      for (const auto& order : book.open_orders) {
        // Only orders whose reference matches this run count; other orders in the same account are
        // left out. With two Submitted orders of the run, one Filled and one of another run,
        // orders becomes 2.
        if (is_working(order.status) && zir::order_ref_matches_run(order.order_ref, run.run_id)) ++orders;
      }
    }
    // One owned position or one working order is enough to keep the run. Returning here, before
    // the wind-down, is what guarantees that such a book is not flattened.
    if (positions > 0 || orders > 0) {
      OfferCheckpoint offer{handler, path, run.run_id};
      co_await app.runtime().blocking().run(std::move(offer));
      log::warn("orphaned live run still holds a broker book; kept for takeover on re-arm (not flattened)",
                {{"run_id", run.run_id}, {"positions", positions}, {"orders", orders}});
      work.takeover = std::make_pair(positions, orders);
      co_return;
    }
    zir::WindDownResult result;
    std::optional<std::string> wind_down_error;
    try {
      WindDown job{handler, provider, broker, claim, path, run.run_id};
      result = co_await blocking_within(app, std::move(job), limit, "recovery wind-down");
    } catch (const std::exception& e) {
      wind_down_error = failure_text(e);
    }
    // Closes may have gone out before the failure, yet flatten_actions is not raised because no
    // result came back. The forced checkpoints are then what a later call has to go by.
    if (wind_down_error) {
      work.failed = true;
      work.errors.push_back("run-owned recovery incomplete: " + *wind_down_error);
      log::error("rehydrate flatten failed for " + run.run_id + ": " + *wind_down_error);
      co_return;
    }
    work.flatten_actions += result.actions.size();
    // Actions without a flat result mean closes were sent but are not confirmed. Marking the run
    // failed keeps it open, so a later call can pick up its pending closes.
    if (!result.flat) {
      work.failed = true;
      work.errors.emplace_back("run-owned close is pending broker confirmation; no duplicate close submitted");
    }
  }

  boost::asio::awaitable<JsonValue> run_one(const zir::LiveRunState& run,
                                            const std::vector<std::shared_ptr<zir::DataProvider>>& brokerages) {
    RunWork work;
    TryClaim take{path, run.run_id};
    std::shared_ptr<zir::LiveRunClaim> claim = co_await app.runtime().blocking().run(std::move(take));
    // Someone else is working on the run, so it is reported untouched and the other runs go on.
    if (!claim) {
      work.errors.push_back("live run " + run.run_id + " is in use by another process");
      co_return report_of(run, work, false);
    }
    // One after another, since all calls write to the same RunWork. The claim lives until this
    // coroutine ends, so it also covers the completed mark below.
    for (const auto& provider : brokerages) co_await treat(run, provider, claim, work);
    bool recovered = false;
    // Completion needs a match, no failure at any brokerage and no takeover. Takeover alone adds
    // no error; its counts in the report explain why recovered is false.
    if (!work.takeover && work.matched && !work.failed) {
      MarkCompleted mark{path, run.run_id};
      co_await app.runtime().blocking().run(std::move(mark));
      recovered = true;
    } else if (!work.matched) {
      work.errors.emplace_back("no connected brokerage matched the persisted account");
    }
    // Tied to the actions and not to recovered, because a wind-down still waiting for confirmation
    // has already changed the broker's book.
    if (work.flatten_actions > 0) {
      JsonValue payload = JsonValue::object();
      payload["run_id"] = run.run_id;
      (void)app.emit(kBrokerBookUpdated, payload);
    }
    co_return report_of(run, work, recovered);
  }
};

}  // namespace rehydrate_detail

using namespace rehydrate_detail;

async::AsyncMutex& live_rehydration_lock() { return rehydration_lock(); }

// A slot without a bridge attached is no brokerage: its account snapshot
// could only fail, and that failure would keep every orphaned run from
// being settled by the brokerage that is there.
boost::asio::awaitable<std::vector<std::shared_ptr<zir::DataProvider>>> connected_brokerages(AppState& state) {
  std::vector<std::shared_ptr<zir::DataProvider>> out;
  if (auto tws = co_await attached_tws_provider(state)) out.push_back(std::move(tws));
  if (auto futu = co_await attached_futu_provider(state)) out.push_back(std::move(futu));
  co_return out;
}

boost::asio::awaitable<JsonValue> live_session_rehydrate(App& app, RehydrateOptions options) {
  // Held until the coroutine returns, so the file is read only after an earlier rehydration has
  // stored its marks.
  auto serialised = co_await rehydration_lock().lock();
  Rehydration r{app, options.runs_file.value_or(zir::LiveRunStateStore::default_path()), options.broker_limit};
  zir::LiveRunMap runs;
  try {
    ReadRuns read{r.path};
    runs = co_await app.runtime().blocking().run(std::move(read));
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
  std::vector<zir::LiveRunState> selected;
  {
    // The registry's read lock covers only the selection and is released at the end of this block,
    // so sessions are not held up during the slow broker calls.
    auto& registry = live_sessions();
    auto held = co_await registry.lock.read();
    for (auto& [run_id, run] : runs) {
      if (registry.sessions.contains(run_id)) continue;
      if (run.status == zir::LiveRunStatus::Halted || run.status == zir::LiveRunStatus::Completed) continue;
      selected.push_back(std::move(run));
    }
  }
  JsonValue reports = JsonValue::array();
  if (selected.empty()) co_return reports;
  log::warn("live_session_rehydrate recovering " + std::to_string(selected.size()) + " orphaned run(s)");
  std::vector<std::shared_ptr<zir::DataProvider>> brokerages;
  // A given list wins even when it is empty; each run is then reported as having no matching
  // brokerage.
  if (options.brokerages) {
    brokerages = *options.brokerages;
  } else if (auto state = app.try_state<AppState>()) {
    brokerages = co_await connected_brokerages(*state);
  }
  // Runs are settled in sequence. An exception ends the call and drops the reports gathered so
  // far, but what earlier runs had stored or sent to a broker stays done.
  for (const auto& run : selected) {
    try {
      reports.push_back(co_await r.run_one(run, brokerages));
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
  co_return reports;
}

void install_live_session_rehydrate(CommandRegistry& commands) {
  commands.bind("live_session_rehydrate", AsyncBody([](CommandContext call) -> boost::asio::awaitable<JsonValue> {
                  // Named and moved in: g++ 12 destroys an aggregate default
                  // argument built inside a co_await expression twice.
                  RehydrateOptions options;
                  co_return co_await live_session_rehydrate(call.app(), std::move(options));
                }));
}

}  // namespace quenlor::app
