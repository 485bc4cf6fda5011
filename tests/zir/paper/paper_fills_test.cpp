// Fills from trade prints and execution bars, and how a tape's print is
// read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "paper_test_support.h"

namespace {

using namespace zir;
using namespace paper_test;

// Each order may take a quarter of a print's size, rounded down to whole shares, and the orders do
// not share that allowance. Two orders get 37 each from a print of 150, 74 in all, where a shared
// allowance would stop at 37.
TEST_F(PaperVenueTest, PrintSizeBoundsEveryOrderAlike) {
  const std::string a = place(venue_, request(BrokerSide::Buy, 100));
  const std::string b = place(venue_, request(BrokerSide::Buy, 100));
  const auto both = venue_.process_trade(print(1, 10, 150));  // 150 x 0.25 = 37.5 each
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].qty, 37);
  EXPECT_EQ(both[1].qty, 37);
  EXPECT_EQ(both[0].order_id, a);
  EXPECT_EQ(both[1].order_id, b);
  EXPECT_EQ(both[1].execution_id, "paper-exec:00000002");
  EXPECT_TRUE(both[0].paper);

  // A print without a size fills nothing under the default policy. Once
  // unknown_trade_size_blocks_fill is off, such a print fills the whole remainder, here 100 - 37 =
  // 63.
  EXPECT_TRUE(venue_.process_trade(print(2, 10, std::nullopt)).empty());
  PaperFillPolicy open_size = venue_.policy();
  open_size.unknown_trade_size_blocks_fill = false;
  venue_.set_policy(open_size);
  const auto whole = venue_.process_trade(print(3, 10, std::nullopt));
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0].qty, 63);
  EXPECT_EQ(order_of(venue_, a).state, PaperOrderState::Filled);
}

// A quarter of the print is 250 shares, so size is no obstacle: the half share stays open because
// prints fill whole shares and 0.5 rounds down to 0. The bar fills it at the open, without a tick
// of slippage.
TEST_F(PaperVenueTest, FractionalRemainderFillsOnlyFromBars) {
  const std::string id = place(venue_, request(BrokerSide::Buy, 1));
  venue_.order_mut(id).working_qty = 0.5;
  EXPECT_TRUE(venue_.process_trade(print(1, 10, 1000)).empty());
  const auto from_bar = venue_.process_execution_bar(bar(2, 10, 10.5, 9.5, 10.2));
  ASSERT_EQ(from_bar.size(), 1u);
  EXPECT_EQ(from_bar[0].qty, 0.5);
  EXPECT_EQ(from_bar[0].price, 10);
  EXPECT_EQ(from_bar[0].time, kT0 + std::chrono::minutes(3));
}

TEST_F(PaperVenueTest, SlippageMovesThePriceAgainstTheOrder) {
  const struct {
    const char* what;
    Ticker ticker;
    BrokerSide side;
    double print;
    double bps;
    double paid;
  } cases[] = {
      {"buy pays a tick", kSym, BrokerSide::Buy, 10.00, 0, 10.01},
      {"sell gets a tick less", kSym, BrokerSide::Sell, 10.00, 0, 9.99},
      {"never below one tick", kNoTick, BrokerSide::Sell, 0.005, 0, 0.01},
      {"the instrument's own tick", kEs, BrokerSide::Cover, 4000, 0, 4000.25},
      {"basis points on top", kSym, BrokerSide::Buy, 10.00, 10, 10.02},
  };
  for (const auto& c : cases) {
    // A fresh venue for each case lets the print ordinal be 1 again, which a used venue would
    // refuse.
    PaperLiveVenue venue;
    PaperFillPolicy policy;
    policy.slippage_bps = c.bps;
    venue.set_policy(policy);
    place(venue, request(c.side, 10, BrokerOrderType::Market, c.ticker));
    const auto executions = venue.process_trade(print(1, c.print, 1000, c.ticker));
    ASSERT_EQ(executions.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(executions[0].price, c.paid) << c.what;
  }
}

// A print equal to the stop is enough to trigger it, but the fill waits for the next print. That
// one, at 9.40, fills less one tick of slippage: 9.39.
TEST_F(PaperVenueTest, StopTriggersOnOnePrintAndFillsOnTheNext) {
  const std::string id = place(venue_, stop(BrokerSide::Sell, 100, 9.50));
  EXPECT_TRUE(venue_.process_trade(print(1, 9.60)).empty());
  EXPECT_TRUE(venue_.process_trade(print(2, 9.50)).empty());
  EXPECT_EQ(order_of(venue_, id).triggered_at_ordinal, 2u);
  const auto filled = venue_.process_trade(print(3, 9.40));
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_DOUBLE_EQ(filled[0].price, 9.39);
  EXPECT_EQ(filled[0].qty, 100);
  EXPECT_EQ(filled[0].event_ordinal, 3u);
}

// 10.05 is above the buy limit and does nothing. 9.98 goes through it, and the rule decides
// between paying the limit of 10.00 and the print's 9.98; neither adds a tick of slippage, so the
// limit is not exceeded.
TEST_F(PaperVenueTest, TouchedLimitFillsAtTheConservativePrice) {
  for (const auto rule : {ConservativeLimitFill::AtLimit, ConservativeLimitFill::AtTradePrice}) {
    PaperLiveVenue venue;
    PaperFillPolicy policy;
    policy.conservative_limit_fill = rule;
    venue.set_policy(policy);
    place(venue, limit(BrokerSide::Buy, 10, 10.00));
    EXPECT_TRUE(venue.process_trade(print(1, 10.05)).empty());
    const auto filled = venue.process_trade(print(2, 9.98));
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0].price, rule == ConservativeLimitFill::AtLimit ? 10.00 : 9.98);
  }
}

// The stop rises with the best price seen: 5 percent under 100 is 95, and after 104 it is 104 x
// 0.95 = 98.8. The print at 98.7 is below that and triggers it, and the fill waits for print 3.
TEST_F(PaperVenueTest, TrailingStopFollowsThePrintsThenTriggers) {
  const std::string id = place(venue_, trailing(BrokerSide::Sell, 10, TrailKind::Percent, 5), true, 100);
  EXPECT_EQ(order_of(venue_, id).current_stop_price, 95);
  venue_.process_trade(print(1, 104));
  EXPECT_EQ(order_of(venue_, id).trailing_anchor, 104);
  EXPECT_EQ(order_of(venue_, id).current_stop_price, 98.8);
  EXPECT_TRUE(venue_.process_trade(print(2, 98.7)).empty());
  EXPECT_EQ(order_of(venue_, id).triggered_at_ordinal, 2u);
  EXPECT_EQ(venue_.process_trade(print(3, 98.6)).size(), 1u);

  // Through an overnight open a stop-loss fills on the print, at its price.
  PaperLiveVenue overnight;
  place(overnight, trailing(BrokerSide::Sell, 10, TrailKind::Amount, 1), true, 100);
  NormalizedTradeEvent gap = print(1, 95);
  // The stop stands at 99 and the print at 95 is through it. With this flag the trigger and the
  // fill happen in one event and no tick is taken off, so the price is 95 and not 94.99.
  gap.is_overnight_open = true;
  const auto at_open = overnight.process_trade(gap);
  ASSERT_EQ(at_open.size(), 1u);
  EXPECT_EQ(at_open[0].price, 95);
}

// An anchor of 0 (a mark of 0 kept as the order's reference) is no price
// seen: a buy-side trailing stop starts from the first print instead of
// taking 0 as its best price and triggering at once.
TEST_F(PaperVenueTest, AnAnchorThatIsNoPriceIsNotTheBestSeen) {
  // Were 0 the best price, the stop would be 5 for the amount and 0 for the percentage, and a
  // print at 10 would trigger both. From 10 it is 15 and 10.5, since a covering order's stop lies
  // above the market.
  for (const TrailKind kind : {TrailKind::Amount, TrailKind::Percent}) {
    PaperLiveVenue venue;
    const std::string id = place(venue, trailing(BrokerSide::Cover, 10, kind, 5));
    venue.order_mut(id).trailing_anchor = 0;
    EXPECT_TRUE(venue.process_trade(print(1, 10)).empty());
    const PaperOrder& order = order_of(venue, id);
    EXPECT_EQ(order.trailing_anchor, 10);
    EXPECT_EQ(order.current_stop_price, kind == TrailKind::Amount ? 15 : 10.5);
    EXPECT_FALSE(order.triggered_at_ordinal);
    EXPECT_TRUE(venue.process_trade(print(2, 10.2)).empty());
    EXPECT_FALSE(order_of(venue, id).triggered_at_ordinal);
    // Nor does a range without a tape take 0 for the best price.
    const std::string ids[] = {id};
    EXPECT_TRUE(PaperLiveVenue::can_advance_without_trade_tape(venue.orders(), ids, 10.1, 10.3));
  }
}

// Each order triggers on 9.5 and from then on works as a sell limit: 9.40 as requested, and for
// the trailing one 10.0 - 0.5 - 0.2 = 9.3. The trigger lasts, so after 9.2 misses both limits a
// later print at 9.45 can still fill them, each at its own limit.
TEST_F(PaperVenueTest, TriggeredLimitsWorkFromTheirLimit) {
  OrderRequest stop_limit = limit(BrokerSide::Sell, 10, 9.40);
  stop_limit.order_type = BrokerOrderType::StopLimit;
  stop_limit.stop_price = 9.50;
  const std::string sl = place(venue_, stop_limit);
  OrderRequest trail_limit = trailing(BrokerSide::Sell, 10, TrailKind::Amount, 0.5, BrokerOrderType::TrailingLimit);
  trail_limit.trail->limit_offset = 0.2;
  const std::string tl = place(venue_, trail_limit, true, 10.0);
  EXPECT_TRUE(venue_.process_trade(print(1, 9.5)).empty());  // both trigger
  EXPECT_EQ(order_of(venue_, tl).current_limit_price, 9.3);
  EXPECT_TRUE(venue_.process_trade(print(2, 9.2)).empty());  // below both limits
  const auto filled = venue_.process_trade(print(3, 9.45));
  ASSERT_EQ(filled.size(), 2u);
  EXPECT_EQ(filled[0].order_id, sl);
  EXPECT_EQ(filled[0].price, 9.40);
  EXPECT_EQ(filled[1].price, 9.3);
}

// An open already through the stop or limit gives the fill price, worse than a stop (9.3 for 9.5)
// or better than a limit (9.9 for 10). Otherwise the low or high may reach the level, which then
// is the price. In the last case the high of 10.6 lifts the stop to 10.1, yet the low of 9.8 does
// not trigger it, as a bar does not tell which of the two came first.
TEST_F(PaperVenueTest, BarsFillFromOpenHighAndLow) {
  const struct {
    const char* what;
    OrderRequest order;
    PaperExecutionBar bar;
    std::optional<double> price;  // nothing: no fill
    // The stop the order carries after the bar, or nothing for a type that has none.
    std::optional<double> stop_after;
  } cases[] = {
      {"open below a sell stop", stop(BrokerSide::Sell, 10, 9.5), bar(1, 9.3, 9.6, 9.2, 9.4), 9.3, 9.5},
      {"low reaches a sell stop", stop(BrokerSide::Sell, 10, 9.5), bar(1, 9.8, 9.9, 9.45, 9.6), 9.5, 9.5},
      {"low above the stop", stop(BrokerSide::Sell, 10, 9.5), bar(1, 9.8, 9.9, 9.6, 9.7), std::nullopt, 9.5},
      {"open through a buy limit", limit(BrokerSide::Buy, 10, 10), bar(1, 9.9, 10.1, 9.8, 10), 9.9, std::nullopt},
      {"low reaches a buy limit", limit(BrokerSide::Buy, 10, 10), bar(1, 10.2, 10.3, 9.95, 10), 10, std::nullopt},
      {"market at the open", request(BrokerSide::Sell, 10), bar(1, 10.2, 10.3, 9.95, 10), 10.2, std::nullopt},
      {"auction orders never", request(BrokerSide::Buy, 10, BrokerOrderType::MarketOnOpen),
       bar(1, 10.2, 10.3, 9.95, 10), std::nullopt, std::nullopt},
      {"a trailing stop follows the high", trailing(BrokerSide::Sell, 10, TrailKind::Amount, 0.5),
       bar(1, 10.1, 10.6, 9.8, 10.4), std::nullopt, 10.1},
  };
  for (const auto& c : cases) {
    PaperLiveVenue venue;
    const std::string id = place(venue, c.order, true, 10.0);
    const auto executions = venue.process_execution_bar(c.bar);
    ASSERT_EQ(executions.size(), c.price ? 1u : 0u) << c.what;
    if (c.price) {
      EXPECT_EQ(executions[0].price, *c.price) << c.what;
    }
    EXPECT_EQ(order_of(venue, id).current_stop_price, c.stop_after) << c.what;
  }
}

// The high of 10.7 passes the stop of 10.5, but the bar does not show whether the price was within
// the limit of 10.6 afterwards. So the bar only triggers the order, where a plain stop would fill,
// and the next bar fills it.
TEST_F(PaperVenueTest, StopLimitReachedInsideABarWaitsForTheNextEvent) {
  OrderRequest stop_limit = limit(BrokerSide::Buy, 10, 10.6);
  stop_limit.order_type = BrokerOrderType::StopLimit;
  stop_limit.stop_price = 10.5;
  const std::string id = place(venue_, stop_limit);
  EXPECT_TRUE(venue_.process_execution_bar(bar(1, 10.2, 10.7, 10.1, 10.4)).empty());
  EXPECT_EQ(order_of(venue_, id).triggered_at_ordinal, 1u);
  const auto next = venue_.process_execution_bar(bar(2, 10.4, 10.5, 10.3, 10.4));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].price, 10.4);  // the open, already through the limit
}

// A bid quote fills the order that sells and leaves the one that buys, though both wait for the
// same closing auction.
TEST_F(PaperVenueTest, AuctionQuotesServeOneSide) {
  const std::string sell = place(venue_, request(BrokerSide::Sell, 10, BrokerOrderType::MarketOnClose));
  const std::string buy = place(venue_, request(BrokerSide::Buy, 10, BrokerOrderType::MarketOnClose));
  TradeEvent quote = tape_trade(1, 10, 1000, kT0);
  quote.conditions = {"MOC"};
  quote.flags = {"Auction_Quote_Bid", "auction_eod_close"};
  const auto filled = venue_.process_trade(NormalizedTradeEvent::from_trade(quote));
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_EQ(filled[0].order_id, sell);
  EXPECT_EQ(filled[0].auction_fill, PaperAuctionFillSource::EodClose);
  EXPECT_TRUE(order_of(venue_, sell).auction_consumed);
  EXPECT_EQ(order_of(venue_, buy).filled_qty, 0);
}

TEST_F(PaperVenueTest, EventsThatAreRefusedChangeNothing) {
  place(venue_, request(BrokerSide::Buy, 10));
  // A quarter of 4 is 1 share, so the order is partly filled and the venue has an execution and a
  // last ordinal of 5 that a refused event could spoil.
  venue_.process_trade(print(5, 10, 4));
  const PaperVenueCheckpoint before = venue_.checkpoint();
  const struct {
    std::function<void()> event;
    std::string failure;
  } cases[] = {
      {[&] { venue_.process_trade(print(5, 10)); }, "trade event ordinal 5 is not strictly greater than last ordinal 5"},
      {[&] { venue_.process_trade(print(6, 0)); }, "normalized trade event price must be finite and positive"},
      {[&] { venue_.process_trade(print(6, std::numeric_limits<double>::infinity())); },
       "normalized trade event price must be finite and positive"},
      {[&] { venue_.process_trade(print(6, 10, std::numeric_limits<double>::quiet_NaN())); },
       "normalized trade event size must be finite and positive when present"},
      {[&] { venue_.process_execution_bar(bar(6, 10, 10.5, 10.1, 10.2)); },
       "paper execution bar must contain valid, ordered OHLC prices"},
      {[&] { venue_.process_execution_bar(bar(5, 10, 10.5, 9.9, 10.2)); },
       "bar event ordinal 5 is not strictly greater than last ordinal 5"},
      {[&] {
         // Four equal prices are in order; what is refused is a bar that ends when it starts,
         // under the same message as a low above the open.
         PaperExecutionBar flat = bar(6, 10, 10, 10, 10);
         flat.end_time = flat.start_time;
         venue_.process_execution_bar(flat);
       },
       "paper execution bar must contain valid, ordered OHLC prices"},
      {[&] {
         PaperFillPolicy policy;
         policy.participation_rate = std::numeric_limits<double>::quiet_NaN();
         venue_.set_policy(policy);
       },
       "paper fill policy numbers must be finite"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.event), c.failure);
    // The whole venue is compared after each refusal, so an event must be checked before it
    // changes anything. Ordinal 6 serves case after case because a refused event does not use it
    // up.
    EXPECT_EQ(venue_.checkpoint(), before) << c.failure;
  }
  const std::string id = venue_.orders().begin()->first;
  // A direct call goes round the checks on prints and bars; apply_fill has its own on quantity and
  // price.
  EXPECT_EQ(failure([&] { venue_.apply_fill(id, PaperFill{0, 10, 6, kT0, std::nullopt, false}, {6, 10, kT0}); }),
            "paper fill qty must be positive for order " + id);
  EXPECT_EQ(failure([&] { venue_.apply_fill(id, PaperFill{1, -1, 6, kT0, std::nullopt, false}, {6, 10, kT0}); }),
            "paper fill price must be finite and positive for order " + id);
  EXPECT_EQ(venue_.checkpoint(), before);
}

// Labels are compared without regard to case, but spacing counts: "O X", or the two letters as
// separate conditions, means the opening auction while "OX" means nothing. An opening range puts
// the print in the opening window without making it an auction. A leading space keeps "
// auction_quote_bid" from giving a side, although " Unreported " is still recognised.
TEST(PaperTradeNormalization, LabelsAndFlags) {
  const struct {
    std::vector<std::string> conditions;
    std::vector<std::string> flags;
    bool opening_auction, closing_auction, opening_window, closing_window, overnight, reportable;
    PaperQuoteSide side;
  } cases[] = {
      {{"O X"}, {}, true, false, true, false, false, true, PaperQuoteSide::None},
      {{"o", "x"}, {}, true, false, true, false, false, true, PaperQuoteSide::None},
      {{"OX"}, {}, false, false, false, false, false, true, PaperQuoteSide::None},
      {{"Closing_Cross"}, {}, false, true, false, true, false, true, PaperQuoteSide::None},
      {{}, {"opening-RANGE"}, false, false, true, false, false, true, PaperQuoteSide::None},
      {{"position"}, {}, true, false, true, false, false, true, PaperQuoteSide::None},  // "pos" anywhere
      {{"OVERNIGHT_OPEN"}, {" Unreported "}, false, false, false, false, true, false, PaperQuoteSide::None},
      {{"unreported"}, {"past-limit"}, false, false, false, false, false, false, PaperQuoteSide::None},
      {{}, {"AUCTION_QUOTE_ASK"}, false, false, false, false, false, true, PaperQuoteSide::Ask},
      {{}, {" auction_quote_bid"}, false, false, false, false, false, true, PaperQuoteSide::None},
  };
  for (const auto& c : cases) {
    TradeEvent trade = tape_trade(9, 10, 0, kT0);
    trade.conditions = c.conditions;
    trade.flags = c.flags;
    const NormalizedTradeEvent print = NormalizedTradeEvent::from_trade(trade);
    const std::string what = ::testing::PrintToString(c.conditions) + ::testing::PrintToString(c.flags);
    EXPECT_EQ(print.is_opening_auction, c.opening_auction) << what;
    EXPECT_EQ(print.is_closing_auction, c.closing_auction) << what;
    EXPECT_EQ(print.in_opening_window, c.opening_window) << what;
    EXPECT_EQ(print.in_closing_window, c.closing_window) << what;
    EXPECT_EQ(print.is_overnight_open, c.overnight) << what;
    EXPECT_EQ(print.is_reportable, c.reportable) << what;
    EXPECT_EQ(print.quote_side, c.side) << what;
    // A size of 0 is read as no size at all, which by default keeps the print from filling
    // anything.
    EXPECT_FALSE(print.size) << what;
    EXPECT_EQ(print.ordinal, 9u);
  }
  TradeEvent sized = tape_trade(1, 10, 25, kT0);
  sized.flags = {"AUCTION_BID_ASK_OPENING", "auction_eod_open"};
  EXPECT_EQ(NormalizedTradeEvent::from_trade(sized).size, 25.0);
  EXPECT_EQ(NormalizedTradeEvent::from_trade(sized).auction_quote_source, PaperAuctionFillSource::BidAskOpening);
}

// The venue visits the open orders of the event's instrument only: a venue
// that also holds thousands of ended orders and orders of other tickers
// fills exactly as one without them.
TEST_F(PaperVenueTest, EndedAndForeignOrdersDoNotChangeTheFills) {
  PaperLiveVenue crowded;
  // Each round leaves one cancelled order in the traded instrument and one live market order in
  // another, so both kinds of clutter are there.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = place(crowded, limit(BrokerSide::Buy, 10, 1 + (i % 7)));
    crowded.cancel_order(id);
    place(crowded, request(BrokerSide::Buy, 10, BrokerOrderType::Market, kNick));
  }
  PaperLiveVenue lean;
  // Returns the ids in the order placed. The two venues give these orders different ids, so they
  // are matched by position in this list.
  const auto add_live = [](PaperLiveVenue& venue) {
    std::vector<std::string> ids;
    ids.push_back(place(venue, stop(BrokerSide::Sell, 100, 9.5)));
    ids.push_back(place(venue, limit(BrokerSide::Buy, 50, 9.8)));
    ids.push_back(place(venue, trailing(BrokerSide::Sell, 70, TrailKind::Percent, 2), true, 10.0));
    return ids;
  };
  const auto crowded_ids = add_live(crowded);
  const auto lean_ids = add_live(lean);
  const double prices[] = {10.1, 9.9, 9.7, 9.5, 9.45, 9.8, 9.6, 9.4};
  std::uint64_t ordinal = 1;
  for (const double p : prices) {
    // A print of 120 offers each order 30 shares, so orders for 100, 50 and 70 need several
    // prints, and a difference in carrying partial fills would show.
    const auto a = crowded.process_trade(print(ordinal, p, 120));
    const auto b = lean.process_trade(print(ordinal, p, 120));
    ASSERT_EQ(a.size(), b.size()) << p;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].qty, b[i].qty);
      EXPECT_EQ(a[i].price, b[i].price);
      EXPECT_EQ(crowded_ids[std::distance(lean_ids.begin(), std::find(lean_ids.begin(), lean_ids.end(), b[i].order_id))],
                a[i].order_id);
    }
    ++ordinal;
  }
  for (std::size_t i = 0; i < lean_ids.size(); ++i) {
    PaperOrder x = order_of(crowded, crowded_ids[i]);
    PaperOrder y = order_of(lean, lean_ids[i]);
    // The id is the one field expected to differ; once it is made equal, the rest of the order
    // must match exactly, trigger and trailing stop included.
    x.order_id = y.order_id;
    EXPECT_EQ(x, y) << i;
  }
}

}  // namespace
