// Bounded, ordered job runs: the worker bound, the order of results and
// what happens after a failure.
#include "zir/toolserver/tools/ordered_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace zir::toolserver;

// The three bounds cover a serial run, a small pool, and a request above kMaxJobThreads, which
// must be cut down to that limit.
TEST(OrderedJobs, NeverRunsMoreThanTheBoundAndKeepsIndexOrder) {
  for (const std::size_t workers : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    const OrderedJobs<std::size_t> done = run_ordered_jobs<std::size_t>(20, workers, [&](std::size_t i) {
      const int now = ++running;
      int seen = most.load();
      // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
      // this thread has stored its count or another has stored one at least as high.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Uneven pauses, 0 ms for job 0 but 3 ms for job 1, let jobs finish out of order, so the
      // check on results below means something.
      std::this_thread::sleep_for(std::chrono::milliseconds((20 - i) % 4));
      --running;
      return i * 10;
    });
    EXPECT_FALSE(done.failure);
    EXPECT_LE(most.load(), static_cast<int>(std::min<std::size_t>(workers, kMaxJobThreads)));
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(done.results[i], i * 10);
  }
}

TEST(OrderedJobs, StopsStartingJobsAfterAFailureAndReportsTheEarliest) {
  // One worker: nothing after the failing job starts.
  std::atomic<int> started{0};
  const OrderedJobs<int> single = run_ordered_jobs<int>(1000, 1, [&](std::size_t i) {
    ++started;
    // The exception does not reach the caller: the runner keeps its message together with the
    // job's index.
    if (i == 2) throw std::runtime_error("third failed");
    return 1;
  });
  ASSERT_TRUE(single.failure);
  EXPECT_EQ(single.failure->index, 2u);
  EXPECT_EQ(single.failure->message, "third failed");
  // Jobs 0, 1 and 2 ran; the other 997 were never started.
  EXPECT_EQ(started.load(), 3);

  // A later job failing first in time does not hide an earlier one's failure.
  std::atomic<int> later_started{0};
  // With four workers, job 3 can fail while job 1 still sleeps. Jobs already running are waited
  // for, and the lowest failing index wins, so job 1 is reported although it fails about 50 ms
  // later.
  const OrderedJobs<int> both = run_ordered_jobs<int>(1000, 4, [&](std::size_t i) {
    if (i > 5) ++later_started;
    if (i == 3) throw std::runtime_error("late in order, late in time");
    if (i == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      throw std::runtime_error("early in order, late in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  });
  ASSERT_TRUE(both.failure);
  EXPECT_EQ(both.failure->index, 1u);
  EXPECT_EQ(both.failure->message, "early in order, late in time");
  // A few jobs may slip in before the failure is noticed, so the limit is loose, yet far below the
  // 994 that could have been counted.
  EXPECT_LT(later_started.load(), 10);
}

}  // namespace
