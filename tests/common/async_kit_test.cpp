// The async kit's cancellation token with or_cancel, the shared one-shot,
// cancelled waits on the readers-writer lock and the mutex, and the
// broadcast and mutex across threads, on io_contexts run by several threads
// (the thread sanitizer build runs these too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async/async_mutex.h"
#include "common/async/broadcast.h"
#include "common/async/cancel.h"
#include "common/async/channel.h"
#include "common/async/rw_lock.h"
#include "common/async/shared_one_shot.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::awaitable;
using quenlor::async::CancelErr;
using quenlor::async::CancellationToken;
using quenlor::async::or_cancel;
using quenlor::async::SharedOneShot;

// An io_context run by several threads; run() waits for one coroutine.
class Loop {
 public:
  // The work guard keeps run() from returning while nothing is queued; without it the threads
  // could end before the first coroutine is spawned.
  explicit Loop(int threads = 3) : work_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // The guard must go before the joins, or run() would not return and the joins would hang. Work
  // still outstanding is finished first, so a timer left running delays the end of the test.
  ~Loop() {
    work_.reset();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& io() { return io_; }
  template <class T>
  T run(awaitable<T> task) {
    // Each task gets a strand of its own, so the parts of one coroutine do not run at the same
    // time while separate tasks do. get() blocks the caller and rethrows what the task threw;
    // called from one of the loop's own threads it would tie up that thread, and with a single
    // thread it would deadlock.
    return asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future).get();
  }

 private:
  // Declared before the guard and the threads, which both use it: members are built in this order
  // and destroyed in reverse.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // When the wait is cancelled, use_awaitable throws boost::system::system_error, which is how a
  // losing sleep notices that it was stopped.
  co_await timer.async_wait(asio::use_awaitable);
}

// 1 when the awaitable finished, 0 when it threw CancelErr.
template <class T>
awaitable<int> finished(awaitable<T> op, CancellationToken token) {
  // Only CancelErr becomes 0. Another exception of the operation goes on through the future and is
  // rethrown by Loop::run. The operation's own value is dropped.
  try {
    auto raced = or_cancel(std::move(op), token);
    co_await std::move(raced);
    co_return 1;
  } catch (const CancelErr&) {
    co_return 0;
  }
}

TEST(CancellationToken, ChildrenFollowTheirParentNeverTheOtherWay) {
  CancellationToken turn;
  CancellationToken call = turn.child_token();
  CancellationToken step = call.child_token();
  CancellationToken sibling = turn.child_token();
  // The sibling is cancelled while everything else is still live. After turn is cancelled, all its
  // children read as cancelled, and nothing could be learned about the upward direction.
  sibling.cancel();
  EXPECT_FALSE(turn.is_cancelled()) << "a child's cancellation leaves its parent";
  EXPECT_FALSE(call.is_cancelled());
  const CancellationToken copy = turn;
  copy.cancel();
  EXPECT_TRUE(turn.is_cancelled()) << "copies share one token";
  EXPECT_TRUE(call.is_cancelled());
  EXPECT_TRUE(step.is_cancelled()) << "grandchildren follow too";
  EXPECT_TRUE(turn.child_token().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancellationToken, AGrandchildFollowsThroughADroppedChild) {
  CancellationToken turn;
  // The child in the middle is a temporary: only its own child is kept.
  const CancellationToken call = turn.child_token().child_token();
  // Two tokens between turn and deeper are gone by the end of this statement, so the link has to
  // hold across more than one dropped generation.
  const CancellationToken deeper = CancellationToken(turn.child_token()).child_token().child_token();
  turn.cancel();
  EXPECT_TRUE(call.is_cancelled());
  EXPECT_TRUE(deeper.is_cancelled());
}

TEST(CancellationToken, AWaitEndsWhenAnotherThreadCancels) {
  Loop loop;
  CancellationToken token;
  // The cancel comes from a thread that does not run the io_context. The delay gives the wait time
  // to suspend first, so that the wake-up is what gets tested.
  std::thread canceller([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  EXPECT_TRUE(loop.run(token.cancelled()));
  canceller.join();
}

TEST(OrCancel, TheFirstToFinishDecides) {
  Loop loop;
  // The operation first: its value, and a later cancellation changes nothing.
  CancellationToken token;
  EXPECT_EQ(loop.run([](CancellationToken t) -> awaitable<int> {
              auto op = []() -> awaitable<int> { co_return 42; }();
              auto raced = or_cancel(std::move(op), t);
              const int v = co_await std::move(raced);
              // Cancelling after the race is over must not turn the value already obtained into a
              // CancelErr.
              t.cancel();
              co_return v;
            }(token)),
            42);

  // The token first: CancelErr, and the operation is stopped, not left running.
  CancellationToken later;
  std::atomic<bool> stopped{false};
  std::thread canceller([later] {
    std::this_thread::sleep_for(20ms);
    later.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loop.run(finished([](std::atomic<bool>& flag) -> awaitable<void> {
                       try {
                         co_await sleep_for(30s);
                       } catch (const boost::system::system_error&) {
                         // Set while the cancelled sleep unwinds. The test reads it as soon as
                         // run() has returned, so or_cancel must not finish before the losing
                         // operation has ended.
                         flag = true;
                         throw;
                       }
                     }(stopped),
                              later)),
            0);
  canceller.join();
  // 10 s lies far above the 20 ms until the cancel and far below the 30 s sleep, so a slow machine
  // passes while an operation left to run its course fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(stopped) << "the losing operation is cancelled";

  // An exception of the operation passes through.
  EXPECT_THROW(loop.run([]() -> awaitable<int> {
                 auto op = []() -> awaitable<int> {
                   throw std::runtime_error("boom");
                   // Not reached, but it makes the lambda a coroutine. Without it the exception
                   // would be thrown by the call itself, before or_cancel had anything to wait
                   // for.
                   co_return 0;
                 }();
                 co_return co_await or_cancel(std::move(op), CancellationToken{});
               }()),
               std::runtime_error);
}

TEST(OrCancel, BothReadyAtOnceCanGoEitherWay) {
  Loop loop(1);
  CancellationToken fired;
  fired.cancel();
  int done = 0;
  // With both sides ready, each round may go either way. If the choice were even, 200 rounds going
  // all one way would be practically impossible, so both bounds below can be strict.
  for (int i = 0; i < 200; ++i) {
    done += loop.run(finished([]() -> awaitable<int> { co_return 1; }(), fired));
  }
  EXPECT_GT(done, 0) << "a ready operation sometimes wins";
  EXPECT_LT(done, 200) << "a fired token sometimes wins";
  // A pending operation always loses to a fired token.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(loop.run(finished(sleep_for(30s), fired)), 0);
}

TEST(OrCancel, ACancelledReceiveTakesNothing) {
  Loop loop;
  auto [tx, rx] = quenlor::async::make_channel<int>(4);
  CancellationToken token;
  const auto got = loop.run([](quenlor::async::Channel<int>::Sender tx, quenlor::async::Channel<int>::Receiver rx,
                               CancellationToken token) -> awaitable<std::vector<int>> {
    std::vector<int> seen;
    // Cancelled before the first receive, so all ten attempts race an empty channel against a
    // fired token and throw. tx lives in this coroutine's frame, which keeps the channel open: the
    // receives truly wait instead of seeing the end.
    token.cancel();
    for (int i = 0; i < 10; ++i) {
      try {
        auto receive = rx.recv();
        auto raced = or_cancel(std::move(receive), token);
        seen.push_back(*co_await std::move(raced));
      } catch (const CancelErr&) {
      }
    }
    // A cancelled receive still registered with the channel would swallow this 7, and the receive
    // below would wait in vain. The channel has room for four, so the send itself does not wait.
    co_await tx.send(7);
    seen.push_back(*co_await rx.recv());
    co_return seen;
  }(std::move(tx), std::move(rx), token));
  EXPECT_EQ(got, std::vector<int>{7}) << "the value sent after the cancelled receives is still there";
}

TEST(SharedOneShot, OneStartUpServesEveryWaiter) {
  Loop loop(4);
  std::atomic<int> starts{0};
  SharedOneShot<std::string> startup([&starts]() -> awaitable<std::string> {
    ++starts;
    // Keeps the work unfinished for a while, so that the other waiters join a start-up already
    // under way.
    co_await sleep_for(30ms);
    co_return std::string("ready");
  });
  EXPECT_FALSE(startup.is_ready()) << "nothing starts before the first wait";
  EXPECT_EQ(starts.load(), 0);
  std::vector<std::future<std::string>> waiters;
  // Separate strands let the eight waiters run on four threads at once and compete to be the one
  // that starts the work.
  for (int i = 0; i < 8; ++i) waiters.push_back(asio::co_spawn(asio::make_strand(loop.io()), startup.get(), asio::use_future));
  for (auto& w : waiters) EXPECT_EQ(w.get(), "ready");
  EXPECT_EQ(starts.load(), 1);
  EXPECT_EQ(loop.run(startup.get()), "ready") << "a later waiter sees the result at once";
  EXPECT_EQ(*startup.try_get(), "ready");
  EXPECT_FALSE(startup.set("other")) << "the result is fixed";
  EXPECT_EQ(loop.run(startup.get()), "ready");
}

TEST(SharedOneShot, TheWorkOutlivesACancelledFirstWaiter) {
  Loop loop;
  std::atomic<int> starts{0};
  SharedOneShot<int> startup([&starts]() -> awaitable<int> {
    ++starts;
    co_await sleep_for(40ms);
    co_return 5;
  });
  CancellationToken token;
  token.cancel();
  // The first waiter starts the work and is cancelled at once.
  EXPECT_EQ(loop.run(finished(startup.get(), token)), 0);
  EXPECT_EQ(loop.run(startup.get()), 5) << "the next waiter gets what the same work gave";
  // A count of 1 shows that the second waiter joined the work already begun; a restart would also
  // have given 5.
  EXPECT_EQ(starts.load(), 1);
}

// A get() handed on (to co_spawn, to an `||`) starts later, when its caller
// may already have dropped the one-shot it came from: the wait still has the
// result, whether it was set before the one-shot went or through a copy after.
TEST(SharedOneShot, AWaitOutlivesTheOneShotItCameFrom) {
  Loop loop;
  for (const bool set_before : {true, false}) {
    auto owner = std::make_unique<SharedOneShot<std::string>>();
    // Copies share one result, so keeper can still set it once owner is gone.
    const SharedOneShot<std::string> keeper = *owner;
    if (set_before) owner->set("set before");
    // get() only creates the awaitable; its body starts on a loop thread, perhaps after the reset
    // below. It must therefore hold the shared state itself and not point back to *owner.
    auto waiting = asio::co_spawn(asio::make_strand(loop.io()), owner->get(), asio::use_future);
    owner.reset();
    if (!set_before) keeper.set("set after");
    // The limit turns a lost result into a failure at this point, where a bare get() would block
    // without end.
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), set_before ? "set before" : "set after");
  }
}

TEST(SharedOneShot, SetFromOutsideAndFailures) {
  Loop loop;
  // Made without any work to run, so get() starts nothing and waits until set() is called.
  SharedOneShot<int> port;
  EXPECT_FALSE(port.try_get());
  auto waiting = asio::co_spawn(asio::make_strand(loop.io()), port.get(), asio::use_future);
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(port.set(8080));
  EXPECT_EQ(waiting.get(), 8080);
  EXPECT_FALSE(port.set(1));

  SharedOneShot<int> broken([]() -> awaitable<int> {
    throw std::runtime_error("handshake failed");
    // Not reached; it makes the lambda a coroutine, so the exception is raised when the work runs
    // and not when it is created.
    co_return 0;
  });
  // Asked twice, because a later waiter must get the failure as well. The exception arrives as
  // SharedOneShotFailed, with the text of the original one.
  for (int i = 0; i < 2; ++i) {
    try {
      loop.run(broken.get());
      FAIL();
    } catch (const quenlor::async::SharedOneShotFailed& e) {
      EXPECT_STREQ(e.what(), "handshake failed");
    }
  }
  EXPECT_THROW(broken.try_get(), quenlor::async::SharedOneShotFailed);
}

// Each step waits for the lock on one io_context; "cancel" steps race their
// wait against a short timer.
TEST(RwLock, ACancelledWaiterLeavesTheQueueAndLetsInThoseBehindIt) {
  // One thread runs this io_context, so the coroutines can append to log without a lock.
  asio::io_context io;
  quenlor::async::RwLock lock;
  std::string log;
  auto holder = [&]() -> awaitable<void> {
    auto held = co_await lock.read();
    log += "r1+ ";
    co_await sleep_for(60ms);
    log += "r1- ";
  };
  // A writer queued behind r1 gives up after 10 ms; r2, queued behind the
  // writer, must then join r1 at once rather than wait for r1 to leave.
  auto writer = [&]() -> awaitable<void> {
    auto take = lock.write();
    auto timeout = sleep_for(10ms);
    // The `||` cancels whichever side loses, so the timeout withdraws the pending write. Index 0
    // means the write lock was obtained, index 1 that the timer ended first.
    auto race = std::move(take) || std::move(timeout);
    auto got = co_await std::move(race);
    log += got.index() == 0 ? "w+ " : "w-gave-up ";
  };
  auto reader = [&]() -> awaitable<void> {
    auto held = co_await lock.read();
    log += "r2+ ";
  };
  // The order of these spawns sets the queue: r1 takes the lock, the writer waits behind it and r2
  // behind the writer. The writer leaves at about 10 ms and r1 at about 60 ms, so r2 has to appear
  // between the two.
  asio::co_spawn(io, holder(), asio::detached);
  asio::co_spawn(io, writer(), asio::detached);
  asio::co_spawn(io, reader(), asio::detached);
  io.run();
  EXPECT_NE(log.find("w-gave-up"), std::string::npos) << log;
  EXPECT_EQ(log.find("w+"), std::string::npos) << log;
  ASSERT_NE(log.find("r2+"), std::string::npos) << log;
  // Compares positions in the log: had r2 waited for r1 to leave, "r2+" would stand after "r1-".
  EXPECT_LT(log.find("r2+"), log.find("r1-")) << "r2 joins r1 once the writer ahead of it left: " << log;

  // The lock still works afterwards: a writer gets it once everyone left.
  asio::io_context again;
  // A second io_context is used because the first has stopped once its run() returned and would
  // need a restart() before running more work.
  bool wrote = false;
  asio::co_spawn(
      again,
      [&]() -> awaitable<void> {
        auto held = co_await lock.write();
        wrote = true;
      },
      asio::detached);
  again.run();
  EXPECT_TRUE(wrote);
}

TEST(AsyncMutex, ACancelledLockTakesNothing) {
  Loop loop;
  quenlor::async::AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(10ms);
    token.cancel();
  });
  EXPECT_EQ(loop.run(finished(mutex.lock(), token)), 0);
  canceller.join();
  // Were the cancelled waiter still queued, this release could pass the lock to it, and the
  // try_lock below would come back empty.
  held.reset();
  EXPECT_TRUE(mutex.try_lock()) << "the cancelled waiter does not hold it";
}

// The same for the mutex and the channel: a lock or a send handed on starts
// after the mutex or the sender it came from has gone, and still takes the
// lock or delivers its value; a receive outlives its receiver and sees the end.
TEST(AsyncKit, WaitsOutliveTheObjectsTheyCameFrom) {
  Loop loop;
  auto strand = asio::make_strand(loop.io());
  {
    auto mutex = std::make_unique<quenlor::async::AsyncMutex>();
    auto held = mutex->try_lock();
    ASSERT_TRUE(held);
    // held still owns the lock, so this lock() cannot complete before held is released, and by
    // then the mutex object is gone.
    auto locking = asio::co_spawn(strand, mutex->lock(), asio::use_future);
    mutex.reset();
    // Released after the mutex object was destroyed: the guard and the waiter must keep the state
    // they share alive between them.
    held.reset();
    ASSERT_EQ(locking.wait_for(10s), std::future_status::ready);
    EXPECT_NO_THROW(locking.get());
  }
  {
    auto [tx, rx] = quenlor::async::make_channel<int>(1);
    auto sender = std::make_unique<quenlor::async::Channel<int>::Sender>(std::move(tx));
    // The channel has room for one value, so the send can complete before anyone receives.
    auto sending = asio::co_spawn(strand, sender->send(5), asio::use_future);
    sender.reset();  // the last sender: the receiver sees the end after the value
    ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sending.get());
    auto receiving = asio::co_spawn(
        strand,
        [](quenlor::async::Channel<int>::Receiver rx) -> awaitable<std::vector<int>> {
          // The loop ends on the empty optional that marks the end. That requires the finished
          // send to have let go of the channel too, or this would wait forever after the 5.
          std::vector<int> got;
          while (auto v = co_await rx.recv()) got.push_back(*v);
          co_return got;
        }(std::move(rx)),
        asio::use_future);
    EXPECT_EQ(receiving.get(), std::vector<int>{5});
  }
  {
    auto [tx, rx] = quenlor::async::make_channel<int>(1);
    auto receiver = std::make_unique<quenlor::async::Channel<int>::Receiver>(std::move(rx));
    // tx stays alive to the end of this block, so the end seen here cannot come from the senders
    // having gone.
    auto receiving = asio::co_spawn(strand, receiver->recv(), asio::use_future);
    receiver.reset();
    ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(receiving.get(), std::nullopt) << "the receiver closed the channel as it went";
  }
}

TEST(Broadcast, SubscribersOnOtherThreadsSeeEverythingInOrderOrAreToldWhatTheyLost) {
  Loop loop(4);
  // Far smaller than the 2000 values sent, so a reader that falls behind loses some and is told so
  // through Lagged.
  quenlor::async::Broadcast<int> out(16);
  constexpr int kValues = 2000;
  std::vector<std::future<std::pair<long, bool>>> readers;
  for (int r = 0; r < 4; ++r) {
    // The subscriber is a parameter and not a capture: parameters are moved into the coroutine's
    // frame, while captures would die with this temporary lambda at the end of the statement, with
    // the coroutine still running.
    readers.push_back(asio::co_spawn(
        asio::make_strand(loop.io()),
        [](quenlor::async::Broadcast<int>::Subscriber sub, int slow) -> awaitable<std::pair<long, bool>> {
          long seen = 0;  // values read plus values reported lost
          int last = -1;
          bool ordered = true;
          for (;;) {
            auto got = co_await sub.recv();
            if (auto* v = std::get_if<int>(&got)) {
              ordered = ordered && *v > last;
              last = *v;
              ++seen;
              // Readers 1 and 3 pause at every hundredth value they read, to make it likely that
              // they fall behind.
              if (slow && *v % 100 == 0) co_await sleep_for(1ms);
            } else if (auto* lag = std::get_if<quenlor::async::Lagged>(&got)) {
              // Skipped values are consecutive, so last moves on by their number. With last at 99
              // and 40 skipped it becomes 139, and the next value must be above that; seen grows
              // by the same 40, which keeps the total at kValues.
              last += static_cast<int>(lag->skipped);
              seen += static_cast<long>(lag->skipped);
            } else {
              break;
            }
          }
          co_return std::make_pair(seen, ordered);
        }(out.subscribe(), r % 2),
        asio::use_future));
  }
  // Started only after all four have subscribed, so each reader is owed every value from 0 on.
  std::thread sender([&out] {
    for (int i = 0; i < kValues; ++i) out.send(i);
    // Ends the readers' loops; without it the r.get() calls below would block. What is still
    // buffered has to be read or reported lost first, or seen would fall short.
    out.close();
  });
  sender.join();
  for (auto& r : readers) {
    const auto [seen, ordered] = r.get();
    EXPECT_EQ(seen, kValues) << "every value is read or counted as lost";
    EXPECT_TRUE(ordered);
  }
}

}  // namespace

namespace {

TEST(Channel, TrySendRefusesWhenFullOrClosedAndKeepsTheValue) {
  using Sender = quenlor::async::Channel<std::string>::Sender;
  using Receiver = quenlor::async::Channel<std::string>::Receiver;
  auto [tx, rx] = quenlor::async::make_channel<std::string>(2);
  std::string first = "a", second = "b", third = "c";
  EXPECT_EQ(tx.try_send(first), Sender::TrySend::Sent);
  EXPECT_EQ(tx.try_send(second), Sender::TrySend::Sent);
  // try_send takes its argument by reference and may empty it only when the result is Sent, so a
  // caller can retry with the same string, as the thread below does.
  EXPECT_EQ(tx.try_send(third), Sender::TrySend::Full);
  EXPECT_EQ(third, "c");
  // A send from a plain thread wakes the receiver waiting on the loop.
  std::thread late([sender = tx] {
    std::this_thread::sleep_for(50ms);
    std::string value = "d";
    while (sender.try_send(value) == Sender::TrySend::Full) std::this_thread::sleep_for(1ms);
  });
  Loop loop;
  const std::vector<std::string> got = loop.run([](Receiver& rx) -> awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    // Stops by count, since tx is still open and the channel would not report an end.
    while (out.size() < 3) {
      auto value = co_await rx.recv();
      if (!value) break;
      out.push_back(*value);
    }
    co_return out;
  }(rx));
  late.join();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "d"}));
  // The queue is empty by now, so the refusal below comes from the close and not from a lack of
  // room.
  rx.close();
  std::string refused = "e";
  EXPECT_EQ(tx.try_send(refused), Sender::TrySend::Closed);
  EXPECT_EQ(refused, "e");
}

TEST(Channel, TryRecvTakesOnlyWhatIsQueuedAndMakesRoom) {
  using Sender = quenlor::async::Channel<std::string>::Sender;
  auto [tx, rx] = quenlor::async::make_channel<std::string>(1);
  // An empty result means only that nothing is queued: the channel is open here and has lost its
  // sender at the last check, and the answer is the same.
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  std::string first = "a", second = "b";
  ASSERT_EQ(tx.try_send(first), Sender::TrySend::Sent);
  ASSERT_EQ(tx.try_send(second), Sender::TrySend::Full);
  // With room for one, taking "a" is what lets the refused "b" in on the next line.
  EXPECT_EQ(rx.try_recv(), "a");
  EXPECT_EQ(tx.try_send(second), Sender::TrySend::Sent) << "the value taken made room";
  { Sender gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), "b") << "what was queued outlives the senders";
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

}  // namespace
