/*
 * Turns order requests into serialized Futu commands; nothing is sent from here. Every order to be
 * placed, alone or as a bracket leg, goes through one helper that checks it and then writes it,
 * while modify and cancel name an existing order by its id. FlatBuffers needs strings and nested
 * tables finished before the table that holds them, so each builder creates the inner parts first
 * and hands the outermost one to the function that finishes the command. Requests that cannot be
 * expressed are refused with a runtime error before any command is returned.
 */
#include "zir/bridge/futu/futu_order_commands.h"

#include <charconv>
#include <cmath>

#include "zir/bridge/futu/futu_command_tables.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

[[noreturn]] void refuse(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// Cover buys back a short position, so it shares 1 with Buy; any other side gives 2.
std::uint8_t trd_side(BrokerSide side) noexcept {
  return side == BrokerSide::Buy || side == BrokerSide::Cover ? 1 : 2;
}

// The switch has no default, which lets a compiler warn when a new order type is not handled; 0 is
// returned only for a value outside the cases. Both auction types map to 6, so the number alone
// does not tell open from close.
std::uint8_t order_type_number(BrokerOrderType type) noexcept {
  switch (type) {
    case BrokerOrderType::Market: return 2;
    case BrokerOrderType::MarketOnOpen:
    case BrokerOrderType::MarketOnClose: return 6;
    case BrokerOrderType::Limit: return 1;
    case BrokerOrderType::Stop: return 10;
    case BrokerOrderType::StopLimit: return 11;
    case BrokerOrderType::Trailing: return 14;
    case BrokerOrderType::TrailingLimit: return 15;
  }
  return 0;
}

bool is_trailing(BrokerOrderType type) noexcept {
  return type == BrokerOrderType::Trailing || type == BrokerOrderType::TrailingLimit;
}

struct TrailFields {
  std::int32_t type = 0;
  double value = 0;
  double spread = 0;
};

// Without a trail all three fields stay 0. Type and value are filled only for the two trailing
// order types. For example, a TrailingLimit order with a Percent trail of 2.5 and a limit offset
// of 0.1 gives type 1, value 2.5 and spread 0.1.
TrailFields trail_fields(const OrderRequest& request) {
  TrailFields out;
  if (!request.trail) return out;
  if (is_trailing(request.order_type)) {
    out.type = request.trail->kind == TrailKind::Percent ? 1 : 2;
    out.value = request.trail->value;
  }
  // A missing, NaN, infinite, zero or negative offset leaves the spread at 0.
  if (const std::optional<double> offset = request.trail->limit_offset; offset && std::isfinite(*offset) && *offset > 0) {
    out.spread = *offset;
  }
  return out;
}

// The instrument code of a tradable ticker.
std::string_view order_code(const Ticker& ticker) {
  // The result is a view, not a copy, so the ticker must outlive its use. A Futu security gives
  // its bare code, a plain symbol its whole text.
  if (const FutuSecurity* security = ticker.if_futu_security()) return security->code;
  if (const std::string* symbol = ticker.if_symbol()) return *symbol;
  refuse("Futu order requires a Futu security ticker, got " + ticker.to_string());
}

// One PlaceOrderArg, after the leg's checks.
flatbuffers::Offset<futu_cmd::PlaceOrderArg> place_order_arg(flatbuffers::FlatBufferBuilder& builder,
                                                             const FutuTradeConfig& config,
                                                             const OrderRequest& request) {
  // Checking comes before any writing, so a refused leg throws before it adds anything to the
  // buffer.
  check_futu_order_leg(config, request);
  const auto header = build_futu_header(builder, config);
  const std::string_view code_text = order_code(request.ticker);
  const auto code = builder.CreateString(code_text.data(), code_text.size());
  const auto remark = builder.CreateString(request.order_tag());
  const TrailFields trail = trail_fields(request);
  // The arguments are positional and many are plain numbers that convert silently, so two swapped
  // ones would still compile. Absent limit and stop prices go out as 0.0, and the last argument is
  // 0 when outside_rth is set and 1 otherwise.
  return futu_cmd::CreatePlaceOrderArg(builder, header, trd_side(request.side), order_type_number(request.order_type),
                                       code, request.qty, request.limit_price.value_or(0.0), false, 0.0, 0, remark,
                                       0, request.outside_rth, request.stop_price.value_or(0.0), trail.type,
                                       trail.value, trail.spread, request.outside_rth ? 0 : 1);
}

// An offset left at its default is null, and FlatBuffers omits such a field, so a bracket may lack
// either exit leg.
struct BracketLegs {
  flatbuffers::Offset<futu_cmd::PlaceOrderArg> parent;
  flatbuffers::Offset<futu_cmd::PlaceOrderArg> take_profit;
  flatbuffers::Offset<futu_cmd::PlaceOrderArg> stop_loss;
};

// The parent is passed apart from the plan because the timed bracket replaces it with a rewritten
// copy. Each leg present is checked on its own, and one refusal abandons the whole bracket.
BracketLegs bracket_legs(flatbuffers::FlatBufferBuilder& builder, const FutuTradeConfig& config,
                         const OrderRequest& parent, const BracketPlan& plan) {
  BracketLegs legs;
  legs.parent = place_order_arg(builder, config, parent);
  if (plan.take_profit) legs.take_profit = place_order_arg(builder, config, *plan.take_profit);
  if (plan.stop_loss) legs.stop_loss = place_order_arg(builder, config, *plan.stop_loss);
  return legs;
}

// The size test comes first because a shorter text would make the start position wrap around and
// compare would throw. "0700.HK" matches, "0700.hk" does not.
bool ends_with_hk(const std::string& text) { return text.size() >= 3 && text.compare(text.size() - 3, 3, ".HK") == 0; }

}  // namespace

// Both settings are needed: Live mode without allow_live is refused, and so is allow_live in any
// other mode.
void require_futu_live_order(const OrderRequest& request) {
  if (request.execution_mode != ExecutionMode::Live || !request.allow_live) {
    refuse("broker order placement is disabled unless execution_mode=Live and allow_live=true");
  }
}

void check_futu_order_leg(const FutuTradeConfig& config, const OrderRequest& request) {
  require_futu_live_order(request);
  request.validate_for_broker();
  // With trd_env 0 a Stop leg is refused, and with it the bracket it belongs to. A timed parent
  // passes this test because it has already been rewritten as a market order.
  if (config.trd_env == 0 && request.order_type != BrokerOrderType::Market &&
      request.order_type != BrokerOrderType::Limit) {
    refuse("Futu simulated accounts support only market and limit orders");
  }
  (void)order_code(request.ticker);
}

// A Futu security outside HK and US falls through to the refusal. A plain symbol is never refused:
// one ending in ".HK" is Native and any other, such as "AAPL", is Timed.
FutuAuctionRoute futu_auction_route(const Ticker& ticker) {
  if (const FutuSecurity* security = ticker.if_futu_security()) {
    if (security->market == FutuMarket::HK) return FutuAuctionRoute::Native;
    if (security->market == FutuMarket::US) return FutuAuctionRoute::Timed;
  } else if (const std::string* symbol = ticker.if_symbol()) {
    return ends_with_hk(*symbol) ? FutuAuctionRoute::Native : FutuAuctionRoute::Timed;
  }
  refuse("Futu MOO/MOC is supported only for HK (native Auction) or US (timed RTH release), got " + ticker.to_string());
}

// An empty result means the order is not tied to the open or the close.
std::optional<FutuSessionEdge> futu_session_edge(BrokerOrderType type) noexcept {
  if (type == BrokerOrderType::MarketOnOpen) return FutuSessionEdge::Open;
  if (type == BrokerOrderType::MarketOnClose) return FutuSessionEdge::Close;
  return std::nullopt;
}

std::string_view futu_session_edge_name(FutuSessionEdge edge) noexcept {
  return edge == FutuSessionEdge::Open ? "Open" : "Close";
}

// The session edge and release time travel beside the order in a timed command, so the order
// itself becomes a plain regular-hours day market order. Prices and trail are cleared because a
// market order must not carry them over from the request; side, quantity and the live settings
// stay as they were.
OrderRequest futu_timed_parent(const OrderRequest& request) {
  OrderRequest parent = request;
  parent.order_type = BrokerOrderType::Market;
  parent.limit_price.reset();
  parent.stop_price.reset();
  parent.trail.reset();
  parent.time_in_force = "DAY";
  parent.outside_rth = false;
  return parent;
}

// Brackets of the same run on the same ticker share one key.
std::string futu_bracket_run_key(const OrderRequest& parent) {
  return parent.run_id + ':' + parent.ticker.to_string();
}

// Reads an id that fits the numeric field; an empty result tells the callers to send the text
// instead. "+42" gives 42, while "", "+", "++5", "12a" and "0" give nothing, as does a number
// above 18446744073709551615.
std::optional<std::uint64_t> futu_numeric_order_id(std::string_view order_id) noexcept {
  if (!order_id.empty() && order_id.front() == '+') order_id.remove_prefix(1);
  if (order_id.empty()) return std::nullopt;
  for (const char c : order_id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(order_id.data(), order_id.data() + order_id.size(), value);
  // Zero is rejected because modify and cancel write 0 in the numeric field when the id travels as
  // text.
  if (error != std::errc() || end != order_id.data() + order_id.size() || value == 0) return std::nullopt;
  return value;
}

FutuCommand build_futu_place_order_command(std::int32_t req_id, const FutuTradeConfig& config,
                                           const OrderRequest& request) {
  // The size is only the starting capacity; the builder grows when an order needs more.
  flatbuffers::FlatBufferBuilder builder(512);
  const auto order = place_order_arg(builder, config, request);
  return finish_futu_command(builder, FutuCmdType::PlaceOrder, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_place_order(order); });
}

// Only the quantity, prices and trail values of the request are written. The order type is not
// sent, but it still decides whether the trail type and value are filled.
FutuCommand build_futu_modify_order_command(std::int32_t req_id, const FutuTradeConfig& config,
                                            std::string_view order_id, const OrderRequest& request) {
  flatbuffers::FlatBufferBuilder builder(256);
  const auto header = build_futu_header(builder, config);
  const std::optional<std::uint64_t> numeric = futu_numeric_order_id(order_id);
  // The id goes out in one form only: "42" as the number with no text, "AB42" as the text with the
  // number 0. The string has to be created here, before the table that refers to it is started.
  const auto extended = numeric ? flatbuffers::Offset<flatbuffers::String>()
                                : builder.CreateString(order_id.data(), order_id.size());
  const TrailFields trail = trail_fields(request);
  const auto modify = futu_cmd::CreateModifyOrderArg(builder, header, numeric.value_or(0), request.qty,
                                                     request.limit_price.value_or(0.0), false, 0.0,
                                                     request.stop_price.value_or(0.0), trail.type, trail.value,
                                                     trail.spread, extended);
  return finish_futu_command(builder, FutuCmdType::ModifyOrder, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_modify_order(modify); });
}

FutuCommand build_futu_cancel_order_command(std::int32_t req_id, const FutuTradeConfig& config,
                                            std::string_view order_id) {
  flatbuffers::FlatBufferBuilder builder(256);
  const auto header = build_futu_header(builder, config);
  const std::optional<std::uint64_t> numeric = futu_numeric_order_id(order_id);
  // The same choice as for modify: a null string offset when the number is enough.
  const auto extended = numeric ? flatbuffers::Offset<flatbuffers::String>()
                                : builder.CreateString(order_id.data(), order_id.size());
  const auto cancel =
      futu_cmd::CreateCancelOrderArg(builder, header, numeric.value_or(0), extended, false, config.trd_market);
  // The callback only attaches the finished table to the root.
  return finish_futu_command(builder, FutuCmdType::CancelOrder, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_cancel_order(cancel); });
}

FutuCommand build_futu_place_bracket_command(std::int32_t req_id, const FutuTradeConfig& config,
                                             const BracketPlan& plan) {
  flatbuffers::FlatBufferBuilder builder(1024);
  const BracketLegs legs = bracket_legs(builder, config, plan.parent, plan);
  // Like the legs, the key string must be complete before the bracket table is started.
  const auto run_key = builder.CreateString(futu_bracket_run_key(plan.parent));
  const auto bracket = futu_cmd::CreatePlaceBracketArg(builder, run_key, legs.parent, legs.take_profit, legs.stop_loss);
  return finish_futu_command(builder, FutuCmdType::PlaceBracket, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_place_bracket(bracket); });
}

FutuCommand build_futu_place_timed_market_command(std::int32_t req_id, const FutuTradeConfig& config,
                                                  const OrderRequest& request, FutuSessionEdge edge,
                                                  std::int64_t fire_at_utc_ms) {
  flatbuffers::FlatBufferBuilder builder(512);
  // The pending id is the tag of the request as the caller gave it, taken before the parent is
  // rewritten.
  const auto pending = builder.CreateString(request.order_tag());
  // The leg checks run on the rewritten order, which keeps execution_mode and allow_live, so the
  // live requirement still holds.
  const auto order = place_order_arg(builder, config, futu_timed_parent(request));
  // The cast carries the number across unchanged, so FutuSessionEdge and the schema's SessionEdge
  // must keep matching values.
  const auto timed = futu_cmd::CreatePlaceTimedMarketArg(builder, pending, static_cast<futu_cmd::SessionEdge>(edge),
                                                         fire_at_utc_ms, order);
  return finish_futu_command(builder, FutuCmdType::PlaceTimedMarket, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_place_timed_market(timed); });
}

FutuCommand build_futu_place_timed_bracket_command(std::int32_t req_id, const FutuTradeConfig& config,
                                                   const BracketPlan& plan, FutuSessionEdge edge,
                                                   std::int64_t fire_at_utc_ms) {
  const OrderRequest& parent = plan.parent;
  // Both conditions are tested before anything is built. A Limit parent fails here, and a
  // MarketOnOpen parent on an HK ticker fails the next test because its route is Native. A ticker
  // with no route at all throws from futu_auction_route with that function's own message.
  if (!futu_session_edge(parent.order_type)) refuse("PlaceTimedBracket requires a Futu-US MOO or MOC parent");
  if (futu_auction_route(parent.ticker) != FutuAuctionRoute::Timed) {
    refuse("PlaceTimedBracket requires a Futu-US MOO or MOC parent");
  }
  flatbuffers::FlatBufferBuilder builder(1024);
  const auto pending = builder.CreateString(parent.order_tag());
  const auto run_key = builder.CreateString(futu_bracket_run_key(parent));
  // Only the parent is rewritten as a market order; the take-profit and stop-loss legs keep their
  // own types and prices.
  const BracketLegs legs = bracket_legs(builder, config, futu_timed_parent(parent), plan);
  const auto timed = futu_cmd::CreatePlaceTimedBracketArg(builder, pending, static_cast<futu_cmd::SessionEdge>(edge),
                                                          fire_at_utc_ms, run_key, legs.parent, legs.take_profit,
                                                          legs.stop_loss);
  return finish_futu_command(builder, FutuCmdType::PlaceTimedBracket, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_place_timed_bracket(timed); });
}

}  // namespace zir
