// A paper run's fills booked into its positions, fees and records, and the
// book it reports from them.
#include <cmath>
#include <limits>

#include "live_execution_test_support.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;

const zir::Ticker kEs = zir::Ticker::symbol("ES=H25");  // point value 50 in the fixture index

// Booking looks an execution's order up in the handler, so a test queues an order with order_of
// first and passes its id to execution; an id the handler never issued gives no fill at all.
class PaperFillsTest : public HandlerTest {
 protected:
  // A queued paper order of the ticker, so that its executions are booked.
  std::string order_of(zir::LiveExecutionHandler& handler, const zir::Ticker& ticker, BrokerSide side = BrokerSide::Buy) {
    return handler.queue_paper_order(request_for(side, 1000, ticker), kT0);
  }
  // Ids and times come from one counter raised before use, so a test's executions differ and move
  // forward in time: the first is paper-exec:1 at kT0 + 250 ms, the second paper-exec:2 at kT0 +
  // 500 ms.
  zir::PaperExecution execution(const std::string& order_id, const zir::Ticker& ticker, BrokerSide side, double qty,
                                double price) {
    zir::PaperExecution e;
    e.execution_id = "paper-exec:" + std::to_string(++sequence_);
    e.order_id = order_id;
    e.ticker = ticker;
    e.side = side;
    e.qty = qty;
    e.price = price;
    e.time = kT0 + std::chrono::milliseconds(sequence_ * 250);
    return e;
  }
  // Back at 0 for each test, because gtest builds a new fixture object. The expected fill time
  // ending in .250 relies on that, being the first execution of its test.
  int sequence_ = 0;
};

TEST_F(PaperFillsTest, PositionsAverageInRealizeOutAndReverse) {
  struct Step {
    BrokerSide side;
    double qty, price;
    // The position expected after the step. The realized amount accumulates over the steps of a
    // case; it is not the gain of the single fill.
    double want_qty, want_avg, want_realized;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first row, selling 40 at 12 against a cost of 10 realizes 80 and keeps the cost at 10.
  // Selling 100 at 11 closes the other 60 for 60 more, 140 in total, and the 40 left over open a
  // short at 11. In the averaging row, (10 * 10 + 30 * 14) / 40 = 13.
  const std::vector<Case> cases = {
      {"long, reduce, reverse",
       {{BrokerSide::Buy, 100, 10, 100, 10, 0}, {BrokerSide::Sell, 40, 12, 60, 10, 80},
        {BrokerSide::Sell, 100, 11, -40, 11, 140}}},
      {"short then cover flat", {{BrokerSide::Short, 10, 50, -10, 50, 0}, {BrokerSide::Cover, 10, 45, 0, 0, 50}}},
      {"adding averages", {{BrokerSide::Buy, 10, 10, 10, 10, 0}, {BrokerSide::Buy, 30, 14, 40, 13, 0}}},
      {"zero quantity changes nothing", {{BrokerSide::Buy, 10, 10, 10, 10, 0}, {BrokerSide::Sell, 0, 99, 10, 10, 0}}},
  };
  for (const Case& c : cases) {
    auto handler = handler_for();
    // One buy order carries the steps of both directions: the booking takes the side from the
    // execution, not from the order.
    const std::string order = order_of(handler, kSym);
    for (const Step& step : c.steps) {
      const auto e = execution(order, kSym, step.side, step.qty, step.price);
      // The span only points at the local execution, which has to outlive the call.
      const auto ingest = handler.ingest_paper_executions(std::span(&e, 1));
      ASSERT_EQ(ingest.fills.size(), 1u) << c.name;  // a zero quantity still gives its record
      const zir::PaperPosition& p = handler.paper_positions.at(kSym);
      EXPECT_DOUBLE_EQ(p.qty, step.want_qty) << c.name;
      EXPECT_DOUBLE_EQ(p.avg_cost, step.want_avg) << c.name;
      EXPECT_DOUBLE_EQ(p.realized_pnl, step.want_realized) << c.name;
    }
  }
}

TEST_F(PaperFillsTest, FillRecordsCarryNotionalCommissionAndOffsetTime) {
  auto config = config_for();
  config.capital_currency = "USD";
  auto handler = handler_for(config);
  // The modeled fee is looked up by the ticker's text, and 1.5 is what the order ends up paying.
  // Both fills below belong to one order, so the fee must not be charged twice.
  handler.paper_commissions["ES=H25"] = zir::LiveCommissionModel{2, 1.5};
  const std::string order = order_of(handler, kEs);
  const std::vector<zir::PaperExecution> executions = {execution(order, kEs, BrokerSide::Buy, 2, 4000),
                                                       execution(order, kEs, BrokerSide::Buy, 1, 4001)};
  const auto ingest = handler.ingest_paper_executions(executions);
  ASSERT_EQ(ingest.fills.size(), 2u);
  const zir::LiveFillRecord& first = ingest.fills[0];
  // 2 contracts * 4000 * point value 50 = 400000; without the point value it would be 8000.
  EXPECT_EQ(first.notional, 400000);
  EXPECT_EQ(first.commission, (zir::BrokerCommission{1.5, "USD"}));
  EXPECT_EQ(ingest.fills[1].commission, (zir::BrokerCommission{0, "USD"}));  // per order: later fills free
  // The milliseconds stay in the text, and UTC is written as the offset +00:00 rather than as Z.
  EXPECT_EQ(first.time, "2025-03-14T20:00:00.250+00:00");
  EXPECT_TRUE(first.paper);
  EXPECT_EQ(first.order_id, order);
  EXPECT_EQ(ingest.touched, (std::set<std::string>{"ES=H25"}));
  // Fees are kept per order id and add up over its fills: 1.5 for the first and 0 for the second.
  EXPECT_DOUBLE_EQ(handler.paper_fees.at(order).commission, 1.5);
  // The reconciler took the fills under the order's tag.
  const auto* ledger = handler.reconciler.ledger("r1", kEs);
  ASSERT_NE(ledger, nullptr);
  // The ledger adds both fills, 2 + 1 = 3 contracts, without the point value.
  EXPECT_DOUBLE_EQ(ledger->filled_position, 3);

  auto bare = handler_for();  // no capital currency: the fee is kept but not put on the record
  bare.paper_commissions["SYM"] = zir::LiveCommissionModel{2, 1.5};
  const std::string bare_order = order_of(bare, kSym);
  const auto e = execution(bare_order, kSym, BrokerSide::Buy, 5, 10);
  EXPECT_EQ(bare.ingest_paper_executions(std::span(&e, 1)).fills.at(0).commission, std::nullopt);
  EXPECT_DOUBLE_EQ(bare.paper_fees.at(bare_order).commission, 1.5);
}

TEST_F(PaperFillsTest, ExecutionsThatCannotBeBookedAreSkippedOrFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double qty, price;
  };
  // A quantity or price that is not finite would be stored as null and make
  // the run's state unreadable: no fee, no position, no record.
  for (const Case& c : std::vector<Case>{{"nan price", 10, nan}, {"inf price", 10, inf}, {"nan qty", nan, 10}}) {
    // A new handler per row, so that a position or fee left by one bad execution cannot hide
    // behind another row.
    auto handler = handler_for();
    const std::string order = order_of(handler, kSym);
    const auto e = execution(order, kSym, BrokerSide::Buy, c.qty, c.price);
    const auto ingest = handler.ingest_paper_executions(std::span(&e, 1));
    EXPECT_TRUE(ingest.fills.empty()) << c.name;
    EXPECT_TRUE(ingest.touched.empty()) << c.name;
    EXPECT_FALSE(handler.paper_positions.contains(kSym)) << c.name;
    EXPECT_FALSE(handler.paper_fees.contains(order)) << c.name;
  }

  auto handler = handler_for();
  const std::string order = order_of(handler, kSym);
  // The id has the right form for run r1, but the only order queued here is number 00000001, so
  // nothing can be booked to it. Such an execution is skipped without an error.
  const auto unknown = execution("paper:r1:00000099", kSym, BrokerSide::Buy, 10, 10);
  const auto ingest = handler.ingest_paper_executions(std::span(&unknown, 1));
  EXPECT_TRUE(ingest.fills.empty());
  EXPECT_TRUE(ingest.touched.empty());

  handler.paper_commissions["SYM"] = zir::LiveCommissionModel{2, -1};
  // This execution is bookable in itself, with a known order and finite numbers, so the negative
  // fee is the one reason left to fail. Unlike the skipped cases, a bad fee model throws.
  const std::vector<zir::PaperExecution> executions = {execution(order, kSym, BrokerSide::Buy, 10, 10)};
  EXPECT_EQ(failure([&] { handler.ingest_paper_executions(executions); }), "invalid modeled commission");
}

TEST_F(PaperFillsTest, ExecutionBarsMarkFillAndReconcileTouchedTickers) {
  auto handler = handler_for();
  const std::string order = order_of(handler, kSym);
  // A queued order first waits for market data. It has to be marked ready before the bar arrives,
  // or the bar would find no order it may fill.
  handler.paper_venue.mark_market_data_ready(order, kT0);
  zir::PaperExecutionBar bar;
  bar.ticker = kSym;
  bar.ordinal = 1;
  bar.open = 10, bar.high = 11, bar.low = 9, bar.close = 10.5;
  bar.start_time = kT0 + std::chrono::minutes(1);
  bar.end_time = kT0 + std::chrono::hours(24);
  std::vector<std::set<std::string>> reconciled;
  const auto fills = handler.process_paper_execution_bar(bar, [&](const auto& touched) { reconciled.push_back(touched); });
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].qty, 1000);
  EXPECT_EQ(handler.last_marks.at("SYM"), 10.5);
  // The market clock moves to the end of the bar, not to its start.
  EXPECT_EQ(handler.last_market_time, bar.end_time);
  // The callback ran once, after the fills were booked, with the set of tickers they touched.
  EXPECT_EQ(reconciled, (std::vector<std::set<std::string>>{{"SYM"}}));

  bar.ordinal = 2;
  bar.open = bar.high = bar.low = 1;
  bar.close = -1;  // not well formed: the mark is stored before the venue refuses it
  EXPECT_EQ(failure([&] { handler.process_paper_execution_bar(bar, nullptr); }),
            "paper execution bar must contain valid, ordered OHLC prices");
  // The close of -1 is stored as a mark of 0, which replaces the 10.5 of the first bar although
  // the bar itself was refused.
  EXPECT_EQ(handler.last_marks.at("SYM"), 0);

  // The bar is still the malformed one, yet a broker-live handler raises no error: it leaves
  // before the bar is checked and before the market clock moves.
  auto live = broker_live_handler();
  EXPECT_TRUE(live.process_paper_execution_bar(bar, nullptr).empty());
  EXPECT_EQ(live.last_market_time, std::nullopt);
  EXPECT_TRUE(live.finalize_paper_auction(kSym, zir::AuctionPhase::Opening, nullptr).empty());
}

TEST_F(PaperFillsTest, ReportRowsMarkAtFrontierThenLastMarkThenCost) {
  struct Case {
    const char* name;
    std::optional<double> frontier_close;
    std::optional<double> last_mark;
    double qty, avg, want_price, want_unrealized;
  };
  // Unrealized gain is (price - cost) * signed quantity: (12 - 10) * 100 = 200 for the long, (45 -
  // 50) * -10 = 50 for the short. A mark of 0 counts as no mark, so that row falls back to the
  // cost of 10 and shows no gain.
  const std::vector<Case> cases = {
      {"frontier close", 12, 11.5, 100, 10, 12, 200},
      {"last mark", std::nullopt, 11.5, 100, 10, 11.5, 150},
      {"no mark", std::nullopt, std::nullopt, 100, 10, 10, 0},
      {"zero marks", 0, 0, 100, 10, 10, 0},
      {"short marked lower", 45, std::nullopt, -10, 50, 45, 50},
  };
  for (const Case& c : cases) {
    auto handler = handler_for();
    handler.paper_positions[kSym] = zir::PaperPosition{c.qty, c.avg, 0};
    if (c.last_mark) handler.last_marks["SYM"] = *c.last_mark;
    FrontierBuilder frontier;
    if (c.frontier_close) {
      // A hold signal is enough to give the frontier an update of the ticker; its close is then
      // overwritten with the row's, even when that is 0.
      frontier.update(kSym, signals_for("hold"));
      frontier.frontier.updates.back().bar.c = *c.frontier_close;
    }
    const auto rows = handler.build_paper_report(frontier);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_DOUBLE_EQ(rows[0].market_price, c.want_price) << c.name;
    EXPECT_DOUBLE_EQ(rows[0].unrealized_pnl, c.want_unrealized) << c.name;
    EXPECT_DOUBLE_EQ(rows[0].realized_pnl, 0) << c.name;
  }
}

TEST_F(PaperFillsTest, ReportScalesFuturesAndChargesFees) {
  auto handler = handler_for();
  EXPECT_EQ(handler.paper_book_pnl(FrontierBuilder{}), 0);
  // Open gain is (4010 - 4000) * 2 * 50 = 1000. The stored realized 1 is scaled by the point value
  // as well, and the fee comes off afterwards: 1 * 50 - 4.5 = 45.5.
  handler.paper_positions[kEs] = zir::PaperPosition{2, 4000, 1};
  handler.paper_fees["paper:r1:00000001"] = zir::PaperFee{kEs, 4.5};
  handler.last_marks["ES=H25"] = 4010;
  // A closed position that paid fees keeps a row; one that paid none is left out.
  handler.paper_positions[kSym] = zir::PaperPosition{0, 0, 0};
  handler.paper_fees["paper:r1:00000002"] = zir::PaperFee{kSym, 2};
  handler.paper_positions[kAapl] = zir::PaperPosition{0, 0, 0};
  auto rows = handler.build_paper_report(FrontierBuilder{});
  ASSERT_EQ(rows.size(), 2u);
  // Sorting by ticker text makes the indexes below fixed, with ES=H25 before SYM, whatever order
  // the report gives its rows in.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.ticker.to_string() < b.ticker.to_string(); });
  EXPECT_DOUBLE_EQ(rows[0].unrealized_pnl, 1000);
  EXPECT_DOUBLE_EQ(rows[0].realized_pnl, 45.5);
  EXPECT_EQ(rows[1].ticker, kSym);
  EXPECT_DOUBLE_EQ(rows[1].realized_pnl, -2);
  // The book's result is the sum of both rows after fees, 1043.5.
  EXPECT_DOUBLE_EQ(handler.paper_book_pnl(FrontierBuilder{}), 1000 + 45.5 - 2);
}

TEST_F(PaperFillsTest, ResultHashFingerprintsTheVenue) {
  auto handler = handler_for();
  // A literal pins the hash of a venue without orders, so a change in what is hashed, or how,
  // shows up here.
  EXPECT_EQ(handler.paper_result_hash(), "3202aebe75deb6cf");
  auto other = handler_for();
  const std::string id = order_of(handler, kSym);
  order_of(other, kSym);
  EXPECT_EQ(handler.paper_result_hash(), other.paper_result_hash());
  // Changing nothing but one order's state must change the hash; the ids and requests of the two
  // venues are still equal.
  handler.paper_venue.order_mut(id).state = zir::PaperOrderState::Cancelled;
  EXPECT_NE(handler.paper_result_hash(), other.paper_result_hash());
}

}  // namespace
