// The frontier's broker reads, the degraded report, splits applied once, and
// the wind-down's pending orders and selections.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "live_execution_test_support.h"
#include "support/fault_brokerage.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live_execution/live_broker_side.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;
using zir::OrderRole;

TEST(BrokerFrontier, ReadsTheSnapshotThenTheExecutionsAndNamesWhatFailed) {
  auto inner = std::make_shared<zir::SimulatedBrokerage>(std::string("DU1"), 10);
  {
    test_support::FaultBrokerage broker(inner);
    // With these capabilities the read stops after the account snapshot: the call list must not
    // contain a request for executions.
    broker.script_capabilities({true, false, false});
    const zir::BrokerFrontierRead read = zir::read_broker_frontier(broker);
    EXPECT_EQ(read.snapshot.account, "DU1");
    EXPECT_EQ(broker.calls(), std::vector<std::string>{"account_snapshot"});
  }
  // The operation named in the error is not always the method's name: a failing `get_executions`
  // is reported as "executions".
  const struct {
    const char* operation;
    const char* failing;
  } cases[] = {{"account_snapshot", "account_snapshot"}, {"executions", "get_executions"}};
  for (const auto& c : cases) {
    // A new wrapper for each case keeps the scripted failure of one from reaching the next, while
    // the simulated brokerage beneath is shared.
    test_support::FaultBrokerage broker(inner);
    broker.fail_call(c.failing, 1, zir::InterpreterError::runtime("socket closed"));
    try {
      zir::read_broker_frontier(broker);
      // Reaching this line means the failure was swallowed; without it the case would pass with
      // nothing checked.
      ADD_FAILURE() << c.operation;
    } catch (const zir::InterpreterError& error) {
      const auto* unavailable = error.get_if<zir::InterpreterError::BrokerQueryUnavailable>();
      ASSERT_NE(unavailable, nullptr) << error.text();
      EXPECT_EQ(unavailable->operation, c.operation);
      // The message keeps the full text of the original error, including its "Runtime error: "
      // prefix.
      EXPECT_EQ(unavailable->message, "Runtime error: socket closed");
    }
  }
}

TEST_F(HandlerTest, TheDegradedReportHandsThePendingFillsOverOnce) {
  auto handler = broker_live_handler();
  handler.config.account = "DU1";
  handler.pending_fills.resize(2);
  zir::BrokerExecution fill = execution_for("e1", kAapl, BrokerSide::Buy, 1, 10);
  fill.commission = zir::BrokerCommission{1.0, "USD"};
  zir::ingest_live_executions(handler, std::vector{fill});
  // The size is set again after the ingestion, so the report has exactly two fills to hand over
  // whatever the ingestion did to the list.
  handler.pending_fills.resize(2);
  FrontierBuilder frontier;
  frontier.daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar);
  const auto report = zir::degraded_query_report(handler, frontier, nullptr, "gateway down");
  // The caller's short reason is extended with what it means for the orders, and the same text
  // goes into both the query error and the accounting error.
  const std::string message =
      "gateway down; execution decisions suspended; existing broker orders are unchanged and may still fill";
  EXPECT_EQ(report.broker_query_error, message);
  EXPECT_EQ(report.accounting_error, message);
  EXPECT_EQ(report.fills.size(), 2u);
  // The commission from the ingested execution is still reported, keyed by execution id, although
  // the broker cannot be asked.
  EXPECT_EQ(report.commission_updates.at("e1").amount, 1.0);
  EXPECT_EQ(report.broker_snapshot.account, "DU1");
  EXPECT_FALSE(report.trust_score.has_value());
  EXPECT_EQ(report.frontier_metadata.edge, zir::SessionEdge::CanonicalClose);
  // The first report took the pending fills with it. A second that still had them would report the
  // same fills twice.
  EXPECT_TRUE(zir::degraded_query_report(handler, frontier, nullptr, "gateway down").fills.empty());
}

TEST_F(HandlerTest, ASplitIsAppliedOncePerRun) {
  auto handler = broker_live_handler();
  zir::ingest_live_executions(handler, std::vector{execution_for("e1", kAapl, BrokerSide::Buy, 100, 50)});
  zir::LiveOrderIntent intent;
  intent.intent_id = "i1";
  intent.ticker = kAapl;
  // The intent is part filled, so the split has to adjust the filled quantity as well as the
  // order's quantity and price.
  intent.filled_qty = 30;
  intent.request = request_for(BrokerSide::Sell, 100, kAapl, zir::BrokerOrderType::Limit);
  intent.request.limit_price = 60;
  intent.qty_policy = zir::IntentQtyPolicy::fixed(100);
  handler.intents["i1"] = intent;
  handler.last_marks["AAPL"] = 52;
  handler.last_marks["SYM"] = 10;

  zir::LiveSliceMetadata metadata;
  zir::CorporateAction split;
  split.ticker = kAapl;
  split.factor = 2;
  split.id = "split-1";
  zir::CorporateAction broken = split;
  // A factor of zero cannot scale a price. The action is skipped and is not recorded, which leaves
  // one applied action at the end.
  broken.factor = 0;
  broken.id = "split-0";
  metadata.corporate_actions = {split, broken};
  // The same metadata arrives at two frontiers. Applied twice, the 100 shares would become 400 and
  // the price 12.50.
  for (int frontier = 0; frontier < 2; ++frontier) zir::apply_frontier_corporate_actions(handler, metadata);

  // Quantity is multiplied and price divided by the factor: 100 at 50 becomes 200 at 25, so the
  // value of 5000 is unchanged.
  EXPECT_EQ(handler.accounting.executions[0].qty, 200);
  EXPECT_EQ(handler.accounting.executions[0].price, 25);
  const auto& split_intent = handler.intents.at("i1");
  EXPECT_EQ(split_intent.filled_qty, 60);
  EXPECT_EQ(split_intent.request.qty, 200);
  EXPECT_EQ(split_intent.request.limit_price, 30);
  EXPECT_EQ(split_intent.qty_policy.value, 200);
  // The mark of the split ticker is halved from 52 to 26; the mark of SYM, which has no action,
  // must not move.
  EXPECT_EQ(handler.last_marks.at("AAPL"), 26);
  EXPECT_EQ(handler.last_marks.at("SYM"), 10);
  // The reconciler's ledger has to follow the accounting, or the next comparison would show a
  // difference of 100 shares that no order explains.
  EXPECT_EQ(handler.reconciler.ledger("r1", kAapl)->filled_position, 200);
  EXPECT_EQ(handler.applied_corporate_actions.size(), 1u);
}

TEST_F(HandlerTest, APendingWindDownEndsWhenItsTagFilledOrTheBrokerEndedIt) {
  auto handler = broker_live_handler();
  zir::OrderRequest close = request_for(BrokerSide::Sell, 100, kAapl);
  close.run_id = "r1";
  close.client_order_id = "wind-1";
  // The tag is what links the fills and the broker's order to this close, so the execution and the
  // listed order below both carry it.
  const std::string tag = close.order_tag();
  handler.pending_wind_down["AAPL"] = close;
  zir::BrokerExecution part = execution_for("w1", kAapl, BrokerSide::Sell, 60, 50, OrderRole::Exit);
  part.order_ref = tag;
  zir::ingest_live_executions(handler, std::vector{part});
  // An empty snapshot is no proof that the close ended. With 60 of 100 filled it stays pending.
  zir::resolve_pending_wind_down(handler, {});
  EXPECT_TRUE(handler.pending_wind_down.contains("AAPL"));

  // The broker lists it as cancelled: done with 60.
  zir::BrokerAccountSnapshot snapshot;
  snapshot.open_orders = {working_order("B1", kAapl, BrokerSide::Sell, 100, 60, OrderRole::Exit,
                                        zir::BrokerOrderStatus::Cancelled)};
  snapshot.open_orders[0].order_ref = tag;
  // The copy lets both endings start from the same 60 filled: cancelled by the broker here, filled
  // to the end below.
  auto cancelled = handler;
  zir::resolve_pending_wind_down(cancelled, snapshot);
  EXPECT_FALSE(cancelled.pending_wind_down.contains("AAPL"));

  // A separate execution id makes this a second fill and not a repeat of "w1"; 60 + 40 reaches the
  // ordered 100, which ends the close without any broker order in view.
  zir::BrokerExecution rest = part;
  rest.execution_id = "w2";
  rest.qty = 40;
  zir::ingest_live_executions(handler, std::vector{rest});
  zir::resolve_pending_wind_down(handler, {});
  EXPECT_FALSE(handler.pending_wind_down.contains("AAPL"));
}

TEST_F(HandlerTest, WindDownSelectionsKeepToTheRunsWorkingOrders) {
  const auto handler = broker_live_handler();
  zir::BrokerOrder no_side = working_order("4", kAapl, BrokerSide::Sell, 10, 0, OrderRole::Exit);
  no_side.side.reset();
  zir::BrokerOrder foreign = working_order("5", kAapl, BrokerSide::Sell, 10, 0, OrderRole::Exit);
  // This reference does not carry the run's tag, so the order belongs to someone else and must
  // stay out of all four selections.
  foreign.order_ref = "manual";
  const std::vector<zir::BrokerOrder> orders = {
      working_order("1", kAapl, BrokerSide::Sell, 10, 0, OrderRole::Exit),
      working_order("2", kAapl, BrokerSide::Buy, 10, 0, OrderRole::Entry),
      working_order("3", kAapl, BrokerSide::Buy, 10, 10, OrderRole::Entry, zir::BrokerOrderStatus::Filled),
      no_side,
      foreign,
      working_order("6", kSym, BrokerSide::Sell, 10, 0, OrderRole::Exit),
  };
  // "2" is excluded by the caller, "3" is filled and "5" is foreign. "4" remains, because a
  // missing side does not make a working order less the run's own.
  EXPECT_EQ(zir::owned_working_order_ids_except(handler, orders, {"2"}), (std::vector<std::string>{"1", "4", "6"}));
  EXPECT_EQ(zir::owned_working_exits(handler, orders).size(), 3u);
  // Asking for the short side matches the sell order "1", as both sell. "4" has no side to compare
  // and "6" is of another ticker.
  const auto exits = zir::owned_working_exits_for(handler, orders, kAapl, BrokerSide::Short);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].order_id, "1");
  // Unlike the working selections, this one keeps the filled entry "3" as well.
  EXPECT_EQ(zir::owned_entry_order_ids(handler, orders), (std::vector<std::string>{"2", "3"}));
}

}  // namespace
