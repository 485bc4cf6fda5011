// PaperLiveVenue as an order book: restoring and copying, the open-order
// index, readiness, rejection, cancelling, amending, bracket and OCA groups.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "zir/broker/number_rules.h"
#include "zir/paper/paper_rules.h"
#include "zir/paper/paper_venue.h"

namespace zir {

using paper_rules::fail;
using paper_rules::fail_not_found;

// Keeps the orders and their bracket and OCA links in one state that can be saved and restored,
// beside an index of open order ids by ticker that is derived from it. order_mut lends an order
// out for change and notes its id; open_orders_of takes noted ids back into the index and drops
// stale entries before event code walks a ticker. When a fill is booked, refresh_bracket_group or
// apply_generic_oca resizes, activates or cancels the related orders. Orders end here by a change
// of state and stay in the map, so later calls can still look them up.
PaperLiveVenue PaperLiveVenue::restore(PaperVenueCheckpoint checkpoint) {
  if (!checkpoint.all_finite()) fail("paper venue checkpoint holds a number that is not finite");
  PaperLiveVenue venue;
  venue.state_ = std::move(checkpoint);
  venue.rebuild_index();
  return venue;
}

// The index is built anew from the copied orders. Ids noted as handed out need no copying, since
// the rebuild reads the present ticker and state of each order.
PaperLiveVenue::PaperLiveVenue(const PaperLiveVenue& other) : state_(other.state_) { rebuild_index(); }

PaperLiveVenue& PaperLiveVenue::operator=(const PaperLiveVenue& other) {
  if (this != &other) {
    state_ = other.state_;
    rebuild_index();
  }
  return *this;
}

// The numbers are tested before the assignment. Later events read the new values, as the fill code
// takes the policy from state_ when it handles an event.
void PaperLiveVenue::set_policy(const PaperFillPolicy& policy) {
  if (!policy.all_finite()) fail("paper fill policy numbers must be finite");
  state_.policy = policy;
}

void PaperLiveVenue::rebuild_index() {
  open_index_.clear();
  handed_out_.clear();
  for (const auto& [id, order] : std::as_const(state_.orders)) index_order(id, order);
}

// Adds and does not remove: an order that has ended keeps its old entry until open_orders_of next
// walks that ticker.
void PaperLiveVenue::index_order(const std::string& id, const PaperOrder& order) {
  if (!is_terminal(order.state)) open_index_[order.request.ticker].insert(id);
}

std::vector<PaperOrder*> PaperLiveVenue::open_orders_of(const Ticker& ticker) {
  // A handed-out order may have changed ticker or state since. One moved from ticker A to ticker B
  // is entered under B here, and its entry under A falls out at the next walk of A.
  for (const std::string& id : handed_out_) {
    if (const PaperOrder* order = this->order(id)) index_order(id, *order);
  }
  handed_out_.clear();
  std::vector<PaperOrder*> out;
  const auto found = open_index_.find(ticker);
  if (found == open_index_.end()) return out;
  auto& ids = found->second;
  out.reserve(ids.size());
  for (auto entry = ids.begin(); entry != ids.end();) {
    const auto slot = std::as_const(state_.orders).find(*entry);
    if (slot == state_.orders.cend() || is_terminal(slot->second.state) || !(slot->second.request.ticker == ticker)) {
      entry = ids.erase(entry);
    } else {
      // The result is a snapshot: a fill booked during the caller's walk can end an order further
      // down the list, so callers test the state again when they reach it.
      out.push_back(&state_.orders.find(*entry)->second);
      ++entry;
    }
  }
  return out;
}

namespace {

// In id order, each order once: an order handed out for change may also
// stand in the index, under its ticker of then.
std::vector<PaperOrders::const_iterator> by_id_once(std::vector<PaperOrders::const_iterator> slots) {
  // std::unique drops equal neighbours only, so the sort has to come first.
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  return slots;
}

}  // namespace

// A const call cannot tidy the index, so stale entries are filtered out by looking at the order
// itself.
std::vector<PaperOrders::const_iterator> PaperLiveVenue::open_orders(const Ticker& ticker) const {
  std::vector<PaperOrders::const_iterator> slots;
  const auto take = [&](std::string_view id) {
    const auto slot = state_.orders.find(id);
    if (slot != state_.orders.end() && !is_terminal(slot->second.state) && slot->second.request.ticker == ticker) {
      slots.push_back(slot);
    }
  };
  if (const auto found = open_index_.find(ticker); found != open_index_.end()) {
    for (const std::string& id : found->second) take(id);
  }
  // Catches an order whose ticker was changed to this one after it was handed out and which the
  // index does not yet list here.
  for (const std::string& id : handed_out_) take(id);
  return by_id_once(std::move(slots));
}

std::vector<PaperOrders::const_iterator> PaperLiveVenue::open_orders() const {
  std::vector<PaperOrders::const_iterator> slots;
  const auto take = [&](std::string_view id) {
    const auto slot = state_.orders.find(id);
    if (slot != state_.orders.end() && !is_terminal(slot->second.state)) slots.push_back(slot);
  };
  for (const auto& [ticker, ids] : open_index_) {
    for (const std::string& id : ids) take(id);
  }
  for (const std::string& id : handed_out_) take(id);
  return by_id_once(std::move(slots));
}

const PaperOrder* PaperLiveVenue::order(std::string_view order_id) const {
  const auto found = state_.orders.find(order_id);
  return found == state_.orders.end() ? nullptr : &found->second;
}

// An unknown id gives false, which lets the callers below go on to find_or_fail and report it as
// not found.
bool PaperLiveVenue::is_finished(std::string_view order_id) const {
  const PaperOrder* found = order(order_id);
  return found != nullptr && is_terminal(found->state);
}

PaperOrder& PaperLiveVenue::find_or_fail(std::string_view order_id) {
  const auto found = state_.orders.find(order_id);
  if (found == state_.orders.end()) fail_not_found(order_id);
  return found->second;
}

// The caller changes the order after this returns, so the index cannot be updated here; the noted
// id lets open_orders_of and open_orders catch up later.
PaperOrder& PaperLiveVenue::order_mut(std::string_view order_id) {
  const auto found = state_.orders.find(order_id);
  if (found == state_.orders.end()) fail_not_found(order_id);
  // Once more orders were handed out than the venue holds, one rebuild is
  // cheaper than taking each in again.
  if (handed_out_.size() >= state_.orders.size()) {
    rebuild_index();
  }
  // Must follow the rebuild, which clears the list. With three orders and three ids noted, the
  // next call rebuilds and leaves just this one id.
  handed_out_.emplace_back(order_id);
  return found->second;
}

// Sets the ready flag, then submits a waiting order. A bracket child gets the flag alone: its
// activation is left to refresh_bracket_group, which runs on fills.
void PaperLiveVenue::mark_market_data_ready(std::string_view order_id, UtcDateTime at) {
  if (is_finished(order_id)) return;
  PaperOrder& order = find_or_fail(order_id);
  if (is_terminal(order.state)) return;
  order.data_ready = true;
  // An event exactly at the deadline does not yet make the order late.
  if (order.auction_deadline_ordinal && state_.last_event_ordinal > *order.auction_deadline_ordinal) {
    order.state = PaperOrderState::Missed;
    order.rejection_reason = "auction deadline already passed";
    return;
  }
  if (order.state == PaperOrderState::AwaitingMarketData && !order.parent_order_id) {
    order.state = PaperOrderState::Submitted;
    // Fills need an ordinal above the activation, so an order activated at 41 can first fill on
    // event 42, not on an event already processed.
    order.activation_ordinal = state_.last_event_ordinal;
    order.activated_at = at;
  }
}

void PaperLiveVenue::reject_data_unavailable(std::string_view order_id, std::string reason) {
  if (is_finished(order_id)) return;
  PaperOrder& order = find_or_fail(order_id);
  if (is_terminal(order.state)) return;
  order.state = PaperOrderState::RejectedDataUnavailable;
  order.rejection_reason = std::move(reason);
  order.pending_auction_candidate.reset();
}

// Cancelling an ended order does nothing, so a repeated call is harmless, while an unknown id
// fails. Earlier fills stay on the order.
void PaperLiveVenue::cancel_order(std::string_view order_id) {
  if (is_finished(order_id)) return;
  PaperOrder& order = find_or_fail(order_id);
  if (is_terminal(order.state)) return;
  order.state = PaperOrderState::Cancelled;
  order.pending_auction_candidate.reset();
}

// Returns false when the order cannot be amended and fails when the new numbers are not finite.
// Changes are prepared on a copy of the request and written to the order after the checks.
bool PaperLiveVenue::modify_order(std::string_view order_id, const OrderRequest& request) {
  const auto found = state_.orders.find(order_id);
  if (found == state_.orders.end()) return false;
  PaperOrder& order = found->second;
  // Triggered orders, bracket children and auction orders are refused, as is a change of type,
  // side or ticker. The new quantity must exceed what is filled: with 40 filled, 41 is accepted
  // and 40 is not.
  if (is_terminal(order.state) || order.parent_order_id || order.triggered_at_ordinal ||
      request.order_type != order.request.order_type || order.is_auction() || request.side != order.request.side ||
      !(request.ticker == order.request.ticker) || !(request.qty > order.filled_qty + kPaperQtyEpsilon)) {
    return false;
  }

  OrderRequest adjusted = request;
  // Rounding comes before validation so that the values checked are the values stored.
  adjusted.limit_price = paper_rules::round_to_tick(adjusted.ticker, adjusted.limit_price);
  adjusted.stop_price = paper_rules::round_to_tick(adjusted.ticker, adjusted.stop_price);
  if (adjusted.trail && (order.trailing_anchor || adjusted.stop_price || adjusted.limit_price)) {
    // The tick is looked up at a price, so the trail needs a reference: the held anchor first,
    // then the new stop, then the new limit.
    const double reference = order.trailing_anchor ? *order.trailing_anchor
                             : adjusted.stop_price ? *adjusted.stop_price
                                                   : *adjusted.limit_price;
    if (const auto tick = paper_rules::tick_at(adjusted.ticker, reference)) {
      paper_rules::round_trail_to_tick(*adjusted.trail, *tick);
    }
  }
  adjusted.validate_for_broker();
  if (!adjusted.all_finite()) fail("paper order request holds a number that is not finite");

  // Saved because the assignment below clears the stop when the request brings none.
  const std::optional<double> stop_before = order.current_stop_price;
  order.working_qty = adjusted.qty;
  order.current_limit_price = adjusted.limit_price;
  order.current_stop_price = adjusted.stop_price;
  // Quantity, prices and trail are copied one by one; the other fields of the stored request keep
  // their values, whatever the new request says.
  order.request.qty = adjusted.qty;
  order.request.limit_price = adjusted.limit_price;
  order.request.stop_price = adjusted.stop_price;
  order.request.trail = adjusted.trail;
  const bool trailing = adjusted.order_type == BrokerOrderType::Trailing ||
                        adjusted.order_type == BrokerOrderType::TrailingLimit;
  if (!adjusted.stop_price && trailing) {
    if (order.trailing_anchor && valid_price(*order.trailing_anchor)) {
      update_trailing_prices(order, *order.trailing_anchor);  // the new trail from the anchor held
    } else {
      // With no anchor to work from, the old stop stays in force; react_to_bar would pass over a
      // trailing order that has no stop.
      order.current_stop_price = stop_before;
    }
  }
  return true;
}

// Every child is checked before the first link is written, so a bad id late in the list does not
// leave a half-linked group.
void PaperLiveVenue::link_bracket(std::string_view parent_id, std::span<const std::string> child_ids) {
  const PaperOrder& parent = find_or_fail(parent_id);
  const std::string parent_key(parent_id);
  if (child_ids.empty()) fail("bracket group needs at least one child: " + parent_key);
  if (is_terminal(parent.state)) fail("paper order is already terminal: " + parent_key);
  // Together with the same test on the children, this keeps brackets one level deep: a parent
  // cannot be a child as well.
  if (state_.bracket_groups.contains(parent_key) || parent.parent_order_id) {
    fail("paper order is already in a bracket group: " + parent_key);
  }
  std::set<std::string> children;
  for (const std::string& child_id : child_ids) {
    if (child_id == parent_key) fail("paper order cannot be its own bracket child: " + child_id);
    const PaperOrder& child = find_or_fail(child_id);
    if (is_terminal(child.state)) fail("paper order is already terminal: " + child_id);
    // The insert also catches an id that is listed twice.
    if (child.parent_order_id || state_.bracket_groups.contains(child_id) || !children.insert(child_id).second) {
      fail("paper order is already in a bracket group: " + child_id);
    }
    // Children must still be waiting, since they start to work through refresh_bracket_group and
    // not before. One already submitted by mark_market_data_ready is refused.
    if (child.state != PaperOrderState::AwaitingMarketData) {
      fail("bracket child must be awaiting market data: " + child_id);
    }
  }
  for (const std::string& child_id : children) state_.orders.find(child_id)->second.parent_order_id = parent_key;
  state_.bracket_groups[parent_key].child_order_ids = std::move(children);
}

// Sizes the children to the quantity the parent has filled and the children have not yet closed.
// With 100 filled on the parent and 30 on one child, 70 is open: that child works 100 in total,
// another without fills works 70, and both have 70 left.
void PaperLiveVenue::refresh_bracket_group(std::string_view parent_id, std::uint64_t ordinal, UtcDateTime at) {
  const auto group = state_.bracket_groups.find(std::string(parent_id));
  if (group == state_.bracket_groups.end() || group->second.child_order_ids.empty()) return;
  const std::set<std::string>& children = group->second.child_order_ids;

  const PaperOrder* parent = order(parent_id);
  double open_bracket = parent != nullptr ? parent->filled_qty : 0;
  for (const std::string& child_id : children) {
    if (const PaperOrder* child = order(child_id)) open_bracket -= child->filled_qty;
  }
  // Child fills beyond the parent's count as a closed position and lead to the cancelling branch.
  open_bracket = std::max(open_bracket, 0.0);

  if (open_bracket > kPaperQtyEpsilon) {
    for (const std::string& child_id : children) {
      PaperOrder& child = find_or_fail(child_id);
      const bool terminal = is_terminal(child.state);
      if (terminal && child.open_qty() <= kPaperQtyEpsilon) continue;
      child.working_qty = child.filled_qty + open_bracket;
      // An ended child with a rest is resized, but its state is not revived.
      if (terminal) continue;
      if (!child.data_ready) {
        child.state = PaperOrderState::AwaitingMarketData;
      } else if (child.state == PaperOrderState::Planned || child.state == PaperOrderState::AwaitingMarketData) {
        child.state =
            child.filled_qty > kPaperQtyEpsilon ? PaperOrderState::PartiallyFilled : PaperOrderState::Submitted;
        // The fill's ordinal becomes the activation, so the print that filled the parent cannot
        // fill the child as well: a parent filled at 50 gives a child that works from 51.
        child.activation_ordinal = ordinal;
        child.activated_at = at;
      } else if (is_working(child.state)) {
        // Moved up after the resize, so an untriggered child cannot fill again on the event that
        // caused it.
        child.activation_ordinal = ordinal;
      }
    }
    return;
  }
  // Nothing is left to protect, so the children still open are cancelled and their working
  // quantity drops to what they have filled.
  for (const std::string& child_id : children) {
    PaperOrder& child = find_or_fail(child_id);
    if (!is_terminal(child.state)) {
      child.state = PaperOrderState::Cancelled;
      child.working_qty = child.filled_qty;
      child.pending_auction_candidate.reset();
    } else if (child.open_qty() > kPaperQtyEpsilon) {
      child.working_qty = child.filled_qty;
      child.pending_auction_candidate.reset();
    }
  }
}

// Takes the quantity filled on one member off the open quantity of the others. A fill of 30 leaves
// 70 of a member with 100 open and cancels one with 20 open. Members already ended are passed
// over, and an unknown group changes nothing.
void PaperLiveVenue::apply_generic_oca(std::string_view filled_id, std::string_view oca_group, double fill_qty,
                                       std::uint64_t ordinal, UtcDateTime at) {
  // NaN compares false with <=, so finiteness needs its own test.
  if (!std::isfinite(fill_qty) || fill_qty <= kPaperQtyEpsilon) {
    fail("paper fill qty must be positive for order " + std::string(filled_id));
  }
  const auto group = std::as_const(state_.oca_groups).find(oca_group);
  if (group == state_.oca_groups.cend()) return;
  for (const std::string& member_id : group->second) {
    if (member_id == filled_id || is_finished(member_id)) continue;
    PaperOrder& member = find_or_fail(member_id);
    if (is_terminal(member.state)) continue;
    const double rest = std::max(member.open_qty() - fill_qty, 0.0);
    member.working_qty = member.filled_qty + rest;
    if (rest > kPaperQtyEpsilon) {
      if (is_working(member.state)) {
        // The same walk over the ticker may reach this member next; with the activation at the
        // current ordinal, an untriggered member cannot also fill on the same print.
        member.activation_ordinal = ordinal;
        if (!member.activated_at) member.activated_at = at;
      }
    } else {
      member.state = PaperOrderState::Cancelled;
      member.pending_auction_candidate.reset();
    }
  }
}

}  // namespace zir
