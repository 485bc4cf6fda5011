/*
 * Judges a run's P&L and trust score at a frontier, and builds the orders that close its
 * positions. Each evaluation first settles what is known of the run's history, then opens a new
 * session if the day key advanced, then applies the loss rules and last the trust rule. That order
 * matters, because the daily rule measures against the session start just set. What carries over
 * between calls lies in the gate's runtime, while the flatten plan depends on its arguments alone.
 */
#include "zir/accounting/risk_gate.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

#include "zir/broker/order_tag.h"

namespace zir {
namespace {

// to_chars writes no terminating null, so the text is cut at the end pointer it returns.
std::string fixed_text(double value, int decimals) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return std::to_string(value);  // a magnitude no P&L reaches
  return std::string(buffer, end);
}

// Either test is enough: with scope 0 an adopted position counts even when its run_id belongs to
// another run.
bool owned_by_run(const BrokerPosition& position, std::string_view run_id, std::uint8_t adopted_scope) {
  if (position.run_id && order_ref_matches_run(*position.run_id, run_id)) return true;
  return position.adopted && adopted_scope == 0;
}

// The limit of a closing order, when the order type keeps one.
std::optional<double> closing_limit(const BrokerPosition& position, bool selling, std::optional<double> offset_bps) {
  const double offset = offset_bps.value_or(0);
  if (!position.market_price || !std::isfinite(*position.market_price) || *position.market_price <= 0 ||
      !std::isfinite(offset)) {
    return std::nullopt;
  }
  // The limit gives way in the direction that helps the fill: at market price 100 and 25 bps a
  // sale asks 99.75 and a cover bids 100.25. An offset of 10000 bps or more brings a sale to zero
  // or below, which the next check turns into no limit.
  const double factor = selling ? 1 - offset / 10000 : 1 + offset / 10000;
  const double price = *position.market_price * factor;
  if (!std::isfinite(price) || price <= 0) return std::nullopt;
  return price;
}

}  // namespace

// Exactly one of the two flags is set, and evaluate_frontier clears it later: the wait once the
// history is known, the untrusted boundary when a session follows a recorded one.
RiskGateRuntime RiskGate::restored_without_runtime(bool exposure_history_found) {
  RiskGateRuntime runtime;
  runtime.baseline_source = RiskBaselineSource::UntrustedBoundary;
  runtime.boundary_untrusted = exposure_history_found;
  runtime.awaiting_history_verification = !exposure_history_found;
  return runtime;
}

std::optional<RiskDecision> RiskGate::apply_loss_rules(double pnl) {
  RiskGateRuntime& rt = runtime_;
  rt.last_known_pnl = pnl;
  // Tested before the daily rule, so a P&L that breaches both gives the lasting halt. Reaching the
  // limit exactly is enough.
  if (pnl <= -std::fabs(limits_.max_loss)) return RiskDecision::halt("max_loss breached: " + fixed_text(pnl, 2));
  // The daily halt is returned once per session, as daily_halted then skips this rule until a
  // later session key clears it; the maximum loss still applies meanwhile.
  if (limits_.max_daily_loss_pct > 0 && !rt.daily_halted && rt.session_start_pnl) {
    const double limit = limits_.max_daily_loss_pct * std::fabs(limits_.allocated_capital) / 100;
    const double session_loss = pnl - *rt.session_start_pnl;
    // With 3% of 1000 the limit is 30, so a session begun at 50 halts at a P&L of 20. A zero limit
    // is passed over, or a flat session would halt at once.
    if (limit > 0 && session_loss <= -limit) {
      rt.daily_halted = true;
      return RiskDecision::daily_halt("max_daily_loss breached: " + fixed_text(session_loss, 2) + " this session (" +
                                      fixed_text(limits_.max_daily_loss_pct, 1) + "% of " +
                                      fixed_text(limits_.allocated_capital, 2) + " allocated)");
    }
  }
  return std::nullopt;
}

RiskDecision RiskGate::evaluate_frontier(std::optional<double> pnl, const std::optional<TrustScore>& trust,
                                         std::optional<std::int64_t> session_key,
                                         std::optional<bool> exposure_history) {
  RiskGateRuntime& rt = runtime_;
  // Whether the loss rules run (history unknown: they wait) and whether the
  // session boundary is looked at.
  bool loss_rules = true;
  bool session_rules = true;
  if (rt.awaiting_history_verification) {
    if (!exposure_history) {
      // apply_loss_rules, which normally records the P&L, is skipped while the history is unknown.
      if (pnl) rt.last_known_pnl = *pnl;
      loss_rules = false;
      session_rules = false;
    } else if (*exposure_history) {
      rt.awaiting_history_verification = false;
      rt.boundary_untrusted = true;
      // The run joins this session midway, so the key is kept without a start and the daily rule
      // rests until a greater key arrives.
      rt.session_key = session_key;
      rt.session_start_pnl.reset();
      session_rules = false;
    } else {
      rt.awaiting_history_verification = false;
      rt.baseline_source.reset();
    }
  }

  // Only a greater key opens a session; an equal or older one leaves the start and the daily halt
  // as they are.
  if (session_rules && session_key && (!rt.session_key || *session_key > *rt.session_key)) {
    // Read before the key is overwritten, since the untrusted case depends on whether a session
    // came before.
    const std::optional<std::int64_t> previous = rt.session_key;
    rt.session_key = session_key;
    rt.daily_halted = false;
    bool take_start = true;
    if (rt.boundary_untrusted) {
      if (!previous) {
        // No session before: this one has no start; only the maximum loss applies.
        rt.session_start_pnl.reset();
        take_start = false;
      } else {
        rt.boundary_untrusted = false;
      }
    }
    if (take_start) {
      if (pnl) {
        rt.session_start_pnl = pnl;
        rt.baseline_source = RiskBaselineSource::Measured;
      } else if (exposure_history == false) {
        // A run without positions, fills or orders has earned nothing yet, so zero is its start.
        rt.session_start_pnl = 0.0;
        rt.baseline_source = RiskBaselineSource::FirstSample;
      } else {
        // No start is taken later in this session, since its key is already recorded; the next
        // session tries again.
        rt.session_start_pnl.reset();
        rt.boundary_untrusted = true;
        rt.baseline_source = RiskBaselineSource::UntrustedBoundary;
      }
    }
  }

  if (loss_rules && pnl) {
    if (std::optional<RiskDecision> decision = apply_loss_rules(*pnl)) return std::move(*decision);
  }

  if (trust) {
    // One score at or above the line sets the count back to zero, while a frontier without a score
    // leaves it unchanged.
    rt.consecutive_confidence_halts =
        trust->trust < limits_.confidence_halt_below ? rt.consecutive_confidence_halts + 1 : 0;
    if (rt.consecutive_confidence_halts >= limits_.confidence_halt_frontiers) {
      return RiskDecision::halt("confidence collapsed: " + fixed_text(trust->trust, 3));
    }
  }
  return RiskDecision::continue_();
}

FlattenPlan build_flatten_plan_with_reason(std::string_view run_id, std::span<const BrokerPosition> positions,
                                           std::span<const BrokerOrder> orders, ExecutionMode execution_mode,
                                           bool allow_live, std::optional<double> limit_price_offset_bps,
                                           bool outside_rth, BrokerOrderType order_type, std::uint8_t adopted_scope,
                                           std::optional<OrderReason> reason) {
  FlattenPlan plan;
  plan.run_id = std::string(run_id);
  for (const BrokerOrder& order : orders) {
    if (order_ref_matches_run(order.order_ref, run_id)) plan.cancel_order_ids.push_back(order.order_id);
  }
  const bool keeps_limit = order_type == BrokerOrderType::Limit || order_type == BrokerOrderType::StopLimit;
  for (const BrokerPosition& position : positions) {
    // NaN needs its own test: it is not equal to 0 and would pass on as a cover of NaN units.
    if (!owned_by_run(position, run_id, adopted_scope) || position.qty == 0 || std::isnan(position.qty)) continue;
    const bool selling = position.qty > 0;
    OrderRequest request;
    request.ticker = position.ticker;
    request.side = selling ? BrokerSide::Sell : BrokerSide::Cover;
    request.qty = std::fabs(position.qty);
    request.order_type = BrokerOrderType::Market;
    if (keeps_limit) {
      if (const std::optional<double> limit = closing_limit(position, selling, limit_price_offset_bps)) {
        // Type and limit are set together, so a position without a usable price stays a market
        // order.
        request.order_type = order_type;
        request.limit_price = limit;
      }
    }
    request.time_in_force = "DAY";
    request.outside_rth = outside_rth;
    request.account = position.account;
    request.run_id = std::string(run_id);
    request.transmit = true;
    request.execution_mode = execution_mode;
    request.allow_live = allow_live;
    request.role = OrderRole::Exit;
    request.reason = reason;
    plan.orders.push_back(std::move(request));
  }
  return plan;
}

}  // namespace zir
