#pragma once
// What PlaceOrder tells of the order it sends: its "TrdPlaceOrder request"
// log line and the "sent" object of its reply,
//   {"proto_id":2202, "header", "sec_market", "code" (the table's text as
//    received, blanks included), "qty" (null when not finite), "trd_side",
//    "order_type"}
// to which the command adds its tracking flags.
#include <cstdint>

#include "common/codec/json_value_codec.h"
#include "futulink/bracket/order_spec.h"
#include "futulink/command_reader.h"

namespace futulink::cmd {

void log_place_order_request(std::int32_t req_id, const FutuOrderSpec& spec);
quenlor::codec::JsonValue place_order_sent(const futu_cmd::PlaceOrderArg& arg, const FutuOrderSpec& spec);

}  // namespace futulink::cmd
