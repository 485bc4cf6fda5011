// A change of a running run's allocation: paper positions cut through the
// venue, broker positions cut with idempotent client ids, and the cases that
// cut nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "live_execution_test_support.h"
#include "scripted_broker.h"
#include "zir/broker/order_tag.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;

// The capital goes into both the config and the risk limits, because an allocation change must
// update the two together and the tests compare both afterwards.
zir::LiveExecutionHandler paper_handler(double capital = 1000) {
  auto config = config_for();
  config.allocated_capital = capital;
  zir::RiskLimits limits;
  limits.allocated_capital = capital;
  auto handler = handler_for(config, limits);
  handler.last_market_time = kT0;
  return handler;
}

// Live mode takes both the execution mode and the `allow_live` flag. Each call builds a new
// handler with the old capital, which the tests below use to stand for a restarted process.
zir::LiveExecutionHandler live_handler(double capital = 1000) {
  auto config = config_for();
  config.execution_mode = zir::ExecutionMode::Live;
  config.allow_live = true;
  config.allocated_capital = capital;
  return handler_for(config);
}

// The run id "r1" marks the position as the run's own. The market price and average cost differ,
// 50 against 40, so a test can tell which of them priced an order.
zir::BrokerPosition tagged_position(const zir::Ticker& ticker, double qty, std::optional<double> market = 50,
                                    double avg = 40) {
  zir::BrokerPosition p = position_for(ticker, qty);
  p.run_id = "r1";
  p.market_price = market;
  p.avg_cost = avg;
  return p;
}

TEST_F(HandlerTest, PaperCutsFollowTheRatioAndTheLot) {
  struct Case {
    zir::Ticker ticker;
    double qty;
    double new_capital;  // of 1000
    BrokerSide side;
    double cut;
    std::string text_end;
  };
  // The target is the position times new over old capital, rounded toward zero to the lot, and the
  // cut is the rest. 250 at half gives 125, rounded to a lot of 100, so 150 is sold; -30 gives
  // -15, so 15 is bought back.
  const Case cases[] = {
      {kAapl, 100, 500, BrokerSide::Sell, 50, ":AAPL:+100->-50"},
      {kAapl, -30, 500, BrokerSide::Cover, 15, ":AAPL:-30->+15"},
      {kAapl, 1, 600, BrokerSide::Sell, 1, ":AAPL:+1->-1"},  // the target rounds down to nothing
      {kLot100, 250, 500, BrokerSide::Sell, 150, ":LOTC:+250->-150"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_end);
    auto handler = paper_handler();
    handler.paper_positions[c.ticker] = zir::PaperPosition{c.qty, 10, 0};
    const auto change = handler.apply_allocation_change(nullptr, c.new_capital);
    ASSERT_EQ(change.orders.size(), 1u);
    EXPECT_TRUE(change.orders[0].starts_with("paper-deleverage-order:")) << change.orders[0];
    EXPECT_TRUE(change.orders[0].ends_with(c.text_end)) << change.orders[0];
    const auto orders = handler.paper_orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].side, c.side);
    EXPECT_EQ(orders[0].qty, c.cut);
    const auto& request = handler.paper_venue.orders().begin()->second.request;
    EXPECT_EQ(request.order_type, zir::BrokerOrderType::Market);
    EXPECT_EQ(request.role, zir::OrderRole::Exit);
    EXPECT_EQ(request.reason, zir::OrderReason::AllocationRebalance);
    EXPECT_EQ(request.oca_type, 2);
    EXPECT_EQ(request.oca_group, handler.oca_group(c.ticker));
    // The new capital must reach both the config and the risk gate, otherwise later orders would
    // be sized and checked against different amounts.
    EXPECT_EQ(handler.config.allocated_capital, c.new_capital);
    EXPECT_EQ(handler.risk_gate.limits().allocated_capital, c.new_capital);
  }
}

// As at a broker: the run's working paper exits already close part of the
// position, and the cut leaves what they close.
TEST_F(HandlerTest, APaperCutLeavesWhatTheRunsWorkingExitsAlreadyClose) {
  struct Case {
    double exit_qty;
    std::vector<double> cuts;
  };
  // Halving 100 asks for a cut of 50. A working exit of 80 leaves only 20 that can still be sold,
  // so the cut shrinks to 20; an exit of 100 leaves nothing to cut.
  for (const Case& c : {Case{0, {50}}, Case{80, {20}}, Case{100, {}}}) {
    SCOPED_TRACE(c.exit_qty);
    auto handler = paper_handler();
    handler.paper_positions[kAapl] = zir::PaperPosition{100, 10, 0};
    if (c.exit_qty > 0) handler.queue_paper_order(request_for(BrokerSide::Sell, c.exit_qty, kAapl), kT0);
    const std::size_t before = handler.paper_venue.orders().size();
    handler.apply_allocation_change(nullptr, 500);
    std::vector<double> cuts;
    // The exit queued above sits in the same venue, so the cuts are picked out by their reason.
    for (const auto& [id, order] : handler.paper_venue.orders()) {
      if (order.request.reason == zir::OrderReason::AllocationRebalance) cuts.push_back(order.request.qty);
    }
    EXPECT_EQ(cuts, c.cuts);
    // The count shows that the working exit is neither replaced nor doubled: only the cuts are
    // added.
    EXPECT_EQ(handler.paper_venue.orders().size(), before + c.cuts.size());
  }
}

TEST_F(HandlerTest, ACutThatRoundsBelowOneLeavesThePosition) {
  auto handler = paper_handler();
  handler.paper_positions[kAapl] = zir::PaperPosition{10.5, 10, 0};  // 10.395 rounds to 10: a cut of 0.5
  handler.paper_positions[kSym] = zir::PaperPosition{100, 10, 0};    // 99: a cut of 1
  const auto change = handler.apply_allocation_change(nullptr, 990);
  ASSERT_EQ(change.orders.size(), 1u);
  EXPECT_TRUE(change.orders[0].ends_with(":SYM:+100->-1")) << change.orders[0];
}

TEST_F(HandlerTest, AllocationsThatDoNotShrinkPlaceNothing) {
  // The same amount and a larger one both count as no shrinkage: the config takes the new value
  // and the broker is not even asked for its positions.
  for (const double capital : {1000.0, 2500.0}) {
    auto handler = live_handler();
    ScriptedBroker broker;
    broker.positions = {tagged_position(kAapl, 100)};
    EXPECT_TRUE(handler.apply_allocation_change(&broker, capital).orders.empty());
    EXPECT_EQ(handler.config.allocated_capital, capital);
    EXPECT_TRUE(broker.calls().empty());
  }
}

TEST_F(HandlerTest, AnAllocationThatIsNotAFinitePositiveAmountChangesNothing) {
  // NaN needs a check of its own kind, since comparing it with zero is false either way and a
  // plain test for `<= 0` would let it through.
  for (const double capital : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    auto handler = paper_handler();
    EXPECT_EQ(failure([&] { handler.apply_allocation_change(nullptr, capital); }),
              "allocated capital must be a finite positive amount");
    // The refusal comes before the config is touched, so the old 1000 stays.
    EXPECT_EQ(handler.config.allocated_capital, 1000);
  }
}

TEST_F(HandlerTest, BrokerCutsCarryAClientIdAndOnlyTouchTheRunsPositions) {
  auto handler = live_handler();
  // A limit order with no offset carries the reference price unchanged, which makes the choice
  // between market price and average cost visible in `limit_price`.
  handler.config.order_type = zir::BrokerOrderType::Limit;
  handler.config.limit_price_offset_bps = 0;
  ScriptedBroker broker;
  zir::BrokerPosition untagged = position_for(kSym, 80);
  // A position without a run id may have been opened by hand, and one of "r2" belongs to another
  // run; neither may be cut for this run's allocation.
  untagged.run_id.reset();
  zir::BrokerPosition other_run = tagged_position(kLot5, 80);
  other_run.run_id = "r2";
  broker.positions = {tagged_position(kAapl, 100, 0.0, 40), untagged, other_run};
  const auto change = handler.apply_allocation_change(&broker, 500);
  ASSERT_EQ(change.orders, std::vector<std::string>{"B-1"});
  const zir::OrderRequest& placed = broker.placed.at(0);
  EXPECT_EQ(placed.ticker, kAapl);
  EXPECT_EQ(placed.side, BrokerSide::Sell);
  EXPECT_EQ(placed.qty, 50);
  EXPECT_EQ(placed.limit_price, 40) << "a market price of 0 falls back to the average cost";
  EXPECT_EQ(placed.account, "DU1") << "the snapshot's account without one configured";
  // The id is derived from the run, the ticker and the old and new capital, so repeating the same
  // change gives the same id and the earlier order can be recognized.
  EXPECT_EQ(placed.client_order_id, zir::allocation_cut_client_id("r1", kAapl, 1000, 500));
  EXPECT_TRUE(placed.client_order_id->starts_with("alloc-"));
  EXPECT_EQ(placed.client_order_id->size(), 6u + 16u);
}

TEST(AllocationCutClientIdTest, HashesTheCapitalsInShortestDecimals) {
  // FNV-1a of "r1|AAPL|1000|12.5", computed independently of the id's code.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // The capitals appear as "1000" and "12.5", without trailing zeros. A different number format
  // would change the hash, and a repeated change would no longer find its earlier cut.
  for (const char c : std::string_view("r1|AAPL|1000|12.5")) {
    // The cast keeps a byte above 127 from being sign-extended into the upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char expected[32];
  std::snprintf(expected, sizeof expected, "alloc-%016llx", static_cast<unsigned long long>(hash));
  EXPECT_EQ(zir::allocation_cut_client_id("r1", kAapl, 1000.0, 12.5), expected);
  // Capitals that differ only in their decimals must give different ids, so the amounts may not be
  // rounded before hashing.
  EXPECT_NE(zir::allocation_cut_client_id("r1", kAapl, 1000.0, 12.5),
            zir::allocation_cut_client_id("r1", kAapl, 1000.0, 12.25));
}

TEST_F(HandlerTest, ARepeatedChangeFindsItsCutAtTheBrokerAndSendsNothing) {
  ScriptedBroker broker;
  broker.positions = {tagged_position(kAapl, 100), tagged_position(kSym, -40)};
  auto first = live_handler();
  ASSERT_EQ(first.apply_allocation_change(&broker, 500).orders.size(), 2u);

  // The crash came before the new capital was stored: the repeat starts
  // from the old one. The first cut has filled by now, the second works.
  zir::BrokerExecution filled = execution_for("X.1", kAapl, BrokerSide::Sell, 50, 50, zir::OrderRole::Exit);
  // The reference ties the fill to the cut. With the order then erased from the book, the
  // execution is the only trace of it, while the second cut is still found among the orders.
  filled.order_ref = broker.book.at(0).order_ref;
  broker.executions = {filled};
  broker.book.erase(broker.book.begin());
  // The new handler starts again from 1000 and the broker still lists the old positions of 100 and
  // -40. Judging by positions alone it would cut both a second time.
  auto repeat = live_handler();
  const auto change = repeat.apply_allocation_change(&broker, 500);
  EXPECT_TRUE(change.orders.empty());
  ASSERT_EQ(change.notes.size(), 2u);
  const std::string aapl_tag = broker.placed.at(0).order_tag();
  EXPECT_EQ(change.notes[0], "allocation cut " + aapl_tag + " already at the broker");
  // Both placements are those of the first handler; the repeat added none.
  EXPECT_EQ(broker.count("place_order"), 2u);
}

TEST_F(HandlerTest, AnotherWorkingCutOfTheTickerIsNotJoinedByASecond) {
  ScriptedBroker broker;
  broker.positions = {tagged_position(kAapl, 100)};
  auto first = live_handler();
  ASSERT_EQ(first.apply_allocation_change(&broker, 800).orders.size(), 1u);
  // Going from 1000 to 500 gives another client id than going from 1000 to 800, so the id cannot
  // reveal the first cut. The working order for the same ticker has to.
  auto second = live_handler();  // a different change from the same stored capital
  const auto change = second.apply_allocation_change(&broker, 500);
  EXPECT_TRUE(change.orders.empty());
  EXPECT_EQ(change.notes, std::vector<std::string>{"allocation cut for AAPL skipped: an earlier cut is still working"});
}

// The run's working exits already close part of the position: a cut beyond
// the rest would, once both fill, take the position across zero.
TEST_F(HandlerTest, ACutLeavesWhatTheRunsWorkingExitsAlreadyClose) {
  struct Case {
    const char* name;
    double exit_qty;
    double exit_filled;
    std::vector<double> cuts;
  };
  // In the last case 30 shares are held and half of them, 15, would be cut, but the 30 still open
  // on the exit already close them all. Counting the full exit quantity of 100 instead of its
  // remainder would misjudge what is left.
  const Case cases[] = {
      {"no exit working", 0, 0, {50}},
      {"an exit of part of it", 80, 0, {20}},
      {"an exit of all of it", 100, 0, {}},
      {"an exit part filled", 100, 70, {}},  // 30 of it left to close 30 held
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBroker broker;
    // The position is reduced by what the exit has filled, as a broker would report it, so held
    // and still-open quantities fit together.
    broker.positions = {tagged_position(kAapl, 100 - c.exit_filled)};
    if (c.exit_qty > 0) {
      broker.list(working_order("X-1", kAapl, BrokerSide::Sell, c.exit_qty, c.exit_filled, zir::OrderRole::Exit));
    }
    auto handler = live_handler();
    handler.apply_allocation_change(&broker, 500);
    std::vector<double> cuts;
    for (const zir::OrderRequest& placed : broker.placed) cuts.push_back(placed.qty);
    EXPECT_EQ(cuts, c.cuts);
  }
}

TEST_F(HandlerTest, AFailedPlacementStopsTheCutsAfterIt) {
  ScriptedBroker broker;
  broker.positions = {tagged_position(kAapl, 100), tagged_position(kSym, 100), tagged_position(kLot5, 100)};
  // The second placement throws. The first order stays placed and the third is not attempted,
  // which is why two calls are counted for one placed order.
  broker.fail_place_at = 2;
  auto handler = live_handler();
  EXPECT_EQ(failure([&] { handler.apply_allocation_change(&broker, 500); }), "venue closed");
  EXPECT_EQ(broker.placed.size(), 1u);
  EXPECT_EQ(broker.count("place_order"), 2u);
  // The config takes the new capital even though a placement failed, so it is not rolled back with
  // the exception.
  EXPECT_EQ(handler.config.allocated_capital, 500) << "the new capital stands";
}

}  // namespace
