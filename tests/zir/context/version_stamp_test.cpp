#include "zir/context/version_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <unordered_set>
#include <vector>

namespace zir {
namespace {

// A stamp names one state for as long as the process runs: stamps made on
// many threads at once, across more than one block of each thread's, by
// making, copying, moving and renewing, are all different, and none is 0
// (what a table without a state reads as).
TEST(VersionStamp, StampsMadeOnManyThreadsAtOnceAreAllDifferent) {
  constexpr std::size_t kThreads = 8;
  constexpr std::size_t kEach = 2500;  // past two blocks of a thread's
  std::vector<std::vector<std::uint64_t>> made(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      std::vector<std::uint64_t>& out = made[t];
      for (std::size_t i = 0; i < kEach; ++i) {
        VersionStamp stamp;
        out.push_back(stamp.value());
        const VersionStamp copy(stamp);
        out.push_back(copy.value());
        VersionStamp moved(std::move(stamp));
        out.push_back(moved.value());
        moved.renew();
        out.push_back(moved.value());
        moved = copy;
        out.push_back(moved.value());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::unordered_set<std::uint64_t> seen;
  for (const std::vector<std::uint64_t>& values : made) {
    for (const std::uint64_t value : values) {
      EXPECT_NE(value, 0u);
      EXPECT_TRUE(seen.insert(value).second) << value;
    }
  }
  EXPECT_EQ(seen.size(), kThreads * kEach * 5);
}

}  // namespace
}  // namespace zir
