// Per-bar lists kept end to end: a refill from a bar keeps the earlier bars'
// lists and starts the later ones afresh.
#include <gtest/gtest.h>

#include <vector>

#include "zir/backtest/per_bar_runs.h"

namespace zir {
namespace {

std::vector<int> list_of(const PerBarRuns<int>& runs, std::size_t bar) {
  const std::span<const int> items = runs.at(bar);
  return {items.begin(), items.end()};
}

TEST(PerBarRuns, RefillFromABarKeepsTheEarlierListsAndClearsTheLaterOnes) {
  PerBarRuns<int> runs;
  EXPECT_EQ(runs.bars(), 0U);
  const std::vector<std::size_t> first = {2, 0, 3, 1};
  runs.set_counts(0, first);
  ASSERT_EQ(runs.bars(), 4U);
  int next = 1;
  for (std::size_t bar = 0; bar < runs.bars(); ++bar) {
    for (int& item : runs.at(bar)) item = next++;
  }
  EXPECT_EQ(list_of(runs, 0), (std::vector<int>{1, 2}));
  EXPECT_TRUE(list_of(runs, 1).empty());
  EXPECT_EQ(list_of(runs, 2), (std::vector<int>{3, 4, 5}));

  // From bar 2 on, with other lengths: bars 0 and 1 stand, the new lists
  // hold no trace of the old items.
  const std::vector<std::size_t> again = {1, 4, 0};
  runs.set_counts(2, again);
  ASSERT_EQ(runs.bars(), 5U);
  EXPECT_EQ(list_of(runs, 0), (std::vector<int>{1, 2}));
  EXPECT_TRUE(list_of(runs, 1).empty());
  EXPECT_EQ(list_of(runs, 2), (std::vector<int>{0}));
  EXPECT_EQ(list_of(runs, 3), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(list_of(runs, 4).empty());

  // A first bar beyond the end pads with empty lists; none cuts to it.
  runs.set_counts(7, std::vector<std::size_t>{2});
  ASSERT_EQ(runs.bars(), 8U);
  EXPECT_TRUE(list_of(runs, 6).empty());
  EXPECT_EQ(list_of(runs, 7), (std::vector<int>{0, 0}));
  runs.set_counts(1, {});
  EXPECT_EQ(runs.bars(), 1U);
  EXPECT_EQ(list_of(runs, 0), (std::vector<int>{1, 2}));
}

TEST(PerBarRuns, ListsLaidOutForOverwriteKeepTheEarlierBarsAndSurviveCopiesAndMoves) {
  PerBarRuns<int> runs;
  runs.set_counts_for_overwrite(0, std::vector<std::size_t>{1, 2});
  int next = 1;
  for (std::size_t bar = 0; bar < runs.bars(); ++bar) {
    for (int& item : runs.at(bar)) item = next++;
  }
  // Longer lists from bar 1 on: the buffer grows, bar 0 comes along.
  runs.set_counts_for_overwrite(1, std::vector<std::size_t>{3, 4});
  ASSERT_EQ(runs.bars(), 3U);
  EXPECT_EQ(list_of(runs, 0), (std::vector<int>{1}));
  EXPECT_EQ(runs.at(1).size(), 3U);
  EXPECT_EQ(runs.at(2).size(), 4U);
  for (std::size_t bar = 1; bar < runs.bars(); ++bar) {
    for (int& item : runs.at(bar)) item = next++;
  }

  PerBarRuns<int> copy(runs);
  runs.at(0)[0] = 99;
  EXPECT_EQ(list_of(copy, 0), (std::vector<int>{1}));
  EXPECT_EQ(list_of(copy, 2), (std::vector<int>{7, 8, 9, 10}));

  PerBarRuns<int> moved(std::move(copy));
  EXPECT_EQ(list_of(moved, 1), (std::vector<int>{4, 5, 6}));
  // The moved-from table is empty and takes new lists like a new one.
  EXPECT_EQ(copy.bars(), 0U);  // NOLINT(bugprone-use-after-move)
  copy.set_counts(0, std::vector<std::size_t>{2});
  EXPECT_EQ(list_of(copy, 0), (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace zir
