// The run-time parts of an agent: the message queue, the retry delays, the
// interrupt controller's completion signal and the error notifier.
#include <chrono>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "common/async/run_blocking.h"
#include "vesko/agents/error_notifier.h"
#include "vesko/agents/interruption.h"
#include "vesko/agents/queue.h"
#include "vesko/agents/retry.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using P = MessagePriority;

// Pops until dequeue() returns an empty optional, so the result is the exact delivery order and
// the queue ends up empty. Tests that call it halfway through rely on that to reuse the same
// queue.
std::vector<std::string> drain(MessageQueueManager& queue) {
  std::vector<std::string> out;
  while (auto next = queue.dequeue()) out.push_back(*next);
  return out;
}

TEST(MessageQueueTest, FullQueueRefusesUntilOneIsTaken) {
  MessageQueueManager queue;
  // enqueue() returns an optional error, so a false value means the message was accepted. These
  // ten messages fill the default capacity exactly.
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(queue.enqueue("m" + std::to_string(i), P::Normal));
  // High priority buys no exception from the limit. The refused message is not stored and pushes
  // nothing out: the size stays 10 and "m0" is still next.
  const auto refused = queue.enqueue("eleventh", P::High);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->display(), "Task execution error: Message queue is full (max: 10)");
  EXPECT_EQ(queue.size(), 10u);
  EXPECT_EQ(queue.dequeue(), "m0");
  // Taking "m0" leaves nine messages, so one place is free again.
  EXPECT_FALSE(queue.enqueue("eleventh", P::Normal));
  // With a capacity of zero even the first message is refused, and the error text names the
  // configured limit, not the default of 10.
  EXPECT_EQ(MessageQueueManager(0).enqueue("x", P::Low)->display(),
            "Task execution error: Message queue is full (max: 0)");
}

TEST(MessageQueueTest, OrdersByPriorityThenArrival) {
  MessageQueueManager queue;
  // An empty queue answers with an empty optional, which is also what ends the loop in drain().
  EXPECT_FALSE(queue.dequeue());
  queue.enqueue("A", P::Low);
  queue.enqueue("B", P::Normal);
  queue.enqueue("C", P::High);
  queue.enqueue("D", P::Normal);
  // B and D share Normal priority, so arrival decides between them: B was queued second and D
  // fourth, both after the High C and before the Low A.
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"C", "B", "D", "A"}));
}

TEST(MessageQueueTest, PromotionMovesOneMessageToTheFront) {
  MessageQueueManager queue;
  for (const char* text : {"a", "b", "c", "d"}) queue.enqueue(text, P::Normal);
  queue.enqueue("e", P::Low);
  // The inner lambda captures the text by value, so the predicate does not depend on the argument
  // of the outer call.
  const auto is = [](std::string text) { return [text](const QueuedMessage& m) { return m.content == text; }; };
  // Promotion does two things: it moves "e" from the back to the front and raises its priority
  // from Low to High. The other four keep their order.
  EXPECT_TRUE(queue.promote_first_matching(is("e")));
  EXPECT_EQ(queue.messages().front().priority, P::High);
  // When nothing matches, the call returns false and leaves the order alone, as the drain below
  // shows.
  EXPECT_FALSE(queue.promote_first_matching(is("zzz")));
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"e", "a", "b", "c", "d"}));

  // A promoted Low message runs before a High one queued earlier.
  queue.enqueue("first", P::High);
  queue.enqueue("late", P::Low);
  // Raising the priority alone would not be enough: "first" is already High and arrived earlier,
  // so it would still win the tie. The promoted message must also be placed ahead of it.
  EXPECT_TRUE(queue.promote_first_matching(is("late")));
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"late", "first"}));

  // Only the first equal message moves.
  queue.enqueue("x", P::Normal);
  queue.enqueue("y", P::Normal);
  queue.enqueue("x", P::Low);
  // The queue holds x (Normal), y (Normal), x (Low). The first x is already at the front and only
  // gains High; the second x stays at index 2 with its Low priority.
  EXPECT_TRUE(queue.promote_first_matching(is("x")));
  EXPECT_EQ(queue.messages()[0].priority, P::High);
  EXPECT_EQ(queue.messages()[2].priority, P::Low);
}

TEST(RetryPolicyTest, DelaysDoubleUpToTheCap) {
  // Without jitter the delays are deterministic and can be compared for equality.
  const RetryPolicyEngine exact({.jitter_ms = 0});
  // Attempt n waits 1000 * 2^(n-1) ms, capped at 32000, and attempt 0 counts as attempt 1. Attempt
  // 3 gives 1000 * 4 = 4000, and attempt 6 gives 1000 * 32, exactly the cap. The attempts from 64
  // up probe exponents near and beyond the width of a 64-bit integer, where a plain shift would
  // overflow or be undefined.
  const std::pair<std::uint32_t, std::int64_t> cases[] = {
      {0, 1000}, {1, 1000}, {2, 2000}, {3, 4000}, {5, 16000}, {6, 32000}, {7, 32000}, {64, 32000}, {65, 32000},
      {std::numeric_limits<std::uint32_t>::max(), 32000},
  };
  for (const auto& [attempt, ms] : cases) EXPECT_EQ(exact.delay_for_attempt(attempt).count(), ms) << attempt;
  EXPECT_EQ(exact.next_delay(3), exact.delay_for_attempt(3));

  // A base of 1 with a huge attempt saturates instead of wrapping to a small delay.
  const RetryPolicy huge{.base_delay_ms = 1, .max_delay_ms = std::numeric_limits<std::uint64_t>::max(), .jitter_ms = 0};
  // Attempt 64 means an exponent of 63, the largest power of two a 64-bit value holds. Attempt 66
  // would need 2^65, so the result sticks at the maximum.
  EXPECT_EQ(capped_delay_ms(huge, 64), std::uint64_t{1} << 63);
  EXPECT_EQ(capped_delay_ms(huge, 66), std::numeric_limits<std::uint64_t>::max());
  // 3 * 2^39 still fits in 64 bits but is far above 500, so here the ordinary cap decides.
  EXPECT_EQ(capped_delay_ms({.base_delay_ms = 3, .max_delay_ms = 500, .jitter_ms = 0}, 40), 500u);
}

TEST(RetryPolicyTest, JitterStaysBelowItsBound) {
  const RetryPolicyEngine engine;  // defaults: 1000, 32000, 250
  // Jitter is drawn anew on each call, so the bounds are checked over many draws.
  for (int i = 0; i < 500; ++i) {
    const auto delay = engine.delay_for_attempt(1).count();
    ASSERT_GE(delay, 1000);
    ASSERT_LT(delay, 1250);
    // Jitter is added after the cap, so a capped delay may exceed 32000 by up to 249 ms.
    ASSERT_LE(engine.delay_for_attempt(30).count(), 32249);
  }
  // The jitter bound is exclusive: with a bound of 1 the only possible draw is 0, which leaves
  // exactly 2000 for attempt 2.
  const RetryPolicyEngine one({.jitter_ms = 1});
  EXPECT_EQ(one.delay_for_attempt(2).count(), 2000);
}

TEST(RetryPolicyTest, UpdateStateKeepsTheLastAttempt) {
  RetryPolicyEngine engine;
  // The engine is passed as a parameter, so the coroutine frame holds the reference itself and
  // does not reach through the closure object.
  const RetryState state = quenlor::async::run_blocking([](RetryPolicyEngine& e) -> boost::asio::awaitable<RetryState> {
    co_await e.update_state(1, "first");
    co_await e.update_state(2, std::nullopt);
    // The state sits behind an async lock. It is copied into the return value while `held` still
    // owns that lock.
    auto held = co_await e.state()->lock();
    co_return *held;
  }(engine));
  EXPECT_EQ(state.attempt, 2u);
  // Passing nullopt clears the earlier "first"; an old error does not survive an update without
  // one.
  EXPECT_FALSE(state.last_error);
}

// Runs `main` with the waiters spawned first, all on one io_context.
struct ControllerRun {
  // Declared before `io`, so it is destroyed after it. Coroutine frames still suspended in the
  // context are then torn down while the controller they refer to exists.
  InterruptController controller;
  boost::asio::io_context io;
  int woken = 0;

  // Spawning only queues the coroutine; it reaches wait_graceful() once io.run() is called.
  // `woken` counts the waiters that got past the wait.
  void spawn_waiter() {
    boost::asio::co_spawn(io, [this]() -> boost::asio::awaitable<void> {
      co_await controller.wait_graceful();
      ++woken;
    }, boost::asio::detached);
  }
};

TEST(InterruptControllerTest, SetCompleteWakesEveryWaiterPresent) {
  struct Case {
    bool interrupt;
    TurnState after;
  };
  for (const auto& c : {Case{true, TurnState::Interrupted}, Case{false, TurnState::Completed}}) {
    ControllerRun run;
    // Both waiters are queued ahead of the main coroutine on a context run by one thread, so they
    // are already waiting when set_complete() signals.
    run.spawn_waiter();
    run.spawn_waiter();
    TurnState seen = TurnState::Idle;
    bool late_woken = false;
    boost::asio::co_spawn(run.io, [&]() -> boost::asio::awaitable<void> {
      co_await run.controller.begin_turn();
      // The request decides the final state: set_complete() ends in Interrupted after a request
      // and in Completed without one.
      if (c.interrupt) co_await run.controller.request_interrupt();
      co_await run.controller.set_complete();
      seen = co_await run.controller.state();
      // A waiter that starts after the signal sleeps on.
      late_woken = co_await run.controller.wait_graceful_for(30ms);
    }, boost::asio::detached);
    run.io.run();
    EXPECT_EQ(seen, c.after);
    EXPECT_EQ(run.woken, 2);
    // wait_graceful_for() returns false when its time runs out, so the completion signal is not
    // remembered for later waiters.
    EXPECT_FALSE(late_woken);
  }
}

TEST(InterruptControllerTest, RecordsTheTurnsEventsAndCancelsOnInterrupt) {
  InterruptController controller;
  // Both states start with a value other than the expected one, so the checks cannot pass without
  // the assignments below.
  TurnState before = TurnState::Running;
  TurnState after = TurnState::Idle;
  std::vector<ordano::Event> kept;
  bool cancelled = false;
  quenlor::async::run_blocking([&]() -> boost::asio::awaitable<void> {
    before = co_await controller.state();
    ordano::Event old{.id = "old"};
    // This event is recorded before begin_turn(), which discards what came earlier. That is why
    // only "1" and "2" are kept.
    co_await controller.record(std::move(old));
    co_await controller.begin_turn();
    for (const char* id : {"1", "2"}) {
      ordano::Event event{.id = id};
      co_await controller.record(std::move(event));
    }
    // The token is fetched before the interrupt, and the later check on it shows that
    // request_interrupt() cancels tokens already handed out.
    const auto token = co_await controller.token();
    co_await controller.request_interrupt();
    kept = co_await controller.events();
    cancelled = token.is_cancelled();
    after = co_await controller.state();
  }());
  EXPECT_EQ(before, TurnState::Idle);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.front().id, "1");
  EXPECT_TRUE(cancelled);
  // Without set_complete() the state stays at the request and does not move on to Interrupted.
  EXPECT_EQ(after, TurnState::InterruptRequested);
}

TEST(ErrorNotifierTest, KeepsTheNewestAndTellsHandlersInOrder) {
  ErrorNotifier notifier;
  std::vector<std::string> calls;
  const auto records = quenlor::async::run_blocking(
      [](ErrorNotifier& n, std::vector<std::string>& seen) -> boost::asio::awaitable<std::vector<ErrorRecord>> {
        co_await n.add_handler([&seen](const ErrorRecord& r) { seen.push_back("one:" + r.message); });
        co_await n.add_handler([&seen](const ErrorRecord& r) { seen.push_back("two:" + r.message); });
        // One more than the 50 records the notifier keeps, so the oldest, "0", is dropped and "1"
        // becomes the front.
        for (int i = 0; i < 51; ++i) {
          const AgentError error = AgentError::task_execution(std::to_string(i));
          ErrorContext context{.operation = "turn"};
          co_await n.notify(error, std::move(context));
        }
        co_return co_await n.records();
      }(notifier, calls));
  ASSERT_EQ(records.size(), 50u);
  EXPECT_EQ(records.front().message, "Task execution error: 1");
  EXPECT_EQ(records.back().message, "Task execution error: 50");
  // Handlers hear of each error, including the one whose record was later dropped: 51
  // notifications times 2 handlers.
  ASSERT_EQ(calls.size(), 102u);
  EXPECT_EQ(calls[0], "one:Task execution error: 0");
  EXPECT_EQ(calls[1], "two:Task execution error: 0");
}


TEST(ErrorNotifierTest, RecordsCarryWhatTheErrorSaysUnlessTheRecorderSaidIt) {
  // A provider's error page, longer than a record keeps, cut inside a
  // two-byte character.
  const std::string page = std::string(kErrorDetailBytes - 1, 'x') + "\xC3\xA9" + std::string(100, 'y');
  // The status, body and request id travel in the cause. The context passed to notify() below
  // leaves them out, so the notifier has to take them from here.
  auto cause = std::make_shared<const ordano::OrdanoErr>(
      ordano::OrdanoErr::unexpected_status({503, page, std::string("req-7")}));
  const AgentError failed = AgentError::task_execution("overloaded", cause);
  const AgentError plain = AgentError::task_execution("no model");
  ErrorNotifier notifier;
  std::vector<std::string> seen;
  const auto records = quenlor::async::run_blocking(
      [&]() -> boost::asio::awaitable<std::vector<ErrorRecord>> {
        // The handler reads the error object from the record, which shows that a record carries
        // the error itself beside its message text.
        co_await notifier.add_handler([&seen](const ErrorRecord& r) { seen.push_back(r.error->display()); });
        ErrorContext turn{.operation = "turn", .conversation_id = "c1", .attempt = 3};
        co_await notifier.notify(failed, std::move(turn));
        // A user message set by the caller wins over the one derived from the error.
        ErrorContext said{.operation = "turn", .user_message = "said"};
        co_await notifier.notify(plain, std::move(said));
        co_return co_await notifier.records();
      }());
  ASSERT_EQ(records.size(), 2u);
  const auto& first = records[0];
  EXPECT_EQ(first.message, "Task execution error: overloaded");
  EXPECT_EQ(first.context.conversation_id, "c1");
  EXPECT_EQ(first.context.attempt, 3u);
  EXPECT_EQ(first.context.request_id, "req-7");
  EXPECT_EQ(first.context.http_status, 503);
  EXPECT_EQ(first.context.user_message, failed.to_user_message());
  EXPECT_EQ(first.context.recovery_hint, std::nullopt);
  ASSERT_TRUE(first.detail);
  // The two-byte character starts at the last byte that fits. Cutting at the limit would keep half
  // of it, so the detail ends one byte short of the limit.
  EXPECT_EQ(*first.detail, std::string(kErrorDetailBytes - 1, 'x')) << "cut before the split character";
  const auto& second = records[1];
  EXPECT_EQ(second.context.user_message, "said");
  // This error has no cause, so there is no status or detail to fill in.
  EXPECT_EQ(second.context.http_status, std::nullopt);
  EXPECT_EQ(second.detail, std::nullopt);
  EXPECT_EQ(seen, (std::vector<std::string>{"Task execution error: overloaded", "Task execution error: no model"}));
}

}  // namespace
}  // namespace vesko
