#pragma once
// The bracket action driver: carries the registry's follow-up actions out
// against OpenD, in list order, one request at a time, and publishes one
// event per action on "futu:bracket" (keys in this order):
//   place accepted        {"ok": recorded, "broker_accepted":true, "action":"place", "run_key", "leg",
//                          "qty", "order_id", "order_id_ex", "state_error", "data"}
//   accepted without id   {"ok":false, "ambiguous":true, "action", "run_key", "leg", "qty",
//                          "error":"PlaceOrder was accepted without an order id; awaiting push adoption",
//                          "data"}
//   place rejected        {"ok":false, "action", "run_key", "leg", "qty", "state_error", "data"}
//   place not answered    {"ok":false, "ambiguous":true, "action", "run_key", "leg", "qty", "error"}
//   modify answered       {"ok": ret_type is 0, "action":"amend"|"cancel", "order_id", "order_id_ex", "data"}
//   modify not answered   {"ok":false, "action", "order_id", "order_id_ex", "error"}
//   skipped               {"ok":true, "action":"place", "run_key", "skipped":"bracket no longer tracked"}
//                         {"ok":true, "action":"amend", "order_id", "skipped":"bracket no longer tracked"}
// "qty" is null when not finite; "leg" "TakeProfit" or "StopLoss";
// "state_error" the registry's error text or null.
//
// Money rules: a placement whose answer never came, or came without an
// identity, leaves the leg armed without identity: it is bound later by its
// remark (an order push, the next rehydration) and never placed again. A
// Place or Modify whose bracket is no longer tracked (removed while the
// action waited) is not sent: a protective order for a position that is gone
// could open one. A Cancel always goes out. Nothing is retried and no
// failure ends the list early.
//
// The client slot is read once per action (after a reconnection the next
// action uses the new connection); the registry's lock is held only around
// one registry call, never across a request.
#include <boost/asio/awaitable.hpp>

#include "futu_opend/error.h"
#include "futu_opend/proto/trd_modify_order.pb.h"
#include "futulink/bracket/order_spec.h"
#include "futulink/engine_tasks.h"

namespace futulink::push {

inline constexpr std::string_view kAcceptedWithoutId =
    "PlaceOrder was accepted without an order id; awaiting push adoption";
inline constexpr std::string_view kNoLongerTracked = "bracket no longer tracked";

// Publishes the modify event of `label` ("amend" or "cancel").
void publish_modify_result(const PublishSender& publisher, std::string_view label, const FutuOrderId& order_id,
                           const futu_opend::Result<futu_opend::pb::trd_modify_order::Response>& outcome);

// Whether a tracked bracket holds `order_id` as one of its legs' orders.
bool tracks_leg_order(const LiveBracketRegistry& registry, const FutuOrderId& order_id);

}  // namespace futulink::push
