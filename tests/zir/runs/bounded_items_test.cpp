// The item runner: at most N items in flight, started lazily in order, none
// started after a failure, and every started item run to its end.
#include "zir/runs/bounded_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/parallel/parallel.h"

namespace zir {
namespace {

struct Tracker {
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  std::mutex mutex;
  std::vector<std::size_t> started;

  void enter(std::size_t index) {
    const int now = ++in_flight;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::lock_guard<std::mutex> lock(mutex);
    started.push_back(index);
  }
};

TEST(BoundedItems, AtMostNInFlightStartedInOrder) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    quenlor::parallel::ConcurrencyLimit limit(threads);
    Tracker tracker;
    std::vector<int> done(20, 0);
    run_items(done.size(), 3, [&](std::size_t index) {
      ItemSteps steps;
      steps.load = [&, index] {
        tracker.enter(index);
        std::this_thread::sleep_for(std::chrono::milliseconds(index % 3 == 0 ? 10 : 2));
        return true;
      };
      steps.compute = [&, index] {
        done[index] = 1;
        --tracker.in_flight;
        return true;
      };
      return steps;
    });
    EXPECT_LE(tracker.peak.load(), 3) << threads;
    EXPECT_EQ(done, std::vector<int>(20, 1)) << threads;
    EXPECT_EQ(tracker.started.size(), 20U);
    // Items are handed out in order as slots free up: item j is handed out
    // only after j - 2 items have ended, all of which started before it.
    // (How the threads get to run may still reorder the starts otherwise.)
    for (std::size_t i = 0; i < tracker.started.size(); ++i) EXPECT_LE(tracker.started[i], i + 2) << i;
  }
}

TEST(BoundedItems, NothingStartsAfterAFailure) {
  // One at a time: the items after the failing fifth never start.
  Tracker tracker;
  run_blocking_items(100, 1, [&](std::size_t index) {
    tracker.enter(index);
    --tracker.in_flight;
    return index != 4;
  });
  EXPECT_EQ(tracker.started, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // Several at a time: those already started end, none starts later.
  Tracker many;
  run_blocking_items(100, 4, [&](std::size_t index) {
    many.enter(index);
    std::this_thread::sleep_for(std::chrono::milliseconds(index == 4 ? 20 : 2));
    --many.in_flight;
    return index != 4;
  });
  EXPECT_LE(many.peak.load(), 4);
}

TEST(BoundedItems, AThrownStepIsRethrownOnceTheOthersEnd) {
  std::atomic<int> ended{0};
  EXPECT_THROW(run_items(4, 4,
                         [&](std::size_t index) {
                           ItemSteps steps;
                           steps.compute = [&, index]() -> bool {
                             if (index == 1) throw std::runtime_error("boom");
                             std::this_thread::sleep_for(std::chrono::milliseconds(5));
                             ++ended;
                             return true;
                           };
                           return steps;
                         }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 3);
}

TEST(BoundedItems, ACrewStartedBeforeItsItemsRunsEachOnce) {
  // Fewer items than threads, as many, and more: every item runs once, on
  // no more threads than the crew has, however late the items come.
  for (const std::size_t count : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{50}}) {
    BlockingItemCrew crew(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Tracker tracker;
    std::vector<std::atomic<int>> runs(count);
    crew.run(count, [&](std::size_t index) {
      tracker.enter(index);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++runs[index];
      --tracker.in_flight;
      return true;
    });
    EXPECT_LE(tracker.peak.load(), 4) << count;
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << " item " << i;
  }
  // A crew given no items stops its threads when it goes (the caller's
  // preparation failed): nothing runs, nothing hangs.
  { const BlockingItemCrew idle(8); }
  // A thrown item is rethrown by run() once the started ones end, and no
  // item starts after it.
  BlockingItemCrew crew(3);
  std::atomic<int> ended{0};
  EXPECT_THROW(crew.run(100,
                        [&](std::size_t index) -> bool {
                          if (index == 2) throw std::runtime_error("boom");
                          std::this_thread::sleep_for(std::chrono::milliseconds(2));
                          ++ended;
                          return true;
                        }),
               std::runtime_error);
  EXPECT_LT(ended.load(), 99);
}

TEST(BoundedItems, ACrewHelpsWithTheCallersLoopsUntilItsItemsCome) {
  using quenlor::parallel::for_each_index;
  using quenlor::parallel::HelpedScope;
  // Right after the crew is made its threads are watching (where a core is
  // left for the caller) and may take indices; later they sleep, and the
  // caller takes them all. Either way every index runs once, and what the
  // calls wrote is there when the loop returns.
  for (const int pause_ms : {0, 20}) {
    BlockingItemCrew crew(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    HelpedScope helped(crew.loop_helpers());
    std::vector<int> wrote(64, 0);  // unguarded: the loop's end must order every write
    std::vector<std::atomic<int>> calls(64);
    for_each_index(0, wrote.size(), [&](std::size_t i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      wrote[i] = static_cast<int>(i) + 1;
      ++calls[i];
    });
    for (std::size_t i = 0; i < wrote.size(); ++i) {
      EXPECT_EQ(wrote[i], static_cast<int>(i) + 1) << pause_ms << " index " << i;
      EXPECT_EQ(calls[i].load(), 1) << pause_ms << " index " << i;
    }
    // A loop inside a call runs whole, wherever the call runs.
    std::vector<std::atomic<int>> inner(8 * 8);
    for_each_index(0, 8, [&](std::size_t i) { for_each_index(0, 8, [&](std::size_t j) { ++inner[i * 8 + j]; }); });
    for (std::size_t k = 0; k < inner.size(); ++k) EXPECT_EQ(inner[k].load(), 1) << pause_ms << " inner " << k;
    // A thrown call is rethrown once the taken calls end; the indices not
    // yet taken are not.
    std::atomic<int> ran{0};
    EXPECT_THROW(for_each_index(0, 1000,
                                [&](std::size_t i) {
                                  if (i == 3) throw std::runtime_error("boom");
                                  std::this_thread::sleep_for(std::chrono::microseconds(200));
                                  ++ran;
                                }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 999) << pause_ms;
    // The items still run as before.
    std::vector<std::atomic<int>> items(20);
    crew.run(items.size(), [&](std::size_t index) {
      ++items[index];
      return true;
    });
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].load(), 1) << pause_ms << " item " << i;
  }
}

// The threads items ran on, one entry per thread.
std::set<std::thread::id> threads_of_crew(std::size_t threads, std::size_t items) {
  BlockingItemCrew crew(threads);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  crew.run(items, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::lock_guard<std::mutex> lock(mutex);
    seen.insert(std::this_thread::get_id());
    return true;
  });
  return seen;
}

TEST(BoundedItems, ACrewTakesTheThreadsOfTheCrewsBefore) {
  // A crew's threads wait for the next crew when it is done with them: the
  // next run's items find them (and what they keep) ready.
  const std::set<std::thread::id> first = threads_of_crew(4, 40);
  EXPECT_LE(first.size(), 4U);
  EXPECT_FALSE(first.count(std::this_thread::get_id()));
  const std::set<std::thread::id> smaller = threads_of_crew(2, 40);
  for (const std::thread::id id : smaller) EXPECT_TRUE(first.count(id));
  // One thread serves runs of one worker one after another.
  EXPECT_EQ(threads_of_crew(1, 5), threads_of_crew(1, 5));

  // Crews at once never share a thread: one crew's threads are busy until
  // it is done with them.
  std::set<std::thread::id> a, b;
  std::thread other([&] { a = threads_of_crew(3, 60); });
  b = threads_of_crew(3, 60);
  other.join();
  for (const std::thread::id id : a) EXPECT_FALSE(b.count(id));
}

TEST(BoundedItems, CrewsOneAfterAnotherFindTheThreadsOfTheOneBefore) {
  // A crew is done only once its threads wait for the next one: a crew
  // started at once after never makes a thread of its own.
  std::set<std::thread::id> all;
  for (int crew = 0; crew < 200; ++crew) {
    const std::set<std::thread::id> threads = threads_of_crew(4, 4);
    all.insert(threads.begin(), threads.end());
    ASSERT_LE(all.size(), 4U) << "crew " << crew;
  }
}

TEST(BoundedItems, WorkAnItemHandsBesideIsDoneByTheCallerBeforeRunReturns) {
  // Items hand work to the thread that waits in run(): each piece is done
  // there once, among them one handed by the last item as it ends, while
  // the other items go on.
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{40}}) {
    BlockingItemCrew crew(3);
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::size_t> done;
    std::atomic<int> elsewhere{0};
    std::atomic<int> ended{0};
    crew.run(count, [&](std::size_t index) {
      if (index % 2 == 0 || index + 1 == count) {
        crew.run_beside([&, index]() noexcept {
          if (std::this_thread::get_id() != caller) ++elsewhere;
          const std::lock_guard<std::mutex> lock(mutex);
          done.push_back(index);
        });
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++ended;
      return true;
    });
    std::vector<std::size_t> expected;
    for (std::size_t index = 0; index < count; ++index) {
      if (index % 2 == 0 || index + 1 == count) expected.push_back(index);
    }
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, expected) << count;
    EXPECT_EQ(elsewhere.load(), 0) << count;
    EXPECT_EQ(ended.load(), static_cast<int>(count));
  }
}

TEST(BoundedItems, WorkHandedToAnItemThreadRunsThereOnceAndTheCallerGoesOn) {
  // Freeing what a run leaves goes to an item thread: the caller does not
  // wait for it, and the thread takes crews again once it is done.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> ran;
  std::atomic<int> runs{0};
  run_on_item_thread([&, released] {
    released.wait();
    ++runs;
    ran.set_value(std::this_thread::get_id());
  });
  release.set_value();  // the caller got here while the work waited
  const std::thread::id id = ran.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  const std::set<std::thread::id> crew = threads_of_crew(3, 30);
  EXPECT_FALSE(crew.empty());
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace zir
