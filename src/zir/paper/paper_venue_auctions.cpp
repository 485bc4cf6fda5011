// PaperLiveVenue's auction windows and its ranges without a trade tape.
#include <algorithm>
#include <cmath>

#include "zir/broker/number_rules.h"
#include "zir/paper/paper_rules.h"
#include "zir/paper/paper_venue.h"

namespace zir {

// Closes an auction window for a ticker and, separately, judges whether a price range alone can
// move orders on. Closing walks the ticker's open orders of the matching auction type: missing
// data or a late activation ends an order, a stored candidate print may fill it through
// apply_fill, and what stays open is rejected. The range half is a check and an update:
// can_advance_without_trade_tape tests that no listed order could fill or trigger between low and
// high, and advance_without_trade_tape repeats that test before it moves trailing stops.
std::vector<PaperExecution> PaperLiveVenue::finalize_auction_window(const Ticker& ticker, AuctionPhase phase) {
  const bool opening = phase == AuctionPhase::Opening;
  const BrokerOrderType auction_type = opening ? BrokerOrderType::MarketOnOpen : BrokerOrderType::MarketOnClose;
  const PaperFillPolicy& policy = state_.policy;
  const double participation = std::clamp(policy.participation_rate, 0.0, 1.0);

  std::vector<PaperExecution> out;
  for (PaperOrder* order_ptr : open_orders_of(ticker)) {
    PaperOrder& order = *order_ptr;
    // An earlier order's fallback fill may have ended this one (its OCA
    // group); an ended order keeps its state.
    if (order.request.order_type != auction_type || is_terminal(order.state)) continue;
    if (!order.data_ready) {
      order.state = PaperOrderState::RejectedDataUnavailable;
      order.rejection_reason = "execution market data never became ready";
      continue;
    }
    // Applies when a deadline is set; an order without an activation ordinal then counts as
    // missed. With a deadline of 500, activation at 500 still takes part and 501 is too late.
    if (order.auction_deadline_ordinal &&
        (!order.activation_ordinal || *order.activation_ordinal > *order.auction_deadline_ordinal)) {
      order.state = PaperOrderState::Missed;
      order.rejection_reason = "auction order activated after deadline";
      continue;
    }
    if (policy.allow_unlabelled_auction_fallback && order.pending_auction_candidate &&
        order.open_qty() > kPaperQtyEpsilon) {
      // Taken by value because apply_fill clears the order's candidate while it books.
      const PendingAuctionCandidate candidate = *order.pending_auction_candidate;
      double q = 0;
      if (candidate.size && valid_price(*candidate.size)) {
        // A candidate of 250 at a participation of 0.1 offers 25, cut to the open quantity if that
        // is smaller. Without a usable size, the policy decides between nothing and the whole open
        // quantity.
        q = std::min(*candidate.size * participation, order.open_qty());
      } else if (!policy.unknown_trade_size_blocks_fill) {
        q = order.open_qty();
      }
      // The epsilon goes in before the floor so that a product a hair under a whole number is not
      // cut by a full unit.
      const double qty = std::floor(q + kPaperQtyEpsilon);
      if (qty > kPaperQtyEpsilon) {
        const PaperFill fill{qty, candidate.price, candidate.ordinal, candidate.time,
                             opening ? PaperAuctionFillSource::UnlabelledOpening
                                     : PaperAuctionFillSource::UnlabelledClosing,
                             true};
        out.push_back(apply_fill(order.order_id, fill, PaperFillEvent{candidate.ordinal, candidate.price, candidate.time}));
      }
    }
    // Tested again because the fill above may have completed the order. If 25 of 100 were filled,
    // the order ends as rejected but keeps its 25 in filled_qty.
    if (!is_terminal(order.state) && order.open_qty() > kPaperQtyEpsilon) {
      order.state = PaperOrderState::RejectedDataUnavailable;
      order.rejection_reason =
          opening ? "opening auction did not provide a complete fill" : "closing auction did not provide a complete fill";
      order.pending_auction_candidate.reset();
    }
  }
  return out;
}

namespace {

bool valid_range(double low, double high) noexcept {
  return std::isfinite(low) && std::isfinite(high) && low > 0 && low <= high;
}

// Whether no price in [low, high] could fill or trigger the order.
bool untouched_by_range(const PaperOrder& order, double low, double high) {
  const bool sell = order.is_sell_side();
  const auto limit_untouched = [&] {
    // The comparison is strict because a print exactly at the limit fills: a sell limit of 100 is
    // untouched by a high of 99.99 but not by a high of 100. A missing limit counts as touched.
    const auto& limit = order.current_limit_price;
    return limit && (sell ? high < *limit : low > *limit);
  };
  const auto stop_untouched = [&](const std::optional<double>& stop) {
    return stop && (sell ? low > *stop : high < *stop);
  };
  // A trailing stop first follows the range to its best price.
  const auto trailing_untouched = [&] {
    // Works on a copy, so asking leaves the real order as it was. The range does not tell whether
    // high or low came first, so the worse order is assumed: if a high of 105 lifts a sell stop
    // from 100 to 103, a low of 102 counts as touched.
    PaperOrder moved = order;
    PaperLiveVenue::update_trailing_prices(moved, sell ? high : low);
    return stop_untouched(moved.current_stop_price);
  };
  const bool triggered = order.triggered_at_ordinal.has_value();
  switch (order.request.order_type) {
    case BrokerOrderType::Market:
    case BrokerOrderType::MarketOnOpen:
    case BrokerOrderType::MarketOnClose: return false;
    case BrokerOrderType::Limit: return limit_untouched();
    // Once triggered, a stop fills on the next print whatever its price, so no range leaves it
    // alone.
    case BrokerOrderType::Stop: return !triggered && stop_untouched(order.current_stop_price);
    case BrokerOrderType::StopLimit: return triggered ? limit_untouched() : stop_untouched(order.current_stop_price);
    case BrokerOrderType::Trailing: return !triggered && trailing_untouched();
    case BrokerOrderType::TrailingLimit: return triggered ? limit_untouched() : trailing_untouched();
  }
  return false;
}

}  // namespace

bool PaperLiveVenue::can_advance_without_trade_tape(const PaperOrders& orders, std::span<const std::string> order_ids,
                                                    double low, double high) {
  // An empty list gives false, not a vacuous yes.
  if (!valid_range(low, high) || order_ids.empty() || orders.empty()) return false;
  for (const std::string& id : order_ids) {
    const auto found = orders.find(id);
    if (found == orders.end()) return false;
    const PaperOrder& order = found->second;
    // Ended or completely filled orders cannot react to a price, so they do not block the advance;
    // an unknown id does.
    if (is_terminal(order.state) || order.open_qty() <= kPaperQtyEpsilon) continue;
    if (!untouched_by_range(order, low, high)) return false;
  }
  return true;
}

void PaperLiveVenue::advance_without_trade_tape(PaperOrders& orders, std::span<const std::string> order_ids,
                                                double low, double high) {
  // The whole list is checked before the first order changes.
  if (!can_advance_without_trade_tape(orders, order_ids, low, high)) {
    paper_rules::fail("paper order range can affect execution and requires Time & Sales");
  }
  for (const std::string& id : order_ids) {
    const auto found = orders.find(id);
    if (found == orders.end()) continue;
    PaperOrder& order = found->second;
    const BrokerOrderType type = order.request.order_type;
    if ((type == BrokerOrderType::Trailing || type == BrokerOrderType::TrailingLimit) && order.request.trail) {
      // A sell follows the high and a buy the low; the check has already shown that the opposite
      // end does not reach the stop moved this way.
      update_trailing_prices(order, order.is_sell_side() ? high : low);
    }
  }
}

bool PaperLiveVenue::can_advance_without_trade_tape(std::span<const std::string> order_ids, double low,
                                                    double high) const {
  return can_advance_without_trade_tape(state_.orders, order_ids, low, high);
}

void PaperLiveVenue::advance_without_trade_tape(std::span<const std::string> order_ids, double low, double high) {
  advance_without_trade_tape(state_.orders, order_ids, low, high);
}

}  // namespace zir
