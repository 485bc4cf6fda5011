// HHV, LLV, HHVBARS and LLVBARS: the window of each bar, its bounds at
// session segments, and agreement bit for bit with a fresh scan of every
// window, NaN, ties and signed zeros included.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "zir/functions/builtin_fixture.h"
#include "zir/functions/patterns/window_extremes.h"

namespace zir::testing {
namespace {

using patterns::WindowPeriods;

// One call of a built-in and the text it must show. The text is either a printed array or an
// "error: ..." refusal, so a single test body can check both kinds.
struct WindowCase {
  const char* name;
  std::string function;
  std::vector<Value> arguments;
  std::string expected;
};

// GoogleTest finds this overload through the argument's namespace and prints a failing case by its
// name; without it the parameter would be dumped as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class WindowExtremes : public ::testing::TestWithParam<WindowCase> {};

// The fixture is built anew inside the body, so nothing one case leaves behind can reach the next.
TEST_P(WindowExtremes, GiveTheirResultOrTheirRefusal) {
  BuiltinCalls calls(eight_bars());
  EXPECT_EQ(calls.show(GetParam().function, GetParam().arguments), GetParam().expected);
}

// The wrong-count and the string-period refusals share this text. The cases wrap its prefix in
// std::string because two character pointers cannot be added.
const char* const kWindowMessage = "Expected (Array, Number) or (Array, Array)";

// The period-array case shows the special periods on {4, 1, 2, 3}: 2.9 is cut to 2 and gives
// max(4, 1) = 4, -1 reaches bar 0 and gives 4, and 0 gives the bar itself, 3. The period 2.5 also
// acts as 2: at bar 5 of the eight-bar case the window holds two ones, while three bars would
// still include the 6. The names double as test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowExtremes,
    ::testing::Values(
        WindowCase{"HighestOfTwo", "HHV", {f64({3, 5, 4, 6}), Value(2)}, "Array(Array[f64; [4]](3, 5, 5, 6))"},
        WindowCase{"ShorterWindowsAtTheStart", "HHV", {f64({3, 5, 4, 6}), Value(3)}, "Array(Array[f64; [4]](3, 5, 5, 6))"},
        WindowCase{"PeriodOneTurnsNaNIntoMinusInfinity", "HHV", {f64({1, kNaN, 2}), Value(1)},
                   "Array(Array[f64; [3]](1, -inf, 2))"},
        WindowCase{"PeriodZeroIsTheBarItself", "HHV", {f64({1, kNaN, 2}), Value(0)}, "Array(Array[f64; [3]](1, NaN, 2))"},
        WindowCase{"LowestSkipsNaN", "LLV", {f64({4, kNaN, 2}), Value(2)}, "Array(Array[f64; [3]](4, 4, 2))"},
        WindowCase{"LowestOfNothingIsPlusInfinity", "LLV", {f64({kNaN, kNaN}), Value(2)},
                   "Array(Array[f64; [2]](inf, inf))"},
        WindowCase{"BarsTieToTheNewest", "HHVBARS", {f64({5, 7, 7}), Value(3)}, "Array(Array[i64; [3]](0, 0, 0))"},
        WindowCase{"BarsSinceTheHighest", "HHVBARS", {f64({7, 5, 6}), Value(3)}, "Array(Array[i64; [3]](0, 1, 2))"},
        WindowCase{"BarsOfPeriodZero", "HHVBARS", {f64({7, 5, 6}), Value(0)}, "Array(Array[i64; [3]](0, 0, 0))"},
        WindowCase{"LowestBarsTie", "LLVBARS", {f64({2, 3, 2, 4}), Value(4)}, "Array(Array[i64; [4]](0, 1, 0, 1))"},
        WindowCase{"BarsOfAWindowWithoutANumber", "LLVBARS", {f64({1, kNaN, kNaN}), Value(2)},
                   "Array(Array[i64; [3]](0, 1, 0))"},
        WindowCase{"PeriodArrayTruncatesAndNegativeReachesBarZero", "HHV",
                   {f64({4, 1, 2, 3}), f64({2, 2.9, -1, 0})}, "Array(Array[f64; [4]](4, 4, 4, 3))"},
        WindowCase{"PeriodArrayOfIntegers", "LLV", {f64({4, 1, 2, 3}), i64({1, 2, 1, 9})},
                   "Array(Array[f64; [4]](4, 1, 2, 1))"},
        WindowCase{"IntegerArrayGivesIntegers", "HHV", {i64({3, 9, 4}), Value(2)}, "Array(Array[i64; [3]](3, 9, 9))"},
        WindowCase{"BytesStayBytes", "LLV", {u8({3, 9, 4}), Value(2)}, "Array(Array[u8; [3]](3, 3, 4))"},
        WindowCase{"WholeDoublePeriodComesBackAsInteger", "HHV", {f64({3, 5, 4, 6}), Value(2.0)},
                   "Array(Array[f64; [4]](3, 5, 5, 6))"},
        WindowCase{"FractionalPeriodIsSpreadThenTruncatedPerBar", "HHV", {f64({3, 5, 4, 6, 1, 1, 1, 1}), Value(2.5)},
                   "Array(Array[f64; [8]](3, 5, 5, 6, 6, 1, 1, 1))"},
        WindowCase{"BatchRowsAreOwnSeries", "HHV", {f64_rows({{1, 3, 2}, {9, 1, 1}}), Value(2)},
                   "Array(Array[f64; [2, 3]](1, 3, 3, 9, 9, 1))"},
        WindowCase{"ShortPeriodArrayIsRefused", "HHV", {f64({1, 2, 3}), f64({1, 1})},
                   "error: Invalid arguments for function HHV: Period array must give a period for every bar"},
        WindowCase{"SeriesPeriodsForABatchAreRefused", "LLVBARS", {f64_rows({{1, 2}, {3, 4}}), f64({1, 1})},
                   "error: Invalid arguments for function LLVBARS: Period array must give a period for every bar"},
        WindowCase{"LongerPeriodArrayIsCutToTheBars", "HHV", {f64({1, 2}), f64({1, 1, 7})},
                   "Array(Array[f64; [2]](1, 2))"},
        WindowCase{"WrongCount", "LLV", {f64({1})},
                   std::string("error: Invalid arguments for function LLV: ") + kWindowMessage},
        WindowCase{"StringPeriod", "HHVBARS", {f64({1}), Value("3")},
                   std::string("error: Invalid arguments for function HHVBARS: ") + kWindowMessage}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A fresh scan of every window, as the functions are defined ---------------

// The earliest bar a window may reach under a layout, walking back over the
// segment boundaries until the look-back's date changes are used up.
std::size_t reference_limit(std::size_t bar, const std::vector<std::size_t>& starts,
                            const std::vector<std::uint8_t>& flags, std::uint64_t days) {
  // Finds the segment that holds the bar as the last start not after it. The starts must be
  // ascending; index 0 is the default, so bars before the second start belong to segment 0.
  std::size_t k = 0;
  for (std::size_t j = 1; j < starts.size(); ++j)
    if (starts[j] <= bar) k = j;
  // Nothing lies before the first segment, so the look-back cannot matter. Returning here also
  // guarantees j >= 1 in the loop below, where --j would otherwise wrap.
  if (k == 0) return 0;
  // Without a look-back the window stays inside the bar's own segment.
  if (days == 0) return starts[k];
  std::size_t j = k;
  std::uint64_t units = days;
  // Each step crosses the boundary at the start of segment j. With starts {0, 100, 150, 200, 250},
  // new days at 100 and 200, one day and bar 260: crossing 250 is free, crossing 200 spends the
  // day, and the walk stops in the segment that starts at 150.
  while (true) {
    // A boundary inside the same day costs nothing. A flag list shorter than the starts counts as
    // no date change.
    if (j < flags.size() && flags[j] != 0) --units;
    --j;
    if (j == 0 || units == 0) break;
  }
  return starts[j];
}

// What the four functions must return for one series, one entry per bar. The two bars lists hold
// distances back from the bar, not indexes.
struct Reference {
  std::vector<double> highest, lowest;
  std::vector<std::int64_t> highest_bars, lowest_bars;
};

// Recomputes each window from nothing and carries no state from bar to bar, which makes it slow
// but easy to trust as a yardstick. It needs one period per value; a starts list with a single
// entry means no segments.
Reference fresh_scan(const std::vector<double>& v, const std::vector<std::int64_t>& periods,
                     const std::vector<std::size_t>& starts, const std::vector<std::uint8_t>& flags,
                     std::uint64_t days) {
  Reference out;
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t p = periods[i];
    // Period 0 copies the value and so keeps a NaN, whereas period 1 goes through the scan below
    // and turns a NaN into an infinity.
    if (p == 0) {
      out.highest.push_back(v[i]);
      out.lowest.push_back(v[i]);
      out.highest_bars.push_back(0);
      out.lowest_bars.push_back(0);
      continue;
    }
    // A period from 1 to i + 1 gives exactly p bars: bar 5 with period 3 starts at bar 3. A
    // negative or overlong period starts at bar 0.
    std::size_t start = (p >= 1 && static_cast<std::uint64_t>(p) <= i + 1) ? i + 1 - static_cast<std::size_t>(p) : 0;
    // The later of the two bounds wins, so a segment can shorten a window but not lengthen it.
    if (starts.size() > 1) start = std::max(start, reference_limit(i, starts, flags, days));
    // These starting values survive when the window holds no number, which is why such a window
    // reports an infinity.
    double hi = -kInf, lo = kInf;
    // Comparisons with NaN are false, so NaN drops out without a test of its own. Being strict,
    // they keep the oldest of equal values: for {-0.0, 0.0} the highest stays -0.0, a sign the
    // bitwise comparison later sees.
    for (std::size_t j = start; j <= i; ++j) {
      if (v[j] > hi) hi = v[j];
      if (v[j] < lo) lo = v[j];
    }
    // The distance stays 0 when no bar equals the extreme, as in a window of NaN.
    std::int64_t hb = 0, lb = 0;
    // Runs from bar i down to start and takes the first match, so ties go to the newest bar: {5,
    // 7, 7} gives 0. Testing before the decrement keeps the unsigned index from wrapping when
    // start is 0.
    for (std::size_t j = i + 1; j-- > start;)
      if (v[j] == hi) {
        hb = static_cast<std::int64_t>(i - j);
        break;
      }
    // Equality treats -0.0 and 0.0 as the same, so the bar found here may hold the other zero than
    // the one whose sign was kept in lo.
    for (std::size_t j = i + 1; j-- > start;)
      if (v[j] == lo) {
        lb = static_cast<std::int64_t>(i - j);
        break;
      }
    out.highest.push_back(hi);
    out.lowest.push_back(lo);
    out.highest_bars.push_back(hb);
    out.lowest_bars.push_back(lb);
  }
  return out;
}

// Comparing doubles directly would fail on NaN against NaN and would let -0.0 pass for 0.0;
// comparing their bits avoids both.
std::vector<std::uint64_t> bits(std::span<const double> values) {
  std::vector<std::uint64_t> out;
  for (const double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

// Random series from a few levels (many ties), NaN, signed zeros and
// infinities; periods fixed or per bar (zero, negative, overlong); layouts
// with and without a look-back.
TEST(WindowExtremesAgreeWithAFreshScan, BitForBitWithAndWithoutSegments) {
  // The fixed seed makes a failing round repeatable. The draws below share this one generator, so
  // adding or moving a draw changes the data of everything after it.
  std::mt19937_64 random(20240601);
  // Ten entries to match the range of pick, which indexes this array; changing one means changing
  // the other.
  const double levels[] = {kNaN, -0.0, 0.0, 1.0, 2.0, 2.0, 3.0, -kInf, kInf, -1.5};
  std::uniform_int_distribution<int> pick(0, 9);
  // The series have at most 59 bars, so this range yields negative, zero, ordinary and overlong
  // periods.
  std::uniform_int_distribution<int> period(-2, 70);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 59 and repeat, so the empty series and the single bar are covered too.
    const std::size_t n = static_cast<std::size_t>(round % 60);
    std::vector<double> v(n);
    for (double& x : v) x = levels[pick(random)];
    // The remainders by 2, 3 and 4 that pick the kind of period, the look-back and the use of
    // segments meet in every combination within twelve rounds.
    const bool per_bar = round % 2 == 1;
    const std::int64_t fixed = period(random);
    std::vector<std::int64_t> periods(n, fixed);
    if (per_bar)
      for (std::int64_t& p : periods) p = period(random);

    // Boundaries begin at bar 1, as bar 0 opens the first segment anyway. About one bar in five
    // starts a segment, and about half of those start a new day.
    std::vector<ta::SegmentBoundary> boundaries;
    for (std::size_t i = 1; i < n; ++i)
      if (pick(random) < 2) boundaries.push_back({i, pick(random) < 5});
    ta::SegmentLayout layout(n, boundaries);
    const std::uint64_t days = static_cast<std::uint64_t>(round % 3);
    layout.set_lookback_days(days);
    const bool segmented = round % 4 < 2;
    // The reference reads the starts and flags out of the layout, so both sides work from the same
    // segments; how far a window may reach is still computed independently.
    const std::vector<std::size_t> starts(layout.starts().begin(), layout.starts().end());
    const std::vector<std::uint8_t> flags(layout.new_day_flags().begin(), layout.new_day_flags().end());
    const Reference expected = segmented ? fresh_scan(v, periods, starts, flags, days) : fresh_scan(v, periods, {0}, {0}, 0);

    const Array values = Array::from_span<double>(v, Shape{n});
    const Array period_array = Array::from_span<std::int64_t>(periods, Shape{n});
    // The periods are passed either as a constant or by pointer. The pointer refers to the local
    // period_array, which has to outlive the four calls below.
    WindowPeriods window;
    if (per_bar) {
      window.per_bar = &period_array;
    } else {
      window.constant = fixed;
    }
    // A null layout stands for a run without segments, matching the single-start reference used
    // above.
    const ta::SegmentLayout* given = segmented ? &layout : nullptr;
    const std::string where = "round " + std::to_string(round);
    EXPECT_EQ(bits(patterns::hhv_with_layout("HHV", values, window, given).values<double>()), bits(expected.highest))
        << where;
    EXPECT_EQ(bits(patterns::llv_with_layout("LLV", values, window, given).values<double>()), bits(expected.lowest))
        << where;
    EXPECT_EQ(patterns::hhvbars_with_layout("HHVBARS", values, window, given).to_i64_vector(), expected.highest_bars)
        << where;
    EXPECT_EQ(patterns::llvbars_with_layout("LLVBARS", values, window, given).to_i64_vector(), expected.lowest_bars)
        << where;
  }
}

// --- Session segments ----------------------------------------------------------

std::vector<double> rising(std::size_t n) {
  // Each value equals its own index, which lets the helper below read a position straight from a
  // result.
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i);
  return v;
}

// The window's first bar: for a rising series LLV is exactly that bar.
double window_first_bar(const ta::SegmentLayout& layout, std::size_t bars, std::size_t bar, std::int64_t period) {
  // The bar count is a parameter of its own, so a caller can pass a series whose length differs
  // from the layout's.
  const std::vector<double> v = rising(bars);
  const Array values = Array::from_span<double>(v, Shape{bars});
  WindowPeriods window;
  window.constant = period;
  return patterns::llv_with_layout("LLV", values, window, &layout).element_f64(bar);
}

TEST(WindowExtremesAtSegments, NeverReachBackPastTheirLimit) {
  // Period 20 at bar 105 would start at bar 86, but the boundary at 100 cuts it. Bar 99 lies
  // before that boundary and keeps its full window, 99 + 1 - 20 = 80.
  ta::SegmentLayout two(300, {{100, true}});
  EXPECT_EQ(window_first_bar(two, 300, 100, 20), 100.0) << "a new segment starts afresh";
  EXPECT_EQ(window_first_bar(two, 300, 105, 20), 100.0);
  EXPECT_EQ(window_first_bar(two, 300, 99, 20), 80.0);

  ta::SegmentLayout days(300, {{100, true}, {200, true}});
  days.set_lookback_days(1);
  EXPECT_EQ(window_first_bar(days, 300, 205, 300), 100.0) << "one day back: the previous day's segment";
  // The limit is bar 100 here, but the period itself starts later, at 205 + 1 - 20 = 186, so the
  // period decides.
  EXPECT_EQ(window_first_bar(days, 300, 205, 20), 186.0);

  ta::SegmentLayout breaks(300, {{100, true}, {150, false}, {200, true}, {250, false}});
  breaks.set_lookback_days(1);
  EXPECT_EQ(window_first_bar(breaks, 300, 210, 300), 150.0) << "the previous day's last segment";
  // Crossing the break at 250 uses no day, so the limit is the same as for bar 210.
  EXPECT_EQ(window_first_bar(breaks, 300, 260, 300), 150.0);

  EXPECT_EQ(window_first_bar(two, 299, 105, 20), 86.0) << "a layout of another bar count is ignored";
}

TEST(WindowExtremesAtSegments, BatchRowsTakeTheirOwnStarts) {
  // There are no shared boundaries, and only the first two of the three rows have lists of their
  // own.
  ta::SegmentLayout layout(6, {}, std::vector<std::vector<ta::SegmentBoundary>>{{{2, true}}, {{4, true}}});
  // The single high value sits at bar 0 of each row, so it vanishes from the result exactly where
  // that row's second segment starts.
  const Array values = Array::from_list<double>({9, 1, 1, 1, 1, 1, 9, 1, 1, 1, 1, 1, 9, 1, 1, 1, 1, 1}).reshape(Shape{3, 6});
  WindowPeriods window;
  // Longer than the six bars, so any shortening seen in the result comes from the segments.
  window.constant = 10;
  EXPECT_EQ(patterns::hhv_with_layout("HHV", values, window, &layout).to_f64_vector(),
            (std::vector<double>{9, 9, 1, 1, 1, 1, 9, 9, 9, 9, 1, 1, 9, 9, 9, 9, 9, 9}))
      << "row 2 lies beyond the per-row lists and has none of the shared starts";
}

TEST(WindowExtremesInScripts, UseTheRunsBarsAndRetries) {
  // Covers names in other letter case, the short name H for High and a whole Double period that is
  // accepted after a retry.
  const ScriptOutcome outcome = run_with_library(
      "top = HHV(High, 3);\n"
      "ago = llvbars(Low, 4.0);\n"
      "upper = Ref(HHV(H, 2), -1);\n",
      eight_bars());
  ASSERT_TRUE(outcome.ok()) << error_text(outcome);
  EXPECT_EQ(variable(outcome, "top"), "Array(Array[f64; [8]](11, 12, 13, 14, 15, 16, 17, 18))");
  // The lows rise, so the lowest one is the oldest bar of the window: its distance grows to 3 and
  // stays there with period 4.
  EXPECT_EQ(variable(outcome, "ago"), "Array(Array[i64; [8]](0, 1, 2, 3, 3, 3, 3, 3))");
  // Ref with -1 takes the value of the bar before, which leaves the first bar without one.
  EXPECT_EQ(variable(outcome, "upper"), "Array(Array[f64; [8]](NaN, 11, 12, 13, 14, 15, 16, 17))");
}

}  // namespace
}  // namespace zir::testing
