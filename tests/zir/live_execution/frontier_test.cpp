// Whole frontiers: a paper run from signal to queued order, a broker whose
// snapshot fails, a second frontier of the same edge, and a halt.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "common/codec/record.h"
#include "live_execution_test_support.h"
#include "support/fault_brokerage.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live_execution/frontier_checkpoint.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/live_execution/sim/durable_sim_broker.h"

namespace {

using namespace lexec_test;
using zir::LiveIntentStatus;

// Runs whole frontiers against a simulated brokerage wrapped in one that records calls, so a test
// can show that a paper run never reached the broker. Checkpoints are only counted, not stored.
class FrontierTest : public HandlerTest {
 protected:
  FrontierTest() : sim_(std::make_shared<zir::SimulatedBrokerage>(std::nullopt, 100000)), broker_(sim_) {}

  static zir::LiveExecutionConfig daily_config(bool live) {
    auto config = config_for();
    config.tickers = {kSym};
    config.capital_currency = "USD";
    config.allocated_capital = 100000;
    config.auction_realization = zir::AuctionRealization::NativeMoc;
    // With script timing honoured the order is tracked by an intent; tests that want an immediate
    // order without one switch it off.
    config.honor_script_trade_timing = true;
    if (live) {
      config.execution_mode = zir::ExecutionMode::Live;
      config.allow_live = true;
    }
    return config;
  }
  static FrontierBuilder buy_frontier() {
    FrontierBuilder frontier;
    frontier.daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar);
    frontier.update(kSym, signals_for("buy", 10, 50));
    // update() has just appended this entry, so back() is the bar of kSym. All four prices are set
    // to 50 to match the signal, which leaves one possible mark.
    auto& bar = frontier.frontier.updates.back().bar;
    bar.o = bar.h = bar.l = bar.c = 50;
    bar.t = kT0;
    return frontier;
  }
  zir::LiveExecutionReport run(zir::LiveExecutionHandler& handler, const zir::Brokerage& broker,
                               const zir::LiveFrontier& frontier) {
    return zir::execute_frontier_with_checkpoint(
        handler, broker, frontier, nullptr, [this](const zir::LiveExecutionRuntimeState&) { ++checkpoints_; });
  }

  // Declared before broker_, which is built from it: members are initialised in declaration order,
  // so swapping the two would hand over an unset pointer.
  std::shared_ptr<zir::SimulatedBrokerage> sim_;
  test_support::FaultBrokerage broker_;
  int checkpoints_ = 0;
};

// The paper path from signal to queued order, then the same frontier again on the same handler, as
// after a restart.
TEST_F(FrontierTest, APaperFrontierQueuesItsOrderWithoutAnyBrokerCall) {
  auto immediate = daily_config(false);
  immediate.honor_script_trade_timing = false;  // the order goes at once, without an intent
  auto handler = handler_for(immediate, zir::RiskLimits{100000, 20000});
  const auto report = run(handler, broker_, buy_frontier());
  // Checked on the recording wrapper, so even a read of the account would fail the test.
  EXPECT_TRUE(broker_.calls().empty());
  EXPECT_TRUE(report.risk_decision.is_continue());
  ASSERT_EQ(report.planned_orders.size(), 1u);
  EXPECT_EQ(report.submitted_order_ids.size(), 1u);
  EXPECT_EQ(handler.paper_venue.orders().size(), 1u);
  EXPECT_GE(checkpoints_, 2);
  // The same session and edge again (a restart before the frontier was
  // recorded): nothing new is sent, and the report still names the order
  // the frontier submitted, for the run's record.
  EXPECT_EQ(run(handler, broker_, buy_frontier()).submitted_order_ids, report.submitted_order_ids);
  EXPECT_EQ(handler.paper_venue.orders().size(), 1u);
}

// With the checkpoints deferred a paper frontier writes none of its steps:
// its record carries its last state. A live run's steps are written, once,
// before each broker call that may change what the run owes or owns, and
// never before a read.
TEST_F(FrontierTest, DeferredCheckpointsAreWrittenBeforeTheBrokerCallsThatNeedThem) {
  auto immediate = daily_config(false);
  immediate.honor_script_trade_timing = false;
  auto paper = handler_for(immediate, zir::RiskLimits{100000, 20000});
  paper.defer_checkpoints = true;
  (void)run(paper, broker_, buy_frontier());
  EXPECT_EQ(checkpoints_, 0);
  // The write is postponed, not forgotten: the flag stays set until someone stores the state.
  EXPECT_TRUE(paper.checkpoint_due);
  EXPECT_EQ(paper.paper_venue.orders().size(), 1u);

  auto live = handler_for(daily_config(true), zir::RiskLimits{100000, 20000});
  live.defer_checkpoints = true;
  std::vector<std::string> log;  // the broker's calls and the writes, in order
  const zir::CheckpointCallback writer = [&](const zir::LiveExecutionRuntimeState&) { log.push_back("write"); };
  // Only get_open_orders and place_order are logged, one read and one call that changes the
  // account; the rest pass straight to the simulator.
  struct Logging final : zir::Brokerage {
    explicit Logging(std::vector<std::string>& log) : sim_(std::nullopt, 100000), log_(log) {}
    double get_cash_balance() const override { return sim_.get_cash_balance(); }
    std::vector<zir::BrokerPosition> get_account_holdings() const override { return sim_.get_account_holdings(); }
    std::vector<zir::BrokerOrder> get_open_orders() const override {
      log_.push_back("read");
      return sim_.get_open_orders();
    }
    std::string place_order(const zir::OrderRequest& request) const override {
      log_.push_back("place");
      return sim_.place_order(request);
    }
    void cancel_order(const std::string& order_id) const override { sim_.cancel_order(order_id); }
    std::string amend_order(const std::string& order_id, const zir::OrderRequest& request) const override {
      return sim_.amend_order(order_id, request);
    }
    zir::BrokerAccountSnapshot account_snapshot() const override { return sim_.account_snapshot(); }
    zir::SimulatedBrokerage sim_;
    // A reference, so the const overrides can append to it and the writer shares the same log; the
    // vector must outlive the broker.
    std::vector<std::string>& log_;
  } logging(log);
  const zir::CheckpointFlushingBrokerage broker(logging, live, writer);
  // Two deferred checkpoints leave one flag set, so they cost a single write later.
  live.write_checkpoint(writer);
  live.write_checkpoint(writer);
  (void)broker.get_open_orders();
  (void)broker.place_order(request_for(zir::BrokerSide::Buy, 1));
  (void)broker.place_order(request_for(zir::BrokerSide::Buy, 1));
  // The read passes with the checkpoint still due. The first place forces the write ahead of
  // itself and clears the flag, so the second place finds nothing due and goes straight through.
  EXPECT_EQ(log, (std::vector<std::string>{"read", "write", "place", "place"}));
  EXPECT_FALSE(live.checkpoint_due);
}

TEST_F(FrontierTest, ASecondFrontierOfTheSameEdgeCreatesNoIntent) {
  auto handler = handler_for(daily_config(false), zir::RiskLimits{100000, 20000});
  const auto report = run(handler, broker_, buy_frontier());
  ASSERT_EQ(report.intents.size(), 1u);
  const std::string id = report.intents[0].intent_id;
  handler.intents.erase(id);  // as if the intent had been settled and dropped
  // The intent is gone, but the edge is still remembered as fired, and that alone must stop a
  // second one from being created.
  run(handler, broker_, buy_frontier());
  EXPECT_TRUE(handler.intents.empty());
}

TEST_F(FrontierTest, AFailingSnapshotGivesTheDegradedReport) {
  const auto folder = std::filesystem::temp_directory_path() / ("frontier_" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, so the broker starts from the
  // book written below.
  std::filesystem::remove_all(folder);
  zir::SimBook book;
  book.cash = 100000;
  book.currency = "USD";
  // Makes the account snapshot fail with this text, which must reach the report.
  book.fail_snapshot = "gateway asleep";
  zir::DurableSimBroker::create(folder / "book.json", book);
  const zir::DurableSimBroker broker(folder / "book.json");
  auto handler = handler_for(daily_config(true), zir::RiskLimits{100000, 20000});
  const auto report = run(handler, broker, buy_frontier());
  // Asserted because the next check dereferences it.
  ASSERT_TRUE(report.broker_query_error);
  EXPECT_NE(report.broker_query_error->find(
                "gateway asleep; execution decisions suspended; existing broker orders are unchanged and may still fill"),
            std::string::npos);
  EXPECT_EQ(report.accounting_error, report.broker_query_error);
  // Zero stands for an unknown result here, as the accounting error beside it shows. The risk gate
  // therefore continues: a broker that cannot be read is no proof of a loss.
  EXPECT_EQ(report.run_pnl, 0.0);
  EXPECT_TRUE(report.risk_decision.is_continue());
  EXPECT_EQ(checkpoints_, 1);
  EXPECT_TRUE(report.planned_orders.empty());
  // Reading open orders still works when the snapshot fails, so it can confirm that nothing was
  // sent.
  EXPECT_TRUE(broker.get_open_orders().empty());
  std::filesystem::remove_all(folder);
}

TEST_F(FrontierTest, AHaltRetiresOpenIntentsAndFlattensThePaperBook) {
  // With the second limit at 1, the loss of 100 set up below is enough to halt the run.
  auto handler = handler_for(daily_config(false), zir::RiskLimits{100000, 1});
  run(handler, broker_, buy_frontier());
  const std::string id = handler.intents.begin()->first;
  handler.paper_positions[kSym] = zir::PaperPosition{10, 60, 0};  // marked at 50: a loss of 100
  // An acknowledged intent is still open, so the halt has something to retire.
  handler.intents.at(id).status = LiveIntentStatus::Acknowledged;
  FrontierBuilder next = buy_frontier();
  // Another session makes another edge; with the same one the frontier would count as a repeat of
  // the first.
  next.frontier.metadata.session = FrontierBuilder::session(17);
  const auto report = run(handler, broker_, next);
  EXPECT_TRUE(report.risk_decision.is_halt()) << quenlor::codec::to_json_text(report.risk_decision);
  EXPECT_EQ(handler.intents.at(id).status, LiveIntentStatus::Cancelled);
  EXPECT_EQ(handler.intents.at(id).last_error, "run halted by risk gate");
  // The sales that empty the book are reported apart from planned orders, which a halt leaves
  // empty; both happen without a broker call.
  EXPECT_FALSE(report.flatten_actions.empty());
  EXPECT_TRUE(report.planned_orders.empty());
  EXPECT_TRUE(broker_.calls().empty());
}

}  // namespace
