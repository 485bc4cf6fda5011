// The broker interface's defaults (bracket placement and its rollback among
// them) and the simulated broker.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "broker_test_support.h"
#include "support/fault_brokerage.h"
#include "zir/broker/protective_plan.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

using broker_test::market_request;
using broker_test::runtime_failure;
using test_support::FaultBrokerage;

// Builds a bracket around the 10-share AAPL market buy, with a take-profit limit at 110 above and
// a stop at 95 below. Going through plan_bracket gives the children the same shape that planned
// brackets have, and tests change single fields of the result.
BracketPlan full_bracket() {
  ProtectivePlan plan;
  plan.take_profit = ProtectiveLegPlan{110.0, std::nullopt, BrokerOrderType::Limit, std::nullopt};
  plan.stop_loss = ProtectiveLegPlan{95.0, std::nullopt, BrokerOrderType::Stop, std::nullopt};
  return plan_bracket(market_request(), plan);
}

// The acknowledgement neither waits nor checks the id: a deadline in 2000 and an id that was never
// issued still give Submitted. The price increment is 0.01 even for a price of 0.
TEST(BrokerageDefaults, AnswersOfTheInterface) {
  const SimulatedBrokerage broker(std::nullopt, 0);
  EXPECT_EQ(broker.await_order_ack("never-issued", make_utc(2000, 1, 1)), BrokerOrderStatus::Submitted);
  EXPECT_EQ(broker.price_increment(Ticker::symbol("AAPL"), 0), 0.01);
  EXPECT_TRUE(broker.supports_protective_oca());
  EXPECT_TRUE(broker.supports_execution_reconciliation());
  EXPECT_FALSE(broker.manages_bracket_children());
  EXPECT_TRUE(broker.get_completed_orders().empty());
  EXPECT_TRUE(broker.get_executions().empty());
}

// place_bracket returns the ids in placement order: parent, take profit, stop loss. A wrapper
// around the simulated broker is used, so the resting orders can be inspected through inner
// afterwards.
TEST(BrokerageDefaults, BracketPlacesParentThenChildren) {
  auto inner = std::make_shared<SimulatedBrokerage>(std::nullopt, 0);
  const FaultBrokerage broker(inner);
  BracketPlan bracket = full_bracket();
  bracket.take_profit->parent_ref = "from the plan";
  EXPECT_EQ(broker.place_bracket(bracket), (std::vector<std::string>{"SIM-1", "SIM-2", "SIM-3"}));
  const std::vector<BrokerOrder> orders = inner->get_open_orders();
  ASSERT_EQ(orders.size(), 3U);
  for (const BrokerOrder& order : orders) EXPECT_EQ(order.status, BrokerOrderStatus::Submitted);
  // The tags show which child is which: orders[1] is the take profit and orders[2] the stop loss.
  EXPECT_EQ(orders[1].order_ref, "quenlor:r1:AAPL:tp:r1=pt:tp");
  EXPECT_EQ(orders[2].order_ref, "quenlor:r1:AAPL:sl:r1=sl:sl");

  // Without children: one order, one id.
  EXPECT_EQ(broker.place_bracket(BracketPlan{market_request(), std::nullopt, std::nullopt}),
            std::vector<std::string>{"SIM-4"});
}

// The child placed carries the parent's broker id, not the plan's value.
TEST(BrokerageDefaults, ChildrenReferToTheParentsBrokerId) {
  // Implements only the functions it has to, so place_bracket is the interface's own. placed is
  // mutable because place_order is const, and the id comes from the size after the push, which
  // makes the first order B1.
  struct Recorder final : Brokerage {
    mutable std::vector<OrderRequest> placed;
    double get_cash_balance() const override { return 0; }
    std::vector<BrokerPosition> get_account_holdings() const override { return {}; }
    std::vector<BrokerOrder> get_open_orders() const override { return {}; }
    std::string place_order(const OrderRequest& request) const override {
      placed.push_back(request);
      return "B" + std::to_string(placed.size());
    }
    void cancel_order(const std::string&) const override {}
    std::string amend_order(const std::string& id, const OrderRequest&) const override { return id; }
    BrokerAccountSnapshot account_snapshot() const override { return {}; }
  } broker;
  BracketPlan bracket = full_bracket();
  // Set on one child to show that placing a child replaces its parent_ref but keeps the other
  // fields of the plan.
  bracket.stop_loss->oca_group = "grp";
  EXPECT_EQ(broker.place_bracket(bracket), (std::vector<std::string>{"B1", "B2", "B3"}));
  ASSERT_EQ(broker.placed.size(), 3U);
  // The parent is handed on exactly as planned. It has to go first, since its returned id B1 is
  // what both children refer to.
  EXPECT_EQ(broker.placed[0], bracket.parent);
  EXPECT_EQ(broker.placed[1].parent_ref, "B1");
  EXPECT_EQ(broker.placed[2].parent_ref, "B1");
  EXPECT_EQ(broker.placed[2].oca_group, "grp");
}

// The third placement is the stop, so the parent SIM-1 and the take profit SIM-2 already rest when
// it fails and have to be taken back.
TEST(BrokerageDefaults, FailingChildCancelsWhatWasPlacedLatestFirst) {
  auto inner = std::make_shared<SimulatedBrokerage>(std::nullopt, 0);
  FaultBrokerage broker(inner);
  broker.fail_call("place_order", 3, InterpreterError::runtime("stop refused"));
  // A failing cancellation does not hide the child's error.
  broker.fail_call("cancel_order", 1, InterpreterError::runtime("cancel refused"));
  EXPECT_EQ(runtime_failure([&] { broker.place_bracket(full_bracket()); }), "Runtime error: stop refused");
  // The wrapper logs failed calls too, hence three placements. The refused stop never got an id,
  // so only SIM-2 and SIM-1 are cancelled. The child goes before its parent, and the failure on
  // SIM-2 does not stop the attempt on SIM-1.
  EXPECT_EQ(broker.calls(), (std::vector<std::string>{"place_order", "place_order", "place_order",
                                                      "cancel_order SIM-2", "cancel_order SIM-1"}));
  // The first cancellation failed, so the take-profit child still rests; the
  // parent was cancelled.
  const std::vector<BrokerOrder> left = inner->get_open_orders();
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].order_id, "SIM-2");
}

// The parent here is valid and only the take profit lacks its limit price. The whole bracket has
// to be checked before the first order goes out, because otherwise the parent would rest without
// its protection.
TEST(BrokerageDefaults, InvalidBracketPlacesNothing) {
  auto inner = std::make_shared<SimulatedBrokerage>(std::nullopt, 0);
  const FaultBrokerage broker(inner);
  BracketPlan bracket = full_bracket();
  bracket.take_profit->limit_price.reset();
  EXPECT_EQ(runtime_failure([&] { broker.place_bracket(bracket); }),
            "Runtime error: limit order requires a finite positive limit price");
  // No placement was even attempted. The empty call log also rules out an order that was placed
  // and then rolled back, which the empty order list alone would not.
  EXPECT_TRUE(broker.calls().empty());
  EXPECT_TRUE(inner->get_open_orders().empty());
}

// Scripted answers replace those of the wrapped broker, and ids without a script fall through to
// it. SIM-8 and SIM-9 were never placed, so what comes back for them can only be the script.
TEST(FaultBrokerage, ServesScriptedAnswers) {
  auto inner = std::make_shared<SimulatedBrokerage>(std::nullopt, 0);
  FaultBrokerage broker(inner);
  broker.script_ack("SIM-9", BrokerOrderStatus::Rejected);
  broker.script_executions({broker_test::fill("e1", "SIM-9", BrokerSide::Buy, 1, 10)});
  BrokerOrder done;
  done.order_id = "SIM-8";
  done.status = BrokerOrderStatus::Filled;
  broker.script_completed_orders({done});
  // The flags are positional: the first answers supports_protective_oca and the third
  // manages_bracket_children. Both are set against the values that the simulated broker reports.
  broker.script_capabilities({false, false, true});
  EXPECT_EQ(broker.await_order_ack("SIM-9", make_utc(2030, 1, 1)), BrokerOrderStatus::Rejected);
  EXPECT_EQ(broker.await_order_ack("SIM-1", make_utc(2030, 1, 1)), BrokerOrderStatus::Submitted);
  EXPECT_EQ(broker.get_executions().size(), 1U);
  EXPECT_EQ(broker.get_completed_orders(), std::vector<BrokerOrder>{done});
  EXPECT_FALSE(broker.supports_protective_oca());
  EXPECT_TRUE(broker.manages_bracket_children());
}

TEST(FaultBrokerage, LateAnswersWaitWithoutHoldingOtherCallers) {
  auto inner = std::make_shared<SimulatedBrokerage>(std::nullopt, 0);
  FaultBrokerage broker(inner);
  using std::chrono::milliseconds;
  // Reads the system clock because deadlines are UTC wall times, so the two can be compared
  // directly.
  const auto now = [] { return std::chrono::system_clock::now(); };
  // At the deadline: not before it; a deadline already past answers at once.
  broker.script_ack_at_deadline("SIM-1", BrokerOrderStatus::Submitted);
  const auto before = now();
  // The cast is needed because the system clock's own tick may be coarser than the nanoseconds of
  // UtcDateTime.
  const UtcDateTime deadline = std::chrono::time_point_cast<std::chrono::nanoseconds>(before + milliseconds(150));
  EXPECT_EQ(broker.await_order_ack("SIM-1", deadline), BrokerOrderStatus::Submitted);
  // Only a lower bound is asserted, so a slow or busy machine cannot make the test fail.
  EXPECT_GE(now(), deadline);
  EXPECT_EQ(broker.await_order_ack("SIM-1", make_utc(2020, 1, 1)), BrokerOrderStatus::Submitted);

  // After a wait, whatever the deadline; three awaited at once all end
  // after their wait, and none waits for another's lock.
  for (const char* id : {"SIM-2", "SIM-3", "SIM-4"}) {
    // The wait is per id and applies even though the callers below pass a deadline in 2020, unlike
    // the deadline script above.
    broker.script_ack_after(id, BrokerOrderStatus::PartiallyFilled, milliseconds(200));
  }
  std::vector<std::thread> batch;
  // Sized before the threads start, so each thread writes its own element and needs no lock.
  // Unknown as the start value makes an answer that never arrived visible.
  std::vector<BrokerOrderStatus> got(3, BrokerOrderStatus::Unknown);
  const auto started = now();
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop changes i while the thread may still be
    // starting. Index 0 awaits SIM-2, index 1 SIM-3 and index 2 SIM-4.
    batch.emplace_back([&, i] { got[i] = broker.await_order_ack("SIM-" + std::to_string(i + 2), make_utc(2020, 1, 1)); });
  }
  // While they wait, other calls go through.
  EXPECT_TRUE(broker.get_open_orders().empty());
  // The joins must come before got is read, since they are what makes the threads' writes visible
  // here.
  for (std::thread& t : batch) t.join();
  EXPECT_GE(now() - started, milliseconds(200));
  EXPECT_EQ(got, std::vector<BrokerOrderStatus>(3, BrokerOrderStatus::PartiallyFilled));
}

// Numbers are handed out only to accepted orders and are not reused after a cancellation. An
// accepted order stays open until it is cancelled, as nothing in this test fills it.
TEST(SimulatedBrokerage, NumbersOrdersAndKeepsTheirRequests) {
  const SimulatedBrokerage broker(std::nullopt, 250);
  EXPECT_EQ(broker.place_order(market_request()), "SIM-1");
  // A refused request spends no number.
  OrderRequest refused = market_request();
  refused.qty = 0;
  EXPECT_EQ(runtime_failure([&] { broker.place_order(refused); }),
            "Runtime error: order qty must be a finite positive number");
  // A sell stop with its own account and reason, so that each copied field of the recorded order
  // can be told from a default.
  OrderRequest stop = market_request();
  stop.order_type = BrokerOrderType::Stop;
  stop.stop_price = 95;
  stop.side = BrokerSide::Sell;
  stop.reason = OrderReason::StopLoss;
  stop.account = "U2";
  // The number is 2 and not 3, because the request with qty 0 was refused before a number was
  // taken.
  EXPECT_EQ(broker.place_order(stop), "SIM-2");
  broker.cancel_order("SIM-1");
  broker.cancel_order("SIM-77");  // unknown: succeeds, changes nothing
  broker.cancel_order("SIM-02");  // not an id this broker issues
  // Cancelling SIM-1 does not free its number. A reused id could make a late cancel or amend hit
  // the wrong order.
  EXPECT_EQ(broker.place_order(market_request()), "SIM-3");

  const std::vector<BrokerOrder> orders = broker.get_open_orders();
  // SIM-2 and SIM-3 remain. SIM-02 has the same numeric value as SIM-2 but did not cancel it, so
  // ids are compared as issued and not as parsed numbers.
  ASSERT_EQ(orders.size(), 2U);
  const BrokerOrder& recorded = orders[0];
  EXPECT_EQ(recorded.order_id, "SIM-2");
  EXPECT_EQ(recorded.limit_price, 95.0);  // a stop's price stands in for the limit
  EXPECT_EQ(recorded.account, "U2");
  EXPECT_EQ(recorded.reason, OrderReason::StopLoss);
  EXPECT_EQ(recorded.side, BrokerSide::Sell);
  EXPECT_EQ(recorded.filled_qty, 0);
  EXPECT_EQ(recorded.status, BrokerOrderStatus::Submitted);
  EXPECT_EQ(recorded.order_ref, stop.order_tag());
  EXPECT_FALSE(orders[1].limit_price);  // a market order has none
  EXPECT_FALSE(orders[1].account);      // neither the request nor the broker has one

  const BrokerAccountSnapshot snapshot = broker.account_snapshot();
  EXPECT_FALSE(snapshot.account);
  EXPECT_EQ(snapshot.cash_balance, 250.0);
  // Only the cash given at construction is reported. Figures the simulation does not compute are
  // absent and not zero, so a reader cannot mistake them for a real zero.
  EXPECT_FALSE(snapshot.daily_pnl || snapshot.unrealized_pnl || snapshot.realized_pnl ||
               snapshot.gross_position_value || snapshot.available_funds || snapshot.excess_liquidity ||
               snapshot.currency);
  EXPECT_TRUE(snapshot.fx_rates.empty());
  EXPECT_TRUE(snapshot.positions.empty());
  EXPECT_EQ(snapshot.open_orders, orders);
  // SIM-1 was cancelled above and still answers Submitted, so this answer says nothing about the
  // order's present state.
  EXPECT_EQ(broker.await_order_ack("SIM-1", make_utc(2000, 1, 1)), BrokerOrderStatus::Submitted);
}

// Amending replaces the terms of a resting order in place. Its id, status, filled quantity and
// original reason stay, so the record still tells why the order was first placed.
TEST(SimulatedBrokerage, AmendKeepsIdStatusAndReason) {
  const SimulatedBrokerage broker(std::string("DU1"), 0);
  OrderRequest request = market_request();
  request.reason = OrderReason::SignalEntry;
  const std::string id = broker.place_order(request);
  // The request names no account, so the broker's own DU1 is recorded.
  EXPECT_EQ(broker.get_open_orders()[0].account, "DU1");

  OrderRequest amended = market_request();
  amended.qty = 20;
  amended.order_type = BrokerOrderType::Limit;
  amended.limit_price = 99.5;
  amended.reason = OrderReason::SignalScaleIn;
  amended.client_order_id = "intent-9";
  EXPECT_EQ(broker.amend_order(id, amended), id);
  const BrokerOrder order = broker.get_open_orders()[0];
  EXPECT_EQ(order.order_id, id);
  EXPECT_EQ(order.qty, 20);
  EXPECT_EQ(order.limit_price, 99.5);
  EXPECT_EQ(order.status, BrokerOrderStatus::Submitted);
  EXPECT_EQ(order.filled_qty, 0);
  // The reason stays at SignalEntry although the amended request says SignalScaleIn. The tag does
  // follow the new request, as its last part is now intent-9.
  EXPECT_EQ(order.reason, OrderReason::SignalEntry);
  EXPECT_EQ(order.order_ref, "quenlor:r1:AAPL:entry:r1=si:intent-9");

  // An unknown id is an error here, while cancel_order accepts one silently. There is no order to
  // carry the new terms, and returning an id would suggest a resting order.
  EXPECT_EQ(runtime_failure([&] { broker.amend_order("SIM-5", amended); }),
            "Runtime error: simulated order not found for amend: SIM-5");
  // The amended request is validated before the stored order is touched, so after the refusal the
  // quantity is still 20 from the earlier amend.
  amended.qty = -1;
  EXPECT_EQ(runtime_failure([&] { broker.amend_order(id, amended); }),
            "Runtime error: order qty must be a finite positive number");
  EXPECT_EQ(broker.get_open_orders()[0].qty, 20);
}

// Only records that can be stored and read back are kept.
TEST(SimulatedBrokerage, RefusesNumbersThatAreNotFinite) {
  const SimulatedBrokerage broker(std::nullopt, std::numeric_limits<double>::quiet_NaN());
  OrderRequest request = market_request();
  request.limit_price = std::numeric_limits<double>::infinity();  // unused by a market order
  // A market order does not use its limit price, so the price rules let this request pass. A
  // separate check covers every number it holds, because an infinite value could not be read back
  // from JSON.
  EXPECT_EQ(runtime_failure([&] { broker.place_order(request); }),
            "Runtime error: order request holds a number that is not finite");
  // The refused request took no number, so the first accepted order is still SIM-1.
  EXPECT_EQ(broker.place_order(market_request()), "SIM-1");
  const BrokerAccountSnapshot snapshot = broker.account_snapshot();
  // A cash balance of NaN is reported as absent, which keeps the snapshot finite and fit for
  // storing.
  EXPECT_FALSE(snapshot.cash_balance);
  EXPECT_TRUE(snapshot.all_finite());
}

// Placing, cancelling and taking snapshots run at once on one shared broker, so its counter and
// its order list have to be guarded together against mixed access.
TEST(SimulatedBrokerage, ConcurrentCallersGetDistinctIds) {
  const SimulatedBrokerage broker(std::nullopt, 0);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  // The outer vector has its full size before the threads start, and each thread appends only to
  // its own inner list, so the test itself needs no lock.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string id = broker.place_order(market_request());
        ids[t].push_back(id);
        // For i from 0 to 199 this cancels at 0, 3, up to 198, which is 67 orders per thread. Each
        // thread cancels only ids it placed itself, so the final count does not depend on timing.
        if (i % 3 == 0) broker.cancel_order(id);
        // The snapshot is taken only to read the order list while other threads change it, and its
        // contents are not checked.
        if (i % 7 == 0) (void)broker.account_snapshot();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // A set drops duplicates, so its size reaches 4 * 200 = 800 only if no id was handed out twice.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Each thread leaves 200 - 67 = 133 orders open, so 4 * 133 = 532 must remain. A lost insertion
  // or cancellation would change that count.
  EXPECT_EQ(broker.get_open_orders().size(), static_cast<std::size_t>(kThreads * (kPerThread - 67)));
}

}  // namespace
}  // namespace zir
