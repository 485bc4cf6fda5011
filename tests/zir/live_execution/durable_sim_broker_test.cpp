// The durable simulated broker: its order rules, fills by hand and by bar,
// OCA groups, positions, the book's refusals, and a book that outlives a
// process killed right after a call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/sim/durable_sim_broker.h"

namespace {

using zir::BrokerOrderStatus;
using zir::BrokerOrderType;
using zir::BrokerSide;
using zir::DurableSimBroker;
using zir::make_utc;
using zir::OrderRequest;
using zir::SimBook;

// These tests drive a simulated broker whose whole state lives in a book file on disk, so separate
// broker objects over one path act as one broker. The fixture makes a fresh book in its own
// temporary folder. A test then places orders and moves them on either with a fill by hand or with
// a price bar, and reads back statuses, positions and executions. Time is the book's own clock:
// orders are stamped with it and later bars advance it, so a test must step its bar times forward
// to get fills.
const zir::Ticker kAapl = zir::Ticker::symbol("AAPL");
const zir::UtcDateTime kT0 = make_utc(2025, 3, 14, 14, 30);

// Builds a valid live AAPL order; the price arguments stay empty unless the type needs them. Each
// request carries the client order id "i1", and the broker still gives repeated ones their own
// order numbers, so that id does not make a second order a duplicate.
OrderRequest request(BrokerSide side, double qty, BrokerOrderType type = BrokerOrderType::Market,
                     std::optional<double> limit = std::nullopt, std::optional<double> stop = std::nullopt) {
  OrderRequest r;
  r.ticker = kAapl;
  r.side = side;
  r.qty = qty;
  r.order_type = type;
  r.limit_price = limit;
  r.stop_price = stop;
  r.run_id = "r1";
  r.execution_mode = zir::ExecutionMode::Live;
  r.allow_live = true;
  r.client_order_id = "i1";
  return r;
}

zir::Bar bar(double o, double h, double l, double c, zir::UtcDateTime t) { return zir::Bar{o, h, l, c, 0, t}; }

class DurableSimBrokerTest : public ::testing::Test {
 protected:
  // Account and cash are overwritten whatever the caller passes; the other fields of initial are
  // kept. Creating fails when the file already exists, so a test that calls this again must remove
  // path_ first.
  DurableSimBroker open_book(SimBook initial = {}) {
    initial.account = "DU1";
    initial.cash = 1000;
    DurableSimBroker::create(path_, initial);
    return DurableSimBroker(path_);
  }
  // A book whose clock stands at kT0, so orders are placed then.
  DurableSimBroker clocked_book() {
    SimBook initial;
    initial.clock = kT0;
    return open_book(initial);
  }

  // Must stay declared before path_, whose initializer uses it: members are initialized in
  // declaration order.
  test_support::TempFolder dir_;
  std::filesystem::path path_ = dir_ / "book.json";
};

TEST_F(DurableSimBrokerTest, OrdersFollowTheSimulatedRulesAndEndedOrdersStay) {
  const DurableSimBroker broker = open_book();
  const std::string first = broker.place_order(request(BrokerSide::Buy, 10));
  const std::string second = broker.place_order(request(BrokerSide::Sell, 5));
  EXPECT_EQ(first, "SIM-1");
  EXPECT_EQ(second, "SIM-2");

  // Another object over the same file sees the same broker.
  const DurableSimBroker other(path_);
  // Open orders come back in the order they were placed, which the index checks below rely on.
  const std::vector<zir::BrokerOrder> open = other.get_open_orders();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].status, BrokerOrderStatus::Submitted);
  // The tag is computed from the request alone, so an equal request built here gives the same
  // text.
  EXPECT_EQ(open[0].order_ref, request(BrokerSide::Buy, 10).order_tag());
  EXPECT_EQ(open[0].account, "DU1");
  EXPECT_EQ(other.await_order_ack(first, kT0), BrokerOrderStatus::Submitted);
  // An id the book does not hold is answered with a status, not with an exception.
  EXPECT_EQ(other.await_order_ack("SIM-99", kT0), BrokerOrderStatus::Unknown);

  other.cancel_order(first);
  other.cancel_order(first);       // an ended order stays as it is
  other.cancel_order("SIM-404");   // an unknown id is no failure
  EXPECT_EQ(broker.await_order_ack(first, kT0), BrokerOrderStatus::Cancelled);
  ASSERT_EQ(broker.get_open_orders().size(), 1u);
  EXPECT_EQ(broker.get_open_orders()[0].order_id, second);
  ASSERT_EQ(broker.get_completed_orders().size(), 1u);
  EXPECT_EQ(broker.get_completed_orders()[0].order_id, first);
  // Unlike a cancel, which leaves an ended order alone without complaint, amending one is an
  // error.
  EXPECT_THROW(broker.amend_order(first, request(BrokerSide::Buy, 12)), zir::InterpreterError);
  // An amendment changes the order in place: it keeps its id, and its quantity goes from 5 to 7.
  EXPECT_EQ(broker.amend_order(second, request(BrokerSide::Sell, 7)), second);
  EXPECT_EQ(broker.get_open_orders()[0].qty, 7);
}

TEST_F(DurableSimBrokerTest, TheBookRefusesWhatItIsToldToRefuse) {
  SimBook initial;
  initial.reject_tickers = {{"AAPL", "no shares to borrow"}};
  // This text makes the snapshot call fail and nothing else: the order placed at the end of the
  // test goes through while it is still set.
  initial.fail_snapshot = "account service down";
  // Two capabilities are changed and execution reconciliation is left alone, so the checks below
  // see both set values and a default.
  initial.capabilities.protective_oca = false;
  initial.capabilities.manages_bracket_children = true;
  const DurableSimBroker broker = open_book(initial);
  try {
    broker.place_order(request(BrokerSide::Short, 10));
    FAIL() << "placed a refused ticker";
  } catch (const zir::InterpreterError& error) {
    // A refusal by the book has its own error kind and message prefix, so callers can tell it from
    // the plain runtime error that the snapshot gives.
    EXPECT_EQ(error.kind(), zir::InterpreterError::Kind::BrokerOrderRejected);
    EXPECT_EQ(error.text(), "Broker rejected order: no shares to borrow");
  }
  try {
    broker.account_snapshot();
    FAIL() << "the snapshot did not fail";
  } catch (const zir::InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: account service down");
  }
  EXPECT_FALSE(broker.supports_protective_oca());
  EXPECT_TRUE(broker.supports_execution_reconciliation());
  EXPECT_TRUE(broker.manages_bracket_children());

  // A refusal spends no order number; an invalid request reaches no book.
  broker.edit([](SimBook& book) { book.reject_tickers.clear(); });
  // AAPL is accepted again by now, so it is the zero quantity that throws. The next order still
  // gets SIM-1, which shows that neither failure advanced the counter.
  EXPECT_THROW(broker.place_order(request(BrokerSide::Buy, 0)), zir::InterpreterError);
  EXPECT_EQ(broker.place_order(request(BrokerSide::Buy, 1)), "SIM-1");
}

TEST_F(DurableSimBrokerTest, FillsByHandMoveTheOrderAndThePosition) {
  const DurableSimBroker broker = clocked_book();
  const std::string id = broker.place_order(request(BrokerSide::Buy, 100));
  // The arguments are the order, the price and the quantity: 60 of the 100 fill at 10, which
  // leaves 40 working.
  const zir::BrokerExecution part = broker.fill(id, 10.0, 60.0);
  EXPECT_EQ(part.execution_id, "SIMX-1");
  EXPECT_EQ(part.order_id, id);
  EXPECT_EQ(part.side, BrokerSide::Buy);
  EXPECT_EQ(part.qty, 60);
  EXPECT_EQ(part.order_ref, request(BrokerSide::Buy, 100).order_tag());
  // No time was passed to the fill, so it takes the book's clock, kT0.
  EXPECT_EQ(part.time, "2025-03-14T14:30:00Z");
  ASSERT_TRUE(part.commission.has_value());
  // The commission is present and zero, not absent; a consumer can tell "no cost" from "not
  // reported yet".
  EXPECT_EQ(*part.commission, (zir::BrokerCommission{0.0, "USD"}));
  EXPECT_EQ(broker.await_order_ack(id, kT0), BrokerOrderStatus::PartiallyFilled);

  // Without a quantity the fill takes what is left, 100 - 60 = 40, and a given time replaces the
  // clock's.
  const zir::BrokerExecution rest = broker.fill(id, 12.5, std::nullopt, make_utc(2025, 3, 14, 15));
  EXPECT_EQ(rest.execution_id, "SIMX-2");
  EXPECT_EQ(rest.qty, 40);
  EXPECT_EQ(rest.time, "2025-03-14T15:00:00Z");
  EXPECT_EQ(broker.await_order_ack(id, kT0), BrokerOrderStatus::Filled);
  ASSERT_EQ(broker.get_account_holdings().size(), 1u);
  EXPECT_EQ(broker.get_account_holdings()[0].qty, 100);
  // The average is weighted by quantity: (60 * 10 + 40 * 12.5) / 100 = 11.
  EXPECT_DOUBLE_EQ(broker.get_account_holdings()[0].avg_cost, 11.0);
  EXPECT_EQ(broker.get_executions().size(), 2u);

  // Selling through flat starts the short at the fill's price; cash never moves.
  const std::string sell = broker.place_order(request(BrokerSide::Sell, 150));
  broker.fill(sell, 20.0, 50.0);
  // A sale that only reduces the long position, here from 100 to 50, leaves its average cost
  // alone.
  EXPECT_DOUBLE_EQ(broker.get_account_holdings()[0].avg_cost, 11.0);
  broker.fill(sell, 21.0);
  ASSERT_EQ(broker.get_account_holdings().size(), 1u);
  // The last 100 of the sale close the 50 still held and open 50 short. The 50 short shares were
  // all sold at 21, so the old average of 11 plays no part in the new one.
  EXPECT_EQ(broker.get_account_holdings()[0].qty, -50);
  EXPECT_DOUBLE_EQ(broker.get_account_holdings()[0].avg_cost, 21.0);
  EXPECT_EQ(broker.get_cash_balance(), 1000);
}

TEST_F(DurableSimBrokerTest, FillsByHandRefuseWhatCannotFill) {
  const DurableSimBroker broker = open_book();
  const std::string id = broker.place_order(request(BrokerSide::Buy, 10));
  // The placing order matters: the messages below name SIM-1 as the working order and SIM-2 as the
  // cancelled one.
  const std::string gone = broker.place_order(request(BrokerSide::Buy, 10));
  broker.cancel_order(gone);
  const struct {
    std::string order;
    double price;
    std::optional<double> qty;
    std::string message;
  } cases[] = {
      {"SIM-9", 10, std::nullopt, "simulated order not found: SIM-9"},
      {gone, 10, std::nullopt, "simulated order is not working: SIM-2"},
      {id, 10, 11.0, "fill quantity must be positive and at most the 10 left of SIM-1"},
      {id, 10, 0.0, "fill quantity must be positive and at most the 10 left of SIM-1"},
      {id, 0, std::nullopt, "fill price must be a finite positive number"},
  };
  for (const auto& c : cases) {
    try {
      broker.fill(c.order, c.price, c.qty);
      // A non-fatal failure, so that the remaining cases still run after one of them fills by
      // mistake.
      ADD_FAILURE() << c.message;
    } catch (const zir::InterpreterError& error) {
      EXPECT_EQ(error.text(), "Runtime error: " + c.message);
    }
  }
  EXPECT_TRUE(broker.get_executions().empty());
  // A refused fill spends no execution number, just as a refused order spends no order number.
  EXPECT_EQ(broker.book().next_execution_number, 1u);
}

// A limit order fills at its limit or at the open when that is better; a stop fills at its stop or
// at the open when that is worse. A buy limit of 101 against an open of 100 pays 100, and a sell
// stop of 101 gets 100. Cover orders follow the buying side: a stop of 99 is already passed at the
// open and pays 100. The stop-limit order stays unfilled although the low of 97 touches both its
// prices.
TEST_F(DurableSimBrokerTest, TheBarRuleFillsEachOrderTypeAtItsPrice) {
  // Bar: open 100, high 104, low 97, close 102.
  const struct {
    BrokerSide side;
    BrokerOrderType type;
    std::optional<double> limit;
    std::optional<double> stop;
    std::optional<double> price;  // nothing: no fill
  } cases[] = {
      {BrokerSide::Buy, BrokerOrderType::Market, {}, {}, 100},
      {BrokerSide::Sell, BrokerOrderType::MarketOnOpen, {}, {}, 100},
      {BrokerSide::Buy, BrokerOrderType::MarketOnClose, {}, {}, 102},
      {BrokerSide::Buy, BrokerOrderType::Limit, 98, {}, 98},        // reached below the open
      {BrokerSide::Buy, BrokerOrderType::Limit, 101, {}, 100},      // the open is better
      {BrokerSide::Buy, BrokerOrderType::Limit, 96, {}, {}},        // never reached
      {BrokerSide::Sell, BrokerOrderType::Limit, 103, {}, 103},
      {BrokerSide::Sell, BrokerOrderType::Limit, 99, {}, 100},
      {BrokerSide::Sell, BrokerOrderType::Limit, 105, {}, {}},
      {BrokerSide::Sell, BrokerOrderType::Stop, {}, 98, 98},
      {BrokerSide::Sell, BrokerOrderType::Stop, {}, 101, 100},      // gapped through: the open
      {BrokerSide::Sell, BrokerOrderType::Stop, {}, 96, {}},
      {BrokerSide::Cover, BrokerOrderType::Stop, {}, 103, 103},
      {BrokerSide::Cover, BrokerOrderType::Stop, {}, 99, 100},
      {BrokerSide::Cover, BrokerOrderType::Stop, {}, 105, {}},
      {BrokerSide::Sell, BrokerOrderType::StopLimit, 97, 98, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(zir::to_string(c.side)) + " " + std::string(zir::to_string(c.type)));
    // Creating a book refuses an existing file, so the previous case's book has to go before the
    // next one is made.
    std::filesystem::remove(path_);
    const DurableSimBroker broker = clocked_book();
    const std::string id = broker.place_order(request(c.side, 10, c.type, c.limit, c.stop));
    // The bar is one minute after the clock because an order placed at kT0 is not filled by a bar
    // of that same time.
    const auto fills = broker.apply_bar(kAapl, bar(100, 104, 97, 102, kT0 + std::chrono::minutes(1)));
    if (!c.price) {
      EXPECT_TRUE(fills.empty());
      EXPECT_EQ(broker.await_order_ack(id, kT0), BrokerOrderStatus::Submitted);
      continue;
    }
    ASSERT_EQ(fills.size(), 1u);
    // Exact comparison holds because the price is copied from the bar or the order, not
    // calculated.
    EXPECT_EQ(fills[0].price, *c.price);
    EXPECT_EQ(fills[0].qty, 10);
    // The fill carries the bar's time, not the clock's value from before the bar.
    EXPECT_EQ(fills[0].time, "2025-03-14T14:31:00Z");
    EXPECT_EQ(broker.await_order_ack(id, kT0), BrokerOrderStatus::Filled);
  }
}

TEST_F(DurableSimBrokerTest, TheBarRuleKeepsTimeParentsAndOcaGroups) {
  const DurableSimBroker broker = clocked_book();
  const zir::UtcDateTime t1 = kT0 + std::chrono::minutes(1);
  // A bar not after the clock fills nothing and does not move the clock.
  const std::string entry = broker.place_order(request(BrokerSide::Buy, 10));
  EXPECT_TRUE(broker.apply_bar(kAapl, bar(100, 104, 97, 102, kT0)).empty());
  EXPECT_EQ(broker.book().clock, kT0);

  // Children of the entry, in one OCA group: both reachable in the bar.
  OrderRequest tp = request(BrokerSide::Sell, 10, BrokerOrderType::Limit, 103.0);
  OrderRequest sl = request(BrokerSide::Sell, 10, BrokerOrderType::Stop, std::nullopt, 98.0);
  // Pointers are used so that the loop changes tp and sl themselves. The parent is named by the
  // broker's order id, while the OCA group is just a name both children share.
  for (OrderRequest* child : {&tp, &sl}) {
    child->parent_ref = entry;
    child->oca_group = "zq-1";
  }
  const std::string tp_id = broker.place_order(tp);
  const std::string sl_id = broker.place_order(sl);
  // Another ticker's order and an orphan child never fill here.
  OrderRequest msft = request(BrokerSide::Buy, 5);
  msft.ticker = zir::Ticker::symbol("MSFT");
  const std::string msft_id = broker.place_order(msft);
  OrderRequest orphan = request(BrokerSide::Sell, 5);
  // No order has this id. Placing the child is still accepted; it simply waits for a parent that
  // never fills.
  orphan.parent_ref = "SIM-77";
  const std::string orphan_id = broker.place_order(orphan);

  // The entry fills at the open, which frees its children within the same bar. The high of 104
  // reaches the target at 103 and the low of 97 reaches the stop at 98, but one of them must win:
  // the target, placed first, fills and its fill cancels the stop. Without that cancel the
  // position would be sold twice and end 10 short.
  const auto fills = broker.apply_bar(kAapl, bar(100, 104, 97, 102, t1));
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].order_id, entry);
  EXPECT_EQ(fills[1].order_id, tp_id);
  EXPECT_EQ(fills[1].price, 103);
  EXPECT_EQ(broker.await_order_ack(sl_id, t1), BrokerOrderStatus::Cancelled);
  EXPECT_EQ(broker.await_order_ack(msft_id, t1), BrokerOrderStatus::Submitted);
  EXPECT_EQ(broker.await_order_ack(orphan_id, t1), BrokerOrderStatus::Submitted);
  // A position that returns to zero is dropped from the holdings, not kept with a quantity of 0.
  EXPECT_TRUE(broker.get_account_holdings().empty());  // in and out again
  EXPECT_EQ(broker.book().clock, t1);

  // An order placed at the bar's time waits for a later bar.
  const std::string late = broker.place_order(request(BrokerSide::Buy, 1));
  EXPECT_TRUE(broker.apply_bar(kAapl, bar(100, 104, 97, 102, t1)).empty());
  // The single fill is the late buy. The orphan is also a market order for AAPL, so a second fill
  // here would mean it had been let go without its parent.
  ASSERT_EQ(broker.apply_bar(kAapl, bar(101, 104, 97, 102, t1 + std::chrono::minutes(1))).size(), 1u);
  EXPECT_EQ(broker.await_order_ack(late, t1), BrokerOrderStatus::Filled);
}

// Reducing OCA groups (the run's protective type 2) take a fill's quantity
// off the siblings: an exit of half the position leaves its target and its
// stop working for the other half. Type 1 cancels the rest.
TEST_F(DurableSimBrokerTest, AFillReducesItsOcaSiblingsByItsQuantity) {
  struct Case {
    const char* what;
    int oca_type;
    double exit_qty;
    // Compared just where the siblings stay Submitted: 106 - 53 = 53. With the full 106 sold
    // nothing is left, and the siblings are cancelled instead of kept at zero.
    double left;                 // on each sibling
    BrokerOrderStatus siblings;  // their status after
  };
  const Case cases[] = {
      {"a part of the position", 2, 53, 53, BrokerOrderStatus::Submitted},
      {"all of the position", 2, 106, 0, BrokerOrderStatus::Cancelled},
      {"cancel the rest", 1, 53, 106, BrokerOrderStatus::Cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    const DurableSimBroker broker = clocked_book();
    std::vector<std::string> siblings;
    // Each leg is taken by value because the elements of an initializer list are const and the
    // group still has to be set.
    for (OrderRequest leg : {request(BrokerSide::Sell, 106, BrokerOrderType::Limit, 120.0),
                             request(BrokerSide::Sell, 106, BrokerOrderType::Stop, std::nullopt, 90.0)}) {
      leg.oca_group = "zq-1";
      leg.oca_type = c.oca_type;
      siblings.push_back(broker.place_order(leg));
    }
    OrderRequest cut = request(BrokerSide::Sell, c.exit_qty);
    cut.oca_group = "zq-1";
    cut.oca_type = c.oca_type;
    const std::string cut_id = broker.place_order(cut);
    (void)broker.fill(cut_id, 100);
    // One snapshot is kept in a local for the whole loop, because find returns a pointer and the
    // book it looks into has to stay alive while that pointer is used.
    const SimBook book = broker.book();
    for (const std::string& id : siblings) {
      const zir::SimBookOrder* sibling = book.find(id);
      ASSERT_NE(sibling, nullptr);
      EXPECT_EQ(sibling->order.status, c.siblings) << id;
      if (c.siblings == BrokerOrderStatus::Submitted) {
        EXPECT_EQ(sibling->order.qty, c.left) << id;
        // The quantity is held both in the order's state and in the stored request, and a
        // reduction must change the two together or they would disagree about what is left to
        // fill.
        EXPECT_EQ(sibling->request.qty, c.left) << id;
      }
    }
  }
}

// A bracket's parent is placed with transmit false and sent by its last
// child: until that child comes it is held and never fills, by bar or by
// hand; once it has come the group fills as one.
TEST_F(DurableSimBrokerTest, AParentHeldForItsChildrenNeverFills) {
  const DurableSimBroker broker = clocked_book();
  OrderRequest parent = request(BrokerSide::Buy, 10);
  parent.transmit = false;
  const std::string parent_id = broker.place_order(parent);
  const zir::UtcDateTime t1 = kT0 + std::chrono::minutes(1);
  EXPECT_TRUE(broker.apply_bar(kAapl, bar(100, 104, 97, 102, t1)).empty());
  try {
    (void)broker.fill(parent_id, 100);
    ADD_FAILURE() << "a held parent filled by hand";
  } catch (const zir::InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: simulated order is held until its bracket is transmitted: " + parent_id);
  }
  // Being held does not show in the status: the parent reads Submitted like an order that can
  // fill.
  EXPECT_EQ(broker.await_order_ack(parent_id, t1), BrokerOrderStatus::Submitted);

  // The target at 110 and the stop at 90 lie outside the bars' range of 97 to 104, so when the
  // group is released the parent's fill is the only one.
  OrderRequest tp = request(BrokerSide::Sell, 10, BrokerOrderType::Limit, 110.0);
  tp.parent_ref = parent_id;
  tp.transmit = false;  // held too: the stop after it sends the group
  OrderRequest sl = request(BrokerSide::Sell, 10, BrokerOrderType::Stop, std::nullopt, 90.0);
  sl.parent_ref = parent_id;
  (void)broker.place_order(tp);
  const zir::UtcDateTime t2 = t1 + std::chrono::minutes(1);
  // The target has arrived but is held itself, so the parent still waits. The stop placed next
  // leaves transmit at its default, and that releases the group.
  EXPECT_TRUE(broker.apply_bar(kAapl, bar(100, 104, 97, 102, t2)).empty());
  (void)broker.place_order(sl);
  // A new time is needed: a bar at t2 was already applied to AAPL, and the stop was placed with
  // the clock at t2.
  const zir::UtcDateTime t3 = t2 + std::chrono::minutes(1);
  const auto fills = broker.apply_bar(kAapl, bar(100, 104, 97, 102, t3));
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].order_id, parent_id);
}

TEST_F(DurableSimBrokerTest, EachTickerKeepsItsOwnBarTime) {
  // Daily bars of several tickers carry one time: the second ticker's bar
  // must fill its orders as the first one's does.
  const DurableSimBroker broker = clocked_book();
  const zir::UtcDateTime t1 = kT0 + std::chrono::minutes(1);
  const zir::Ticker msft = zir::Ticker::symbol("MSFT");
  const std::string aapl_id = broker.place_order(request(BrokerSide::Buy, 10));
  OrderRequest other = request(BrokerSide::Buy, 5);
  other.ticker = msft;
  const std::string msft_id = broker.place_order(other);
  ASSERT_EQ(broker.apply_bar(kAapl, bar(100, 104, 97, 102, t1)).size(), 1u);
  // The AAPL bar has already moved the clock to t1. Were this bar judged against the clock, it
  // would count as old and the MSFT order would miss its fill; it is judged against the last bar
  // of MSFT.
  const auto fills = broker.apply_bar(msft, bar(300, 304, 297, 302, t1));
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].order_id, msft_id);
  EXPECT_EQ(fills[0].price, 300);
  EXPECT_EQ(broker.await_order_ack(aapl_id, t1), BrokerOrderStatus::Filled);
  EXPECT_EQ(broker.book().clock, t1);
  EXPECT_EQ(broker.book().bar_times.at("MSFT"), t1);
  // Each ticker's bar applies once: a run that applies it again fills nothing.
  other.client_order_id = "i2";
  (void)broker.place_order(other);
  EXPECT_TRUE(broker.apply_bar(msft, bar(300, 304, 297, 302, t1)).empty());
  EXPECT_TRUE(broker.apply_bar(msft, bar(300, 304, 297, 302, kT0)).empty());
}

TEST_F(DurableSimBrokerTest, ABookWrittenBeforeTickersKeptTheirBarTimesStillReads) {
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // broker opens it. Besides the bar times, the text also lacks the refusal and capability
  // settings, and the book must read without them.
  std::ofstream(path_) << R"({"account":"DU1","cash":1000,"currency":"USD","clock":"2025-03-14T14:30:00Z",)"
                          R"("next_order_number":1,"next_execution_number":1,"orders":[],"executions":[],)"
                          R"("positions":[]})";
  const DurableSimBroker broker(path_);
  EXPECT_TRUE(broker.book().bar_times.empty());
  const std::string id = broker.place_order(request(BrokerSide::Buy, 10));
  // A bar before the clock is stale; at the clock it applies (the order,
  // placed then, waits); a later one fills.
  EXPECT_TRUE(broker.apply_bar(kAapl, bar(100, 104, 97, 102, kT0 - std::chrono::minutes(1))).empty());
  // A stale bar records no time for its ticker, so the clock remains the limit for the next one.
  EXPECT_TRUE(broker.book().bar_times.empty());
  EXPECT_TRUE(broker.apply_bar(kAapl, bar(100, 104, 97, 102, kT0)).empty());
  // With no earlier bar known for the ticker, a bar at exactly the clock's time is accepted and
  // its time recorded, even though it fills nothing.
  EXPECT_EQ(broker.book().bar_times.at("AAPL"), kT0);
  ASSERT_EQ(broker.apply_bar(kAapl, bar(101, 104, 97, 102, kT0 + std::chrono::minutes(1))).size(), 1u);
  EXPECT_EQ(broker.await_order_ack(id, kT0), BrokerOrderStatus::Filled);
}

TEST_F(DurableSimBrokerTest, PositionsAreSetByHand) {
  const DurableSimBroker broker = open_book();
  // The quantity is signed, and a negative one is a short position.
  const auto held = broker.set_position(kAapl, -30, 50.0);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->qty, -30);
  EXPECT_TRUE(held->adopted);
  EXPECT_EQ(held->currency, "USD");
  EXPECT_EQ(broker.set_position(kAapl, -40)->avg_cost, 50.0);  // the average is kept
  // Setting zero removes the position, and the empty result says that none is left.
  EXPECT_FALSE(broker.set_position(kAapl, 0).has_value());
  EXPECT_TRUE(broker.account_snapshot().positions.empty());
}

TEST_F(DurableSimBrokerTest, ABookOutlivesAProcessKilledRightAfterACall) {
  // The book has to exist before the fork; the returned broker is not needed, since parent and
  // child each open their own.
  open_book();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child kills itself with SIGKILL, which runs no destructors and flushes no buffers.
  // Whatever the parent finds afterwards must therefore have reached the file before each call
  // returned.
  if (child == 0) {
    const DurableSimBroker broker(path_);
    const std::string id = broker.place_order(request(BrokerSide::Buy, 10));
    broker.fill(id, 10.0, 4.0);
    broker.place_order(request(BrokerSide::Buy, 3));
    ::kill(::getpid(), SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  // Waiting first makes sure the child is gone before the parent reads the book.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  const DurableSimBroker reopened(path_);
  const SimBook book = reopened.book();
  ASSERT_EQ(book.orders.size(), 2u);
  // The child filled 4 of 10, so the first order is partly filled; the second had no fill, which
  // leaves one execution in the book.
  EXPECT_EQ(book.orders[0].order.status, BrokerOrderStatus::PartiallyFilled);
  EXPECT_EQ(book.orders[0].order.filled_qty, 4);
  EXPECT_EQ(book.executions.size(), 1u);
  EXPECT_EQ(book.next_order_number, 3u);
  EXPECT_EQ(reopened.place_order(request(BrokerSide::Buy, 1)), "SIM-3");
  // Nothing but the book and its lock is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted before the comparison. A
  // leftover temporary file would show up here as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"book.json", "book.json.lock"}));
}

TEST_F(DurableSimBrokerTest, ABrokenBookFailsEveryCallAndCreateRefusesAFile) {
  open_book();
  EXPECT_THROW(DurableSimBroker::create(path_, SimBook{}), zir::InterpreterError);
  // Cuts the book off in the middle of an object, as an interrupted write could.
  std::ofstream(path_, std::ios::trunc) << "{\"cash\":";
  // Opening the torn book does not throw; the error comes from the first call that has to read it.
  const DurableSimBroker broker(path_);
  try {
    broker.get_open_orders();
    FAIL() << "read a torn book";
  } catch (const zir::InterpreterError& error) {
    // Just the start is compared, since the detail of the parse error follows it.
    EXPECT_TRUE(error.text().starts_with("Runtime error: sim broker book " + path_.string() + ": cannot parse it"))
        << error.text();
  }
  EXPECT_TRUE(broker.supports_protective_oca());  // the default, never a failure
}

}  // namespace
