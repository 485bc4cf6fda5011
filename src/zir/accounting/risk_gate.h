#pragma once
// The live risk gate: once per evaluated frontier, before the run trades on
// it, the gate decides whether the run continues, halts for good (its total
// loss reached the maximum loss, or its trust stayed below the halt line for
// consecutive frontiers) or halts for the trading day (its loss within the
// session reached the daily limit). It tracks sessions by their day key
// and remembers the run's P&L at each session's start, with how far that
// start can be trusted. A halted or wound-down run is closed by a flatten
// plan: one closing order per run-owned position.
//
// The gate belongs to one run's handler and is changed only by it; its
// runtime (risk_records.h) is what the run's checkpoint keeps under
// "risk_gate". build_flatten_plan_with_reason and session_day_key_with
// (instruments' session_day.h, the frontier's session key) are pure.
//
// Halt reasons (amounts with two decimals, trust with three, percent with
// one):
//   "max_loss breached: -200.00"
//   "max_daily_loss breached: -30.00 this session (3.0% of 1000.00 allocated)"
//   "confidence collapsed: 0.200"
//
// Errors: nothing here fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "zir/accounting/risk_records.h"
#include "zir/broker/broker_records.h"
#include "zir/broker/order_request.h"
#include "zir/instruments/session_day.h"
#include "zir/market/market_enums.h"
#include "zir/market/utc_time.h"

namespace zir {

class RiskGate {
 public:
  // A fresh run's gate: nothing known, no session.
  explicit RiskGate(RiskLimits limits) : limits_(limits) {}
  // A restored run's gate, its stored runtime unchanged.
  RiskGate(RiskLimits limits, RiskGateRuntime runtime) : limits_(limits), runtime_(std::move(runtime)) {}

  // The runtime of a run restored from a checkpoint that kept none: no
  // session, the start untrusted; with exposure history found in the run's
  // own records the boundary is untrusted, otherwise the gate waits to learn
  // whether the run has traded.
  static RiskGateRuntime restored_without_runtime(bool exposure_history_found);

  // One frontier. `pnl`: the run's total P&L in the capital currency (none
  // when it could not be computed); `trust`: the selected confidence score
  // (none without a validator); `session_key`: the frontier's session day
  // key (none when it cannot be formed); `exposure_history`: whether the
  // run has any positions, fills or orders in its history (none when not
  // known). Updates the runtime in place.
  RiskDecision evaluate_frontier(std::optional<double> pnl, const std::optional<TrustScore>& trust,
                                 std::optional<std::int64_t> session_key, std::optional<bool> exposure_history);

  const RiskLimits& limits() const noexcept { return limits_; }
  const RiskGateRuntime& runtime() const noexcept { return runtime_; }

 private:
  std::optional<RiskDecision> apply_loss_rules(double pnl);

  RiskLimits limits_;
  RiskGateRuntime runtime_;
};

// What closing a run's positions takes. JSON form (reports and the
// developer tool only): {"run_id","cancel_order_ids","orders"}.
struct FlattenPlan {
  std::string run_id;
  std::vector<std::string> cancel_order_ids;  // the run's working orders
  std::vector<OrderRequest> orders;           // one closing order per position, in position order

  QUENLOR_RECORD(FlattenPlan,
                 QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(cancel_order_ids, "cancel_order_ids"),
                 QUENLOR_FIELD(orders, "orders"))
  bool operator==(const FlattenPlan&) const = default;
};

// The orders that close the run's positions: for every position whose
// run_id belongs to the run (order_ref_matches_run), or that is adopted
// while `adopted_scope` is 0, and whose qty is neither 0 nor NaN: Sell a
// long, Cover a short, the whole quantity, "DAY", role Exit, transmitted,
// with the run's mode, permission, flags and `reason`. A Limit or StopLimit
// order type keeps its type at market price x (1 - bps / 10000) for a sale,
// x (1 + bps / 10000) for a cover, when the position has a finite positive
// market price and the result is finite and positive; every other case is a
// Market order without a limit. Cancels: the ids of `orders` whose
// order_ref belongs to the run, whatever their status.
FlattenPlan build_flatten_plan_with_reason(std::string_view run_id, std::span<const BrokerPosition> positions,
                                           std::span<const BrokerOrder> orders, ExecutionMode execution_mode,
                                           bool allow_live, std::optional<double> limit_price_offset_bps,
                                           bool outside_rth, BrokerOrderType order_type, std::uint8_t adopted_scope,
                                           std::optional<OrderReason> reason);

}  // namespace zir
