// Closing what a halted run owns at a durable simulated broker.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "live_execution_test_support.h"
#include "scripted_broker.h"
#include "support/fault_brokerage.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/live_execution/sim/durable_sim_broker.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;

// A broker that takes cancels without acting on them.
class DeafToCancels final : public zir::Brokerage {
 public:
  explicit DeafToCancels(const zir::Brokerage& inner) : inner_(inner) {}
  double get_cash_balance() const override { return inner_.get_cash_balance(); }
  std::vector<zir::BrokerPosition> get_account_holdings() const override { return inner_.get_account_holdings(); }
  std::vector<zir::BrokerOrder> get_open_orders() const override { return inner_.get_open_orders(); }
  std::vector<zir::BrokerExecution> get_executions() const override { return inner_.get_executions(); }
  std::string place_order(const zir::OrderRequest& r) const override { return inner_.place_order(r); }
  void cancel_order(const std::string&) const override {}
  std::string amend_order(const std::string& id, const zir::OrderRequest& r) const override {
    return inner_.amend_order(id, r);
  }
  zir::BrokerAccountSnapshot account_snapshot() const override { return inner_.account_snapshot(); }

 private:
  const zir::Brokerage& inner_;
};

class WindDownTest : public HandlerTest {
 protected:
  WindDownTest()
      : folder_(std::filesystem::temp_directory_path() / ("wind_down_" + std::to_string(::getpid()))),
        handler_(broker_live_handler()) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    zir::SimBook book;
    book.cash = 100000;
    book.currency = "USD";
    zir::DurableSimBroker::create(folder_ / "book.json", book);
    broker_ = std::make_unique<zir::DurableSimBroker>(folder_ / "book.json");
  }
  ~WindDownTest() override { std::filesystem::remove_all(folder_); }

  zir::OrderRequest live_request(BrokerSide side, double qty, zir::OrderRole role, const std::string& id) const {
    auto request = request_for(side, qty);
    request.execution_mode = zir::ExecutionMode::Live;
    request.allow_live = true;
    request.role = role;
    request.client_order_id = id;
    return request;
  }
  // The run long `qty` SYM through a filled entry.
  void hold(double qty) {
    const std::string entry = broker_->place_order(live_request(BrokerSide::Buy, qty, zir::OrderRole::Entry, "e1"));
    broker_->fill(entry, 10);
  }
  zir::WindDownResult wind_down(const zir::Brokerage& broker) {
    return zir::wind_down_owned(handler_, broker, zir::OrderReason::RiskHalt, true, true,
                                [this](const zir::LiveExecutionRuntimeState&) { ++checkpoints_; });
  }

  std::filesystem::path folder_;
  std::unique_ptr<zir::DurableSimBroker> broker_;
  zir::LiveExecutionHandler handler_;
  int checkpoints_ = 0;
};

TEST_F(WindDownTest, NothingOwnedIsFlatAtOnce) {
  const auto result = wind_down(*broker_);
  EXPECT_TRUE(result.actions.empty());
  EXPECT_TRUE(result.flat);
  auto paper = handler_for();
  EXPECT_TRUE(zir::wind_down_owned(paper, *broker_, zir::OrderReason::RiskHalt, true, true, nullptr).flat);
}

TEST_F(WindDownTest, ASecondExitIsCancelledAndOnlyTheUncoveredPartClosed) {
  hold(100);
  const std::string kept = broker_->place_order(live_request(BrokerSide::Sell, 60, zir::OrderRole::Exit, "x1"));
  const std::string extra = broker_->place_order(live_request(BrokerSide::Sell, 60, zir::OrderRole::Exit, "x2"));
  const auto result = wind_down(*broker_);
  ASSERT_EQ(result.actions.size(), 2u);
  EXPECT_EQ(result.actions[0], "cancel:" + extra);
  const std::string close_id = result.actions[1].substr(6);
  const zir::SimBook book = broker_->book();
  const auto* close = book.find(close_id);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->request.qty, 40);
  EXPECT_EQ(close->request.reason, zir::OrderReason::RiskHalt);
  const std::string& tag = handler_.pending_wind_down.at("SYM").order_tag();
  EXPECT_EQ(close->order.order_ref, tag);  // recorded before it was sent, under the tag it carries
  const std::string id = tag.substr(tag.rfind(':') + 1);
  EXPECT_EQ(id.substr(0, 10), "wind-down-");
  EXPECT_EQ(id.size(), 10u + 32u);
  EXPECT_FALSE(result.flat);  // the kept exit and the close still work
  (void)kept;
}

TEST_F(WindDownTest, ACancelStillWorkingStopsTheClose) {
  hold(100);
  broker_->place_order(live_request(BrokerSide::Buy, 10, zir::OrderRole::Entry, "e2"));
  const DeafToCancels deaf(*broker_);
  EXPECT_EQ(failure([&] { wind_down(deaf); }),
            "run-owned cancellation is not yet confirmed; refusing to submit another close");
  // Attempt 0 fails the frontier; a later one only defers it.
  EXPECT_EQ(failure([&] {
              zir::run_halt_wind_down(handler_, deaf, zir::OrderReason::RiskHalt, nullptr);
            }),
            "run-owned cancellation is not yet confirmed; refusing to submit another close");
}

TEST_F(WindDownTest, ALaterAttemptsFailureLeavesTheCloseToBeConfirmed) {
  // Attempt 0 sends the close (not yet filled, so not flat); attempt 1 cannot
  // read the broker: the attempts end, the close waits for confirmation.
  hold(100);
  test_support::FaultBrokerage broker(std::make_shared<zir::DurableSimBroker>(folder_ / "book.json"));
  broker.fail_call("account_snapshot", 3, zir::InterpreterError::runtime("bridge went away"));  // attempt 1 reads first
  const std::vector<std::string> actions =
      zir::run_halt_wind_down(handler_, broker, zir::OrderReason::RiskHalt, nullptr);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_TRUE(actions[0].starts_with("close:SIM-"));
  EXPECT_EQ(actions[1], "pending-close-confirmation");
  EXPECT_EQ(handler_.pending_wind_down.size(), 1u);  // the close stays recorded
  EXPECT_EQ(broker_->get_open_orders().size(), 1u);  // and was sent once
}

// A close the broker refuses is known not to work: the wind-down fails
// with the refusal, and the next one sends a fresh close instead of
// stopping on an outcome it takes for unknown.
TEST_F(WindDownTest, ARefusedCloseIsSentAfreshByTheNextWindDown) {
  hold(100);
  test_support::FaultBrokerage broker(std::make_shared<zir::DurableSimBroker>(folder_ / "book.json"));
  broker.fail_call("place_order", 1,
                   zir::InterpreterError(zir::InterpreterError::BrokerOrderRejected{"market is closed"}));
  EXPECT_EQ(failure([&] { wind_down(broker); }), "Broker rejected order: market is closed");
  EXPECT_TRUE(handler_.pending_wind_down.empty());
  const auto result = wind_down(broker);
  ASSERT_EQ(result.actions.size(), 1u);
  EXPECT_TRUE(result.actions[0].starts_with("close:SIM-"));
  EXPECT_EQ(broker_->get_open_orders().size(), 1u);
}

// A close the broker interface refuses on its own (here a fractional
// quantity) never reaches the broker: its outcome is known, so it leaves no
// record that would stop every later close of the ticker as uncertain.
TEST_F(WindDownTest, ACloseRefusedBeforeSendingLeavesNoRecord) {
  ScriptedBroker broker;
  zir::BrokerExecution fill = execution_for("f1", kSym, BrokerSide::Buy, 2.5, 10);
  broker.executions = {fill};
  broker.positions = {position_for(kSym, 2.5)};
  const std::string refusal = "order qty 2.5 must be a whole number of units for SYM";
  EXPECT_EQ(failure([&] { wind_down(broker); }), refusal);
  EXPECT_TRUE(handler_.pending_wind_down.empty());
  EXPECT_EQ(failure([&] { wind_down(broker); }), refusal) << "not taken for an uncertain earlier close";
  EXPECT_TRUE(broker.placed.empty());
}

TEST_F(WindDownTest, AnUncertainEarlierCloseIsNeverSentAgain) {
  hold(100);
  auto earlier = live_request(BrokerSide::Sell, 100, zir::OrderRole::Exit, zir::wind_down_client_id());
  handler_.pending_wind_down["SYM"] = earlier;  // recorded, but the broker never showed it
  EXPECT_EQ(failure([&] { wind_down(*broker_); }),
            "prior close outcome for SYM remains uncertain; reconcile broker executions/orders before retrying");
  EXPECT_EQ(broker_->get_open_orders().size(), 0u);
  EXPECT_NE(zir::wind_down_client_id(), zir::wind_down_client_id());
}

}  // namespace
