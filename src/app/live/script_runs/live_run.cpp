/*
 * Runs a script live once, from a JSON config to a JSON summary, ending at a bar count, a time
 * limit, a Stop or the loss of its coroutine. A coroutine resolves tickers, gate, provider and
 * script, then hands the blocking part to a worker thread that warms up, subscribes and drives
 * slices. Both sides share one OneShotRun, and a watcher thread interrupts the wait for slices. A
 * gated run takes its claim and registers itself before the loop, and gives both back after it,
 * whether it succeeded or failed.
 */
#include "app/live/script_runs/live_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app/live/corporate_actions/corporate_actions.h"
#include "app/live/script_runs/live_frontier_driver.h"
#include "app/live/script_runs/live_run_params.h"
#include "app/live/supervisor/capital_denomination.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/live_gate.h"
#include "app/live/supervisor/session_registry.h"
#include "app/live/supervisor/session_worker.h"
#include "app/live/supervisor/supervised_loop.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_lookup.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/analysis/static_options.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/market_calendar.h"
#include "zir/live/coalescing_synchronizer.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/live_state/run_state_store.h"
#include "zir/liverun/live_runner.h"
#include "zir/liverun/live_setup.h"
#include "zir/market/in_memory_providers.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace live_run_detail {

using codec::json_member;
using codec::JsonValue;
using Clock = std::chrono::steady_clock;

// The spellings one setting may be written under, as a fixed-size array that the config readers
// accept as Keys.
template <std::size_t N>
using KeyList = std::array<std::string_view, N>;

constexpr KeyList<1> kProvider = {"provider"};
constexpr KeyList<1> kTimeframe = {"timeframe"};
constexpr KeyList<1> kRunId = {"runId"};
// Read by a loop of its own in parse_zir_live_settings, where the first spelling that holds a
// boolean wins.
constexpr KeyList<2> kExecute = {"executeSignals", "execute_signals"};
constexpr KeyList<2> kMode = {"executionMode", "execution_mode"};
constexpr KeyList<2> kAllowLive = {"allowLiveOrders", "allow_live_orders"};
constexpr KeyList<2> kReconcile = {"reconcileBroker", "reconcile_broker"};
constexpr KeyList<2> kPolicy = {"reconciliationPolicy", "reconciliation_policy"};
constexpr KeyList<2> kCapital = {"allocatedCapital", "allocated_capital"};
constexpr KeyList<2> kMaxLoss = {"maxLoss", "max_loss"};
constexpr KeyList<2> kOutsideRth = {"outsideRth", "outside_rth"};
constexpr KeyList<4> kOrderType = {"liveOrderType", "live_order_type", "orderType", "order_type"};
constexpr KeyList<4> kExitOrderType = {"liveExitOrderType", "live_exit_order_type", "exitOrderType",
                                       "exit_order_type"};
constexpr KeyList<2> kHonorTiming = {"honorScriptTradeTiming", "honor_script_trade_timing"};
constexpr KeyList<2> kSameDayMoc = {"allowEstimatedSameDayMoc", "allow_estimated_same_day_moc"};
constexpr KeyList<2> kLimitOffset = {"limitPriceOffsetBps", "limit_price_offset_bps"};
constexpr KeyList<3> kAccount = {"tradeAccount", "account", "twsAccount"};
constexpr KeyList<2> kStatePath = {"liveStatePath", "live_state_path"};

// Days of warm-up past which the start instant cannot be formed safely.
constexpr std::uint64_t kMaxWarmupDays = 36500;
// Corporate actions are looked up to a year past the start.
constexpr std::chrono::seconds kActionHorizon{31'622'400};

// Takes non-negative integers only: -1, 2.5 and "3" all give nothing, so the caller's default
// applies instead of an error.
std::optional<std::uint64_t> unsigned_member(const JsonValue& cfg, std::string_view key) {
  const JsonValue* v = json_member(cfg, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// A negative integer counts as 0; a float, a non-number or an integer past
// the signed 64-bit range gives the default.
std::uint64_t warmup_days_of(const JsonValue& cfg) {
  const JsonValue* v = json_member(cfg, "warmupDays");
  if (v == nullptr) return 2;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    // The largest signed value, 9223372036854775807, passes here and is refused later against
    // kMaxWarmupDays; one more than that gives 2.
    return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 2 : n;
  }
  if (v->is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(v->get<std::int64_t>(), 0));
  return 2;
}

// A text of nothing but white space counts as not given, so a blank account or state path behaves
// like a missing one. The view is copied into a new string before the text it points into goes
// away.
std::optional<std::string> trimmed_text(const JsonValue& cfg, Keys keys) {
  const auto text = cfg_str(cfg, keys);
  if (!text) return std::nullopt;
  const std::string_view trimmed = codec::trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string default_run_id() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The id is built from wall-clock milliseconds: a start at 1700000000000 ms is named
  // zir-live-1700000000000.
  return "zir-live-" + std::to_string(ms);
}

zir::UtcDateTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Events go to the views only while the command's coroutine lives: once
// the runtime has dropped it (the program ends), the run's thread sends
// nothing more to an App that is going away.
struct EmitGate {
  std::mutex mutex;
  App* app = nullptr;
  void emit(const ZirLiveFrontierEvent& event) {
    // The lock is held for the whole emit, so close() waits for a send in progress; once close()
    // has returned, the App is not touched again through this gate.
    std::lock_guard held(mutex);
    if (app != nullptr) emit_live_frontier(*app, event);
  }
  void close() {
    std::lock_guard held(mutex);
    app = nullptr;
  }
};

// Everything a run holds; its thread and its coroutine share it.
struct OneShotRun {
  ZirLiveSettings s;
  JsonValue cfg;
  std::string script_source;
  std::vector<std::string> symbols;
  std::vector<zir::Ticker> tickers;
  bool use_rth = true;
  zir::AuctionRealization realization = zir::AuctionRealization::Disabled;
  // Owns the feed below as well as the broker that brokerage_of returns, so it must be held for as
  // long as either is used.
  std::shared_ptr<zir::DataProvider> provider;
  // Borrowed from provider and checked for null in run_body before the worker uses it.
  zir::DataFeed* feed = nullptr;
  // The feed's own clock, read once: it ends the warm-up range and serves as the registered
  // session's start time.
  zir::UtcDateTime sync{};
  std::string script;
  std::filesystem::path state_path;
  // Taken before registration for a gated run, otherwise by RunBody when signals are executed.
  // run_zir_live drops it last, after the session has left the registry.
  std::unique_ptr<zir::LiveRunClaim> claim;
  // A registered run's controls (only Stop is acted on).
  std::optional<ControlReceiver> controls;
  ZirLiveSeams seams;
  std::shared_ptr<EmitGate> emit = std::make_shared<EmitGate>();

  // Set when the coroutine is gone: the loop stops at once.
  std::atomic<bool> abandoned{false};
  std::mutex sync_mutex;
  // Set from the moment the subscriptions are merged until they are released; null before and
  // after.
  std::shared_ptr<zir::CoalescingSynchronizer> synchronizer;  // under sync_mutex

  void abandon() {
    // The flag is set before the pointer is looked at, while RunBody publishes the pointer before
    // it looks at the flag. Whichever side comes second sees the other's write, so an abandoned
    // run cannot stay stuck in its wait.
    abandoned.store(true);
    std::lock_guard held(sync_mutex);
    if (synchronizer) synchronizer->interrupt();
  }
};

// Ends the synchroniser's wait at the deadline, when the run is abandoned,
// or when a Stop arrives on the run's controls (polled).
class LoopWatch {
 public:
  // The thread holds a reference to the run and uses this object's members, so the watch must end
  // before the run does. The jthread destructor requests a stop and joins, which also ends the
  // timed wait at once.
  LoopWatch(OneShotRun& run, std::shared_ptr<zir::CoalescingSynchronizer> synchronizer, Clock::time_point deadline)
      : thread_([&run, synchronizer = std::move(synchronizer), deadline, this](std::stop_token stop) {
          // Local and shared with nobody: it is there because the condition variable needs a lock.
          // Nothing notifies the variable; waits end by time or by the stop token.
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock held(mutex);
          while (!stop.stop_requested()) {
            if (run.controls) {
              // Drains the whole queue on each pass, so a Stop queued behind other controls is not
              // delayed by a further wait.
              while (std::optional<SessionControl> control = run.controls->try_recv()) {
                if (const auto* asked = std::get_if<StopControl>(&*control)) {
                  {
                    std::lock_guard lock(stop_mutex_);
                    stop_ = *asked;
                  }
                  // Comes after the request is stored: the loop wakes from this interrupt and asks
                  // stop(), which must already have the answer.
                  synchronizer->interrupt();
                  return;
                }
                // Anything else is refused: its reply sender goes with it.
              }
            }
            const auto now = Clock::now();
            if (now >= deadline || run.abandoned.load()) {
              synchronizer->interrupt();
              return;
            }
            // With controls the wait is cut into 100 ms steps, since the channel is polled.
            // Without them it runs to the deadline, because abandon() interrupts the synchroniser
            // itself.
            const auto until = run.controls ? std::min(deadline, now + std::chrono::milliseconds(100)) : deadline;
            wake.wait_until(held, stop, until, [] { return false; });
          }
        }) {}

  std::optional<StopControl> stop() const {
    std::lock_guard lock(stop_mutex_);
    return stop_;
  }

 private:
  mutable std::mutex stop_mutex_;
  std::optional<StopControl> stop_;
  // Declared last on purpose: members are built in order, so the mutex and stop_ exist before the
  // thread starts, and the thread is joined before they are destroyed.
  std::jthread thread_;
};

// A failed unsubscribe is logged and the rest are still tried. The list is emptied in either case,
// so the holder's destructor does not try the same keys again.
void release_subscriptions(zir::DataFeed& feed, std::vector<zir::LiveSubscriptionKey>& keys) {
  for (const auto& key : keys) {
    try {
      feed.unsubscribe(key);
    } catch (const std::exception& e) {
      log::warn("unsubscribe failed for " + key.ticker.to_string() + " request " + std::to_string(key.req_id) + " (" +
                e.what() + ")");
    }
  }
  keys.clear();
}

// Releases what is still subscribed on every way out of the run.
struct SubscriptionHold {
  zir::DataFeed* feed;
  std::vector<zir::LiveSubscriptionKey> keys;
  // After the normal release in step 17 the list is empty and this does nothing; it matters when
  // an exception leaves the run early.
  ~SubscriptionHold() {
    if (feed != nullptr && !keys.empty()) release_subscriptions(*feed, keys);
  }
};

// The reference belongs to the provider. A provider without broker commands is reported by the
// name from the settings.
const zir::Brokerage& brokerage_of(const OneShotRun& run) {
  const zir::Brokerage* broker = run.provider->as_brokerage();
  if (broker == nullptr) {
    throw AppError("Provider '" + run.s.provider + "' does not implement broker account/order commands");
  }
  return *broker;
}

// The run's claim on its record; a run in use is refused with the claim's
// own sentence ("live run RUN is in use by another process").
std::unique_ptr<zir::LiveRunClaim> take_claim(const std::filesystem::path& path, const std::string& run_id) {
  try {
    return std::make_unique<zir::LiveRunClaim>(zir::LiveRunClaim::take(path, run_id));
  } catch (const zir::InterpreterError& e) {
    // A runtime error is shown by its bare message; other kinds of InterpreterError fall back to
    // what(). Exceptions of another type pass through unchanged.
    const auto* runtime = e.get_if<zir::InterpreterError::Runtime>();
    throw AppError(runtime ? runtime->message : std::string(e.what()));
  }
}

// Fetches the warm-up history of every request, at most kLiveWarmupFetches
// at a time; each result in its request's place, nothing where the fetch or
// its conversion failed.
std::vector<std::optional<std::vector<zir::Bar>>> fetch_warmup(const zir::DataProvider& provider,
                                                               const std::vector<zir::DataRequest>& requests) {
  // Sized up front, so each thread writes to an element of its own and the vector never moves; no
  // lock is needed.
  std::vector<std::optional<std::vector<zir::Bar>>> out(requests.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic counter hands every index out once. A thread that draws an index past the end
    // stops, and with no requests the first draw already does.
    for (std::size_t i = next++; i < requests.size(); i = next++) {
      const std::string ticker = requests[i].ticker.to_string();
      zir::SharedTickerData data;
      try {
        data = provider.get_ticker_data(requests[i]);
      } catch (const std::exception& e) {
        log::warn("live warmup failed for " + ticker + " (" + e.what() + "); streaming only");
        continue;
      }
      try {
        out[i] = zir::ticker_data_to_bars(*data);
      } catch (const std::exception& e) {
        log::warn("live warmup decode failed for " + ticker + " (" + e.what() + ")");
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    // The calling thread works too, so the loop starts at 1: three threads means two helpers and
    // this one.
    const std::size_t threads = std::min(kLiveWarmupFetches, requests.size());
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    // The helpers use locals of this function by reference. They are joined at the end of this
    // block, before the results are returned.
    work();
  }
  return out;
}

// Steps 7 to 19 of the run, on its own thread (the runner, the handler and
// the broker calls block).
struct RunBody {
  // Shared ownership keeps the run alive on the worker thread even after the coroutine's frame has
  // been dropped.
  std::shared_ptr<OneShotRun> run;

  ZirLiveSummary operator()() const {
    OneShotRun& r = *run;
    const ZirLiveSettings& s = r.s;
    // 7. The daily loss limit and the warm-up.
    const double daily_loss = resolve_max_daily_loss_percent(r.cfg, r.script).value_or(0);
    // The script can raise the configured figure but not lower it; the limit below is therefore
    // checked on the result.
    const std::uint64_t warmup_days = zir_live_warmup_days(s.warmup_days, s.timeframe, r.script);
    if (warmup_days > kMaxWarmupDays) throw AppError("warmupDays is too large");
    // The limit above keeps this in range: 36500 days are about 3.15e18 nanoseconds, and a signed
    // 64-bit count ends near 9.22e18.
    const zir::UtcDateTime warmup_start = r.sync - std::chrono::hours(24) * static_cast<std::int64_t>(warmup_days);
    // 8. The runner.
    zir::LiveRunner runner(r.tickers, r.script, s.timeframe, s.execution_mode);
    // 9. The split history, when it can be had.
    try {
      // The range begins at the warm-up start, not at the run's start, because the history bars
      // seeded below can span a split too. A failed lookup is logged and the run goes on.
      runner.seed_corporate_actions(r.seams.corporate_actions(r.tickers, warmup_start, r.sync + kActionHorizon));
    } catch (const std::exception& e) {
      log::warn(
          "corporate-action schedule unavailable; price gaps are never treated as corporate actions, so a real split "
          "on this run would need the schedule",
          {{"error", e.what()}, {"run_id", s.run_id}});
    }
    // 10. Positions from the broker.
    if (s.reconcile_broker) (void)zir::initialize_live_runner(runner, brokerage_of(r));
    // 11. The execution handler and the run's record.
    std::unique_ptr<zir::LiveExecutionHandler> handler;
    // Created together with the handler or not at all, so a run that executes no signals writes no
    // record. Both sit outside the block because the loop, the wind-down and the closing step use
    // them.
    std::unique_ptr<zir::LiveRunStateStore> store;
    if (s.execute_signals) {
      const ExecutionCollateral collateral = executing_run_collateral(r.cfg, r.tickers);
      zir::LiveExecutionConfig config = zir::LiveExecutionConfig::defaults();
      config.run_id = s.run_id;
      config.account = s.account;
      config.execution_mode = s.execution_mode;
      config.allow_live = s.live_orders();
      config.reconciliation_policy = s.reconciliation_policy;
      config.allocated_capital = s.allocated_capital;
      config.capital_currency = collateral.capital_currency;
      config.collateral_margins = collateral.policy.snapshots;
      config.collateral_full_notional = collateral.policy.full_notional;
      config.tickers = r.tickers;
      config.bar_size = s.timeframe;
      config.order_type = s.order_type;
      // Empty when the config named no order type, which lets the handler tell a chosen type from
      // the default in order_type.
      config.order_type_override = s.explicit_order_type;
      config.exit_order_type = s.exit_order_type;
      config.honor_script_trade_timing = s.honor_script_trade_timing;
      config.allow_estimated_same_day_moc = s.allow_estimated_same_day_moc;
      config.auction_realization = r.realization;
      config.limit_price_offset_bps = s.limit_price_offset_bps;
      config.outside_rth = s.outside_rth;
      zir::RiskLimits limits;
      limits.allocated_capital = s.allocated_capital;
      limits.max_loss = s.max_loss;
      limits.confidence_halt_below = s.confidence.confidence_halt_below;
      limits.confidence_halt_frontiers = 2;
      limits.max_daily_loss_pct = daily_loss;
      handler = std::make_unique<zir::LiveExecutionHandler>(zir::LiveExecutionHandler::create(config, limits));
      store = std::make_unique<zir::LiveRunStateStore>(r.state_path);
      // Read before the record is started, so a broker failure here leaves no record begun. The
      // same snapshot then serves the record and the adoption of open orders, and the two agree.
      const zir::BrokerAccountSnapshot snapshot = brokerage_of(r).account_snapshot();
      // The record is only written under the run's claim (a Live run took
      // it before it registered).
      if (!r.claim) r.claim = take_claim(r.state_path, s.run_id);
      const zir::LiveRunState record = store->record_start_or_resume(handler->config, snapshot);
      // Present when an earlier run of this id left execution state behind. That state is restored
      // first, then the snapshot's open orders are adopted into it, and the combined result is
      // saved before trading starts.
      if (record.execution_runtime) {
        handler->restore_runtime_state(*record.execution_runtime);
        handler->adopt_open_orders(snapshot);
        (void)store->record_execution_runtime(s.run_id, handler->runtime_state(), zir::CheckpointWrite::Throttled);
      }
    }
    // 12-14. The requests, the warm-up and the subscriptions.
    std::vector<zir::DataRequest> requests;
    requests.reserve(r.tickers.size());
    for (const zir::Ticker& ticker : r.tickers) {
      // Every request covers the same span, from the warm-up start to the feed's clock; the time
      // zone is looked up for each contract.
      requests.push_back({ticker, warmup_start, r.sync, s.timeframe, zir::AdjustType::Split, r.use_rth,
                          zir::get_contract_timezone(ticker)});
    }
    // One empty slot per request, so a run with zero warm-up days goes through the loop below
    // without seeding anything.
    std::vector<std::optional<std::vector<zir::Bar>>> warm(requests.size());
    if (warmup_days >= 1) warm = fetch_warmup(*r.provider, requests);
    // Exists before the first subscribe: if the third of five tickers fails, the two already
    // subscribed are released on the way out.
    SubscriptionHold held{r.feed, {}};
    std::vector<zir::LiveSynchronizer> synchronizers;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // History goes in before this ticker's stream is opened, and no slice is taken until the
      // loop below, so the runner sees old bars first.
      if (warm[i]) runner.seed_warmup(r.tickers[i], std::move(*warm[i]));
      zir::LiveSubscription subscription = r.feed->subscribe(requests[i]);
      // Noted right after the subscribe, so a later exception still finds the key to release.
      held.keys.push_back(subscription.key);
      synchronizers.push_back(std::move(*subscription.synchronizer));
    }
    // 15. One stream of slices; the time limit counts from here.
    auto synchronizer = std::make_shared<zir::CoalescingSynchronizer>(std::move(synchronizers),
                                                                      zir::CoalescingSynchronizer::kLiveWindow);
    {
      std::lock_guard lock(r.sync_mutex);
      r.synchronizer = synchronizer;
    }
    // Covers a run abandoned before the synchroniser was published, when abandon() found nothing
    // to interrupt.
    if (r.abandoned.load()) synchronizer->interrupt();
    // Set after the warm-up, so slow history fetches do not use up the run's time. The clock is
    // steady, so a change of the system time cannot move the deadline.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max<std::uint64_t>(s.timeout_secs, 1));
    // 16. The slices.
    ZirLiveSummary summary;
    summary.run_id = s.run_id;
    summary.provider = s.provider;
    std::optional<StopControl> stop;
    {
      // Lives in this block alone: its thread is joined before the wind-down and before the
      // synchroniser is taken out of the run.
      LoopWatch watch(r, synchronizer, deadline);
      LiveFrontierStep step;
      step.runner = &runner;
      step.run_id = s.run_id;
      step.handler = handler.get();
      step.validator = nullptr;
      step.store = store.get();
      step.warn_below = s.confidence.confidence_warn_below;
      // Kept in a local of the block because the step holds a plain pointer to it for the whole
      // loop.
      const std::optional<zir::ConfidenceValidator> validator = s.confidence.validator();
      if (validator) step.validator = &*validator;
      // Bars are counted per ticker and whole frontiers are kept, so the total can pass the
      // minimum: three tickers and a minimum of 4 end at 6. A minimum of 0 ends the loop before a
      // slice is read.
      while (Clock::now() < deadline && summary.finalized_bars < s.min_finalized_bars && !r.abandoned.load()) {
        std::optional<zir::TimeSlice> slice = synchronizer->next_slice();
        // Everything is asked again after the wait, which may have lasted until the deadline or
        // been cut short; a slice that arrives together with a Stop is dropped, not traded.
        if (!slice || Clock::now() >= deadline || watch.stop() || r.abandoned.load()) break;
        if (handler) {
          // Looked up just for executing runs, so a signal-only run works with a provider that has
          // no broker commands. The paper fill pass below is skipped for live orders, for bars of
          // 86400 s or more and for synthetic slices.
          step.brokerage = &brokerage_of(r);
          // Paper orders fill against the slice's bars before its frontier.
          if (!s.live_orders() && runner.bar_period_seconds() < 86400 && !slice->synthetic) {
            (void)advance_paper_orders(*handler, *step.brokerage, *store, s.run_id, *slice,
                                       runner.bar_period_seconds());
          }
        }
        std::optional<ZirLiveFrontierEvent> event = drive_live_frontier(step, *slice);
        // A slice that completes no frontier adds nothing to the count; the loop waits for the
        // next one.
        if (!event) continue;
        // Sent before the event is moved into the summary; the ticker count in between also needs
        // it intact.
        r.emit->emit(*event);
        summary.finalized_bars += event->tickers.size();
        summary.frontiers.push_back(std::move(*event));
      }
      // Copied out while the watch still exists, since the request is acted on after its block has
      // ended.
      stop = watch.stop();
    }
    // A Stop that asks for it winds down what the run owns at the broker.
    if (stop && (stop->cancel_open_orders || stop->flatten_positions) && handler &&
        s.execution_mode == zir::ExecutionMode::Live) {
      // The writer takes a plain pointer and a copy of the run id. Unlike the checkpoints written
      // during the slices, these are forced, so each step of the wind-down asks for a write of its
      // own.
      const zir::LiveRunStateStore* checkpoints = store.get();
      const std::string run_id = s.run_id;
      const zir::RuntimeCheckpointWriter writer = [checkpoints, run_id](zir::LiveExecutionRuntimeState state) {
        (void)checkpoints->record_execution_runtime(run_id, state, zir::CheckpointWrite::Forced);
      };
      const zir::WindDownResult result =
          zir::wind_down_owned(*handler, brokerage_of(r), zir::OrderReason::OperatorFlatten, stop->cancel_open_orders,
                               stop->flatten_positions, writer);
      // Checked just when flattening was asked for; cancelling orders alone does not need a flat
      // result. The exception skips step 18, so the run is not marked completed and its checkpoint
      // stays usable, while SubscriptionHold releases the feeds.
      if (stop->flatten_positions && !result.flat) {
        throw AppError("Run-owned wind-down is pending broker confirmation; checkpoint preserved for reconciliation");
      }
    }
    // 17. The subscriptions.
    release_subscriptions(*r.feed, held.keys);
    {
      std::lock_guard lock(r.sync_mutex);
      // Cleared under the lock, so a late abandon() finds either a live synchroniser or none.
      r.synchronizer.reset();
    }
    // 18. A run that halted stays halted.
    if (handler && store) {
      // Read back from the store, since the status may have changed during the slices. A record
      // that is not found counts as not halted.
      const std::optional<zir::LiveRunState> record = store->read_run(s.run_id);
      if (!record || record->status != zir::LiveRunStatus::Halted) (void)store->record_completed(s.run_id);
      // Set for runs that keep a record only; the JSON summary leaves the key out otherwise.
      summary.live_state_path = store->path().string();
    }
    return summary;
  }
};

// A job for the session worker, so the coroutine's thread does not wait while the feed answers.
struct SyncTime {
  zir::DataFeed* feed;
  zir::UtcDateTime operator()() const { return feed->sync_time(); }
};

struct AccountSnapshot {
  // Keeps the provider, and with it the broker, alive while the request is under way.
  std::shared_ptr<OneShotRun> run;
  zir::BrokerAccountSnapshot operator()() const { return brokerage_of(*run).account_snapshot(); }
};

struct TakeClaim {
  std::shared_ptr<OneShotRun> run;
  void operator()() const {
    // Writes into the shared run from the worker thread; the coroutine is suspended on this call
    // and does not touch the claim meanwhile.
    run->claim = take_claim(run->state_path, run->s.run_id);
  }
};

// The run as an armed Live session of its account, in the registry while
// it runs; nothing when a session of this run id is registered already.
boost::asio::awaitable<std::optional<ControlReceiver>> register_run(const OneShotRun& run,
                                                                    LiveStrategySession*& registered) {
  // The sending end stays with the registered session for whoever wants to stop the run; the
  // receiving end is returned and later read by LoopWatch.
  auto [sender, receiver] = async::make_channel<SessionControl>(kSessionControlCapacity);
  auto session = std::make_unique<LiveStrategySession>();
  session->run_id = run.s.run_id;
  session->label = run.s.run_id;
  session->provider = run.s.provider;
  session->data_provider = run.s.provider;
  session->script_ref = run.script_source;
  session->capital = CapitalDenomination::from_ds_cfg(run.cfg);
  session->started_at = zir::format_rfc3339_utc(run.sync);
  session->tickers = run.symbols;
  session->account = run.s.account;
  session->live_state_path = run.state_path.string();
  session->allocated_capital = run.s.allocated_capital;
  session->max_loss = run.s.max_loss;
  session->execution_mode = run.s.execution_mode;
  session->shared->run_id = run.s.run_id;
  session->shared->label = run.s.run_id;
  session->shared->live_state_path = run.state_path;
  session->shared->armed.store(true);
  {
    // The status lock is given up at the end of this small block, before the registry lock is
    // requested, so the two are not held together.
    auto status = co_await session->shared->status.lock();
    *status = LiveSessionStatus::Running;
  }
  session->control = std::move(sender);
  auto& registry = live_sessions();
  auto held = co_await registry.lock.write();
  // Check and insertion happen under one write lock, so two starts with the same id cannot both
  // get in. On a duplicate, registered stays null and the cleanup leaves the other session alone.
  if (registry.sessions.contains(run.s.run_id)) co_return std::nullopt;
  // Taken before the pointer is moved into the registry; deregister_run uses it to recognise this
  // very session.
  registered = session.get();
  registry.sessions.emplace(run.s.run_id, std::move(session));
  co_return std::move(receiver);
}

// Takes the run's own record out again (not one that replaced it).
boost::asio::awaitable<void> deregister_run(std::string run_id, const LiveStrategySession* registered) {
  // Declared outside the locked block, so the session is destroyed after the registry lock has
  // been released.
  std::unique_ptr<LiveStrategySession> removed;
  {
    auto& registry = live_sessions();
    auto held = co_await registry.lock.write();
    const auto found = registry.sessions.find(run_id);
    // Compares the object as well as the id: a session registered later under the same id stays in
    // place.
    if (found != registry.sessions.end() && found->second.get() == registered) {
      removed = std::move(found->second);
      registry.sessions.erase(found);
    }
  }
  if (removed) removed->shared->armed.store(false);
}

boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> default_resolver(AppState& state, std::string provider,
                                                                             JsonValue settings,
                                                                             std::optional<std::string> account) {
  co_return co_await resolve_live_provider(state, std::move(provider), std::move(settings), std::move(account));
}

// Marks the run abandoned when the coroutine's frame goes before the run
// ends (the runtime stops), so its thread stops and sends nothing more.
struct AbandonOnDrop {
  std::shared_ptr<OneShotRun> run;
  // Set once run_body has returned or thrown, which means no work is left on the worker to be
  // stopped.
  bool finished = false;
  ~AbandonOnDrop() {
    // Closed on every path, and first: afterwards the run's thread cannot reach the App, even if
    // it needs a while to notice the abandonment.
    run->emit->close();
    if (!finished) run->abandon();
  }
};

boost::asio::awaitable<std::string> run_body(App& app, AppState& state, std::shared_ptr<OneShotRun> run,
                                             LiveStrategySession*& registered) {
  OneShotRun& r = *run;
  ZirLiveSettings& s = r.s;
  // 2. A live-orders flag outside Live does nothing.
  if (s.allow_live_orders && s.execution_mode != zir::ExecutionMode::Live) {
    log::warn("allowLiveOrders ignored because executionMode is not live");
  }
  // 3. The tickers.
  r.symbols = resolve_ticker_symbols_from_ds_cfg(app, r.cfg);
  if (r.symbols.empty()) throw AppError(std::string(kNoTickersText));
  r.tickers = zir::toolserver::resolve_tickers_for_provider(s.provider, r.symbols);
  // 4. Regular hours; one venue for a daily run.
  r.use_rth = zir_live_use_rth(r.cfg, r.tickers);
  if (s.timeframe.kind() == zir::BarSize::Kind::Daily) {
    // front() below needs an element, so the empty list is refused first.
    if (r.tickers.empty()) throw AppError("daily swing live requires at least one ticker");
    // The first ticker's venue is the yardstick for the rest. The auction setting below is also
    // taken from that ticker, which is sound because one venue covers them all.
    const zir::VenueKey venue = zir::infer_venue_key(r.tickers.front());
    for (const zir::Ticker& ticker : r.tickers) {
      if (zir::infer_venue_key(ticker) != venue) {
        throw AppError("daily swing live does not support cross-exchange ticker universes; arm one venue per run");
      }
    }
    r.realization = zir::infer_auction_realization(r.tickers.front());
  }
  // The Live gate, before the provider: a run that can place orders in
  // Live passes what a Live session start passes.
  std::optional<LiveGate> gate;
  if (s.gated()) {
    std::string source = r.script_source;
    // Resolved earlier than on the ungated path because the gate is proved against the script's
    // text, not just its reference.
    r.script = co_await resolve_live_script(state, std::move(source));
    validate_live_accounting_provider(s.provider, s.execution_mode);
    gate.emplace(LiveGate::prove(state, {s.run_id, s.provider, s.account, s.execution_mode, r.cfg, r.script,
                                         r.symbols}));
    // Replaces the baseline parsed from the config, so a gated run is scored against the one the
    // gate established.
    s.confidence.baseline = gate->baseline();
    // Held from here through the provider start, the buying-power check and the registration, and
    // released once the session is in the registry.
    co_await gate->lock_target();
  }
  // 5. The provider, its feed and its clock.
  LiveProviderResolver resolver = r.seams.resolver ? r.seams.resolver : LiveProviderResolver(default_resolver);
  // Named and moved in: g++ 12 destroys a temporary argument of an awaited
  // call twice.
  std::string provider_name = s.provider;
  JsonValue settings = r.cfg;
  std::optional<std::string> account = s.account;
  r.provider = co_await resolver(state, std::move(provider_name), std::move(settings), std::move(account));
  // A null result means the provider cannot stream. It is refused here, before a worker is started
  // or a claim is taken.
  r.feed = r.provider->as_live_feed();
  if (r.feed == nullptr) throw AppError("Provider '" + s.provider + "' does not implement the ZIR live data feed");
  // One worker serves the clock, the account snapshot, the claim and the run itself, so those
  // blocking calls stay off the coroutine's thread.
  auto worker = SessionWorker::start();
  SyncTime sync{r.feed};
  r.sync = co_await worker->call(std::move(sync));
  if (gate) {
    // A gated run that cannot place live orders skips the buying-power check but is still claimed
    // and registered.
    if (s.live_orders()) {
      AccountSnapshot read{run};
      zir::BrokerAccountSnapshot snapshot = co_await worker->call(std::move(read));
      CapitalDenomination denomination = CapitalDenomination::from_ds_cfg(r.cfg);
      co_await gate->check_buying_power(std::move(snapshot), std::move(denomination), s.allocated_capital);
    }
    // The run's claim, then its account in the registry, before any other
    // start may look.
    TakeClaim take{run};
    co_await worker->call(std::move(take));
    std::optional<ControlReceiver> controls = co_await register_run(r, registered);
    // Worded like the claim's own refusal, so the user reads the same sentence whichever check
    // finds the duplicate.
    if (!controls) throw AppError("live run " + s.run_id + " is in use by another process");
    r.controls = std::move(*controls);
    gate->release();
  } else {
    // 6. The script.
    std::string source = r.script_source;
    r.script = co_await resolve_live_script(state, std::move(source));
  }
  // 7-19.
  RunBody body{run};
  // The coroutine stays suspended until the run has ended; meanwhile the worker thread is the one
  // that uses the run's settings, controls and claim.
  const ZirLiveSummary summary = co_await worker->call(std::move(body));
  co_return codec::to_json_text(to_json(summary));
}

}  // namespace live_run_detail

using namespace live_run_detail;

// Throws on the first value it refuses, before a provider is contacted or a record opened. Absent
// settings take the defaults written here.
ZirLiveSettings parse_zir_live_settings(const JsonValue& cfg) {
  ZirLiveSettings s;
  s.provider = std::string(cfg_str(cfg, kProvider).value_or("futu"));
  s.timeframe = parse_bar_size(cfg_str(cfg, kTimeframe).value_or("1m"));
  s.warmup_days = warmup_days_of(cfg);
  s.min_finalized_bars = unsigned_member(cfg, "minFinalizedBars").value_or(1);
  // A missing limit gives 120 seconds and 0 is raised to 1; a value above the maximum is refused
  // on the next line, not cut down.
  s.timeout_secs = std::max<std::uint64_t>(unsigned_member(cfg, "timeoutSecs").value_or(120), 1);
  if (s.timeout_secs > kMaxLiveRunSeconds) throw AppError("timeoutSecs must be at most 86400");
  const auto run_id = cfg_str(cfg, kRunId);
  s.run_id = run_id ? std::string(*run_id) : default_run_id();
  for (const std::string_view key : kExecute) {
    if (const JsonValue* v = json_member(cfg, key); v != nullptr && v->is_boolean()) {
      // A spelling with a value that is not a boolean is passed over: {"executeSignals": "yes",
      // "execute_signals": true} gives true.
      s.execute_signals = v->get<bool>();
      break;
    }
  }
  s.execution_mode = parse_live_execution_mode(cfg_str(cfg, kMode));
  s.allow_live_orders = cfg_bool(cfg, kAllowLive, false);
  s.reconcile_broker = cfg_bool(cfg, kReconcile, false);
  s.reconciliation_policy = parse_reconciliation_policy(cfg_str(cfg, kPolicy));
  s.allocated_capital = cfg_f64(cfg, kCapital, 1000.0);
  s.max_loss = cfg_f64(cfg, kMaxLoss, 200.0);
  s.outside_rth = cfg_bool(cfg, kOutsideRth, false);
  if (const auto text = cfg_str(cfg, kOrderType)) {
    s.order_type = parse_live_order_type(text);
    // Set on this branch alone, so an order type the user chose can be told from the default even
    // when both are the same.
    s.explicit_order_type = s.order_type;
  } else {
    s.order_type = parse_live_order_type(std::nullopt);
  }
  if (const auto text = cfg_str(cfg, kExitOrderType)) s.exit_order_type = parse_live_order_type(text);
  s.honor_script_trade_timing = cfg_bool(cfg, kHonorTiming, false);
  s.allow_estimated_same_day_moc = cfg_bool(cfg, kSameDayMoc, false);
  // Both conditions are needed: a daily run without the script's own trade timing is refused just
  // like an intraday one.
  if (s.allow_estimated_same_day_moc &&
      !(s.timeframe.kind() == zir::BarSize::Kind::Daily && s.honor_script_trade_timing)) {
    throw AppError("allowEstimatedSameDayMoc requires a Daily timeframe and honorScriptTradeTiming=true");
  }
  s.limit_price_offset_bps = cfg_optional_f64(cfg, kLimitOffset);
  s.confidence = ConfidenceParams::parse(cfg);
  s.account = trimmed_text(cfg, kAccount);
  s.live_state_path = trimmed_text(cfg, kStatePath);
  return s;
}

bool zir_live_use_rth(const JsonValue& cfg, const std::vector<zir::Ticker>& tickers) {
  for (const std::string_view key : {"useRTH", "useRth", "use_rth"}) {
    if (const JsonValue* v = json_member(cfg, key)) {
      if (v->is_boolean()) return v->get<bool>();
      // The first spelling present decides. When its value is not a boolean the search ends and
      // the default below applies, even if a later spelling holds true or false.
      break;
    }
  }
  // One futures ticker is enough to turn the default off for the whole run; an empty list gives
  // true.
  return std::none_of(tickers.begin(), tickers.end(), [](const zir::Ticker& t) { return t.is_futures(); });
}

std::uint64_t zir_live_warmup_days(std::uint64_t requested, zir::BarSize bar_size, std::string_view script) {
  std::uint64_t derived = 0;
  if (bar_size.is_intraday()) {
    const std::uint64_t lookback = zir::script_intraday_lookback_days(script);
    // Turns trading days into calendar days, seven for every five and rounded up, plus 3 spare: a
    // lookback of 5 gives 39 / 5 = 7, so 10 days; a lookback of 1 gives 11 / 5 = 2, so 5 days.
    if (lookback >= 1) derived = (7 * lookback + 4) / 5 + 3;
  }
  // With 2 days requested and 10 derived the result is 10. For daily and longer bars derived stays
  // 0 and the request stands, 0 included.
  return std::max(requested, derived);
}

JsonValue to_json(const ZirLiveSummary& summary) {
  JsonValue out = JsonValue::object();
  out["runId"] = summary.run_id;
  out["provider"] = summary.provider;
  out["finalizedBars"] = summary.finalized_bars;
  if (summary.live_state_path) out["liveStatePath"] = *summary.live_state_path;
  JsonValue frontiers = JsonValue::array();
  for (const auto& frontier : summary.frontiers) frontiers.push_back(to_json(frontier));
  out["frontiers"] = std::move(frontiers);
  return out;
}

boost::asio::awaitable<std::string> run_zir_live(App& app, AppState& state, std::string script_source,
                                                 JsonValue params, ZirLiveSeams seams) {
  auto run = std::make_shared<OneShotRun>();
  // The settings may sit under dataSourceConfig or be the params object itself; both shapes are
  // accepted.
  run->cfg = params.is_object() && params.contains("dataSourceConfig") ? params["dataSourceConfig"] : params;
  run->script_source = std::move(script_source);
  run->seams = std::move(seams);
  // A caller may supply its own corporate-action source; the real lookup fills in when it does
  // not.
  if (!run->seams.corporate_actions) {
    run->seams.corporate_actions = [](const std::vector<zir::Ticker>& tickers, zir::UtcDateTime from,
                                      zir::UtcDateTime to) { return fetch_zir_actions(tickers, from, to); };
  }
  run->emit->app = &app;
  // In place before the first step that can throw or suspend, so dropping the frame from here on
  // closes the gate and stops the run's thread.
  AbandonOnDrop drop{run};
  // 1. The settings.
  run->s = parse_zir_live_settings(run->cfg);
  run->state_path = run->s.live_state_path ? std::filesystem::path(*run->s.live_state_path)
                                           : zir::LiveRunStateStore::default_path();
  LiveStrategySession* registered = nullptr;
  // The failure is kept and thrown again later because co_await is not allowed inside a catch
  // handler, and the cleanup below has to await the registry lock.
  std::exception_ptr failure;
  std::string summary;
  try {
    std::shared_ptr<OneShotRun> held = run;
    summary = co_await run_body(app, state, std::move(held), registered);
  } catch (...) {
    failure = std::current_exception();
  }
  drop.finished = true;
  if (registered != nullptr) {
    std::string run_id = run->s.run_id;
    // The session leaves the registry before the claim is dropped, so a new start that gets the
    // claim does not meet this run's old entry.
    co_await deregister_run(std::move(run_id), registered);
  }
  run->controls.reset();
  run->claim.reset();
  // Thrown after the cleanup, so a failed run gives up its registration and claim just as a
  // successful one does.
  if (failure) std::rethrow_exception(failure);
  co_return summary;
}

void install_live_run_command(CommandRegistry& commands) {
  commands.bind("run_zir_live", AsyncBody([](CommandContext call) -> boost::asio::awaitable<JsonValue> {
                  auto state = call.state<AppState>("appState");
                  std::string source = call.arg<std::string>("scriptSource");
                  JsonValue params = call.arg<JsonValue>("params");
                  // Named and moved in: g++ 12 destroys an aggregate default
                  // argument built inside a co_await expression twice.
                  ZirLiveSeams seams;
                  std::string summary =
                      co_await run_zir_live(call.app(), *state, std::move(source), std::move(params), std::move(seams));
                  // The reply is a JSON string that itself contains the summary as JSON text, so
                  // the receiver has to parse it once more.
                  co_return JsonValue(std::move(summary));
                }));
}

}  // namespace quenlor::app
