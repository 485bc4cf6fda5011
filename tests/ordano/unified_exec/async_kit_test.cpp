// The async kit's signalling primitives, on an io_context run by several
// threads (the thread sanitizer build runs these too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/async/async_mutex.h"
#include "common/async/broadcast.h"
#include "common/async/channel.h"
#include "common/async/notify.h"
#include "ordano/exec/unified/session.h"
#include "unified_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
using ordano::sleep_for;
using quenlor::async::Broadcast;

TEST(Broadcast, ALaggingSubscriberLearnsHowManyItLostThenReadsOn) {
  unified_test::Loop loop;
  Broadcast<int> out(2);
  auto sub = out.subscribe();
  for (int i = 0; i < 5; ++i) out.send(i);
  out.close();
  auto all = loop.run([](Broadcast<int>::Subscriber s) -> awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    for (;;) {
      auto got = co_await s.recv();
      if (auto* v = std::get_if<int>(&got)) seen.push_back(std::to_string(*v));
      if (auto* l = std::get_if<quenlor::async::Lagged>(&got)) seen.push_back("lag " + std::to_string(l->skipped));
      if (std::holds_alternative<quenlor::async::Closed>(got)) break;
    }
    co_return seen;
  }(sub));
  EXPECT_EQ(all, (std::vector<std::string>{"lag 3", "3", "4"}));
  // A subscriber taken later sees nothing sent before it.
  EXPECT_TRUE(std::holds_alternative<quenlor::async::Closed>(out.subscribe().try_recv()));
}

TEST(Broadcast, AValueIsLetGoOnceEverySubscriberHasReadIt) {
  Broadcast<std::shared_ptr<int>> out(8);
  std::weak_ptr<int> unheard;
  {
    auto value = std::make_shared<int>(1);
    unheard = value;
    out.send(std::move(value));  // nobody subscribed: dropped at once
  }
  EXPECT_TRUE(unheard.expired());

  auto reader = out.subscribe();
  auto dropped = out.subscribe();
  std::weak_ptr<int> sent;
  {
    auto value = std::make_shared<int>(2);
    sent = value;
    out.send(std::move(value));
  }
  { auto got = reader.try_recv(); }
  EXPECT_FALSE(sent.expired());  // `dropped` has not read it yet
  auto copy = dropped;           // a copy counts as a reader of what is left
  { auto gone = std::move(dropped); }
  EXPECT_FALSE(sent.expired());
  EXPECT_EQ(*std::get<std::shared_ptr<int>>(copy.try_recv()), 2);
  EXPECT_TRUE(sent.expired());
}

TEST(Broadcast, AWaitThatLosesASelectTakesNothing) {
  unified_test::Loop loop;
  Broadcast<int> out(4);
  auto sub = out.subscribe();
  const auto got = loop.run([](Broadcast<int> b, Broadcast<int>::Subscriber s) -> awaitable<int> {
    // The timer wins; the value sent afterwards is still there.
    co_await (s.wait_ready() || sleep_for(5ms));
    b.send(7);
    auto v = co_await s.recv();
    co_return std::get<int>(v);
  }(out, sub));
  EXPECT_EQ(got, 7);
}

TEST(Channel, SendsWaitForRoomAndTheEndComesWhenSendersGo) {
  unified_test::Loop loop;
  auto [tx, rx] = quenlor::async::make_channel<int>(2);
  auto result = loop.run([](quenlor::async::Channel<int>::Sender tx,
                            quenlor::async::Channel<int>::Receiver rx) -> awaitable<std::vector<int>> {
    co_await tx.send(1);
    co_await tx.send(2);
    // A third send cannot finish before something is read.
    const auto raced = co_await (tx.send(3) || sleep_for(20ms));
    std::vector<int> seen;
    seen.push_back(static_cast<int>(raced.index()));
    seen.push_back(*co_await rx.recv());
    co_await tx.send(4);
    { auto gone = std::move(tx); }
    while (auto v = co_await rx.recv()) seen.push_back(*v);
    co_return seen;
  }(std::move(tx), std::move(rx)));
  EXPECT_EQ(result, (std::vector<int>{1, 1, 2, 4}));
}

TEST(Channel, ASendFailsOnceTheReceiverClosed) {
  unified_test::Loop loop;
  auto [tx, rx] = quenlor::async::make_channel<int>(1);
  rx.close();
  EXPECT_FALSE(loop.run(tx.send(1)));
}

TEST(Notify, ANotificationAfterTheTicketIsNotMissed) {
  unified_test::Loop loop;
  quenlor::async::Notify notify;
  const auto woke = loop.run([](quenlor::async::Notify n) -> awaitable<std::size_t> {
    const auto ticket = n.prepare();
    n.notify_waiters();  // before the wait starts
    const auto first = co_await (n.wait(ticket) || sleep_for(2s));
    // A fresh ticket waits for the next one.
    const auto second = co_await (n.wait(n.prepare()) || sleep_for(20ms));
    co_return first.index() * 10 + second.index();
  }(notify));
  EXPECT_EQ(woke, 1u);
}

TEST(AsyncMutex, KeepsCoroutinesOnManyThreadsApart) {
  // Not on a strand: the coroutines really run on several threads at once.
  unified_test::Loop loop(4);
  quenlor::async::AsyncMutex mutex;
  int counter = 0;  // guarded by `mutex` alone
  std::atomic<int> inside{0}, overlaps{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 8; ++i) {
    done.push_back(boost::asio::co_spawn(
        loop.io(),
        [&]() -> awaitable<void> {
          for (int k = 0; k < 200; ++k) {
            auto held = co_await mutex.lock();
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            ++counter;
            inside.fetch_sub(1);
          }
        },
        boost::asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(counter, 1600);
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
