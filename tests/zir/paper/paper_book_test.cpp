// The venue as an order book: readiness, rejection, cancelling, amending,
// bracket and OCA groups, restoring, and the open-order index behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paper_test_support.h"

namespace {

using namespace zir;
using namespace paper_test;

// The time is derived from the ordinal, one second each, so ordinal 3 means kT0 + 3 s and tests
// can work out activation times.
PaperFill fill_of(double qty, double price, std::uint64_t ordinal) {
  return PaperFill{qty, price, ordinal, kT0 + std::chrono::seconds(ordinal), std::nullopt, false};
}

// Pass the same ordinal as to fill_of, so that the fill and the event that caused it agree on the
// time.
PaperFillEvent event_at(std::uint64_t ordinal, double price = 10) {
  return PaperFillEvent{ordinal, price, kT0 + std::chrono::seconds(ordinal)};
}

TEST_F(PaperVenueTest, MarketDataReadiness) {
  // An auction order whose deadline lies below the last event is missed.
  for (const std::uint64_t last : {5u, 6u}) {
    PaperLiveVenue venue;
    // Comes before the order exists and serves to raise the last ordinal of the venue.
    venue.process_trade(print(last, 10, std::nullopt, kNoTick));
    const std::string id = place(venue, request(BrokerSide::Buy, 10, BrokerOrderType::MarketOnClose), false);
    // With the last event at 5 the deadline is just met and the order starts working; with 6 it
    // has passed.
    venue.order_mut(id).auction_deadline_ordinal = 5;
    venue.mark_market_data_ready(id, kT0);
    const PaperOrder& order = order_of(venue, id);
    if (last == 6) {
      EXPECT_EQ(order.state, PaperOrderState::Missed);
      EXPECT_EQ(order.rejection_reason, "auction deadline already passed");
    } else {
      EXPECT_EQ(order.state, PaperOrderState::Submitted);
      // Activation takes the ordinal of the last event and the time handed to
      // mark_market_data_ready.
      EXPECT_EQ(order.activation_ordinal, 5u);
      EXPECT_EQ(order.activated_at, kT0);
    }
  }

  // A bracket child waits for its parent; a working order keeps its activation.
  const std::string parent = place(venue_, request(BrokerSide::Buy, 100));
  const std::string child = place(venue_, stop(BrokerSide::Sell, 100, 9), false);
  const std::string children[] = {child};
  venue_.link_bracket(parent, children);
  // Readiness is recorded but does not start the child. Both conditions are needed: data, and a
  // fill of the parent.
  venue_.mark_market_data_ready(child, kT0);
  EXPECT_EQ(order_of(venue_, child).state, PaperOrderState::AwaitingMarketData);
  EXPECT_TRUE(order_of(venue_, child).data_ready);
  // A quarter of 400 fills the parent's 100 completely, which starts the child at ordinal 3.
  venue_.process_trade(print(3, 10, 400));
  EXPECT_EQ(order_of(venue_, child).state, PaperOrderState::Submitted);
  EXPECT_EQ(order_of(venue_, child).activation_ordinal, 3u);
  // An hour later, so an activation that was overwritten would show in activated_at.
  venue_.mark_market_data_ready(child, kT0 + std::chrono::hours(1));
  EXPECT_EQ(order_of(venue_, child).activation_ordinal, 3u);
  EXPECT_EQ(order_of(venue_, child).activated_at, kT0 + std::chrono::seconds(3));

  EXPECT_EQ(failure([&] { venue_.mark_market_data_ready("paper:r:404", kT0); }), "paper order not found: paper:r:404");
}

// Cancelling or rejecting an order that has ended is silently ignored, while an unknown id throws.
// Callers may therefore cancel late without checking the state first, but not with an id the venue
// never gave out.
TEST_F(PaperVenueTest, CancelAndRejectLeaveEndedOrdersAlone) {
  const std::string filled = place(venue_, request(BrokerSide::Buy, 10));
  venue_.apply_fill(filled, fill_of(10, 10, 1), event_at(1));
  // A copy, not a reference, or the comparison below would hold the order against itself.
  const PaperOrder before = order_of(venue_, filled);
  venue_.cancel_order(filled);
  venue_.reject_data_unavailable(filled, "late");
  EXPECT_EQ(order_of(venue_, filled), before);
  EXPECT_EQ(failure([&] { venue_.cancel_order("x"); }), "paper order not found: x");
  EXPECT_EQ(failure([&] { venue_.reject_data_unavailable("x", "r"); }), "paper order not found: x");

  // Cancelling clears the candidate and touches no OCA sibling.
  OrderRequest moc = request(BrokerSide::Sell, 10, BrokerOrderType::MarketOnClose);
  moc.oca_group = "g";
  const std::string a = place(venue_, moc);
  const std::string b = place(venue_, moc);
  // Both orders take this print as their candidate, so the sibling has something to lose if the
  // cancel spread through the group.
  NormalizedTradeEvent window = print(2, 10);
  window.in_closing_window = true;
  venue_.process_trade(window);
  ASSERT_TRUE(order_of(venue_, a).pending_auction_candidate);
  venue_.cancel_order(a);
  EXPECT_EQ(order_of(venue_, a).state, PaperOrderState::Cancelled);
  EXPECT_FALSE(order_of(venue_, a).pending_auction_candidate);
  EXPECT_EQ(order_of(venue_, b).state, PaperOrderState::Submitted);
  EXPECT_TRUE(order_of(venue_, b).pending_auction_candidate);
  venue_.reject_data_unavailable(b, "no feed");
  EXPECT_EQ(order_of(venue_, b).state, PaperOrderState::RejectedDataUnavailable);
  EXPECT_EQ(order_of(venue_, b).rejection_reason, "no feed");
  EXPECT_FALSE(order_of(venue_, b).pending_auction_candidate);
}

// Refusals come in two kinds: modify_order returns false for an order or change it does not
// accept, and throws when the new price fails validation. Both must leave the checkpoint equal to
// the one taken before.
TEST_F(PaperVenueTest, AmendmentsThatAreRefused) {
  const std::string lim = place(venue_, limit(BrokerSide::Buy, 10, 9.0));
  const std::string stp = place(venue_, stop(BrokerSide::Sell, 10, 9.5));
  const std::string moc = place(venue_, request(BrokerSide::Buy, 10, BrokerOrderType::MarketOnClose));
  venue_.process_trade(print(1, 9.4));  // triggers the stop
  ASSERT_TRUE(order_of(venue_, stp).triggered_at_ordinal);
  // Fills 4 of 10, so an amendment to 4 would leave nothing open and is refused.
  venue_.apply_fill(lim, fill_of(4, 9.0, 2), event_at(2));

  OrderRequest other_type = limit(BrokerSide::Buy, 10, 9.5);
  other_type.order_type = BrokerOrderType::Stop;
  // A valid stop price, so the change of type is the one thing wrong with this request.
  other_type.stop_price = 9.6;
  OrderRequest other_ticker = limit(BrokerSide::Buy, 10, 9.5, kNick);
  const struct {
    const char* what;
    std::string id;
    OrderRequest amended;
  } refused[] = {
      {"unknown id", "nope", limit(BrokerSide::Buy, 10, 9.5)},
      {"another order type", lim, other_type},
      {"another side", lim, limit(BrokerSide::Cover, 10, 9.5)},
      {"another ticker", lim, other_ticker},
      {"quantity equal to the filled one", lim, limit(BrokerSide::Buy, 4, 9.5)},
      {"a triggered stop", stp, stop(BrokerSide::Sell, 20, 9.0)},
      {"an auction order", moc, request(BrokerSide::Buy, 20, BrokerOrderType::MarketOnClose)},
  };
  const PaperVenueCheckpoint before = venue_.checkpoint();
  for (const auto& r : refused) EXPECT_FALSE(venue_.modify_order(r.id, r.amended)) << r.what;
  EXPECT_EQ(venue_.checkpoint(), before);

  // A limit that rounds to 0 fails validation and changes nothing.
  EXPECT_EQ(failure([&] { venue_.modify_order(lim, limit(BrokerSide::Buy, 10, 0.00004)); }),
            "limit order requires a finite positive limit price");
  EXPECT_EQ(venue_.checkpoint(), before);

  ASSERT_TRUE(venue_.modify_order(lim, limit(BrokerSide::Buy, 12, 9.6)));
  // working_qty includes what is already filled: 12 with 4 filled leaves 8 open. Reading it as the
  // open rest would overstate an order that is partly filled.
  EXPECT_EQ(order_of(venue_, lim).working_qty, 12);
  EXPECT_EQ(order_of(venue_, lim).state, PaperOrderState::PartiallyFilled);
  EXPECT_EQ(order_of(venue_, lim).current_limit_price, 9.6);
  EXPECT_EQ(order_of(venue_, lim).request.qty, 12);
}

// The price is rounded to the nearest tick, halves going up: with a tick of 0.05, 10.12 becomes
// 10.10 and 10.125 becomes 10.15. The tick can depend on the price, as kSym keeps two decimals at
// 10.005 but four at 0.12345. Without a tick the price is stored as asked.
TEST_F(PaperVenueTest, AmendedPricesGoToTheTick) {
  const struct {
    Ticker ticker;
    double asked;
    double stored;
  } cases[] = {
      {kNick, 10.12, 10.1}, {kNick, 10.125, 10.15}, {kEs, 4000.1, 4000.0}, {kEs, 4000.125, 4000.25},
      {kSym, 10.005, 10.01}, {kSym, 0.12345, 0.1235}, {kNoTick, 10.123456789, 10.123456789},
  };
  for (const auto& c : cases) {
    PaperLiveVenue venue;
    const std::string id = place(venue, limit(BrokerSide::Buy, 1, 1, c.ticker));
    ASSERT_TRUE(venue.modify_order(id, limit(BrokerSide::Buy, 2, c.asked, c.ticker))) << c.asked;
    // Compared with a tolerance of a few units in the last place, since a multiple of a tick need
    // not be exact in binary. The two stored copies in the next check must match exactly.
    EXPECT_DOUBLE_EQ(*order_of(venue, id).current_limit_price, c.stored) << c.asked;
    EXPECT_EQ(order_of(venue, id).request.limit_price, order_of(venue, id).current_limit_price);
  }
}

TEST_F(PaperVenueTest, AmendingATrailKeepsItsAnchor) {
  // Sell trailing 0.50 on ES (tick 0.25) anchored at 4000: stop 3999.5.
  const std::string id =
      place(venue_, trailing(BrokerSide::Sell, 1, TrailKind::Amount, 0.5, BrokerOrderType::Trailing, kEs), true, 4000);
  ASSERT_EQ(order_of(venue_, id).current_stop_price, 3999.5);
  // A new amount of 0.1 goes to at least one tick; the stop follows from the anchor.
  ASSERT_TRUE(venue_.modify_order(id, trailing(BrokerSide::Sell, 2, TrailKind::Amount, 0.1, BrokerOrderType::Trailing, kEs)));
  EXPECT_EQ(order_of(venue_, id).request.trail->value, 0.25);
  // Computed again as 4000 - 0.25, from the kept anchor and the new amount, not by shifting the
  // old stop.
  EXPECT_EQ(order_of(venue_, id).current_stop_price, 3999.75);
  EXPECT_EQ(order_of(venue_, id).trailing_anchor, 4000);
}

// The checks run before anything is written. In the last case the first child is valid and the
// second unknown, yet afterwards no group exists and the first child has no parent.
TEST_F(PaperVenueTest, LinkingBracketsRefusesWhatCannotBeAChild) {
  const std::string parent = place(venue_, request(BrokerSide::Buy, 100));
  const std::string waiting = place(venue_, stop(BrokerSide::Sell, 100, 9), false);
  // Placed with its data ready, so it is already working and can no longer wait for a parent.
  const std::string working = place(venue_, stop(BrokerSide::Sell, 100, 9));
  const std::string ended = place(venue_, stop(BrokerSide::Sell, 100, 9), false);
  venue_.cancel_order(ended);
  const struct {
    std::string parent;
    std::vector<std::string> children;
    std::string failure;
  } cases[] = {
      {"x", {waiting}, "paper order not found: x"},
      {parent, {"y"}, "paper order not found: y"},
      {parent, {}, "bracket group needs at least one child: " + parent},
      {parent, {parent}, "paper order cannot be its own bracket child: " + parent},
      {parent, {ended}, "paper order is already terminal: " + ended},
      {ended, {waiting}, "paper order is already terminal: " + ended},
      {parent, {working}, "bracket child must be awaiting market data: " + working},
      {parent, {waiting, waiting}, "paper order is already in a bracket group: " + waiting},
      {parent, {waiting, "y"}, "paper order not found: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure([&] { venue_.link_bracket(c.parent, c.children); }), c.failure);
  // Checked after the whole table, so one refused link that left a trace would be caught here.
  EXPECT_TRUE(venue_.state().bracket_groups.empty());
  EXPECT_FALSE(order_of(venue_, waiting).parent_order_id);

  const std::string children[] = {waiting};
  venue_.link_bracket(parent, children);
  EXPECT_EQ(order_of(venue_, waiting).parent_order_id, parent);
  EXPECT_EQ(failure([&] { venue_.link_bracket(parent, children); }),
            "paper order is already in a bracket group: " + parent);
  // The child has ended, but the message names the would-be parent: membership of the parent is
  // checked first. It also shows that a child cannot head a bracket of its own.
  const std::string again[] = {ended};
  EXPECT_EQ(failure([&] { venue_.link_bracket(waiting, again); }),
            "paper order is already in a bracket group: " + waiting);
}

// Children are sized by what the parent has filled so far, 60 and then 100, and once working they
// share that quantity: what one child fills comes off the other. This keeps the exits from selling
// more than was bought.
TEST_F(PaperVenueTest, BracketChildrenFollowTheirParentsFills) {
  const std::string parent = place(venue_, request(BrokerSide::Buy, 100));
  const std::string tp = place(venue_, limit(BrokerSide::Sell, 100, 11), false);
  const std::string sl = place(venue_, stop(BrokerSide::Sell, 100, 9), false);
  const std::string children[] = {tp, sl};
  venue_.link_bracket(parent, children);
  venue_.mark_market_data_ready(tp, kT0);
  // Both children have their data now but stay idle until the parent's first fill.
  venue_.mark_market_data_ready(sl, kT0);

  venue_.apply_fill(parent, fill_of(60, 10, 3), event_at(3));
  for (const std::string& child : children) {
    EXPECT_EQ(order_of(venue_, child).working_qty, 60);
    EXPECT_EQ(order_of(venue_, child).state, PaperOrderState::Submitted);
    EXPECT_EQ(order_of(venue_, child).activation_ordinal, 3u);
  }
  venue_.apply_fill(parent, fill_of(40, 10, 4), event_at(4));
  for (const std::string& child : children) {
    EXPECT_EQ(order_of(venue_, child).working_qty, 100);
    // A further fill of the parent activates the children anew, so they follow the later ordinal.
    EXPECT_EQ(order_of(venue_, child).activation_ordinal, 4u);
  }
  const auto executions = venue_.process_trade(print(5, 11, 100));  // the take-profit takes 100 x 0.25
  ASSERT_EQ(executions.size(), 1u);
  EXPECT_EQ(executions[0].parent_order_id, parent);
  // 100 less the 25 the take-profit has sold.
  EXPECT_EQ(order_of(venue_, sl).working_qty, 75);
  // 25 + 75 completes the take-profit, which leaves nothing for the stop to protect, so it is
  // cancelled with quantity 0.
  venue_.apply_fill(tp, fill_of(75, 11, 6), event_at(6));
  EXPECT_EQ(order_of(venue_, tp).state, PaperOrderState::Filled);
  EXPECT_EQ(order_of(venue_, sl).state, PaperOrderState::Cancelled);
  EXPECT_EQ(order_of(venue_, sl).working_qty, 0);
}

// A fill of one member lowers the open quantity of the others by the same amount. After 4 of 10 on
// a, b and c are left with 6; when b fills those 6, neither a nor c has anything open and both are
// cancelled.
TEST_F(PaperVenueTest, OcaMembersShareOneQuantity) {
  OrderRequest member = limit(BrokerSide::Buy, 10, 9);
  member.oca_group = "g";
  const std::string a = place(venue_, member);
  const std::string b = place(venue_, member);
  const std::string c = place(venue_, member);
  EXPECT_EQ(venue_.state().oca_groups.at("g"), (std::set<std::string>{a, b, c}));

  venue_.apply_fill(a, fill_of(4, 9, 7), event_at(7));
  EXPECT_EQ(order_of(venue_, b).working_qty, 6);
  EXPECT_EQ(order_of(venue_, c).working_qty, 6);
  // The reduced member is also activated anew, at the ordinal of the fill.
  EXPECT_EQ(order_of(venue_, c).activation_ordinal, 7u);
  venue_.apply_fill(b, fill_of(6, 9, 8), event_at(8));
  EXPECT_EQ(order_of(venue_, c).state, PaperOrderState::Cancelled);
  EXPECT_EQ(order_of(venue_, a).state, PaperOrderState::Cancelled);  // its open 6 went to b's fill
  // The 4 it had filled itself: working_qty equals the filled part, so the open part is zero.
  EXPECT_EQ(order_of(venue_, a).working_qty, 4);
  // Filling an ended order throws, unlike cancelling one, which is ignored.
  EXPECT_EQ(failure([&] { venue_.apply_fill(c, fill_of(1, 9, 9), event_at(9)); }),
            "paper order is already terminal: " + c);

  PaperLiveVenue ten;
  OrderRequest big = request(BrokerSide::Buy, 10);
  big.oca_group = "h";
  const std::string x = place(ten, big);
  const std::string y = place(ten, big);
  const std::string z = place(ten, big);
  // One complete fill ends the whole group at once.
  ten.apply_fill(x, fill_of(10, 9, 1), event_at(1));
  EXPECT_EQ(order_of(ten, y).state, PaperOrderState::Cancelled);
  EXPECT_EQ(order_of(ten, z).state, PaperOrderState::Cancelled);
}

// A member re-activated by a fill on print 7 cannot fill on that print,
// though it comes later in id order; it can from print 8 on.
TEST_F(PaperVenueTest, ReactivatedOcaMemberWaitsForTheNextPrint) {
  OrderRequest touched = limit(BrokerSide::Buy, 100, 10);
  touched.oca_group = "g";
  OrderRequest market = request(BrokerSide::Buy, 100);
  market.oca_group = "g";
  const std::string a = place(venue_, touched);
  const std::string b = place(venue_, market);
  // The limit is touched at 10 and takes 100 x 0.25 = 25, which cuts the market order to 75 and
  // moves its activation to 7.
  const auto first = venue_.process_trade(print(7, 10, 100));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].order_id, a);
  EXPECT_EQ(order_of(venue_, b).activation_ordinal, 7u);
  EXPECT_EQ(order_of(venue_, b).working_qty, 75);
  // 10.5 lies above the buy limit of 10, so the market order alone can fill here.
  const auto second = venue_.process_trade(print(8, 10.5, 100));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].order_id, b);
  // It has filled 25 and had 75 open; the 25 filled by b leave 50 open, and 25 + 50 = 75.
  EXPECT_EQ(order_of(venue_, a).working_qty, 75);
}

// Order ids, execution ids and the last event ordinal all go on from the checkpoint. Starting over
// would hand out ids that are already in the book or accept events a second time.
TEST_F(PaperVenueTest, RestoredVenueContinuesItsCounters) {
  const std::string a = place(venue_, request(BrokerSide::Buy, 10));
  venue_.process_trade(print(1, 10, 100));
  const PaperLiveVenue restored = PaperLiveVenue::restore(venue_.checkpoint());
  // The work is done on a copy, so the last check can show that the restored venue kept its own
  // state.
  PaperLiveVenue copy = restored;
  EXPECT_EQ(place(copy, request(BrokerSide::Buy, 1)), "paper:r:00000002");
  EXPECT_EQ(copy.process_trade(print(2, 10, 100))[0].execution_id, "paper-exec:00000002");
  EXPECT_EQ(failure([&] { copy.process_trade(print(2, 10)); }),
            "trade event ordinal 2 is not strictly greater than last ordinal 2");
  EXPECT_EQ(restored.order(a)->filled_qty, 10);

  PaperVenueCheckpoint broken = venue_.checkpoint();
  // Restoring checks the numbers and refuses the checkpoint as a whole instead of building a venue
  // around a NaN.
  broken.orders.begin()->second.working_qty = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(failure([&] { PaperLiveVenue::restore(broken); }), "paper venue checkpoint holds a number that is not finite");
}

// The venue visits only the orders that may still be open; an order changed
// through order_mut, or restored or copied with the venue, is found all the same.
TEST_F(PaperVenueTest, OpenOrderIndexFollowsEveryWayAnOrderChanges) {
  const std::string a = place(venue_, request(BrokerSide::Buy, 10));
  venue_.cancel_order(a);
  // The cancelled order must not fill, although the print is large enough for it.
  EXPECT_TRUE(venue_.process_trade(print(1, 10, 100)).empty());

  venue_.order_mut(a).state = PaperOrderState::Submitted;  // brought back by the owner
  ASSERT_EQ(venue_.process_trade(print(2, 10, 100)).size(), 1u);

  const std::string b = place(venue_, request(BrokerSide::Buy, 10));
  // Changes the ticker behind the venue's back. The order must no longer answer to prints of its
  // old ticker and must answer to those of the new one.
  venue_.order_mut(b).request.ticker = kNick;
  EXPECT_TRUE(venue_.process_trade(print(3, 10, 100)).empty());
  const auto on_nick = venue_.process_trade(print(4, 10, 100, kNick));
  ASSERT_EQ(on_nick.size(), 1u);
  EXPECT_EQ(on_nick[0].order_id, b);

  PaperLiveVenue copy = venue_;
  copy.order_mut(b).state = PaperOrderState::Submitted;
  // Reset along with the state, or the order would be open with nothing left to fill.
  copy.order_mut(b).filled_qty = 0;
  EXPECT_EQ(copy.process_trade(print(5, 10, 100, kNick)).size(), 1u);
  EXPECT_EQ(order_of(venue_, b).filled_qty, 10);  // the copy is its own
  // One from print 2 and one from print 4; the execution of the copy is not among them.
  EXPECT_EQ(venue_.executions().size(), 2u);
}

}  // namespace

namespace {

// Copies the ids out of the iterators. The lists can then be compared as text and do not depend on
// the orders staying in place.
std::vector<std::string> ids_of(const std::vector<PaperOrders::const_iterator>& slots) {
  std::vector<std::string> ids;
  for (const PaperOrders::const_iterator slot : slots) ids.push_back(slot->first);
  return ids;
}

// Open means not ended, whether or not the order is working yet: the one still waiting for market
// data is listed too. The list without a ticker runs in id order across tickers, so the order on
// kNick stands between two others.
TEST_F(PaperVenueTest, OpenOrdersAreTheOrdersNotYetEndedInIdOrder) {
  const std::string filled = place(venue_, request(BrokerSide::Buy, 10));
  const std::string waiting = place(venue_, request(BrokerSide::Buy, 10), false);
  const std::string on_nick = place(venue_, limit(BrokerSide::Buy, 10, 5, kNick));
  const std::string cancelled = place(venue_, limit(BrokerSide::Buy, 10, 5));
  const std::string working = place(venue_, limit(BrokerSide::Buy, 10, 5));
  venue_.cancel_order(cancelled);
  // The limits at 5 are out of reach of a print at 10, so just the first market order fills.
  ASSERT_EQ(venue_.process_trade(print(1, 10, 100)).size(), 1u);
  EXPECT_EQ(ids_of(venue_.open_orders(kSym)), (std::vector<std::string>{waiting, working}));
  EXPECT_EQ(ids_of(venue_.open_orders(kNick)), (std::vector<std::string>{on_nick}));
  EXPECT_TRUE(venue_.open_orders(kEs).empty());
  EXPECT_EQ(ids_of(venue_.open_orders()), (std::vector<std::string>{waiting, on_nick, working}));

  // Changes made through order_mut count at once, each order listed once.
  venue_.order_mut(working).request.ticker = kNick;
  // Three kinds of change at once: one order changes ticker, an ended one is opened again, and an
  // open one is ended. Each must show in the next listing without any further call.
  venue_.order_mut(filled).state = PaperOrderState::Submitted;
  venue_.order_mut(waiting).state = PaperOrderState::Cancelled;
  EXPECT_EQ(ids_of(venue_.open_orders(kSym)), (std::vector<std::string>{filled}));
  EXPECT_EQ(ids_of(venue_.open_orders(kNick)), (std::vector<std::string>{on_nick, working}));
  EXPECT_EQ(ids_of(venue_.open_orders()), (std::vector<std::string>{filled, on_nick, working}));
  // A copied venue must list the same ids from its own orders.
  EXPECT_EQ(ids_of(PaperLiveVenue(venue_).open_orders()), ids_of(venue_.open_orders()));
}

}  // namespace
