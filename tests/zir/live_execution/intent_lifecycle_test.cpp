// The life of a dispatched intent at a broker-live run: confirmations
// against deadlines, brackets read from their answers, recovery of intents a
// crash left dispatching, queued cancellations, expiry and refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/log/log_setup.h"
#include "live_execution_test_support.h"
#include "scripted_broker.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/live_execution/live_broker_side.h"

namespace {

using namespace lexec_test;
using zir::AckOutcome;
using zir::BrokerOrderStatus;
using zir::LiveIntentStatus;
using std::chrono::seconds;

// The expected reasons are compared as whole strings, so a change of wording in the handler has to
// be made here too.
constexpr const char* kMissedReason = "broker acknowledgement was not confirmed before the effective deadline";
constexpr const char* kHeld = "ambiguous dispatch checkpoint has no adopted broker id; held fail-closed";
constexpr const char* kAwaitingExecution =
    "bracket parent reports a fill but a protective child failed; awaiting attributed execution before sizing "
    "replacement protection";
constexpr const char* kFilledChildRejected =
    "bracket parent filled but one or more protective children were rejected; immediate reconciliation required";

// Builds a buy intent whose signal and target session are both day 14. The defaults, 100 shares
// and Dispatching, are the state a crash leaves behind. Passing no broker ids stands for a send
// whose answer never arrived.
zir::LiveOrderIntent intent_for(const std::string& id, std::vector<std::string> broker_ids, double qty = 100,
                                LiveIntentStatus status = LiveIntentStatus::Dispatching) {
  zir::LiveOrderIntent intent;
  intent.intent_id = id;
  intent.run_id = "r1";
  intent.ticker = kSym;
  intent.status = status;
  intent.broker_order_ids = std::move(broker_ids);
  intent.request = request_for(zir::BrokerSide::Buy, qty);
  intent.request.client_order_id = id;
  intent.signal_session = FrontierBuilder::session(14);
  intent.target_session = FrontierBuilder::session(14);
  return intent;
}

// Builds a fill that can be matched to an intent by its order tag alone. The run is a separate
// argument, so a test can make a fill that names the right intent but belongs to another run,
// which must not count.
zir::BrokerExecution tagged_fill(const std::string& id, const std::string& intent_id, double qty,
                                 const std::string& run = "r1") {
  zir::BrokerExecution e = execution_for(id, kSym, zir::BrokerSide::Buy, qty, 50);
  e.order_ref = zir::build_order_tag_with_reason(run, kSym, zir::OrderRole::Entry, std::nullopt, intent_id);
  return e;
}

// The ids follow the order parent, take profit, stop loss. Tests that script answers by position
// rely on this order.
zir::PendingBracket bracket_of(std::string parent, std::string tp, std::string sl) {
  zir::PendingBracket b;
  b.parent_order_id = std::move(parent);
  b.take_profit_order_id = std::move(tp);
  b.stop_loss_order_id = std::move(sl);
  b.initial_qty = 100;
  return b;
}

class IntentLifecycleTest : public HandlerTest {
 protected:
  // Table tests declare their own handler and broker inside the loop, hiding these members, so
  // that no case sees the queues or calls of the one before.
  zir::LiveExecutionHandler handler = broker_live_handler();
  ScriptedBroker broker;
  // Adding an id again replaces the stored intent instead of keeping the old one.
  void add(zir::LiveOrderIntent intent) { handler.intents.insert_or_assign(intent.intent_id, std::move(intent)); }
  // Throws if the id is missing, so a check on a lost intent fails the test instead of reading a
  // default one.
  const zir::LiveOrderIntent& intent(const std::string& id) const { return handler.intents.at(id); }
};

// --- One confirmation ----------------------------------------------------------

TEST(AckOutcomeTest, EveryBrokerStatusMapsToItsRow) {
  struct Case {
    BrokerOrderStatus status;
    bool late;
    AckOutcome expected;
  };
  // The third value of an outcome asks for a cancellation: in the batch tests below, outcomes that
  // carry it end CancelPending, while the others settle at once. A submitted order that answers
  // late is missed, and one still pending or unknown is missed even in time. A fill counts however
  // late it is, since the position already exists.
  const Case cases[] = {
      {BrokerOrderStatus::Submitted, false, {LiveIntentStatus::Acknowledged, std::nullopt, false}},
      {BrokerOrderStatus::Submitted, true, {LiveIntentStatus::Missed, kMissedReason, true}},
      {BrokerOrderStatus::PendingSubmit, false, {LiveIntentStatus::Missed, kMissedReason, true}},
      {BrokerOrderStatus::Unknown, false, {LiveIntentStatus::Missed, kMissedReason, true}},
      {BrokerOrderStatus::PartiallyFilled, true, {LiveIntentStatus::PartFilled, std::nullopt, false}},
      {BrokerOrderStatus::Filled, true, {LiveIntentStatus::Filled, std::nullopt, false}},
      {BrokerOrderStatus::Cancelled, false,
       {LiveIntentStatus::Cancelled, "broker cancelled the auction order before acknowledgement", false}},
      {BrokerOrderStatus::Inactive, false, {LiveIntentStatus::Rejected, "broker rejected the auction order", false}},
      {BrokerOrderStatus::Rejected, false, {LiveIntentStatus::Rejected, "broker rejected the auction order", false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zir::ack_outcome_for(c.status, c.late), c.expected) << static_cast<int>(c.status) << " late " << c.late;
  }
}

TEST(ConfirmIntentAckTest, LatenessIsReadAfterTheAnswerAndTheDeadlineInstantIsInTime) {
  const zir::UtcDateTime start = kT0;
  struct Case {
    std::optional<zir::UtcDateTime> deadline;
    zir::UtcDateTime answered_at;
    LiveIntentStatus expected;
  };
  // Lateness is a strict comparison. Without a deadline the window runs from the start: an answer
  // at 5 s is in time and one at 6 s is missed. With a deadline at 2 s, an answer at exactly 2 s
  // is acknowledged and one a nanosecond later is missed.
  const Case cases[] = {
      {std::nullopt, start + seconds(6), LiveIntentStatus::Missed},       // the 5 s window passed
      {std::nullopt, start + seconds(5), LiveIntentStatus::Acknowledged},  // exactly at its end
      {start + seconds(2), start + seconds(2), LiveIntentStatus::Acknowledged},
      {start + seconds(2), start + seconds(2) + std::chrono::nanoseconds(1), LiveIntentStatus::Missed},
  };
  for (const Case& c : cases) {
    ScriptedBroker broker;
    broker.acks["B-1"] = {BrokerOrderStatus::Submitted, c.answered_at};
    // The clock is put back for each case because the scripted answer carries its own time, and
    // the window has to open at the same start again.
    set_test_clock(start);
    const AckOutcome outcome = zir::confirm_intent_ack(broker, "B-1", c.deadline, &test_clock_now);
    EXPECT_EQ(outcome.status, c.expected) << (c.answered_at - start).count();
  }
}

TEST(ConfirmIntentAckTest, TheBrokersErrorIsTheResult) {
  ScriptedBroker broker;
  // A broker error is not turned into a status such as Unknown, which would lead to a
  // cancellation. It reaches the caller, who decides what an unreadable answer means.
  broker.failing_acks["B-1"] = "bridge down";
  EXPECT_EQ(failure([&] { zir::confirm_intent_ack(broker, "B-1", std::nullopt); }), "bridge down");
}

// --- Brackets --------------------------------------------------------------------

TEST(ClassifyBracketAckTest, FirstMatchingRowWins) {
  // Outcomes as a single order would give them. The cases feed these into the bracket rules to
  // show which ones are changed.
  const AckOutcome acknowledged{LiveIntentStatus::Acknowledged, std::nullopt, false};
  const AckOutcome filled{LiveIntentStatus::Filled, std::nullopt, false};
  const AckOutcome cancelled{LiveIntentStatus::Cancelled, "broker cancelled the auction order before acknowledgement",
                             false};
  struct Case {
    AckOutcome ack;
    // The last flag says that the parent's fill has not yet been matched to an execution.
    bool bracket, children_failed, unattributed;
    AckOutcome expected;
  };
  // An order that is no bracket passes through untouched, even with both flags set. A filled
  // parent with a failed child stays Dispatching until its execution is known, then becomes Filled
  // with a reason. A part fill drops its old reason. A cancelled parent gains the cancel request,
  // because its children may still be working, and so does an unfilled parent whose child failed.
  const Case cases[] = {
      {cancelled, false, true, true, cancelled},
      {filled, true, true, true, {LiveIntentStatus::Dispatching, kAwaitingExecution, false}},
      {filled, true, true, false, {LiveIntentStatus::Filled, kFilledChildRejected, false}},
      {{LiveIntentStatus::PartFilled, "old", false}, true, false, false, {LiveIntentStatus::PartFilled, std::nullopt, false}},
      {cancelled, true, false, false, {cancelled.status, cancelled.reason, true}},
      {acknowledged, true, false, false, acknowledged},
      {acknowledged, true, true, false,
       {LiveIntentStatus::Rejected, "one or more bracket protective children were rejected before the parent filled",
        true}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The rows have no names, so a failure is reported by its index in the table.
    EXPECT_EQ(zir::classify_bracket_ack(c.ack, c.bracket, c.children_failed, c.unattributed), c.expected) << i;
  }
}

// --- The frontier's batch ------------------------------------------------------------

TEST_F(IntentLifecycleTest, ALateAnswerWithoutDeadlineQueuesMissedBehindACancel) {
  add(intent_for("i1", {"B-1"}));
  // The leftover error shows that the new reason replaces an old one.
  handler.intents.at("i1").last_error = "left by an earlier frontier";
  set_test_clock(kT0);
  // Six seconds is one past the 5 s window that applies without a deadline, so a plain Submitted
  // answer still counts as missed.
  broker.acks["B-1"] = {BrokerOrderStatus::Submitted, kT0 + seconds(6)};
  // The fields are the intent, its broker ids and, for a bracket, the key it is stored under. With
  // no key the ids are read as a plain order.
  const zir::PendingIntentAck ack{"i1", {"B-1"}, std::nullopt};
  const auto batch = handler.confirm_pending_intent_acks(broker, {&ack, 1}, &test_clock_now);
  // Confirming and applying are separate steps: the first asks the broker and returns the answers,
  // and the second is handed those answers without the broker.
  handler.apply_intent_ack_batch(batch);
  // The order may still be live, so the intent cannot close yet. Its final status, Missed, is
  // parked in pending_cancellation_terminal until the broker no longer shows the order as working.
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::CancelPending);
  EXPECT_EQ(intent("i1").last_error, kMissedReason);
  EXPECT_EQ(handler.pending_cancellation_terminal.at("i1"), LiveIntentStatus::Missed);
  EXPECT_EQ(handler.pending_intent_cancellations.at("i1"), std::vector<std::string>{"B-1"});
}

TEST_F(IntentLifecycleTest, BatchAnswersAreReadIntoIntentsAndBrackets) {
  struct Case {
    const char* name;
    bool bracket;
    std::vector<BrokerOrderStatus> answers;  // parent, then children
    LiveIntentStatus status;
    std::optional<LiveIntentStatus> queued;
    std::optional<std::string> reason;
    // The failed child leaves the bracket when the parent has filled, so that it can be replaced.
    // When the whole bracket is queued for cancellation it keeps all its ids.
    bool child_dropped;
  };
  // In the bracket cases that fail a child it is the third answer, the stop loss. A single
  // cancelled order closes directly, while a cancelled bracket parent is queued first because its
  // children answered Submitted.
  const Case cases[] = {
      {"acknowledged, child rejected", true,
       {BrokerOrderStatus::Submitted, BrokerOrderStatus::Submitted, BrokerOrderStatus::Rejected},
       LiveIntentStatus::CancelPending, LiveIntentStatus::Rejected,
       "one or more bracket protective children were rejected before the parent filled", false},
      {"filled, child inactive", true,
       {BrokerOrderStatus::Filled, BrokerOrderStatus::Submitted, BrokerOrderStatus::Inactive},
       LiveIntentStatus::Filled, std::nullopt, kFilledChildRejected, true},
      {"bracket parent cancelled", true,
       {BrokerOrderStatus::Cancelled, BrokerOrderStatus::Submitted, BrokerOrderStatus::Submitted},
       LiveIntentStatus::CancelPending, LiveIntentStatus::Cancelled,
       "broker cancelled the auction order before acknowledgement", false},
      {"single order cancelled", false, {BrokerOrderStatus::Cancelled}, LiveIntentStatus::Cancelled, std::nullopt,
       "broker cancelled the auction order before acknowledgement", false},
      {"single order acknowledged clears the old reason", false, {BrokerOrderStatus::Submitted},
       LiveIntentStatus::Acknowledged, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handler = broker_live_handler();
    ScriptedBroker broker;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // Ids are numbered by position, so B-1 is the parent, B-2 the take profit and B-3 the stop
      // loss, the same ids bracket_of() receives below.
      ids.push_back("B-" + std::to_string(i + 1));
      broker.acks[ids.back()] = {c.answers[i], std::nullopt};
    }
    auto stored = intent_for("i1", ids);
    // The acknowledged case must end with no reason at all, which would prove nothing if there
    // were none to clear.
    stored.last_error = "left by an earlier frontier";
    handler.intents.emplace("i1", stored);
    std::optional<std::string> key;
    if (c.bracket) {
      // Brackets are stored under the ticker's text, not under the intent's id.
      key = kSym.to_string();
      handler.pending_brackets.emplace(*key, bracket_of("B-1", "B-2", "B-3"));
    }
    const zir::PendingIntentAck ack{"i1", ids, key};
    std::vector<std::string> checkpointed;
    handler.apply_intent_ack_batch(handler.confirm_pending_intent_acks(broker, {&ack, 1}),
                                   [&](const std::string& id) { checkpointed.push_back(id); });
    const auto& after = handler.intents.at("i1");
    EXPECT_EQ(after.status, c.status);
    EXPECT_EQ(after.last_error, c.reason);
    EXPECT_EQ(handler.pending_cancellation_terminal.contains("i1"), c.queued.has_value());
    if (c.queued) {
      EXPECT_EQ(handler.pending_cancellation_terminal.at("i1"), *c.queued);
    }
    if (c.bracket) {
      EXPECT_EQ(!handler.pending_brackets.at(*key).stop_loss_order_id.has_value(), c.child_dropped);
      // The take profit is accepted in each bracket case, so it has to survive whatever happens to
      // the stop loss.
      EXPECT_TRUE(handler.pending_brackets.at(*key).take_profit_order_id.has_value());
    }
    // The callback runs once per intent, not once per order: a bracket with three ids still gives
    // a single "i1".
    EXPECT_EQ(checkpointed, std::vector<std::string>{"i1"});
  }
}

TEST_F(IntentLifecycleTest, AnUnreadableAnswerLeavesTheIntentDispatchingForRecovery) {
  add(intent_for("i1", {"B-1"}));
  broker.failing_acks["B-1"] = "bridge down";
  const zir::PendingIntentAck ack{"i1", {"B-1"}, std::nullopt};
  // The error is carried in the batch instead of being thrown while confirming. Applying it
  // changes no status and queues nothing, so a later recovery can ask the broker again.
  handler.apply_intent_ack_batch(handler.confirm_pending_intent_acks(broker, {&ack, 1}));
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Dispatching);
  EXPECT_TRUE(handler.pending_intent_cancellations.empty());
}

TEST_F(IntentLifecycleTest, AnEntryWithoutResultsIsRejectedBehindACancel) {
  add(intent_for("i1", {}));
  // The batch is built by hand: an acknowledgement for i1 with no broker ids, followed by an empty
  // list of results.
  handler.apply_intent_ack_batch(std::vector{zir::IntentAckResults{{"i1", {}, std::nullopt}, {}}});
  // No answer does not prove that no order exists, so the rejection waits behind a cancellation
  // like any other uncertain end.
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::CancelPending);
  EXPECT_EQ(intent("i1").last_error, "broker returned no bracket acknowledgement");
  EXPECT_EQ(handler.pending_cancellation_terminal.at("i1"), LiveIntentStatus::Rejected);
}

// A broker whose confirmations answer only once `expected` of them are
// waiting at once: a batch that confirmed one after another would see every
// answer Unknown.
class OverlapBroker final : public zir::Brokerage {
 public:
  explicit OverlapBroker(int expected) : expected_(expected) {}
  // These fixed answers make the class concrete. The test depends on await_order_ack alone.
  double get_cash_balance() const override { return 0; }
  std::vector<zir::BrokerPosition> get_account_holdings() const override { return {}; }
  std::vector<zir::BrokerOrder> get_open_orders() const override { return {}; }
  std::string place_order(const zir::OrderRequest&) const override { return "x"; }
  void cancel_order(const std::string&) const override {}
  std::string amend_order(const std::string& id, const zir::OrderRequest&) const override { return id; }
  zir::BrokerAccountSnapshot account_snapshot() const override { return {}; }
  zir::BrokerOrderStatus await_order_ack(const std::string&, zir::UtcDateTime) const override {
    std::unique_lock lock(mutex_);
    // Each caller counts itself and wakes the others before waiting, so the last one to arrive
    // releases the whole group.
    ++waiting_;
    cv_.notify_all();
    // The wait gives up the lock, which lets the other callers in to be counted. The 20 s limit
    // turns a batch that confirms one order at a time into a failed check instead of a hang.
    const bool all = cv_.wait_for(lock, seconds(20), [&] { return waiting_ >= expected_; });
    return all ? zir::BrokerOrderStatus::Submitted : zir::BrokerOrderStatus::Unknown;
  }

 private:
  const int expected_;
  // The interface's methods are const, so the lock, the condition and the counter have to be
  // mutable.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  // Guarded by mutex_. It is not lowered again, so one broker object can prove the overlap of one
  // batch.
  mutable int waiting_ = 0;
};

TEST_F(IntentLifecycleTest, ABatchConfirmsEveryOrderOfEveryIntentAtOnceAndKeepsTheirOrder) {
  add(intent_for("i1", {"B-1", "B-2"}));
  add(intent_for("i2", {"B-3"}));
  // Three is the two orders of i1 plus the one of i2. Overlap within one intent alone would reach
  // two, and across intents with one order each also two, so both kinds are needed.
  const OverlapBroker overlap(3);
  // i2 is listed first, against the order of the ids, so a result sorted by id would be noticed.
  const std::vector<zir::PendingIntentAck> acks{{"i2", {"B-3"}, std::nullopt}, {"i1", {"B-1", "B-2"}, std::nullopt}};
  const auto batch = handler.confirm_pending_intent_acks(overlap, acks);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].ack.intent_id, "i2");
  ASSERT_EQ(batch[1].results.size(), 2u);
  for (const auto& entry : batch) {
    for (const auto& result : entry.results) {
      // std::get throws if the entry holds an error instead of an outcome, so a failed
      // confirmation cannot pass unseen.
      EXPECT_EQ(std::get<AckOutcome>(result).status, LiveIntentStatus::Acknowledged);
    }
  }
}

// --- Recovery --------------------------------------------------------------------

TEST_F(IntentLifecycleTest, RecoveryWithNothingDispatchingAsksTheBrokerNothing) {
  // The intent has a broker id but is already acknowledged. Recovery looks at Dispatching intents,
  // so not even the open orders are read.
  add(intent_for("i1", {"B-1"}, 100, LiveIntentStatus::Acknowledged));
  handler.recover_dispatching_intents(broker, std::nullopt);
  EXPECT_TRUE(broker.calls().empty());
}

TEST_F(IntentLifecycleTest, AnIntentWithoutBrokerIdIsHeldUntilItsDeadlinePasses) {
  // Three intents without a broker id differ in their deadline: none, one second past and a minute
  // ahead. Only the passed one may be closed. The others may have reached the broker, so they stay
  // held instead of being sent again.
  add(intent_for("held", {}));
  auto late = intent_for("late", {});
  // Recovery takes no clock argument here, so the deadlines are set against the real time, with a
  // margin wide enough for a slow run.
  late.ack_deadline = zir::utc_clock_now() - seconds(1);
  add(late);
  auto early = intent_for("early", {});
  early.ack_deadline = zir::utc_clock_now() + seconds(60);
  add(early);
  // The second round shows that holding is stable: repeating recovery neither closes nor changes a
  // held intent.
  for (int round = 0; round < 2; ++round) {
    handler.recover_dispatching_intents(broker, std::nullopt);
    EXPECT_EQ(intent("held").status, LiveIntentStatus::Dispatching);
    EXPECT_EQ(intent("held").last_error, kHeld);
    EXPECT_EQ(intent("early").status, LiveIntentStatus::Dispatching);
  }
  EXPECT_EQ(intent("late").status, LiveIntentStatus::Missed);
  EXPECT_EQ(intent("late").last_error, "dispatch checkpoint had no adoptable broker order before deadline");
  // There is no broker id to ask about, so no confirmation is attempted.
  EXPECT_EQ(broker.count("await_order_ack"), 0u);
}

// An intent whose send was never acknowledged with an id may still have
// filled: the broker's executions, found by its tag, settle it whatever its
// deadline, and a fill of another run counts for nothing.
TEST_F(IntentLifecycleTest, TaggedExecutionsSettleAnIntentWithoutBrokerId) {
  struct Case {
    const char* name;
    std::optional<seconds> deadline_from_now;
    std::vector<double> fills;
    std::vector<double> foreign_fills;
    LiveIntentStatus expected;
  };
  // Each intent is for 100, so a fill of 100 completes it and one of 60 leaves it part filled, on
  // either side of the deadline or without one. The last row has a full fill that names the same
  // intent but carries run r2, so the passed deadline decides and the intent is missed.
  const Case cases[] = {
      {"past deadline, whole fill", seconds(-1), {100}, {}, LiveIntentStatus::Filled},
      {"past deadline, part fill", seconds(-1), {60}, {}, LiveIntentStatus::PartFilled},
      {"before deadline, whole fill", seconds(60), {100}, {}, LiveIntentStatus::Filled},
      {"no deadline, part fill", std::nullopt, {60}, {}, LiveIntentStatus::PartFilled},
      {"past deadline, another run's fill", seconds(-1), {}, {100}, LiveIntentStatus::Missed},
  };
  // With reconciliation on, the broker offers the same executions that are passed in. A part fill
  // of 60 counted from both sources would make 120 and wrongly complete the order of 100.
  for (const bool reconciles : {false, true}) {
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + (reconciles ? ", reconciled" : "");
      auto handler = broker_live_handler();
      ScriptedBroker broker;
      broker.execution_reconciliation = reconciles;
      auto pending = intent_for("i1", {});
      if (c.deadline_from_now) pending.ack_deadline = zir::utc_clock_now() + *c.deadline_from_now;
      handler.intents.emplace("i1", pending);
      std::vector<zir::BrokerExecution> fills;
      for (std::size_t i = 0; i < c.fills.size(); ++i) {
        fills.push_back(tagged_fill("X." + std::to_string(i), "i1", c.fills[i]));
      }
      for (std::size_t i = 0; i < c.foreign_fills.size(); ++i) {
        fills.push_back(tagged_fill("Y." + std::to_string(i), "i1", c.foreign_fills[i], "r2"));
      }
      broker.executions = fills;
      handler.recover_dispatching_intents(broker, fills);
      EXPECT_EQ(handler.intents.at("i1").status, c.expected) << label;
      // A settled fill leaves no error behind. The missed intent is left out because it keeps its
      // reason.
      if (c.expected != LiveIntentStatus::Missed) {
        EXPECT_FALSE(handler.intents.at("i1").last_error) << label;
      }
      EXPECT_EQ(broker.count("place_order"), 0u) << label << ": nothing is sent again";
    }
  }
}

TEST_F(IntentLifecycleTest, TaggedExecutionsDecideAFillWhateverTheOrderStatus) {
  struct Case {
    std::vector<double> fills;
    LiveIntentStatus expected;
  };
  // Quantities count by size, not by sign: -40 and 60 make 100 and fill the order, where a signed
  // sum would be 20. The broker reports the order as Cancelled in all four cases, yet that status
  // decides just the one without a fill.
  const Case cases[] = {
      {{-40, 60}, LiveIntentStatus::Filled},
      {{100}, LiveIntentStatus::Filled},
      {{60}, LiveIntentStatus::PartFilled},
      {{}, LiveIntentStatus::Cancelled},
  };
  for (const Case& c : cases) {
    auto handler = broker_live_handler();
    ScriptedBroker broker;
    broker.execution_reconciliation = false;  // the fills are not booked afterwards
    handler.intents.emplace("i1", intent_for("i1", {"B-1"}, 100));
    broker.acks["B-1"] = {BrokerOrderStatus::Cancelled, std::nullopt};
    std::vector<zir::BrokerExecution> fills;
    for (std::size_t i = 0; i < c.fills.size(); ++i) {
      // The ids X0 and X1 have no dot, so they cannot be taken for two revisions of one execution
      // in the way of C.01 and C.02.
      fills.push_back(tagged_fill("X" + std::to_string(i), "i1", c.fills[i]));
    }
    // Fills of another run or another intent count for nothing.
    fills.push_back(tagged_fill("Y.1", "i1", 100, "r2"));
    // This one is in the right run but names intent i9. If either stray fill of 100 counted, the
    // part-filled and cancelled cases would turn into Filled.
    fills.push_back(tagged_fill("Y.2", "i9", 100));
    handler.recover_dispatching_intents(broker, fills);
    EXPECT_EQ(handler.intents.at("i1").status, c.expected) << c.fills.size();
    EXPECT_EQ(broker.count("get_executions"), 0u) << "the given executions are used";
  }
}

// A broker's correction of an execution ("C.02" after "C.01") replaces it,
// as in the run's accounting: only the newest revision counts, whatever the
// order the broker lists them in.
TEST_F(IntentLifecycleTest, ACorrectedExecutionCountsOnceTowardsItsIntent) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> fills;
    LiveIntentStatus expected;
  };
  // With 60 reported twice under C, adding both would give 120 and a full fill, so PartFilled
  // shows that one revision counts. C.02 wins by its number, not by its place or size: after C.02
  // with 60, an older C.01 with 100 changes nothing. C.01 and D.01 are separate executions, and 60
  // and 40 make 100.
  const Case cases[] = {
      {"correction after", {{"C.01", 60}, {"C.02", 60}}, LiveIntentStatus::PartFilled},
      {"correction before", {{"C.02", 60}, {"C.01", 60}}, LiveIntentStatus::PartFilled},
      {"the newest quantity counts", {{"C.01", 60}, {"C.02", 100}}, LiveIntentStatus::Filled},
      {"an older one after the newest", {{"C.02", 60}, {"C.01", 100}}, LiveIntentStatus::PartFilled},
      {"two executions", {{"C.01", 60}, {"D.01", 40}}, LiveIntentStatus::Filled},
  };
  for (const Case& c : cases) {
    auto handler = broker_live_handler();
    ScriptedBroker broker;
    broker.execution_reconciliation = false;  // only the given list decides
    handler.intents.emplace("i1", intent_for("i1", {"B-1"}, 100));
    // The order itself reads as Cancelled, so a fill status can come from the executions alone.
    broker.acks["B-1"] = {BrokerOrderStatus::Cancelled, std::nullopt};
    std::vector<zir::BrokerExecution> fills;
    for (const auto& [id, qty] : c.fills) fills.push_back(tagged_fill(id, "i1", qty));
    handler.recover_dispatching_intents(broker, fills);
    EXPECT_EQ(handler.intents.at("i1").status, c.expected) << c.name;
  }
}

// A broker may list one execution more than once (a replay after a
// reconnect): it is one fill of the intent, not two.
TEST_F(IntentLifecycleTest, AnExecutionListedTwiceCountsOnceTowardsItsIntent) {
  struct Case {
    const char* name;
    bool has_broker_id;
  };
  // An intent with a broker id also has its order confirmed, while one without is settled by its
  // executions alone. Both ways must drop the repeat.
  for (const Case c : {Case{"with broker id", true}, Case{"without broker id", false}}) {
    auto handler = broker_live_handler();
    ScriptedBroker broker;
    broker.execution_reconciliation = false;  // only the given list decides
    handler.intents.emplace(
        "i1", intent_for("i1", c.has_broker_id ? std::vector<std::string>{"B-1"} : std::vector<std::string>{}));
    const zir::BrokerExecution half = tagged_fill("E1", "i1", 50);
    // Both entries carry id E1 with 50. Counted twice they would make 100 and close the intent as
    // Filled, so the expected PartFilled tells the two readings apart.
    handler.recover_dispatching_intents(broker, std::vector{half, half});
    EXPECT_EQ(handler.intents.at("i1").status, LiveIntentStatus::PartFilled) << c.name;
  }
}

TEST_F(IntentLifecycleTest, RecoveryReadsTheBrokersExecutionsOnlyWhenItReconcilesThem) {
  add(intent_for("i1", {"B-1"}, 100));
  broker.executions = {tagged_fill("X.1", "i1", 100)};
  broker.execution_reconciliation = false;
  // Passing no list leaves recovery to fetch the executions itself. This broker does not reconcile
  // them, so the full fill it holds stays unread and the order's own answer, Acknowledged, stands.
  handler.recover_dispatching_intents(broker, std::nullopt);
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Acknowledged);
  EXPECT_EQ(broker.count("get_executions"), 0u);

  // The second half repeats the setup with reconciliation on. i1 is no longer Dispatching, so i2
  // is the one intent left to recover.
  add(intent_for("i2", {"B-2"}, 100));
  broker.executions = {tagged_fill("X.2", "i2", 100)};
  broker.execution_reconciliation = true;
  handler.recover_dispatching_intents(broker, std::nullopt);
  EXPECT_EQ(intent("i2").status, LiveIntentStatus::Filled);
}

TEST_F(IntentLifecycleTest, RecoveryBooksTheRefetchedExecutionsOnce) {
  add(intent_for("i1", {"B-1"}, 100));
  const zir::BrokerExecution first = tagged_fill("E1", "i1", 60);
  broker.executions = {first, tagged_fill("E2", "i1", 40)};
  // The caller's list holds E1 alone, while the broker has E1 and E2. Recovery has to read the
  // broker again to find the other 40 and reach 100.
  handler.recover_dispatching_intents(broker, std::vector{first});
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Filled);
  std::vector<std::string> booked;
  for (const zir::LiveFillRecord& fill : handler.pending_fills) booked.push_back(*fill.execution_id);
  // E1 is in the caller's list and in the broker's, yet it is booked once. Booking it twice would
  // overstate the position.
  EXPECT_EQ(booked, (std::vector<std::string>{"E1", "E2"}));
  EXPECT_EQ(handler.accounting.executions.size(), 2u);

  // Without execution reconciliation nothing is read again or booked.
  auto other = broker_live_handler();
  other.intents.emplace("i1", intent_for("i1", {"B-1"}, 100));
  broker.execution_reconciliation = false;
  // E1 is still handed in here. It may decide the intent's status, but it is not booked as a fill.
  other.recover_dispatching_intents(broker, std::vector{first});
  EXPECT_TRUE(other.pending_fills.empty());
}

TEST_F(IntentLifecycleTest, AFailingFirstCandidateChangesNoIntent) {
  add(intent_for("i1", {"B-1"}));
  add(intent_for("i2", {"B-2"}));
  broker.failing_acks["B-1"] = "bridge down";
  // i2 has a clear answer waiting. It must still stay as it was, because the error for i1 comes
  // before any intent is changed.
  broker.acks["B-2"] = {BrokerOrderStatus::Filled, std::nullopt};
  // Unlike applying a batch, recovery passes the error on to its caller. With nothing half done,
  // the whole recovery can simply be run again.
  EXPECT_EQ(failure([&] { handler.recover_dispatching_intents(broker, std::nullopt); }), "bridge down");
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Dispatching);
  EXPECT_EQ(intent("i2").status, LiveIntentStatus::Dispatching);
  EXPECT_TRUE(handler.pending_intent_cancellations.empty());
}

TEST_F(IntentLifecycleTest, AnUnknownOrderIsQueuedForCancellationAsMissed) {
  add(intent_for("i1", {"B-1"}));
  // Unknown does not say that the order is gone. Closing the intent straight away could leave a
  // live order nobody tracks, so it is cancelled first and ends as Missed afterwards.
  broker.acks["B-1"] = {BrokerOrderStatus::Unknown, std::nullopt};
  handler.recover_dispatching_intents(broker, std::nullopt);
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::CancelPending);
  EXPECT_EQ(handler.pending_cancellation_terminal.at("i1"), LiveIntentStatus::Missed);
}

TEST_F(IntentLifecycleTest, AFilledBracketWithARejectedChildWaitsForItsExecution) {
  const std::string key = kSym.to_string();
  add(intent_for("i1", {"B-1", "B-2", "B-3"}));
  handler.pending_brackets.emplace(key, bracket_of("B-1", "B-2", "B-3"));
  broker.acks["B-1"] = {BrokerOrderStatus::Filled, std::nullopt};
  broker.acks["B-3"] = {BrokerOrderStatus::Rejected, std::nullopt};
  // An empty list is not the same as no list: the executions were looked at and the parent's fill
  // is not among them yet.
  handler.recover_dispatching_intents(broker, std::vector<zir::BrokerExecution>{});
  // The order says it filled, but the quantity to protect is not known until an execution names
  // this intent. It therefore stays Dispatching, which keeps it a candidate for the next recovery.
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Dispatching);
  EXPECT_EQ(intent("i1").last_error, kAwaitingExecution);
  // The rejected stop loss is dropped at once, while the accepted take profit remains in place.
  EXPECT_FALSE(handler.pending_brackets.at(key).stop_loss_order_id);
  EXPECT_EQ(handler.pending_brackets.at(key).take_profit_order_id, "B-2");

  // The parent's fill is attributed at the next recovery.
  handler.recover_dispatching_intents(broker, std::vector{tagged_fill("X.1", "i1", 100)});
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Filled);
  // The bracket no longer names B-3, yet the reason still reports the rejected child, so the need
  // for new protection is not lost between the two recoveries.
  EXPECT_EQ(intent("i1").last_error, kFilledChildRejected);
}

// --- Cancellation retry ---------------------------------------------------------------

TEST_F(IntentLifecycleTest, CancellationClosesIntentsWhoseOrdersAreGone) {
  add(intent_for("i1", {"B-1", "B-2"}, 100, LiveIntentStatus::CancelPending));
  add(intent_for("i2", {"B-3"}, 100, LiveIntentStatus::CancelPending));
  handler.pending_intent_cancellations = {{"i1", {"B-1", "B-2"}}, {"i2", {"B-3"}}};
  // i2 has no stored final status on purpose. It falls back to Cancelled, while i1 takes its
  // stored Missed.
  handler.pending_cancellation_terminal = {{"i1", LiveIntentStatus::Missed}};
  // This bracket shares its parent and take profit with i1, and it is removed although B-4 was not
  // queued. The one under OTHER shares no id and stays.
  handler.pending_brackets.emplace(kSym.to_string(), bracket_of("B-1", "B-2", "B-4"));
  handler.pending_brackets.emplace("OTHER", bracket_of("B-9", "B-10", "B-11"));
  // Ended orders the broker still lists are not working.
  broker.list(working_order("B-3", kSym, zir::BrokerSide::Buy, 100, 100, zir::OrderRole::Entry,
                            BrokerOrderStatus::Filled));
  // A sticky order stays in the broker's list after its cancellation, so i2 closes because the
  // status is Filled, not because the order has disappeared.
  broker.sticky.insert("B-3");
  handler.retry_pending_intent_cancellations(broker);
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Missed);
  EXPECT_EQ(intent("i2").status, LiveIntentStatus::Cancelled);
  EXPECT_TRUE(handler.pending_intent_cancellations.empty());
  EXPECT_TRUE(handler.pending_cancellation_terminal.empty());
  EXPECT_FALSE(handler.pending_brackets.contains(kSym.to_string()));
  EXPECT_TRUE(handler.pending_brackets.contains("OTHER"));
  // All cancellations go out first, and one reading of the open orders then settles every intent.
  // Reading before cancelling would find orders that are about to end.
  EXPECT_EQ(broker.calls(), (std::vector<std::string>{"cancel_order B-1", "cancel_order B-2", "cancel_order B-3",
                                                       "get_open_orders"}));
}

TEST_F(IntentLifecycleTest, AnOrderStillWorkingKeepsItsIntentCancelPendingAndIsCancelledAgain) {
  add(intent_for("i1", {"B-1", "B-2"}, 100, LiveIntentStatus::CancelPending));
  handler.pending_intent_cancellations = {{"i1", {"B-1", "B-2"}}};
  handler.pending_cancellation_terminal = {{"i1", LiveIntentStatus::Missed}};
  broker.list(working_order("B-1", kSym, zir::BrokerSide::Buy, 100, 0, zir::OrderRole::Entry));
  broker.list(working_order("B-2", kSym, zir::BrokerSide::Buy, 100, 0, zir::OrderRole::Entry));
  // B-1 accepts its cancellation and leaves the list, while B-2 refuses and keeps working. One
  // refusal must not stop the others or the reading that follows.
  broker.failing_cancels.insert("B-2");  // logged; the list is still read
  std::vector<std::string> warnings;
  quenlor::log::setup({.default_level = quenlor::log::Level::warn,
                       .output = quenlor::log::Output::callback,
                       .callback = [&](quenlor::log::Level, std::string_view line) { warnings.emplace_back(line); }});
  handler.retry_pending_intent_cancellations(broker);
  // Logging goes back to standard error before the first ASSERT. The callback refers to the local
  // warnings vector, and a failed ASSERT returns from the test, which would leave the logger
  // pointing at a destroyed object.
  quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("intent cancellation request failed: Runtime error: cancel refused for B-2"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find("order_id=B-2"), std::string::npos) << warnings[0];
  // One working order is enough to keep the whole intent open. Its stored final status is not
  // applied yet.
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::CancelPending);
  EXPECT_EQ(intent("i1").last_error, "waiting for broker confirmation of stale intent cancellation");
  // B-1 is gone from the queue, so the next retry sends a cancellation for B-2 alone, as the
  // counts below confirm.
  EXPECT_EQ(handler.pending_intent_cancellations.at("i1"), std::vector<std::string>{"B-2"});

  broker.failing_cancels.clear();
  handler.retry_pending_intent_cancellations(broker);
  EXPECT_EQ(broker.count("cancel_order B-2"), 2u);
  EXPECT_EQ(broker.count("cancel_order B-1"), 1u);
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Missed);
}

// A late-acknowledged order cancelled meanwhile may fill before the cancel
// lands: once its executions fill the intent, the order ending is its fill,
// not the queued miss, and a part fill still ends as queued.
TEST_F(IntentLifecycleTest, AnIntentFilledWhileItsCancelWasPendingStaysFilled) {
  struct Case {
    double filled;
    LiveIntentStatus terminal;
    LiveIntentStatus expected;
  };
  // All orders are for 100. A complete fill overrides the queued status, be it Missed or Rejected.
  // With 60 filled the rest was cancelled, so the queued Missed applies.
  const Case cases[] = {
      {100, LiveIntentStatus::Missed, LiveIntentStatus::Filled},
      {100, LiveIntentStatus::Rejected, LiveIntentStatus::Filled},
      {60, LiveIntentStatus::Missed, LiveIntentStatus::Missed},
  };
  for (const Case& c : cases) {
    auto handler = broker_live_handler();
    ScriptedBroker broker;
    handler.intents.emplace("i1", intent_for("i1", {"B-1"}, 100, LiveIntentStatus::CancelPending));
    handler.pending_intent_cancellations = {{"i1", {"B-1"}}};
    handler.pending_cancellation_terminal = {{"i1", c.terminal}};
    (void)zir::ingest_live_executions(handler, std::vector{tagged_fill("X.1", "i1", c.filled)});
    // The fill has to be recorded on the intent before the retry, since its filled quantity is
    // what the retry compares with the order.
    ASSERT_EQ(handler.intents.at("i1").filled_qty, c.filled);
    broker.list(working_order("B-1", kSym, zir::BrokerSide::Buy, 100, c.filled, zir::OrderRole::Entry,
                              c.filled == 100 ? BrokerOrderStatus::Filled : BrokerOrderStatus::Cancelled));
    // The ended order stays in the broker's list, so its final state can be read there as well.
    broker.sticky.insert("B-1");
    handler.retry_pending_intent_cancellations(broker);
    EXPECT_EQ(handler.intents.at("i1").status, c.expected) << c.filled;
    EXPECT_TRUE(handler.pending_intent_cancellations.empty());
    EXPECT_TRUE(handler.pending_cancellation_terminal.empty());
  }
}

TEST_F(IntentLifecycleTest, AFailedOpenOrderListClosesNothing) {
  add(intent_for("i1", {"B-1"}, 100, LiveIntentStatus::CancelPending));
  handler.pending_intent_cancellations = {{"i1", {"B-1"}}};
  broker.fail_open_orders = "session closed";
  EXPECT_EQ(failure([&] { handler.retry_pending_intent_cancellations(broker); }), "session closed");
  // The cancellation had already been sent when the list failed. The queue is kept, so the next
  // retry sends it again; without a list nothing shows that the order is gone.
  EXPECT_EQ(broker.count("cancel_order B-1"), 1u);
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::CancelPending);
  EXPECT_TRUE(handler.pending_intent_cancellations.contains("i1"));
}

TEST_F(IntentLifecycleTest, AQueuedIntentTheHandlerDoesNotHoldOnlyLeavesTheQueue) {
  // The id is queued but no such intent is stored. Both the queue and the final status must let go
  // of it, or each retry would cancel B-1 again.
  handler.pending_intent_cancellations = {{"ghost", {"B-1"}}};
  handler.pending_cancellation_terminal = {{"ghost", LiveIntentStatus::Missed}};
  handler.retry_pending_intent_cancellations(broker);
  EXPECT_TRUE(handler.pending_intent_cancellations.empty());
  EXPECT_TRUE(handler.pending_cancellation_terminal.empty());
}

TEST_F(IntentLifecycleTest, AnEmptyQueueSendsNothing) {
  handler.retry_pending_intent_cancellations(broker);
  // With nothing queued, even the open orders are not read.
  EXPECT_TRUE(broker.calls().empty());
}

// --- Expiry -------------------------------------------------------------------------

TEST_F(IntentLifecycleTest, PlannedIntentsExpireOnceTheirTargetEdgeHasPassed) {
  using zir::SessionEdge;
  struct Case {
    const char* name;
    SessionEdge target;
    // The phase is needed because AuctionSubmit occurs twice in a day, at the opening and at the
    // closing auction.
    std::optional<zir::AuctionPhase> target_phase;
    std::optional<std::string> dependency_status;  // none: no dependency
    unsigned frontier_day;
    SessionEdge edge;
    std::optional<zir::AuctionPhase> phase;
    std::optional<std::string> reason;  // none: stays planned
  };
  // Used when the awaited intent is what held the order back. An intent that was free to go and
  // still was not sent gets the other reason.
  const std::string blocked = "required intent dep had not filled before this intent's target edge passed";
  // The target session is day 14 throughout. As the rows show, a day runs opening auction, open
  // reconcile, pre-close decision, closing auction. An intent expires after its target, not at it:
  // a pre-close target stays planned at its own edge and expires at the closing auction. On day 17
  // the target has passed even at the opening auction, because the date is compared before the
  // edge.
  const Case cases[] = {
      {"pre-close target at the closing auction", SessionEdge::PreCloseDecision, std::nullopt, "acknowledged", 14,
       SessionEdge::AuctionSubmit, zir::AuctionPhase::Closing, blocked},
      {"pre-close target at the open reconcile", SessionEdge::PreCloseDecision, std::nullopt, "acknowledged", 14,
       SessionEdge::OpenReconcile, std::nullopt, std::nullopt},
      {"at its own edge", SessionEdge::PreCloseDecision, std::nullopt, "acknowledged", 14,
       SessionEdge::PreCloseDecision, std::nullopt, std::nullopt},
      {"a later trading date", SessionEdge::CanonicalClose, std::nullopt, "acknowledged", 17,
       SessionEdge::AuctionSubmit, zir::AuctionPhase::Opening, blocked},
      {"an unknown dependency", SessionEdge::OpenReconcile, std::nullopt, "unknown", 17, SessionEdge::AuctionSubmit,
       zir::AuctionPhase::Opening, blocked},
      {"a filled dependency whose edge passed", SessionEdge::OpenReconcile, std::nullopt, "filled", 17,
       SessionEdge::CanonicalClose, std::nullopt, "intent target edge passed before dispatch"},
      {"no dependency, edge passed", SessionEdge::OpenReconcile, std::nullopt, std::nullopt, 14,
       SessionEdge::PreCloseDecision, std::nullopt, "intent target edge passed before dispatch"},
      {"no dependency, opening auction target at the closing auction", SessionEdge::AuctionSubmit,
       zir::AuctionPhase::Opening, std::nullopt, 14, SessionEdge::AuctionSubmit, zir::AuctionPhase::Closing,
       "intent target edge passed before dispatch"},
      {"no dependency, edge ahead", SessionEdge::OpenReconcile, std::nullopt, std::nullopt, 14,
       SessionEdge::AuctionSubmit, zir::AuctionPhase::Opening, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto handler = broker_live_handler();
    auto planned = intent_for("i1", {}, 100, LiveIntentStatus::Planned);
    planned.target_edge = c.target;
    planned.target_auction_phase = c.target_phase;
    if (c.dependency_status) {
      planned.depends_on_intent_id = "dep";
      // For "unknown" the intent names dep but no such intent is stored. That is treated like one
      // that has not filled, so the intent cannot wait for it forever.
      if (*c.dependency_status != "unknown") {
        auto dependency = intent_for("dep", {"B-1"}, 100,
                                     *c.dependency_status == "filled" ? LiveIntentStatus::Filled
                                                                      : LiveIntentStatus::Acknowledged);
        handler.intents.emplace("dep", dependency);
      }
    }
    handler.intents.emplace("i1", planned);
    FrontierBuilder frontier;
    frontier.frontier.metadata.session = FrontierBuilder::session(c.frontier_day);
    frontier.frontier.metadata.edge = c.edge;
    frontier.frontier.metadata.auction_phase = c.phase;
    handler.expire_dependency_blocked_intents(frontier);
    const auto& after = handler.intents.at("i1");
    // An expired intent goes straight to Missed without a cancellation, because a planned one was
    // not sent to the broker.
    EXPECT_EQ(after.status, c.reason ? LiveIntentStatus::Missed : LiveIntentStatus::Planned);
    EXPECT_EQ(after.last_error, c.reason);
  }
}

TEST_F(IntentLifecycleTest, ExpiryNeedsTheFramesSessionAndEdge) {
  add(intent_for("i1", {}, 100, LiveIntentStatus::Planned));
  FrontierBuilder frontier;
  // Day 20 is well past the target on day 14, but no edge is set. Without one the frontier's place
  // in time is incomplete, so nothing is expired.
  frontier.frontier.metadata.session = FrontierBuilder::session(20);
  handler.expire_dependency_blocked_intents(frontier);
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Planned);
}

// --- Refusal --------------------------------------------------------------------------

TEST_F(IntentLifecycleTest, ARefusalRejectsItsIntentAndIsListed) {
  // The intent is Dispatching without a broker id, the state in which a refused send finds it. The
  // refusal settles it at once, with nothing to cancel.
  add(intent_for("i1", {}, 100, LiveIntentStatus::Dispatching));
  zir::PlannedLiveOrder planned;
  planned.ticker = kSym;
  planned.action = "buy";
  planned.request = request_for(zir::BrokerSide::Buy, 12.5);
  planned.intent_id = "i1";
  std::vector<std::string> errors;
  handler.record_order_refusal(planned, zir::InterpreterError::runtime("insufficient margin"), errors);
  // The line is built from the request's side, the ticker, the action in brackets, the quantity
  // and the error text. The intent stores the error text alone.
  EXPECT_EQ(errors, std::vector<std::string>{"Buy SYM (buy) x12.5: Runtime error: insufficient margin"});
  EXPECT_EQ(intent("i1").status, LiveIntentStatus::Rejected);
  EXPECT_EQ(intent("i1").last_error, "Runtime error: insufficient margin");

  // Without an intent id there is nothing to reject, but the refusal must still reach the caller's
  // list.
  planned.intent_id.reset();
  planned.request.side = zir::BrokerSide::Cover;
  planned.request.qty = 3;
  handler.record_order_refusal(planned, zir::InterpreterError::runtime("closed"), errors);
  // The new line is added after the first one. Changing the side to Cover alters the leading word
  // while the bracketed action stays "buy", so the two come from different fields, and a quantity
  // of 3 prints without decimals.
  EXPECT_EQ(errors.back(), "Cover SYM (buy) x3: Runtime error: closed");
}

}  // namespace
