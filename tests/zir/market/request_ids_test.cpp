/*
 * Checks that request ids drawn from atomic counters stay inside two separate number ranges. A
 * historical id is 900,000,000 plus the counter modulo 1,000,000,000, and a live id is 50,000 plus
 * the counter modulo 800,000,000, so the highest live id, 800,049,999, lies below the first
 * historical one. Callers reserve a block and receive its first id. Most tests pass their own
 * counter for exact results; the others use the process-wide one and can only check ranges and
 * steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "zir/market/request_ids.h"

namespace zir {
namespace {

TEST(HistoricalRequestIds, BlocksAdvanceTheCounter) {
  std::atomic<std::int64_t> counter{100};
  // A block of size 0 still uses up one id, so the next caller cannot receive the same number.
  EXPECT_EQ(next_hist_req_ids(counter, 0), 900'000'100);
  EXPECT_EQ(counter.load(), 101);
  EXPECT_EQ(next_hist_req_ids(counter, 1), 900'000'101);
  EXPECT_EQ(counter.load(), 102);
  // Returns the first of five ids, 900,000,102 to 900,000,106, and leaves the counter at 107.
  EXPECT_EQ(next_hist_req_ids(counter, 5), 900'000'102);
  EXPECT_EQ(counter.load(), 107);
}

TEST(HistoricalRequestIds, WrapsWithinTheirSpan) {
  std::atomic<std::int64_t> counter{999'999'999};
  EXPECT_EQ(next_hist_req_ids(counter, 1), 1'899'999'999);
  EXPECT_EQ(next_hist_req_ids(counter, 1), 900'000'000);
}

TEST(HistoricalRequestIds, ProcessCounterStaysInRange) {
  const std::int32_t first = next_hist_req_ids(3);
  EXPECT_GE(first, 900'000'000);
  EXPECT_LE(first, 1'899'999'999);
  EXPECT_NE(next_hist_req_ids(1), first);
}

TEST(HistoricalRequestIds, ConcurrentBlocksNeverOverlap) {
  std::atomic<std::int64_t> counter{0};
  std::vector<std::vector<std::int32_t>> firsts(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < firsts.size(); ++t) {
    // Captures t by value because the loop changes it while the threads run. Each thread appends
    // to its own inner vector, so the counter is the only thing they contend for.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) firsts[t].push_back(next_hist_req_ids(counter, 3));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::int32_t> all;
  for (const auto& list : firsts) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  // Blocks of three do not overlap exactly when sorted first ids are at least 3 apart. Four
  // threads taking 1,000 blocks of three give the final count of 12,000.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i] - all[i - 1], 3);
  EXPECT_EQ(counter.load(), 12'000);
}

TEST(LiveRequestIds, OneIdPerTakerWithinTheirSpan) {
  std::atomic<std::int64_t> counter{0};
  EXPECT_EQ(next_live_req_id(counter), 50'000);
  EXPECT_EQ(next_live_req_id(counter), 50'001);
  counter = 799'999'999;
  EXPECT_EQ(next_live_req_id(counter), 800'049'999);
  EXPECT_EQ(next_live_req_id(counter), 50'000);
}

// The process counter starts at a clock-derived offset (so two processes on
// one bridge do not both start at 50000), below the historical range.
TEST(LiveRequestIds, ProcessCounterStartsFromTheClock) {
  const std::int32_t first = next_live_req_id();
  EXPECT_GE(first, 50'000);
  EXPECT_LT(first, 800'050'000);
  const std::int32_t second = next_live_req_id();
  // The ids are consecutive unless the first was the last of the range. This assumes no other
  // thread takes a live id between the two calls.
  EXPECT_TRUE(second == first + 1 || (first == 800'049'999 && second == 50'000));
}

}  // namespace
}  // namespace zir
