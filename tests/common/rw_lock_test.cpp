// The coroutine readers-writer lock: readers share, a writer is alone, and
// grants follow arrival so a waiting writer is not overtaken by later
// readers; under a thread pool the lock keeps a plain counter consistent.
#include "common/async/rw_lock.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using quenlor::async::RwLock;
using namespace std::chrono_literals;

struct Step {
  const char* name;
  bool writer;
  int hold_ms;
};

// Starts the steps in order on one thread, each holding the lock for its
// time; the log of takes (+) and releases (-).
std::string run_in_order(const std::vector<Step>& steps) {
  asio::io_context io;
  RwLock lock;
  std::string log;
  for (const auto& step : steps) {
    asio::co_spawn(
        io,
        [&lock, &log, step]() -> asio::awaitable<void> {
          // (g++ 12 mishandles co_await in the arms of ?:)
          RwLock::Guard held;
          if (step.writer) {
            held = co_await lock.write();
          } else {
            held = co_await lock.read();
          }
          log += std::string(step.name) + "+ ";
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(step.hold_ms));
          co_await timer.async_wait(asio::use_awaitable);
          log += std::string(step.name) + "- ";
        },
        asio::detached);
  }
  io.run();
  return log;
}

TEST(RwLock, GrantsInArrivalOrder) {
  struct Case {
    std::vector<Step> steps;
    const char* log;
  };
  const Case cases[] = {
      // Readers hold it together.
      {{{"r1", false, 20}, {"r2", false, 5}}, "r1+ r2+ r2- r1- "},
      // A writer waits for the readers, and the reader after it waits for it.
      {{{"r1", false, 20}, {"w", true, 5}, {"r2", false, 5}}, "r1+ r1- w+ w- r2+ r2- "},
      // Readers queued behind a writer are let in together.
      {{{"w1", true, 10}, {"r1", false, 20}, {"r2", false, 5}, {"w2", true, 5}},
       "w1+ w1- r1+ r2+ r2- r1- w2+ w2- "},
      {{{"w1", true, 5}, {"w2", true, 5}}, "w1+ w1- w2+ w2- "},
  };
  for (const auto& c : cases) EXPECT_EQ(run_in_order(c.steps), c.log);
}

TEST(RwLock, GuardsOnManyThreadsKeepAPlainCounterConsistent) {
  asio::thread_pool pool(4);
  RwLock lock;
  long counter = 0, mirror = 0;
  std::atomic<int> mismatches{0};
  for (int c = 0; c < 8; ++c) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < 200; ++i) {
            {
              auto sole = co_await lock.write();
              ++counter;
              ++mirror;
            }
            auto shared = co_await lock.read();
            if (counter != mirror) ++mismatches;
          }
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(counter, 8 * 200);
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
