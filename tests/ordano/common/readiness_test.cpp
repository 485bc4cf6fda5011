// The readiness flag on a real executor: tokens, the first completion
// opening the gate, waiters before and after, and a held token lock.
#include "ordano/common/readiness.h"

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ordano::ReadinessError;
using ordano::ReadinessFlag;
using ordano::Token;

// Drives the flag's coroutines on an io_context served by two threads while the test thread waits
// on futures. start() spawns a coroutine and hands back its future, run() also waits for it, and
// the small helpers unpack the variant results. A test subscribes for tokens, then marks them; the
// first outstanding token marked opens the flag, after which marks return false and subscriptions
// fail.
class Readiness : public ::testing::Test {
 protected:
  // The work guard must exist before the threads start, or run() could find nothing to do and
  // return at once.
  Readiness() : work_(io_.get_executor()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Readiness() override {
    // Without this reset run() would not return and the joins would block. A waiter still pending
    // does not hold it up, unless it has work of its own queued.
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return start(std::move(task)).get();
  }
  Token subscribe() {
    auto r = run(flag_.subscribe());
    EXPECT_TRUE(std::holds_alternative<Token>(r));
    // EXPECT does not stop the helper, so on an error result std::get throws and ends the test.
    return std::get<Token>(r);
  }
  bool mark(Token token) {
    auto r = run(flag_.mark_ready(token));
    EXPECT_TRUE(std::holds_alternative<bool>(r));
    return std::get<bool>(r);
  }
  ReadinessError subscribe_error() {
    auto r = run(flag_.subscribe());
    EXPECT_TRUE(std::holds_alternative<ReadinessError>(r));
    return std::holds_alternative<ReadinessError>(r) ? std::get<ReadinessError>(r) : ReadinessError{};
  }

  // Declared before work_, which is built from its executor and must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  ReadinessFlag flag_;
};

TEST_F(Readiness, TheFirstOutstandingTokenMarkedOpensTheFlagForGood) {
  const Token first = subscribe();
  const Token second = subscribe();
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(second.id, 2);
  // Ids start at 1, so neither 0 nor 77 was handed out; marking them returns false and leaves the
  // flag closed.
  EXPECT_FALSE(mark(Token{0}));
  EXPECT_FALSE(mark(Token{77}));
  EXPECT_FALSE(flag_.is_ready());
  EXPECT_TRUE(mark(first));
  EXPECT_TRUE(flag_.is_ready());
  EXPECT_FALSE(mark(second));
  EXPECT_EQ(subscribe_error().display(), "Flag is already ready. Impossible to subscribe");
  run(flag_.wait_ready());
}

TEST_F(Readiness, AFlagNobodySubscribedToOpensOnTheFirstWait) {
  // With no token outstanding there is nothing to wait for, so the wait itself opens the flag.
  run(flag_.wait_ready());
  EXPECT_TRUE(flag_.is_ready());
  EXPECT_EQ(subscribe_error().display(), "Flag is already ready. Impossible to subscribe");
}

TEST_F(Readiness, WaitersWakeWhenTheOutstandingTokenIsMarked) {
  const Token token = subscribe();
  auto a = start(flag_.wait_ready());
  auto b = start(flag_.wait_ready());
  // An unknown token changes nothing: the waiters keep waiting.
  EXPECT_FALSE(mark(Token{9}));
  EXPECT_EQ(a.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(mark(token));
  EXPECT_EQ(a.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(b.wait_for(5s), std::future_status::ready);
}

TEST_F(Readiness, AHeldTokenLockMakesSubscribeAndMarkFailAfterASecond) {
  const Token token = subscribe();
  auto held = flag_.token_lock_for_testing().try_lock();
  ASSERT_TRUE(held);
  EXPECT_EQ(subscribe_error().display(), "Failed to acquire readiness token lock");
  auto r = run(flag_.mark_ready(token));
  ASSERT_TRUE(std::holds_alternative<ReadinessError>(r));
  EXPECT_EQ(std::get<ReadinessError>(r).kind, ReadinessError::Kind::TokenLockFailed);
  // Released before the calls below, which need the same lock and would fail too.
  held->unlock();
  // The failed calls left the flag as it was; the failed subscription used
  // up id 2.
  EXPECT_FALSE(flag_.is_ready());
  EXPECT_EQ(subscribe().id, 3);
  EXPECT_TRUE(mark(token));
}

TEST_F(Readiness, ConcurrentSubscribersAndMarkersOpenItOnce) {
  std::vector<Token> tokens;
  for (int i = 0; i < 8; ++i) tokens.push_back(subscribe());
  std::vector<std::future<std::variant<bool, ReadinessError>>> marks;
  std::vector<std::future<void>> waits;
  for (const Token t : tokens) {
    marks.push_back(start(flag_.mark_ready(t)));
    waits.push_back(start(flag_.wait_ready()));
  }
  int opened = 0;
  // std::get throws if a mark ended in an error. Of the eight marks one returns true and seven
  // return false.
  for (auto& m : marks) opened += std::get<bool>(m.get()) ? 1 : 0;
  for (auto& w : waits) w.get();
  EXPECT_EQ(opened, 1);
}

}  // namespace
