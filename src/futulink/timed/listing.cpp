/*
 * Turns a waiting timed order into a listing record, and that record into JSON, consuming the
 * order it is given.
 */
#include "futulink/timed/listing.h"

#include <utility>

namespace futulink {

// The initialiser is positional, so its entries must keep the member order of TimedOrderListing:
// the 1 is order_status and the two 0.0 are fill_qty and price. Swapping two doubles would still
// compile.
TimedOrderListing pending_timed_order_listing(PendingTimedOrder order) {
  const bool bracket = order.bracket.has_value();
  return TimedOrderListing{std::move(order.pending_id),
                           1,
                           order.order.trd_side,
                           order.order.header.trd_market,
                           std::move(order.order.code),
                           order.order.qty,
                           0.0,
                           0.0,
                           std::move(order.order.remark),
                           order.session_edge,
                           order.fire_at_utc_ms,
                           bracket,
                           bracket ? "queued continuous-market bracket parent near the RTH edge"
                                   : "queued continuous-market order near the RTH edge"};
}

quenlor::codec::JsonValue pending_timed_order_to_json(PendingTimedOrder order) {
  return quenlor::codec::to_json_value(pending_timed_order_listing(std::move(order)));
}

}  // namespace futulink
