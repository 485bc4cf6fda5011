// PaperLiveVenue's fills: trade prints, execution bars, booking a fill and
// the trailing update.
#include <algorithm>
#include <cmath>
#include <limits>

#include "zir/broker/number_rules.h"
#include "zir/paper/paper_rules.h"
#include "zir/paper/paper_venue.h"

namespace zir {

using paper_rules::fail;

namespace {

// Turns prints and bars into executions. Both share one strictly rising ordinal; process_trade and
// process_execution_bar take it, walk the ticker's open orders, and react_to_trade or react_to_bar
// picks price and quantity by order type while keeping trigger and trailing state on the order.
// Fills go through apply_fill, which books the quantity, records the execution and informs the
// bracket or OCA group. That can end or activate orders later in the same walk, so both reactions
// test state and activation for themselves. A print fills by its size and the participation rate,
// a bar the whole open quantity.
std::string ordinal_failure(std::string_view what, std::uint64_t ordinal, std::uint64_t last) {
  std::string message(what);
  message += " event ordinal ";
  message += std::to_string(ordinal);
  message += " is not strictly greater than last ordinal ";
  message += std::to_string(last);
  return message;
}

// Only events above the activation (or, once triggered, above the trigger)
// may fill an order.
bool passes_activation(const PaperOrder& order, std::uint64_t ordinal) {
  // The trigger replaces the activation as the bar to clear: triggered at 50, an order can fill
  // from 51. Without either ordinal it cannot fill.
  if (order.triggered_at_ordinal) return ordinal > *order.triggered_at_ordinal;
  return order.activation_ordinal && ordinal > *order.activation_ordinal;
}

bool is_trailing_type(BrokerOrderType type) {
  return type == BrokerOrderType::Trailing || type == BrokerOrderType::TrailingLimit;
}

// A triggered trailing limit order's limit: the stop, moved by the offset
// away from the market.
void arm_trailing_limit(PaperOrder& order, double stop) {
  // A missing or negative offset counts as 0, which puts the limit at the stop. With an offset of
  // 0.5, a sell stop of 98 gives a limit of 97.5 and a buy stop of 102 gives 102.5.
  const double offset =
      order.request.trail && order.request.trail->limit_offset ? std::max(*order.request.trail->limit_offset, 0.0)
                                                               : 0.0;
  order.current_limit_price = order.is_sell_side() ? stop - offset : stop + offset;
}

double clamped_participation(const PaperFillPolicy& policy) {
  return std::clamp(policy.participation_rate, 0.0, 1.0);
}

}  // namespace

// Moves the anchor in the order's favour only: a sell anchored at 110 keeps 110 on a print of 108
// and takes 112 on a print of 112. Without a trail or a valid price the order stays as it is.
void PaperLiveVenue::update_trailing_prices(PaperOrder& order, double price) {
  if (!order.request.trail || !valid_price(price)) return;
  const bool sell = order.is_sell_side();
  double anchor = price;
  // A held anchor that is no price (a mark of 0 kept as the reference) is no
  // best price seen: a buy side would otherwise keep 0 and put its stop a
  // trail above nothing, triggering on the next print whatever the market.
  if (valid_price(order.trailing_anchor)) {
    anchor = sell ? std::max(*order.trailing_anchor, price) : std::min(*order.trailing_anchor, price);
  }
  const double stop = paper_rules::trailing_stop(anchor, *order.request.trail, sell);
  // The stop is rounded but the anchor is kept as seen, so rounding does not build up over many
  // updates.
  order.current_stop_price = paper_rules::round_to_tick(order.request.ticker, stop);
  order.trailing_anchor = anchor;
}

PaperFill PaperLiveVenue::step_order_with_trade(const PaperOrder& order, double qty,
                                                const NormalizedTradeEvent& trade, const PaperFillPolicy& policy) {
  const double p = trade.price;
  // The ticker's own tick wins; the policy's price increment stands in when there is none.
  const double tick = paper_rules::tick_at(order.request.ticker, p).value_or(std::max(policy.price_increment, 0.0));
  // At a price of 50 with 10 basis points and 2 fixed ticks of 0.01, slippage is 0.05 + 0.02 =
  // 0.07, so a buy books 50.07 and a sell 49.93.
  const double slippage =
      p * std::max(policy.slippage_bps, 0.0) / 10000 + std::max(policy.fixed_slippage_ticks, 0.0) * std::max(tick, 0.0);
  // The floor of one tick keeps large slippage from pushing a sell to zero or below, a price
  // apply_fill refuses.
  const double price = order.is_sell_side() ? std::max(p - slippage, tick) : p + slippage;
  return PaperFill{qty, price, trade.ordinal, trade.time, std::nullopt, false};
}

std::vector<PaperExecution> PaperLiveVenue::process_trade(const NormalizedTradeEvent& trade) {
  if (!valid_price(trade.price)) fail("normalized trade event price must be finite and positive");
  if (trade.size && !valid_price(*trade.size)) fail("normalized trade event size must be finite and positive when present");
  // An equal ordinal is refused too, since fills and activations are told apart by strict
  // comparison.
  if (trade.ordinal <= state_.last_event_ordinal) {
    fail(ordinal_failure("trade", trade.ordinal, state_.last_event_ordinal));
  }
  // Set before the walk, because apply_fill reads it to date the group updates.
  state_.last_event_ordinal = trade.ordinal;
  std::vector<PaperExecution> out;
  for (PaperOrder* order : open_orders_of(trade.ticker)) react_to_trade(*order, trade, out);
  return out;
}

void PaperLiveVenue::react_to_trade(PaperOrder& order, const NormalizedTradeEvent& trade,
                                    std::vector<PaperExecution>& out) {
  if (!is_working(order.state) || order.open_qty() <= kPaperQtyEpsilon) return;
  // After an auction print has filled part of the order, later prints add nothing;
  // finalize_auction_window settles the rest.
  if (order.is_auction() && order.auction_consumed) return;
  const BrokerOrderType type = order.request.order_type;
  // Runs ahead of the activation test, so a print too early to fill a working order still moves
  // its stop.
  if (is_trailing_type(type) && order.request.trail) update_trailing_prices(order, trade.price);
  if (!passes_activation(order, trade.ordinal)) return;

  const PaperFillPolicy& policy = state_.policy;
  const bool sell = order.is_sell_side();
  const double p = trade.price;
  const PaperFillEvent event{trade.ordinal, p, trade.time};

  // The whole units a print may fill: its size times the participation
  // rate, up to the open quantity.
  const auto print_qty = [&] {
    const double open = order.open_qty();
    double q = 0;
    if (trade.size) {
      // A print of 300 at a rate of 0.25 offers 75; with 50 open, the fill is 50.
      q = std::min(*trade.size * clamped_participation(policy), open);
    } else if (!policy.unknown_trade_size_blocks_fill) {
      q = open;
    }
    return std::floor(q + kPaperQtyEpsilon);
  };
  const auto book = [&](PaperFill fill) {
    // A quantity of zero is an ordinary outcome here, for example from a small print, but
    // apply_fill treats it as an error.
    if (fill.qty <= kPaperQtyEpsilon) return;
    out.push_back(apply_fill(order.order_id, fill, event));
  };
  const auto book_slipped = [&] { book(step_order_with_trade(order, print_qty(), trade, policy)); };
  const auto book_at = [&](double price) {
    book(PaperFill{print_qty(), price, trade.ordinal, trade.time, std::nullopt, false});
  };
  const auto crosses_stop = [&](double stop) { return sell ? p <= stop : p >= stop; };
  const auto book_limit = [&] {
    if (!order.current_limit_price) return;
    const double limit = *order.current_limit_price;
    if (!(sell ? p >= limit : p <= limit)) return;
    // For a buy limit of 100 and a print at 99, AtLimit books 100 and the other setting books 99.
    if (policy.conservative_limit_fill == ConservativeLimitFill::AtLimit) {
      book_at(limit);
    } else {
      book_at(sell ? std::max(p, limit) : std::min(p, limit));
    }
  };
  // A print marked as bid serves sells and one marked as ask serves buys; an unmarked print serves
  // both.
  const auto passes_quote_gate = [&] {
    if (trade.quote_side == PaperQuoteSide::Bid) return sell;
    if (trade.quote_side == PaperQuoteSide::Ask) return !sell;
    return true;
  };
  const auto book_auction = [&](PaperAuctionFillSource labelled) {
    // A source named on the print itself takes precedence over the label the caller passes.
    book(PaperFill{print_qty(), p, trade.ordinal, trade.time, trade.auction_quote_source.value_or(labelled), true});
  };
  const auto candidate = [&] { return PendingAuctionCandidate{trade.ordinal, trade.time, p, trade.size}; };

  switch (type) {
    case BrokerOrderType::Market: book_slipped(); return;
    case BrokerOrderType::Limit: book_limit(); return;
    case BrokerOrderType::Stop:
    case BrokerOrderType::StopLimit:
    case BrokerOrderType::Trailing:
    case BrokerOrderType::TrailingLimit:
      if (!order.current_stop_price) return;
      if (!order.triggered_at_ordinal) {
        // The triggering print fills nothing; the order works from the next.
        if (!crosses_stop(*order.current_stop_price)) return;
        // From here on the trigger ordinal governs passes_activation.
        order.triggered_at_ordinal = trade.ordinal;
        // The limit is fixed at this moment. Later prints may still move the stop, but
        // update_trailing_prices leaves the limit alone.
        if (type == BrokerOrderType::TrailingLimit) arm_trailing_limit(order, *order.current_stop_price);
        // An overnight session opening through a trailing stop-loss fills it
        // at once, at the print: there was no market between the close and it.
        if (type == BrokerOrderType::Trailing && trade.is_overnight_open && order.request.role == OrderRole::StopLoss) {
          book_at(p);
        }
        return;
      }
      // The stop is not compared again after the trigger: a sell stop of 95 triggered at 94.9
      // fills on a next print of 96, less slippage.
      if (type == BrokerOrderType::Stop || type == BrokerOrderType::Trailing) {
        book_slipped();
      } else {
        book_limit();
      }
      return;
    case BrokerOrderType::MarketOnOpen:
      if (!passes_quote_gate()) return;
      // A labelled print fills at once, while an unlabelled one is just stored for
      // finalize_auction_window. That leaves room for a labelled print later in the window, whose
      // fill clears the candidate.
      if (trade.is_opening_auction && trade.is_reportable) {
        book_auction(PaperAuctionFillSource::LabelledOpening);
      } else if (policy.allow_unlabelled_auction_fallback && trade.is_reportable && trade.in_opening_window &&
                 !order.pending_auction_candidate) {
        order.pending_auction_candidate = candidate();  // the window's first print
      }
      return;
    case BrokerOrderType::MarketOnClose:
      if (!passes_quote_gate()) return;
      if (trade.is_closing_auction && trade.is_reportable) {
        book_auction(PaperAuctionFillSource::LabelledClosing);
      } else if (policy.allow_unlabelled_auction_fallback && trade.is_reportable && trade.in_closing_window) {
        order.pending_auction_candidate = candidate();  // the window's last print
      }
      return;
  }
}

std::vector<PaperExecution> PaperLiveVenue::process_execution_bar(const PaperExecutionBar& bar) {
  if (!bar.well_formed()) fail("paper execution bar must contain valid, ordered OHLC prices");
  if (bar.ordinal <= state_.last_event_ordinal) fail(ordinal_failure("bar", bar.ordinal, state_.last_event_ordinal));
  state_.last_event_ordinal = bar.ordinal;
  std::vector<PaperExecution> out;
  for (PaperOrder* order : open_orders_of(bar.ticker)) react_to_bar(*order, bar, out);
  return out;
}

// Takes the whole open quantity at the given price, without participation or slippage, and dates
// it at the end of the bar.
void PaperLiveVenue::fill_from_bar(PaperOrder& order, double price, const PaperExecutionBar& bar,
                                   std::vector<PaperExecution>& out) {
  const PaperFill fill{order.open_qty(), price, bar.ordinal, bar.end_time, std::nullopt, false};
  out.push_back(apply_fill(order.order_id, fill, PaperFillEvent{bar.ordinal, price, bar.end_time}));
}

// The open is tested first because it comes before the rest of the bar. A buy limit of 100 fills
// at 98 when the bar opens there, at 100 when it opens at 101 and dips to 99, and not at all when
// the low is 100.5. The result tells whether it filled.
bool PaperLiveVenue::fill_limit_from_bar(PaperOrder& order, const PaperExecutionBar& bar,
                                         std::vector<PaperExecution>& out) {
  if (!order.current_limit_price) return false;
  const double limit = *order.current_limit_price;
  const bool sell = order.is_sell_side();
  if (sell ? bar.open >= limit : bar.open <= limit) {
    fill_from_bar(order, bar.open, bar, out);  // never worse than the limit
    return true;
  }
  if (sell ? bar.high >= limit : bar.low <= limit) {
    fill_from_bar(order, limit, bar, out);
    return true;
  }
  return false;
}

void PaperLiveVenue::react_to_bar(PaperOrder& order, const PaperExecutionBar& bar, std::vector<PaperExecution>& out) {
  if (!is_working(order.state) || order.open_qty() <= kPaperQtyEpsilon) return;
  // Stands before any trailing here, so a bar that cannot fill the order does not move its stop
  // either.
  if (!passes_activation(order, bar.ordinal)) return;
  const bool sell = order.is_sell_side();
  const auto stop_crossed_at_open = [&](double stop) { return sell ? bar.open <= stop : bar.open >= stop; };
  const auto stop_reached = [&](double stop) { return sell ? bar.low <= stop : bar.high >= stop; };
  const auto trail_along = [&] { update_trailing_prices(order, sell ? bar.high : bar.low); };

  switch (order.request.order_type) {
    case BrokerOrderType::Market: fill_from_bar(order, bar.open, bar, out); return;
    case BrokerOrderType::Limit: fill_limit_from_bar(order, bar, out); return;
    case BrokerOrderType::Stop: {
      if (!order.current_stop_price) return;
      const double stop = *order.current_stop_price;
      // A sell stop of 95 fills at 93 when the bar opens at 93, since the market has already
      // passed it, and at 95 when the bar opens at 96 and falls to 94.
      if (stop_crossed_at_open(stop)) {
        fill_from_bar(order, bar.open, bar, out);
      } else if (stop_reached(stop)) {
        fill_from_bar(order, stop, bar, out);
      }
      return;
    }
    case BrokerOrderType::StopLimit: {
      if (!order.current_stop_price) return;
      if (!order.triggered_at_ordinal) {
        const double stop = *order.current_stop_price;
        if (stop_crossed_at_open(stop)) {
          order.triggered_at_ordinal = bar.ordinal;
          // Triggered at the open, the order has the whole bar ahead of it, so its limit may be
          // tried against the same bar.
          fill_limit_from_bar(order, bar, out);
        } else if (stop_reached(stop)) {
          order.triggered_at_ordinal = bar.ordinal;  // inside the bar: the limit works from the next event
        }
        return;
      }
      fill_limit_from_bar(order, bar, out);
      return;
    }
    case BrokerOrderType::Trailing: {
      if (!order.current_stop_price) return;
      // The stop is the one held before this bar. A bar does not tell whether its high or its low
      // came first, so its best price moves the stop only after the old stop has held, and counts
      // from the next event.
      const double stop = *order.current_stop_price;
      if (stop_crossed_at_open(stop)) {
        fill_from_bar(order, bar.open, bar, out);
      } else if (stop_reached(stop)) {
        fill_from_bar(order, stop, bar, out);
      } else {
        trail_along();
      }
      return;
    }
    case BrokerOrderType::TrailingLimit: {
      if (!order.current_stop_price) return;
      if (order.triggered_at_ordinal) {
        fill_limit_from_bar(order, bar, out);
        return;
      }
      const double stop = *order.current_stop_price;
      if (stop_crossed_at_open(stop)) {
        order.triggered_at_ordinal = bar.ordinal;
        // Must come before the limit fill, which does nothing without a limit price.
        arm_trailing_limit(order, stop);
        fill_limit_from_bar(order, bar, out);
      } else if (stop_reached(stop)) {
        order.triggered_at_ordinal = bar.ordinal;
        // Inside the bar the limit is set but not tried, as the prices before the trigger cannot
        // be told from those after it.
        arm_trailing_limit(order, stop);
      } else {
        trail_along();
      }
      return;
    }
    case BrokerOrderType::MarketOnOpen:
    case BrokerOrderType::MarketOnClose: return;  // bars never fill auction orders
  }
}

PaperExecution PaperLiveVenue::apply_fill(std::string_view order_id, const PaperFill& fill,
                                          const PaperFillEvent& event) {
  // A candidate booked at the close of an auction window carries an older ordinal than the last
  // event. With a candidate at 40 and the last event at 55, group members are activated at 55, not
  // back at 40.
  const std::uint64_t group_ordinal = std::max(state_.last_event_ordinal, event.ordinal);
  const std::string id(order_id);
  const bool is_bracket_parent = state_.bracket_groups.contains(id);
  PaperOrder& order = find_or_fail(order_id);
  // A fill never brings an ended order back.
  if (is_terminal(order.state)) fail("paper order is already terminal: " + id);
  // Cut to the open quantity, so a fill cannot overfill the order; a quantity that is not finite
  // becomes 0 and fails on the next line.
  const double qty = std::isfinite(fill.qty) ? std::min(fill.qty, order.open_qty()) : 0;
  if (qty <= kPaperQtyEpsilon) fail("paper fill qty must be positive for order " + id);
  if (!valid_price(fill.price)) fail("paper fill price must be finite and positive for order " + id);
  // Tested with the other conditions before the order changes, so an exhausted counter does not
  // leave a fill booked without an execution.
  if (state_.next_execution_seq == std::numeric_limits<std::uint64_t>::max()) fail("paper venue sequence exhausted");

  const double old_average = order.avg_fill_price.value_or(0);
  // With 40 filled at 10, a fill of 60 at 11 gives (400 + 660) / 100 = 10.6. On a first fill the
  // old average has a weight of 0.
  order.avg_fill_price =
      (order.filled_qty * old_average + qty * fill.price) / std::max(order.filled_qty + qty, kPaperQtyEpsilon);
  order.filled_qty += qty;
  order.last_fill_at = fill.time;
  order.pending_auction_candidate.reset();
  if (fill.auction) order.auction_consumed = true;
  order.state = order.open_qty() > kPaperQtyEpsilon ? PaperOrderState::PartiallyFilled : PaperOrderState::Filled;

  PaperExecution execution;
  execution.execution_id = paper_rules::sequence_id("paper-exec:", state_.next_execution_seq++);
  execution.order_id = id;
  execution.parent_order_id = order.parent_order_id;
  execution.ticker = order.request.ticker;
  execution.side = order.request.side;
  execution.role = order.request.role;
  execution.qty = qty;
  execution.price = fill.price;
  execution.event_ordinal = fill.ordinal;
  execution.time = fill.time;
  execution.auction_fill = fill.auction_fill;
  execution.paper = true;
  state_.executions.push_back(execution);

  // Bracket membership takes precedence: a child's fill resizes its bracket and leaves an OCA
  // group named on its request alone.
  if (order.parent_order_id) {
    const std::string parent = *order.parent_order_id;
    refresh_bracket_group(parent, group_ordinal, event.time);
  } else if (order.request.oca_group) {
    const std::string group = *order.request.oca_group;
    apply_generic_oca(id, group, qty, group_ordinal, event.time);
  }
  // The order's own group is settled first, then its children are sized to the new filled quantity
  // and activated.
  if (is_bracket_parent) refresh_bracket_group(id, group_ordinal, event.time);
  return execution;
}

}  // namespace zir
