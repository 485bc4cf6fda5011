/*
 * Switches an open, running chart session to trading in place. The request is checked against a
 * copy of the session, then one activation lock is taken and the session is looked at again,
 * because time has passed. Blocking work runs on a pool as small job structs while the coroutine
 * waits. The checks come before the durable run record; once that is written, a PendingArmRecord
 * undoes it unless the session loop acknowledges the ArmControl and the registry entry is updated.
 * The shared armed flag makes later attempts on the same session fail.
 */
#include "app/live/supervisor/arm.h"

#include <array>
#include <chrono>
#include <unordered_map>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/live/allocation/allocation.h"
#include "app/live/eligibility/provenance.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/live/supervisor/armed_state.h"
#include "app/live/supervisor/blocking_within.h"
#include "app/live/supervisor/capital_denomination.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/live/supervisor/live_params.h"
#include "app/live/supervisor/rehydrate.h"
#include "app/live/supervisor/session_registry.h"
#include "app/live/supervisor/swing_runtime.h"
#include "app/script_runs/replay_settings.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/async/blocking_pool.h"
#include "common/log/log.h"
#include "zir/instruments/market_calendar.h"
#include "zir/instruments/session_types.h"
#include "zir/live_state/run_state_store.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace arm_detail {

using codec::JsonValue;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// With a look every 50 ms, the limit allows about 600 looks at the monitor before the arm gives
// up.
constexpr auto kReadinessLimit = std::chrono::seconds(30);
constexpr auto kReadinessPoll = std::chrono::milliseconds(50);
// The "retry after 10 seconds" text in live_session_arm is fixed, so change it together with this
// value.
constexpr auto kSlotLimit = std::chrono::seconds(10);
// One deadline covers both delivery and acknowledgement. The two "within 5 seconds" texts in
// hand_over are fixed and have to follow a change here.
constexpr auto kHandOverLimit = std::chrono::seconds(5);
constexpr std::array<std::string_view, 2> kBrokerTimeoutKeys = {"brokerTimeoutSeconds", "broker_timeout_seconds"};

// The reason completes a sentence: run "r1" with "is not running" gives "grafyn monitor
// unavailable: session r1 is not running".
std::string unavailable(std::string_view run_id, std::string_view reason) {
  return "grafyn monitor unavailable: session " + std::string(run_id) + " " + std::string(reason);
}

zir::UtcDateTime utc_now() {
  // The tick of system_clock differs between platforms, so the cast is written out to get
  // nanoseconds everywhere.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// What the arm keeps of the session from its first look.
struct Captured {
  // Shared ownership keeps the chart alive after the registry lock is released, even if the
  // session is removed meanwhile.
  std::shared_ptr<GrafynChart> chart;
  std::string script;  // the strategy script the session's runner runs
  std::vector<GrafynSymbol> symbols;
  zir::BarSize bar_size;
  std::string provider;
  // The same object the registry's session holds, so status changes made by the session are seen
  // through this copy.
  std::shared_ptr<SessionShared> shared;
  // Also serves as the session's identity: check_unchanged compares its channel with the one
  // registered later.
  ControlSender control;
};

struct Elapsed {
  // A steady clock, so a change of the system time cannot distort the logged durations.
  Clock::time_point started = Clock::now();
  std::string run_id;
  // Logs the time since the arm began, not since the previous stage. Stages at 200 ms and 500 ms
  // mean the second took 300 ms.
  void stage(const char* message) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    log::info(message, {{"run_id", run_id}, {"elapsed_ms", ms}});
  }
};

// --- Blocking calls (named types: a coroutine frame holds them) -----------------

struct ResolveUniverse {
  // Not owned: the app has to outlive the pool job.
  const App* app;
  std::string provider;
  JsonValue cfg;
  std::vector<std::string> operator()() const { return resolve_declared_ticker_universe(*app, provider, cfg); }
};

struct ResolveTickers {
  std::string provider;
  std::vector<std::string> symbols;
  // Lets an AppError through unchanged and turns other standard exceptions into one with the same
  // text, so the caller meets a single error type.
  std::vector<zir::Ticker> operator()() const {
    try {
      return zir::toolserver::resolve_tickers_for_provider(provider, symbols);
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
};

// Dereferences as_brokerage() without a test, so it may be run only after the caller has found it
// non-null.
struct AccountSnapshot {
  std::shared_ptr<zir::DataProvider> provider;
  zir::BrokerAccountSnapshot operator()() const { return provider->as_brokerage()->account_snapshot(); }
};

// The claim first (refusing a run in use before any write), then the record.
struct Prepared {
  // Shared so that it can pass from the job's result into the armed state.
  std::shared_ptr<zir::LiveRunClaim> claim;
  bool resumed_checkpoint = false;
  // Empty when the store returned no execution state; the restore step is then skipped.
  std::optional<zir::LiveExecutionRuntimeState> checkpoint;
};
struct PrepareRecord {
  std::filesystem::path path;
  zir::LiveExecutionConfig config;
  zir::BrokerAccountSnapshot snapshot;
  Prepared operator()() const {
    Prepared out;
    // If the store call below throws, out is destroyed and its hold on the claim goes with it.
    out.claim = std::make_shared<zir::LiveRunClaim>(zir::LiveRunClaim::take(path, config.run_id));
    zir::LiveRunState state = zir::LiveRunStateStore(path).record_start_or_resume(config, snapshot);
    out.checkpoint = std::move(state.execution_runtime);
    return out;
  }
};

// Restores the saved state, adopts the snapshot's open orders on top of it and forces a write, so
// the stored checkpoint includes the adopted orders. The handler is changed on a pool thread; that
// works because the arming coroutine is suspended meanwhile and the session has not received the
// armed state yet.
struct RestoreCheckpoint {
  std::filesystem::path path;
  std::shared_ptr<ArmedState> armed;
  zir::LiveExecutionRuntimeState checkpoint;
  zir::BrokerAccountSnapshot snapshot;
  void operator()() const {
    armed->handler->restore_runtime_state(checkpoint);
    armed->handler->adopt_open_orders(snapshot);
    (void)zir::LiveRunStateStore(path).record_execution_runtime(armed->handler->config.run_id,
                                                                armed->handler->runtime_state(),
                                                                zir::CheckpointWrite::Forced);
  }
};

struct RollBack {
  std::shared_ptr<PendingArmRecord> record;
  void operator()() const { record->roll_back(); }
};

// The values are taken by copy because a coroutine's reference parameters can dangle once it
// suspends. The state is a reference and has to outlive the call.
boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> default_resolver(AppState& state, std::string provider,
                                                                             JsonValue settings,
                                                                             std::optional<std::string> account) {
  co_return co_await resolve_live_provider(state, std::move(provider), std::move(settings), std::move(account));
}

// --- Stages ---------------------------------------------------------------

boost::asio::awaitable<Captured> capture(const std::string& run_id) {
  auto& registry = live_sessions();
  // Held until the return. The session reference below points into the registry, so whatever is
  // needed later is copied out while the lock is still held.
  auto held = co_await registry.lock.read();
  const auto found = registry.sessions.find(run_id);
  if (found == registry.sessions.end()) throw AppError("no grafyn session with run_id=" + run_id + "; open the chart first");
  const LiveStrategySession& session = *found->second;
  if (session.shared->armed.load()) throw AppError("session is already armed for trading");
  // The task may be null; then only the control channel tells whether the session still runs.
  if ((session.task && session.task->finished()) || session.control.closed()) {
    throw AppError(unavailable(run_id, "is not running"));
  }
  if (session.chart) {
    // A chart that failed to prepare reports its own error here, which saves waiting for a monitor
    // that cannot become ready.
    if (std::optional<std::string> error = session.chart->preparation_error()) throw AppError(*error);
  } else {
    throw AppError("session is not a Grafyn monitor and cannot be armed in place");
  }
  co_return Captured{session.chart,    session.chart->strategy_script, session.chart->symbols, session.chart->bar_size,
                     session.provider, session.shared,                 session.control};
}

// Stage 1: until the monitor runs; the failure's text.
boost::asio::awaitable<std::optional<std::string>> wait_for_grafyn_monitor_ready(const std::string& run_id,
                                                                                const Captured& session) {
  // Polls until the status is Running or Paused and returns nothing then. Each way of failing
  // returns a text instead of throwing, so the caller can replace it with a more exact error
  // recorded by the chart.
  const auto deadline = Clock::now() + kReadinessLimit;
  for (;;) {
    if (session.control.closed()) co_return unavailable(run_id, "stopped before it was ready");
    {
      // The inner block ends this lock before the sleep, so the session can change its status
      // between two looks.
      auto status = co_await session.shared->status.lock();
      switch (*status) {
        case LiveSessionStatus::Running:
        case LiveSessionStatus::Paused: co_return std::nullopt;
        case LiveSessionStatus::Starting: break;
        // Any status other than Starting, Running and Paused ends the wait at once.
        default: co_return unavailable(run_id, "entered " + std::string(status_display(*status)));
      }
      // Reached only while the session is starting. A reason to wait for the market is returned
      // immediately rather than after the full 30 seconds.
      if (std::optional<std::string> reason = session.chart->market_wait_reason(utc_now())) co_return reason;
    }
    // Tested after the look at the status, so a session that became ready during the last sleep is
    // still accepted.
    if (Clock::now() >= deadline) {
      co_return unavailable(run_id, "did not finish initializing within " + std::to_string(kReadinessLimit.count()) +
                                        " seconds");
    }
    co_await session_sleep(kReadinessPoll);
  }
}

// The chart's own recorded error, when the session still has one.
boost::asio::awaitable<std::optional<std::string>> recorded_error(const std::string& run_id) {
  auto& registry = live_sessions();
  auto held = co_await registry.lock.read();
  const auto found = registry.sessions.find(run_id);
  // The session may have gone by now; the caller then falls back on the text from the wait.
  if (found == registry.sessions.end() || !found->second->chart) co_return std::nullopt;
  co_return found->second->chart->preparation_error();
}

// Stage 2's second look: the same session, still unarmed and running.
boost::asio::awaitable<void> check_unchanged(const std::string& run_id, const Captured& session) {
  // Repeated under the activation lock because the waits for the monitor and the lock can take
  // some 40 seconds. An arm that finished in between has already set the armed flag, since it does
  // so before giving up the lock.
  auto& registry = live_sessions();
  auto held = co_await registry.lock.read();
  const auto found = registry.sessions.find(run_id);
  if (found == registry.sessions.end()) throw AppError(unavailable(run_id, "was replaced while arming"));
  const LiveStrategySession& now = *found->second;
  if (now.shared->armed.load()) throw AppError("session is already armed for trading");
  // A session closed and opened again under the same run id has another channel. Without this
  // comparison the new session would be armed on facts copied from the old one.
  if ((now.task && now.task->finished()) || now.control.closed() || !now.control.same_channel(session.control)) {
    throw AppError(unavailable(run_id, "changed while arming; retry"));
  }
}

boost::asio::awaitable<std::optional<async::AsyncMutex::Guard>> lock_within(async::AsyncMutex& mutex,
                                                                           std::chrono::seconds limit) {
  // The first to finish wins and the other is cancelled. Index 0 carries the guard, index 1 means
  // the time ran out.
  auto first = co_await (mutex.lock() || session_sleep(limit));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

// The Arm control delivered and acknowledged within the one deadline.
// At the deadline the arm is given up only if the loop has not taken it up
// yet (ArmClaim); once the loop has, its answer is awaited, since the
// session may already be trading on the armed state.
boost::asio::awaitable<void> hand_over(const std::string& run_id, ArmControl control, const Elapsed& elapsed) {
  // Read before control is moved away below; both waits count down to this one moment, so a slow
  // delivery leaves less time for the answer.
  const auto deadline = control.deadline;
  // Shared by this coroutine and the control, so that giving up and taking up are settled on one
  // object.
  auto claim = std::make_shared<ArmClaim>();
  control.claim = claim;
  auto [ack, reply] = async::make_one_shot<ControlOutcome>();
  control.reply = std::move(ack);
  SessionControl arm = std::move(control);
  auto delivery = co_await (try_deliver_control(run_id, std::move(arm)) || session_sleep(deadline - Clock::now()));
  // If abandon() fails, the loop has already taken the arm, so the timeout is ignored and the
  // answer is awaited below.
  if (delivery.index() == 1 && claim->abandon()) {
    throw AppError(unavailable(run_id, "did not accept the arm within 5 seconds"));
  }
  // Delivery finished in time but reported false, so no answer would come.
  if (delivery.index() == 0 && !std::get<0>(delivery)) {
    throw AppError(unavailable(run_id, "stopped before accepting the arm"));
  }
  elapsed.stage("Live session arm control delivered");
  // The operator flattens recv's variant: index 0 is the loop's outcome, 1 means the reply channel
  // ended without one, and 2 is the deadline.
  auto answer = co_await (reply.recv() || session_sleep(deadline - Clock::now()));
  if (answer.index() == 2) {
    if (claim->abandon()) throw AppError(unavailable(run_id, "did not acknowledge the arm within 5 seconds"));
    // Has no time limit on purpose: failing now would roll back the record of a session that may
    // be trading. It ends with an answer or when the loop drops its end of the reply.
    auto taken = co_await reply.recv();
    if (taken.index() == 1) throw AppError(unavailable(run_id, "stopped during the arm handshake"));
    const ControlOutcome late = std::get<0>(std::move(taken));
    // An outcome that holds a text is a refusal; an empty one is success.
    if (late) throw AppError(*late);
    elapsed.stage("Live session arm acknowledged");
    co_return;
  }
  if (answer.index() == 1) throw AppError(unavailable(run_id, "stopped during the arm handshake"));
  const ControlOutcome outcome = std::get<0>(std::move(answer));
  if (outcome) throw AppError(*outcome);
  elapsed.stage("Live session arm acknowledged");
}

}  // namespace arm_detail

using namespace arm_detail;

// Covers exits that reach neither commit() nor an explicit roll-back, such as a suspended
// coroutine being destroyed. The store is then written on whichever thread destroys the record.
PendingArmRecord::~PendingArmRecord() {
  if (!committed_) roll_back();
}

void PendingArmRecord::roll_back() {
  if (committed_) return;
  // Set before the write, so a failed attempt is not repeated by the destructor.
  committed_ = true;  // once
  try {
    (void)zir::LiveRunStateStore(store_).record_completed(run_id_);
    log::warn("Rolled back a prepared live run because the Grafyn monitor was not armed", {{"run_id", run_id_}});
  } catch (const std::exception& e) {
    log::error("Failed to roll back a prepared live run after arm failure", {{"run_id", run_id_}, {"error", e.what()}});
  }
}

// The run id and parameters are taken by value because they are used after suspensions; app and
// state are references and must outlive the whole arm. Errors found before step 12 leave no run
// record behind.
boost::asio::awaitable<JsonValue> live_session_arm(App& app, AppState& state, std::string run_id, JsonValue params,
                                                   LiveProviderResolver resolver) {
  if (!resolver) resolver = default_resolver;
  Elapsed elapsed{Clock::now(), run_id};
  // 1. The request.
  const JsonValue cfg = params.is_object() && params.contains("dataSourceConfig") ? params["dataSourceConfig"] : params;
  LiveParams p = parse_live_params(cfg);
  // Limits only the account snapshot below; the other stages have their own limits.
  const std::chrono::seconds limit{cfg_u64(cfg, kBrokerTimeoutKeys).value_or(30)};
  validate_execution_account(p.provider, p.execution_mode, p.account);
  log::info("Live session arm requested", {{"run_id", run_id},
                                           {"provider", p.provider},
                                           {"mode", std::string(zir::execution_mode_name(p.execution_mode))}});
  // 2-3. The session and the request against its chart.
  const Captured session = co_await capture(run_id);
  // The chart's bars drive the strategy, so the request may confirm the bar size but not change
  // it.
  if (p.timeframe != session.bar_size) {
    throw AppError("arm timeframe does not match the open Grafyn session (requested " + p.timeframe.to_string() +
                   ", chart " + session.bar_size.to_string() + ")");
  }
  const bool daily = session.bar_size.kind() == zir::BarSize::Kind::Daily;
  const std::string session_provider = ascii_lower(session.provider);
  if (daily && session_provider != "tws" && session_provider != "futu") {
    throw AppError(
        "swing live requires a broker data provider; the connected IB TWS or futulink has not attached to this "
        "Grafyn yet");
  }
  // 4. Stage 1: the monitor runs.
  std::optional<std::string> not_ready = co_await wait_for_grafyn_monitor_ready(run_id, session);
  if (not_ready) {
    // The chart's own error usually says more than the wait's general text, so it is preferred
    // when there is one.
    std::optional<std::string> recorded = co_await recorded_error(run_id);
    throw AppError(recorded ? *recorded : *not_ready);
  }
  elapsed.stage("Live session arm monitor ready");
  // 5. Stage 2: the one activation slot, held to the end.
  std::optional<async::AsyncMutex::Guard> guard = co_await lock_within(arm_guard(), kSlotLimit);
  if (!guard) throw AppError("live activation is busy with another chart; retry after 10 seconds");
  co_await check_unchanged(run_id, session);
  elapsed.stage("Live session arm lifecycle reserved");

  // 6. The script, eligibility, universe, tickers, currency, collateral.
  const std::string overridden = apply_force_exit_overrides(session.script, cfg);
  // Stays empty when the overrides change nothing, so the control carries a script only if it
  // differs from the chart's.
  const std::optional<std::string> script_override =
      overridden == session.script ? std::nullopt : std::optional<std::string>(overridden);
  // Both branches are const strings that outlive this reference, so nothing is copied.
  const std::string& effective = script_override ? *script_override : session.script;
  std::vector<std::string> chart_symbols;
  std::vector<zir::Ticker> chart_tickers;
  for (const auto& [ticker, label] : session.symbols) {
    chart_symbols.push_back(ticker.to_string());
    chart_tickers.push_back(ticker);
  }
  if (p.execution_mode == zir::ExecutionMode::Live) {
    const TrustedBaselineKeySource key = [&state] { return trusted_baseline_key(state); };
    // In Live mode this result replaces whatever baseline the request carried; PaperLive uses the
    // request's own.
    p.confidence.baseline = prove_live_eligibility(key, cfg, session.script, chart_symbols);
  }
  if (!p.confidence.baseline) throw AppError("PaperLive and Live require a backtest baseline for confidence scoring");
  std::optional<zir::ConfidenceValidator> validator = p.confidence.validator();
  auto& pool = app.runtime().blocking();
  ResolveUniverse universe_job{&app, p.provider, cfg};
  const std::vector<std::string> universe = co_await pool.run(std::move(universe_job));
  ResolveTickers exec_job{p.provider, chart_symbols};
  const std::vector<zir::Ticker> exec_tickers = co_await pool.run(std::move(exec_job));
  // The loop below pairs the two lists by index, so a shorter or longer result would pair wrong
  // tickers or read past the end.
  if (exec_tickers.size() != chart_tickers.size()) {
    throw AppError("could not map every chart ticker to the selected execution provider");
  }
  CapitalDenomination denomination = CapitalDenomination::from_ds_cfg(cfg);
  validate_live_accounting_provider(p.provider, p.execution_mode);
  const std::string currency = denomination.effective_capital_currency().first;
  if (!currency.empty()) validate_capital_currency_against_instruments(exec_tickers, currency);
  std::vector<std::pair<zir::Ticker, zir::Ticker>> pairs;
  std::unordered_map<zir::Ticker, zir::Ticker> ticker_map;
  for (std::size_t i = 0; i < chart_tickers.size(); ++i) {
    pairs.emplace_back(chart_tickers[i], exec_tickers[i]);
    // Only tickers that differ are mapped. For chart A, B and execution A, C the map holds just B
    // to C, while pairs keeps both.
    if (chart_tickers[i] != exec_tickers[i]) ticker_map.emplace(chart_tickers[i], exec_tickers[i]);
  }
  const zir::FuturesCollateralPolicy collateral = execution_collateral_policy(cfg, pairs);

  // 7. Stage 3: the schedule of a daily chart; its venue must be the
  // execution provider's.
  std::optional<zir::AuctionSchedule> schedule;
  zir::AuctionRealization realization = zir::AuctionRealization::Disabled;
  if (daily) {
    // Clamped before the cast, since a negative number would wrap: -5 would become
    // 18446744073709551611 seconds instead of 0.
    const auto margin = static_cast<std::uint64_t>(std::max<std::int64_t>(p.auction_safety_margin_seconds, 0));
    const SwingLiveRuntime swing = co_await resolve_swing_runtime(pool, chart_tickers, margin, utc_now(), false);
    // Two empty lists pass the size check above, so this test has to come before front().
    if (exec_tickers.empty()) throw AppError("daily swing execution requires at least one ticker");
    // The first ticker sets the standard; the loop requires the rest to share it and the chart's
    // venue, because one schedule and one realization serve the whole run.
    realization = zir::infer_auction_realization(exec_tickers.front());
    for (const zir::Ticker& exec : exec_tickers) {
      if (zir::infer_venue_key(exec) != swing.venue || zir::infer_auction_realization(exec) != realization) {
        throw AppError("selected execution provider does not match the Grafyn monitor's " +
                       std::string(zir::venue_key_name(swing.venue)) +
                       " venue; reopen the daily chart with the selected broker so venue deadlines remain safe");
      }
    }
    schedule = swing.schedule;
  }
  elapsed.stage("Live session arm schedule resolved");

  // 8. Stage 4: the execution target and its provider.
  co_await check_provider_account_compatibility(run_id, p.provider, p.account);
  // Checks the declared universe, which can be wider than the symbols on the chart. The same list
  // is stored in the registry entry at the end.
  co_await check_ticker_universe_exclusivity(run_id, p.provider, p.account, universe);
  std::shared_ptr<zir::DataProvider> execution_provider = co_await resolver(state, p.provider, cfg, p.account);
  elapsed.stage("Live session arm execution provider ready");

  // 9. The execution handler.
  zir::LiveExecutionConfig config = zir::LiveExecutionConfig::defaults();
  config.run_id = run_id;
  config.account = p.account;
  config.execution_mode = p.execution_mode;
  config.allow_live = p.allow_live_orders;
  config.reconciliation_policy = p.reconciliation_policy;
  config.allocated_capital = p.allocated_capital;
  if (!currency.empty()) config.capital_currency = currency;
  config.collateral_margins = collateral.snapshots;
  config.collateral_full_notional = collateral.full_notional;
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
  // Read from the request and the script with overrides applied, so the limit fits the script that
  // will run. It becomes 0 when neither gives one.
  limits.max_daily_loss_pct = resolve_max_daily_loss_percent(cfg, effective).value_or(0);
  auto armed = std::make_shared<ArmedState>();
  try {
    armed->handler = std::make_unique<zir::LiveExecutionHandler>(zir::LiveExecutionHandler::create(config, limits));
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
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
  armed->schedule = schedule;

  // 10. Stage 5: the account snapshot (an empty one unless live orders go out).
  zir::BrokerAccountSnapshot snapshot;
  // Set even when no broker is asked, so the snapshot passed to the run record still names the
  // account.
  snapshot.account = p.account;
  if (armed->live_with_orders()) {
    // AccountSnapshot relies on this test, as it uses the brokerage pointer unchecked.
    if (execution_provider->as_brokerage() == nullptr) {
      throw AppError("Provider '" + p.provider + "' does not implement broker account/order commands");
    }
    try {
      AccountSnapshot read{execution_provider};
      snapshot = co_await blocking_within(app, std::move(read), limit, "account snapshot");
    } catch (const BrokerCallTimedOut& e) {
      throw AppError("account snapshot timed out after " + std::to_string(e.limit.count()) + " seconds");
    } catch (const std::exception& e) {
      throw AppError(std::string("account snapshot failed: ") + e.what());
    }
  }
  elapsed.stage("Live session arm account snapshot ready");
  // 11. Stage 6: buying power, of the snapshot just read (a Live run that
  // sends no orders has none to check).
  if (armed->live_with_orders()) {
    co_await validate_allocation_against_buying_power(run_id, p.provider, snapshot, denomination, p.account,
                                                      p.allocated_capital);
  }
  elapsed.stage("Live session arm capacity accepted");

  // 12. The durable record, under the run's claim; from here a failure
  // rolls it back.
  const std::filesystem::path path = armed->state_path;
  Prepared prepared;
  {
    PrepareRecord prepare{path, config, snapshot};
    // The enclosing block releases this lock once the record is written, so it is not held during
    // the restore and the hand-over.
    auto settling = co_await live_rehydration_lock().lock();
    try {
      prepared = co_await pool.run(std::move(prepare));
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
  // Created only after the record was written: a refused claim belongs to a run in use, and
  // completing that run's record would be wrong.
  auto pending = std::make_shared<PendingArmRecord>(path, run_id);
  std::optional<std::string> failure;
  try {
    if (prepared.checkpoint) {
      RestoreCheckpoint restore{path, armed, std::move(*prepared.checkpoint), snapshot};
      co_await pool.run(std::move(restore));
    }
    armed->run_claim = prepared.claim;
    // With this reference dropped, the claim's life follows the armed state wherever that goes.
    prepared.claim.reset();
    // 13-14. Stages 7 and 8: the hand-over.
    ArmControl control;
    control.script = script_override;
    // Starts after the restore, so slow storage does not use up the session's five seconds.
    control.deadline = Clock::now() + kHandOverLimit;
    // Leaves armed null, so the steps after this use path and the parsed parameters instead.
    control.armed_state = std::move(armed);
    control.initialize_from_broker = p.reconcile_broker;
    co_await hand_over(run_id, std::move(control), elapsed);
    // 15. Stage 9: the registry record.
    auto& registry = live_sessions();
    // A write lock, since the entry is changed. It ends with the try block, before any roll-back.
    // The entry is filled in only after the acknowledgement, so a refused arm leaves the chart's
    // provider, account and label as they were.
    auto held = co_await registry.lock.write();
    const auto found = registry.sessions.find(run_id);
    if (found == registry.sessions.end()) throw AppError(unavailable(run_id, "disappeared after arming"));
    LiveStrategySession& record = *found->second;
    // From here capture and check_unchanged refuse another arm of this session.
    record.shared->armed.store(true);
    record.shared->live_state_path = path;
    record.allocated_capital = p.allocated_capital;
    record.max_loss = p.max_loss;
    record.capital = denomination;
    record.execution_mode = p.execution_mode;
    record.account = p.account;
    record.provider = p.provider;
    // An empty workspace or project keeps the chart's own value.
    if (!p.workspace.empty()) record.workspace = p.workspace;
    if (!p.project.empty()) record.project = p.project;
    // The request's own label; without one the chart's stays (the
    // parameters' default names a new run, not this session).
    if (const JsonValue* label = cfg.is_object() && cfg.contains("label") ? &cfg["label"] : nullptr;
        label != nullptr && label->is_string()) {
      record.label = p.label;
    }
    record.live_state_path = path.string();
    record.tickers = universe;
    // Has to stay the last step of the try block: an exception before it rolls the record back,
    // and after it a roll-back does nothing.
    pending->commit();
  } catch (const std::exception& e) {
    // Only the text is kept, because co_await is not allowed inside a catch handler and the
    // roll-back has to be awaited.
    failure = e.what();
  }
  if (failure) {
    RollBack undo{pending};
    // Runs on the pool since it writes to the store, and finishes before the error is thrown. The
    // record's destructor then finds it already done.
    co_await pool.run(std::move(undo));
    throw AppError(*failure);
  }
  // Released before the notice goes out, so a listener that arms another chart at once need not
  // wait for this call.
  guard->unlock();
  JsonValue notice = JsonValue::object();
  notice["run_id"] = run_id;
  notice["status"] = "running";
  (void)app.emit(kLiveSessionStatusEvent, notice);
  elapsed.stage("Live session arm completed");
  JsonValue reply = JsonValue::object();
  reply["run_id"] = run_id;
  co_return reply;
}

void install_live_session_arm(CommandRegistry& commands) {
  commands.bind("live_session_arm", AsyncBody([](CommandContext call) -> boost::asio::awaitable<JsonValue> {
                  // Held in this coroutine's frame for the whole arm. Because the inner call is
                  // awaited here and not just returned, the reference to *state stays valid until
                  // it ends.
                  auto state = call.state<AppState>("appState");
                  auto run_id = call.arg<std::string>("runId");
                  auto params = call.arg<JsonValue>("params");
                  co_return co_await live_session_arm(call.app(), *state, std::move(run_id), std::move(params));
                }));
}

}  // namespace quenlor::app
