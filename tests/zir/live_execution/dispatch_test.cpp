// Sending a frontier's due orders: deadlines, brackets, a broker that cannot
// OCA-link or list executions, sends cut short, and orders already at the
// broker under their tag.
#include <memory>
#include <mutex>

#include "live_execution_test_support.h"
#include "support/fault_brokerage.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live_execution/live_frontier.h"

namespace {

using namespace lexec_test;
using zir::BrokerSide;
using zir::LiveIntentStatus;

// The time the dispatch reads: each read moves it on by `step`. The
// acknowledgement batch reads it from several threads at once, so reads
// take a lock.
std::mutex g_clock_mutex;
zir::UtcDateTime g_now;
std::chrono::nanoseconds g_step{0};
zir::UtcDateTime test_clock() {
  const std::lock_guard<std::mutex> lock(g_clock_mutex);
  // The value from before the step is returned, so the first read gives the start time itself.
  // With a start of kT0 and a step of two seconds, successive reads give kT0, kT0+2s, kT0+4s.
  const zir::UtcDateTime now = g_now;
  g_now += g_step;
  return now;
}

// Fixture that runs the dispatch against a simulated broker wrapped in a fault-injecting one. The
// dispatch sees only broker_, which records its calls. A test that talks to sim_ directly changes
// the broker's state without leaving a trace in that record.
class DispatchTest : public HandlerTest {
 protected:
  DispatchTest() : sim_(std::make_shared<zir::SimulatedBrokerage>(std::nullopt, 100000)), broker_(sim_) {
    // The clock is global because the dispatch takes it as a plain function, so its values outlive
    // a test. Resetting them here keeps one test's time and step out of the next.
    g_now = kT0;
    g_step = std::chrono::nanoseconds(0);
    frontier_.daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar);
  }

  // A registered planned intent due at this frontier, and its planned order.
  zir::PlannedLiveOrder due_order(zir::LiveExecutionHandler& handler, const std::string& id, BrokerSide side,
                                  double qty, const zir::Ticker& ticker = kSym) {
    zir::PlannedLiveOrder order;
    order.ticker = ticker;
    order.action = side == BrokerSide::Buy ? "buy" : "sell";
    order.request = request_for(side, qty, ticker);
    // Mode and live permission are copied from the handler, so the same helper yields a broker
    // order or a paper order depending on which handler is passed.
    order.request.execution_mode = handler.config.execution_mode;
    order.request.allow_live = handler.config.allow_live;
    // One id serves as client order id, intent id and key in handler.intents. That lets a test
    // look up the result by the name it chose, and lets an order at the broker be matched to its
    // intent.
    order.request.client_order_id = id;
    order.intent_id = id;
    zir::LiveOrderIntent intent;
    intent.intent_id = id;
    intent.run_id = "r1";
    intent.ticker = ticker;
    intent.signal_session = intent.target_session = FrontierBuilder::session(14);
    intent.target_edge = zir::SessionEdge::CanonicalClose;
    intent.request = order.request;
    // The handler holds its own copy. Tests read results from there, since the planned order is
    // passed as const and its copy keeps the state it had before the dispatch. Reusing an id on
    // one handler replaces the earlier intent.
    handler.intents[id] = intent;
    order.intent = intent;
    return order;
  }
  // The default view is empty, meaning no orders are known at the broker. The frontier comes from
  // the member, so a test must finish changing frontier_ before it calls this.
  zir::DispatchOutcome dispatch(zir::LiveExecutionHandler& handler, const std::vector<zir::PlannedLiveOrder>& planned,
                                const zir::BrokerFrontierRead& view = {}) {
    return zir::dispatch_planned_orders(
        handler, broker_, frontier_, planned, view, [this](const zir::LiveExecutionRuntimeState&) { ++checkpoints_; },
        errors_, &test_clock);
  }
  // Keeps only the calls that change orders, in the order made, so queries such as capability
  // checks don't disturb a test that expects no sends.
  std::vector<std::string> sends() const {
    std::vector<std::string> out;
    for (const std::string& call : broker_.calls()) {
      if (call.starts_with("place_order") || call.starts_with("cancel_order")) out.push_back(call);
    }
    return out;
  }

  // Must stay declared before broker_: members are built in declaration order, and broker_ is
  // constructed from this pointer.
  std::shared_ptr<zir::SimulatedBrokerage> sim_;
  test_support::FaultBrokerage broker_;
  FrontierBuilder frontier_;
  std::vector<std::string> errors_;
  int checkpoints_ = 0;
};

TEST_F(DispatchTest, DeadlinesMissBeforeOrDuringTheSendPass) {
  struct Case {
    const char* name;
    std::chrono::seconds deadline_after_start;
    std::chrono::seconds clock_step;
    LiveIntentStatus want;
    std::optional<std::string> error;
  };
  // With a start of kT0, the first deadline is kT0-1s and has passed at the first read. The second
  // is kT0+1s: the read at kT0 is in time, the next at kT0+2s is late. The third equals the frozen
  // clock, which shows that only a strictly later time counts as a miss.
  const std::vector<Case> cases = {
      {"already past", std::chrono::seconds(-1), std::chrono::seconds(0), LiveIntentStatus::Missed,
       "venue acknowledgement deadline has passed"},
      {"passes during the sends", std::chrono::seconds(1), std::chrono::seconds(2), LiveIntentStatus::Missed,
       "venue acknowledgement deadline passed before broker send"},
      {"equal is not past", std::chrono::seconds(0), std::chrono::seconds(0), LiveIntentStatus::Acknowledged,
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto handler = broker_live_handler();
    // The constructor ran once for all cases, and the stepping case moves the clock, so each case
    // has to start it again.
    g_now = kT0;
    g_step = c.clock_step;
    frontier_.frontier.metadata.ack_deadline = kT0 + c.deadline_after_start;
    const auto order = due_order(handler, "intent-a", BrokerSide::Buy, 10);
    dispatch(handler, {order});
    const zir::LiveOrderIntent& intent = handler.intents.at("intent-a");
    EXPECT_EQ(intent.status, c.want) << c.name;
    EXPECT_EQ(intent.last_error, c.error) << c.name;
    EXPECT_EQ(intent.ack_deadline, kT0 + c.deadline_after_start) << c.name;  // taken from the slice at its target
  }
}

TEST_F(DispatchTest, AFlatTickerWithStopsGetsOneBracketThenSingleOrders) {
  auto handler = broker_live_handler();
  zir::StopSpec stop;
  stop.stop_type = zir::StopType::StopTypeLoss;
  stop.mode = zir::StopMode::StopModePercent;
  stop.amount = 5;
  auto signals = signals_for("buy", 10, 100);
  signals.stops = {stop};
  frontier_.update(kSym, signals);
  // Needs the update added just above; back() on an empty list would be undefined.
  frontier_.frontier.updates.back().bar.c = 100;
  const auto first = due_order(handler, "intent-a", BrokerSide::Buy, 10);
  const auto second = due_order(handler, "intent-b", BrokerSide::Buy, 5);
  const auto outcome = dispatch(handler, {first, second});
  // Parent and stop-loss child, then the second entry alone.
  EXPECT_EQ(outcome.submitted_order_ids, (std::vector<std::string>{"SIM-1", "SIM-2", "SIM-3"}));
  // Asserted, not just expected, because the at() calls below would throw on a missing entry.
  // Brackets are keyed by ticker, so the second entry for the same ticker finds one already
  // pending and goes out without its own stop.
  ASSERT_TRUE(handler.pending_brackets.contains("SYM"));
  EXPECT_EQ(handler.pending_brackets.at("SYM").parent_order_id, "SIM-1");
  EXPECT_EQ(handler.pending_brackets.at("SYM").stop_loss_order_id, "SIM-2");
  EXPECT_EQ(handler.intents.at("intent-b").broker_order_ids, std::vector<std::string>{"SIM-3"});
}

TEST_F(DispatchTest, BrokersThatCannotOcaLinkOrListExecutions) {
  {
    auto handler = broker_live_handler();
    handler.cached_protectives["SYM"] = zir::CachedProtectiveSpec{kSym, {}};
    // The first flag off brings the OCA refusal here; the second flag off brings the executions
    // refusal in the loop below. The first is recorded on the one intent and dispatch returns
    // normally, while the second is thrown and ends the whole dispatch.
    broker_.script_capabilities({false, true, false});
    auto exit = due_order(handler, "intent-x", BrokerSide::Sell, 10);
    dispatch(handler, {exit});
    EXPECT_EQ(handler.intents.at("intent-x").status, LiveIntentStatus::Rejected);
    EXPECT_EQ(handler.intents.at("intent-x").last_error,
              "broker cannot OCA-link the explicit exit with resting protection");
    EXPECT_TRUE(sends().empty());
  }
  for (const bool stops : {false, true}) {
    auto handler = broker_live_handler();
    broker_.script_capabilities({true, false, false});
    // Built afresh on each pass so that the signals of the pass without stops are not still in the
    // frontier when the pass with stops runs.
    FrontierBuilder frontier;
    frontier.daily(zir::SessionEdge::CanonicalClose, zir::SourceBarKind::CanonicalSessionBar);
    auto signals = signals_for("buy");
    if (stops) signals.stops = {zir::StopSpec{zir::StopType::StopTypeLoss, zir::StopMode::StopModePercent, 5, false}};
    frontier.update(kSym, signals);
    frontier_ = frontier;
    const auto order = due_order(handler, "intent-a", BrokerSide::Buy, 10);
    EXPECT_EQ(failure([&] { dispatch(handler, {order}); }),
              stops ? "broker environment cannot reconcile executions required for protected live entries"
                    : "broker environment cannot reconcile executions required for live order tracking");
    EXPECT_TRUE(sends().empty());
  }
}

TEST_F(DispatchTest, ASendThatFailsHoldsItsIntentAndLeavesTheRestPlanned) {
  auto handler = broker_live_handler();
  broker_.fail_call("place_order", 2, zir::InterpreterError::runtime("connection reset"));
  const auto a = due_order(handler, "intent-a", BrokerSide::Buy, 10, kSym);
  const auto b = due_order(handler, "intent-b", BrokerSide::Buy, 10, kAapl);
  const auto c = due_order(handler, "intent-c", BrokerSide::Buy, 10, kLot5);
  EXPECT_EQ(failure([&] { dispatch(handler, {a, b, c}); }), "connection reset");
  EXPECT_EQ(handler.intents.at("intent-a").broker_order_ids, std::vector<std::string>{"SIM-1"});
  // The failed send may still have reached the broker, so the intent is neither rejected nor put
  // back to planned: sending it again could double the order.
  EXPECT_EQ(handler.intents.at("intent-b").status, LiveIntentStatus::Dispatching);
  EXPECT_EQ(handler.intents.at("intent-b").last_error,
            "broker send outcome unknown; held for reconciliation: connection reset");
  EXPECT_EQ(handler.intents.at("intent-c").status, LiveIntentStatus::Planned);  // never sent, still planned
}

// A stop wider than the price puts the bracket's stop-loss at zero or below:
// the broker interface refuses it before anything is sent, so the outcome
// is known. The entry is refused, not held as unknown, and the frontier's
// other orders still go out.
TEST_F(DispatchTest, ABracketRefusedBeforeItsSendIsARefusalNotAnUnknownOutcome) {
  auto handler = broker_live_handler();
  auto signals = signals_for("buy", 10, 100);
  // A stop 150 points below an entry at 100 lands at -50, which is not a valid stop price.
  signals.stops = {zir::StopSpec{zir::StopType::StopTypeLoss, zir::StopMode::StopModePoint, 150, false}};
  frontier_.update(kSym, signals);
  const auto protected_entry = due_order(handler, "intent-a", BrokerSide::Buy, 10, kSym);
  const auto plain_entry = due_order(handler, "intent-b", BrokerSide::Buy, 10, kAapl);
  // This text is what failure() gives when nothing was thrown. The refusal is reported through
  // errors_ and the intent, unlike a failed send, which is rethrown and stops the pass.
  EXPECT_EQ(failure([&] { dispatch(handler, {protected_entry, plain_entry}); }), "(no failure)");
  const zir::LiveOrderIntent& refused = handler.intents.at("intent-a");
  EXPECT_EQ(refused.status, LiveIntentStatus::Rejected);
  EXPECT_EQ(refused.last_error, "Runtime error: stop order requires a finite positive stop price");
  EXPECT_TRUE(refused.broker_order_ids.empty());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(handler.intents.at("intent-b").status, LiveIntentStatus::Acknowledged);
  EXPECT_EQ(sends(), std::vector<std::string>{"place_order"});  // intent-b's alone
  // No bracket may stay pending for a parent order that was never placed.
  EXPECT_FALSE(handler.pending_brackets.contains("SYM"));
}

TEST_F(DispatchTest, OrdersAlreadyAtTheBrokerAreNotSentAgain) {
  auto handler = broker_live_handler();
  auto order = due_order(handler, "intent-a", BrokerSide::Buy, 10);
  // Placed through sim_, not broker_, so it is absent from the recorded calls and sends() shows
  // only what the dispatch itself does.
  const std::string at_broker = sim_->place_order(order.request);  // a run cut short after this send
  zir::PlannedLiveOrder untracked;
  untracked.ticker = kAapl;
  untracked.action = "buy";
  untracked.request = request_for(BrokerSide::Buy, 3, kAapl);
  // Must use the same run, time, ticker, action and index as the dispatch will, or the ids differ
  // and the order would not be recognised.
  untracked.request.client_order_id = zir::frontier_order_client_id("r1", kT0, kAapl, "buy", 0);
  const std::string untracked_id = sim_->place_order(untracked.request);
  untracked.request.client_order_id.reset();  // planning gives it none; dispatch derives the same one
  // Taken after both orders are placed, since the snapshot is how the dispatch learns of them.
  const zir::BrokerFrontierRead view{sim_->account_snapshot(), {}};
  dispatch(handler, {order, untracked}, view);
  EXPECT_TRUE(sends().empty());
  EXPECT_EQ(handler.intents.at("intent-a").broker_order_ids, std::vector<std::string>{at_broker});
  EXPECT_EQ(handler.intents.at("intent-a").status, LiveIntentStatus::Acknowledged);
  // Only the untracked order is reported here: it has no intent to carry the broker's id, while
  // intent-a simply takes over the id it finds.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "order " + sim_->get_open_orders()[1].order_ref.value() + " already at the broker; not sent again");
  (void)untracked_id;
  const std::string id = zir::frontier_order_client_id("r1", kT0, kAapl, "buy", 0);
  EXPECT_EQ(id.size(), 18u);
  EXPECT_EQ(id.substr(0, 2), "f-");
  // The last argument tells apart orders that agree in run, time, ticker and action.
  EXPECT_NE(id, zir::frontier_order_client_id("r1", kT0, kAapl, "buy", 1));
}

TEST_F(DispatchTest, PaperOrdersAreQueuedWithoutAnyBrokerCall) {
  auto handler = handler_for();
  const auto order = due_order(handler, "intent-a", BrokerSide::Buy, 10);
  const auto outcome = dispatch(handler, {order});
  EXPECT_EQ(outcome.submitted_order_ids, std::vector<std::string>{"paper:r1:00000001"});
  EXPECT_EQ(handler.intents.at("intent-a").broker_order_ids, outcome.submitted_order_ids);
  // Checks every recorded call, not just sends(), so even a query to the broker would fail this
  // test.
  EXPECT_TRUE(broker_.calls().empty());
}

}  // namespace
