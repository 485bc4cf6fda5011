// FutuDataProvider as a Brokerage: the account queries (cash, positions,
// working and timed orders, fills, the snapshot) and the order operations
// (place, amend, cancel, the price increment, brackets and orders timed to a
// session edge).
#include <algorithm>
#include <iterator>
#include <string_view>
#include <nlohmann/json.hpp>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "zir/bridge/futu/futu_command_tables.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/futu/futu_provider_state.h"
#include "zir/bridge/futu/futu_replies.h"
#include "zir/bridge/payload_values.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/session_resolution.h"
#include "zir/market/request_ids.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

using quenlor::codec::JsonValue;

[[noreturn]] void order_error(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// The bridge's texts of a gateway conversation that failed after the
// request may have left: the gateway may hold the order.
constexpr std::string_view kAfterSendFailures[] = {
    "Timeout: ", "IO error: ", "Connection closed by server", "Protobuf decode error: ", "Protocol error: ",
    "Frame incomplete", "Invalid frame header: ",
};

// Whether a failed reply is the broker's (or the bridge's) refusal of an
// order that therefore does not exist. The bridge answers "ok": false also
// when it cannot know what became of the order: its conversation with the
// gateway failed after the request may have left (an "error" text of
// kAfterSendFailures: no answer in time, a dropped connection, an answer
// it could not read), the broker accepted it but the bridge could not
// record it ("broker_accepted": true), or a bracket's parent is staged
// without a broker id ("ambiguous": true). Any other "error" text is the
// bridge's or the gateway's refusal ("insufficient buying power", a
// request the bridge found invalid and never sent), as is the broker's own
// verdict in "data" (a non-zero ret_type). A reply that says neither
// leaves the outcome unknown. A timed command sends nothing to the broker:
// its failure always means nothing was registered.
bool is_definite_refusal(const JsonValue& reply, bool timed) {
  if (timed) return true;
  const auto flag = [&](const char* key) {
    const auto found = reply.find(key);
    return found != reply.end() && found->is_boolean() && found->get<bool>();
  };
  if (flag("broker_accepted") || flag("ambiguous")) return false;
  if (const std::optional<std::string> error = json_string(reply, {"error"});
      error && !instruments_text::is_blank(*error)) {
    const std::string_view text = instruments_text::trim(*error);
    return std::none_of(std::begin(kAfterSendFailures), std::end(kAfterSendFailures),
                        [&](std::string_view failure) { return text.starts_with(failure); });
  }
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return false;
  const std::optional<std::int64_t> ret_type = json_i64(*data, {"ret_type", "retType"});
  return ret_type && *ret_type != 0;
}

// One order command and its reply's data. A reply that carries the broker's
// refusal is a rejection; any other failure once the command may have
// reached the bridge (no acknowledgement, no reply in time, a reply that
// cannot be read, a failure that does not say the order was refused) leaves
// its outcome unknown, and the caller must find the order at the broker
// before it sends anything again. A cancellation has no rejection: its
// failure after it left is always unknown.
class OrderExchange {
 public:
  OrderExchange(const FutuBridgeLink& link, std::int32_t req_id, std::string_view name, bool rejectable)
      : link_(link), req_id_(req_id), name_(name), rejectable_(rejectable) {}

  JsonValue run(const FutuCommand& command) const {
    FutuCommandFate fate = FutuCommandFate::NotSent;
    std::string payload;
    try {
      payload = link_.run_futu_sync_cmd(req_id_, command, kFutuTradeReplyMs, &fate);
    } catch (const InterpreterError& error) {
      if (fate != FutuCommandFate::NotSent) throw unknown(error);
      throw;
    }
    JsonValue reply;
    FutuJsonEnvelope envelope;
    try {
      reply = quenlor::codec::read_json_text<JsonValue>(payload);
      envelope = read_futu_json_envelope(payload);
    } catch (const quenlor::codec::CodecError& error) {
      throw unknown(
          InterpreterError::runtime("Invalid futu " + std::string(name_) + " response json: " + error.message()));
    }
    if (envelope.type != name_) {
      throw unknown(InterpreterError::runtime("Unexpected futu response type: " + envelope.type));
    }
    if (envelope.ok) return envelope.data ? std::move(*envelope.data) : JsonValue();
    const std::string failure =
        "Futu " + std::string(name_) + " failed: " + futu_sync_error_message(envelope.error, envelope.data);
    if (rejectable_ && is_definite_refusal(reply, is_timed())) {
      throw InterpreterError(InterpreterError::BrokerOrderRejected{failure});
    }
    throw unknown(InterpreterError::runtime(failure));
  }

  // After a reply that said the command succeeded but lacks what the
  // caller needs: the order may well exist, so the outcome is unknown.
  [[noreturn]] void unknown_after_reply(std::string message) const {
    throw unknown(InterpreterError::runtime(std::move(message)));
  }

 private:
  bool is_timed() const { return name_ == "PlaceTimedMarket" || name_ == "PlaceTimedBracket"; }

  InterpreterError unknown(const InterpreterError& error) const {
    return InterpreterError::runtime("Futu " + std::string(name_) + " outcome unknown for request " +
                                     std::to_string(req_id_) +
                                     "; reconcile the broker order before retrying: " + error.text());
  }

  const FutuBridgeLink& link_;
  std::int32_t req_id_;
  std::string_view name_;
  bool rejectable_;
};

std::string_view auction_label(BrokerOrderType type) { return type == BrokerOrderType::MarketOnOpen ? "MOO" : "MOC"; }

bool is_auction(BrokerOrderType type) {
  return type == BrokerOrderType::MarketOnOpen || type == BrokerOrderType::MarketOnClose;
}

UtcDateTime utc_now() { return std::chrono::time_point_cast<UtcDateTime::duration>(std::chrono::system_clock::now()); }

}  // namespace

FutuTimedFire resolve_futu_timed_fire_at(const OrderRequest& request, UtcDateTime now) {
  const std::optional<FutuSessionEdge> edge = futu_session_edge(request.order_type);
  if (!edge) order_error("timed Futu command requires a MOO or MOC order");
  UtcDateTime fire_at;
  try {
    fire_at = fetch_market_session_edge(
        request.ticker, *edge == FutuSessionEdge::Open ? MarketSessionEdge::Open : MarketSessionEdge::Close, now);
  } catch (const InterpreterError& error) {
    order_error("Futu US " + std::string(auction_label(request.order_type)) + " rejected for " +
                request.ticker.to_string() + ": " + error.text());
  }
  return FutuTimedFire{*edge,
                       std::chrono::floor<std::chrono::milliseconds>(fire_at).time_since_epoch().count()};
}

// ---- account queries

double FutuDataProvider::get_cash_balance() const {
  const FutuTradeConfig config = configured_trade_config();
  const std::int32_t req_id = next_live_req_id();
  const JsonValue data =
      state_->link.run_trade_json_command(build_futu_get_funds_command(req_id, config), req_id, "GetFunds");
  const std::optional<double> cash = parse_futu_cash_balance(data);
  if (!cash) order_error("Futu GetFunds response did not include cash balance");
  return *cash;
}

std::vector<BrokerPosition> FutuDataProvider::get_account_holdings() const {
  const FutuTradeConfig config = configured_trade_config();
  const std::int32_t req_id = next_live_req_id();
  const JsonValue data = state_->link.run_trade_json_command(build_futu_position_list_command(req_id, config), req_id,
                                                             "GetPositionList");
  return parse_futu_positions(data, config);
}

std::vector<BrokerOrder> FutuDataProvider::get_open_orders() const {
  const FutuTradeConfig config = configured_trade_config();
  const std::int32_t req_id = next_live_req_id();
  const JsonValue data =
      state_->link.run_trade_json_command(build_futu_order_list_command(req_id, config), req_id, "GetOrderList");
  std::vector<BrokerOrder> orders = parse_futu_orders(data, config);
  std::erase_if(orders, [](const BrokerOrder& order) {
    return order.status != BrokerOrderStatus::Unknown && order.status != BrokerOrderStatus::PendingSubmit &&
           order.status != BrokerOrderStatus::Submitted && order.status != BrokerOrderStatus::PartiallyFilled;
  });
  return orders;
}

std::vector<BrokerExecution> FutuDataProvider::get_executions() const {
  const FutuTradeConfig config = configured_trade_config();
  if (config.trd_env == 0) return {};
  const std::int32_t req_id = next_live_req_id();
  const JsonValue data = state_->link.run_trade_json_command(build_futu_order_fill_list_command(req_id, config),
                                                             req_id, "GetOrderFillList");
  return parse_futu_executions(data, config);
}

BrokerAccountSnapshot FutuDataProvider::account_snapshot() const {
  const FutuTradeConfig config = configured_trade_config();
  BrokerAccountSnapshot snapshot;
  snapshot.account = std::to_string(config.acc_id);
  try {
    const std::int32_t req_id = next_live_req_id();
    const JsonValue data =
        state_->link.run_trade_json_command(build_futu_get_funds_command(req_id, config), req_id, "GetFunds");
    snapshot.cash_balance = parse_futu_cash_balance(data);
    snapshot.currency = parse_futu_funds_currency(data, config.trd_market);
  } catch (const InterpreterError& error) {
    quenlor::log::warn("Futu account snapshot has no funds: GetFunds failed",
                       {{"provider", "futu"}, {"error", error.text()}});
  }
  snapshot.positions = get_account_holdings();
  snapshot.open_orders = get_open_orders();
  return snapshot;
}

// ---- orders

std::string FutuDataProvider::place_order(const OrderRequest& request) const {
  require_futu_live_order(request);
  request.validate_for_broker();
  const FutuTradeConfig config = configured_trade_config();
  unlock_trade_if_required(config, "order");
  const std::int32_t req_id = next_live_req_id();
  if (is_auction(request.order_type) && futu_auction_route(request.ticker) == FutuAuctionRoute::Timed) {
    const FutuTimedFire fire = resolve_futu_timed_fire_at(request, utc_now());
    const FutuCommand command =
        build_futu_place_timed_market_command(req_id, config, request, fire.edge, fire.fire_at_utc_ms);
    const OrderExchange exchange(state_->link, req_id, "PlaceTimedMarket", true);
    const std::optional<std::string> id = parse_futu_order_id(exchange.run(command));
    if (!id) exchange.unknown_after_reply("Futu PlaceOrder did not return order id");
    return *id;
  }
  const FutuCommand command = build_futu_place_order_command(req_id, config, request);
  const OrderExchange exchange(state_->link, req_id, "PlaceOrder", true);
  const std::optional<std::string> id = parse_futu_order_id(exchange.run(command));
  if (!id) exchange.unknown_after_reply("Futu PlaceOrder did not return order id");
  return *id;
}

std::string FutuDataProvider::amend_order(const std::string& order_id, const OrderRequest& request) const {
  require_futu_live_order(request);
  request.validate_for_broker();
  const FutuTradeConfig config = configured_trade_config();
  unlock_trade_if_required(config, "order amend");
  const std::int32_t req_id = next_live_req_id();
  const FutuCommand command = build_futu_modify_order_command(req_id, config, order_id, request);
  const OrderExchange exchange(state_->link, req_id, "ModifyOrder", true);
  return parse_futu_order_id(exchange.run(command)).value_or(order_id);
}

void FutuDataProvider::cancel_order(const std::string& order_id) const {
  const FutuTradeConfig config = configured_trade_config();
  const std::int32_t req_id = next_live_req_id();
  const OrderExchange exchange(state_->link, req_id, "CancelOrder", false);
  (void)exchange.run(build_futu_cancel_order_command(req_id, config, order_id));
}

double FutuDataProvider::price_increment(const Ticker& ticker, double /*price*/) const {
  const std::uint8_t market = futu_market(ticker);
  const std::int32_t req_id = next_live_req_id();
  const JsonValue data = state_->link.run_trade_json_command(
      build_futu_security_snapshot_command(req_id, market, futu_code(ticker)), req_id, "GetSecuritySnapshot");
  const std::optional<double> spread = parse_futu_price_spread(data);
  if (!spread) order_error("Futu security snapshot did not include a positive price spread for " + ticker.to_string());
  return *spread;
}

std::vector<std::string> FutuDataProvider::place_bracket(const BracketPlan& plan) const {
  // Every leg passes the live guard and its own checks before anything
  // happens at the broker: a paper leg must not unlock a real account.
  for (const OrderRequest* leg : {&plan.parent, plan.take_profit ? &*plan.take_profit : nullptr,
                                  plan.stop_loss ? &*plan.stop_loss : nullptr}) {
    if (leg == nullptr) continue;
    require_futu_live_order(*leg);
    leg->validate_for_broker();
  }
  const FutuTradeConfig config = configured_trade_config();
  if (config.trd_env == 0) {
    order_error(
        "Futu simulated accounts do not support stop/trailing children or deal updates required by bracket "
        "emulation");
  }
  unlock_trade_if_required(config, "bracket");
  const std::int32_t req_id = next_live_req_id();
  const bool timed = is_auction(plan.parent.order_type) &&
                     futu_auction_route(plan.parent.ticker) == FutuAuctionRoute::Timed;
  const std::string_view name = timed ? "PlaceTimedBracket" : "PlaceBracket";
  FutuCommand command;
  if (timed) {
    const FutuTimedFire fire = resolve_futu_timed_fire_at(plan.parent, utc_now());
    command = build_futu_place_timed_bracket_command(req_id, config, plan, fire.edge, fire.fire_at_utc_ms);
  } else {
    command = build_futu_place_bracket_command(req_id, config, plan);
  }
  const OrderExchange exchange(state_->link, req_id, name, true);
  const std::optional<std::string> id = parse_futu_order_id(exchange.run(command));
  if (!id) exchange.unknown_after_reply("Futu " + std::string(name) + " did not return parent order id");
  return {*id};
}

}  // namespace zir
