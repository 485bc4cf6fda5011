// Moving a run's working stop-loss by hand: only ever closer to the market,
// never through it, never a stop that trails by itself.
#include <chrono>
#include <cctype>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/float_text.h"
#include "common/log/log.h"
#include "zir/broker/order_tag.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/live_execution_handler.h"

namespace zir {

namespace {

[[noreturn]] void refuse(std::string_view code, std::string_view text) {
  throw InterpreterError::runtime(std::string(code) + ": " + std::string(text));
}

std::string price_text(double value) {
  std::string text;
  quenlor::append_plain_float_text(text, value);
  return text;
}

// Halves away from zero, then to eight decimals, as the venue's ticks are.
double round_to_increment(double price, double increment) {
  return std::round(increment * std::round(price / increment) * 100000000.0) / 100000000.0;
}

bool buy_side(BrokerSide side) { return side == BrokerSide::Buy || side == BrokerSide::Cover; }

// The broker's working order that carries out the amended stop: the same
// instrument, side and quantity, the run's stop-loss tag and the new price.
bool order_carries_stop(const BrokerOrder& order, std::string_view run_id, const Ticker& ticker,
                        const AmendProtective& amend) {
  if (!is_working_status(order.status) || !order.ticker || !same_broker_instrument(*order.ticker, ticker)) return false;
  if (!order.side || buy_side(*order.side) != buy_side(amend.side) || std::fabs(order.qty - amend.qty) > 1e-6) {
    return false;
  }
  const std::optional<OrderTag> tag = order.order_ref ? parse_order_tag(*order.order_ref) : std::nullopt;
  if (!tag || tag->run_id != run_id || tag->role != OrderRole::StopLoss) return false;
  return !amend.price || (order.limit_price && std::fabs(*order.limit_price - *amend.price) < 1e-6);
}

// A trailing stop kept by the broker itself moves on its own: its vendor
// record names a TRAIL order type, under "order" or at the top level.
bool native_trailing(const BrokerOrder& order) {
  if (!order.raw) return false;
  const auto type_names_trail = [](const quenlor::codec::JsonValue& record) {
    if (!record.is_object()) return false;
    for (const char* name : {"orderType", "order_type"}) {
      const auto found = record.find(name);
      if (found == record.end()) continue;
      if (!found->is_string()) return false;
      std::string text = found->get<std::string>();
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return text.find("TRAIL") != std::string::npos;
    }
    return false;
  };
  const quenlor::codec::JsonValue& raw = order.raw->value();
  if (raw.is_object()) {
    if (const auto inner = raw.find("order"); inner != raw.end() && type_names_trail(*inner)) return true;
  }
  return type_names_trail(raw);
}

}  // namespace

// Broker side of an amended stop: the amendment sent, then the broker's open
// orders read (up to five times, 400 ms apart) until they show it.
std::optional<std::string> LiveExecutionHandler::amend_stop_at_broker(const Brokerage& broker, const Ticker& ticker,
                                                       const AmendProtective& amend, const OrderRequest& request) {
  const std::string returned = broker.amend_order(amend.order_id, request);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(manual_stop_confirm_spacing);
    for (const BrokerOrder& order : broker.get_open_orders()) {
      if (order.order_id == returned && order_carries_stop(order, config.run_id, ticker, amend)) return returned;
    }
  }
  const BrokerOrderStatus status =
      broker.await_order_ack(returned, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now() + std::chrono::seconds(5)));
  if (status == BrokerOrderStatus::Cancelled || status == BrokerOrderStatus::Inactive ||
      status == BrokerOrderStatus::Rejected) {
    throw InterpreterError::runtime("broker did not accept protective order " + returned);
  }
  if (status == BrokerOrderStatus::Filled) return std::nullopt;  // confirmed, but no longer resting
  throw InterpreterError::runtime("broker open-order snapshot did not confirm sl protective action for " +
                                  ticker.to_string());
}

// Paper side: amended in place where the venue can, else the old order
// cancelled and the new one queued with its trailing anchor carried over.
std::optional<std::string> LiveExecutionHandler::amend_stop_on_paper(const AmendProtective& amend, const OrderRequest& request) {
  std::optional<double> anchor;
  if (const PaperOrder* old = paper_venue.order(amend.order_id)) anchor = old->trailing_anchor;
  if (paper_venue.modify_order(amend.order_id, request)) {
    sync_paper_intents();
    return amend.order_id;
  }
  paper_venue.cancel_order(amend.order_id);
  return queue_paper_order_with_carried_anchor(request, paper_transition_time(), anchor);
}

ManualStopUpdate LiveExecutionHandler::tighten_stop_manually(const Brokerage& broker, std::string_view ticker_key,
                                                             double requested, std::span<const double> market_prices) {
  const std::string key(ticker_key);
  if (!std::isfinite(requested) || requested <= 0) {
    refuse("STOP_NOT_ADJUSTABLE", "the stop price must be a positive number");
  }
  const auto spec = cached_protectives.find(key);
  if (spec == cached_protectives.end()) refuse("STOP_NOT_ADJUSTABLE", "the strategy has no stop on " + key);
  const Ticker ticker = spec->second.ticker;

  const bool at_broker = broker_live();
  std::vector<BrokerOrder> open_orders;
  if (at_broker) {
    open_orders = broker.get_open_orders();
    reconciler.refresh_resting_prices(config.run_id, open_orders);
  }
  const PositionLedger* ledger = reconciler.ledger(config.run_id, ticker);
  if (ledger == nullptr || std::fabs(ledger->filled_position) <= 1e-6) {
    refuse("STOP_NOT_ADJUSTABLE", "no open position on " + key);
  }
  if (!ledger->sl || !ledger->sl->order_id) refuse("STOP_NOT_ADJUSTABLE", "no working stop order on " + key);
  if (!ledger->sl->price) refuse("STOP_NOT_ADJUSTABLE", "the working stop has no fixed trigger price");
  const double working = *ledger->sl->price;
  const std::string order_id = *ledger->sl->order_id;
  const double position = ledger->filled_position;
  const double qty = ledger->sl->qty > 0 ? ledger->sl->qty : std::fabs(position);

  std::optional<OrderReason> reason;
  if (at_broker) {
    const BrokerOrder* found = nullptr;
    for (const BrokerOrder& order : open_orders) {
      if (order.order_id == order_id && is_working_status(order.status)) {
        found = &order;
        break;
      }
    }
    if (found == nullptr) refuse("STOP_NOT_ADJUSTABLE", "the stop order is no longer working at the broker");
    if (native_trailing(*found)) {
      refuse("STOP_NOT_ADJUSTABLE", "a broker trailing stop moves by itself and cannot be dragged");
    }
    reason = found->reason;
  } else {
    const PaperOrder* order = paper_venue.order(order_id);
    if (order == nullptr) refuse("STOP_NOT_ADJUSTABLE", "the stop order is no longer working");
    if (order->request.order_type == BrokerOrderType::Trailing) {
      refuse("STOP_NOT_ADJUSTABLE", "a broker trailing stop moves by itself and cannot be dragged");
    }
    reason = order->request.reason;
  }

  double increment = instrument_price_increment(broker, ticker, requested);
  if (!std::isfinite(increment) || increment <= 0) increment = 0.01;
  const double stop = round_to_increment(requested, increment);
  const bool long_position = position > 0;
  const bool tighter = long_position ? stop > working + increment / 2 : stop < working - increment / 2;
  if (!tighter) {
    throw InterpreterError::runtime("STOP_LOOSEN_REJECTED: a stop can only be tightened by hand; " + price_text(stop) +
                                    " is not closer to the market than the working " + price_text(working));
  }
  for (const double market : market_prices) {
    if (!std::isfinite(market) || market <= 0) continue;
    if (long_position ? stop > market - increment / 2 : stop < market + increment / 2) {
      throw InterpreterError::runtime("STOP_THROUGH_MARKET: a stop at " + price_text(stop) +
                                      " is through the last price " + price_text(market) + " and would trigger at once");
    }
  }

  AmendProtective amend;
  amend.role = OrderRole::StopLoss;
  amend.reason = reason.value_or(OrderReason::StopLoss);
  amend.order_id = order_id;
  amend.side = long_position ? BrokerSide::Sell : BrokerSide::Cover;
  amend.qty = qty;
  amend.order_type = BrokerOrderType::Stop;
  amend.price = stop;
  OrderRequest request;
  request.ticker = ticker;
  request.side = amend.side;
  request.qty = amend.qty;
  request.order_type = BrokerOrderType::Stop;
  request.stop_price = stop;
  request.role = OrderRole::StopLoss;
  request.reason = amend.reason;
  request.run_id = config.run_id;
  request.account = config.account;
  request.time_in_force = config.time_in_force;
  request.outside_rth = config.outside_rth;
  request.execution_mode = config.execution_mode;
  request.allow_live = config.allow_live;
  request.transmit = true;
  request.oca_group = oca_group(ticker);
  request.oca_type = 2;

  const std::optional<std::string> confirmed =
      at_broker ? amend_stop_at_broker(broker, ticker, amend, request) : amend_stop_on_paper(amend, request);
  reconciler.apply_confirmed_action(config.run_id, ticker, ProtectiveAction{amend}, confirmed);
  quenlor::log::info("stop tightened by hand", {{"run_id", config.run_id},
                                                {"ticker", key},
                                                {"from", price_text(working)},
                                                {"to", price_text(stop)}});
  return ManualStopUpdate{confirmed.value_or(order_id), working, stop};
}

}  // namespace zir
