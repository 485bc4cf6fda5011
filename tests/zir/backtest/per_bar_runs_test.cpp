// Per-bar lists kept end to end: a refill from a bar keeps the earlier bars'
// lists and starts the later ones afresh.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zir/backtest/per_bar_runs.h"

namespace zir {
namespace {

std::vector<int> list_of(const PerBarRuns<int>& runs, std::size_t bar) {
  const std::span<const int> items = runs.at(bar);
  return {items.begin(), items.end()};
}

TEST(PerBarRuns, SetBitsCountAsPopcountDoes) {
  std::vector<std::uint64_t> words = {0, 1, 2, 3, 0x8000000000000000ULL, 0x8000000000000001ULL, ~std::uint64_t{0},
                                      0x5555555555555555ULL, 0xF0F0F0F0F0F0F0F0ULL};
  for (std::uint64_t state = 3, i = 0; i < 64; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    words.push_back(state);
    words.push_back(std::uint64_t{1} << i);
    words.push_back(state & (state >> 7) & (state >> 13));  // few bits
  }
  for (const std::uint64_t word : words) {
    EXPECT_EQ(count_set_bits(word), static_cast<std::size_t>(std::popcount(word))) << word;
  }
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

// Lists spread over many bars (past several 64-bar words), laid out sparsely
// and refilled from bars inside, at and beyond word edges: every bar's list,
// where an empty one sits (where the next list starts) and the next bar with
// a list stay those of one array of starts.
TEST(PerBarRuns, SparseListsOverManyBarsAnswerAsOneArrayOfStarts) {
  struct Case {
    const char* name;
    std::size_t first_bar;
    std::size_t bar_count;
    std::vector<std::pair<std::size_t, std::size_t>> counts;  // (offset, count)
  };
  const Case refills[] = {
      {"inside a word", 70, 200, {{0, 1}, {5, 2}, {120, 3}}},
      {"at a word edge", 128, 10, {{0, 2}, {9, 1}}},
      {"beyond the end, empty lists between", 400, 3, {{2, 4}}},
      {"cut to the first bar", 1, 0, {}},
      {"a zero count", 63, 2, {{0, 0}, {1, 1}}},
  };
  for (const Case& refill : refills) {
    SCOPED_TRACE(refill.name);
    PerBarRuns<int> runs;
    std::vector<std::vector<int>> expected(300);
    std::vector<std::pair<std::size_t, std::size_t>> first;
    int next = 1;
    for (std::size_t bar = 3; bar < 300; bar += 37) {
      first.emplace_back(bar, bar % 3 + 1);
      for (std::size_t k = 0; k < bar % 3 + 1; ++k) expected[bar].push_back(next + static_cast<int>(k));
      next += static_cast<int>(bar % 3 + 1);
    }
    // A twin takes each layout over from `runs` and is filled alike.
    PerBarRuns<int> twin;
    runs.set_sparse_counts_for_overwrite(0, 300, first);
    twin.set_layout_for_overwrite(0, runs);
    int fill = 1;
    for (std::size_t bar = 0; bar < runs.bars(); ++bar) {
      for (int& item : runs.at(bar)) item = fill++;
    }
    fill = 1;
    for (std::size_t bar = 0; bar < twin.bars(); ++bar) {
      for (int& item : twin.at(bar)) item = fill++;
    }
    runs.set_sparse_counts_for_overwrite(refill.first_bar, refill.bar_count, refill.counts);
    twin.set_layout_for_overwrite(refill.first_bar, runs);
    for (const auto& [at, count] : refill.counts) {
      int value = -1;
      for (int& item : twin.at(refill.first_bar + at)) item = value--;
    }
    expected.resize(refill.first_bar + refill.bar_count);
    for (std::size_t bar = refill.first_bar; bar < expected.size(); ++bar) expected[bar].clear();
    for (const auto& [at, count] : refill.counts) {
      for (std::size_t k = 0; k < count; ++k) expected[refill.first_bar + at].push_back(-1 - static_cast<int>(k));
    }
    for (const auto& [at, count] : refill.counts) {
      int value = -1;
      for (int& item : runs.at(refill.first_bar + at)) item = value--;
    }
    ASSERT_EQ(runs.bars(), expected.size());
    const int* end_of_lists = runs.bars() == 0 ? nullptr : runs.at(0).data();
    for (std::size_t bar = 0; bar < runs.bars(); ++bar) {
      SCOPED_TRACE(bar);
      EXPECT_EQ(list_of(runs, bar), expected[bar]);
      // Lists lie end to end: each starts where the one before ended.
      EXPECT_EQ(runs.at(bar).data(), end_of_lists);
      end_of_lists = runs.at(bar).data() + runs.at(bar).size();
      std::size_t following = bar;
      while (following < expected.size() && expected[following].empty()) ++following;
      EXPECT_EQ(runs.next_not_empty(bar), following);
    }
    EXPECT_EQ(runs.next_not_empty(runs.bars()), runs.bars());
    // The listed bars from a first bar on, walked in one go, are those the
    // search finds, with their lists.
    for (const std::size_t from : {std::size_t{0}, std::size_t{4}, std::size_t{64}, refill.first_bar, runs.bars()}) {
      SCOPED_TRACE(from);
      std::vector<std::pair<std::size_t, std::vector<int>>> walked;
      std::vector<std::pair<std::size_t, std::vector<int>>> searched;
      runs.for_each_listed(from, [&](std::size_t bar, std::span<int> list) {
        walked.emplace_back(bar, std::vector<int>(list.begin(), list.end()));
      });
      for (std::size_t bar = runs.next_not_empty(from); bar < runs.bars(); bar = runs.next_not_empty(bar + 1)) {
        searched.emplace_back(bar, list_of(runs, bar));
      }
      EXPECT_EQ(walked, searched);
    }
    const PerBarRuns<int> copy(runs);
    EXPECT_TRUE(copy == runs);
    EXPECT_TRUE(twin == runs);
  }
}

// Two tables of the same bars searched together: the first bar from each
// bar on with a list in either is the nearer of their own next bars, with
// lists on either side of word edges, in one table alone, or in neither.
TEST(PerBarRuns, NextBarListedInEitherOfTwoTables) {
  using Counts = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    const char* name;
    Counts one;
    Counts other;
  };
  constexpr std::size_t kBars = 200;
  const Case cases[] = {
      {"both at word edges", {{0, 1}, {64, 2}, {199, 1}}, {{63, 1}, {128, 1}}},
      {"one table without lists", {{5, 1}, {70, 3}}, {}},
      {"neither with lists", {}, {}},
      {"the same bars", {{10, 1}, {150, 1}}, {{10, 2}, {150, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PerBarRuns<int> one;
    PerBarRuns<std::size_t> other;
    one.set_sparse_counts_for_overwrite(0, kBars, c.one);
    other.set_sparse_counts_for_overwrite(0, kBars, c.other);
    for (std::size_t bar = 0; bar <= kBars; ++bar) {
      SCOPED_TRACE(bar);
      const std::size_t nearer = std::min(one.next_not_empty(bar), other.next_not_empty(bar));
      EXPECT_EQ(one.next_not_empty_in_either(other, bar), nearer);
      EXPECT_EQ(other.next_not_empty_in_either(one, bar), nearer);
    }
  }
}

}  // namespace
}  // namespace zir
