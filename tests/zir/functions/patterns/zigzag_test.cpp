// ZIG and the peak and trough functions: the marks of the Part's series,
// the line between them, the n-th most recent pivot and the refusals.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zir/functions/builtin_fixture.h"
#include "zir/functions/patterns/zigzag.h"

namespace zir::testing {
namespace {

// Marks are 1 for a peak, -1 for a trough and 0 for any other bar. The first and last bars that
// hold a number are marked even when no swing is large enough.
TEST(ZigZagMarks, FollowTheFirstMoveAndTheLastBar) {
  struct Case {
    std::vector<double> values;
    std::vector<double> marks;
  };
  // Worked through at 10 % for {10, 12, 10.5, 9}: the rise to 12 makes bar 0 a trough, the fall to
  // 10.5 is 12.5 % of 12 and confirms the peak at bar 1, and the last bar closes the falling leg
  // as a trough. In {10, 12, 11.5} the fall is about 4 %, so bar 1 stays unmarked.
  const Case cases[] = {
      {{10, 11.5}, {-1, 1}},
      {{10, 9.5, 9.2, 11}, {-1, 0, 0, 1}},  // the first move is a rise from the low at bar 2
      {{10, 12, 10.5, 9}, {-1, 1, 0, -1}},
      {{10, 12, 11.5}, {-1, 0, -1}},    // the high at bar 1 is never confirmed
      {{10, 10.5, 10.2}, {-1, 0, -1}},  // no swing reaches 10 %
      {{10}, {-1}},
      {{}, {}},
      {{12, 10, 12}, {1, -1, 1}},
      {{10, kNaN, 12}, {-1, 0, 1}},
      // Bars without a value before the first number and after the last one
      // (an indicator's warm-up) take no part and stay unmarked.
      {{kNaN, kNaN, 10, 12, 10.5, 9, kNaN}, {0, 0, -1, 1, 0, -1, 0}},
      {{kNaN, 10, 11.5}, {0, -1, 1}},
      {{kNaN, kNaN}, {0, 0}},
  };
  // Exact equality is enough because the marks are the whole numbers -1, 0 and 1. The series is
  // printed since these cases have no names.
  for (const Case& c : cases) {
    EXPECT_EQ(patterns::compute_zigzag_pivots(c.values, 10.0), c.marks) << ::testing::PrintToString(c.values);
  }
}

// One scripted call and the text it must show, be it the printed array or the refusal.
struct ZigCase {
  const char* name;
  std::string function;
  std::vector<Value> arguments;
  std::string expected;
};

// Lets GoogleTest name the failing case instead of dumping its bytes.
void PrintTo(const ZigCase& c, std::ostream* out) { *out << c.name; }

class ZigZag : public ::testing::TestWithParam<ZigCase> {};

// A new fixture per case keeps the calls independent of each other.
TEST_P(ZigZag, GivesItsResultOrItsRefusal) {
  BuiltinCalls calls(eight_bars());
  EXPECT_EQ(calls.show(GetParam().function, GetParam().arguments), GetParam().expected);
}

// At 10 % this series has troughs at bars 0 and 3 and a peak at bar 1, so one input serves the
// line, peak, trough and n-th pivot cases.
const Value kSwing = f64({10, 12, 10.5, 9});
const std::string kPivotMessage = "Expected (Array, Number) or (Array, Number, Integer)";

// Between pivots ZIG interpolates by bar: from 10 at bar 0 to 11 at bar 3 it rises by a third per
// bar. The pivot functions report 0 until a first pivot exists, and a pivot counts from its own
// bar although the swing confirming it comes later: PEAK shows 12 at bar 1 before the fall at bar
// 2. When fewer than n pivots are known the oldest one is used, so the second trough at bar 1 is
// still 10, and at bar 3, with 10 and 9 known, it is 10 again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZigZag,
    ::testing::Values(
        ZigCase{"LineThroughEveryPivot", "ZIG", {kSwing, Value(10)}, "Array(Array[f64; [4]](10, 12, 10.5, 9))"},
        ZigCase{"StraightBetweenPivots",
                "ZIG",
                {f64({10, 9.5, 9.2, 11}), Value(10)},
                "Array(Array[f64; [4]](10, 10.333333333333334, 10.666666666666666, 11))"},
        ZigCase{
            "UnconfirmedHigh", "ZIG", {f64({10, 12, 11.5}), Value(10.0)}, "Array(Array[f64; [3]](10, 10.75, 11.5))"},
        ZigCase{"OneBar", "ZIG", {f64({7}), Value(5)}, "Array(Array[f64; [1]](0))"},
        ZigCase{"NoBars", "ZIG", {f64({}), Value(5)}, "Array(Array[f64; [0]]())"},
        ZigCase{"MissingBarsAtTheEndsStayMissing",
                "ZIG",
                {f64({kNaN, 10, 12, 10.5, 9, kNaN}), Value(10)},
                "Array(Array[f64; [6]](NaN, 10, 12, 10.5, 9, NaN))"},
        ZigCase{"NoNumberAtAll", "ZIG", {f64({kNaN, kNaN}), Value(10)}, "Array(Array[f64; [2]](NaN, NaN))"},
        ZigCase{"PeakAfterAWarmUp",
                "PEAK",
                {f64({kNaN, 10, 12, 10.5, 9, kNaN}), Value(10)},
                "Array(Array[f64; [6]](0, 0, 12, 12, 12, 12))"},
        ZigCase{"TroughAfterAWarmUp",
                "TROUGH",
                {f64({kNaN, 10, 12, 10.5, 9, kNaN}), Value(10)},
                "Array(Array[f64; [6]](0, 10, 10, 10, 9, 9))"},
        ZigCase{"TroughBarsAfterAWarmUp",
                "TROUGHBARS",
                {f64({kNaN, 10, 12, 10.5, 9, kNaN}), Value(10)},
                "Array(Array[i64; [6]](0, 0, 1, 2, 0, 1))"},
        ZigCase{"IntegersStayIntegers", "ZIG", {i64({10, 20, 10}), Value(10)}, "Array(Array[i64; [3]](10, 20, 10))"},
        ZigCase{"ChangeZero",
                "ZIG",
                {kSwing, Value(0)},
                "error: Invalid arguments for function ZIG: Change percentage must be positive"},
        ZigCase{"ChangeNegative",
                "ZIG",
                {kSwing, Value(-5)},
                "error: Invalid arguments for function ZIG: Change percentage must be positive"},
        ZigCase{"ChangeText",
                "ZIG",
                {kSwing, Value("5")},
                "error: Invalid arguments for function ZIG: Change parameter must be a number"},
        ZigCase{"ZigCount", "ZIG", {kSwing}, "error: Invalid arguments for function ZIG: Expected (Array, Number)"},
        ZigCase{"Peak", "PEAK", {kSwing, Value(10)}, "Array(Array[f64; [4]](0, 12, 12, 12))"},
        ZigCase{"Trough", "TROUGH", {kSwing, Value(10)}, "Array(Array[f64; [4]](10, 10, 10, 9))"},
        ZigCase{"SecondTrough", "TROUGH", {kSwing, Value(10), Value(2)}, "Array(Array[f64; [4]](10, 10, 10, 10))"},
        ZigCase{"PeakBars", "PEAKBARS", {kSwing, Value(10)}, "Array(Array[i64; [4]](0, 0, 1, 2))"},
        ZigCase{"TroughBars", "TROUGHBARS", {kSwing, Value(10)}, "Array(Array[i64; [4]](0, 1, 2, 0))"},
        ZigCase{"NoConfirmedPeak", "PEAK", {f64({10, 12, 11.5}), Value(10)}, "Array(Array[f64; [3]](0, 0, 0))"},
        ZigCase{"MorePeaksAskedThanThereAre",
                "PEAK",
                {f64({10, 12, 10, 12, 10}), Value(10), Value(3)},
                "Array(Array[f64; [5]](0, 12, 12, 12, 12))"},
        ZigCase{"WholeDoubleNComesBackAsInteger",
                "TROUGH",
                {kSwing, Value(10), Value(2.0)},
                "Array(Array[f64; [4]](10, 10, 10, 10))"},
        ZigCase{"IntegerArrayIsRetriedAsFloats",
                "PEAK",
                {i64({10, 12, 10, 9}), Value(10)},
                "Array(Array[f64; [4]](0, 12, 12, 12))"},
        ZigCase{"NZeroIsRefused",
                "PEAK",
                {kSwing, Value(10), Value(0)},
                "error: Invalid arguments for function PEAK: n must be at least 1"},
        ZigCase{"NegativeNIsRefused",
                "TROUGHBARS",
                {kSwing, Value(10), Value(-1)},
                "error: Invalid arguments for function TROUGHBARS: n must be at least 1"},
        ZigCase{"FractionalNIsRefused",
                "PEAKBARS",
                {kSwing, Value(10), Value(2.5)},
                "error: Invalid arguments for function PEAKBARS: n must be a whole number, got 2.5"},
        // A flat row is marked a peak at both ends.
        ZigCase{"BatchRows",
                "PEAK",
                {f64_rows({{10, 12, 10.5, 9}, {10, 10, 10, 10}}), Value(10)},
                "Array(Array[f64; [2, 4]](0, 12, 12, 12, 10, 10, 10, 10))"}),
    [](const auto& info) { return std::string(info.param.name); });

// The n-th most recent pivot per bar, walked with a cursor, equals
// gathering the known pivots afresh at every bar.
TEST(ZigZagPivots, AgreeWithGatheringTheKnownPivotsAtEveryBar) {
  // A fixed seed, so a failure can be reproduced.
  std::mt19937_64 random(5);
  std::normal_distribution<double> step(0.0, 3.0);
  for (int round = 0; round < 50; ++round) {
    std::vector<double> v(80);
    double price = 100;
    // The step is added to the running price first and the sum is then stored, which makes the
    // series a random walk starting near 100.
    for (double& x : v) x = price += step(random);
    // The expected values start from the same marks the built-ins use, so this test checks which
    // pivot is chosen, not where pivots are placed. The 4.0 must agree with the change passed to
    // the calls below.
    const std::vector<double> marks = patterns::compute_zigzag_pivots(v, 4.0);
    const Value series(Array::from_span<double>(v, Shape{v.size()}));
    // Covers the latest pivot, an earlier one and a count large enough that early bars have too
    // few pivots and fall back to the oldest.
    for (const std::int64_t nth : {1, 2, 5}) {
      std::vector<double> peak(v.size());
      std::vector<std::int64_t> trough_bars(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) {
        std::vector<std::size_t> peaks, troughs;
        // Pivots after bar i are left out, though a pivot at bar i itself counts.
        for (std::size_t j = 0; j <= i; ++j) {
          // The thresholds halfway between the marks sort the doubles into peaks, troughs and
          // unmarked bars.
          if (marks[j] > 0.5) peaks.push_back(j);
          if (marks[j] < -0.5) troughs.push_back(j);
        }
        // Counts back from the newest: with pivots at {3, 9, 14}, n = 2 gives 9, and n = 5 falls
        // back to 3. The list must not be empty, which both callers below check first.
        const auto pick = [&](const std::vector<std::size_t>& known) {
          return known.size() >= static_cast<std::size_t>(nth) ? known[known.size() - nth] : known[0];
        };
        // The pivot is a position, so the peak's value is looked up in the series.
        peak[i] = peaks.empty() ? 0.0 : v[pick(peaks)];
        // The result is a distance in bars; 0 therefore means either a trough at this bar or no
        // trough so far.
        trough_bars[i] = troughs.empty() ? 0 : static_cast<std::int64_t>(i - pick(troughs));
      }
      BuiltinCalls calls;
      // Compared exactly, as the peak is a copy of a series value and not a computed one.
      EXPECT_EQ(calls.call("PEAK", {series, Value(4), Value(nth)}).get_if<Array>()->to_f64_vector(), peak);
      EXPECT_EQ(calls.call("TROUGHBARS", {series, Value(4), Value(nth)}).get_if<Array>()->to_i64_vector(),
                trough_bars);
    }
  }
}

TEST(ZigZagInScripts, RunThroughTheEvaluator) {
  // The function names are written in another letter case than in the tables above, so name lookup
  // is exercised as well.
  const ScriptOutcome outcome = run_with_library("line = Zig(C, 5);\nlast = PeakBars(C, 5);\n", eight_bars());
  ASSERT_TRUE(outcome.ok()) << error_text(outcome);
  // With a steady rise only the two ends are pivots, and the straight line between them passes
  // through each close.
  EXPECT_EQ(variable(outcome, "line"), "Array(Array[f64; [8]](10, 11, 12, 13, 14, 15, 16, 17))");
  // Zero for two reasons: before the last bar no peak exists, and at the last bar the peak is that
  // bar.
  EXPECT_EQ(variable(outcome, "last"), "Array(Array[i64; [8]](0, 0, 0, 0, 0, 0, 0, 0))");
}

}  // namespace
}  // namespace zir::testing
