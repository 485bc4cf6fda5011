/*
 * Classifies and checks the paper venue's records and converts a checkpoint to and from JSON text.
 * The finiteness checks nest: a checkpoint asks its policy, orders and executions, and an order
 * asks its request. The text functions hand over to the record codec, which works from the field
 * lists declared with the types.
 */
#include "zir/paper/paper_records.h"

#include <algorithm>
#include <cmath>

#include "common/codec/enum_text.h"
#include "common/codec/json_pretty_writer.h"
#include "zir/broker/number_rules.h"

namespace zir {

// A state not listed here counts as open, so a new ending state must be added to the list.
bool is_terminal(PaperOrderState state) noexcept {
  switch (state) {
    case PaperOrderState::Filled:
    case PaperOrderState::Cancelled:
    case PaperOrderState::RejectedDataUnavailable:
    case PaperOrderState::Missed: return true;
    default: return false;
  }
}

// Narrower than "not terminal": an order awaiting market data or pending cancellation is open but
// not working.
bool is_working(PaperOrderState state) noexcept {
  return state == PaperOrderState::Submitted || state == PaperOrderState::PartiallyFilled;
}

std::string_view to_string(PaperOrderState state) noexcept { return quenlor::codec::enum_wire_text(state); }
std::string_view to_string(PaperAuctionFillSource source) noexcept { return quenlor::codec::enum_wire_text(source); }

bool PaperFillPolicy::all_finite() const noexcept {
  return std::isfinite(fixed_slippage_ticks) && std::isfinite(slippage_bps) && std::isfinite(price_increment) &&
         std::isfinite(participation_rate);
}

// With 100 working and 120 filled the result is 0, not -20.
double PaperOrder::open_qty() const noexcept { return std::max(working_qty - filled_qty, 0.0); }

bool PaperOrder::is_sell_side() const noexcept { return side_sign(request.side) < 0; }

bool PaperOrder::is_auction() const noexcept {
  return request.order_type == BrokerOrderType::MarketOnOpen || request.order_type == BrokerOrderType::MarketOnClose;
}

bool PaperOrder::all_finite() const noexcept {
  const auto candidate_finite = [&] {
    const auto& c = pending_auction_candidate;
    // Having no candidate passes, and so does a candidate with a finite price and no size.
    return !c || (std::isfinite(c->price) && finite_or_absent(c->size));
  };
  return request.all_finite() && std::isfinite(working_qty) && std::isfinite(filled_qty) &&
         finite_or_absent(avg_fill_price) && finite_or_absent(current_limit_price) &&
         finite_or_absent(current_stop_price) && finite_or_absent(trailing_anchor) && candidate_finite();
}

bool PaperExecution::all_finite() const noexcept { return std::isfinite(qty) && std::isfinite(price); }

// The remaining members hold only integers and strings, so they need no check. The cost grows with
// the orders and executions held.
bool PaperVenueCheckpoint::all_finite() const noexcept {
  return policy.all_finite() &&
         std::all_of(orders.begin(), orders.end(), [](const auto& entry) { return entry.second.all_finite(); }) &&
         std::all_of(executions.begin(), executions.end(), [](const auto& e) { return e.all_finite(); });
}

std::string paper_checkpoint_text(const PaperVenueCheckpoint& checkpoint) {
  return quenlor::codec::to_json_text(checkpoint);
}

std::string paper_checkpoint_pretty_text(const PaperVenueCheckpoint& checkpoint) {
  std::string out;
  quenlor::codec::write_json_text_pretty(out, checkpoint);
  return out;
}

PaperVenueCheckpoint read_paper_checkpoint(std::string_view text) {
  return quenlor::codec::read_json_text<PaperVenueCheckpoint>(text);
}

}  // namespace zir
