// GAPUP, GAPDOWN, INSIDE and OUTSIDE over the bars of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zir/functions/builtin_fixture.h"

namespace zir::testing {
namespace {

// Feeds small high and low series to the four bar-shape functions and compares the 0 or 1 given
// for each bar. Each table row becomes one BuiltinCalls object on which all four functions run, so
// they are judged on identical bars. The remaining tests cover batches, refusals, arrays of
// unequal length and a script that reassigns High.
struct ShapeCase {
  const char* name;
  std::vector<double> high, low;
  std::string gap_up, gap_down, inside, outside;
};

// Wraps a list of values in the debug form of an integer array: flags("0, 1", 2) gives
// "Array(Array[i64; [2]](0, 1))".
std::string flags(const std::string& values, std::size_t n) {
  return "Array(Array[i64; [" + std::to_string(n) + "]](" + values + "))";
}

TEST(BarShapes, CompareEachBarWithTheOneBefore) {
  // A gap up needs a low above the previous high: 10.5 > 10 gives 1, while 10 against 10 gives 0.
  // The first bar has no predecessor and gives 0. A comparison with NaN is false, so the bar after
  // a NaN high cannot gap up, even at 12.
  const ShapeCase cases[] = {
      {"GapUpOnly", {10, 12, 11}, {9, 10.5, 9.5}, "0, 1, 0", "0, 0, 0", "0, 0, 0", "0, 0, 0"},
      {"OutsideThenInside", {10, 11, 9}, {9, 8, 8.5}, "0, 0, 0", "0, 0, 0", "0, 0, 1", "0, 1, 0"},
      {"GapDown", {10, 8}, {9, 7}, "0, 0", "0, 1", "0, 0", "0, 0"},
      {"EqualPricesNeverCount", {10, 11, 11}, {9, 10, 10}, "0, 0, 0", "0, 0, 0", "0, 0, 0", "0, 0, 0"},
      {"LowEqualToTheHighBeforeIsNoGap", {10, 12}, {9, 10}, "0, 0", "0, 0", "0, 0", "0, 0"},
      {"NaNGivesZero", {10, kNaN, 13}, {9, 11, 12}, "0, 1, 0", "0, 0, 0", "0, 0, 0", "0, 0, 0"},
      {"OneBar", {10}, {9}, "0", "0", "0", "0"},
  };
  for (const ShapeCase& c : cases) {
    const std::size_t n = c.high.size();
    BuiltinCalls calls(bars_with(Array::from_span<double>(c.high, Shape{n}), Array::from_span<double>(c.low, Shape{n}),
                                 Array::from_span<double>(c.low, Shape{n})));
    EXPECT_EQ(calls.show("GAPUP", {}), flags(c.gap_up, n)) << c.name;
    EXPECT_EQ(calls.show("GapDown", {}), flags(c.gap_down, n)) << c.name;
    EXPECT_EQ(calls.show("INSIDE", {}), flags(c.inside, n)) << c.name;
    EXPECT_EQ(calls.show("OUTSIDE", {}), flags(c.outside, n)) << c.name;
  }
}

// The second row starts with low 19, above the 11 that ends the first row. Comparing across rows
// would flag a gap there; the expected 0 shows each row starts anew.
TEST(BarShapes, BatchRowsAreComparedWithinTheirTicker) {
  const Array high = Array::from_list<double>({10, 12, 11, 20, 10, 30}).reshape(Shape{2, 3});
  const Array low = Array::from_list<double>({9, 10.5, 9.5, 19, 9, 25}).reshape(Shape{2, 3});
  BuiltinCalls calls(bars_with(high, low, low));
  EXPECT_EQ(calls.show("GAPUP", {}), "Array(Array[i64; [2, 3]](0, 1, 0, 0, 0, 1))");
  EXPECT_EQ(calls.show("GAPDOWN", {}), "Array(Array[i64; [2, 3]](0, 0, 0, 0, 1, 0))");
}

TEST(BarShapes, RefuseArgumentsAndNeedBars) {
  // Bars are present, so the refusals below can only come from the arguments.
  BuiltinCalls calls(eight_bars());
  EXPECT_EQ(calls.show("GAPUP", {Value(1)}), "error: Invalid arguments for function GAPUP: Expected no arguments");
  EXPECT_EQ(calls.show("OUTSIDE", {f64({1})}), "error: Invalid arguments for function OUTSIDE: Expected no arguments");
  BuiltinCalls without_bars;
  EXPECT_EQ(without_bars.show("INSIDE", {}), "error: Runtime error: No current ticker selected");
  const Array high = Array::from_list<double>({10, 12});
  const Array low = Array::from_list<double>({9, 10, 11});
  BuiltinCalls uneven(bars_with(high, low, low));
  EXPECT_EQ(uneven.show("GAPUP", {}), "error: Runtime error: High and Low must have a value for every bar")
      << "never read past the end of the shorter array";
  // Only two bars are compared. High 12 exceeds the earlier 10, so the second bar is not inside.
  EXPECT_EQ(uneven.show("INSIDE", {}), "Array(Array[i64; [2]](0, 0))") << "a longer Low is read as far as High goes";
}

// If GapUp read the reassigned High, it would compare each low with the previous low, and rising
// lows would give ones.
TEST(BarShapesInScripts, ReadTheBarsNotAReassignedHigh) {
  const ScriptOutcome outcome = run_with_library("High = Low;\nup = GapUp();\n", eight_bars());
  ASSERT_TRUE(outcome.ok()) << error_text(outcome);
  EXPECT_EQ(variable(outcome, "up"), "Array(Array[i64; [8]](0, 0, 0, 0, 0, 0, 0, 0))");
}

}  // namespace
}  // namespace zir::testing
