// Sizing and position quantities, and what of a broker account the run owns.
#include "live_execution_test_support.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;

// Runs the sizing function over a table with equity fixed at 1000. Rows with an empty error must
// return the listed shares, the others must throw exactly the listed text.
TEST_F(HandlerTest, SharesBySizingMethod) {
  struct Case {
    const char* name;
    zir::Ticker ticker;
    // A raw integer rather than an enum, so the table can also pass a number that is no sizing
    // method, such as 7.
    std::int64_t method;
    double value, price, current, multiplier;
    double shares;
    std::string error;
  };
  // Fractions and part lots round down: 10000 / 50 = 200 shares is two lots of 100 but no whole
  // lot of 300, so 0, and 12.7 x 2 = 25.4 gives 25. Percent of a short uses the size without its
  // sign, 50 % of 30 = 15, and leaves the multiplier 7 out. The zero price row fails although a
  // share count needs no price to size. 1e300 / 1e-10 overflows a double to inf, and 1e17 lies
  // beyond 2^53, where doubles no longer hold every whole number.
  const std::vector<Case> cases = {
      {"value", kSym, 1, 10000, 50, 0, 1, 200, ""},
      {"value, lot 100", kLot100, 1, 10000, 50, 0, 1, 200, ""},
      {"value, lot 300", kLot300, 1, 10000, 50, 0, 1, 0, ""},
      {"percent of equity", kSym, 2, 50, 50, 0, 1, 10, ""},  // 50 % of 1000
      {"percent of a short", kSym, 3, 50, 50, -30, 7, 15, ""},
      {"shares", kSym, 4, 12.7, 50, 0, 2, 25, ""},
      {"none", kSym, 0, 100, 50, 0, 1, 0, ""},
      {"unknown method", kSym, 7, 100, 50, 0, 1, 0, "invalid ZIR position size method: 7"},
      {"zero multiplier", kSym, 4, 100, 50, 0, 0, 0, "invalid PositionSizeMultiplier for live sizing: 0"},
      {"zero price", kSym, 4, 100, 0, 0, 1, 0, "live order sizing requires a finite positive close price"},
      {"infinite", kSym, 1, 1e300, 1e-10, 0, 1, 0, "live order sizing produced an unusable quantity: inf"},
      {"past 2^53", kSym, 4, 1e17, 50, 0, 1, 0,
       "live order sizing produced an unusable quantity: 100000000000000000"},
  };
  for (const Case& c : cases) {
    double got = -1;
    const std::string error = failure(
        [&] { got = zir::calc_live_order_shares(c.ticker, c.method, c.value, c.price, 1000, c.current, c.multiplier); });
    // A row without error text expects the marker for a call that did not throw, so an unexpected
    // throw and a missing one both fail here.
    EXPECT_EQ(error, c.error.empty() ? "(no failure)" : c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(got, c.shares) << c.name;
    }
  }
}

TEST_F(HandlerTest, BrokerLiveRunPositionIsTheLedgerBackedByTheBroker) {
  auto handler = broker_live_handler();
  // The ledger now says long 10. The broker lists below decide how much of that counts.
  handler.reconciler.ingest_execution(execution_for("e1", kAapl, BrokerSide::Buy, 10, 100));
  const std::vector<zir::BrokerPosition> long6 = {position_for(kAapl, 6)};
  const std::vector<zir::BrokerPosition> short6 = {position_for(kAapl, -6)};
  // The smaller of ledger 10 and held 6 counts. A broker short of 6 backs none of a long ledger,
  // and a ticker with neither ledger nor holding gives 0.
  EXPECT_EQ(handler.current_qty_for(long6, kAapl), 6);
  EXPECT_EQ(handler.current_qty_for(short6, kAapl), 0);
  EXPECT_EQ(handler.current_qty_for({}, kSym), 0);
}

TEST_F(HandlerTest, ReducibleQuantityLeavesOutWorkingExits) {
  auto handler = handler_for();
  zir::BrokerAccountSnapshot snapshot;
  snapshot.positions = {position_for(kAapl, 100)};
  snapshot.open_orders = {working_order("x1", kAapl, BrokerSide::Sell, 40, 10, zir::OrderRole::Exit),
                          // entries and filled orders do not count
                          working_order("x2", kAapl, BrokerSide::Sell, 50, 0, zir::OrderRole::Entry),
                          working_order("x3", kAapl, BrokerSide::Sell, 50, 0, zir::OrderRole::Exit,
                                        zir::BrokerOrderStatus::Filled)};
  // The exit x1 still has 40 - 10 = 30 to sell, so 100 - 30 = 70 can be reduced further. The
  // account is long, which leaves nothing to cover.
  EXPECT_EQ(handler.reducible_qty_for(snapshot, kAapl, BrokerSide::Sell), 70);
  EXPECT_EQ(handler.reducible_qty_for(snapshot, kAapl, BrokerSide::Cover), 0);
  // The net position counts every working order: 100 - 30 - 50.
  EXPECT_EQ(handler.net_qty_for(snapshot, kAapl), 20);
}

TEST(LiveOwnership, SameBrokerInstrument) {
  const auto ib = [](std::int64_t id, std::string symbol) {
    zir::IbContract c;
    c.symbol = std::move(symbol);
    c.contract_id = id;
    c.security_type = "STK";
    return zir::Ticker(c);
  };
  struct Case {
    zir::Ticker a, b;
    bool same;
  };
  // When both sides carry a contract id, the ids decide: equal ids match despite different
  // symbols, different ids do not match despite the same symbol. An id of 0 counts as none, and
  // the symbols are compared instead.
  const std::vector<Case> cases = {
      {ib(101, "AAPL"), kAapl, true},
      {ib(101, "AAPL"), ib(0, "AAPL"), true},
      {ib(101, "AAPL"), ib(202, "AAPL"), false},
      {ib(101, "AAPL"), ib(101, "APPLE"), true},
      {kAapl, kSym, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zir::same_broker_instrument(c.a, c.b), c.same) << c.a.to_string() << " / " << c.b.to_string();
  }
}

TEST(LiveOwnership, LedgerBackedByTheBroker) {
  struct Case {
    double ledger, held, backed;
  };
  // The result keeps the ledger's sign and takes the smaller size, so -50 against -30 gives -30.
  // Opposite sides give 0, and a rounding remainder such as 2e-16 counts as flat.
  for (const Case& c : {Case{-50, 30, 0}, Case{-50, -30, -30}, Case{2e-16, 30, 0}, Case{20, 30, 20}, Case{5, 0, 0}}) {
    const std::vector<zir::BrokerPosition> positions = {position_for(kAapl, c.held)};
    EXPECT_EQ(zir::ledger_qty_backed_by_broker(positions, kAapl, c.ledger), c.backed) << c.ledger << " vs " << c.held;
  }
}

TEST_F(HandlerTest, ClosableAndReportedOwnedPositions) {
  auto handler = broker_live_handler();
  handler.accounting.executions.push_back(execution_for("e1", kAapl, BrokerSide::Buy, 100, 10));
  handler.reconciler.ingest_execution(handler.accounting.executions.back());
  // The spec holds no stops. It is here to name the ticker a third time, beside the execution and
  // the broker position.
  handler.cached_protectives["AAPL"] = zir::CachedProtectiveSpec{kAapl, {}};
  zir::BrokerAccountSnapshot snapshot;
  snapshot.positions = {position_for(kAapl, 60)};
  const auto owned = handler.run_owned_positions(snapshot);
  ASSERT_EQ(owned.size(), 1u) << "reached through an execution, a position and a cached spec: one row";
  // The reported row keeps the ledger's 100 even though the broker holds 60; the closable quantity
  // below is what gets capped at 60.
  EXPECT_EQ(owned[0].qty, 100);
  EXPECT_EQ(owned[0].run_id, "r1");
  const auto closable = handler.closable_owned_positions(snapshot);
  ASSERT_EQ(closable.size(), 1u);
  EXPECT_EQ(closable[0].qty, 60);
  EXPECT_TRUE(handler.closable_owned_positions({}).empty()) << "nothing held at the broker: nothing to close";
}

TEST_F(HandlerTest, AClosedContractIsReportedAsAFlatRowWithItsRealizedPnl) {
  auto config = config_for();
  config.execution_mode = zir::ExecutionMode::Live;
  config.allow_live = true;
  config.capital_currency = "USD";
  auto handler = handler_for(config);
  // Buying 10 at 100 and selling 10 at 101.25 realizes 10 x 1.25 = 12.5 and leaves the ledger
  // flat.
  for (auto e : {execution_for("e1", kAapl, BrokerSide::Buy, 10, 100),
                 execution_for("e2", kAapl, BrokerSide::Sell, 10, 101.25, zir::OrderRole::Exit)}) {
    handler.accounting.executions.push_back(e);
    handler.reconciler.ingest_execution(e);
  }
  const auto rows = handler.current_owned_positions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].qty, 0);
  EXPECT_DOUBLE_EQ(*rows[0].realized_pnl, 12.5);
  EXPECT_EQ(rows[0].market_value, 0.0);
  // The currency comes from capital_currency in the config above.
  EXPECT_EQ(rows[0].pnl_currency, "USD");
  // A paper run reports none; a round trip at one price leaves no row.
  EXPECT_TRUE(handler_for().current_owned_positions().empty());
  auto even = broker_live_handler();
  even.accounting.executions = {execution_for("e1", kAapl, BrokerSide::Buy, 10, 100),
                                execution_for("e2", kAapl, BrokerSide::Sell, 10, 100, zir::OrderRole::Exit)};
  EXPECT_TRUE(even.current_owned_positions().empty());
}

TEST_F(HandlerTest, AdoptedOpenOrdersUpdateTheirIntents) {
  auto handler = handler_for();
  // The two intents differ in status alone, so any difference after adoption comes from the status
  // they started with.
  for (const char* id : {"i-live", "i-dispatching"}) {
    zir::LiveOrderIntent intent;
    intent.intent_id = id;
    intent.ticker = kAapl;
    intent.status = std::string(id) == "i-live" ? zir::LiveIntentStatus::Acknowledged
                                                 : zir::LiveIntentStatus::Dispatching;
    handler.intents[id] = intent;
  }
  zir::BrokerAccountSnapshot snapshot;
  for (const char* id : {"i-live", "i-dispatching"}) {
    // The order is Inactive at the broker with 3 of 10 filled, which tests a dead order that still
    // has a fill to carry over.
    auto order = working_order(std::string("b-") + id, kAapl, BrokerSide::Buy, 10, 3, zir::OrderRole::Entry,
                               zir::BrokerOrderStatus::Inactive);
    // The tag ends in the intent id, which ties the broker order back to its intent; the broker's
    // own order id is not yet known to the handler.
    order.order_ref = zir::build_order_tag_with_reason("r1", kAapl, zir::OrderRole::Entry, std::nullopt, id);
    snapshot.open_orders.push_back(order);
  }
  handler.adopt_open_orders(snapshot);
  const auto& live = handler.intents.at("i-live");
  // Inactive turns an acknowledged intent into Rejected, while the 3 filled shares are kept.
  EXPECT_EQ(live.status, zir::LiveIntentStatus::Rejected);
  EXPECT_EQ(live.broker_order_ids, std::vector<std::string>{"b-i-live"});
  EXPECT_EQ(live.filled_qty, 3);
  const auto& dispatching = handler.intents.at("i-dispatching");
  // An intent still dispatching records the broker id but keeps its status.
  EXPECT_EQ(dispatching.status, zir::LiveIntentStatus::Dispatching);
  EXPECT_EQ(dispatching.broker_order_ids, std::vector<std::string>{"b-i-dispatching"});
  handler.adopt_open_orders(snapshot);
  EXPECT_EQ(handler.intents.at("i-live").broker_order_ids.size(), 1u) << "an id is added once";
}

TEST_F(HandlerTest, ExposureHistory) {
  // Null means no broker snapshot is given, so the answer rests on the handler's own records,
  // which are empty here.
  EXPECT_FALSE(handler_for().has_exposure_history_with(nullptr));
  auto executed = handler_for();
  executed.accounting.executions.push_back(execution_for("e1", kAapl, BrokerSide::Buy, 1, 10));
  EXPECT_TRUE(executed.has_exposure_history_with(nullptr));

  struct Case {
    zir::PaperOrderState state;
    bool history;
  };
  // A partial fill counts through the order's state. Filled and Missed add nothing by themselves;
  // executed quantity counts through the executions, as above.
  for (const Case& c : {Case{zir::PaperOrderState::PartiallyFilled, true}, Case{zir::PaperOrderState::Filled, false},
                        Case{zir::PaperOrderState::Missed, false}}) {
    auto handler = handler_for();
    const std::string id = handler.queue_paper_order(request_for(BrokerSide::Buy, 10), kT0);
    // The state is overwritten directly, so no execution is recorded and the result depends on the
    // state alone.
    handler.paper_venue.order_mut(id).state = c.state;
    EXPECT_EQ(handler.has_exposure_history_with(nullptr), c.history) << zir::to_string(c.state);
  }
  // A working order of the run at the broker counts once a snapshot is given.
  zir::BrokerAccountSnapshot snapshot;
  snapshot.open_orders = {working_order("b1", kAapl, BrokerSide::Buy, 5, 0, zir::OrderRole::Entry)};
  // This handler has no executions or paper orders, so the unfilled order b1 is the sole source of
  // the history.
  const auto fresh = handler_for();
  EXPECT_TRUE(fresh.has_exposure_history_with(&snapshot));
}

}  // namespace
