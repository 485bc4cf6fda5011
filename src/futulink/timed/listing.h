#pragma once
// The listing record of a timed order: the shape of an entry of the
// broker's order list (waiting to submit, nothing filled, no price), which
// the command loop returns beside the broker's orders so that a timed order
// shows before it exists at the broker. Keys in this order:
//   "order_id_ex" (the pending id), "order_status" (1), "trd_side",
//   "trd_market", "code", "qty" (null when not finite), "fill_qty" (0.0),
//   "price" (0.0), "remark" (null when absent), "session_edge",
//   "fire_at_utc_ms", "timed_bracket", "emulation"
#include <cstdint>
#include <optional>
#include <string>

#include "common/codec/json_value_codec.h"
#include "futulink/timed/timed_codecs.h"
#include "futulink/timed/timed_records.h"

namespace futulink {

struct TimedOrderListing {
  std::string order_id_ex;
  std::int32_t order_status = 1;
  std::int32_t trd_side = 0;
  std::int32_t trd_market = 0;
  std::string code;
  double qty = 0.0;
  double fill_qty = 0.0;
  double price = 0.0;
  std::optional<std::string> remark;
  TimedSessionEdge session_edge = TimedSessionEdge::Open;
  std::int64_t fire_at_utc_ms = 0;
  bool timed_bracket = false;
  std::string emulation;

  bool operator==(const TimedOrderListing&) const = default;
};

QUENLOR_RECORD_OF(TimedOrderListing, QUENLOR_FIELD(order_id_ex, "order_id_ex"),
                  QUENLOR_FIELD(order_status, "order_status"), QUENLOR_FIELD(trd_side, "trd_side"),
                  QUENLOR_FIELD(trd_market, "trd_market"), QUENLOR_FIELD(code, "code"), QUENLOR_FIELD(qty, "qty"),
                  QUENLOR_FIELD(fill_qty, "fill_qty"), QUENLOR_FIELD(price, "price"),
                  QUENLOR_FIELD(remark, "remark").null_when_absent(), QUENLOR_FIELD(session_edge, "session_edge"),
                  QUENLOR_FIELD(fire_at_utc_ms, "fire_at_utc_ms"), QUENLOR_FIELD(timed_bracket, "timed_bracket"),
                  QUENLOR_FIELD(emulation, "emulation"))

TimedOrderListing pending_timed_order_listing(PendingTimedOrder order);
quenlor::codec::JsonValue pending_timed_order_to_json(PendingTimedOrder order);

}  // namespace futulink
