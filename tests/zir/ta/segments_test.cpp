// Segment layouts, windows, the look-back walk and segmented application.
#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"
#include "zir/ta/segment_layout.h"
#include "zir/ta/segmented_apply.h"
#include "zir/ta/series_functions.h"

namespace zir::ta {
namespace {

using test::kNaN;
using test::series_near;
using Vec = std::vector<double>;
using Starts = std::vector<std::size_t>;
using Flags = std::vector<std::uint8_t>;

// Each result begins with start 0, whether or not the input names it. Bar 9 is dropped because 9
// bars end at index 8, and the two entries for bar 5 become one whose flag is set if either was.
TEST(TaSegments, NormalizeSortsMergesAndDropsOutOfRange) {
  auto [starts, flags] = normalize_boundaries({{5, false}, {5, true}, {2, false}, {9, false}}, 9);
  EXPECT_EQ(starts, (Starts{0, 2, 5}));
  EXPECT_EQ(flags, (Flags{0, 0, 1}));
  // Zero bars still give one start, so code that reads the first start has something to read.
  auto [empty_starts, empty_flags] = normalize_boundaries({}, 0);
  EXPECT_EQ(empty_starts, (Starts{0}));
  EXPECT_EQ(empty_flags, (Flags{0}));
  // An explicit boundary at 0 merges with the implied one and keeps its true flag.
  auto [merged, merged_flags] = normalize_boundaries({{0, true}}, 4);
  EXPECT_EQ(merged, (Starts{0}));
  EXPECT_EQ(merged_flags, (Flags{1}));
}

TEST(TaSegments, LayoutKeepsRowListsApartAndInOrder) {
  // Row 0 is passed out of order (7 before 3) and comes back as 0, 3, 7; the empty list of row 1
  // comes back as the single start 0.
  SegmentLayout layout(10, {{0, false}}, std::vector<std::vector<SegmentBoundary>>{
                                             {{7, true}, {3, false}}, {}, {{4, true}}});
  ASSERT_TRUE(layout.has_row_lists());
  EXPECT_EQ(layout.row_count(), 3u);
  EXPECT_EQ(Starts(layout.row_starts(0).begin(), layout.row_starts(0).end()), (Starts{0, 3, 7}));
  EXPECT_EQ(Starts(layout.row_starts(1).begin(), layout.row_starts(1).end()), (Starts{0}));
  EXPECT_EQ(Starts(layout.starts().begin(), layout.starts().end()), (Starts{0}));
  EXPECT_EQ(layout.lookback_days(), 0u);
  // Row 0 and row 2 are segmented, row 1 is not; rows past the lists use the
  // shared starts; a series ignores the row lists.
  EXPECT_TRUE(layout.view_for_row(true, 0, 10));
  EXPECT_FALSE(layout.view_for_row(true, 1, 10));
  EXPECT_TRUE(layout.view_for_row(true, 2, 10));
  // Row 3 has no list and falls back to the shared starts, which hold only 0: one segment, hence
  // no view.
  EXPECT_FALSE(layout.view_for_row(true, 3, 10));
  EXPECT_FALSE(layout.view_for_row(false, 0, 10));
  EXPECT_FALSE(layout.view_for_row(true, 0, 11));  // built for another bar count
}

TEST(TaSegments, WindowsTileTheRow) {
  // Ends are exclusive and the last one is the bar count: [0, 3), [3, 7), [7, 10).
  const Starts starts = {0, 3, 7};
  const auto windows = segment_windows(starts, 10);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].begin, 0u);
  EXPECT_EQ(windows[0].end, 3u);
  EXPECT_EQ(windows[2].begin, 7u);
  EXPECT_EQ(windows[2].end, 10u);
  // No starts means no windows, not one window over the whole row.
  EXPECT_TRUE(segment_windows({}, 10).empty());
}

// Both window and first_segment are indices into starts, not bar numbers: segment 1 of {0, 390,
// 780} begins at bar 390.
struct WalkCase {
  Starts starts;
  Flags flags;
  std::uint64_t lookback;
  std::size_t window;
  std::size_t first_segment;
};

// The expected values fit a walk that steps back one start at a time, where crossing a flagged
// start uses up one look-back day and crossing an unflagged one is free. From window 3 of {0, 390,
// 500, 780} with one day, crossing 780 spends it and the walk ends at segment 2, bar 500, not at
// 390. From window 2, crossing 500 is free and crossing 390 spends the day, giving segment 0.
TEST(TaSegments, LookBackWalkCountsOnlyNewDayStarts) {
  const WalkCase cases[] = {
      {{0, 390, 780}, {0, 1, 1}, 0, 2, 2},
      {{0, 390, 780}, {0, 1, 1}, 1, 1, 0},
      {{0, 390, 780}, {0, 1, 1}, 1, 2, 1},
      {{0, 390, 780}, {0, 1, 1}, 5, 2, 0},      // more days than there are
      {{0, 390, 500, 780}, {0, 1, 0, 1}, 1, 2, 0},  // price gap at 500 is walked over
      {{0, 390, 500, 780}, {0, 1, 0, 1}, 1, 3, 2},
      {{0, 390, 500, 780}, {0, 1, 0, 1}, 2, 3, 0},
      {{0, 8}, {0, 0}, 1, 1, 0},                // stops at start 1
      {{0, 4, 8}, {0}, 1, 2, 0},                // missing flags count as false
  };
  for (const WalkCase& c : cases) {
    const SegmentView view{c.starts, c.flags, c.lookback};
    EXPECT_EQ(span_first_segment(view, c.window), c.first_segment)
        << "window " << c.window << " lookback " << c.lookback;
  }
}

// A 3-bar SMA as a series function, counting its calls.
struct CountingSma {
  // Must not be null. Being a pointer, it lets the const call operator count, and copies of the
  // functor add to the same counter.
  int* calls;
  void operator()(std::span<const std::span<const double>> in,
                  std::span<const std::span<double>> out) const {
    ++*calls;
    series::sma(in[0], 3, out[0]);
  }
};

// Gives 1, 2, ..., n, so the 3-bar mean at bar i is i itself: bar 4 averages 4, 5 and 6 to 5 less
// one, that is bars 2 to 4 hold 3, 4, 5 and give 4.
Vec ramp(std::size_t n) {
  Vec x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i + 1);
  return x;
}

Vec apply(const Vec& x, const Starts& starts, const Flags& flags, std::uint64_t lookback,
          std::uint64_t min_length, int* calls) {
  // No mean of the ramp is -1, so a bar that segmented_apply leaves unwritten shows up instead of
  // passing for a value or a NaN.
  Vec out(x.size(), -1.0);
  const std::span<const double> in[] = {x};
  const std::span<double> outs[] = {out};
  segmented_apply(in, outs, SegmentView{starts, flags, lookback}, min_length, CountingSma{calls});
  return out;
}

// The second window sees only 6 to 10, so bars 5 and 6 are NaN and bar 7 is (6 + 7 + 8) / 3 = 7.
// An average carried across the boundary would give 5 at bar 5.
TEST(TaSegments, EachWindowRestartsWithoutLookBack) {
  int calls = 0;
  EXPECT_TRUE(series_near(apply(ramp(10), {0, 5}, {0, 1}, 0, 3, &calls),
                          Vec{kNaN, kNaN, 2, 3, 4, kNaN, kNaN, 7, 8, 9}));
  EXPECT_EQ(calls, 2);
}

// Bars 8 and 9 are fewer than the minimum of 3, so the function is skipped. The NaN there must
// come from segmented_apply, as the buffer held -1.
TEST(TaSegments, ShortWindowStaysMissingWithoutACall) {
  int calls = 0;
  EXPECT_TRUE(series_near(apply(ramp(10), {0, 8}, {0, 1}, 0, 3, &calls),
                          Vec{kNaN, kNaN, 2, 3, 4, 5, 6, 7, kNaN, kNaN}));
  EXPECT_EQ(calls, 1);
}

TEST(TaSegments, LookBackWarmsTheWindowOnEarlierBars) {
  // Both flags reach bar 0: crossing a flagged start 8 spends the one look-back day, and crossing
  // an unflagged one costs nothing.
  for (std::uint8_t flag : {std::uint8_t{1}, std::uint8_t{0}}) {
    int calls = 0;
    // The last window is computed over bars 0..9 and writes bars 8 and 9.
    EXPECT_TRUE(series_near(apply(ramp(10), {0, 8}, {0, flag}, 1, 3, &calls),
                            Vec{kNaN, kNaN, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(calls, 2);
  }
}

TEST(TaSegments, OneBarLastWindowRuns) {
  int calls = 0;
  Vec out(4);
  const Vec x = {1, 2, 3, 4};
  const std::span<const double> in[] = {x};
  const std::span<double> outs[] = {out};
  const Starts starts = {0, 3};
  const Flags flags = {0, 1};
  // With a minimum length of 1, the window [3, 4) is long enough and gets its own call.
  segmented_apply(in, outs, SegmentView{starts, flags, 0}, 1,
                  [&](std::span<const std::span<const double>> i, std::span<const std::span<double>> o) {
                    ++calls;
                    for (std::size_t j = 0; j < i[0].size(); ++j) o[0][j] = i[0][j] * 10;
                  });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(series_near(out, Vec{10, 20, 30, 40}));
}

// At bar 3 the running sum is 4 + 20 = 24; without the restart it would be 36 + 24 = 60. Both
// inputs have to be cut at the same bar for the pairs to line up.
TEST(TaSegments, MultiInputAndMultiOutputWindowsShareTheCut) {
  const Vec a = ramp(6);
  const Vec b = {10, 10, 10, 20, 20, 20};
  Vec sum(6), diff(6);
  const std::span<const double> in[] = {a, b};
  const std::span<double> outs[] = {sum, diff};
  const Starts starts = {0, 3};
  const Flags flags = {0, 1};
  segmented_apply(in, outs, SegmentView{starts, flags, 0}, 2,
                  [](std::span<const std::span<const double>> i, std::span<const std::span<double>> o) {
                    // Running sums of each window: restarts show in both outputs.
                    double s = 0;
                    for (std::size_t j = 0; j < i[0].size(); ++j) {
                      s += i[0][j] + i[1][j];
                      o[0][j] = s;
                      o[1][j] = i[1][j] - i[0][j];
                    }
                  });
  EXPECT_TRUE(series_near(sum, Vec{11, 23, 36, 24, 49, 75}));
  EXPECT_TRUE(series_near(diff, Vec{9, 8, 7, 16, 15, 14}));
}

// Row 1 is split at bar 2 and keeps the answer false, although its 4 bars are fewer than the 6
// required. Without a layout only the bar count matters, and a row of exactly the required length
// is not short.
TEST(TaSegments, ShortRowsAreDecidedRowByRow) {
  const SegmentLayout layout(4, {}, std::vector<std::vector<SegmentBoundary>>{{}, {{2, true}}});
  EXPECT_FALSE(all_rows_short({true, 2, 4}, &layout, 6));
  EXPECT_TRUE(all_rows_short({true, 1, 4}, &layout, 6));  // only row 0: one segment
  EXPECT_TRUE(all_rows_short({true, 2, 4}, nullptr, 6));
  EXPECT_FALSE(all_rows_short({true, 2, 4}, nullptr, 4));
}

}  // namespace
}  // namespace zir::ta
