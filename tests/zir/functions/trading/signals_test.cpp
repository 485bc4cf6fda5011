// The signal built-ins: shifts, crossings, choices, latches, bars since,
// sampled values and the last value, per bar and row by row in a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zir/functions/builtin_fixture.h"
#include "zir/functions/trading/crossing_kernels.h"
#include "zir/functions/trading/trading_handlers.h"
#include "zir/value/zir_object.h"

namespace zir::testing {
namespace {

// One call of a built-in and the text it should give. Results and refusals are both text, so a
// single test body serves all the tables below.
struct Case {
  // Becomes the last part of the test's name through the lambda at the end of each table.
  // GoogleTest accepts only letters, digits and underscores there, and the names must differ
  // within one table.
  const char* name;
  // The letter case is free: the Ref table calls both "REF" and "Ref".
  std::string function;
  std::vector<Value> arguments;
  std::string expected;  // the result's debug form, or "error: " and the text
};

// GoogleTest finds this function by the type of the parameter. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The fixture holds nothing; it ties the one test body to the tables that are instantiated below.
class Signals : public ::testing::TestWithParam<Case> {};

// Each case gets a new run of eight bars, so no case sees what another left behind. Most cases
// bring arrays of their own length, and the run's bars matter only where a plain number must be
// spread, as in NumberIsSpreadOverTheBars.
TEST_P(Signals, GiveTheirResultOrTheirRefusal) {
  const Case& c = GetParam();
  BuiltinCalls calls(eight_bars());
  EXPECT_EQ(calls.show(c.function, c.arguments), c.expected);
}

// Gives the debug form of an array of rank 1: arr("u8", 3, "0, 1, 0") is "Array(Array[u8; [3]](0,
// 1, 0))". Expected batches are written out in full, since their shape has two numbers.
std::string arr(const std::string& type, std::size_t n, const std::string& values) {
  return "Array(Array[" + type + "; [" + std::to_string(n) + "]](" + values + "))";
}

// A negative offset looks back: with -3 the value of bar 0 appears at bar 3. Bars without a source
// get NaN in a float array and 0 in an integer one, which has no NaN. The smallest 64-bit integer
// is there because negating it overflows, so its distance cannot be found by a plain change of
// sign.
INSTANTIATE_TEST_SUITE_P(
    Ref, Signals,
    ::testing::Values(
        Case{"LooksBack", "REF", {f64({1, 2, 3, 4, 5}), Value(-3)}, arr("f64", 5, "NaN, NaN, NaN, 1, 2")},
        Case{"LooksForward", "Ref", {f64({1, 2, 3, 4, 5}), Value(2)}, arr("f64", 5, "3, 4, 5, NaN, NaN")},
        Case{"ShiftAsLongAsTheSeries", "REF", {f64({1, 2, 3, 4, 5}), Value(-5)},
             arr("f64", 5, "NaN, NaN, NaN, NaN, NaN")},
        Case{"ShiftBeyondTheSeries", "REF", {f64({1, 2, 3, 4, 5}), Value(7)}, arr("f64", 5, "NaN, NaN, NaN, NaN, NaN")},
        Case{"SmallestOffset", "REF", {f64({1, 2}), Value(std::numeric_limits<std::int64_t>::min())},
             arr("f64", 2, "NaN, NaN")},
        Case{"IntegersFillWithZero", "REF", {i64({7, 8, 9}), Value(-1)}, arr("i64", 3, "0, 7, 8")},
        Case{"WholeDoubleOffsetComesBackAsInteger", "REF", {f64({1, 2, 3}), Value(-1.0)}, arr("f64", 3, "NaN, 1, 2")},
        Case{"FractionalOffsetIsRefused", "REF", {f64({1, 2, 3}), Value(-1.5)},
             "error: Invalid arguments for function REF: period must be a whole number, got -1.5"},
        Case{"TextOffsetIsRefused", "REF", {f64({1, 2, 3}), Value("1")},
             "error: Invalid arguments for function REF: Expected (Array, Number)"},
        Case{"BatchRowsShiftAlongTheBars", "REF", {f64_rows({{1, 2, 3}, {4, 5, 6}}), Value(-1)},
             "Array(Array[f64; [2, 3]](NaN, 1, 2, NaN, 4, 5))"},
        Case{"WrongCount", "REF", {f64({1})}, "error: Invalid arguments for function REF: Expected (Array, Number)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cross needs a above b now and at or below b on the bar before. In the first case bar 1 has 3
// over 2 after 1 against 2, and bar 2 is only a tie. Two integer arrays treat the bar before the
// first as zeros, so 5 over 1 counts at bar 0; as soon as one side is a float, bar 0 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cross, Signals,
    ::testing::Values(
        Case{"CrossesOnlyWhenItWasAtOrBelow", "CROSS", {f64({1, 3, 3}), f64({2, 2, 3})}, arr("u8", 3, "0, 1, 0")},
        Case{"FloatBarZeroIsNeverACross", "CROSS", {f64({5, 6}), f64({1, 1})}, arr("u8", 2, "0, 0")},
        Case{"IntegerBarZeroCrossesFromZero", "CROSS", {i64({5, 6}), i64({1, 1})}, arr("u8", 2, "1, 0")},
        Case{"MixedTypesCompareAsFloats", "CROSS", {i64({5, 0, 6}), f64({1, 1, 1})}, arr("u8", 3, "0, 0, 1")},
        Case{"NumberIsSpreadOverTheBars", "CROSS", {f64({9, 11, 12, 9, 13, 14, 15, 16}), Value(10)},
             arr("u8", 8, "0, 1, 0, 0, 1, 0, 0, 0")},
        Case{"NaNNeverCrosses", "CROSS", {f64({1, kNaN, 3}), f64({2, 2, 2})}, arr("u8", 3, "0, 0, 0")},
        Case{"WrongCount", "CROSS", {f64({1})}, "error: Invalid arguments for function CROSS: Expected (Array, Array)"},
        Case{"SeriesAgainstBatch", "CROSS", {f64({1, 2}), f64_rows({{1, 2}})},
             "error: Invalid arguments for function CROSS: Arrays must have the same dimensions"}),
    [](const auto& info) { return std::string(info.param.name); });

// A single condition returns the chosen part untouched, even a string, while an array condition
// builds an array and needs numeric or Null parts. Its element type comes from both parts: whole
// numbers give i64, Null brings NaN and so f64, bytes with bytes stay u8, and f32 wins over a
// number. A NaN condition is false, but any other non-zero value is true, -0.5 included.
INSTANTIATE_TEST_SUITE_P(
    IIf, Signals,
    ::testing::Values(
        Case{"ScalarConditionReturnsAPartAsItIs", "IIF", {Value(1), Value("x"), Value("y")}, "String(\"x\")"},
        Case{"NaNScalarIsFalse", "IIF", {Value(kNaN), Value(1), Value(2)}, "Integer(2)"},
        Case{"BooleanCondition", "IIF", {Value(false), Value(1), Value(2)}, "Integer(2)"},
        Case{"IntegersGiveI64", "IIF", {f64({1, 0, 2}), Value(1), Value(2)}, arr("i64", 3, "1, 2, 1")},
        Case{"NullGivesNaN", "IIF", {f64({1, 0}), Value(1), Value()}, arr("f64", 2, "1, NaN")},
        Case{"NaNConditionPicksTheFalsePart", "IIF", {f64({kNaN, -0.5}), Value(1), Value(2)}, arr("i64", 2, "2, 1")},
        Case{"IntegerConditionTestsNonZero", "IIF", {u8({0, 3}), Value(1.5), Value(2)}, arr("f64", 2, "2, 1.5")},
        Case{"BytesStayBytes", "IIF", {u8({1, 0}), u8({7, 7}), u8({9, 9})}, arr("u8", 2, "7, 9")},
        Case{"SingleFloatsWin", "IIF", {u8({1, 0}), f32({1.5F, 1.5F}), Value(2)}, arr("f32", 2, "1.5, 2")},
        Case{"OtherIntegerMixesBecomeF64", "IIF", {u8({1, 0}), u8({7, 7}), i64({9, 9})}, arr("f64", 2, "7, 9")},
        Case{"WrongCount", "IIF", {Value(1), Value(2)},
             "error: Invalid arguments for function IIF: Expected (Condition, TruePart, FalsePart)"},
        Case{"StringCondition", "IIF", {Value("yes"), Value(1), Value(2)},
             "error: Invalid arguments for function IIF: First argument must be boolean or array"},
        Case{"StringPart", "IIF", {f64({1}), Value("a"), Value(2)},
             "error: Invalid arguments for function IIF: TruePart/FalsePart must be number, array, or Null"},
        Case{"PartOfAnotherShape", "IIF", {f64({1, 0}), f64({1, 2, 3}), Value(2)},
             "error: Invalid arguments for function IIF: Array dimensions must match"}),
    [](const auto& info) { return std::string(info.param.name); });

// In FlipHoldsUntilReset bar 3 has both signals, and the reset wins. ExRem works the other way
// round: a bar with both still gives its signal and arms the next one, so 1, 1, 1 with a reset at
// bar 0 yields 1, 1, 0. A span of 2 silences the two bars after a signal. NaN counts as true in
// Flip, unlike in IIf.
INSTANTIATE_TEST_SUITE_P(
    Latches, Signals,
    ::testing::Values(
        Case{"FlipHoldsUntilReset", "FLIP", {f64({1, 0, 0, 1}), f64({0, 0, 1, 1})}, arr("u8", 4, "1, 1, 0, 0")},
        Case{"FlipNaNCountsAsTrue", "FLIP", {f64({kNaN, 0}), f64({0, 0})}, arr("u8", 2, "1, 1")},
        Case{"ExRemDropsRepeats", "EXREM", {f64({1, 1, 0, 1}), f64({0, 0, 1, 0})}, arr("u8", 4, "1, 0, 0, 1")},
        Case{"ExRemResetOnTheSignalBarRearms", "EXREM", {f64({1, 1, 1}), f64({1, 0, 0})}, arr("u8", 3, "1, 1, 0")},
        Case{"ExRemShapes",
             "EXREM",
             {f64({1, 1}), f64({1, 1, 1})},
             "error: Invalid arguments for function EXREM: Arrays must have the same dimensions"},
        Case{"ExRemSpanOfTwo", "EXREMSPAN", {f64({1, 1, 1, 1}), Value(2)}, arr("u8", 4, "1, 0, 0, 1")},
        Case{"ExRemSpanZeroStillDropsTheNextBar",
             "EXREMSPAN",
             {f64({1, 1, 1, 1}), Value(0)},
             arr("u8", 4, "1, 0, 1, 0")},
        // A negative span is a count beyond any series: only the first signal stays.
        Case{"ExRemSpanNegativeKeepsOnlyTheFirstSignal",
             "EXREMSPAN",
             {f64({0, 1, 1, 0, 1, 1}), Value(-1)},
             arr("u8", 6, "0, 1, 0, 0, 0, 0")},
        Case{"ExRemSpanSmallestSpan",
             "EXREMSPAN",
             {f64({1, 0, 1}), Value(std::numeric_limits<std::int64_t>::min())},
             arr("u8", 3, "1, 0, 0")},
        Case{"ExRemSpanNeedsAnInteger",
             "EXREMSPAN",
             {f64({1}), Value("2")},
             "error: Invalid arguments for function EXREMSPAN: Expected (Array, Integer)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bars before the first true one give 0, the same as a true bar itself. In the compare case bar 3
// looks for an earlier a above its own b of 4: bars 2 and 1 hold 2 and 1, bar 0 holds 5, so the
// answer is 3. The current bar's a is not considered.
INSTANTIATE_TEST_SUITE_P(
    BarsSince, Signals,
    ::testing::Values(
        Case{"CountsFromTheLastTrueBar", "BARSSINCE", {f64({0, 0, 1, 0, 0})}, arr("u32", 5, "0, 0, 0, 1, 2")},
        Case{"NaNIsTrue", "BARSSINCE", {f64({1, 0, kNaN, 0})}, arr("u32", 4, "0, 1, 0, 1")},
        Case{"WrongKind", "BARSSINCE", {Value("c")}, "error: Invalid arguments for function BarsSince: Expected (Array)"},
        Case{"CompareEarlierAWithCurrentB", "BARSSINCECOMPARE", {f64({5, 1, 2, 3}), Value(">"), f64({0, 4, 0, 4})},
             arr("u32", 4, "0, 1, 1, 3")},
        Case{"CompareBadOperator", "BARSSINCECOMPARE", {f64({1, 2}), Value("=="), f64({1, 2})},
             "error: Invalid arguments for function BarsSinceCompare: Invalid comparison operator. Must be '>', "
             "'<', '>=', or '<='"},
        Case{"CompareShapes", "BARSSINCECOMPARE", {f64({1, 2}), Value(">"), f64({1})},
             "error: Invalid arguments for function BarsSinceCompare: Arrays must have the same dimensions"},
        Case{"CompareKinds", "BARSSINCECOMPARE", {f64({1, 2}), Value(1), f64({1, 2})},
             "error: Invalid arguments for function BarsSinceCompare: Expected (Array, String, Array)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Positive n counts occurrences back from the bar, the bar included; negative n counts those
// strictly after it. With hits at bars 1 and 3 and n = -1, bar 1 therefore gives 13, not its own
// 11. A missing occurrence is NaN for floats and 0 for i64. Bytes turn into f64 only if there is a
// gap to show.
INSTANTIATE_TEST_SUITE_P(
    ValueWhen, Signals,
    ::testing::Values(
        Case{"MostRecentOccurrence", "VALUEWHEN", {f64({0, 1, 0, 1, 0}), f64({10, 11, 12, 13, 14})},
             arr("f64", 5, "NaN, 11, 11, 13, 13")},
        Case{"SecondMostRecent", "VALUEWHEN", {f64({0, 1, 0, 1, 0}), f64({10, 11, 12, 13, 14}), Value(2)},
             arr("f64", 5, "NaN, NaN, NaN, 11, 11")},
        Case{"ZeroIsTheMostRecent", "VALUEWHEN", {f64({1, 0}), f64({10, 11}), Value(0)}, arr("f64", 2, "10, 10")},
        Case{"NextOccurrence", "VALUEWHEN", {f64({0, 1, 0, 1, 0}), f64({10, 11, 12, 13, 14}), Value(-1)},
             arr("f64", 5, "11, 13, 13, NaN, NaN")},
        Case{"SecondNextOccurrence", "VALUEWHEN", {f64({0, 1, 0, 1, 0}), f64({10, 11, 12, 13, 14}), Value(-2)},
             arr("f64", 5, "13, NaN, NaN, NaN, NaN")},
        Case{"IntegersFillWithZero", "VALUEWHEN", {f64({0, 1}), i64({5, 6})}, arr("i64", 2, "0, 6")},
        Case{"BytesWithAGapBecomeFloats", "VALUEWHEN", {f64({0, 1}), u8({5, 6})}, arr("f64", 2, "NaN, 6")},
        Case{"BytesWithoutAGapStayBytes", "VALUEWHEN", {f64({1, 1}), u8({5, 6})}, arr("u8", 2, "5, 6")},
        Case{"WrongCount", "VALUEWHEN", {f64({1})},
             "error: Invalid arguments for function ValueWhen: Expected (Expression, Array, n=1)"},
        Case{"ThirdNotInteger", "VALUEWHEN", {f64({1}), f64({1}), Value("1")},
             "error: Invalid arguments for function ValueWhen: Third argument must be an integer"},
        Case{"FirstNotArray", "VALUEWHEN", {Value("c"), f64({1})},
             "error: Invalid arguments for function ValueWhen: First argument must be an array"},
        Case{"SecondNotArray", "VALUEWHEN", {f64({1}), Value("v")},
             "error: Invalid arguments for function ValueWhen: Second argument must be an array"}),
    [](const auto& info) { return std::string(info.param.name); });

// The large integer is 2 to the power 53 plus 1, which a double cannot hold, so an integer array
// must not pass through floating point on its way out. NaN reads as 0. A batch gives an array with
// one value per ticker, but a batch of a single row gives a plain number.
INSTANTIATE_TEST_SUITE_P(
    LastValue, Signals,
    ::testing::Values(Case{"FloatNaNReadsAsZero", "LASTVALUE", {f64({1, kNaN})}, "Double(0.0)"},
                      Case{"Float", "LASTVALUE", {f64({1, 2.5})}, "Double(2.5)"},
                      Case{"IntegerArrayGivesAnInteger", "LASTVALUE", {i64({1, 9007199254740993})},
                           "Integer(9007199254740993)"},
                      Case{"BatchGivesOneValuePerTicker", "LASTVALUE", {f64_rows({{1, 2}, {3, kNaN}, {5, 6}})},
                           arr("f64", 3, "2, 0, 6")},
                      Case{"OneRowBatchGivesAScalar", "LASTVALUE", {f64_rows({{1, 2}})}, "Double(2.0)"},
                      Case{"WrongKind", "LASTVALUE", {Value("c")},
                           "error: Invalid arguments for function LASTVALUE: Expected (Array)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every bar-walking signal function computes the rows of a batch as if each
// ticker ran alone.
TEST(SignalsInABatch, EachRowIsItsOwnSeries) {
  BuiltinCalls calls;
  // The rows are chosen to show state that leaks between tickers. Flip ends the first row set,
  // while the second row starts with neither signal: a latch carried over would give 1 there
  // instead of 0.
  const std::vector<std::vector<double>> a = {{1, 1, 0, 1}, {0, 1, 1, 0}, {1, 0, 0, 0}};
  const std::vector<std::vector<double>> b = {{0, 0, 1, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}};
  // Joins the rows one after the other, which is the memory order of a batch. All rows must have
  // the same length, since the shape takes its bar count from the first.
  const auto batch = [](const std::vector<std::vector<double>>& rows) {
    std::vector<double> all;
    for (const auto& row : rows) all.insert(all.end(), row.begin(), row.end());
    return Value(Array::from_vector(std::move(all), Shape{rows.size(), rows[0].size()}));
  };
  // Rank 1 and not a batch of one row, because LastValue, for one, treats single series as its own
  // form.
  const auto series = [](const std::vector<double>& row) { return Value(Array::from_span<double>(row, Shape{row.size()})); };
  for (const char* name : {"FLIP", "EXREM", "VALUEWHEN", "BARSSINCECOMPARE"}) {
    const bool compare = std::string(name) == "BARSSINCECOMPARE";
    // BarsSinceCompare takes its operator between the two arrays; the other functions here take
    // just the pair.
    const auto args = [&](const Value& x, const Value& y) {
      return compare ? std::vector<Value>{x, Value(">="), y} : std::vector<Value>{x, y};
    };
    const Value whole = calls.call(name, args(batch(a), batch(b)));
    // The reference points into whole, so that value has to outlive the checks on its rows.
    const Array& result = *whole.get_if<Array>();
    // ASSERT, since the loop below takes rows from the result and needs the shape to be right.
    ASSERT_EQ(result.shape(), (Shape{3, 4})) << name;
    for (std::size_t r = 0; r < a.size(); ++r) {
      const Value alone = calls.call(name, args(series(a[r]), series(b[r])));
      // Comparing debug texts checks the element type, the shape and every value at once, and NaN
      // equals NaN there, which a numeric comparison would deny.
      EXPECT_EQ(Value(result.row(r)).debug_string(), alone.debug_string()) << name << " row " << r;
    }
  }
  for (const char* name : {"BARSSINCE", "LASTVALUE"}) {
    // The array is copied out here, because the value returned by call is a temporary that ends
    // with this statement; a reference would dangle.
    const Array result = *calls.call(name, {batch(a)}).get_if<Array>();
    for (std::size_t r = 0; r < a.size(); ++r) {
      const Value alone = calls.call(name, {series(a[r])});
      // LastValue gives one number per ticker, BarsSince a row per ticker.
      const Value row = result.rank() == 1 ? Value(result.element_f64(r)) : Value(result.row(r));
      EXPECT_EQ(row.debug_string(), alone.debug_string()) << name << " row " << r;
    }
  }
}

// BarsSinceCompare finds its bar by a search along a chain of earlier
// extremes; it must agree with scanning back from every bar, for every
// operator, with ties, repeats and NaN.
TEST(SignalsBarsSinceCompare, AgreesWithScanningBackFromEveryBar) {
  // The seed is fixed, so a failing round can be run again with the same numbers.
  std::mt19937 random(7);
  // With only seven levels, ties and repeated values turn up all the time, and those are the cases
  // where a strict and a non-strict operator part ways.
  std::uniform_int_distribution<int> level(0, 6);
  for (int round = 0; round < 40; ++round) {
    // The lengths run from 1 to 118 in steps of three, so the single bar without any earlier one
    // is included.
    const std::size_t n = 1 + static_cast<std::size_t>(round) * 3;
    std::vector<double> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The first draw decides on NaN, about one value in seven, and a second draw gives the
      // number. The value can therefore be 6 as well.
      a[i] = level(random) == 6 ? kNaN : level(random);
      b[i] = level(random) == 6 ? kNaN : level(random);
    }
    for (const std::string op : {">", "<", ">=", "<="}) {
      // A bar for which no earlier bar qualifies keeps 0, and so does bar 0.
      std::vector<double> expected(n, 0.0);
      for (std::size_t i = 1; i < n; ++i) {
        // The condition tests j before lowering it, so the body sees i - 1 down to 0 and the
        // unsigned index does not wrap inside it.
        for (std::size_t j = i; j-- > 0;) {
          // The a of the earlier bar is compared with the b of the current one. NaN on either side
          // makes all four operators false, so such a bar never qualifies.
          const bool holds = op == ">"    ? a[j] > b[i]
                             : op == "<"  ? a[j] < b[i]
                             : op == ">=" ? a[j] >= b[i]
                                          : a[j] <= b[i];
          if (holds) {
            // Scanning starts next to the bar, so the first match is the nearest, and leaving the
            // loop keeps a farther one from replacing it.
            expected[i] = static_cast<double>(i - j);
            break;
          }
        }
      }
      BuiltinCalls calls;
      const Value got = calls.call("BARSSINCECOMPARE", {Value(Array::from_span<double>(a, Shape{n})), Value(op),
                                                       Value(Array::from_span<double>(b, Shape{n}))});
      EXPECT_EQ(got.get_if<Array>()->to_f64_vector(), expected) << "operator " << op << " round " << round;
    }
  }
}

// Cross over long rows (sixteen bars a step where it can) agrees with the
// comparison of every bar and the one before, with ties, repeats, infinities
// and NaN on either side, crossings on every position of a step and rows of
// every length, batch rows included.
TEST(SignalsCross, AgreesWithComparingEveryBarAndTheOneBefore) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> level(0, 7);
  // Values 0 to 5, minus infinity and NaN. Unlike the test above, a single draw decides both the
  // kind and the number.
  const auto draw = [&] {
    const int x = level(random);
    return x == 7 ? kNaN : x == 6 ? -std::numeric_limits<double>::infinity() : static_cast<double>(x);
  };
  for (int round = 0; round < 90; ++round) {
    // The lengths go from 1 to 90 without a gap, so every possible rest after whole steps of
    // sixteen occurs. The number of rows cycles through 1, 2 and 3.
    const std::size_t n = 1 + static_cast<std::size_t>(round);
    const std::size_t rows = 1 + static_cast<std::size_t>(round % 3);
    std::vector<double> a(rows * n), b(rows * n);
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = draw();
      b[i] = draw();
    }
    std::vector<double> expected(rows * n, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t i = 1; i < n; ++i) {
        // The arrays are flat, and bar i of row r lies at r * n + i. Since i starts at 1, k - 1
        // stays within the row; at bar 0 it would be the last bar of another ticker.
        const std::size_t k = r * n + i;
        // A NaN in any of the four values makes one of the comparisons false and the result 0.
        expected[k] = a[k] > b[k] && a[k - 1] <= b[k - 1] ? 1.0 : 0.0;
      }
    }
    // A single row is passed as a plain series, so that both forms of input are covered.
    const Shape shape = rows == 1 ? Shape{n} : Shape{rows, n};
    BuiltinCalls calls;
    const Value got =
        calls.call("CROSS", {Value(Array::from_span<double>(a, shape)), Value(Array::from_span<double>(b, shape))});
    EXPECT_EQ(got.get_if<Array>()->to_f64_vector(), expected) << "round " << round;
  }
}

// Every crossing kernel (the baseline and, where the processor runs them,
// the wide ones) writes what the plain loop gives on the bars it covers, and
// leaves the bars past its last step alone.
TEST(SignalsCross, EveryKernelGivesThePlainLoopsBytes) {
  namespace kernels = trading::crossing_kernels;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> level(0, 7);
  // Halves from 0 to 2.5, with plus infinity in place of the minus infinity used above, and NaN.
  const auto draw = [&] {
    const int x = level(random);
    return x == 7 ? kNaN : x == 6 ? std::numeric_limits<double>::infinity() : static_cast<double>(x) * 0.5;
  };
  using Kernel = std::size_t (*)(const double*, const double*, std::uint8_t*, std::size_t);
  std::vector<std::pair<const char*, Kernel>> all = {{"baseline", kernels::f64_crossings_baseline},
                                                     {"chosen", kernels::f64_crossings}};
  // The wide kernels are called only after asking the processor, since running an instruction it
  // lacks would end the whole test program.
  if (kernels::avx_available()) all.emplace_back("avx", kernels::f64_crossings_avx);
  if (kernels::avx2_available()) all.emplace_back("avx2", kernels::f64_crossings_avx2);
  // The lengths sit around multiples of sixteen. Bar 0 has no bar before it, so 17 bars hold
  // exactly one full step of sixteen comparisons, and 33 hold two.
  for (const std::size_t n : {1, 2, 16, 17, 18, 32, 33, 47, 100, 257}) {
    std::vector<double> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = draw();
      b[i] = draw();
    }
    for (const auto& [name, kernel] : all) {
      // A kernel writes 0 or 1, so a 9 that is still there afterwards marks a byte it did not
      // touch.
      std::vector<std::uint8_t> out(n, 9);
      // The kernel returns the first bar it did not handle: bars 1 up to but not including done
      // are written, and the caller has to finish the rest.
      const std::size_t done = kernel(a.data(), b.data(), out.data(), n);
      ASSERT_GE(done, 1U);
      ASSERT_LE(done, n);
      // The same as n - done being at most 15: a rest of sixteen bars or more would mean that a
      // whole step was left out. With 33 bars done must be at least 18.
      EXPECT_GE(done + 16, n + 1) << name << " covers too little of " << n;
      for (std::size_t i = 1; i < n; ++i) {
        const std::uint8_t expected = i < done ? (a[i] > b[i] && a[i - 1] <= b[i - 1] ? 1 : 0) : 9;
        ASSERT_EQ(out[i], expected) << name << " bar " << i << " of " << n;
      }
      // Bar 0 counts as covered, yet the kernel does not write it; its value is left to the
      // caller.
      EXPECT_EQ(out[0], 9) << name;
    }
  }
}

// The kernel that takes both ways at once writes, on the bars it covers,
// what the plain loop gives each way, and leaves the bars past its last step
// alone.
TEST(SignalsCross, BothWaysKernelGivesThePlainLoopsBytes) {
  namespace kernels = trading::crossing_kernels;
  // This kernel has no narrower variant in the test, so without AVX2 there is nothing to compare.
  if (!kernels::avx2_available()) GTEST_SKIP() << "the kernel needs AVX2";
  std::mt19937 random(9);
  std::uniform_int_distribution<int> level(0, 7);
  const auto draw = [&] {
    const int x = level(random);
    return x == 7 ? kNaN : x == 6 ? -std::numeric_limits<double>::infinity() : static_cast<double>(x) * 0.5;
  };
  for (const std::size_t n : {1, 2, 16, 17, 18, 32, 33, 47, 100, 257}) {
    std::vector<double> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = draw();
      b[i] = draw();
    }
    // Each direction has its own output filled with the mark 9, so a byte written to the wrong one
    // is noticed.
    std::vector<std::uint8_t> up(n, 9), down(n, 9);
    // One return value stands for both directions, so up and down stop at the same bar.
    const std::size_t done = kernels::f64_crossings_both_avx2(a.data(), b.data(), up.data(), down.data(), n);
    ASSERT_GE(done, 1U);
    ASSERT_LE(done, n);
    EXPECT_GE(done + 16, n + 1) << "covers too little of " << n;
    for (std::size_t i = 1; i < n; ++i) {
      const bool past = i >= done;
      ASSERT_EQ(up[i], past ? 9 : a[i] > b[i] && a[i - 1] <= b[i - 1] ? 1 : 0) << "up, bar " << i << " of " << n;
      // The second direction is the same rule with a and b exchanged: b above a now and at or
      // below it before. A bar cannot cross both ways, as a > b and b > a exclude each other, but
      // a tie on the bar before allows either.
      ASSERT_EQ(down[i], past ? 9 : b[i] > a[i] && b[i - 1] <= a[i - 1] ? 1 : 0) << "down, bar " << i << " of " << n;
    }
    EXPECT_EQ(up[0], 9);
    EXPECT_EQ(down[0], 9);
  }
}

// Every crossing kernel, the ways of the both-ways kernel each on its own,
// on rows of every length from 0 to 67 that start anywhere in memory (input
// and output slices shifted off their alignment): what the plain loop gives
// on the bars a kernel covers, nothing written anywhere else.
TEST(SignalsCross, EveryKernelOnUnalignedRowsOfEveryLength) {
  namespace kernels = trading::crossing_kernels;
  using Kernel = std::size_t (*)(const double*, const double*, std::uint8_t*, std::size_t);
  // Gives every kernel one common form, so that the loops below need no special case for the
  // kernel with two outputs.
  struct Way {
    const char* name;
    // False when the processor lacks the instructions; the entry is then skipped and its kernel is
    // never called.
    bool available;
    Kernel kernel;
    bool rising;  // a over b; else b over a
  };
  // Runs both ways but keeps only the first output. The lambda captures nothing, so it converts to
  // the plain function pointer that Kernel asks for. The scratch row is one byte longer than
  // needed, so that it is not empty for a row of no bars.
  const auto up_of_both = [](const double* a, const double* b, std::uint8_t* out, std::size_t n) {
    std::vector<std::uint8_t> other(n + 1, 7);
    return kernels::f64_crossings_both_avx2(a, b, out, other.data(), n);
  };
  const auto down_of_both = [](const double* a, const double* b, std::uint8_t* out, std::size_t n) {
    std::vector<std::uint8_t> other(n + 1, 7);
    return kernels::f64_crossings_both_avx2(a, b, other.data(), out, n);
  };
  // Listing a wide kernel only takes its address, which is harmless on any processor; the flag
  // beside it guards the call.
  const Way ways[] = {
      {"baseline", true, kernels::f64_crossings_baseline, true},
      {"chosen", true, kernels::f64_crossings, true},
      {"avx", kernels::avx_available(), kernels::f64_crossings_avx, true},
      {"avx2", kernels::avx2_available(), kernels::f64_crossings_avx2, true},
      {"both ways, up", kernels::avx2_available(), up_of_both, true},
      {"both ways, down", kernels::avx2_available(), down_of_both, false},
  };
  std::mt19937 random(17);
  std::uniform_int_distribution<int> level(0, 8);
  // Minus zero is among the values because it compares equal to zero: 0.0 against -0.0 is a tie,
  // and a kernel that looked at bits instead would see a difference.
  const auto draw = [&] {
    const int x = level(random);
    return x == 8 ? kNaN : x == 7 ? kInf : x == 6 ? -kInf : x == 5 ? -0.0 : static_cast<double>(x) * 0.5;
  };
  // Spare elements that give the shifted rows room and let stray writes land in memory the test
  // owns, where they can be seen.
  constexpr std::size_t kGuard = 8;
  // The longest rows hold four steps of sixteen after bar 0 and up to two more bars, and the empty
  // row is included.
  for (std::size_t n = 0; n <= 67; ++n) {
    // Shifts of 0 to 3 doubles are 0 to 24 bytes, every place within a vector of 32 bytes at which
    // a double can start.
    for (std::size_t shift = 0; shift < 4; ++shift) {
      std::vector<double> a(n + kGuard), b(n + kGuard);
      for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = draw();
        b[i] = draw();
      }
      const double* x = a.data() + shift;
      const double* y = b.data() + shift;
      for (const Way& way : ways) {
        if (!way.available) continue;
        // The row starts 8 + shift bytes into the buffer and leaves at least 5 marked bytes behind
        // it, so writes just before or after the row are caught.
        std::vector<std::uint8_t> out(n + 2 * kGuard, 9);
        std::uint8_t* row = out.data() + kGuard + shift;
        const std::size_t done = way.kernel(x, y, row, n);
        const std::string where =
            std::string(way.name) + ", " + std::to_string(n) + " bars shifted by " + std::to_string(shift);
        // Even for an empty row the kernel returns at least 1, which is why the upper bound below
        // is the larger of n and 1.
        ASSERT_GE(done, 1U) << where;
        ASSERT_LE(done, std::max<std::size_t>(n, 1)) << where;
        ASSERT_GE(done + 16, n + 1) << where << ": covers too little";
        // Goes over the whole buffer and not just the row, so that the guard bytes are checked
        // too.
        for (std::size_t i = 0; i < out.size(); ++i) {
          // The index within the row is signed, because bytes in front of the row have negative
          // ones: with shift 0, byte 0 is bar -8. Unsigned, they would wrap around to huge bars.
          const std::ptrdiff_t bar = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuard + shift);
          std::uint8_t expected = 9;
          if (bar >= 1 && static_cast<std::size_t>(bar) < done) {
            const std::size_t k = static_cast<std::size_t>(bar);
            // For the falling direction the two inputs change places, and the rule below stays the
            // same.
            const double now_a = way.rising ? x[k] : y[k];
            const double now_b = way.rising ? y[k] : x[k];
            const double before_a = way.rising ? x[k - 1] : y[k - 1];
            const double before_b = way.rising ? y[k - 1] : x[k - 1];
            expected = now_a > now_b && before_a <= before_b ? 1 : 0;
          }
          ASSERT_EQ(out[i], expected) << where << ", byte " << i;
        }
      }
    }
  }
}

// Cross both ways at once gives what the two calls give, batch rows
// included; for any other arguments it gives nothing and leaves the call to
// the handler.
TEST(SignalsCross, BothWaysAtOnceAsTheTwoCalls) {
  // Without AVX2 the call would be left to the handler, and the first assertion below could not
  // hold.
  if (!trading::crossing_kernels::avx2_available()) GTEST_SKIP() << "both ways at once needs AVX2";
  std::mt19937 random(13);
  std::uniform_int_distribution<int> level(0, 7);
  const auto draw = [&] {
    const int x = level(random);
    return x == 7 ? kNaN : x == 6 ? std::numeric_limits<double>::infinity() : static_cast<double>(x);
  };
  // The shapes cover a single bar, where no comparison exists, rows with a rest after their whole
  // steps, such as 39 comparisons for 40 bars, and batches.
  for (const auto& [rows, n] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {1, 40}, {3, 37}, {2, 16}}) {
    std::vector<double> a(rows * n), b(rows * n);
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = draw();
      b[i] = draw();
    }
    const Shape shape = rows == 1 ? Shape{n} : Shape{rows, n};
    const Value x(Array::from_span<double>(a, shape));
    const Value y(Array::from_span<double>(b, shape));
    Value result, swapped;
    const std::vector<Value> arguments{x, y};
    // The result says whether the shortcut took the call. ASSERT, because the two values below are
    // filled only if it did.
    ASSERT_TRUE(trading::cross_both_ways(arguments, result, swapped)) << rows << " x " << n;
    BuiltinCalls calls;
    // The swapped value must equal CROSS with its arguments exchanged, so the ordinary handler
    // serves as the reference for both directions.
    for (const auto& [got, expected] : {std::pair{&result, calls.call("CROSS", {x, y})},
                                        std::pair{&swapped, calls.call("CROSS", {y, x})}}) {
      const Array* array = got->get_if<Array>();
      ASSERT_NE(array, nullptr);
      // Type and shape are checked on their own, since to_f64_vector flattens the array and turns
      // its elements into doubles, which hides both.
      EXPECT_EQ(array->dtype(), expected.get_if<Array>()->dtype());
      EXPECT_EQ(array->shape(), expected.get_if<Array>()->shape());
      EXPECT_EQ(array->to_f64_vector(), expected.get_if<Array>()->to_f64_vector()) << rows << " x " << n;
    }
  }
  const Value row(Array::from_list<double>({1, 2, 3}));
  // Some of these are good calls for CROSS itself, such as a number or two integer arrays; the
  // shortcut still has to decline them.
  const struct {
    const char* name;
    std::vector<Value> arguments;
  } others[] = {
      {"a number", {row, Value(2.0)}},
      {"integers", {Value(Array::from_list<std::int64_t>({1, 2, 3})), Value(Array::from_list<std::int64_t>({3, 2, 1}))}},
      {"mixed element types", {row, Value(Array::from_list<std::int64_t>({3, 2, 1}))}},
      {"other shapes", {row, Value(Array::from_list<double>({1, 2}))}},
      {"one argument", {row}},
  };
  for (const auto& other : others) {
    Value result, swapped;
    EXPECT_FALSE(trading::cross_both_ways(other.arguments, result, swapped)) << other.name;
    // Both outputs must stay null after a refusal, even where one argument alone looked suitable,
    // so that the caller can go on to the handler with nothing half done.
    EXPECT_TRUE(result.is_null() && swapped.is_null()) << other.name;
  }
}

// The run's backtester, as far as Equity reads it.
class EquityHolder : public ZirObject {
 public:
  // Takes the series to report, so each part of the test below can place a backtest in a different
  // stage.
  explicit EquityHolder(Value equity) : equity_(std::move(equity)) {}
  std::string debug_string() const override { return "Backtester"; }
  // Answers to the one property that Equity needs. Any other name throws, so a change in what
  // Equity reads would fail here instead of passing on a made-up value.
  Value get_property(const std::string& property) override {
    if (property == "EquityArray") return equity_;
    throw InterpreterError(InterpreterError::PropertyNotFound{property, "Backtester"});
  }
  void set_property(ZirContext&, const std::string&, Value) override {}
  // Returns null for every method, as the test needs only the property above.
  Value call_method(ZirContext&, const std::string&, std::vector<Value>) override { return Value(); }
  std::string name() const override { return "*Backtester"; }

 private:
  // Holds the starting equity in front of the values of the bars, so a finished run has one value
  // more than bars.
  Value equity_;
};

// The holder is replaced step by step, from no backtester through one that has not run to a
// finished one and one that is part way. The order matters, because the option checks depend on
// which calls have already succeeded.
TEST(SignalsEquity, ReadsTheEquityOfTheBacktestThatRan) {
  // Three bars, so a complete equity series below has four values.
  BuiltinCalls calls(bars_with(Array::from_list<double>({2, 2, 2}), Array::from_list<double>({1, 1, 1}),
                               Array::from_list<double>({1.5, 1.5, 1.5})));
  EXPECT_EQ(calls.show("EQUITY", {}), "error: Runtime error: Backtester object not found");
  // The call that failed must not have stored its flag either.
  EXPECT_TRUE(calls.context().get_option("__equity_apply_stops") == nullptr);

  // The object is stored under "*Backtester", the name by which Equity finds it. A series with
  // nothing but the starting value means that no bar has been run.
  calls.context().variables().store_global_object(
      make_shared_object(std::make_unique<EquityHolder>(f64({100000}))), "*Backtester");
  EXPECT_EQ(calls.show("Equity", {}),
            "error: Runtime error: Equity is known only after a backtest has run: run the backtest first")
      << "a backtester that has not run has no equity to give: never zeros";

  calls.context().variables().store_global_object(
      make_shared_object(std::make_unique<EquityHolder>(f64({100000, 100500, 99800, 101000}))), "*Backtester");
  // The starting 100000 is left out, and the three values after it line up with the three bars.
  EXPECT_EQ(calls.show("EQUITY", {}), "Array(Array[f64; [3]](100500, 99800, 101000))");
  EXPECT_EQ(calls.show("EQUITY", {Value(1), Value(0)}), "Array(Array[f64; [3]](100500, 99800, 101000))");
  // Equity called with flags 1 leaves this option behind as true. The pointer is checked first,
  // since the next line reads through it.
  ASSERT_NE(calls.context().get_option("__equity_apply_stops"), nullptr);
  EXPECT_EQ(calls.context().get_option("__equity_apply_stops")->debug_string(), "Boolean(true)");

  // Part way through a backtest the later bars have no equity yet.
  calls.context().variables().store_global_object(
      make_shared_object(std::make_unique<EquityHolder>(f64({100000, 100500}))), "*Backtester");
  // One bar is known after the starting value is dropped; the other two are filled with NaN, so
  // that the result still has the length of the run.
  EXPECT_EQ(calls.show("EQUITY", {}), "Array(Array[f64; [3]](100500, NaN, NaN))");

  // The arguments are flags, RangeType, From and To, all optional. A number with a fraction and a
  // value of another kind get different messages, as the two rows for From show.
  const std::pair<std::vector<Value>, std::string> refusals[] = {
      {{Value("1")}, "flags must be an integer"},
      {{Value(0), Value("x")}, "RangeType must be an integer"},
      {{Value(0), Value(0), Value(1.5)}, "From must be a whole number, got 1.5"},
      {{Value(0), Value(0), Value("1")}, "From must be an integer"},
      {{Value(0), Value(0), Value(0), Value("z")}, "To must be an integer"},
      {{Value(0), Value(0), Value(0), Value(0), Value(0)}, "Expected at most (flags, RangeType, From, To)"},
  };
  for (const auto& [arguments, message] : refusals)
    EXPECT_EQ(calls.show("EQUITY", arguments), "error: Invalid arguments for function Equity: " + message);
}

// The closes of the eight bars rise from 10 to 17, and the expected arrays follow from that. The
// direct calls above hand over finished arrays; here they come from script expressions such as C >
// 12.
TEST(SignalsInScripts, RunThroughTheEvaluatorInAnyLetterCase) {
  const ScriptOutcome outcome = run_with_library(
      "up = cross(C, 12.5);\n"
      "entries = ExRem(C > 12, C < 11);\n"
      "since = BarsSince(C == 14);\n"
      "last = LastValue(C);\n"
      "pick = IIf(C > 13, 1, Null);\n"
      "when = ValueWhen(C > 11, C, 2.0);\n",
      eight_bars());
  ASSERT_TRUE(outcome.ok()) << error_text(outcome);
  // The close goes from 12 to 13 at bar 3, the one bar where it passes 12.5.
  EXPECT_EQ(variable(outcome, "up"), "Array(Array[u8; [8]](0, 0, 0, 1, 0, 0, 0, 0))");
  // C > 12 holds from bar 3 on, and C < 11 holds only at bar 0. Nothing resets the latch after the
  // first signal, so a single entry remains.
  EXPECT_EQ(variable(outcome, "entries"), "Array(Array[u8; [8]](0, 0, 0, 1, 0, 0, 0, 0))");
  // The close is 14 at bar 4 alone. The zeros before it mean that no such bar has come yet, and
  // the count starts at bar 5.
  EXPECT_EQ(variable(outcome, "since"), "Array(Array[u32; [8]](0, 0, 0, 0, 0, 1, 2, 3))");
  EXPECT_EQ(variable(outcome, "last"), "Double(17.0)");
  // Null becomes NaN on the bars where the condition fails, which makes the result f64 although
  // the other part is the integer 1.
  EXPECT_EQ(variable(outcome, "pick"), "Array(Array[f64; [8]](NaN, NaN, NaN, NaN, 1, 1, 1, 1))");
  // The count 2.0 is taken as the integer 2. C > 11 first holds at bar 2, so a second occurrence
  // exists from bar 3 on, and there the one before the latest is the 12 of bar 2.
  EXPECT_EQ(variable(outcome, "when"), "Array(Array[f64; [8]](NaN, NaN, NaN, 12, 13, 14, 15, 16))");
}

}  // namespace
}  // namespace zir::testing
