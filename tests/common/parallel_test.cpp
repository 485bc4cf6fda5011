// The parallel seam and the std::thread pool behind it in the sanitizer
// build: every index once, failures carried back only after the running
// pieces end, nested loops that cannot starve, real parallelism, limits.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/parallel/parallel.h"

namespace quenlor::parallel {
namespace {

using RangeBody = std::function<void(IndexRange)>;
using RangeLoop = void (*)(std::size_t begin, std::size_t end, std::size_t grain, const RangeBody& body);

// The same loop through the seam (oneTBB, or the pool in the sanitizer
// build) and through the pool directly.
struct Backend {
  const char* name;
  RangeLoop loop;
};
const Backend kBackends[] = {
    {"seam", [](std::size_t b, std::size_t e, std::size_t g, const RangeBody& body) { for_ranges(b, e, g, body); }},
    {"pool",
     [](std::size_t b, std::size_t e, std::size_t g, const RangeBody& body) {
       threads::for_ranges(b, e, g, threads::RangeCall::of(body));
     }},
};

// Waits until `count` threads are inside at once; false if that never
// happens (the work ran one piece at a time).
class Meeting {
 public:
  explicit Meeting(int count) : count_(count) {}
  bool arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++arrived_ >= count_) all_here_.notify_all();
    return all_here_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count_; });
  }

 private:
  const int count_;
  std::mutex mutex_;
  std::condition_variable all_here_;
  int arrived_ = 0;
};

TEST(ParallelLoops, CoverEveryIndexOnce) {
  struct Case {
    std::size_t begin, end, grain;
  };
  const Case cases[] = {{0, 0, 1}, {5, 5, 1}, {7, 3, 1}, {0, 1, 1},    {0, 1000, 1},
                        {3, 10003, 64}, {0, 100, 1000}, {0, 37, 0}, {11, 12, 4}};
  for (const Backend& backend : kBackends) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(backend.name) + " [" + std::to_string(c.begin) + ", " + std::to_string(c.end) +
                   ") grain " + std::to_string(c.grain));
      const std::size_t size = c.end > c.begin ? c.end - c.begin : 0;
      std::vector<std::atomic<int>> seen(size);
      std::atomic<bool> empty_piece{false};
      backend.loop(c.begin, c.end, c.grain, [&](IndexRange range) {
        if (range.empty()) empty_piece = true;
        for (std::size_t i = range.begin(); i != range.end(); ++i) seen.at(i - c.begin).fetch_add(1);
      });
      EXPECT_FALSE(empty_piece.load());
      for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(seen[i].load(), 1) << "index " << c.begin + i;
    }
  }
}

TEST(ParallelLoops, EachIndexAndInvokeRunEverything) {
  std::vector<std::atomic<int>> seen(500);
  for_each_index(0, seen.size(), [&](std::size_t i) { seen[i].fetch_add(1); });
  for (const auto& count : seen) ASSERT_EQ(count.load(), 1);

  std::atomic<int> calls{0};
  invoke([&] { calls += 1; }, [&] { calls += 10; }, [&] { calls += 100; });
  EXPECT_EQ(calls.load(), 111);
}

// A failing body reaches the caller, and only after every body that was
// running has returned: nothing still works on the caller's data.
TEST(ParallelLoops, FailureReturnsAfterRunningPiecesEnd) {
  for (const Backend& backend : kBackends) {
    SCOPED_TRACE(backend.name);
    std::atomic<int> inside{0};
    std::atomic<int> inside_at_return{-1};
    try {
      backend.loop(0, 4000, 1, [&](IndexRange range) {
        inside.fetch_add(1);
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          if (i == 1234) {
            inside.fetch_sub(1);
            throw std::runtime_error("piece failed");
          }
        }
        std::this_thread::yield();
        inside.fetch_sub(1);
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      inside_at_return = inside.load();
      EXPECT_STREQ(error.what(), "piece failed");
    }
    EXPECT_EQ(inside_at_return.load(), 0);
  }
}

// Every outer piece waits in an inner loop; with more outer pieces than pool
// threads, a waiting thread that could only wait would starve the rest.
TEST(ParallelLoops, NestedLoopsFinishWithFewThreads) {
  for (const Backend& backend : kBackends) {
    SCOPED_TRACE(backend.name);
    std::atomic<long> total{0};
    backend.loop(0, 32, 1, [&](IndexRange outer) {
      for (std::size_t o = outer.begin(); o != outer.end(); ++o) {
        std::atomic<long> inner_sum{0};
        backend.loop(0, 1000, 1, [&](IndexRange inner) {
          long sum = 0;
          for (std::size_t i = inner.begin(); i != inner.end(); ++i) sum += static_cast<long>(i);
          inner_sum += sum;
        });
        total += inner_sum.load();
      }
    });
    EXPECT_EQ(total.load(), 32L * (999L * 1000L / 2));
  }
}

// The sanitizer build must still run work at once on two threads, or it
// could not see a race between them.
TEST(ParallelPool, RunsPiecesAtOnce) {
  ASSERT_GE(threads::worker_count(), 2u);
  Meeting meeting(2);
  std::atomic<int> met{0};
  threads::for_ranges(0, 2, 1, threads::RangeCall::of([&](IndexRange) {
                        if (meeting.arrive()) met.fetch_add(1);
                      }));
  EXPECT_EQ(met.load(), 2);

  Meeting group_meeting(2);
  std::atomic<int> group_met{0};
  threads::TaskGroup group;
  for (int i = 0; i < 2; ++i) group.run([&] { group_met += group_meeting.arrive() ? 1 : 0; });
  group.wait();
  EXPECT_EQ(group_met.load(), 2);
}

TEST(ParallelPool, LimitOfOneKeepsWorkOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::set<std::thread::id> seen;
  std::mutex mutex;
  auto record = [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    seen.insert(std::this_thread::get_id());
  };
  {
    threads::ConcurrencyLimit wide(3);
    {
      threads::ConcurrencyLimit narrow(1);
      EXPECT_EQ(threads::allowed_concurrency(), 1u);
      threads::for_ranges(0, 1000, 1, threads::RangeCall::of([&](IndexRange) { record(); }));
      threads::TaskGroup group;
      for (int i = 0; i < 8; ++i) group.run(record);
      group.wait();
    }
    EXPECT_EQ(threads::allowed_concurrency(), std::min<std::size_t>(3, threads::worker_count() + 1));
  }
  EXPECT_EQ(threads::allowed_concurrency(), threads::worker_count() + 1);
  EXPECT_EQ(seen, std::set<std::thread::id>{caller});
}

TEST(ParallelTaskGroup, WaitRethrowsFirstFailureAndGroupIsReusable) {
  struct GroupBackend {
    const char* name;
    std::function<void(std::vector<std::function<void()>>&)> run_all;
  };
  const GroupBackend backends[] = {
      {"seam",
       [](std::vector<std::function<void()>>& tasks) {
         TaskGroup group;
         for (auto& task : tasks) group.run(task);
         group.wait();
       }},
      {"pool",
       [](std::vector<std::function<void()>>& tasks) {
         threads::TaskGroup group;
         for (auto& task : tasks) group.run(task);
         group.wait();
       }},
  };
  for (const GroupBackend& backend : backends) {
    SCOPED_TRACE(backend.name);
    std::atomic<int> ran{0};
    std::vector<std::function<void()>> fine(20, [&] { ran.fetch_add(1); });
    backend.run_all(fine);
    EXPECT_EQ(ran.load(), 20);

    std::vector<std::function<void()>> failing{[] { throw std::logic_error("task failed"); }};
    EXPECT_THROW(backend.run_all(failing), std::logic_error);
  }

  threads::TaskGroup group;
  group.run([] { throw std::logic_error("first"); });
  EXPECT_THROW(group.wait(), std::logic_error);
  std::atomic<int> after{0};
  group.run([&] { after = 1; });
  group.wait();
  EXPECT_EQ(after.load(), 1);
}

// A failure whose text the caller reads: the error object must be the
// caller's alone by then, never freed later by the pool thread that threw
// it (under ThreadSanitizer that would be reported as a race on its text).
struct TextError {
  std::string text;
};

TEST(ParallelTaskGroup, AFailureIsTheCallersAloneToRead) {
  for (int round = 0; round < 500; ++round) {
    threads::TaskGroup group;
    group.run([] { throw TextError{std::string(40, 'x') + " failed"}; });
    group.run([] {});
    try {
      group.wait();
      ADD_FAILURE() << "no exception";
    } catch (const TextError& error) {
      ASSERT_EQ(error.text.size(), 47u);
    }
  }
}

TEST(ParallelEnqueue, RunsTheTaskOnAPoolThread) {
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "pool" : "seam");
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> where = ran->get_future();
    auto task = [ran] { ran->set_value(std::this_thread::get_id()); };
    if (direct) {
      threads::enqueue(task);
    } else {
      enqueue(task);
    }
    ASSERT_EQ(where.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(where.get(), std::this_thread::get_id());
  }
}

// An arena of one thread (a process confined to one CPU) has no other
// thread to take a queued task: left queued, it would wait until some
// thread entered that arena again, and a blocking pool's threads each
// have an arena of their own.
TEST(ParallelEnqueue, RunsOnTheCallerWhereItsArenaHasNoOtherThread) {
#ifdef QUENLOR_PARALLEL_STD_THREADS
  GTEST_SKIP() << "the std::thread pool has no arenas";
#else
  struct Seen {
    std::atomic<bool> ran{false};
    std::thread::id on;
  };
  auto seen = std::make_shared<Seen>();
  tbb::task_arena one(1);
  bool ran_before_return = false;
  one.execute([&] {
    enqueue([seen] {
      seen->on = std::this_thread::get_id();
      seen->ran = true;
    });
    ran_before_return = seen->ran;
  });
  EXPECT_TRUE(ran_before_return);
  EXPECT_EQ(seen->on, std::this_thread::get_id());
#endif
}

TEST(ParallelSerialScope, KeepsEveryKindOfWorkOnTheCallerInOrder) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> order;  // unguarded: a second thread would be a race
  std::set<std::thread::id> seen;
  auto note = [&](std::string what) {
    seen.insert(std::this_thread::get_id());
    order.push_back(std::move(what));
  };
  {
    SerialScope serial;
    EXPECT_TRUE(serial_on_this_thread());
    for_ranges(0, 10, 4, [&](IndexRange range) {
      note("r" + std::to_string(range.begin()) + "-" + std::to_string(range.end()));
    });
    for_each_index(0, 3, [&](std::size_t i) { note("i" + std::to_string(i)); });
    invoke([&] { note("a"); }, [&] { note("b"); });
    {
      SerialScope nested;
      enqueue([&] { note("queued"); });
    }
    EXPECT_TRUE(serial_on_this_thread());
    isolate([&] { note("isolated"); });
    TaskGroup group;
    group.run([&] { note("t1"); });
    group.run([] { throw std::logic_error("first"); });
    group.run([] { throw std::runtime_error("second"); });
    group.run([&] { note("t4"); });
    EXPECT_THROW(group.wait(), std::logic_error);
    group.wait();  // the failure is reported once
  }
  EXPECT_FALSE(serial_on_this_thread());
  EXPECT_EQ(order, (std::vector<std::string>{"r0-10", "i0", "i1", "i2", "a", "b", "queued", "isolated",
                                             "t1", "t4"}));
  EXPECT_EQ(seen, std::set<std::thread::id>{caller});

  // Another thread's scope leaves this one's work to the pool.
  std::promise<void> entered;
  std::promise<void> leave;
  std::thread other([&] {
    SerialScope serial;
    entered.set_value();
    leave.get_future().wait();
  });
  entered.get_future().wait();
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> where = ran->get_future();
  enqueue([ran] { ran->set_value(std::this_thread::get_id()); });
  ASSERT_EQ(where.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(where.get(), caller);
  leave.set_value();
  other.join();
}

// A stand-in for a thread's loop helpers: runs the loop itself, in order,
// and counts the loops it was handed.
struct CountingHelpers final : LoopHelpers {
  int loops = 0;
  void for_each_index(std::size_t begin, std::size_t end, const void* body,
                      void (*call)(const void*, std::size_t)) override {
    ++loops;
    for (std::size_t i = begin; i < end; ++i) call(body, i);
  }
};

TEST(ParallelHelpedScope, HandsThisThreadsIndexLoopsToItsHelpers) {
  CountingHelpers helpers;
  CountingHelpers inner;
  std::vector<std::size_t> order;
  {
    HelpedScope helped(helpers);
    for_each_index(2, 5, [&](std::size_t i) { order.push_back(i); });
    for_each_index(4, 4, [&](std::size_t i) { order.push_back(i); });  // empty: nothing handed over
    {
      HelpedScope nested(inner);
      for_each_index(0, 1, [&](std::size_t i) { order.push_back(i); });
    }
    {
      // A SerialScope keeps the loop on the thread, helpers or not.
      SerialScope serial;
      for_each_index(7, 8, [&](std::size_t i) { order.push_back(i); });
    }
    // Other kinds of work still go to the pool: a range loop covers every
    // index once, wherever it runs.
    std::atomic<int> covered{0};
    for_ranges(0, 100, 10, [&](IndexRange range) { covered += static_cast<int>(range.size()); });
    EXPECT_EQ(covered.load(), 100);
  }
  // Out of the scope, the pool's again.
  std::atomic<int> after{0};
  for_each_index(0, 10, [&](std::size_t) { ++after; });
  EXPECT_EQ(after.load(), 10);
  EXPECT_EQ(helpers.loops, 1);
  EXPECT_EQ(inner.loops, 1);
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 3, 4, 0, 7}));
}

#if defined(__SANITIZE_THREAD__)
// A plain counter bumped from the seam's loop by two threads at once: a race
// the ThreadSanitizer build must report.
int unguarded_counter = 0;
void bump_unguarded_counter_from_the_seam() {
  Meeting meeting(2);
  for_ranges(0, 2, 1, [&](IndexRange) {
    meeting.arrive();
    for (int i = 0; i < 1000; ++i) ++unguarded_counter;
  });
}

// Every run of the ThreadSanitizer build shows that the seam hides no race:
// the racy loop runs in a child process, which the sanitizer must end with
// its report (the report stays in the child's captured output).
TEST(ParallelRaceProbeDeathTest, TheSanitizerReportsARaceInTheSeamsLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bump_unguarded_counter_from_the_seam();
        std::exit(0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
      "WARNING: ThreadSanitizer: data race");
}

#ifdef QUENLOR_RACE_PROBE
// Built only with -DQUENLOR_RACE_PROBE=ON: the same race in the test process
// itself, so that `make tsan RACE_PROBE=ON` shows the report and fails.
TEST(ParallelRaceProbe, UnguardedCounterIsReported) {
  bump_unguarded_counter_from_the_seam();
  EXPECT_GT(unguarded_counter, 0);
}
#endif
#endif

}  // namespace
}  // namespace quenlor::parallel
