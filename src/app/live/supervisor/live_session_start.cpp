/*
 * Turns a script and a JSON configuration into a running session in one coroutine,
 * live_session_start, which checks first, writes the run record next, and then warms up,
 * subscribes and spawns the loop. Provider calls are packed as small callables that carry their
 * own arguments, so that blocking_within can run them off the coroutine under the broker limit.
 * The ArmedState built midway is shared by the durable write and the loop, and the same state path
 * goes to the start, the rollback and the run's end. Once DurableStart has returned, a warm-up or
 * subscription failure has to pass through roll_back. After the spawn, session_body owns the run's
 * end.
 */
#include "app/live/supervisor/live_session_start.h"

#include <array>
#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/live/allocation/allocation.h"
#include "app/live/eligibility/provenance.h"
#include "app/live/monitor/seeding/runner_seeding.h"
#include "app/live/script_runs/live_run_params.h"
#include "app/live/supervisor/blocking_within.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/live_gate.h"
#include "app/live/supervisor/live_params.h"
#include "app/live/supervisor/rehydrate.h"
#include "app/live/supervisor/supervised_loop.h"
#include "app/live/supervisor/swing_runtime.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/async/channel.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "zir/analysis/static_options.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/market_calendar.h"
#include "zir/live_state/run_state_store.h"
#include "zir/liverun/live_setup.h"
#include "zir/market/in_memory_providers.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace live_start_detail {

using codec::JsonValue;
using Seconds = std::chrono::seconds;

// Both spellings of the setting are accepted; when neither gives a value, the start uses 30
// seconds.
constexpr std::array<std::string_view, 2> kBrokerTimeoutKeys = {"brokerTimeoutSeconds", "broker_timeout_seconds"};

// The pointer does not own the feed. It comes from the data provider, which live_session_start
// holds and later hands to the loop's inputs.
struct SyncTime {
  zir::DataFeed* feed;
  zir::UtcDateTime operator()() const { return feed->sync_time(); }
};

struct AccountSnapshot {
  const zir::Brokerage* broker;
  zir::BrokerAccountSnapshot operator()() const { return broker->account_snapshot(); }
};

// Changes the runner as well as reading the broker: initialize_live_runner works on the shared
// runner and returns the account snapshot it used. The start then needs that snapshot to carry
// positions over to data tickers with other names.
struct ReconcileRunner {
  std::shared_ptr<zir::LiveRunner> runner;
  const zir::Brokerage* broker;
  zir::BrokerAccountSnapshot operator()() const { return zir::initialize_live_runner(*runner, *broker); }
};

// Holds the provider by shared_ptr and the request by value, so the call depends on nothing in the
// awaiting coroutine's frame.
struct FetchHistory {
  std::shared_ptr<zir::DataProvider> provider;
  zir::DataRequest request;
  zir::SharedTickerData operator()() const { return provider->get_ticker_data(request); }
};

struct Subscribe {
  zir::DataFeed* feed;
  zir::DataRequest request;
  bool live_source = false;  // the feed's own native bars
  zir::LiveSubscription operator()() const { return feed->subscribe_with_live_source(request, live_source); }
};

// Takes its own copy of the keys, and an operation text that tells unsubscribe_subscriptions on
// whose behalf it releases them.
struct Unsubscribe {
  zir::DataFeed* feed;
  std::vector<zir::LiveSubscriptionKey> keys;
  const char* operation;
  void operator()() const { unsubscribe_subscriptions(*feed, keys, operation); }
};

// The durable start: the claim first (refusing a run in use before any
// write), then the run record, resumed with its checkpoint when the run
// ran before.
struct DurableStart {
  std::filesystem::path path;
  // Shared with the session that is being built: restoring the handler here changes the very
  // handler the loop will run with.
  std::shared_ptr<ArmedState> armed;
  zir::BrokerAccountSnapshot snapshot;
  std::shared_ptr<zir::LiveRunClaim> operator()() const {
    // Taken before the store is opened. If the claim is refused, the exception leaves here and no
    // record has been touched.
    auto claim = std::make_shared<zir::LiveRunClaim>(zir::LiveRunClaim::take(path, armed->handler->config.run_id));
    const zir::LiveRunStateStore store(path);
    zir::LiveRunState state = store.record_start_or_resume(armed->handler->config, snapshot);
    // Set only when the record carries a checkpoint of the execution state; a run without one
    // keeps the handler exactly as it was created.
    if (state.execution_runtime) {
      armed->handler->restore_runtime_state(*state.execution_runtime);
      // Comes after the restore, so that the broker's open orders are matched against the restored
      // state and not against an empty handler. The forced checkpoint that follows stores the
      // merged result, so another restart resumes from it and not from the older one.
      armed->handler->adopt_open_orders(snapshot);
      (void)store.record_execution_runtime(armed->handler->config.run_id, armed->handler->runtime_state(),
                                           zir::CheckpointWrite::Forced);
    }
    // The caller must keep the claim alive: the start hands it to the session's worker, which
    // gives it up when idle.
    return claim;
  }
};

// The record half of roll_back. It runs while another failure is on its way to the caller, so its
// own error is only logged and cannot replace that failure's text.
struct RecordCompleted {
  std::filesystem::path path;
  std::string run_id;
  void operator()() const {
    try {
      (void)zir::LiveRunStateStore(path).record_completed(run_id);
    } catch (const std::exception& e) {
      log::warn("live session " + run_id + " could not be marked completed: " + e.what());
    }
  }
};

// Only a loop that ended with an error text is recorded as interrupted; any outcome that is a
// LiveSessionStatus is recorded as completed. It is posted to the worker with nobody awaiting it,
// so a store failure ends in the log.
struct RecordEnd {
  std::filesystem::path path;
  std::string run_id;
  bool failed = false;
  void operator()() const {
    try {
      const zir::LiveRunStateStore store(path);
      if (failed) {
        (void)store.record_interrupted(run_id);
      } else {
        (void)store.record_completed(run_id);
      }
    } catch (const std::exception& e) {
      log::warn("live session " + run_id + " end could not be recorded: " + e.what());
    }
  }
};

std::string now_rfc3339() {
  return zir::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// The session's task: the loop, then the run's end written on the worker
// (after any call still running there) and the final status published.
boost::asio::awaitable<void> session_body(SupervisedLoopInputs inputs, std::filesystem::path path) {
  // These are copied out first because inputs is moved into the loop below, and the run's end
  // still needs them afterwards.
  App* app = inputs.app;
  const std::string run_id = inputs.run_id;
  const LiveSessionDescriptor descriptor = inputs.descriptor;
  auto shared = inputs.shared;
  auto worker = inputs.worker;
  const LoopOutcome outcome = co_await run_supervised_loop(std::move(inputs));
  // The outcome holds either an error text or a status. A null pointer here means the status
  // alternative is present, which is what makes the std::get below valid.
  const auto* error = std::get_if<std::string>(&outcome);
  if (error) log::error("live session " + run_id + " loop error: " + *error);
  worker->post(RecordEnd{path, run_id, error != nullptr});
  const LiveSessionStatus status = error ? LiveSessionStatus::Error : std::get<LiveSessionStatus>(outcome);
  {
    // The lock lives only in this block, so the status cell is free again before the event is
    // emitted, and whoever reacts to the event finds the new status already in place.
    auto held = co_await shared->status.lock();
    *held = status;
  }
  emit_session_status(*app, run_id, status, descriptor,
                      error ? std::optional<std::string_view>(*error) : std::nullopt);
}

// What a failed start after the run record undoes.
boost::asio::awaitable<void> roll_back(App& app, zir::DataFeed* feed, std::vector<zir::LiveSubscriptionKey> keys,
                                       std::filesystem::path path, std::string run_id, Seconds limit) {
  // The two halves are independent: a failed or timed-out unsubscribe is logged and the run is
  // still marked completed. Without this catch the record would stay open for a run that never
  // started.
  try {
    Unsubscribe release{feed, std::move(keys), "live session startup rollback"};
    co_await blocking_within(app, std::move(release), limit, "unsubscribe");
  } catch (const std::exception& e) {
    log::warn("live session startup rollback could not release its subscriptions", {{"error", e.what()}});
  }
  RecordCompleted completed{std::move(path), std::move(run_id)};
  // Awaited, so the mark is written, or its failure logged, before the caller throws the start's
  // own error.
  co_await app.runtime().blocking().run(std::move(completed));
}

// Gives resolve_live_provider the shape of LiveProviderResolver; used when the caller passes no
// resolver of its own.
boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> default_resolver(AppState& state, std::string provider,
                                                                             JsonValue settings,
                                                                             std::optional<std::string> account) {
  co_return co_await resolve_live_provider(state, std::move(provider), std::move(settings), std::move(account));
}

// A daily swing session's subscriptions (the feed's native bars of every
// ticker), its daily warm-up (only days before the one being formed) and
// the minute bootstrap of its runtime; the failure's text, if any.
boost::asio::awaitable<std::optional<std::string>> start_swing(
    App& app, std::shared_ptr<zir::DataProvider> provider, zir::DataFeed* feed, std::shared_ptr<zir::LiveRunner> runner,
    SwingLiveRuntime& swing, const std::vector<zir::Ticker>& tickers, const LiveParams& p, zir::UtcDateTime now,
    zir::UtcDateTime warmup_start, std::uint64_t span, Seconds limit, std::vector<zir::LiveSubscriptionKey>& keys,
    std::vector<zir::LiveSynchronizer>& synchronizers) {
  // Each success is added to the caller's keys and synchronizers at once. If the third of four
  // tickers fails, keys already holds the first two, and the caller's rollback releases just
  // those.
  for (const zir::Ticker& ticker : tickers) {
    // The range starts and ends at now, so the subscription asks for no past bars; the days before
    // come from the daily history below, and the current day from the bootstrap.
    zir::DataRequest request{ticker, now, now, zir::BarSize::Kind::Minute1, zir::AdjustType::Split, p.use_rth,
                             zir::get_contract_timezone(ticker)};
    try {
      Subscribe subscribe{feed, request, true};
      zir::LiveSubscription subscription = co_await blocking_within(app, std::move(subscribe), limit, "subscribe");
      keys.push_back(subscription.key);
      synchronizers.push_back(std::move(*subscription.synchronizer));
    } catch (const std::exception& e) {
      co_return "swing live subscribe failed for " + ticker.to_string() + ": " + e.what();
    }
  }
  // Whole seconds, rounded down: a period of 5 s gives 5 and one of 500 ms gives 0. The clamp
  // below keeps a negative period from turning into a huge unsigned number.
  const std::int64_t period = std::chrono::floor<Seconds>(feed->native_subdaily_period()).count();
  const zir::UtcDateTime watermark =
      native_subdaily_watermark(swing.clock.now(), static_cast<std::uint64_t>(std::max<std::int64_t>(period, 0)));
  // A span of zero skips only the daily history; the minute bootstrap further down still runs.
  if (span != 0) {
    for (const zir::Ticker& ticker : tickers) {
      zir::DataRequest request{ticker, warmup_start, now, zir::BarSize::Kind::Daily, zir::AdjustType::Split,
                               p.use_rth, zir::get_contract_timezone(ticker)};
      zir::SharedTickerData data;
      try {
        FetchHistory fetch{provider, request};
        data = co_await blocking_within(app, std::move(fetch), limit, "history");
      } catch (const std::exception& e) {
        // A failed fetch costs this ticker its warm-up and nothing more. History that arrives but
        // cannot be converted is treated as an error and ends the start.
        log::warn("Daily warmup failed; session monitoring continues",
                  {{"ticker", ticker.to_string()}, {"error", e.what()}});
        continue;
      }
      const auto found = swing.accumulators.find(ticker);
      if (found == swing.accumulators.end()) co_return "swing runtime is missing accumulator for " + ticker.to_string();
      std::vector<zir::Bar> bars;
      try {
        bars = zir::ticker_data_to_bars(*data);
      } catch (const std::exception& e) {
        co_return std::string(e.what());
      }
      // The timestamp of the day still being formed, as the ticker's accumulator has it. If that
      // day is Wednesday, Tuesday's bar stays while Wednesday's and anything later are dropped;
      // otherwise a partial day would enter the warm-up as a finished one.
      const zir::UtcDateTime forming = found->second.resolved().canonical_daily_timestamp;
      std::erase_if(bars, [&](const zir::Bar& bar) { return bar.t >= forming; });
      runner->seed_warmup(ticker, std::move(bars));
    }
  }
  // Fills the accumulators and is required: unlike a missing daily history, a failure here is
  // returned as text and rolls the start back.
  try {
    const zir::BarQualityMetadata quality =
        co_await bootstrap_swing_runtime(app.runtime().blocking(), tickers, provider, swing, watermark, p.use_rth);
    log::info("daily swing live bootstrap resolved", {{"run_id", p.run_id},
                                                      {"venue", zir::to_string(swing.venue)},
                                                      {"realization", zir::to_string(swing.realization)},
                                                      {"quality", codec::to_json_value(quality).dump()}});
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
  co_return std::nullopt;
}

}  // namespace live_start_detail

using namespace live_start_detail;

// The order of the steps matters. Refusals that need only the configuration come before the target
// lock, everything that can throw freely comes before DurableStart, and later failures are
// collected as text so they can be rolled back.
boost::asio::awaitable<JsonValue> live_session_start(App& app, AppState& state, std::string script_source,
                                                     JsonValue params, LiveProviderResolver resolver) {
  if (!resolver) resolver = default_resolver;
  // 1-2. The configuration and its parameters.
  JsonValue cfg = params.is_object() && params.contains("dataSourceConfig") ? params["dataSourceConfig"] : params;
  LiveParams p = parse_live_params(cfg);
  // One limit serves the time sync, snapshots, history, subscriptions, the rollback's unsubscribe,
  // the wait for a replaced session, and the loop's own broker calls.
  const Seconds limit{cfg_u64(cfg, kBrokerTimeoutKeys).value_or(30)};
  // 3-5. Symbols, script, and the Live gate's account and evidence: Live
  // trades only on the baseline of the application's own, authenticated
  // artifact of this exact backtest; it replaces any baseline the request
  // brought.
  const std::vector<std::string> symbols = resolve_ticker_symbols_from_ds_cfg(app, cfg);
  if (symbols.empty()) throw AppError("No tickers found (provide tickers[] or watchlistId)");
  const std::string script = co_await resolve_live_script(state, script_source);
  LiveGate gate = LiveGate::prove(state, {p.run_id, p.provider, p.account, p.execution_mode, cfg, script, symbols});
  // Replaces the baseline only when the gate has one; otherwise the request's own baseline stands,
  // and having neither is refused next, whatever the execution mode.
  if (gate.baseline()) p.confidence.baseline = gate.baseline();
  if (!p.confidence.baseline) throw AppError("PaperLive and Live require a backtest baseline for confidence scoring");
  std::optional<zir::ConfidenceValidator> validator = p.confidence.validator();
  // 9-12. Tickers, currency, collateral.
  const std::vector<zir::Ticker> data_tickers = zir::toolserver::resolve_tickers_for_provider(p.data_provider, symbols);
  const std::vector<zir::Ticker> exec_tickers = zir::toolserver::resolve_tickers_for_provider(p.provider, symbols);
  // Data and execution tickers are paired by index below, so lists of different lengths would read
  // past the end of one or tie a symbol to the wrong contract.
  if (data_tickers.size() != exec_tickers.size()) {
    throw AppError("could not map every " + p.data_provider + " data ticker to the " + p.provider +
                   " execution provider");
  }
  CapitalDenomination denomination = CapitalDenomination::from_ds_cfg(cfg);
  validate_live_accounting_provider(p.provider, p.execution_mode);
  const std::string currency = denomination.effective_capital_currency().first;
  // With no currency named, this check is skipped and the handler's configuration keeps its
  // default currency.
  if (!currency.empty()) validate_capital_currency_against_instruments(exec_tickers, currency);
  std::vector<std::pair<zir::Ticker, zir::Ticker>> pairs;
  std::unordered_map<zir::Ticker, zir::Ticker> ticker_map;
  for (std::size_t i = 0; i < data_tickers.size(); ++i) {
    pairs.emplace_back(data_tickers[i], exec_tickers[i]);
    // Holds only the tickers that differ between the two providers. An empty map therefore means
    // that both sides use the same tickers, and the venue check and the position mapping below
    // have nothing to do.
    if (data_tickers[i] != exec_tickers[i]) ticker_map.emplace(data_tickers[i], exec_tickers[i]);
  }
  const zir::FuturesCollateralPolicy collateral = execution_collateral_policy(cfg, pairs);

  // 13-15. One start or arm at a time from here to the registration; the
  // session's universe is its symbols.
  co_await gate.lock_target();
  // 16-17. Providers and the live feed.
  std::shared_ptr<zir::DataProvider> execution_provider = co_await resolver(state, p.provider, cfg, p.account);
  std::shared_ptr<zir::DataProvider> data_provider = execution_provider;
  // The same name in another letter case shares one provider object. A separate data provider is
  // resolved without an account, since orders go only through the execution provider.
  if (!ascii_iequals(p.data_provider, p.provider)) {
    data_provider = co_await resolver(state, p.data_provider, cfg, std::nullopt);
  }
  // The raw feed pointer is used through the rest of the start, so data_provider has to stay alive
  // as long as it does.
  zir::DataFeed* feed = data_provider->as_live_feed();
  if (feed == nullptr) throw AppError("Provider '" + p.data_provider + "' does not implement the live data feed");
  // 18. The time base.
  zir::UtcDateTime now;
  // A feed that cannot tell the time does not stop the start. The value chosen here anchors the
  // warm-up range, the swing runtime and the session's start time.
  try {
    SyncTime sync{feed};
    now = co_await blocking_within(app, sync, limit, "sync_time");
  } catch (const std::exception& e) {
    log::warn(std::string("live sync_time failed (") + e.what() + "); falling back to system UTC clock");
    now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  // 19. The warm-up span in calendar days.
  std::uint64_t span = p.warmup_days;
  if (p.timeframe.is_intraday()) {
    const std::uint64_t lookback = zir::script_intraday_lookback_days(script);
    // Turns trading days into calendar days at seven for every five, rounded up, plus three spare
    // days. A lookback of 20 gives (140 + 4) / 5 = 28, plus 3 = 31; a lookback of 1 gives 2 + 3 =
    // 5. The larger of this and the configured warm-up is kept, so a script can lengthen the span
    // but not shorten it.
    if (lookback >= 1) span = std::max<std::uint64_t>(span, (lookback * 7 + 4) / 5 + 3);
  }
  // Checked before the subtraction below: 36500 days is about 3.15e18 ns, which still fits a
  // signed 64-bit nanosecond count, while an unbounded span could overflow it.
  if (span > 36500) throw AppError("warmupDays is too large");
  const zir::UtcDateTime warmup_start = now - std::chrono::hours(24) * static_cast<std::int64_t>(span);
  // 20. Daily swing execution: the session's runtime, and one venue and
  // auction realization for the data and the execution tickers.
  std::optional<SwingLiveRuntime> swing;
  zir::AuctionRealization realization = zir::AuctionRealization::Disabled;
  const std::chrono::nanoseconds native_period = feed->native_subdaily_period();
  if (p.timeframe.kind() == zir::BarSize::Kind::Daily) {
    // A negative margin counts as zero; cast directly, it would become an enormous unsigned one.
    const std::uint64_t margin = static_cast<std::uint64_t>(std::max<std::int64_t>(p.auction_safety_margin_seconds, 0));
    swing.emplace(co_await resolve_swing_runtime(app.runtime().blocking(), data_tickers, margin, now,
                                                 native_period < std::chrono::seconds(60)));
    realization = swing->realization;
    // When execution tickers differ from data tickers, the auction realization follows the
    // execution side. It is read from one entry and every entry must agree with it and with the
    // data's venue, so it does not matter which entry the unordered map yields first.
    if (!ticker_map.empty()) {
      realization = zir::infer_auction_realization(ticker_map.begin()->second);
      for (const auto& [data_ticker, exec_ticker] : ticker_map) {
        if (zir::infer_venue_key(exec_ticker) != swing->venue ||
            zir::infer_auction_realization(exec_ticker) != realization) {
          throw AppError("execution provider '" + p.provider + "' does not match the " +
                         std::string(zir::venue_key_name(swing->venue)) + " venue served by '" + p.data_provider +
                         "'; select a broker that trades this venue so session deadlines stay safe");
        }
      }
    }
  }
  // 21. The runner.
  auto runner = std::make_shared<zir::LiveRunner>(data_tickers, script, p.timeframe, p.execution_mode);
  // 22. Its split schedule and the series its script reads through Foreign().
  {
    const std::string context = "live trading run " + p.run_id;
    co_await seed_runner_corporate_actions(app.runtime().blocking(), *runner, data_tickers, warmup_start, now, context);
    ReferenceSeeding references{script,      data_tickers, symbols,   data_provider, p.data_provider,
                                warmup_start, now,          p.timeframe, p.use_rth,   context};
    co_await seed_runner_reference_series(app.runtime().blocking(), *runner, std::move(references));
  }
  // 23. Positions from the broker.
  if (p.reconcile_broker) {
    const zir::Brokerage* broker = execution_provider->as_brokerage();
    if (broker == nullptr) {
      throw AppError("Provider '" + p.provider + "' does not implement broker account/order commands");
    }
    zir::BrokerAccountSnapshot seeded;
    try {
      ReconcileRunner reconcile{runner, broker};
      seeded = co_await blocking_within(app, std::move(reconcile), limit, "account snapshot");
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    // Broker positions carry execution tickers, which the runner does not know when the names
    // differ, so each is seeded again under its data ticker. The first matching position is taken.
    // Tickers that are the same on both sides are not in the map and rely on
    // initialize_live_runner alone.
    for (const auto& [data_ticker, exec_ticker] : ticker_map) {
      for (const auto& position : seeded.positions) {
        if (position.ticker == exec_ticker) {
          runner->seed_broker_position(data_ticker, position.qty);
          break;
        }
      }
    }
  }
  // 24. The execution handler.
  zir::LiveExecutionConfig config = zir::LiveExecutionConfig::defaults();
  config.run_id = p.run_id;
  config.account = p.account;
  config.execution_mode = p.execution_mode;
  config.allow_live = p.allow_live_orders;
  config.reconciliation_policy = p.reconciliation_policy;
  config.allocated_capital = p.allocated_capital;
  if (!currency.empty()) config.capital_currency = currency;
  config.collateral_margins = collateral.snapshots;
  config.collateral_full_notional = collateral.full_notional;
  // Execution tickers, unlike the runner's, because the handler deals with the broker.
  config.tickers = exec_tickers;
  config.bar_size = p.timeframe;
  config.order_type = p.order_type;
  config.order_type_override = p.explicit_order_type;
  config.exit_order_type = p.exit_order_type;
  config.honor_script_trade_timing = p.honor_script_trade_timing;
  config.allow_estimated_same_day_moc = p.allow_estimated_same_day_moc;
  config.auction_realization = realization;
  config.limit_price_offset_bps = p.limit_price_offset_bps;
  config.outside_rth = p.outside_rth;
  zir::RiskLimits limits;
  limits.allocated_capital = p.allocated_capital;
  limits.max_loss = p.max_loss;
  limits.confidence_halt_below = p.confidence.confidence_halt_below;
  limits.confidence_halt_frontiers = 2;
  // Zero stands for no percentage found in either the configuration or the script.
  limits.max_daily_loss_pct = resolve_max_daily_loss_percent(cfg, script).value_or(0);
  auto armed = std::make_shared<ArmedState>();
  armed->handler = std::make_unique<zir::LiveExecutionHandler>(zir::LiveExecutionHandler::create(config, limits));
  armed->execution_provider = execution_provider;
  armed->provider = p.provider;
  armed->account = p.account;
  armed->capital_denomination = denomination;
  armed->ticker_map = ticker_map;
  armed->confidence = std::move(validator);
  armed->warn_below = p.confidence.confidence_warn_below;
  armed->state_path = zir::LiveRunStateStore::default_path();
  armed->limit_price_offset_bps = p.limit_price_offset_bps;
  armed->allow_live_orders = p.allow_live_orders;
  armed->execution_mode = p.execution_mode;
  armed->outside_rth = p.outside_rth;
  armed->order_type = p.order_type;
  armed->exit_order_type = p.exit_order_type;
  armed->reconciliation_policy = p.reconciliation_policy;
  armed->auction_realization = realization;
  if (swing) armed->schedule = swing->schedule;
  // 25. The account snapshot (an empty one unless live orders go out).
  zir::BrokerAccountSnapshot snapshot;
  // Runs that send no orders go on with a snapshot that names the account and nothing else;
  // DurableStart still receives it.
  snapshot.account = p.account;
  if (armed->live_with_orders()) {
    const zir::Brokerage* broker = execution_provider->as_brokerage();
    if (broker == nullptr) {
      throw AppError("Provider '" + p.provider + "' does not implement broker account/order commands");
    }
    try {
      AccountSnapshot read{broker};
      snapshot = co_await blocking_within(app, read, limit, "account snapshot");
    } catch (const BrokerCallTimedOut& e) {
      throw AppError("account snapshot failed: timed out after " + std::to_string(e.limit.count()) + " seconds");
    } catch (const std::exception& e) {
      throw AppError(std::string("account snapshot failed: ") + e.what());
    }
  }
  // The buying power is that of the snapshot just read: a Live run that
  // sends no orders has none to check.
  if (armed->live_with_orders()) {
    co_await gate.check_buying_power(snapshot, denomination, p.allocated_capital);
  }
  // A session of this process under the same run id ends first, its
  // Interrupted mark included, so that nothing of it lands on the record
  // this start resumes; its worker then gives the run's claim back.
  std::unique_ptr<LiveStrategySession> replaced = co_await take_session(p.run_id);
  if (replaced) {
    // The task handle is copied out before the old session object is destroyed, since the wait
    // below still needs it.
    std::shared_ptr<SessionTask> task = replaced->task;
    replaced.reset();
    if (task) {
      using namespace boost::asio::experimental::awaitable_operators;
      (void)co_await (task->join() || session_sleep(limit));
    }
  }
  // 26. The durable start, under the run's claim.
  const std::filesystem::path path = armed->state_path;
  DurableStart durable{path, armed, snapshot};
  // Keeps the rehydration of stored runs apart from this write. It is unlocked right after, so the
  // slow warm-up and subscription calls do not hold it.
  auto settling = co_await live_rehydration_lock().lock();
  std::shared_ptr<zir::LiveRunClaim> claim = co_await app.runtime().blocking().run(std::move(durable));
  settling.unlock();

  // Warm-up and subscriptions; a failure rolls the start back.
  std::vector<zir::LiveSubscriptionKey> keys;
  std::vector<zir::LiveSynchronizer> synchronizers;
  std::optional<std::string> failure;
  if (swing) {
    failure = co_await start_swing(app, data_provider, feed, runner, *swing, data_tickers, p, now, warmup_start, span,
                                   limit, keys, synchronizers);
  }
  // A swing session iterates an empty list here, because start_swing has already subscribed its
  // tickers; subscribing again would double them.
  for (const zir::Ticker& ticker : swing ? std::vector<zir::Ticker>{} : data_tickers) {
    zir::DataRequest request{ticker, warmup_start, now, p.timeframe, zir::AdjustType::Split, p.use_rth,
                             zir::get_contract_timezone(ticker)};
    if (span >= 1) {
      try {
        FetchHistory fetch{data_provider, request};
        zir::SharedTickerData data = co_await blocking_within(app, std::move(fetch), limit, "history");
        // The inner try separates two failures. Bars that cannot be converted stop the loop before
        // this ticker is subscribed, while a fetch that fails reaches the outer handler, which
        // logs it and lets the ticker stream without history.
        try {
          runner->seed_warmup(ticker, zir::ticker_data_to_bars(*data));
        } catch (const std::exception& e) {
          failure = e.what();
          break;
        }
      } catch (const std::exception& e) {
        log::warn("live warmup failed for " + ticker.to_string() + " (" + e.what() + "); streaming only");
      }
    }
    try {
      Subscribe subscribe{feed, request};
      zir::LiveSubscription subscription = co_await blocking_within(app, std::move(subscribe), limit, "subscribe");
      keys.push_back(subscription.key);
      synchronizers.push_back(std::move(*subscription.synchronizer));
    } catch (const std::exception& e) {
      failure = e.what();
      break;
    }
  }
  // Failures arrive here as text because a coroutine cannot co_await inside a catch handler, and
  // the rollback has to be awaited.
  if (failure) {
    co_await roll_back(app, feed, keys, path, p.run_id, limit);
    throw AppError(*failure);
  }

  // The session: its cells, its worker (holding the claim), its task.
  auto shared = std::make_shared<SessionShared>();
  shared->run_id = p.run_id;
  shared->label = p.label;
  shared->live_state_path = path;
  shared->armed.store(true);
  auto worker = SessionWorker::start();
  // The worker takes over the run's claim, so the claim outlasts this coroutine and covers the
  // store writes the worker still has to make.
  worker->keep_until_idle(claim);
  shared->worker_idle = worker->idle();
  // The receiving end goes to the loop and the sending end to the registered session. The capacity
  // is bounded, so a sender may have to wait for room.
  auto [control_tx, control_rx] = async::make_channel<SessionControl>(kSessionControlCapacity);

  SupervisedLoopInputs inputs;
  inputs.armed = armed;
  inputs.tickers = data_tickers;
  inputs.subscription_keys = keys;
  inputs.synchronizers = std::move(synchronizers);
  inputs.app = &app;
  inputs.data_provider = data_provider;
  inputs.run_id = p.run_id;
  inputs.controls = std::move(control_rx);
  inputs.runner = runner;
  inputs.shared = shared;
  inputs.worker = worker;
  inputs.normal_end = LiveSessionStatus::Running;
  inputs.use_rth = p.use_rth;
  // The swing runtime is handed over here; nothing below may read swing again.
  inputs.swing = std::move(swing);
  inputs.broker_call_limit = limit;
  // Drops this coroutine's own reference, leaving the worker to the inputs that move into the
  // session's task, so its lifetime follows the task and not this start.
  worker.reset();

  auto session = std::make_unique<LiveStrategySession>();
  session->run_id = p.run_id;
  session->workspace = p.workspace;
  session->project = p.project;
  session->label = p.label;
  session->provider = p.provider;
  session->data_provider = p.data_provider;
  // Keeps the source as the request gave it, not the script text resolved from it.
  session->script_ref = script_source;
  session->capital = denomination;
  // The time base from step 18, so it precedes the warm-up and is the feed's clock when the sync
  // succeeded.
  session->started_at = zir::format_rfc3339_utc(now);
  session->tickers = symbols;
  session->account = p.account;
  session->live_state_path = path.string();
  session->shared = shared;
  session->control = std::move(control_tx);
  session->allocated_capital = p.allocated_capital;
  session->max_loss = p.max_loss;
  session->execution_mode = p.execution_mode;
  {
    // Set before the task is spawned. session_body writes the final status to the same cell, and a
    // loop that ends at once would otherwise have its result overwritten with Running.
    auto held = co_await shared->status.lock();
    *held = LiveSessionStatus::Running;
  }
  session->task = spawn_session_task(app.runtime(), shared, session_body(std::move(inputs), path));
  // Reads the descriptor while the session is still owned here; the registration below moves it
  // away.
  emit_session_status(app, p.run_id, LiveSessionStatus::Running, session->descriptor, std::nullopt);
  // A start racing this one under the same run id waited on the guard;
  // anything still registered under it here is dropped.
  (void)co_await insert_session(std::move(session));
  // Let go only after the registration, so that the next start to get the lock finds this session
  // and can take it out first.
  gate.release();
  JsonValue reply = JsonValue::object();
  reply["run_id"] = p.run_id;
  co_return reply;
}

// Passes no resolver, so sessions started by command use default_resolver.
void install_live_session_start(CommandRegistry& commands) {
  commands.bind("live_session_start", AsyncBody([](CommandContext call) -> boost::asio::awaitable<JsonValue> {
                  auto state = call.state<AppState>("appState");
                  auto script_source = call.arg<std::string>("scriptSource");
                  auto params = call.arg<JsonValue>("params");
                  co_return co_await live_session_start(call.app(), *state, std::move(script_source),
                                                        std::move(params));
                }));
}

}  // namespace quenlor::app
