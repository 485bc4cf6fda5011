// The array built-ins: windows, element tests, counts, ordering, cutting
// and batch conversion, with the exact error texts; TypeOf end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "calls_fixture.h"

namespace zir::testing {
namespace {

// NaN is how a missing value, a null, appears inside the arrays of these tests.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One call of a built-in. Errors are compared as text too, so a row covers success and failure in
// the same way.
struct Case {
  const char* name;
  std::vector<Value> arguments;
  std::string expected;  // debug form of the result, or "error: " and the text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it, a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name << debug_string(c.arguments); }

class ArrayCall : public ::testing::TestWithParam<Case> {};

// Each row gets a fresh BuiltinCalls, so rows cannot affect one another.
TEST_P(ArrayCall, GivesTheResultOrTheError) {
  BuiltinCalls calls;
  EXPECT_EQ(calls.show(GetParam().name, GetParam().arguments), GetParam().expected);
}

// Builds the expected debug text of a one-dimensional f64 array: {0, 1} gives `Array(Array[f64;
// [2]](0, 1))`. Values are cut to whole numbers, so 1.5 would come out as 1, and infinities must
// not be passed. Rows with other element types or two dimensions write their text by hand.
std::string f64_text(const std::vector<double>& values) {
  std::string text = "Array(Array[f64; [" + std::to_string(values.size()) + "]](";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    const double v = values[i];
    // NaN is handled before the cast, because converting it to an integer is undefined. The cast
    // also avoids the six decimals that std::to_string gives a double.
    text += std::isnan(v) ? "NaN" : std::to_string(static_cast<long long>(v));
  }
  return text + "))";
}

// HOLD answers 1 on a signal bar and keeps it for the given number of bars, that bar included: a
// signal at index 1 with 2 bars marks 1 and 2. A new signal restarts the count, NaN is no signal,
// and 2.7 bars are cut to 2, which is why 0.5 is refused like 0. PERCENTRANK gives the share of
// the preceding bars that are strictly lower: in {1, 3, 2} with range 2, the last value beats one
// of two, so 50. Bars without a full window before them are NaN.
INSTANTIATE_TEST_SUITE_P(
    Windows, ArrayCall,
    ::testing::Values(
        Case{"HOLD", {f64s({0, 1, 0, 0, 0, 1, 0}), Value(2)}, f64_text({0, 1, 1, 0, 0, 1, 1})},
        Case{"HOLD", {f64s({1, 1, 0, 0}), Value(2)}, f64_text({1, 1, 1, 0})},
        Case{"HOLD", {f64s({kNaN, -1, 0, 0, 0}), Value(2.7)}, f64_text({0, 1, 1, 0, 0})},
        Case{"HOLD", {u8s({1, 0, 0}), Value(3)}, f64_text({1, 1, 1})},
        Case{"HOLD", {f64_rows({{1, 0}, {0, 1}}), Value(2)}, "Array(Array[f64; [2, 2]](1, 1, 0, 1))"},
        Case{"HOLD",
             {f64s({1}), Value(0)},
             "error: Invalid arguments for function HOLD: Expected (Array, positive number of bars)"},
        Case{"HOLD",
             {f64s({1}), Value(0.5)},
             "error: Invalid arguments for function HOLD: Expected (Array, positive number of bars)"},
        Case{"HOLD",
             {f64s({1}), Value(kNaN)},
             "error: Invalid arguments for function HOLD: Expected (Array, positive number of bars)"},
        Case{"HOLD", {Value(1), Value(2)}, "error: Invalid arguments for function HOLD: Expected (Array, periods)"},
        Case{"HOLD", {Value(Array::scalar<double>(1)), Value(2)}, "error: Runtime error: Data must be 1D or 2D tensor"},
        Case{"PERCENTRANK", {f64s({1, 2, 3, 4}), Value(2)}, f64_text({kNaN, kNaN, 100, 100})},
        Case{"PERCENTRANK", {f64s({1, 3, 2}), Value(2)}, f64_text({kNaN, kNaN, 50})},
        Case{"PERCENTRANK", {f64s({3, 3, 3}), Value(1)}, f64_text({kNaN, 0, 0})},
        // A null in the window never counts, the divisor stays the range.
        Case{"PERCENTRANK", {f64s({kNaN, 1, 2, kNaN}), Value(2)}, f64_text({kNaN, kNaN, 50, kNaN})},
        Case{"PERCENTRANK", {f64s({1, 2, 3}), Value(3)}, f64_text({kNaN, kNaN, kNaN})},
        Case{"PERCENTRANK",
             {f64_rows({{1, 2, 3}, {3, 2, 1}}), Value(1)},
             "Array(Array[f64; [2, 3]](NaN, 100, 100, NaN, 0, 0))"},
        Case{"PERCENTRANK",
             {f64s({1}), Value(-1)},
             "error: Invalid arguments for function PERCENTRANK: Expected (Array, positive number of bars)"},
        Case{
            "PERCENTRANK", {f64s({1})}, "error: Invalid arguments for function PERCENTRANK: Expected (Array, range)"}));

// ISNAN and ISTRUE refuse a null, while ISNULL answers 1 for it and 0 for a text or tuple. ISEMPTY
// runs as ISNULL, down to the name in its error. ISTRUE means neither zero nor NaN, so -0.5 gives
// 1. Arrays are tested element by element and give f64 zeros and ones, for i64 input too. TYPEOF
// reports a wrong number of arguments as "undefined" instead of failing, calls a boolean a
// "number" and has no name of its own for a tuple.
INSTANTIATE_TEST_SUITE_P(
    ElementTests, ArrayCall,
    ::testing::Values(
        Case{"ISNAN", {Value(5)}, "Integer(0)"}, Case{"ISNAN", {Value(kNaN)}, "Integer(1)"},
        Case{"ISNAN", {Value(true)}, "Integer(0)"},
        Case{"ISNAN", {Value("a")}, "error: Invalid arguments for function ISNAN: Expected a single value or array"},
        Case{"ISNAN", {Value::null()}, "error: Invalid arguments for function ISNAN: Expected a single value or array"},
        Case{"ISNULL", {Value("a")}, "Integer(0)"}, Case{"ISNULL", {Value::null()}, "Integer(1)"},
        Case{"ISNULL", {Value(Tuple{})}, "Integer(0)"}, Case{"ISEMPTY", {Value::null()}, "Integer(1)"},
        Case{"ISEMPTY", {}, "error: Invalid arguments for function ISNULL: Expected a single value or array"},
        Case{"ISTRUE", {Value(-0.5)}, "Integer(1)"}, Case{"ISTRUE", {Value(kNaN)}, "Integer(0)"},
        Case{"ISTRUE", {Value(0)}, "Integer(0)"}, Case{"ISTRUE", {Value(false)}, "Integer(0)"},
        Case{"ISTRUE",
             {Value::null()},
             "error: Invalid arguments for function ISTRUE: Expected a single value or array"},
        Case{"ISFINITE", {Value(kInf)}, "Integer(0)"}, Case{"ISFINITE", {Value(3)}, "Integer(1)"},
        Case{"ISFINITE", {Value(true)}, "Integer(1)"},
        Case{"ISFINITE",
             {Value(1), Value(2)},
             "error: Invalid arguments for function ISFINITE: Expected a single value or array"},
        Case{"ISNAN", {f64s({1, kNaN})}, "Array(Array[f64; [2]](0, 1))"},
        Case{"ISTRUE", {i64s({0, -3})}, "Array(Array[f64; [2]](0, 1))"},
        Case{"ISFINITE", {f64_rows({{1, kInf}, {kNaN, 0}})}, "Array(Array[f64; [2, 2]](1, 0, 0, 1))"},
        Case{"TYPEOF", {Value(1), Value(2)}, "String(\"undefined\")"},
        Case{"TYPEOF", {Value(true)}, "String(\"number\")"}, Case{"TYPEOF", {Value(1.5)}, "String(\"number\")"},
        Case{"TYPEOF", {Value("x")}, "String(\"string\")"}, Case{"TYPEOF", {f64s({1})}, "String(\"array\")"},
        Case{"TYPEOF", {Value(Tuple{})}, "String(\"undefined\")"},
        Case{"TYPEOF", {Value::null()}, "String(\"undefined\")"}));

// For {NaN, NaN, 1, NaN}, mode 0 counts all nulls (3), mode 1 the leading run (2), mode 2 the
// trailing run (1) and mode 3 both runs (2 + 1). Without a mode, the leading run is counted. A
// batch gives one count per row. The mode is checked before the shape, so a scalar with mode -1
// gets the mode error, and 1.0 is refused because the mode must be an Integer.
INSTANTIATE_TEST_SUITE_P(
    NullCount, ArrayCall,
    ::testing::Values(
        Case{"NULLCOUNT", {f64s({kNaN, kNaN, 1, kNaN}), Value(0)}, "Integer(3)"},
        Case{"NULLCOUNT", {f64s({kNaN, kNaN, 1, kNaN}), Value(1)}, "Integer(2)"},
        Case{"NULLCOUNT", {f64s({kNaN, kNaN, 1, kNaN}), Value(2)}, "Integer(1)"},
        Case{"NULLCOUNT", {f64s({kNaN, kNaN, 1, kNaN}), Value(3)}, "Integer(3)"},
        Case{"NULLCOUNT", {f64s({kNaN, kNaN, 1, kNaN})}, "Integer(2)"},
        // A row of nulls only is one run: counted once.
        Case{"NULLCOUNT", {f64s({kNaN, kNaN}), Value(3)}, "Integer(2)"},
        Case{"NULLCOUNT", {f64s({kNaN, kNaN}), Value(2)}, "Integer(2)"},
        Case{"NULLCOUNT", {f64s({}), Value(3)}, "Integer(0)"},
        Case{"NULLCOUNT", {f64_rows({{kNaN, 1}, {1, 1}, {kNaN, kNaN}})}, "Array(Array[f64; [3]](1, 0, 2))"},
        Case{"NULLCOUNT",
             {f64s({1}), Value(4)},
             "error: Invalid arguments for function NULLCOUNT: Mode must be 0, 1, 2, or 3"},
        Case{"NULLCOUNT",
             {Value(Array::scalar<double>(1)), Value(-1)},
             "error: Invalid arguments for function NULLCOUNT: Mode must be 0, 1, 2, or 3"},
        Case{"NULLCOUNT",
             {Value(Array::scalar<double>(1))},
             "error: Invalid arguments for function NULLCOUNT: Array must be 1D or 2D"},
        Case{"NULLCOUNT",
             {Value(1)},
             "error: Invalid arguments for function NULLCOUNT: Expected (Array, [Integer mode])"},
        Case{"NULLCOUNT",
             {f64s({1}), Value(1.0)},
             "error: Invalid arguments for function NULLCOUNT: Expected (Array, [Integer mode])"}));

// Ranges include both ends, and a negative last index counts from the end: -1 is the last element,
// and -4 on three elements is out of bounds. SORT on {5, 4, 3, 2, 1} from 1 to 3 orders the middle
// alone. With index mode 1 it returns positions, equal values keeping their order: {2, 1, 1, 0}
// gives 3, 1, 2, 0. SORT accepts a negative first index, REVERSE does not. FINDINDEX moves a start
// beyond the ends to the nearest element, allows a tiny difference, does not match NaN, and gives
// -1 for no match.
INSTANTIATE_TEST_SUITE_P(
    SortReverseFind, ArrayCall,
    ::testing::Values(
        Case{"SORT", {f64s({3, 1, 2})}, f64_text({1, 2, 3})},
        Case{"SORT", {f64s({3, 1, 2}), Value(0), Value(-1), Value(1)}, f64_text({1, 2, 0})},
        Case{"SORT", {f64s({5, 4, 3, 2, 1}), Value(1), Value(3)}, f64_text({5, 2, 3, 4, 1})},
        Case{"SORT", {f64s({5, 4, 3, 2, 1}), Value(-2)}, f64_text({5, 4, 3, 1, 2})},
        Case{"SORT", {f64s({2, 1, 1, 0}), Value(0), Value(-1), Value(1)}, f64_text({3, 1, 2, 0})},
        // Nulls go after every number, in their own order.
        Case{"SORT", {f64s({3, kNaN, 1, kNaN, 2})}, f64_text({1, 2, 3, kNaN, kNaN})},
        Case{"SORT", {f64s({3, kNaN, 1, kNaN, 2}), Value(0), Value(-1), Value(1)}, f64_text({2, 4, 0, 1, 3})},
        Case{"SORT",
             {f64s({1, 2, 3}), Value(0), Value(-4)},
             "error: Invalid arguments for function SORT: Last index is out of bounds"},
        Case{"SORT", {f64s({})}, "error: Invalid arguments for function SORT: Last index is out of bounds"},
        Case{"SORT",
             {f64s({1, 2, 3}), Value(2), Value(1)},
             "error: Invalid arguments for function SORT: Invalid range specified"},
        Case{"SORT",
             {f64s({1, 2, 3}), Value(0), Value(3)},
             "error: Invalid arguments for function SORT: Invalid range specified"},
        Case{"SORT",
             {f64_rows({{1}, {2}})},
             "error: Invalid arguments for function SORT: Input must be a 1-dimensional array"},
        Case{"SORT",
             {f64s({1}), Value(0.0)},
             "error: Invalid arguments for function SORT: Expected (Array, [Integer first], [Integer last], [Integer "
             "indexmode])"},
        Case{"SORT", {f32s({1})}, "error: dtype mismatch: expected f64, the array is f32"},
        Case{"REVERSE", {f64s({1, 2, 3, 4, 5}), Value(1), Value(3)}, f64_text({1, 4, 3, 2, 5})},
        Case{"REVERSE", {f64s({1, 2, 3})}, f64_text({3, 2, 1})},
        Case{"REVERSE", {i64s({1, 2, 3}), Value(0), Value(-2)}, "Array(Array[i64; [3]](2, 1, 3))"},
        Case{"REVERSE",
             {Value(Array::from_vector(std::vector<float>{1, 2, 3, 4}, Shape{2, 2}))},
             "Array(Array[f32; [2, 2]](2, 1, 4, 3))"},
        Case{"REVERSE",
             {f64s({1, 2}), Value(-1)},
             "error: Invalid arguments for function REVERSE: Invalid range specified"},
        Case{"REVERSE",
             {f64s({1, 2}), Value(0), Value(-3)},
             "error: Invalid arguments for function REVERSE: Last index is out of bounds"},
        Case{"REVERSE",
             {Value(Array::scalar<double>(1))},
             "error: Invalid arguments for function REVERSE: Input array cannot be empty (scalar)"},
        Case{"FINDINDEX", {f64s({1, 2, 3, 2}), Value(2)}, "Integer(1)"},
        Case{"FINDINDEX", {f64s({1, 2, 3, 2}), Value(2), Value(-1), Value(0)}, "Integer(3)"},
        Case{"FINDINDEX", {f64s({1, 2, 3, 2}), Value(2), Value(10)}, "Integer(3)"},
        Case{"FINDINDEX", {f64s({1, 2, 3, 2}), Value(2), Value(-10)}, "Integer(1)"},
        Case{"FINDINDEX", {f64s({1, 2, 3, 2}), Value(7)}, "Integer(-1)"},
        Case{"FINDINDEX", {f64s({0, 1}), Value(true)}, "Integer(1)"},
        Case{"FINDINDEX", {f64s({1, 2.00000000001}), Value(2)}, "Integer(1)"},
        Case{"FINDINDEX", {f64s({kNaN}), Value(kNaN)}, "Integer(-1)"},
        Case{"FINDINDEX", {f64s({}), Value(1), Value(0), Value(-1)}, "Integer(-1)"},
        Case{"FINDINDEX",
             {f64s({1}), Value("a")},
             "error: Invalid arguments for function FINDINDEX: Target value must be a number or boolean"},
        Case{"FINDINDEX",
             {f64_rows({{1}}), Value("a")},
             "error: Invalid arguments for function FINDINDEX: Input must be a 1-dimensional array"},
        Case{"FINDINDEX",
             {f64s({1})},
             "error: Invalid arguments for function FINDINDEX: Expected (Array, Value, [Integer start_from], [Integer "
             "dir])"}));

// Each value equals its own index, so a slice shows directly which bars were taken.
Value hundred_bars() {
  std::vector<double> values;
  for (int i = 0; i < 100; ++i) values.push_back(i);
  return Value(Array::from_vector(std::move(values)));
}

// ARRAYSLICE skips the lookback bars at the end and takes the count of bars before them: {0, 1, 2,
// 3, 4} with 1 and 4 gives 0 to 3. With 100 bars and a lookback of 50, just 50 bars remain, so a
// count of 60 fails. Negative arguments get the same errors as ones that are too large; a count of
// 0 has its own. SPLIT turns a batch into a tuple of rows. CONCAT stacks rows of equal length and
// type, and even a single array comes back two-dimensional.
INSTANTIATE_TEST_SUITE_P(
    CutAndJoin, ArrayCall,
    ::testing::Values(
        Case{"ARRAYSLICE", {f64s({0, 1, 2, 3, 4}), Value(0), Value(2)}, f64_text({3, 4})},
        Case{"ARRAYSLICE", {f64s({0, 1, 2, 3, 4}), Value(1), Value(4)}, f64_text({0, 1, 2, 3})},
        Case{"ARRAYSLICE", {f64_rows({{0, 1, 2}, {3, 4, 5}}), Value(1), Value(1)}, "Array(Array[f64; [2, 1]](1, 4))"},
        Case{"ARRAYSLICE",
             {hundred_bars(), Value(100), Value(1)},
             "error: Invalid arguments for function ARRAYSLICE: Lookback exceeds array length in last dimension"},
        Case{"ARRAYSLICE",
             {hundred_bars(), Value(50), Value(60)},
             "error: Invalid arguments for function ARRAYSLICE: Count exceeds available data before lookback position"},
        Case{"ARRAYSLICE",
             {hundred_bars(), Value(0), Value(0)},
             "error: Invalid arguments for function ARRAYSLICE: Count must be greater than 0"},
        Case{"ARRAYSLICE",
             {hundred_bars(), Value(0), Value(-1)},
             "error: Invalid arguments for function ARRAYSLICE: Count exceeds available data before lookback position"},
        Case{"ARRAYSLICE",
             {hundred_bars(), Value(-1), Value(1)},
             "error: Invalid arguments for function ARRAYSLICE: Lookback exceeds array length in last dimension"},
        Case{"ARRAYSLICE",
             {Value(Array::scalar<double>(1)), Value(0), Value(1)},
             "error: Invalid arguments for function ARRAYSLICE: Input array cannot be empty (scalar)"},
        Case{"SPLIT",
             {f64_rows({{1, 2}, {3, 4}, {5, 6}})},
             "Tuple([Array(Array[f64; [2]](1, 2)), Array(Array[f64; [2]](3, 4)), Array(Array[f64; [2]](5, 6))])"},
        Case{"SPLIT", {f64s({1})}, "error: Invalid arguments for function SPLIT: Input must be a 2-dimensional array"},
        Case{"SPLIT", {Value(1)}, "error: Invalid arguments for function SPLIT: Expected a single 2D array"},
        Case{"CONCAT", {f64s({1, 2}), f64s({3, 4})}, "Array(Array[f64; [2, 2]](1, 2, 3, 4))"},
        Case{"CONCAT", {i64s({1})}, "Array(Array[i64; [1, 1]](1))"},
        Case{"CONCAT",
             {f64s({1, 2, 3}), f64s({1, 2, 3, 4})},
             "error: Invalid arguments for function CONCAT: All arrays must have the same length"},
        Case{"CONCAT",
             {f64s({1}), f32s({1})},
             "error: Invalid arguments for function CONCAT: All arrays must have the same data type"},
        Case{"CONCAT",
             {f64s({1}), Value(1)},
             "error: Invalid arguments for function CONCAT: All arguments must be arrays"},
        Case{"CONCAT",
             {f64_rows({{1}})},
             "error: Invalid arguments for function CONCAT: All arrays must be 1-dimensional"},
        Case{"CONCAT", {}, "error: Invalid arguments for function CONCAT: Expected at least one array"}));

TEST(ArrayFunctions, ArraySliceCountsBackFromTheLastBar) {
  BuiltinCalls calls;
  // With nothing skipped, the last 60 of 100 bars are 40 to 99.
  const std::vector<double> last60 = elements(calls.value("ARRAYSLICE", {hundred_bars(), Value(0), Value(60)}));
  ASSERT_EQ(last60.size(), 60u);
  EXPECT_EQ(last60.front(), 40);
  EXPECT_EQ(last60.back(), 99);
  // Skipping 10 bars makes 89 the last one taken, and the first is 100 - 10 - 60 = 30.
  const std::vector<double> earlier = elements(calls.value("ARRAYSLICE", {hundred_bars(), Value(10), Value(60)}));
  EXPECT_EQ(earlier.front(), 30);
  EXPECT_EQ(earlier.back(), 89);
}

TEST(ArrayFunctions, SplitThenConcatGivesTheBatchBack) {
  BuiltinCalls calls;
  const Value batch = f64_rows({{1, 2, 3}, {4, 5, 6}});
  const Value rows = calls.value("SPLIT", {batch});
  // `parts` refers to the tuple inside `rows`, so `rows` has to stay alive while the parts are
  // used.
  const Tuple& parts = *rows.get_if<Tuple>();
  // Comparing debug texts checks element type, shape and values in one step.
  EXPECT_EQ(calls.show("CONCAT", std::vector<Value>(parts.begin(), parts.end())), batch.debug_string());
}

// The direct call turns down a whole number given as 1.0 where an Integer is expected, and SORT
// wants f64 elements. show_with_retry offers such arguments again in converted form, so the i64
// array comes back sorted as f64.
TEST(ArrayFunctions, TheRetryOffersIntegerArraysAndWholeNumbersAgain) {
  BuiltinCalls calls(bars_with_close({1, 2, 3}));
  EXPECT_EQ(calls.show_with_retry("SORT", {i64s({3, 1, 2})}), f64_text({1, 2, 3}));
  // The 1.0 is taken as first index 1, so the 3 stays in front and the remaining 1, 2 are already
  // in order.
  EXPECT_EQ(calls.show_with_retry("SORT", {f64s({3, 1, 2}), Value(1.0)}), f64_text({3, 1, 2}));
  EXPECT_EQ(calls.show_with_retry("FINDINDEX", {u8s({0, 1}), Value(1)}), "Integer(1)");
}

TEST(ArrayFunctions, LargeSortsWithNullsAreOrderedAndKeepEveryElement) {
  // Many nulls among many numbers: the order is a total one, so the sort is
  // well defined and the same every time.
  std::vector<double> values;
  // Every seventh element from index 0 is a null. The other values are whole numbers below 1000,
  // so many of them repeat among the thousands of elements.
  for (int i = 0; i < 5000; ++i) values.push_back(i % 7 == 0 ? kNaN : static_cast<double>((i * 7919) % 1000));
  BuiltinCalls calls;
  // Sorts a copy, because `values` is still needed for its size.
  const std::vector<double> sorted = elements(calls.value("SORT", {Value(Array::from_vector(std::vector(values)))}));
  ASSERT_EQ(sorted.size(), values.size());
  // Counts the numbers before the first null. The loop after it then demands nulls up to the end,
  // so a null between two numbers would be noticed.
  std::size_t numbers = 0;
  while (numbers < sorted.size() && !std::isnan(sorted[numbers])) ++numbers;
  for (std::size_t i = numbers; i < sorted.size(); ++i) EXPECT_TRUE(std::isnan(sorted[i]));
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(numbers)));
  // The null indexes are 0, 7, ..., 4998, and 4998 / 7 + 1 = 715. The sort has neither dropped nor
  // added one.
  EXPECT_EQ(sorted.size() - numbers, 715u);
}

TEST(ArrayFunctions, TypeOfABareNameIsAnsweredByTheCall) {
  // `Nope` is not defined anywhere in the script, yet naming it gives an answer and no
  // undefined-variable error. Built-in functions and the script's own are told apart, and the
  // lower-case `typeof` works as well.
  const ScriptOutcome outcome = run_with_builtins(
      "function Mine(x) { return x; }\n"
      "a = TypeOf(Nope); b = TypeOf(Cum); k = TypeOf(Mine); d = typeof(Close); e = TypeOf(1, 2);",
      bars_with_close({1, 2}));
  ASSERT_EQ(error_of(outcome), "ok");
  EXPECT_EQ(variable(outcome, "a"), "String(\"undefined\")");
  EXPECT_EQ(variable(outcome, "b"), "String(\"function\")");
  EXPECT_EQ(variable(outcome, "k"), "String(\"user function\")");
  EXPECT_EQ(variable(outcome, "d"), "String(\"array\")");
  EXPECT_EQ(variable(outcome, "e"), "String(\"undefined\")");
  // A variable hides the built-in of the same name, so the type is that of the text stored in
  // `Cum`.
  const ScriptOutcome shadowed = run_with_builtins("Cum = \"text\"; a = TypeOf(Cum);", bars_with_close({1}));
  ASSERT_EQ(error_of(shadowed), "ok");
  EXPECT_EQ(variable(shadowed, "a"), "String(\"string\")");
}

// Each ticker's row is worked on alone. C > 2 is true at index 1 in the first row and at index 0
// in the second, so a hold of 2 bars gives 0, 1, 1 and 1, 1, 0; nothing carries over between the
// rows. NullCount gives one number per ticker.
TEST(ArrayFunctions, BatchScriptsKeepOneRowPerTicker) {
  const ScriptOutcome outcome =
      run_with_builtins("held = Hold(C > 2, 2); nulls = NullCount(C, 0);", batch_with_close({{1, 3, 1}, {3, 1, 1}}));
  ASSERT_EQ(error_of(outcome), "ok");
  EXPECT_EQ(variable(outcome, "held"), "Array(Array[f64; [2, 3]](0, 1, 1, 1, 1, 0))");
  EXPECT_EQ(variable(outcome, "nulls"), "Array(Array[f64; [2]](0, 0))");
}

}  // namespace
}  // namespace zir::testing
