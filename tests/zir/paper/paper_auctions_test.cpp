// Auction windows and advancing over price ranges without a trade tape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paper_test_support.h"

namespace {

using namespace zir;
using namespace paper_test;

// A market-on-close order holding a candidate print (10.00 of `size`), its
// open quantity set to `open`.
std::string moc_with_candidate(PaperLiveVenue& venue, double open, std::optional<double> size) {
  // Ordered for 1000, so the request stays larger than the open quantity set next.
  const std::string id = place(venue, request(BrokerSide::Buy, 1000, BrokerOrderType::MarketOnClose));
  venue.order_mut(id).working_qty = open;
  // The venue refuses an ordinal that is not above its last one; on a new venue this print gets
  // ordinal 1.
  NormalizedTradeEvent window = print(venue.last_event_ordinal() + 1, 10.00, size);
  // Marks the print as lying in the window without labelling it as the auction itself. The venue
  // then holds it as a candidate, and the fill waits for finalize_auction_window.
  window.in_closing_window = true;
  venue.process_trade(window);
  return id;
}

// A candidate fills at most a quarter of its size: 400 x 0.25 = 100. Against 300 open that is a
// partial fill, and the remaining 200 is rejected while the execution of 100 stands. Against 80
// open it is enough, and the order ends as filled.
TEST_F(PaperVenueTest, ClosingWindowFallsBackToTheCandidate) {
  const std::string partial = moc_with_candidate(venue_, 300, 400);
  const auto executions = venue_.finalize_auction_window(kSym, AuctionPhase::Closing);
  ASSERT_EQ(executions.size(), 1u);
  EXPECT_EQ(executions[0].qty, 100);
  EXPECT_EQ(executions[0].price, 10.00);
  EXPECT_EQ(executions[0].auction_fill, PaperAuctionFillSource::UnlabelledClosing);
  EXPECT_EQ(executions[0].event_ordinal, 1u);
  const PaperOrder& rejected = order_of(venue_, partial);
  EXPECT_EQ(rejected.state, PaperOrderState::RejectedDataUnavailable);
  EXPECT_EQ(rejected.rejection_reason, "closing auction did not provide a complete fill");
  // The candidate is gone and the auction is marked as used, so the rejected order keeps nothing
  // pending.
  EXPECT_FALSE(rejected.pending_auction_candidate);
  EXPECT_TRUE(rejected.auction_consumed);

  PaperLiveVenue small;
  const std::string whole = moc_with_candidate(small, 80, 400);
  ASSERT_EQ(small.finalize_auction_window(kSym, AuctionPhase::Closing).size(), 1u);
  EXPECT_EQ(order_of(small, whole).state, PaperOrderState::Filled);
}

// After the window is finalized, no order in the table is still working: it is filled, missed or
// rejected with a reason. A candidate without a size cannot show that it covers the order, so it
// counts as an incomplete fill.
TEST_F(PaperVenueTest, WindowsSettleEveryAuctionOrder) {
  const struct {
    const char* what;
    // Prepares one order in the fresh venue it is given and returns the id of that order.
    std::function<std::string(PaperLiveVenue&)> setup;
    PaperOrderState state;
    // Empty when the order must carry no reason.
    std::string reason;
  } cases[] = {
      {"candidate without size", [](PaperLiveVenue& v) { return moc_with_candidate(v, 100, std::nullopt); },
       PaperOrderState::RejectedDataUnavailable, "closing auction did not provide a complete fill"},
      {"data never ready",
       [](PaperLiveVenue& v) {
         const std::string id = moc_with_candidate(v, 100, 400);
         // A quarter of 400 would cover the open 100, so readiness alone stops this fill.
         v.order_mut(id).data_ready = false;
         return id;
       },
       PaperOrderState::RejectedDataUnavailable, "execution market data never became ready"},
      {"activated after the deadline",
       [](PaperLiveVenue& v) {
         const std::string id = moc_with_candidate(v, 100, 4000);
         // Activation at 12 lies after the deadline of 10, so the order is missed. The print of
         // 4000 is ample, which rules out size as the cause.
         v.order_mut(id).activation_ordinal = 12;
         v.order_mut(id).auction_deadline_ordinal = 10;
         return id;
       },
       PaperOrderState::Missed, "auction order activated after deadline"},
      {"activated at the deadline",
       [](PaperLiveVenue& v) {
         const std::string id = moc_with_candidate(v, 100, 4000);
         // An activation equal to the deadline is still in time; the comparison must stay
         // inclusive.
         v.order_mut(id).activation_ordinal = 10;
         v.order_mut(id).auction_deadline_ordinal = 10;
         return id;
       },
       PaperOrderState::Filled, ""},
      {"fallback not allowed",
       [](PaperLiveVenue& v) {
         const std::string id = moc_with_candidate(v, 100, 4000);
         PaperFillPolicy policy = v.policy();
         // Switched off after the candidate was recorded, so the policy in force when the window
         // is finalized decides.
         policy.allow_unlabelled_auction_fallback = false;
         v.set_policy(policy);
         return id;
       },
       PaperOrderState::RejectedDataUnavailable, "closing auction did not provide a complete fill"},
  };
  for (const auto& c : cases) {
    PaperLiveVenue venue;
    const std::string id = c.setup(venue);
    venue.finalize_auction_window(kSym, AuctionPhase::Closing);
    EXPECT_EQ(order_of(venue, id).state, c.state) << c.what;
    EXPECT_EQ(order_of(venue, id).rejection_reason.value_or(""), c.reason) << c.what;
  }
}

TEST_F(PaperVenueTest, OpeningWindowKeepsItsFirstPrintAndLeavesCloseOrders) {
  const std::string moo = place(venue_, request(BrokerSide::Sell, 100, BrokerOrderType::MarketOnOpen));
  const std::string moc = place(venue_, request(BrokerSide::Sell, 100, BrokerOrderType::MarketOnClose));
  for (const double price : {10.0, 10.2}) {
    NormalizedTradeEvent window = print(venue_.last_event_ordinal() + 1, price, 1000);
    // Both flags are set on the same two prints, so the orders differ just in which one they keep:
    // the opening order holds on to the first, 10.0, and the closing order moves on to the latest,
    // 10.2.
    window.in_opening_window = true;
    window.in_closing_window = true;
    venue_.process_trade(window);
  }
  EXPECT_EQ(order_of(venue_, moo).pending_auction_candidate->price, 10.0);
  EXPECT_EQ(order_of(venue_, moc).pending_auction_candidate->price, 10.2);
  const auto executions = venue_.finalize_auction_window(kSym, AuctionPhase::Opening);
  ASSERT_EQ(executions.size(), 1u);
  EXPECT_EQ(executions[0].auction_fill, PaperAuctionFillSource::UnlabelledOpening);
  EXPECT_EQ(order_of(venue_, moo).state, PaperOrderState::Filled);
  // Finalizing one phase must not settle orders of the other; the closing order still waits for
  // its own window.
  EXPECT_EQ(order_of(venue_, moc).state, PaperOrderState::Submitted);

  // A labelled opening print fills at once; a later print skips the order.
  PaperLiveVenue labelled;
  // The cross does not complete this order for 500, as the rejection at the end shows, so the
  // order is still open when the second cross arrives.
  const std::string id = place(labelled, request(BrokerSide::Buy, 500, BrokerOrderType::MarketOnOpen));
  NormalizedTradeEvent cross = print(1, 10.1, 1000);
  cross.is_opening_auction = true;
  const auto filled = labelled.process_trade(cross);
  ASSERT_EQ(filled.size(), 1u);
  EXPECT_EQ(filled[0].auction_fill, PaperAuctionFillSource::LabelledOpening);
  EXPECT_EQ(filled[0].price, 10.1);
  // Raised because a repeated ordinal would be refused before the order was even looked at.
  cross.ordinal = 2;
  EXPECT_TRUE(labelled.process_trade(cross).empty());
  labelled.finalize_auction_window(kSym, AuctionPhase::Opening);
  EXPECT_EQ(order_of(labelled, id).rejection_reason, "opening auction did not provide a complete fill");
}

// A range may be passed without prints just when no price in it could fill or trigger the orders.
// Touching counts: a buy limit of 9.90 blocks a low of 9.90 but not one of 9.95.
TEST_F(PaperVenueTest, RangesThatLeaveOrdersUntouched) {
  const struct {
    const char* what;
    OrderRequest order;
    // Starting anchor of a trailing order, empty for the others. From 10.00 with a trail of 0.50
    // the stop is 9.50. A high of 10.40 could lift it to 9.90, so a low of 9.60 may then trigger
    // it, although it lies above the first stop.
    std::optional<double> anchor;
    double low, high;
    bool passes;
  } cases[] = {
      {"buy limit below the range", limit(BrokerSide::Buy, 10, 9.90), {}, 9.95, 10.20, true},
      {"buy limit at the low", limit(BrokerSide::Buy, 10, 9.90), {}, 9.90, 10.20, false},
      {"sell stop below the range", stop(BrokerSide::Sell, 10, 9.50), {}, 9.51, 9.80, true},
      {"sell stop at the low", stop(BrokerSide::Sell, 10, 9.50), {}, 9.50, 9.80, false},
      {"buy stop above the range", stop(BrokerSide::Buy, 10, 10.50), {}, 9.50, 10.40, true},
      {"trailing stop pulled into the range", trailing(BrokerSide::Sell, 10, TrailKind::Amount, 0.50), 10.00, 9.60,
       10.40, false},
      {"trailing stop below the range", trailing(BrokerSide::Sell, 10, TrailKind::Amount, 0.50), 10.00, 10.00,
       10.20, true},
      {"any market order", request(BrokerSide::Buy, 10), {}, 9.0, 9.1, false},
      {"an invalid range", limit(BrokerSide::Buy, 10, 9.90), {}, 10.2, 9.95, false},
      {"a range through zero", limit(BrokerSide::Buy, 10, 9.90), {}, 0, 10.2, false},
  };
  for (const auto& c : cases) {
    PaperLiveVenue venue;
    const std::vector<std::string> ids = {place(venue, c.order, true, c.anchor)};
    EXPECT_EQ(venue.can_advance_without_trade_tape(ids, c.low, c.high), c.passes) << c.what;
    // Taken before the attempt, so that a refused advance can be shown to leave the whole venue as
    // it was.
    const PaperVenueCheckpoint before = venue.checkpoint();
    if (!c.passes) {
      EXPECT_EQ(failure([&] { venue.advance_without_trade_tape(ids, c.low, c.high); }),
                "paper order range can affect execution and requires Time & Sales")
          << c.what;
      EXPECT_EQ(venue.checkpoint(), before);
    }
  }

  const std::vector<std::string> trail = {
      place(venue_, trailing(BrokerSide::Sell, 10, TrailKind::Amount, 0.50), true, 10.00)};
  // The high moves the anchor to 10.20 and the stop follows to 10.20 - 0.50 = 9.70. No event is
  // consumed, so the last ordinal stays 0.
  venue_.advance_without_trade_tape(trail, 10.00, 10.20);
  EXPECT_EQ(order_of(venue_, trail[0]).trailing_anchor, 10.20);
  EXPECT_EQ(order_of(venue_, trail[0]).current_stop_price, 9.70);
  EXPECT_EQ(venue_.last_event_ordinal(), 0u);

  // An empty list and an unknown id both answer false rather than passing for want of an order
  // that objects.
  EXPECT_FALSE(venue_.can_advance_without_trade_tape(std::vector<std::string>{}, 1, 2));
  EXPECT_FALSE(venue_.can_advance_without_trade_tape(std::vector<std::string>{"nope"}, 1, 2));
  EXPECT_EQ(failure([&] { venue_.advance_without_trade_tape(std::vector<std::string>{}, 1, 2); }),
            "paper order range can affect execution and requires Time & Sales");
  venue_.cancel_order(trail[0]);  // ended orders are passed over
  // The range lies under the last stop of 9.70, so the answer would be false if the order were
  // still working.
  EXPECT_TRUE(venue_.can_advance_without_trade_tape(trail, 9.0, 9.1));
}

}  // namespace
