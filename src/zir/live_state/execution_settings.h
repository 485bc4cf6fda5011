#pragma once
// What passes between a run's execution handler and the rest of the
// application: the settings the handler is built with (LiveExecutionConfig,
// in memory only), the result of each frontier (LiveExecutionReport with its
// paper rows PaperPositionReport, a JSON value form only) and the result of
// tightening a stop by hand (ManualStopUpdate, its compact JSON text the
// reply of the command that asks for it).
//
// JSON forms (record codec), keys in declared order:
//   LiveExecutionReport  22 keys; "broker_query_error", "accounting_error",
//                        "risk_baseline" and "capital_currency" are left out
//                        when absent and "order_errors" when empty, so a
//                        report has 17 to 22 keys; "trust_score" is null
//                        when absent
//   PaperPositionReport  {"ticker","qty","avg_cost","market_price","unrealized_pnl","realized_pnl"}
//   ManualStopUpdate     {"order_id":"123","previous_price":95.0,"price":97.5}
// A number that is not finite is written as null.
//
// Errors: nothing here fails.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/codec/cow_codecs.h"
#include "common/codec/record.h"
#include "zir/accounting/risk_records.h"
#include "zir/broker/broker_records.h"
#include "zir/broker/order_request.h"
#include "zir/broker/reconciler_records.h"
#include "zir/instruments/futures_margin.h"
#include "zir/instruments/session_types.h"
#include "zir/live/slice_records.h"
#include "zir/live_state/fill_records.h"
#include "zir/live_state/intent_records.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"

namespace zir {

// The settings of a run's execution handler; the member defaults are those
// of LiveExecutionConfig::default (run "zir-live", paper-live, no live
// orders, NetToTarget, 1000.0 of capital, daily bars, auctions disabled,
// time in force "DAY", market orders).
struct LiveExecutionConfig {
  std::optional<double> limit_price_offset_bps;  // applied to limit and stop-limit reference prices
  std::string run_id = "zir-live";
  std::vector<Ticker> tickers;
  std::optional<std::string> account;           // written into every order request
  std::optional<std::string> capital_currency;  // of allocated_capital
  std::optional<std::string> time_in_force = std::string("DAY");
  std::map<std::string, FuturesMarginSnapshot> collateral_margins;  // instrument key -> broker margin preview
  std::set<std::string> collateral_full_notional;                   // instrument keys collateralised in full
  double allocated_capital = 1000.0;
  BarSize bar_size = BarSize::Kind::Daily;
  bool allow_live = false;
  bool honor_script_trade_timing = false;
  bool allow_estimated_same_day_moc = false;
  bool outside_rth = false;
  ExecutionMode execution_mode = ExecutionMode::PaperLive;
  ReconciliationPolicy reconciliation_policy = ReconciliationPolicy::NetToTarget;
  AuctionRealization auction_realization = AuctionRealization::Disabled;
  BrokerOrderType order_type = BrokerOrderType::Market;       // when nothing else decides
  std::optional<BrokerOrderType> order_type_override;          // for every role
  std::optional<BrokerOrderType> exit_order_type;              // for the exit roles, over the override

  // The defaults listed above.
  static LiveExecutionConfig defaults() { return LiveExecutionConfig{}; }

  // Orders go to the broker only in Live mode with live orders allowed.
  bool sends_broker_orders() const noexcept { return execution_mode == ExecutionMode::Live && allow_live; }
};

// One row of a paper run's book.
struct PaperPositionReport {
  Ticker ticker;
  double qty = 0;
  double avg_cost = 0;
  double market_price = 0;  // the mark used
  double unrealized_pnl = 0;
  double realized_pnl = 0;

  QUENLOR_RECORD(PaperPositionReport,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(qty, "qty"),
                 QUENLOR_FIELD(avg_cost, "avg_cost"),
                 QUENLOR_FIELD(market_price, "market_price"),
                 QUENLOR_FIELD(unrealized_pnl, "unrealized_pnl"),
                 QUENLOR_FIELD(realized_pnl, "realized_pnl"))
  bool operator==(const PaperPositionReport&) const = default;
};

// The result of one frontier.
struct LiveExecutionReport {
  std::optional<std::string> broker_query_error;  // the degraded frontier's reason
  std::map<std::string, BrokerCommission> commission_updates;  // by execution id
  std::optional<std::string> accounting_error;    // why run_pnl is unknown
  std::string run_id;
  double run_pnl = 0;  // 0.0 when unknown
  std::optional<std::string> risk_baseline;
  std::optional<std::string> capital_currency;
  RiskDecision risk_decision;
  std::optional<TrustScore> trust_score;
  std::vector<TrustScore> confidence_scores;
  BrokerAccountSnapshot broker_snapshot;
  std::vector<PlannedLiveOrder> planned_orders;
  std::vector<std::string> submitted_order_ids;
  std::vector<std::string> order_errors;
  std::vector<std::string> flatten_actions;
  std::vector<PaperPositionReport> paper_positions;
  std::vector<BrokerPosition> owned_positions;
  // Every order the paper venue holds, as a broker lists it: shared with
  // the handler's views and other reports until one changes.
  quenlor::CowList<BrokerOrder> paper_orders;
  std::vector<ProtectiveAction> protective_actions;
  std::vector<LiveFillRecord> fills;
  std::vector<LiveOrderIntent> intents;  // every intent of the run, by intent id
  LiveSliceMetadata frontier_metadata;

  QUENLOR_RECORD(LiveExecutionReport,
                 QUENLOR_FIELD(broker_query_error, "broker_query_error"),
                 QUENLOR_FIELD(commission_updates, "commission_updates"),
                 QUENLOR_FIELD(accounting_error, "accounting_error"),
                 QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(run_pnl, "run_pnl"),
                 QUENLOR_FIELD(risk_baseline, "risk_baseline"),
                 QUENLOR_FIELD(capital_currency, "capital_currency"),
                 QUENLOR_FIELD(risk_decision, "risk_decision"),
                 QUENLOR_FIELD(trust_score, "trust_score").null_when_absent(),
                 QUENLOR_FIELD(confidence_scores, "confidence_scores"),
                 QUENLOR_FIELD(broker_snapshot, "broker_snapshot"),
                 QUENLOR_FIELD(planned_orders, "planned_orders"),
                 QUENLOR_FIELD(submitted_order_ids, "submitted_order_ids"),
                 QUENLOR_FIELD(order_errors, "order_errors").omitted_when_empty(),
                 QUENLOR_FIELD(flatten_actions, "flatten_actions"),
                 QUENLOR_FIELD(paper_positions, "paper_positions"),
                 QUENLOR_FIELD(owned_positions, "owned_positions"),
                 QUENLOR_FIELD(paper_orders, "paper_orders"),
                 QUENLOR_FIELD(protective_actions, "protective_actions"),
                 QUENLOR_FIELD(fills, "fills"),
                 QUENLOR_FIELD(intents, "intents"),
                 QUENLOR_FIELD(frontier_metadata, "frontier_metadata"))
  bool operator==(const LiveExecutionReport&) const = default;
};

// A stop moved by hand.
struct ManualStopUpdate {
  std::string order_id;   // the amended stop order
  double previous_price = 0;
  double price = 0;

  QUENLOR_RECORD(ManualStopUpdate,
                 QUENLOR_FIELD(order_id, "order_id"),
                 QUENLOR_FIELD(previous_price, "previous_price"),
                 QUENLOR_FIELD(price, "price"))
  bool operator==(const ManualStopUpdate&) const = default;
};

}  // namespace zir
