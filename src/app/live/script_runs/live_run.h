#pragma once
// run_zir_live {scriptSource, params}: one formula script run live against
// the TWS or Futu bridge for a bounded time, in the foreground. It warms
// the runner up with history, subscribes every ticker, hands each coalesced
// slice to the frontier driver (live_frontier_driver.h, each frontier also
// sent as "zir-live-frontier") until enough bars are finalized or the time
// is up, optionally executes the frontiers as paper or live orders, and
// answers the compact JSON of a ZirLiveSummary:
//   {"runId","provider","finalizedBars","liveStatePath"? (only when signals were executed),"frontiers"}
//
// Settings: params["dataSourceConfig"] when present, else params (keys in
// the order read; a key of another JSON type counts as absent):
//   provider "futu", timeframe "1m", warmupDays 2 (a negative integer is 0;
//   anything but an integer in 64 bits is 2), minFinalizedBars 1, timeoutSecs
//   120 (0 is 1; above 86400 refused), runId "zir-live-" + Unix ms,
//   executeSignals false, executionMode paper-live, allowLiveOrders false
//   (effective only in Live), reconcileBroker false, reconciliationPolicy
//   net-to-target, allocatedCapital 1000, maxLoss 200, outsideRth false, the
//   entry and exit order types, honorScriptTradeTiming, allowEstimatedSameDayMoc,
//   limitPriceOffsetBps, the confidence settings (read as given, no range
//   checks) and baseline, tradeAccount | account | twsAccount (trimmed,
//   blank: none), liveStatePath (blank: the default file), the tickers,
//   useRTH | useRth | use_rth (the first present key; only a boolean counts;
//   default true, false with a futures ticker), maxDailyLossPct.
// Warm-up days: the larger of warmupDays and, for intraday bars, the
// script's IntradayLookbackDays d (>= 1) as (7d + 4) / 5 + 3 calendar days.
// Warm-up fetches run at most 4 at a time, taken in ticker order.
//
// A run that executes signals in Live passes the Live gate (live_gate.h)
// before its provider is resolved, as a live session start does: the
// account, the evidence and the rules, one account per connector, ticker
// exclusivity and, with live orders, the buying power. It then holds its
// run's claim on the live-run file (as every run that executes signals
// does) and stands in the session registry as an armed Live session of its
// account, so other starts see the account and the allocation in use; a
// Stop sent to it ends its loop (with cancel or flatten, after winding down
// what the run owns). Both are released on every way out, and so are the
// subscriptions.
//
// Texts of its own, in the order of the steps that give them:
//   "timeoutSecs must be at most 86400"
//   "allowEstimatedSameDayMoc requires a Daily timeframe and honorScriptTradeTiming=true"
//   "No tickers found (provide tickers[] or watchlistId)"
//   "daily swing live requires at least one ticker"
//   "daily swing live does not support cross-exchange ticker universes; arm one venue per run"
//   "Provider '{p}' does not implement the ZIR live data feed"
//   "warmupDays is too large"
//   "Provider '{p}' does not implement broker account/order commands"
// and those of the parsers, the resolvers, the Live gate, the engine and
// the broker, as they are. Warnings (not failures): "allowLiveOrders
// ignored because executionMode is not live", the corporate-action
// schedule, "live warmup failed for {t} ({e}); streaming only", "live
// warmup decode failed for {t} ({e})", "unsubscribe failed for {t} request
// {id} ({e})".
//
// This header brings in Boost.Asio.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/script_runs/live_frontier_event.h"
#include "app/live/supervisor/live_params.h"
#include "app/live/supervisor/live_session_start.h"
#include "common/codec/json_value_codec.h"
#include "zir/broker/order_request.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {
struct CorporateAction;
}

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppState;

inline constexpr std::uint64_t kMaxLiveRunSeconds = 86400;
inline constexpr std::size_t kLiveWarmupFetches = 4;

struct ZirLiveSettings {
  std::string provider = "futu";
  zir::BarSize timeframe;
  std::uint64_t warmup_days = 2;
  std::uint64_t min_finalized_bars = 1;
  std::uint64_t timeout_secs = 120;
  std::string run_id;
  bool execute_signals = false;
  zir::ExecutionMode execution_mode = zir::ExecutionMode::PaperLive;
  bool allow_live_orders = false;  // as asked for
  bool reconcile_broker = false;
  zir::ReconciliationPolicy reconciliation_policy = zir::ReconciliationPolicy::NetToTarget;
  double allocated_capital = 1000.0;
  double max_loss = 200.0;
  bool outside_rth = false;
  zir::BrokerOrderType order_type = zir::BrokerOrderType::Market;
  std::optional<zir::BrokerOrderType> explicit_order_type;
  std::optional<zir::BrokerOrderType> exit_order_type;
  bool honor_script_trade_timing = false;
  bool allow_estimated_same_day_moc = false;
  std::optional<double> limit_price_offset_bps;
  ConfidenceParams confidence;
  std::optional<std::string> account;
  std::optional<std::string> live_state_path;

  bool live_orders() const noexcept { return allow_live_orders && execution_mode == zir::ExecutionMode::Live; }
  // The runs the Live gate stands before.
  bool gated() const noexcept { return execute_signals && execution_mode == zir::ExecutionMode::Live; }
};

// Step 1 (the tickers and the RTH rule are read later, with the symbols).
ZirLiveSettings parse_zir_live_settings(const codec::JsonValue& cfg);

// The RTH flag of the run: the first of "useRTH", "useRth", "use_rth"
// present decides when it is a boolean; else true unless a ticker is a
// futures contract.
bool zir_live_use_rth(const codec::JsonValue& cfg, const std::vector<zir::Ticker>& tickers);

// Calendar days of warm-up (Data model of the run).
std::uint64_t zir_live_warmup_days(std::uint64_t requested, zir::BarSize bar_size, std::string_view script);

struct ZirLiveSummary {
  std::string run_id;
  std::string provider;
  std::uint64_t finalized_bars = 0;
  std::optional<std::string> live_state_path;
  std::vector<ZirLiveFrontierEvent> frontiers;
};
codec::JsonValue to_json(const ZirLiveSummary& summary);

// What the run reaches outside itself; empty members take the
// application's own (the shared bridge providers; the split history).
struct ZirLiveSeams {
  LiveProviderResolver resolver;
  std::function<std::vector<zir::CorporateAction>(const std::vector<zir::Ticker>&, zir::UtcDateTime, zir::UtcDateTime)>
      corporate_actions;
};

boost::asio::awaitable<std::string> run_zir_live(App& app, AppState& state, std::string script_source,
                                                 codec::JsonValue params, ZirLiveSeams seams);
// The same with the application's own providers and clients: a plain function rather than a default argument, as
// g++ 12 destroys an aggregate default argument built inside a co_await
// expression twice.
inline boost::asio::awaitable<std::string> run_zir_live(App& app, AppState& state, std::string script_source,
                                                        codec::JsonValue params) {
  return run_zir_live(app, state, std::move(script_source), std::move(params), ZirLiveSeams{});
}

// "run_zir_live" {scriptSource, params}.
void install_live_run_command(CommandRegistry& commands);

}  // namespace quenlor::app
