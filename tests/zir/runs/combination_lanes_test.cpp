// The lanes an optimisation's workers take combinations from: every
// combination once, neighbours together, a worker whose lane is empty
// taking over from the fullest, and the last ones alone.
#include "zir/runs/combination_lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace zir {
namespace {

using Range = CombinationLanes::Range;

// Every range a lane's worker takes until none is left.
std::vector<Range> drain(CombinationLanes& lanes, std::size_t lane) {
  std::vector<Range> taken;
  for (Range range = lanes.next(lane); !range.empty(); range = lanes.next(lane)) taken.push_back(range);
  return taken;
}

// How often each combination was taken (each must be once).
void expect_each_once(const std::vector<Range>& ranges, std::size_t count) {
  std::vector<int> seen(count, 0);
  for (const Range& range : ranges) {
    ASSERT_LE(range.end, count);
    for (std::size_t index = range.first; index < range.end; ++index) ++seen[index];
  }
  for (std::size_t index = 0; index < count; ++index) EXPECT_EQ(seen[index], 1) << "combination " << index;
}

TEST(CombinationLanes, EachWorkerStartsOnItsShareAndTheLastGoAlone) {
  struct Case {
    std::size_t count, lanes, group, alone;
  };
  const Case cases[] = {{800, 8, 4, 16}, {10, 3, 4, 2}, {9, 8, 1, 0}, {5, 8, 4, 16}, {1, 1, 4, 2}, {0, 4, 4, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " over " << c.lanes << " lanes, groups of " << c.group);
    CombinationLanes lanes(c.count, c.lanes, c.group, c.alone);
    ASSERT_EQ(lanes.lanes(), c.lanes);
    // Each lane's first range starts its share of the grid, in index order.
    std::vector<Range> all;
    std::size_t share_start = 0;
    for (std::size_t lane = 0; lane < c.lanes; ++lane) {
      const Range first = lanes.next(lane);
      const std::size_t share = c.count / c.lanes + (lane < c.count % c.lanes ? 1 : 0);
      if (share > 0) {
        EXPECT_EQ(first.first, share_start) << "lane " << lane;
      }
      share_start += share;
      if (!first.empty()) all.push_back(first);
    }
    // Then one worker takes the rest, its own lane first and then the others'.
    std::vector<Range> rest = drain(lanes, 0);
    all.insert(all.end(), rest.begin(), rest.end());
    expect_each_once(all, c.count);
    std::size_t taken = 0;
    for (const Range& range : all) {
      EXPECT_LE(range.end - range.first, c.group);
      // Once no more than `alone` are left to take, one at a time.
      if (c.count - taken <= c.alone) {
        EXPECT_EQ(range.end - range.first, 1U) << "from " << range.first;
      }
      taken += range.end - range.first;
    }
  }
}

TEST(CombinationLanes, AWorkerWithAnEmptyLaneTakesOverTheBackHalfOfTheFullest) {
  CombinationLanes lanes(100, 4, 1, 0);
  // Lane 1 (25-49) empties first; lane 0 has taken nothing, the others some.
  for (int k = 0; k < 25; ++k) lanes.next(1);
  for (int k = 0; k < 10; ++k) lanes.next(2);  // 60-74 left
  for (int k = 0; k < 20; ++k) lanes.next(3);  // 95-99 left
  // Lane 0 is the fullest (0-24): lane 1 takes 12-24 over, in order.
  EXPECT_EQ(lanes.next(1).first, 12U);
  EXPECT_EQ(lanes.next(1).first, 13U);
  // What lane 0 still takes ends where the taken-over half starts.
  std::vector<Range> zero = drain(lanes, 0);
  ASSERT_FALSE(zero.empty());
  EXPECT_EQ(zero.front().first, 0U);
}

TEST(CombinationLanes, WorkersAtOnceTakeEveryCombinationOnceThoughOneNeverComes) {
  // Eight workers, the one of lane 7 never starting (the system refused its
  // thread), one slow: the others take over their lanes.
  constexpr std::size_t kCount = 5000;
  constexpr std::size_t kLanes = 8;
  CombinationLanes lanes(kCount, kLanes, 4, 16);
  std::vector<std::vector<Range>> taken(kLanes);
  std::vector<std::thread> workers;
  for (std::size_t lane = 0; lane + 1 < kLanes; ++lane) {
    workers.emplace_back([&, lane] {
      for (Range range = lanes.next(lane); !range.empty(); range = lanes.next(lane)) {
        taken[lane].push_back(range);
        if (lane == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::vector<Range> all;
  for (const std::vector<Range>& ranges : taken) all.insert(all.end(), ranges.begin(), ranges.end());
  expect_each_once(all, kCount);
  // The slow one took far less than its share.
  EXPECT_LT(taken[0].size() * 4, kCount / kLanes);
  EXPECT_TRUE(lanes.next(7).empty());
}

}  // namespace
}  // namespace zir
