// A change of the capital allocated to a running run: sizing follows the new
// amount from now on, and a smaller allocation cuts every position the run
// owns in the same proportion at once.
//
// Broker cuts are idempotent by client id: "alloc-" and 16 hex digits of
// FNV-1a over "{run}|{ticker}|{old capital}|{new capital}". A change repeated
// after a crash (the stored record still holds the old capital) derives the
// same id, finds the cut among the broker's open orders or executions and
// does not send it again. A cut the broker does not list yet (a send whose
// reply was lost, an acknowledgement still on its way) is known only from
// the caller's journal, which holds it rather than send it twice.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/crash/crash_point.h"
#include "common/float_text.h"
#include "common/fnv1a.h"
#include "zir/broker/order_tag.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_broker_side.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

namespace {

constexpr std::string_view kAllocationIdPrefix = "alloc-";

std::string plain(double value) {
  std::string text;
  quenlor::append_plain_float_text(text, value);
  return text;
}

std::string signed_plain(double value) {
  std::string text = value < 0 || std::signbit(value) ? "" : "+";
  quenlor::append_plain_float_text(text, value);
  return text;
}

// The id of the allocation cut of the run a reference names, if it names one.
std::optional<std::string> allocation_cut_id(const std::optional<std::string>& order_ref, std::string_view run_id) {
  if (!order_ref) return std::nullopt;
  std::optional<OrderTag> tag = parse_order_tag(*order_ref);
  if (!tag || tag->run_id != run_id || !tag->id.starts_with(kAllocationIdPrefix)) return std::nullopt;
  return std::move(tag->id);
}

OrderRequest deleverage_request(const LiveExecutionConfig& config, const LiveExecutionHandler& handler,
                                const Ticker& ticker, double position_qty, double cut) {
  OrderRequest request;
  request.ticker = ticker;
  request.side = position_qty > 0 ? BrokerSide::Sell : BrokerSide::Cover;
  request.qty = cut;
  request.order_type = BrokerOrderType::Market;
  request.run_id = config.run_id;
  request.time_in_force = config.time_in_force;
  request.account = config.account;
  request.oca_group = handler.oca_group(ticker);
  request.oca_type = 2;
  request.outside_rth = config.outside_rth;
  request.execution_mode = config.execution_mode;
  request.allow_live = config.allow_live;
  request.transmit = true;
  request.role = OrderRole::Exit;
  request.reason = OrderReason::AllocationRebalance;
  return request;
}

}  // namespace

std::string allocation_cut_client_id(std::string_view run_id, const Ticker& ticker, double old_capital,
                                     double new_capital) {
  const std::string key =
      std::string(run_id) + "|" + ticker.to_string() + "|" + plain(old_capital) + "|" + plain(new_capital);
  std::string id(kAllocationIdPrefix);
  quenlor::append_hex16(id, quenlor::fnv1a64(key));
  return id;
}

LiveExecutionHandler::AllocationChange LiveExecutionHandler::apply_allocation_change(
    const Brokerage* broker, double new_capital, const AllocationCutJournal* journal) {
  if (!std::isfinite(new_capital) || new_capital <= 0) {
    throw InterpreterError::runtime("allocated capital must be a finite positive amount");
  }
  const double old_capital = config.allocated_capital;
  config.allocated_capital = new_capital;
  RiskLimits limits = risk_gate.limits();
  limits.allocated_capital = new_capital;
  risk_gate = RiskGate(limits, risk_gate.runtime());
  AllocationChange change;
  if (!(old_capital > 0) || !(new_capital < old_capital)) return change;
  const double ratio = new_capital / old_capital;

  if (broker_live()) {
    if (broker == nullptr) throw InterpreterError::runtime("allocation change of a live run needs its broker");
    const BrokerAccountSnapshot snapshot = broker->account_snapshot();
    std::vector<BrokerPosition> positions = closable_owned_positions(snapshot);
    for (const BrokerPosition& position : snapshot.positions) {
      if (!order_ref_matches_run(position.run_id, config.run_id)) continue;
      bool listed = false;
      for (const BrokerPosition& p : positions) listed = listed || p.ticker == position.ticker;
      if (!listed) positions.push_back(position);
    }
    // Cuts already at the broker, by client id: working ones by ticker, and
    // every id seen working or filled.
    std::set<std::string> cuts_seen;
    std::map<std::string, std::set<std::string>> working_cuts;  // ticker -> ids
    for (const BrokerOrder& order : snapshot.open_orders) {
      const std::optional<std::string> id = allocation_cut_id(order.order_ref, config.run_id);
      if (!id) continue;
      cuts_seen.insert(*id);
      if (is_working_status(order.status)) {
        const std::optional<OrderTag> tag = parse_order_tag(*order.order_ref);
        working_cuts[order.ticker ? order.ticker->to_string() : tag->ticker].insert(*id);
      }
    }
    if (broker->supports_execution_reconciliation()) {
      for (const BrokerExecution& execution : broker->get_executions()) {
        if (std::optional<std::string> id = allocation_cut_id(execution.order_ref, config.run_id)) {
          cuts_seen.insert(std::move(*id));
        }
      }
    }

    for (const BrokerPosition& position : positions) {
      if (!order_ref_matches_run(position.run_id, config.run_id) || std::fabs(position.qty) <= kQtyEpsilon) continue;
      const double target = round_to_lot(position.ticker, std::fabs(position.qty) * ratio);
      double cut = std::fabs(std::copysign(target, position.qty) - position.qty);
      // The run's working exits already close part of the position: a cut
      // beyond the rest would, once both fill, take it across zero.
      double closing = 0;
      for (const BrokerOrder& order : owned_working_exits_for(
               *this, snapshot.open_orders, position.ticker, position.qty > 0 ? BrokerSide::Sell : BrokerSide::Cover)) {
        closing += std::max(order.qty - order.filled_qty, 0.0);
      }
      cut = std::min(cut, std::max(std::fabs(position.qty) - closing, 0.0));
      if (cut < 1) continue;
      const std::string key = position.ticker.to_string();
      OrderRequest request = deleverage_request(config, *this, position.ticker, position.qty, cut);
      request.client_order_id = allocation_cut_client_id(config.run_id, position.ticker, old_capital, new_capital);
      if (cuts_seen.contains(*request.client_order_id)) {
        change.notes.push_back("allocation cut " + request.order_tag() + " already at the broker");
        continue;
      }
      if (const auto working = working_cuts.find(key); working != working_cuts.end() && !working->second.empty()) {
        change.notes.push_back("allocation cut for " + key + " skipped: an earlier cut is still working");
        continue;
      }
      const double reference = position.market_price && std::isfinite(*position.market_price) &&
                                       *position.market_price > 0
                                   ? *position.market_price
                                   : position.avg_cost;
      request.order_type = config.order_type;
      request.limit_price =
          limit_price_for_order(request.side, config.order_type, config.limit_price_offset_bps, reference);
      if (!request.account) request.account = snapshot.account;
      normalize_request_limit_price(request, *broker);
      request.validate_for_broker();
      if (journal != nullptr && !journal->before_place(request)) {
        change.notes.push_back("allocation cut " + request.order_tag() + " outcome unknown; held for reconciliation");
        continue;
      }
      std::string order_id;
      try {
        order_id = broker->place_order(request);
      } catch (const std::exception& error) {
        if (journal != nullptr) journal->failed(request, error);
        throw;
      }
      QUENLOR_CRASH_POINT("allocation.after_place");
      if (journal != nullptr) journal->placed(request, order_id);
      change.orders.push_back(std::move(order_id));
    }
    return change;
  }

  // The positions by display text, so the orders come in the same order
  // on every run.
  std::map<std::string, std::pair<Ticker, double>> held;
  for (const auto& [ticker, position] : paper_positions) {
    if (std::fabs(position.qty) > kQtyEpsilon) held.emplace(ticker.to_string(), std::pair(ticker, position.qty));
  }
  for (const auto& [key, held_position] : held) {
    const auto& [ticker, qty] = held_position;
    const double target = round_to_lot(ticker, std::fabs(qty) * ratio);
    // As at a broker: the run's working exits already close part of it.
    double closing = 0;
    for (const auto& [id, order] : paper_venue.orders()) {
      if (is_terminal(order.state) || order.request.role != OrderRole::Exit || !(order.request.ticker == ticker) ||
          side_sign(order.request.side) * qty >= 0) {
        continue;
      }
      closing += std::max(order.working_qty - order.filled_qty, 0.0);
    }
    const double cut = std::min(std::fabs(qty) - target, std::max(std::fabs(qty) - closing, 0.0));
    const double delta = std::copysign(cut, -qty);
    if (std::fabs(delta) < 1) continue;
    const OrderRequest request = deleverage_request(config, *this, ticker, qty, std::fabs(delta));
    const UtcDateTime at = paper_transition_time();
    const std::string order_id = queue_paper_order(request, at);
    change.orders.push_back("paper-deleverage-order:" + order_id + ":" + key + ":" + signed_plain(qty) + "->" +
                            signed_plain(delta));
  }
  sync_paper_intents();
  return change;
}

}  // namespace zir
