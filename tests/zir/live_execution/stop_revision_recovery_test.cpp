// Stop-loss revisions left unacknowledged by an interrupted frontier,
// settled against what the broker shows.
#include <memory>

#include "live_execution_test_support.h"
#include "support/fault_brokerage.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live_execution/live_broker_side.h"
#include "zir/live_execution/live_frontier.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;

class StopRevisionRecoveryTest : public HandlerTest {
 protected:
  StopRevisionRecoveryTest()
      : sim_(std::make_shared<zir::SimulatedBrokerage>(std::nullopt, 100000)), broker_(sim_),
        handler_(broker_live_handler()) {
    handler_.cached_protectives["AAPL"] = zir::CachedProtectiveSpec{kAapl, {}};
    handler_.reconciler.ingest_execution(execution_for("x1", kAapl, BrokerSide::Buy, 10, 100));
  }

  zir::OrderRequest stop_request(double price) const {
    auto request = request_for(BrokerSide::Sell, 10, kAapl, zir::BrokerOrderType::Stop);
    request.role = zir::OrderRole::StopLoss;
    request.reason = zir::OrderReason::StopLoss;
    request.stop_price = price;
    request.execution_mode = zir::ExecutionMode::Live;
    request.allow_live = true;
    return request;
  }
  std::string place_stop(double price) const { return sim_->place_order(stop_request(price)); }

  // An unacknowledged revision of AAPL's stop carrying `action`.
  void pending(std::optional<zir::ProtectiveAction> action, std::optional<std::string> broker_order_id = {}) {
    zir::StopRevisionCheckpoint revision;
    revision.intent_id = "stop-revision:r1:AAPL:sl:Nyse:2025-03-14:1";
    revision.broker_order_id = std::move(broker_order_id);
    revision.role = zir::OrderRole::StopLoss;
    revision.source_session = FrontierBuilder::session(14);
    revision.action = std::move(action);
    handler_.stop_revisions["AAPL:sl"] = revision;
  }
  static zir::ProtectiveAction place_at(double price) {
    zir::PlaceProtective place;
    place.side = BrokerSide::Sell;
    place.qty = 10;
    place.price = price;
    return zir::ProtectiveAction{place};
  }
  void recover() {
    zir::recover_unacknowledged_stop_revisions(
        handler_, broker_, [this](const zir::LiveExecutionRuntimeState&) { ++checkpoints_; });
  }
  std::vector<std::string> sends() const {
    std::vector<std::string> out;
    for (const std::string& call : broker_.calls()) {
      if (!call.starts_with("get_open_orders") && !call.starts_with("get_executions") &&
          !call.starts_with("await_order_ack")) {
        out.push_back(call);
      }
    }
    return out;
  }
  const zir::StopRevisionCheckpoint& stored() const { return handler_.stop_revisions.at("AAPL:sl"); }

  std::shared_ptr<zir::SimulatedBrokerage> sim_;
  test_support::FaultBrokerage broker_;
  zir::LiveExecutionHandler handler_;
  int checkpoints_ = 0;
};

TEST_F(StopRevisionRecoveryTest, NothingPendingAsksTheBrokerNothing) {
  recover();
  pending(place_at(95));
  handler_.stop_revisions["AAPL:sl"].acknowledged = true;
  recover();
  handler_.stop_revisions["AAPL:sl"].acknowledged = false;
  handler_.cached_protectives.clear();  // no stop settings: not handled, stays unacknowledged
  recover();
  EXPECT_TRUE(broker_.calls().empty());
  EXPECT_FALSE(stored().acknowledged);
  EXPECT_EQ(checkpoints_, 0);
}

TEST_F(StopRevisionRecoveryTest, OrdersAlreadyAtTheBrokerAreConfirmedNotSentAgain) {
  const std::string first = place_stop(95);
  const std::string second = place_stop(95);
  pending(place_at(95), second);
  recover();
  EXPECT_TRUE(sends().empty());
  EXPECT_TRUE(stored().acknowledged);
  EXPECT_EQ(stored().broker_order_id, second);  // the recorded one among several
  EXPECT_EQ(handler_.reconciler.ledger("r1", kAapl)->sl->order_id, second);
  EXPECT_EQ(checkpoints_, 1);
  (void)first;
}

TEST_F(StopRevisionRecoveryTest, SeveralMatchesWithoutTheRecordedIdAreAmbiguous) {
  place_stop(95);
  place_stop(95);
  pending(place_at(95));
  EXPECT_EQ(failure([&] { recover(); }),
            "ambiguous stop-revision recovery: broker reports multiple matching sl protective orders for AAPL");
  EXPECT_TRUE(sends().empty());
  EXPECT_FALSE(stored().acknowledged);
}

TEST_F(StopRevisionRecoveryTest, AChangeThatNeverArrivedIsSentAgainOnce) {
  pending(place_at(95));
  recover();
  EXPECT_EQ(sends(), std::vector<std::string>{"place_order"});
  EXPECT_TRUE(stored().acknowledged);
  EXPECT_EQ(stored().broker_order_id, "SIM-1");
  EXPECT_EQ(checkpoints_, 2);  // the sent id before confirming, then the acknowledgement
  recover();                   // nothing pending any more
  EXPECT_EQ(sends().size(), 1u);
}

// A stop that reached the broker and filled before its change was
// confirmed is no longer working: it is the revision's order done, not a
// change that never arrived. Sending it again would open a short position
// (a second sell stop above the market) or, for an amend, fail on the filled
// order at every frontier after.
TEST_F(StopRevisionRecoveryTest, AStopThatFilledMeanwhileIsNotSentAgain) {
  const auto tag_of = [](const char* run, zir::OrderRole role, zir::OrderReason reason, const char* id) {
    return zir::build_order_tag_with_reason(run, kAapl, role, reason, id);
  };
  const std::string stop_tag = tag_of("r1", zir::OrderRole::StopLoss, zir::OrderReason::StopLoss, "sl");
  const std::string other_run = tag_of("r2", zir::OrderRole::StopLoss, zir::OrderReason::StopLoss, "sl");
  const std::string take_profit = tag_of("r1", zir::OrderRole::TakeProfit, zir::OrderReason::ProfitTarget, "tp");
  zir::AmendProtective amend;
  amend.order_id = "SIM-7";
  amend.side = BrokerSide::Sell;
  amend.qty = 10;
  amend.price = 97;
  const zir::ProtectiveAction amended{amend};
  struct Case {
    const char* name;
    zir::ProtectiveAction action;
    std::optional<std::string> recorded_id;
    std::string filled_order;
    std::optional<std::string> fill_tag;
    bool seen;  // the fill was read before: at an earlier frontier, or by this one's dispatch recovery
    bool sent_again;
  } cases[] = {
      {"placed, its recorded order filled", place_at(95), "SIM-7", "SIM-7", stop_tag, false, false},
      {"placed, its recorded order's fill already read", place_at(95), "SIM-7", "SIM-7", stop_tag, true, false},
      {"amended order's fill already read", amended, "SIM-7", "SIM-7", std::nullopt, true, false},
      {"placed, no id recorded, filled under the stop's tag", place_at(95), {}, "SIM-7", stop_tag, false, false},
      {"amended order filled", amended, "SIM-7", "SIM-7", std::nullopt, false, false},
      {"amended, going on under a new id that filled", amended, {}, "SIM-8", stop_tag, false, false},
      {"a fill of another order", place_at(95), "SIM-7", "SIM-3", std::nullopt, false, true},
      {"a fill already read", place_at(95), {}, "SIM-7", stop_tag, true, true},
      {"another run's stop", place_at(95), {}, "SIM-7", other_run, false, true},
      {"the run's take-profit", place_at(95), {}, "SIM-7", take_profit, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler_.seen_executions.clear();
    if (c.seen) handler_.seen_executions.insert("x9");
    zir::BrokerExecution fill = execution_for("x9", kAapl, BrokerSide::Sell, 10, 94.5);
    fill.order_id = c.filled_order;
    fill.order_ref = c.fill_tag;
    broker_.script_executions({fill});
    pending(c.action, c.recorded_id);
    const std::size_t sent_before = sends().size();
    recover();
    EXPECT_EQ(sends().size() > sent_before, c.sent_again);
    EXPECT_TRUE(stored().acknowledged);
    if (!c.sent_again) EXPECT_EQ(stored().broker_order_id, c.filled_order);
    for (const zir::BrokerOrder& order : sim_->get_open_orders()) sim_->cancel_order(order.order_id);
  }
}

// A stop place whose outcome was lost (no order id recorded) and whose fill
// the frontier has already booked, as its dispatch recovery does before this:
// the position it protected is closed, and a stop sent now would open the
// opposite one when it triggers.
TEST_F(StopRevisionRecoveryTest, AStopIsNotPlacedAgainForAPositionItsFillsClosed) {
  zir::BrokerExecution fill = execution_for("x9", kAapl, BrokerSide::Sell, 10, 94.5, zir::OrderRole::StopLoss);
  fill.order_id = "SIM-7";
  zir::ingest_live_executions(handler_, std::vector{fill});
  ASSERT_NEAR(handler_.reconciler.ledger("r1", kAapl)->filled_position, 0, 1e-9);
  broker_.script_executions({fill});
  pending(place_at(95));
  recover();
  EXPECT_TRUE(sends().empty());
  EXPECT_TRUE(stored().acknowledged);

  // While the run still holds the position, the lost place is sent again.
  handler_.reconciler.ingest_execution(execution_for("x10", kAapl, BrokerSide::Buy, 10, 100));
  pending(place_at(95));
  recover();
  EXPECT_EQ(sends(), std::vector<std::string>{"place_order"});
}

TEST_F(StopRevisionRecoveryTest, CancelsAreSentAgainOnlyWhileTheOrderWorks) {
  const std::string working = place_stop(95);
  pending(zir::ProtectiveAction{zir::CancelProtective{zir::OrderRole::StopLoss, working}});
  recover();
  EXPECT_EQ(sends(), std::vector<std::string>{"cancel_order " + working});
  EXPECT_TRUE(stored().acknowledged);

  pending(zir::ProtectiveAction{zir::CancelProtective{zir::OrderRole::StopLoss, "SIM-gone"}});
  recover();
  EXPECT_EQ(sends().size(), 1u);  // nothing more sent: the order no longer works
  EXPECT_TRUE(stored().acknowledged);
}

TEST_F(StopRevisionRecoveryTest, ARefusedResendDropsTheRevisionAndIsNoted) {
  pending(place_at(95));
  broker_.fail_call("place_order", 1, zir::InterpreterError(zir::InterpreterError::BrokerOrderRejected{"no shorting today"}));
  recover();
  EXPECT_FALSE(handler_.stop_revisions.contains("AAPL:sl"));
  ASSERT_EQ(handler_.protective_refusals.size(), 1u);
  EXPECT_NE(handler_.protective_refusals[0].find("no shorting today"), std::string::npos);
}

}  // namespace
