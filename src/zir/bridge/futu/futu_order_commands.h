#pragma once
// The order commands of the Futu client: one order (PlaceOrder), its change
// (ModifyOrder) and cancellation (CancelOrder), a software bracket the bridge
// runs (PlaceBracket), and the orders the bridge holds until a session edge
// (PlaceTimedMarket, PlaceTimedBracket). Pure: the checks and the bytes;
// futu_data_provider.h sends them.
//
// Every order leg is written as the request says (PlaceOrderArg): side 1 for
// Buy and Cover, 2 for Sell and Short; order type Market 2, MarketOnOpen and
// MarketOnClose 6, Limit 1, Stop 10, StopLimit 11, Trailing 14,
// TrailingLimit 15; the code of a Futu security or a plain symbol's whole
// text; the limit price as price and the stop price as aux_price (0 when
// absent); the order tag as remark; time in force 0 (day) whatever the
// request says; fill_outside_rth as the request's outside_rth and session 1
// (regular hours) when it is false; a trail (type 1 percent, 2 amount, and
// its value) only for the trailing types, its limit offset as trail_spread
// whenever it is a positive finite number.
//
// Errors: InterpreterError, Runtime variant, first failing check first:
//   "broker order placement is disabled unless execution_mode=Live and allow_live=true"
//   the messages of OrderRequest::validate_for_broker
//   "Futu simulated accounts support only market and limit orders"
//   "Futu order requires a Futu security ticker, got {ticker}"
//   "Futu MOO/MOC is supported only for HK (native Auction) or US (timed RTH release), got {ticker}"
//   "PlaceTimedBracket requires a Futu-US MOO or MOC parent"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zir/bridge/futu/futu_commands.h"
#include "zir/broker/order_request.h"

namespace zir {

// Throws the live-placement refusal unless the request is Live with
// allow_live.
void require_futu_live_order(const OrderRequest& request);

// The checks every order leg passes before it is written: the live guard,
// validate_for_broker, the simulated account's order types, the ticker form.
void check_futu_order_leg(const FutuTradeConfig& config, const OrderRequest& request);

// How a market-on-open or market-on-close order goes out: HK (a Futu HK
// security, or a plain symbol ending ".HK") natively as an auction order; US
// (a Futu US security, or any other plain symbol) as a timed order the
// bridge releases at the session edge. Throws the MOO/MOC refusal for every
// other ticker.
enum class FutuAuctionRoute : std::uint8_t { Native, Timed };
FutuAuctionRoute futu_auction_route(const Ticker& ticker);

// The regular-session edge a timed order is released at (schema values).
enum class FutuSessionEdge : std::uint8_t { Open = 1, Close = 2 };
// Open for MarketOnOpen, Close for MarketOnClose, nothing otherwise.
std::optional<FutuSessionEdge> futu_session_edge(BrokerOrderType type) noexcept;
// "Open" or "Close".
std::string_view futu_session_edge_name(FutuSessionEdge edge) noexcept;

// The market order a timed command carries: the request with order type
// Market, no prices and no trail, time in force "DAY" and no outside-hours
// fill; everything else as given (its order tag is the request's).
OrderRequest futu_timed_parent(const OrderRequest& request);

// A bracket's key at the bridge: "{parent run id}:{parent ticker text}".
std::string futu_bracket_run_key(const OrderRequest& parent);

// An order id sent as a number: an optional "+", then digits only, within 64
// bits and not 0; any other text goes as the extended id.
std::optional<std::uint64_t> futu_numeric_order_id(std::string_view order_id) noexcept;

FutuCommand build_futu_place_order_command(std::int32_t req_id, const FutuTradeConfig& config,
                                           const OrderRequest& request);
// The order in its new form: quantity, prices and trail as for PlaceOrder.
FutuCommand build_futu_modify_order_command(std::int32_t req_id, const FutuTradeConfig& config,
                                            std::string_view order_id, const OrderRequest& request);
FutuCommand build_futu_cancel_order_command(std::int32_t req_id, const FutuTradeConfig& config,
                                            std::string_view order_id);
// Parent, take-profit and stop-loss legs as the plan gives them.
FutuCommand build_futu_place_bracket_command(std::int32_t req_id, const FutuTradeConfig& config,
                                             const BracketPlan& plan);
// The timed parent of the request, with the request's order tag as pending
// id.
FutuCommand build_futu_place_timed_market_command(std::int32_t req_id, const FutuTradeConfig& config,
                                                  const OrderRequest& request, FutuSessionEdge edge,
                                                  std::int64_t fire_at_utc_ms);
// The timed parent of the plan's parent (which must be a US MOO or MOC
// order) and the children unchanged.
FutuCommand build_futu_place_timed_bracket_command(std::int32_t req_id, const FutuTradeConfig& config,
                                                   const BracketPlan& plan, FutuSessionEdge edge,
                                                   std::int64_t fire_at_utc_ms);

}  // namespace zir
