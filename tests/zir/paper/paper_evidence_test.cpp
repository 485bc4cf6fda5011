// Execution evidence: questions about a frozen copy of a run's venue.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "paper_test_support.h"

namespace {

using namespace zir;
using namespace paper_test;

// Builds one trade per price, with ordinals counting up from first_ordinal. The first trade comes
// a full second after from, so a tape that starts at an evidence's ready_at lies wholly after it;
// a print exactly at ready_at would be passed over.
std::vector<TradeEvent> tape(const std::vector<double>& prices, std::int64_t size, UtcDateTime from,
                             std::uint64_t first_ordinal = 1) {
  std::vector<TradeEvent> out;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    out.push_back(tape_trade(first_ordinal + i, prices[i], size, from + std::chrono::seconds(i + 1)));
  }
  return out;
}

// A sell stop at 9.50 for 100 shares, queued and not yet ready.
class EvidenceTest : public PaperVenueTest {
 protected:
  void SetUp() override {
    PaperVenueTest::SetUp();
    // With the last ordinal at 40, tapes that count from 1 all fall under it and go through the
    // renumbering.
    venue_.process_trade(print(40, 10));  // the run has seen 40 events
    stop_id_ = place(venue_, stop(BrokerSide::Sell, 100, 9.50), false);
  }
  // Takes the checkpoint at the time of the call, so orders placed afterwards are unknown to the
  // evidence and need a new one.
  PaperExecutionEvidence evidence_of(std::vector<std::string> ids) const {
    return PaperExecutionEvidence{venue_.checkpoint(), std::move(ids), kT0};
  }
  std::string stop_id_;
};

TEST_F(EvidenceTest, PrintsSettleAStopOnceTheyFillIt) {
  const PaperExecutionEvidence evidence = evidence_of({stop_id_});
  // 9.60 leaves the stop alone, 9.45 triggers it and 9.40 fills it. A quarter of 1000 is 250
  // shares, more than the 100 needed.
  EXPECT_TRUE(evidence.is_settled_by(tape({9.60, 9.45, 9.40}, 1000, kT0)));
  EXPECT_FALSE(evidence.is_settled_by(tape({9.60, 9.45, 9.40}, 200, kT0)));  // 50 of 100
  // Ordinals at or below the copy's last are renumbered, so a tape slice is
  // taken in the order given.
  EXPECT_TRUE(evidence.is_settled_by(tape({9.45, 9.40}, 1000, kT0, 3)));
  // The run's own venue is untouched.
  EXPECT_EQ(order_of(venue_, stop_id_).state, PaperOrderState::AwaitingMarketData);

  PaperExecutionEvidenceSimulator sim = evidence.simulator();
  EXPECT_EQ(order_of(sim.venue(), stop_id_).activation_ordinal, 40u);
  EXPECT_EQ(order_of(sim.venue(), stop_id_).activated_at, kT0);
  EXPECT_FALSE(sim.observe(tape_trade(1, 9.0, 1000, kT0)));  // at ready_at: passed over
  // A print that is passed over uses up no ordinal; the next one becomes 41 even though its own
  // ordinal is 1.
  EXPECT_EQ(sim.venue().last_event_ordinal(), 40u);
  EXPECT_FALSE(sim.observe(tape_trade(1, 9.0, 1000, kT0 + std::chrono::nanoseconds(1))));  // triggers
  EXPECT_EQ(sim.venue().last_event_ordinal(), 41u);
  // The answer turns true on the print that completes the order, one later than the print that
  // triggered it.
  EXPECT_TRUE(sim.observe(tape_trade(1, 9.0, 1000, kT0 + std::chrono::nanoseconds(2))));
  // The order is already settled here, yet a bad price is still refused rather than ignored.
  EXPECT_EQ(failure([&] { sim.observe(tape_trade(1, -1, 1000, kT0 + std::chrono::seconds(1))); }),
            "normalized trade event price must be finite and positive");
}

TEST_F(EvidenceTest, WhatCanNeverSettle) {
  // An empty list of orders counts as not settled, rather than as settled for want of anything
  // open. An order with no ranges to test it against gets the same answer.
  EXPECT_FALSE(evidence_of({}).is_settled_by(tape({9.0, 8.0}, 1000, kT0)));
  EXPECT_FALSE(evidence_of({}).can_advance_without_trade_tape(9.6, 9.8));
  const std::pair<double, double> ranges[] = {{9.6, 9.8}};
  EXPECT_FALSE(evidence_of({}).can_advance_without_trade_tape_over(ranges));
  EXPECT_FALSE(evidence_of({stop_id_}).can_advance_without_trade_tape_over({}));

  // A bracket child whose parent never fills.
  const std::string parent = place(venue_, limit(BrokerSide::Buy, 100, 1.0));
  // 4.0 is well through the child's stop of 4.5, so what holds it back is the parent, whose limit
  // of 1.0 is not touched.
  const std::string child = place(venue_, stop(BrokerSide::Sell, 100, 4.5), false);
  const std::string children[] = {child};
  venue_.link_bracket(parent, children);
  EXPECT_FALSE(evidence_of({child}).is_settled_by(tape({4.0, 3.0, 2.0}, 1000, kT0)));

  EXPECT_EQ(failure([&] { evidence_of({stop_id_, "paper:r:00000404"}).simulator(); }),
            "paper order not found: paper:r:00000404");
}

TEST_F(EvidenceTest, RangesInTurn) {
  const PaperExecutionEvidence evidence = evidence_of({stop_id_});
  const std::pair<double, double> passing[] = {{10.0, 10.2}};
  // 9.4 lies under the stop at 9.50, so the second range fails the whole series although the first
  // is clear.
  const std::pair<double, double> failing[] = {{10.0, 10.2}, {9.4, 9.8}};
  EXPECT_TRUE(evidence.can_advance_without_trade_tape_over(passing));
  EXPECT_FALSE(evidence.can_advance_without_trade_tape_over(failing));
  EXPECT_TRUE(evidence.can_advance_without_trade_tape(9.51, 9.8));

  // A trailing stop follows each range before the next is tested: after
  // (10.6, 11.0) its stop is 10.5, so (10.4, 10.8) reaches it.
  const std::string trail = place(venue_, trailing(BrokerSide::Sell, 10, TrailKind::Amount, 0.5), false, 10.0);
  const PaperExecutionEvidence trailing_evidence = evidence_of({trail});
  const std::pair<double, double> rising[] = {{10.6, 11.0}, {10.4, 10.8}};
  // Taken alone, the same range passes: measured from 10.0 the stop is 9.5, and even after
  // following the high of 10.8 it is only 10.3.
  EXPECT_TRUE(trailing_evidence.can_advance_without_trade_tape(10.4, 10.8));
  EXPECT_FALSE(trailing_evidence.can_advance_without_trade_tape_over(rising));
}

// Evidence is given for the list as a whole: one unfit order, such as the entry limit beside a
// good stop, leaves nothing. An unknown id also yields nothing here, where simulator() throws for
// it.
TEST_F(EvidenceTest, HandlerHandsOutEvidenceOnlyForProtectiveOrders) {
  const std::string entry = place(venue_, limit(BrokerSide::Buy, 10, 9.0));
  OrderRequest moc = request(BrokerSide::Sell, 10, BrokerOrderType::MarketOnClose);
  const std::string auction = place(venue_, moc);
  const std::string nick = place(venue_, stop(BrokerSide::Sell, 10, 9.0, kNick));
  const std::string ended = place(venue_, stop(BrokerSide::Sell, 10, 9.0));
  venue_.cancel_order(ended);
  const struct {
    std::vector<std::string> ids;
    bool given;
  } cases[] = {
      {{stop_id_}, true}, {{}, false},           {{stop_id_, entry}, false}, {{auction}, false},
      {{nick}, false},    {{ended}, false},      {{"missing"}, false},
  };
  for (const auto& c : cases) {
    const auto evidence = paper_execution_evidence(venue_, kSym, c.ids, kT0);
    EXPECT_EQ(evidence.has_value(), c.given) << ::testing::PrintToString(c.ids);
    if (evidence) {
      EXPECT_EQ(evidence->venue_checkpoint, venue_.checkpoint());
      EXPECT_EQ(evidence->order_ids, c.ids);
      EXPECT_EQ(evidence->ready_at, kT0);
    }
  }
}

// Several questions about one evidence at once, each on its own simulator.
TEST_F(EvidenceTest, QuestionsRunSideBySide) {
  const PaperExecutionEvidence evidence = evidence_of({stop_id_});
  const auto settling = tape({9.60, 9.45, 9.40}, 1000, kT0);
  const auto short_of_it = tape({9.60, 9.45, 9.40}, 200, kT0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!evidence.is_settled_by(settling)) ++wrong;
        if (evidence.is_settled_by(short_of_it)) ++wrong;
        if (!evidence.can_advance_without_trade_tape(9.6, 9.9)) ++wrong;
      }
    });
  }
  // The threads hold references to the locals above, so they must end before the test returns and
  // before the count is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
