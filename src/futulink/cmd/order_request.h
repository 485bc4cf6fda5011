#pragma once
// Orders from the commands to OpenD: the order a PlaceOrderArg describes, the
// default security market of a trade market, the one Trd_PlaceOrder of an
// order and a quantity, the identity of the order it placed, and the
// Trd_ModifyOrder requests of the ModifyOrder command and of the bracket
// engine's amendments and cancellations.
//
// place_order_spec_from_fb, checks in this order (also for a bracket's or a
// timed order's legs, under the same "place_order." names):
//   "missing place_order.header", then the header's own texts (trade_args.h)
//   "place_order.code is required"                 code absent or blank
//   "place_order.sec_market is required for this trd_market; see
//    Trd_Common.TrdSecMarket (e.g. HK=1, US=2, CN_SH=31, CN_SZ=32)"
//                                                 sec_market 0 and no default
// then: trd_side 1 or 2 (else 0), the reader's order type, code trimmed, qty
// as stored; price, adjust_side_and_limit, aux_price, trail_value,
// trail_spread, trail_type and session present when not 0 (a NaN is
// present, -0.0 is 0); adjust_price and fill_outside_rth present (true) only
// when true; remark trimmed, absent when blank; time_in_force always present;
// sec_market always present.
//
// Every order request carries a packet id: the client's connection id and a
// serial drawn from its frame counter when the request is built, so the
// frame that carries it draws another.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "futu_opend/client.h"
#include "futu_opend/proto/trd_modify_order.pb.h"
#include "futu_opend/proto/trd_place_order.pb.h"
#include "futulink/bracket/order_spec.h"
#include "futulink/bracket/result.h"
#include "futulink/command_reader.h"

namespace futulink::cmd {

namespace trd_place_order = futu_opend::pb::trd_place_order;
namespace trd_modify_order = futu_opend::pb::trd_modify_order;

// Trd_ModifyOrder's operations.
inline constexpr std::int32_t kModifyNormal = 1;
inline constexpr std::int32_t kModifyCancel = 2;

// 1 -> 1, 2 -> 2, 6 -> 41, 8 -> 61, 15 -> 51, 111 -> 71, 112 -> 81; any
// other market 0 (no default: the command must name one).
std::int32_t default_sec_market_from_trd_market(std::int32_t trd_market) noexcept;

FutuResult<FutuOrderSpec> place_order_spec_from_fb(const futu_cmd::PlaceOrderArg& arg);

// A bracket's children: each table that is there converted, the
// take-profit's error before the stop-loss's.
struct ChildSpecs {
  std::optional<FutuOrderSpec> take_profit;
  std::optional<FutuOrderSpec> stop_loss;
};
FutuResult<ChildSpecs> child_specs_from_fb(const futu_cmd::PlaceOrderArg* take_profit,
                                           const futu_cmd::PlaceOrderArg* stop_loss);

// The packet id of the next order request of `client`.
futu_opend::pb::common::PacketID next_packet_id(const futu_opend::FutuClient& client);

// The Trd_PlaceOrder of the order `spec` for `qty` (not the order's own quantity).
trd_place_order::Request place_order_request(const FutuOrderSpec& spec, double qty,
                                             futu_opend::pb::common::PacketID packet_id);

// Sends that request once: OpenD's response whatever its ret_type, or the
// client error's display text (the order may or may not have reached the
// broker). Logs nothing, never retries.
boost::asio::awaitable<FutuResult<trd_place_order::Response>> submit_place_order(
    const futu_opend::FutuClient& client, const FutuOrderSpec& spec, double qty);
// The same with a packet id drawn earlier (PlaceOrder draws it before it
// asks the bracket registry).
boost::asio::awaitable<FutuResult<trd_place_order::Response>> submit_place_order(
    const futu_opend::FutuClient& client, const FutuOrderSpec& spec, double qty,
    futu_opend::pb::common::PacketID packet_id);

// The identity of the placed order: none without s2c; else order_id (0 when
// absent) and order_id_ex trimmed (absent when blank), none when that leaves
// neither.
std::optional<FutuOrderId> order_id_from_place_response(const trd_place_order::Response& response);

// The bracket engine's Trd_ModifyOrder of an order: its header, order_id,
// order_id_ex when present, and for an amendment (kModifyNormal) the new
// quantity; nothing else.
trd_modify_order::Request engine_modify_request(const FutuOrderSpec& spec, const FutuOrderId& order_id,
                                                std::int32_t op, std::optional<double> qty,
                                                futu_opend::pb::common::PacketID packet_id);

}  // namespace futulink::cmd
