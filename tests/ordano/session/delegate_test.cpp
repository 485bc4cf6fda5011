// The relay in front of a sub-agent, with a scripted sub-agent (its
// submissions read by the test, its events pushed by the test) and a parent
// that records the approvals it is asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async/shared_one_shot.h"
#include "ordano/session/delegate/ordano_delegate.h"

namespace {

using namespace ordano;
namespace asio = boost::asio;
using quenlor::async::CancellationToken;

// Runs the relay between a consumer and a sub-agent, with every coroutine on one io thread and the
// test body on another. Events pushed into emit pass through the relay to the handle it returns,
// and what the relay or shutdown_delegate submits comes back through submitted. Approval requests
// are diverted to the scripted parent, which records them under its mutex and then suspends until
// the test sets answer. The approval tests wait for the recorded request before they answer or
// cancel, because otherwise the relay might not have reached the parent yet.
struct FakeParent : DelegateParent {
  struct Asked {
    std::string turn_id;
    std::string call_id;
    std::vector<std::string> command;
  };
  // Guards asked and notified, which the relay's coroutines write while the test thread reads
  // them. The approval methods release it before they suspend, so it is not held across a co_await
  // and the test can look at asked while an approval is pending.
  std::mutex mutex;
  std::vector<Asked> asked;
  std::vector<std::pair<std::string, ReviewDecision>> notified;
  // The user's answer; none: the reply slot was dropped unanswered.
  quenlor::async::SharedOneShot<std::optional<ReviewDecision>> answer;

  // Records the request, then stays suspended until answer is set. An empty optional stands for a
  // lost reply and becomes Denied, so a missing answer cannot read as consent.
  asio::awaitable<ReviewDecision> request_command_approval(std::shared_ptr<const ToolTurn> turn, std::string call_id,
                                                           std::vector<std::string> command, std::filesystem::path,
                                                           std::optional<std::string>,
                                                           std::optional<ExecPolicyAmendment>) override {
    {
      std::lock_guard held(mutex);
      asked.push_back({turn->sub_id, call_id, command});
    }
    auto waiting = answer.get();
    auto decision = co_await std::move(waiting);
    co_return decision.value_or(ReviewDecision{ReviewDecision::Denied{}});
  }
  asio::awaitable<ReviewDecision> request_patch_approval(std::shared_ptr<const ToolTurn> turn, std::string call_id,
                                                         FileChanges, std::optional<std::string>,
                                                         std::optional<std::filesystem::path>) override {
    {
      std::lock_guard held(mutex);
      // A patch request carries no command, so its record has an empty one; asked_count() counts
      // both kinds alike.
      asked.push_back({turn->sub_id, call_id, {}});
    }
    auto waiting = answer.get();
    auto decision = co_await std::move(waiting);
    co_return decision.value_or(ReviewDecision{ReviewDecision::Denied{}});
  }
  // Records the call and leaves answer untouched, so a suspended approval is not resumed from here
  // and the test can tell the two apart.
  void notify_approval(const std::string& id, ReviewDecision decision) override {
    std::lock_guard held(mutex);
    notified.emplace_back(id, std::move(decision));
  }
  std::size_t asked_count() {
    std::lock_guard held(mutex);
    return asked.size();
  }
};

struct DelegateTest : ::testing::Test {
  asio::io_context io{1};
  // Keeps io.run() from returning while no coroutine is pending, as is the case before a test
  // spawns its first one.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  // Members are built in declaration order, so io and work exist before this thread calls run().
  // Moving it above them would run an unbuilt context.
  std::thread runner{[this] { io.run(); }};

  // The sub-agent's ends: what the relay submits, and the events it reads.
  quenlor::async::Channel<Submission>::Receiver submitted;
  UnboundedQueue<Event>::Sender emit;
  std::shared_ptr<Ordano> sub_agent;
  std::shared_ptr<FakeParent> parent = std::make_shared<FakeParent>();
  std::shared_ptr<ToolTurn> parent_turn = std::make_shared<ToolTurn>();
  CancellationToken token;

  // Crosses the two queues: the Ordano gets the sending end for submissions and the receiving end
  // for events, and the test keeps the opposite ends. The structured bindings are locals, so their
  // contents are moved into the members.
  DelegateTest() {
    auto [tx_sub, rx_sub] = quenlor::async::make_channel<Submission>(64);
    auto [tx_event, rx_event] = make_unbounded_queue<Event>();
    submitted = std::move(rx_sub);
    emit = std::move(tx_event);
    sub_agent = std::make_shared<Ordano>(std::move(tx_sub), std::move(rx_event));
    parent_turn->sub_id = "parent-7";
  }
  // The order matters. Cancelling and dropping the event sender lets the relay wind down, and
  // stop() then makes run() return even if coroutines are still suspended. The join has to come
  // before the members go, since the io thread uses them and destroying a joinable std::thread
  // terminates the program.
  ~DelegateTest() override {
    token.cancel();
    emit.reset();
    sub_agent.reset();
    work.reset();
    io.stop();
    runner.join();
  }

  // Blocks the test thread until the coroutine finishes and rethrows what it threw. Calling it
  // from the io thread would deadlock, as that one thread would wait for itself. It has no time
  // limit, unlike next_of and next_submission.
  template <class T>
  T run(asio::awaitable<T> work_item) {
    return asio::co_spawn(io, std::move(work_item), asio::use_future).get();
  }

  std::shared_ptr<Ordano> relay() {
    return start_delegate_relay(io.get_executor(), sub_agent, parent, parent_turn, token);
  }

  // The next event the consumer sees, or none once its stream has ended.
  std::optional<Event> next_of(const std::shared_ptr<Ordano>& handle) {
    // The handle is a parameter, so the coroutine frame owns its own copy. The end of the stream
    // shows as a thrown OrdanoErr, which is turned into none here.
    auto reading = [](std::shared_ptr<Ordano> h) -> asio::awaitable<std::optional<Event>> {
      try {
        auto receiving = h->next_event();
        co_return co_await std::move(receiving);
      } catch (const OrdanoErr&) {
        co_return std::nullopt;
      }
    };
    auto future = asio::co_spawn(io, reading(handle), asio::use_future);
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  // The next submission the sub-agent receives (as its op's type name).
  std::optional<Submission> next_submission() {
    auto reading = [this]() -> asio::awaitable<std::optional<Submission>> {
      auto receiving = submitted.recv();
      co_return co_await std::move(receiving);
    };
    auto future = asio::co_spawn(io, reading(), asio::use_future);
    // Ten seconds without a submission gives none, so the caller's assertion fails instead of the
    // test hanging.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
  // Indexes the name table by the variant's position, so kOpTypes must list its names in the order
  // of the variant's alternatives.
  static std::string op_type(const Submission& s) { return std::string(kOpTypes[s.op.value.index()]); }

  // Polls up to 1000 times at 5 ms, about 5 s in all. The condition is evaluated once more by the
  // assertion, so it must be repeatable and take its own locks. A failed assertion returns from
  // this helper, not from the calling test.
  void wait_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(condition());
  }

  // The event id serves both as the envelope's id and as the request's turn_id. It differs from
  // call-9 and parent-7, so a test can see which of the three the relay used.
  static Event exec_request(const std::string& event_id) {
    ExecApprovalRequestEvent request;
    request.call_id = "call-9";
    request.turn_id = event_id;
    request.command = {"rm", "-rf", "build"};
    request.cwd = "/w";
    return Event{event_id, EventMsg{std::move(request)}};
  }
};

TEST_F(DelegateTest, TheConsumerSeesEveryEventButTheConfigurationAndDeltasWithTheirIds) {
  auto handle = relay();
  emit.push(Event{"", EventMsg{SessionConfiguredEvent{}}});
  emit.push(Event{"0", EventMsg{TaskStartedEvent{}}});
  emit.push(Event{"0", EventMsg{AgentMessageDeltaEvent{"par"}}});
  emit.push(Event{"0", EventMsg{AgentReasoningDeltaEvent{"thinking"}}});
  emit.push(Event{"0", EventMsg{AgentMessageEvent{"partial"}}});
  emit.push(Event{"3", EventMsg{TaskCompleteEvent{"done"}}});
  emit.reset();  // the sub-agent's events end

  // Six events go in and three come out. The loop stops when next_of returns none, which needs the
  // reset of emit above: with the sender still open, the read after task_complete would wait.
  std::vector<std::pair<std::string, std::string>> seen;
  while (auto event = next_of(handle)) seen.emplace_back(event->id, std::string(event->msg.tag()));
  const std::vector<std::pair<std::string, std::string>> expected{
      {"0", "task_started"}, {"0", "agent_message"}, {"3", "task_complete"}};
  EXPECT_EQ(seen, expected);
}

// The ids x-9 and x-10 are dropped on the way: the sub-agent's side numbers what it is given,
// starting at 0.
TEST_F(DelegateTest, ConsumerOperationsReachTheSubAgentUnderItsOwnIds) {
  auto handle = relay();
  run([](std::shared_ptr<Ordano> h) -> asio::awaitable<void> {
    auto first = h->submit_with_id(Submission{"x-9", Op{Op::Compact{}}});
    co_await std::move(first);
    auto second = h->submit_with_id(Submission{"x-10", Op{Op::Undo{}}});
    co_await std::move(second);
  }(handle));
  auto first = next_submission();
  auto second = next_submission();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(op_type(*first), "compact");
  EXPECT_EQ(op_type(*second), "undo");
  EXPECT_EQ(first->id, "0");
  EXPECT_EQ(second->id, "1");
}

TEST_F(DelegateTest, AnApprovalRequestIsAskedInTheParentAndItsDecisionGoesBackUnderTheEventId) {
  auto handle = relay();
  emit.push(exec_request("5"));
  // Queued behind the request, so that when the consumer's first event turns out to be this one,
  // the request was withheld and not merely late.
  emit.push(Event{"5", EventMsg{TaskCompleteEvent{std::nullopt}}});
  wait_until([&] { return parent->asked_count() == 1; });
  {
    std::lock_guard held(parent->mutex);
    EXPECT_EQ(parent->asked[0].turn_id, "parent-7") << "asked under the parent turn's id";
    EXPECT_EQ(parent->asked[0].call_id, "call-9");
    EXPECT_EQ(parent->asked[0].command, (std::vector<std::string>{"rm", "-rf", "build"}));
  }
  // Neither the Denied fallback nor a plain approval, so finding it again in the submission shows
  // that the parent's decision is carried over unchanged.
  parent->answer.set(ReviewDecision{ReviewDecision::ApprovedForSession{}});
  auto answered = next_submission();
  ASSERT_TRUE(answered);
  const auto* approval = std::get_if<Op::ExecApproval>(&answered->op.value);
  ASSERT_NE(approval, nullptr) << op_type(*answered);
  // The answer carries the id of the event that asked, 5, and not the call id or the parent's turn
  // id, because the sub-agent knows its request by that id.
  EXPECT_EQ(approval->id, "5");
  EXPECT_TRUE(std::holds_alternative<ReviewDecision::ApprovedForSession>(approval->decision.value));
  // The request itself never reaches the consumer; what follows does.
  auto event = next_of(handle);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->msg.tag(), "task_complete");
}

TEST_F(DelegateTest, APatchApprovalWhoseReplySlotIsDroppedIsDenied) {
  auto handle = relay();
  ApplyPatchApprovalRequestEvent request;
  request.call_id = "patch-1";
  emit.push(Event{"2", EventMsg{std::move(request)}});
  wait_until([&] { return parent->asked_count() == 1; });
  // Resumes request_patch_approval with an empty optional, which its value_or turns into Denied;
  // the relay then submits that under event id 2.
  parent->answer.set(std::nullopt);
  auto answered = next_submission();
  ASSERT_TRUE(answered);
  const auto* approval = std::get_if<Op::PatchApproval>(&answered->op.value);
  ASSERT_NE(approval, nullptr) << op_type(*answered);
  EXPECT_EQ(approval->id, "2");
  EXPECT_TRUE(std::holds_alternative<ReviewDecision::Denied>(approval->decision.value));
}

TEST_F(DelegateTest, CancellingWhileAnApprovalWaitsAnswersAbortThenShutsTheSubAgentDown) {
  auto handle = relay();
  emit.push(exec_request("4"));
  // Without this wait the cancellation could come before the relay has read the request, and then
  // there would be no pending approval to abort.
  wait_until([&] { return parent->asked_count() == 1; });
  token.cancel();

  auto answered = next_submission();
  ASSERT_TRUE(answered);
  const auto* approval = std::get_if<Op::ExecApproval>(&answered->op.value);
  ASSERT_NE(approval, nullptr) << op_type(*answered);
  EXPECT_EQ(approval->id, "4");
  EXPECT_TRUE(std::holds_alternative<ReviewDecision::Abort>(approval->decision.value));
  {
    // Nothing waits for notified here, so the check relies on the relay notifying the parent
    // before it submits the abort that was read above.
    std::lock_guard held(parent->mutex);
    ASSERT_EQ(parent->notified.size(), 1u) << "the parent's pending approval is settled";
    // The parent is notified under its own turn id, while the sub-agent's answer above carries
    // event id 4.
    EXPECT_EQ(parent->notified[0].first, "parent-7");
    EXPECT_TRUE(std::holds_alternative<ReviewDecision::Abort>(parent->notified[0].second.value));
  }
  auto interrupt = next_submission();
  auto shutdown = next_submission();
  ASSERT_TRUE(interrupt && shutdown);
  EXPECT_EQ(op_type(*interrupt), "interrupt");
  EXPECT_EQ(op_type(*shutdown), "shutdown");
  // A late answer changes nothing.
  parent->answer.set(ReviewDecision{ReviewDecision::Approved{}});
  EXPECT_FALSE(next_of(handle)) << "the consumer's stream ends";
}

TEST_F(DelegateTest, ShutdownStopsReadingASubAgentWhoseTurnNeverEnds) {
  // A sub-agent that keeps talking and never ends its turn.
  auto chatter = [](UnboundedQueue<Event>::Sender out, CancellationToken stop) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!stop.is_cancelled()) {
      out.push(Event{"0", EventMsg{BackgroundEventEvent{"still here"}}});
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(asio::use_awaitable);
    }
  };
  CancellationToken stop_chatter;
  // The coroutine gets its own copy of emit, so the event stream stays open and busy until
  // stop_chatter is cancelled.
  asio::co_spawn(io, chatter(emit, stop_chatter), asio::detached);
  // Spawned directly instead of through run(), whose unlimited wait would hang the test if the
  // drain did not end.
  auto stopping = asio::co_spawn(io, shutdown_delegate(sub_agent), asio::use_future);
  // Events arrive about every 5 ms, so a limit that each event restarted would not expire. The 3 s
  // leave slack for a slow machine.
  EXPECT_EQ(stopping.wait_for(std::chrono::seconds(3)), std::future_status::ready)
      << "the drain is bounded (500 ms) while the chatter goes on";
  stop_chatter.cancel();
  auto interrupt = next_submission();
  auto shutdown = next_submission();
  ASSERT_TRUE(interrupt && shutdown);
  EXPECT_EQ(op_type(*interrupt), "interrupt");
  EXPECT_EQ(op_type(*shutdown), "shutdown");
}

TEST_F(DelegateTest, ShutdownReadsUpToTheEndOfTheTurnOrTheShutdownAndNoFurther) {
  // Reads straight from the sub-agent, with no relay in this test, so whatever the drain left in
  // the queue is still there to be seen. Background events are told apart by their text, others by
  // their tag.
  auto next_message = [this] {
    return run([](std::shared_ptr<Ordano> agent) -> asio::awaitable<std::string> {
      auto receiving = agent->next_event();
      auto event = co_await std::move(receiving);
      const auto* background = std::get_if<BackgroundEventEvent>(&event.msg.value);
      co_return background ? background->message : std::string(event.msg.tag());
    }(sub_agent));
  };
  // Each end stops the drain; what the sub-agent sends after it stays unread.
  for (const EventMsg& end : {EventMsg{TurnAbortedEvent{TurnAbortReason::Interrupted}}, EventMsg{TaskCompleteEvent{}},
                              EventMsg{ShutdownComplete{}}}) {
    SCOPED_TRACE(end.tag());
    emit.push(Event{"0", EventMsg{BackgroundEventEvent{"before"}}});
    emit.push(Event{"0", end});
    emit.push(Event{"0", EventMsg{BackgroundEventEvent{"after"}}});
    run(shutdown_delegate(sub_agent));
    // Pushed once the drain has returned: a drain that read past the end
    // leaves only this.
    emit.push(Event{"0", EventMsg{BackgroundEventEvent{"sentinel"}}});
    // A drain that stops at the end event leaves "after" first. One that went too far has consumed
    // it, and "sentinel" comes first; without the sentinel this read would block on an empty
    // queue.
    const std::string left = next_message();
    EXPECT_EQ(left, "after");
    // If the first read already gave "sentinel", the queue is empty and a second read would wait
    // without limit.
    if (left == "after") {
      EXPECT_EQ(next_message(), "sentinel");
    }
    // Takes this round's two submissions, so that the next round's check cannot be met by
    // leftovers.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(next_submission()) << "interrupt and shutdown were submitted";
  }
}

TEST_F(DelegateTest, AConsumerThatGoesAwayShutsTheSubAgentDown) {
  auto handle = relay();
  handle.reset();
  // Gives the relay something to forward after its consumer has gone.
  emit.push(Event{"0", EventMsg{TaskStartedEvent{}}});
  auto interrupt = next_submission();
  auto shutdown = next_submission();
  ASSERT_TRUE(interrupt && shutdown);
  EXPECT_EQ(op_type(*interrupt), "interrupt");
  EXPECT_EQ(op_type(*shutdown), "shutdown");
}

TEST_F(DelegateTest, AOneShotRelayEndsWithAnAbortedTurnToo) {
  // A child token: cancelling token in the destructor reaches it, while cancelling the child
  // leaves token alone.
  CancellationToken one_shot = token.child_token();
  auto interactive = start_delegate_relay(io.get_executor(), sub_agent, parent, parent_turn, one_shot);
  auto handle = run(start_one_shot_relay(interactive, {UserInput{UserInput::Text{"review it", std::nullopt}}}, one_shot));
  emit.push(Event{"0", EventMsg{TurnAbortedEvent{TurnAbortReason::Interrupted}}});
  // Pushed after the aborted turn, so the empty read below shows that the stream was closed there
  // and not just idle.
  emit.push(Event{"0", EventMsg{BackgroundEventEvent{"never seen"}}});
  auto last = next_of(handle);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->msg.tag(), "turn_aborted");
  EXPECT_FALSE(next_of(handle));
}

TEST_F(DelegateTest, AOneShotRelayEndsAfterTheTurnAndTakesNoSubmissions) {
  CancellationToken one_shot = token.child_token();
  auto interactive = start_delegate_relay(io.get_executor(), sub_agent, parent, parent_turn, one_shot);
  auto handle = run(start_one_shot_relay(interactive, {UserInput{UserInput::Text{"review it", std::nullopt}}}, one_shot));
  auto input = next_submission();
  ASSERT_TRUE(input);
  ASSERT_EQ(op_type(*input), "user_input");

  emit.push(Event{"0", EventMsg{TaskStartedEvent{}}});
  emit.push(Event{"0", EventMsg{TaskCompleteEvent{"{}"}}});
  emit.push(Event{"0", EventMsg{BackgroundEventEvent{"never seen"}}});
  auto first = next_of(handle);
  auto last = next_of(handle);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->msg.tag(), "task_started");
  EXPECT_EQ(last->msg.tag(), "task_complete");
  EXPECT_FALSE(next_of(handle)) << "the stream ends after the turn";
  EXPECT_FALSE(token.is_cancelled()) << "the caller's token is left alone";

  // The exception is caught inside the coroutine and reduced to a bool, so an accepted submission
  // gives false and fails the check.
  const bool refused = run([](std::shared_ptr<Ordano> h) -> asio::awaitable<bool> {
    try {
      auto submitting = h->submit(Op{Op::Interrupt{}});
      co_await std::move(submitting);
    } catch (const OrdanoErr& e) {
      co_return e.kind() == OrdanoErr::Kind::InternalAgentDied;
    }
    co_return false;
  }(handle));
  EXPECT_TRUE(refused);
  // The sub-agent is told to stop.
  bool shut_down = false;
  // Other operations may come before the shutdown, so up to four are read. The break on none
  // avoids waiting the ten seconds again for each remaining round.
  for (int i = 0; i < 4 && !shut_down; ++i) {
    auto next = next_submission();
    if (!next) break;
    shut_down = op_type(*next) == "shutdown";
  }
  EXPECT_TRUE(shut_down);
}

}  // namespace
