// The protective orders of cached tickers against a durable simulated broker:
// what is protected, how often the broker is asked, refusals and the stop
// revisions recorded around each stop-loss action.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "live_execution_test_support.h"
#include "support/fault_brokerage.h"
#include "support/temp_folder.h"
#include "zir/live_execution/live_broker_side.h"
#include "zir/live_execution/sim/durable_sim_broker.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;
using zir::OrderRole;

const zir::StopSpec kStopLoss{zir::StopType::StopTypeLoss, zir::StopMode::StopModePercent, 10, false};
const zir::StopSpec kTakeProfit{zir::StopType::StopTypeProfit, zir::StopMode::StopModePercent, 10, false};

class ProtectionTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    zir::SimBook book;
    book.account = "DU1";
    zir::DurableSimBroker::create(dir_ / "book.json", book);
    sim_ = std::make_shared<zir::DurableSimBroker>(dir_ / "book.json");
    broker_ = std::make_unique<test_support::FaultBrokerage>(sim_);
  }
  // A live run long `qty` AAPL at 50 with stop settings cached.
  zir::LiveExecutionHandler long_run(double qty, std::vector<zir::StopSpec> stops = {kTakeProfit, kStopLoss}) {
    auto handler = broker_live_handler();
    handler.cached_protectives["AAPL"] = {kAapl, std::move(stops)};
    zir::ingest_live_executions(handler, std::vector{execution_for("e1", kAapl, BrokerSide::Buy, qty, 50)});
    return handler;
  }
  std::vector<zir::ProtectiveAction> reconcile(zir::LiveExecutionHandler& handler,
                                               std::optional<zir::SessionKey> session = std::nullopt) {
    const std::vector<std::string> keys = {"AAPL"};
    return zir::reconcile_cached_tickers_with_checkpoint(
        handler, *broker_, keys, session, [this](const zir::LiveExecutionRuntimeState&) { ++checkpoints_; });
  }
  long calls_of(const std::string& operation) const {
    const auto calls = broker_->calls();
    return std::count(calls.begin(), calls.end(), operation);
  }
  static double placed_qty(const zir::ProtectiveAction& action) {
    return std::get<zir::PlaceProtective>(action.value).qty;
  }

  test_support::TempFolder dir_;
  std::shared_ptr<zir::DurableSimBroker> sim_;
  std::unique_ptr<test_support::FaultBrokerage> broker_;
  int checkpoints_ = 0;
};

TEST_F(ProtectionTest, OnlyCachedTickersAreReconciledAndHoldingsAreReadOncePerCall) {
  auto handler = long_run(100);
  const std::vector<std::string> uncached = {"MSFT"};
  EXPECT_TRUE(zir::reconcile_cached_tickers_with_checkpoint(handler, *broker_, uncached, std::nullopt, {}).empty());
  EXPECT_TRUE(broker_->calls().empty());

  sim_->set_position(kAapl, 100, 50);
  const std::vector<std::string> twice = {"AAPL", "AAPL"};
  const auto actions = zir::reconcile_cached_tickers_with_checkpoint(handler, *broker_, twice, std::nullopt, {});
  ASSERT_EQ(actions.size(), 2u);  // the take-profit and the stop, placed once
  EXPECT_EQ(calls_of("get_account_holdings"), 1);
  EXPECT_EQ(calls_of("place_order"), 2);
  EXPECT_EQ(sim_->get_open_orders().size(), 2u);
  const zir::PositionLedger* ledger = handler.reconciler.ledger("r1", kAapl);
  ASSERT_TRUE(ledger->sl && ledger->sl->order_id);
  EXPECT_EQ(checkpoints_, 0);  // no session, no checkpoint

  // A paper run never asks the broker for holdings.
  auto paper = handler_for();
  paper.cached_protectives["AAPL"] = {kAapl, {kStopLoss}};
  test_support::FaultBrokerage paper_broker(sim_);
  const std::vector<std::string> keys = {"AAPL"};
  zir::reconcile_cached_tickers_with_checkpoint(paper, paper_broker, keys, std::nullopt, {});
  EXPECT_TRUE(paper_broker.calls().empty());
}

TEST_F(ProtectionTest, OnlyWhatTheBrokerHoldsOnTheSameSideIsProtected) {
  auto handler = long_run(100);
  sim_->set_position(kAapl, 60, 50);
  const auto actions = reconcile(handler);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(placed_qty(actions[0]), 60);
  EXPECT_EQ(placed_qty(actions[1]), 60);
  EXPECT_EQ(handler.ledger_excess_warnings.at("AAPL"), 100);
  EXPECT_EQ(handler.reconciler.ledger("r1", kAapl)->filled_position, 100);  // the run's own ledger stands
  reconcile(handler);
  EXPECT_EQ(handler.ledger_excess_warnings.at("AAPL"), 100);
  sim_->set_position(kAapl, 100, 50);
  reconcile(handler);
  EXPECT_FALSE(handler.ledger_excess_warnings.contains("AAPL"));

  // The broker short: nothing backs the run's long, its legs are cancelled.
  sim_->set_position(kAapl, -50, 50);
  const auto cancels = reconcile(handler);
  ASSERT_EQ(cancels.size(), 2u);
  for (const auto& action : cancels) EXPECT_TRUE(std::holds_alternative<zir::CancelProtective>(action.value));
  EXPECT_TRUE(sim_->get_open_orders().empty());
}

// A filled bracket whose children the broker manages protects the position
// by itself, until those children are known as the position's legs. One
// whose children were all refused protects nothing: its position is
// protected as any other, or it would stay bare at every frontier.
TEST_F(ProtectionTest, AManagedBracketWithoutChildrenLeavesItsPositionToBeProtected) {
  for (const bool children : {true, false}) {
    SCOPED_TRACE(children ? "children working" : "children refused");
    auto handler = long_run(100);
    sim_->set_position(kAapl, 100, 50);
    zir::PendingBracket bracket;
    bracket.parent_order_id = "P";
    if (children) {
      bracket.take_profit_order_id = "TP";
      bracket.stop_loss_order_id = "SL";
    }
    bracket.broker_managed_children = true;
    bracket.activated = true;
    bracket.initial_qty = 100;
    handler.pending_brackets["AAPL"] = bracket;
    const auto actions = reconcile(handler);
    EXPECT_EQ(actions.size(), children ? 0u : 2u);
    EXPECT_EQ(handler.pending_brackets.contains("AAPL"), children);
    for (const zir::BrokerOrder& order : sim_->get_open_orders()) sim_->cancel_order(order.order_id);
  }
}

TEST_F(ProtectionTest, ABrokerWithoutOcaGetsTheStopAlone) {
  sim_->edit([](zir::SimBook& book) { book.capabilities.protective_oca = false; });
  auto handler = long_run(100);
  sim_->set_position(kAapl, 100, 50);
  const auto actions = reconcile(handler);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].role(), OrderRole::StopLoss);
}

TEST_F(ProtectionTest, ARefusedStopPutsThePreviousRevisionBack) {
  auto handler = long_run(100, {kStopLoss});
  sim_->set_position(kAapl, 100, 50);
  const zir::SessionKey monday = FrontierBuilder::session(17);
  zir::StopRevisionCheckpoint previous;
  previous.intent_id = "stop-revision:r1:AAPL:sl:Nyse:2025-03-14:4";
  previous.source_session = FrontierBuilder::session(14);
  previous.revision = 4;
  previous.acknowledged = true;
  handler.stop_revisions["AAPL:sl"] = previous;
  sim_->edit([](zir::SimBook& book) { book.reject_tickers["AAPL"] = "stop price too close"; });

  EXPECT_TRUE(reconcile(handler, monday).empty());
  EXPECT_EQ(handler.stop_revisions.at("AAPL:sl"), previous);
  EXPECT_EQ(checkpoints_, 2);  // the revision written, then put back
  ASSERT_EQ(handler.protective_refusals.size(), 1u);
  EXPECT_TRUE(handler.protective_refusals[0].starts_with("AAPL protective sl place refused by broker"));

  // Accepted the next time: revision 5 of Monday, acknowledged with its order.
  sim_->edit([](zir::SimBook& book) { book.reject_tickers.clear(); });
  ASSERT_EQ(reconcile(handler, monday).size(), 1u);
  const zir::StopRevisionCheckpoint& placed = handler.stop_revisions.at("AAPL:sl");
  EXPECT_EQ(placed.revision, 5u);
  EXPECT_EQ(placed.intent_id, "stop-revision:r1:AAPL:sl:Nyse:2025-03-17:5");
  EXPECT_TRUE(placed.acknowledged);
  EXPECT_EQ(placed.broker_order_id, handler.reconciler.ledger("r1", kAapl)->sl->order_id);
  EXPECT_EQ(placed.stop_price, 45);
}

// A broker that takes the first protective order it is sent, then loses
// the reply, or takes it and never shows it working.
class LostProtectiveReply final : public zir::Brokerage {
 public:
  LostProtectiveReply(const zir::Brokerage& inner, bool lose_reply) : inner_(inner), lose_reply_(lose_reply) {}
  double get_cash_balance() const override { return inner_.get_cash_balance(); }
  std::vector<zir::BrokerPosition> get_account_holdings() const override { return inner_.get_account_holdings(); }
  std::vector<zir::BrokerOrder> get_open_orders() const override {
    if (!hidden_) return inner_.get_open_orders();
    std::vector<zir::BrokerOrder> shown;
    for (zir::BrokerOrder& order : inner_.get_open_orders()) {
      if (order.order_id != *hidden_) shown.push_back(std::move(order));
    }
    return shown;
  }
  std::vector<zir::BrokerExecution> get_executions() const override { return inner_.get_executions(); }
  std::string place_order(const zir::OrderRequest& request) const override {
    const std::string id = inner_.place_order(request);
    if (first_) {
      first_ = false;
      if (lose_reply_) throw zir::InterpreterError::runtime("order reply timed out");
      hidden_ = id;
    }
    return id;
  }
  void cancel_order(const std::string& id) const override { inner_.cancel_order(id); }
  std::string amend_order(const std::string& id, const zir::OrderRequest& r) const override {
    return inner_.amend_order(id, r);
  }
  zir::BrokerAccountSnapshot account_snapshot() const override { return inner_.account_snapshot(); }
  void show_all() { hidden_.reset(); }

 private:
  const zir::Brokerage& inner_;
  bool lose_reply_;
  mutable bool first_ = true;
  mutable std::optional<std::string> hidden_;
};

// A protective order whose outcome is unknown may be at the broker: it is
// held as placed, never sent again, until the broker's orders are read by
// tag; the other leg is still placed.
TEST_F(ProtectionTest, AProtectiveOrderOfUnknownOutcomeIsNeverSentAgain) {
  for (const bool lose_reply : {true, false}) {
    SCOPED_TRACE(lose_reply ? "reply lost" : "order not confirmed");
    for (const zir::BrokerOrder& order : sim_->get_open_orders()) sim_->cancel_order(order.order_id);
    auto handler = long_run(100);
    sim_->set_position(kAapl, 100, 50);
    LostProtectiveReply broker(*sim_, lose_reply);
    const std::vector<std::string> keys = {"AAPL"};
    EXPECT_NE(failure([&] { zir::reconcile_cached_tickers_with_checkpoint(handler, broker, keys, std::nullopt, {}); }),
              "(no failure)");
    const auto again = zir::reconcile_cached_tickers_with_checkpoint(handler, broker, keys, std::nullopt, {});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].role(), OrderRole::StopLoss);
    std::map<OrderRole, int> working;
    for (const zir::BrokerOrder& order : sim_->get_open_orders()) {
      ++working[zir::parse_order_tag(order.order_ref.value_or(""))->role];
    }
    EXPECT_EQ(working[OrderRole::TakeProfit], 1) << "the take-profit is not sent twice";
    EXPECT_EQ(working[OrderRole::StopLoss], 1);

    // Found by its tag once the broker lists it: a leg like any other.
    broker.show_all();
    handler.adopt_open_orders(broker.account_snapshot());
    EXPECT_TRUE(zir::reconcile_cached_tickers_with_checkpoint(handler, broker, keys, std::nullopt, {}).empty());
    EXPECT_EQ(sim_->get_open_orders().size(), 2u);
    const zir::PositionLedger* ledger = handler.reconciler.ledger("r1", kAapl);
    ASSERT_TRUE(ledger->tp && ledger->tp->order_id);
  }
}

TEST_F(ProtectionTest, RevisionsCountSessionsAndSaturate) {
  sim_->set_position(kAapl, 100, 50);
  const zir::SessionKey friday = FrontierBuilder::session(14);
  const zir::SessionKey monday = FrontierBuilder::session(17);
  const struct {
    const char* name;
    std::optional<std::uint32_t> held;  // revision held from Friday
    zir::SessionKey session;
    std::uint32_t expected;
  } cases[] = {
      {"first ever", std::nullopt, monday, 1},
      {"same session", 7, friday, 7},
      {"next session", 7, monday, 8},
      {"saturated", 4294967295u, monday, 4294967295u},
  };
  for (const auto& c : cases) {
    // A resting stop found in place is recorded too, under the same rule.
    auto handler = long_run(100, {kStopLoss});
    reconcile(handler);
    if (c.held) {
      zir::StopRevisionCheckpoint held;
      held.source_session = friday;
      held.revision = *c.held;
      handler.stop_revisions["AAPL:sl"] = held;
    }
    reconcile(handler, c.session);
    const zir::StopRevisionCheckpoint& now = handler.stop_revisions.at("AAPL:sl");
    EXPECT_EQ(now.revision, c.expected) << c.name;
    EXPECT_TRUE(now.acknowledged) << c.name;
    EXPECT_FALSE(now.action.has_value()) << c.name;
    EXPECT_EQ(now.source_session, c.session) << c.name;
    sim_->edit([](zir::SimBook& book) { book.orders.clear(); });
  }
}

}  // namespace
