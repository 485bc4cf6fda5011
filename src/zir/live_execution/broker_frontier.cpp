// The frontier's broker reads, the report of a frontier whose reads failed,
// splits applied once per run, and the selections of the wind-down.
#include <cmath>

#include "common/codec/enum_text.h"
#include "zir/broker/order_tag.h"
#include "zir/live_execution/live_broker_side.h"

namespace zir {
namespace {

// Keeps an InterpreterError's own text and falls back to what() for other exceptions, so the
// rethrown error still carries the broker's reason next to the name of the read that failed.
InterpreterError query_unavailable(std::string operation, const std::exception& error) {
  const auto* interpreter = dynamic_cast<const InterpreterError*>(&error);
  return InterpreterError::BrokerQueryUnavailable{std::move(operation),
                                                  interpreter != nullptr ? interpreter->text() : error.what()};
}

// NaN, infinities, zero and negative values all fail here, and divide_price then leaves such a
// price as it was.
bool usable_price(double price) { return std::isfinite(price) && price > 0; }

// Prices are divided by the factor that quantities are multiplied by, so quantity times price
// keeps its value: at factor 2, 100 at 50 becomes 200 at 25.
void divide_price(double& price, double factor) {
  if (usable_price(price)) price /= factor;
}
void divide_price(std::optional<double>& price, double factor) {
  if (price) divide_price(*price, factor);
}
// An Amount trail is a distance in price and shrinks with it, 4 becoming 2 at factor 2. Trails of
// other kinds keep their stored numbers.
void divide_trail(std::optional<TrailSpec>& trail, double factor) {
  if (!trail || trail->kind != TrailKind::Amount) return;
  divide_price(trail->value, factor);
  divide_price(trail->limit_offset, factor);
}

bool owned_by(const LiveExecutionHandler& handler, const BrokerOrder& order) {
  return order_ref_matches_run(order.order_ref, handler.config.run_id);
}

// A missing reference and one that does not parse both give nullopt, so the selections by role
// below pass over either kind of order.
std::optional<OrderTag> tag_of(const BrokerOrder& order) {
  return order.order_ref ? parse_order_tag(*order.order_ref) : std::nullopt;
}

// Ids are collected first, so no order is changed while the venue's orders are being walked. Order
// state is not looked at: finished orders are rescaled with working ones. Filled and working
// quantities move together, so at factor 2 an order of 100 with 40 filled becomes 200 with 80
// filled, and the open 60 becomes 120.
void split_paper_orders(LiveExecutionHandler& handler, const CorporateAction& action) {
  std::vector<std::string> ids;
  for (const auto& [id, order] : handler.paper_venue.orders()) {
    if (order.request.ticker == action.ticker) ids.push_back(id);
  }
  const double f = action.factor;
  for (const std::string& id : ids) {
    PaperOrder& order = handler.paper_venue.order_mut(id);
    order.request.qty *= f;
    order.working_qty *= f;
    order.filled_qty *= f;
    divide_price(order.request.limit_price, f);
    divide_price(order.request.stop_price, f);
    divide_price(order.current_limit_price, f);
    divide_price(order.current_stop_price, f);
    divide_price(order.avg_fill_price, f);
    divide_price(order.trailing_anchor, f);
    divide_trail(order.request.trail, f);
    if (order.pending_auction_candidate) {
      if (order.pending_auction_candidate->size) *order.pending_auction_candidate->size *= f;
      divide_price(order.pending_auction_candidate->price, f);
    }
  }
}

}  // namespace

// The caller gets both reads or an exception naming the one that failed, never a snapshot whose
// executions read failed. For a broker without execution reconciliation, executions keep their
// default value.
BrokerFrontierRead read_broker_frontier(const Brokerage& broker) {
  BrokerFrontierRead read;
  try {
    read.snapshot = broker.account_snapshot();
  } catch (const std::exception& error) {
    throw query_unavailable("account_snapshot", error);
  }
  if (broker.supports_execution_reconciliation()) {
    try {
      read.executions = broker.get_executions();
    } catch (const std::exception& error) {
      throw query_unavailable("executions", error);
    }
  }
  return read;
}

LiveExecutionReport degraded_query_report(LiveExecutionHandler& handler, const LiveFrontier& frontier,
                                          const ConfidenceReport* confidence, std::string_view error) {
  const std::string message = std::string(error) +
                              "; execution decisions suspended; existing broker orders are unchanged and may still fill";
  LiveExecutionReport report;
  report.broker_query_error = message;
  report.accounting_error = message;
  report.commission_updates = handler.accounting.commissions();
  report.run_id = handler.config.run_id;
  // Not a measured result: no P&L is computed on this path, and the error fields set above mark
  // the report as degraded.
  report.run_pnl = 0;
  if (const std::optional<RiskBaselineSource> source = handler.risk_gate.runtime().baseline_source) {
    report.risk_baseline = std::string(quenlor::codec::enum_wire_text(*source));
  }
  report.capital_currency = handler.config.capital_currency;
  // Set without asking the risk gate, so it says nothing about the run's limits.
  report.risk_decision = RiskDecision(RiskDecision::Continue{});
  if (confidence != nullptr && !confidence->scores.empty()) {
    report.trust_score = confidence->selected_score();
    report.confidence_scores = confidence->scores;
  }
  report.broker_snapshot.account = handler.config.account;
  // Moves the waiting fills out and leaves the handler's queue empty, so a later report does not
  // repeat them. The caller must not drop this report, or those fills go unreported.
  report.fills = std::exchange(handler.pending_fills, {});
  for (const auto& [id, intent] : handler.intents) report.intents.push_back(intent);
  report.frontier_metadata = frontier.metadata;
  return report;
}

void apply_frontier_corporate_actions(LiveExecutionHandler& handler, const LiveSliceMetadata& metadata) {
  for (const CorporateAction& action : metadata.corporate_actions) {
    const double f = action.factor;
    // Written as a negation so that NaN is refused too. The test comes before the insert, so an
    // action with an unusable factor is not marked as applied.
    if (!(std::isfinite(f) && f > 0)) continue;
    // The insert is both test and record: a key already present skips the action, since a second
    // pass at factor 2 would turn 100 into 400. The set is part of the checkpoint, so this holds
    // across a restart.
    if (!handler.applied_corporate_actions.insert(action.identity_key()).second) continue;
    const std::string key = action.ticker.to_string();
    for (BrokerExecution& execution : handler.accounting.executions) {
      if (!execution.ticker || !(*execution.ticker == action.ticker)) continue;
      execution.qty *= f;
      divide_price(execution.price, f);
    }
    handler.accounting.positions = {};  // its per-order sums are of the old quantities
    if (const auto position = handler.paper_positions.find(action.ticker); position != handler.paper_positions.end()) {
      position->second.qty *= f;
      divide_price(position->second.avg_cost, f);
    }
    split_paper_orders(handler, action);
    handler.reconciler.apply_corporate_action(handler.config.run_id, action);
    if (const auto bracket = handler.pending_brackets.find(key); bracket != handler.pending_brackets.end()) {
      bracket->second.initial_qty *= f;
      divide_price(bracket->second.take_profit_price, f);
      divide_price(bracket->second.stop_loss_price, f);
    }
    for (auto& [id, intent] : handler.intents) {
      if (!(intent.ticker == action.ticker)) continue;
      intent.request.qty *= f;
      divide_price(intent.request.limit_price, f);
      divide_price(intent.request.stop_price, f);
      divide_trail(intent.request.trail, f);
      intent.filled_qty *= f;
      // A CloseFilledPosition policy follows the position held, which is rescaled by itself; for
      // the other kinds the value is scaled like a quantity.
      if (intent.qty_policy.kind != IntentQtyPolicy::Kind::CloseFilledPosition) intent.qty_policy.value *= f;
    }
    if (const auto mark = handler.last_marks.find(key); mark != handler.last_marks.end()) {
      divide_price(mark->second, f);
    }
  }
}

// An entry leaves once its executions cover the requested quantity or the broker lists its order
// as cancelled or rejected. An order that is merely absent from the open orders stays pending,
// since absence alone does not tell how it ended.
void resolve_pending_wind_down(LiveExecutionHandler& handler, const BrokerAccountSnapshot& snapshot) {
  for (auto entry = handler.pending_wind_down.begin(); entry != handler.pending_wind_down.end();) {
    const OrderRequest& request = entry->second;
    // Orders and executions are matched by equality of the whole tag, so it must be built from the
    // same parts as when the order was sent, including the role code that stands in for a missing
    // client id.
    const std::string tag = build_order_tag_with_reason(
        request.run_id, request.ticker, request.role, request.reason,
        request.client_order_id ? std::string_view(*request.client_order_id) : order_role_code(request.role));
    // Starting at the tolerance lets fills that sum to a hair below the requested quantity count
    // as complete.
    double filled = kQtyEpsilon;
    for (const BrokerExecution& execution : handler.accounting.executions) {
      if (execution.order_ref == tag) filled += std::abs(execution.qty);
    }
    bool ended = filled >= request.qty;
    for (const BrokerOrder& order : snapshot.open_orders) {
      if (ended) break;
      ended = order.order_ref == tag &&
              (order.status == BrokerOrderStatus::Cancelled || order.status == BrokerOrderStatus::Rejected);
    }
    entry = ended ? handler.pending_wind_down.erase(entry) : std::next(entry);
  }
}

std::vector<std::string> owned_working_order_ids_except(const LiveExecutionHandler& handler,
                                                        std::span<const BrokerOrder> orders,
                                                        const std::set<std::string>& known_ids) {
  std::vector<std::string> out;
  for (const BrokerOrder& order : orders) {
    if (owned_by(handler, order) && is_working_status(order.status) && !known_ids.contains(order.order_id)) {
      out.push_back(order.order_id);
    }
  }
  return out;
}

std::vector<BrokerOrder> owned_working_exits(const LiveExecutionHandler& handler, std::span<const BrokerOrder> orders) {
  std::vector<BrokerOrder> out;
  for (const BrokerOrder& order : orders) {
    if (!owned_by(handler, order) || !is_working_status(order.status)) continue;
    if (const std::optional<OrderTag> tag = tag_of(order); tag && tag->role == OrderRole::Exit) out.push_back(order);
  }
  return out;
}

// Sides are compared by sign, so direction counts rather than the exact side; an order without a
// side is left out. The allocation cut relies on this: long 100 with 70 in working exits, halving
// the capital asks for 50 but cuts only the remaining 30.
std::vector<BrokerOrder> owned_working_exits_for(const LiveExecutionHandler& handler,
                                                 std::span<const BrokerOrder> orders, const Ticker& ticker,
                                                 BrokerSide side) {
  std::vector<BrokerOrder> out;
  for (BrokerOrder& order : owned_working_exits(handler, orders)) {
    if (order_is_for_instrument(order, ticker) && order.side && side_sign(*order.side) == side_sign(side)) {
      out.push_back(std::move(order));
    }
  }
  return out;
}

// Unlike the selections above, this does not filter by status: an entry the broker lists as
// cancelled is returned too.
std::vector<std::string> owned_entry_order_ids(const LiveExecutionHandler& handler,
                                               std::span<const BrokerOrder> orders) {
  std::vector<std::string> out;
  for (const BrokerOrder& order : orders) {
    if (!owned_by(handler, order)) continue;
    if (const std::optional<OrderTag> tag = tag_of(order); tag && tag->role == OrderRole::Entry) {
      out.push_back(order.order_id);
    }
  }
  return out;
}

}  // namespace zir
