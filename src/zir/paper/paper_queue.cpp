/*
 * Queues orders into a paper venue and derives a hash and an evidence record from the venue's
 * state. Queueing builds and checks the order locally and touches the venue only at the end:
 * open-order index, order map, sequence counter, then OCA group. The other two functions only
 * read: the hash goes through the checkpoint's compact text, and the evidence carries a checkpoint
 * with the ids it covers.
 */
#include "zir/paper/paper_queue.h"

#include <limits>

#include "common/fnv1a.h"
#include "zir/broker/number_rules.h"
#include "zir/paper/paper_rules.h"

namespace zir {

using paper_rules::fail;

std::string queue_paper_order(PaperLiveVenue& venue, const OrderRequest& request, UtcDateTime created_at,
                              std::optional<double> carried_anchor) {
  request.validate_for_broker();
  if (!request.all_finite()) fail("paper order request holds a number that is not finite");
  const bool trailing = (request.order_type == BrokerOrderType::Trailing ||
                         request.order_type == BrokerOrderType::TrailingLimit) &&
                        request.trail.has_value();
  // Dropping the anchor for other orders means a bad carried value can fail only a trailing
  // request, and an anchor present further down implies a trail.
  const std::optional<double> anchor = trailing ? carried_anchor : std::nullopt;
  if (anchor && !valid_price(*anchor)) fail("paper order anchor must be finite and positive");
  PaperVenueCheckpoint& state = venue.state_;
  // At the maximum, the increment below would wrap to 0 and the ids would start over.
  if (state.next_order_seq == std::numeric_limits<std::uint64_t>::max()) fail("paper venue sequence exhausted");
  std::string id = paper_rules::sequence_id("paper:" + request.run_id + ":", state.next_order_seq);
  if (state.orders.contains(id)) fail("paper order already exists: " + id);

  PaperOrder order;
  order.order_id = id;
  order.request = request;
  order.state = PaperOrderState::AwaitingMarketData;
  order.created_at = created_at;
  order.data_ready = false;
  order.working_qty = request.qty;
  order.filled_qty = 0;
  order.current_limit_price = paper_rules::round_to_tick(request.ticker, request.limit_price);
  order.current_stop_price = paper_rules::round_to_tick(request.ticker, request.stop_price);
  if (order.request.trail) {
    // The tick may differ between price levels, so the trail is rounded with the tick at one
    // reference price: with an anchor of 50 and a stop of 48, the tick at 50. Without a reference
    // or a valid tick the trail stays as requested.
    const std::optional<double> reference = anchor                ? anchor
                                            : request.stop_price  ? order.current_stop_price
                                                                  : order.current_limit_price;
    if (reference) {
      if (const auto tick = paper_rules::tick_at(request.ticker, *reference)) {
        paper_rules::round_trail_to_tick(*order.request.trail, *tick);
      }
    }
  }
  // The venue works at the rounded prices, so they are what must be valid: a
  // price below half a tick rounds to 0, and a sell limit at 0 would take
  // every print and fail each fill on its price.
  OrderRequest as_worked = request;
  as_worked.limit_price = order.current_limit_price;
  as_worked.stop_price = order.current_stop_price;
  as_worked.trail = order.request.trail;
  as_worked.validate_for_broker();
  if (anchor) {
    order.trailing_anchor = anchor;
    // Replaces the stop taken from the request: with an anchor of 100 and an Amount trail of 2, a
    // sell order starts at 98 and a buy order at 102.
    order.current_stop_price = paper_rules::round_to_tick(
        request.ticker, paper_rules::trailing_stop(*anchor, *order.request.trail, order.is_sell_side()));
  }

  // Must come before the emplace, which moves the order away.
  venue.index_order(id, order);
  state.orders.emplace(id, std::move(order));
  ++state.next_order_seq;
  if (request.oca_group) state.oca_groups[*request.oca_group].insert(id);
  return id;
}

std::string paper_result_hash(const PaperLiveVenue& venue) {
  // Writing JSON text cannot fail, and the venue stores only finite numbers,
  // so the text is the whole state.
  std::string hash;
  quenlor::append_hex16(hash, quenlor::fnv1a64(paper_checkpoint_text(venue.state())));
  return hash;
}

std::optional<PaperExecutionEvidence> paper_execution_evidence(const PaperLiveVenue& venue, const Ticker& ticker,
                                                               std::span<const std::string> order_ids,
                                                               UtcDateTime ready_at) {
  if (order_ids.empty()) return std::nullopt;
  for (const std::string& id : order_ids) {
    const PaperOrder* order = venue.order(id);
    if (order == nullptr || is_terminal(order->state) || !(order->request.ticker == ticker) ||
        order->request.role == OrderRole::Entry || order->is_auction()) {
      return std::nullopt;
    }
  }
  // The checkpoint is a copy, so later changes to the venue do not reach the evidence.
  return PaperExecutionEvidence{venue.checkpoint(), std::vector<std::string>(order_ids.begin(), order_ids.end()),
                                ready_at};
}

}  // namespace zir
