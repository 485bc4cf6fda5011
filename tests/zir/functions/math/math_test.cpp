// The math built-ins: numbers, arrays of each element type and ticker
// batches, the exact error texts, and a few scripts end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "calls_fixture.h"

namespace zir::testing {
namespace {

// NaN also stands for a null bar in these tables, so a NaN argument tests both a bad number and a
// missing value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One row of the tables below. Success and failure share the single expected string, so the same
// comparison serves both kinds of row.
struct Case {
  const char* name;
  std::vector<Value> arguments;
  std::string expected;  // debug form of the result, or "error: " and the text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes instead of the call.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name << debug_string(c.arguments); }

// The fixture holds no state and only fixes the parameter type. The tables below are all
// instantiated on it, so a new row needs no new test body.
class MathCall : public ::testing::TestWithParam<Case> {};

// Each row gets its own BuiltinCalls, so no row can depend on what an earlier one left behind.
TEST_P(MathCall, GivesTheResultOrTheError) {
  // The bar count matters to rows such as CUM of a plain number, which fills one element per bar
  // and therefore expects five.
  BuiltinCalls calls(bars_with_close({1, 2, 3, 4, 5}));
  EXPECT_EQ(calls.show(GetParam().name, GetParam().arguments), GetParam().expected);
}

// In two's complement this value has no positive counterpart, which is why the ABS row expects it
// back still negative.
const std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// The result type depends on both function and input. ABS keeps a number an Integer but turns an
// i64 array into f64, while CEIL, ROUND and FRAC keep integer arrays as they are. The ABS row for
// -9007199254740993 expects ...992 because 2^53 + 1 has no exact double. INT cuts towards zero
// (-2.7 gives -2) where FLOOR goes down (-2.5 gives -3). SQRT turns a negative into 0 but lets NaN
// through. LN reports its errors under the name LOG, and a boolean does not count as a number.
INSTANTIATE_TEST_SUITE_P(
    Elementwise, MathCall,
    ::testing::Values(
        Case{"ABS", {Value(-3)}, "Integer(3)"}, Case{"ABS", {Value(-3.5)}, "Double(3.5)"},
        Case{"ABS", {Value(kMinInt)}, "Integer(-9223372036854775808)"},
        Case{"ABS", {Value(std::int64_t{-9007199254740993})}, "Integer(9007199254740992)"},
        Case{"ABS", {Value(-3), Value("ignored")}, "Integer(3)"}, Case{"INT", {Value(7)}, "Double(7.0)"},
        Case{"INT", {Value(-2.7)}, "Double(-2.0)"}, Case{"CEIL", {Value(-2.5)}, "Double(-2.0)"},
        Case{"FLOOR", {Value(-2.5)}, "Double(-3.0)"}, Case{"FRAC", {Value(5)}, "Double(0.0)"},
        Case{"ROUND", {Value(2.5)}, "Double(3.0)"}, Case{"ROUND", {Value(-2.5)}, "Double(-3.0)"},
        Case{"ROUND", {Value(4)}, "Double(4.0)"}, Case{"SQRT", {Value(-4)}, "Double(0.0)"},
        Case{"SQRT", {Value(kNaN)}, "Double(NaN)"}, Case{"LOG", {Value(0)}, "Double(-inf)"},
        Case{"LN", {Value(1)}, "Double(0.0)"}, Case{"EXP", {Value(0)}, "Double(1.0)"},
        Case{"TANH", {Value(1000.0)}, "Double(1.0)"},
        // Arrays keep their shape; integer arrays by the function's rule.
        Case{"SQRT", {f64s({4, -1, kNaN})}, "Array(Array[f64; [3]](2, 0, NaN))"},
        Case{"ABS", {f64s({-1.5, 2, kNaN})}, "Array(Array[f64; [3]](1.5, 2, NaN))"},
        Case{"ABS", {i64s({-2, 3})}, "Array(Array[f64; [2]](2, 3))"},
        Case{"INT", {f64s({-2.7, 2.7, kNaN})}, "Array(Array[f64; [3]](-2, 2, NaN))"},
        Case{"INT", {f32s({-2.5f, 1.5f})}, "Array(Array[f32; [2]](-2, 1))"},
        Case{"CEIL", {i64s({-2, 3})}, "Array(Array[i64; [2]](-2, 3))"},
        Case{"ROUND", {u8s({1, 0})}, "Array(Array[u8; [2]](1, 0))"},
        Case{"ROUND", {f64s({2.5, -2.5, 0.49})}, "Array(Array[f64; [3]](3, -3, 0))"},
        Case{"FRAC", {i64s({-2, 3})}, "Array(Array[i64; [2]](0, 0))"},
        Case{"FRAC", {f64s({-1.5, 2.25})}, "Array(Array[f64; [2]](-0.5, 0.25))"},
        Case{"EXP", {i64s({0})}, "Array(Array[f64; [1]](1))"},
        // Beyond e^x's range the array form is inf / inf, unlike the number form.
        Case{"TANH", {f64s({800, 0})}, "Array(Array[f64; [2]](NaN, 0))"},
        Case{"TANH", {f32s({100, 0})}, "Array(Array[f32; [2]](NaN, 0))"},
        Case{"COSH", {f64s({0})}, "Array(Array[f64; [1]](1))"},
        Case{"COS", {f64_rows({{0, 0}, {0, 0}})}, "Array(Array[f64; [2, 2]](1, 1, 1, 1))"},
        Case{"ABS", {}, "error: Invalid arguments for function ABS: Expected (Array|Number)"},
        Case{"ABS", {Value("x")}, "error: Invalid arguments for function ABS: Expected (Array|Number)"},
        Case{"LN", {}, "error: Invalid arguments for function LOG: Expected (Array|Number)"},
        Case{"SQRT", {Value(true)}, "error: Invalid arguments for function SQRT: Expected (Array|Number)"}));

// ACOS and ASIN give 0 outside -1 to 1 but pass NaN on, whereas SIGN turns NaN into 0. Arrays here
// must be one-dimensional and hold f32, f64 or i64. ATAN2 takes y first: (0, -1) gives pi. The
// length of y decides the result, so two y against three x give two elements and the spare x is
// ignored, while an x shorter than y is an error. An f32 y with an f64 x is refused even though
// both types are accepted on their own.
INSTANTIATE_TEST_SUITE_P(
    PerElement, MathCall,
    ::testing::Values(
        Case{"ACOS", {Value(2)}, "Double(0.0)"}, Case{"ACOS", {Value(1)}, "Double(0.0)"},
        Case{"ASIN", {Value(-1.5)}, "Double(0.0)"}, Case{"ASIN", {Value(2)}, "Double(0.0)"},
        Case{"ACOS", {Value(kNaN)}, "Double(NaN)"}, Case{"ATAN", {Value(0)}, "Double(0.0)"},
        Case{"SIGN", {Value(-0.0)}, "Double(0.0)"}, Case{"SIGN", {Value(kNaN)}, "Double(0.0)"},
        Case{"SIGN", {Value(-7)}, "Double(-1.0)"}, Case{"LOG10", {Value(-1)}, "Double(NaN)"},
        Case{"LOG10", {Value(100)}, "Double(2.0)"}, Case{"LOG10", {Value(0.0)}, "Double(-inf)"},
        Case{"SIGN", {f64s({-2, 0, kNaN, 3})}, "Array(Array[f64; [4]](-1, 0, 0, 1))"},
        Case{"SIGN", {f32s({-2, 0})}, "Array(Array[f32; [2]](-1, 0))"},
        Case{"SIGN", {i64s({-2, 5})}, "Array(Array[f64; [2]](-1, 1))"},
        Case{"ACOS", {f64s({2, 1})}, "Array(Array[f64; [2]](0, 0))"},
        Case{"ACOS", {f64_rows({{1}, {1}})}, "error: expected a 1-dimensional array, got shape [2, 1]"},
        Case{"SIGN", {u8s({1})}, "error: expected an array of f32, f64 or i64 elements, got u8"},
        Case{"ACOS", {Value("x")}, "error: Invalid arguments for function ACOS: Expected (Array|Number)"},
        Case{"ATAN2", {Value(0), Value(-1)}, "Double(3.141592653589793)"},
        Case{"ATAN2", {f64s({1, -1}), Value(0)}, "Array(Array[f64; [2]](1.5707963267948966, -1.5707963267948966))"},
        Case{"ATAN2", {Value(0), f32s({1})}, "Array(Array[f32; [1]](0))"},
        Case{"ATAN2", {i64s({0, 0}), f64s({1, 1, 7})}, "Array(Array[f64; [2]](0, 0))"},
        Case{"ATAN2", {f64s({0, 0}), f64s({1})}, "error: atan2: x has 1 elements, fewer than the 2 of y"},
        Case{"ATAN2", {f32s({0}), f64s({1})}, "error: expected an array of f32, f64 or i64 elements, got f32"},
        Case{"ATAN2",
             {Value(1)},
             "error: Invalid arguments for function ATAN2: Expected (y, x) where y and x are Array|Number"},
        Case{"ATAN2",
             {Value("y"), Value(1)},
             "error: Invalid arguments for function ATAN2: Expected (y, x) where y and x are Array|Number"}));

// Two Integers stay an Integer, and one Double makes the result a Double. With numbers a NaN loses
// from either side, but with arrays the order counts, as if the first operand were taken only when
// its comparison holds: NaN > 10 is false and gives 10, 10 > NaN is false and gives NaN. A number
// is converted to the array's element type first, so 2.9 against i64 elements becomes 2 and max(1,
// 2) is 2. Two arrays must agree in element type and in shape.
INSTANTIATE_TEST_SUITE_P(
    MaxMin, MathCall,
    ::testing::Values(
        Case{"MAX", {Value(3), Value(5)}, "Integer(5)"}, Case{"MIN", {Value(3), Value(5)}, "Integer(3)"},
        Case{"MAX", {Value(3), Value(5.5)}, "Double(5.5)"}, Case{"MAX", {Value(2), Value(kNaN)}, "Double(2.0)"},
        Case{"MAX", {Value(kNaN), Value(2)}, "Double(2.0)"}, Case{"MIN", {Value(kNaN), Value(kNaN)}, "Double(NaN)"},
        // A null first operand gives way; a null second operand wins.
        Case{"MAX", {f64s({1, kNaN, 20}), Value(10)}, "Array(Array[f64; [3]](10, 10, 20))"},
        Case{"MAX", {Value(10), f64s({1, kNaN, 20})}, "Array(Array[f64; [3]](10, NaN, 20))"},
        Case{"MIN", {f64s({1, 5}), f64s({2, 4})}, "Array(Array[f64; [2]](1, 4))"},
        Case{"MAX", {i64s({1, 5}), Value(2.9)}, "Array(Array[i64; [2]](2, 5))"},
        Case{"MAX", {f64s({1, 5}), f32s({2, 4})}, "error: MAX: element types f64 and f32 differ"},
        Case{"MIN", {f64s({1, 5}), f64s({2})}, "error: MIN: shapes [2] and [1] differ"},
        Case{"MAX", {Value(1)}, "error: Invalid arguments for function MAX: Expected (Array|Number, Array|Number)"},
        Case{"MIN",
             {Value(1), Value("a")},
             "error: Invalid arguments for function MIN: Expected (Array|Number, Array|Number)"}));

// A number is summed once per bar, as i64 if whole and f64 if fractional. The u8 row sums as i64,
// so the total can exceed a byte. A NaN makes its own element and the later ones NaN, since the
// running sum never recovers. A two-dimensional array is summed along each row: {1, 1} and {2, 2}
// give 1, 2 and 2, 4, where summing down the columns would give 1, 1 and 3, 3.
INSTANTIATE_TEST_SUITE_P(
    Cum, MathCall,
    ::testing::Values(
        Case{"CUM", {Value(1)}, "Array(Array[i64; [5]](1, 2, 3, 4, 5))"},
        Case{"CUM", {Value(0.5)}, "Array(Array[f64; [5]](0.5, 1, 1.5, 2, 2.5))"},
        Case{"CUM", {f64s({1, 2, kNaN, 4})}, "Array(Array[f64; [4]](1, 3, NaN, NaN))"},
        Case{"CUM", {u8s({1, 0, 1})}, "Array(Array[i64; [3]](1, 1, 2))"},
        Case{"CUM", {f32s({0.5f, 0.5f})}, "Array(Array[f32; [2]](0.5, 1))"},
        Case{"CUM", {f64_rows({{1, 1}, {2, 2}})}, "Array(Array[f64; [2, 2]](1, 2, 2, 4))"},
        Case{"CUM", {Value(1), Value(2)}, "error: Invalid arguments for function CUM: Expected (Array|Number)"},
        Case{"CUM", {Value("a")}, "error: Invalid arguments for function CUM: Expected (Array|Number)"}));

// Halves round away from zero, and negative places round left of the point: 1234.5 at -2 is 12
// hundreds, 1200. Fractional places are cut, so 2.9 means 2. The array row for 2.25 pins the exact
// double: 23 * 0.1 is 2.3000000000000003, where 23 / 10 would show 2.3. An i64 array comes back as
// f64. The places are checked before the value, so with two bad arguments the error names
// decimal_places.
INSTANTIATE_TEST_SUITE_P(
    Prec, MathCall,
    ::testing::Values(
        Case{"PREC", {Value(3.14159), Value(2)}, "Double(3.14)"},
        Case{"PREC", {Value(1234.5), Value(-2)}, "Double(1200.0)"}, Case{"PREC", {Value(2.5), Value(0)}, "Double(3.0)"},
        Case{"PREC", {Value(-2.5), Value(0)}, "Double(-3.0)"},
        Case{"PREC", {Value(3.14159), Value(2.9)}, "Double(3.14)"},
        // Only the low 32 bits of the places count: 2^32 + 1 is one place.
        Case{"PREC", {Value(3.14159), Value(std::int64_t{4294967297})}, "Double(3.1)"},
        Case{"PREC", {f64s({1.005, 2.25}), Value(1)}, "Array(Array[f64; [2]](1, 2.3000000000000003))"},
        Case{"PREC", {i64s({1234}), Value(-2)}, "Array(Array[f64; [1]](1200))"},
        // A number that has no digits at the places asked comes back as it
        // is, however many places; far past its magnitude it rounds to 0.
        Case{"PREC", {Value(1e300), Value(10)}, "Double(1e300)"}, Case{"PREC", {Value(5.5), Value(400)}, "Double(5.5)"},
        Case{"PREC", {Value(5.5), Value(-400)}, "Double(0.0)"},
        Case{"PREC", {f64s({1e300, -1e308, 5.25}), Value(2)}, "Array(Array[f64; [3]](1e+300, -1e+308, 5.25))"},
        Case{"PREC", {f64s({5.5, 0}), Value(-310)}, "Array(Array[f64; [2]](0, 0))"},
        Case{"PREC", {f32s({1e30f}), Value(10)}, "Array(Array[f32; [1]](1.0000000150474662e+30))"},
        Case{"PREC", {Value(1)}, "error: Invalid arguments for function PREC: Expected (value, decimal_places)"},
        Case{"PREC",
             {Value("a"), Value("b")},
             "error: Invalid arguments for function PREC: decimal_places must be a number"},
        Case{"PREC",
             {Value("a"), Value(2)},
             "error: Invalid arguments for function PREC: value must be a number or array"}));

// A zero divisor of either sign gives the default, or 0.0 when the default is missing or not a
// number. NaN is not zero, so it passes through: {1, 2, 3} over {0, 4, NaN} gives 0, 0.5, NaN.
// Integer arrays divide as f64. A number over an array is refused here; the retry test further
// down shows the same kind of call succeeding once its arguments are converted.
INSTANTIATE_TEST_SUITE_P(
    SafeDivide, MathCall,
    ::testing::Values(
        Case{"SAFEDIVIDE", {Value(10), Value(0)}, "Double(0.0)"},
        Case{"SAFEDIVIDE", {Value(10), Value(0), Value(-1)}, "Double(-1.0)"},
        Case{"SAFEDIVIDE", {Value(10), Value(-0.0), Value(7.5)}, "Double(7.5)"},
        Case{"SAFEDIVIDE", {Value(10), Value(4)}, "Double(2.5)"},
        Case{"SAFEDIVIDE", {Value(10), Value(kNaN)}, "Double(NaN)"},
        Case{"SAFEDIVIDE", {Value(10), Value(0), Value("x")}, "Double(0.0)"},
        Case{"SAFEDIVIDE", {f64s({1, 2}), Value(0), Value(5)}, "Array(Array[f64; [2]](5, 5))"},
        Case{"SAFEDIVIDE", {i64s({1, 2}), Value(2)}, "Array(Array[f64; [2]](0.5, 1))"},
        Case{"SAFEDIVIDE", {f64s({1, 2, 3}), f64s({0, 4, kNaN})}, "Array(Array[f64; [3]](0, 0.5, NaN))"},
        Case{"SAFEDIVIDE", {f64s({1, 2}), f64s({1})}, "error: SAFEDIVIDE: shapes [2] and [1] differ"},
        Case{"SAFEDIVIDE",
             {Value(10), f64s({1})},
             "error: Invalid arguments for function SAFEDIVIDE: Expected (Array|Number, Array|Number, [Number])"},
        Case{"SAFEDIVIDE",
             {Value(10)},
             "error: Invalid arguments for function SAFEDIVIDE: Expected (dividend, divisor, [default_value])"}));

// The figures fit steps of single precision, about 1.19e-7 near 1: 1.0000004 lies about 3 steps
// from 1 and passes by default, 1.000001 lies about 8 steps away and needs the larger third
// argument. Near zero steps cannot be what is counted, because 0.0000003 is a huge number of
// representable values from 0 and still passes. Equal infinities match, NaN does not match itself,
// and the answer is Integer 1 or 0 rather than a boolean.
INSTANTIATE_TEST_SUITE_P(
    AlmostEqual, MathCall,
    ::testing::Values(
        Case{"ALMOSTEQUAL", {Value(1.0), Value(1.0000004)}, "Integer(1)"},
        Case{"ALMOSTEQUAL", {Value(1.0), Value(1.000001)}, "Integer(0)"},
        Case{"ALMOSTEQUAL", {Value(1.0), Value(1.000001), Value(20)}, "Integer(1)"},
        Case{"ALMOSTEQUAL", {Value(1.0), Value(1.000001), Value(20.9)}, "Integer(1)"},
        Case{"ALMOSTEQUAL", {Value(0.0), Value(0.0000003)}, "Integer(1)"},
        Case{"ALMOSTEQUAL", {Value(kNaN), Value(kNaN)}, "Integer(0)"},
        Case{"ALMOSTEQUAL", {Value(kInf), Value(kInf)}, "Integer(1)"},
        Case{"ALMOSTEQUAL", {Value(3), Value(3)}, "Integer(1)"},
        Case{"ALMOSTEQUAL",
             {f64s({1}), Value(1)},
             "error: Invalid arguments for function ALMOSTEQUAL: Expected (Number, Number, [Number])"},
        Case{"ALMOSTEQUAL", {Value(1)}, "error: Invalid arguments for function ALMOSTEQUAL: Expected (x, y, [ulps])"}));

// The mapping is linear and does not clamp: 15 in 0..10 lands at 150 in 0..100. A reversed source
// range works, since (5 - 10) / (0 - 10) is 0.5 and gives 50. Equal source bounds would divide by
// zero, so they are a runtime error. The type errors name the argument at fault, which helps with
// five numbers in a row.
INSTANTIATE_TEST_SUITE_P(
    Remap, MathCall,
    ::testing::Values(
        Case{"REMAP", {Value(5), Value(0), Value(10), Value(0), Value(100)}, "Double(50.0)"},
        Case{"REMAP", {Value(15), Value(0), Value(10), Value(0), Value(100)}, "Double(150.0)"},
        Case{"REMAP", {Value(5), Value(10), Value(0), Value(0), Value(100)}, "Double(50.0)"},
        Case{"REMAP", {i64s({0, 10}), Value(0), Value(10), Value(-1), Value(1)}, "Array(Array[f64; [2]](-1, 1))"},
        Case{"REMAP",
             {Value(5), Value(3), Value(3), Value(0), Value(1)},
             "error: Runtime error: REMAP: from_min and from_max must be different"},
        Case{"REMAP",
             {f32s({1}), Value(0), Value(10), Value(0), Value(1)},
             "error: REMAP: f32 arrays are not accepted, expected f64"},
        Case{"REMAP",
             {Value(5), Value("a"), Value(1), Value(0), Value(1)},
             "error: Invalid arguments for function REMAP: from_min must be a number"},
        Case{"REMAP",
             {Value(5), Value(0), Value(1), Value(0), Value("b")},
             "error: Invalid arguments for function REMAP: to_max must be a number"},
        Case{"REMAP",
             {Value("v"), Value(0), Value(1), Value(0), Value(1)},
             "error: Invalid arguments for function REMAP: value must be a number or array"},
        Case{"REMAP",
             {Value(5)},
             "error: Invalid arguments for function REMAP: Expected (value, from_min, from_max, to_min, to_max)"}));

// These results carry rounding error, so they cannot go into the tables, which compare exact text.
// EXPECT_DOUBLE_EQ allows a distance of four representable values.
TEST(MathFunctions, RoundedAnswersAreCloseToTheExactOnes) {
  BuiltinCalls calls;
  EXPECT_NEAR(calls.value("FRAC", {Value(-2.7)}).to_double(), -0.7, 1e-12);
  EXPECT_DOUBLE_EQ(calls.value("ACOS", {Value(-1)}).to_double(), std::numbers::pi);
  EXPECT_DOUBLE_EQ(calls.value("TAN", {Value(0.5)}).to_double(), std::tan(0.5));
  // The array form is compared with sine over cosine and the number form with std::tan. The two
  // may differ in the last bits, so keep the expectations separate.
  const std::vector<double> tan = elements(calls.value("TAN", {f64s({0.5})}));
  EXPECT_DOUBLE_EQ(tan[0], std::sin(0.5) / std::cos(0.5));
}

// The check for a current ticker comes before the check of the arguments. The string, which the
// Cum table shows being refused for its type, gets the ticker error here, and so does an array
// that brings its own length.
TEST(MathFunctions, CumNeedsBarsWhateverItIsGiven) {
  BuiltinCalls calls;  // no bars
  for (const Value& argument : {Value(1), f64s({1, 2}), Value("x")}) {
    EXPECT_EQ(calls.show("CUM", {argument}), "error: Runtime error: No current ticker selected");
  }
}

// Two tickers of three bars give shape [3], not [2, 3]: a plain number is accumulated over the
// bars once, not once per ticker.
TEST(MathFunctions, NumericCumIsOneBarArrayInABatch) {
  BuiltinCalls calls(batch_with_close({{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(calls.show("CUM", {Value(2)}), "Array(Array[i64; [3]](2, 4, 6))");
}

// The tables above show the handlers refusing a u8 array for SIGN and a number over an array for
// SAFEDIVIDE. The second call gives 6 / 2 = 3, then 0 for the zero divisor, then 6 / 3 = 2, so the
// 9 passed as default has no effect.
TEST(MathFunctions, TheRetryMakesCallsTheHandlersRefuseWork) {
  // Three bars, so that the 6 spread over the bars has the same shape as the three divisors.
  // Another bar count would make the shapes differ, which SAFEDIVIDE refuses.
  BuiltinCalls calls(bars_with_close({1, 2, 3}));
  // u8 fails the per-element read; the retry offers it as f64.
  EXPECT_EQ(calls.show_with_retry("SIGN", {u8s({1, 0})}), "Array(Array[f64; [2]](1, 0))");
  // A number divided by an array: both become bar arrays, the default 0.0.
  EXPECT_EQ(calls.show_with_retry("SAFEDIVIDE", {Value(6), f64s({2, 0, 3}), Value(9)}),
            "Array(Array[f64; [3]](3, 0, 2))");
}

TEST(MathFunctions, ScriptsReachTheHandlersInAnyLetterCase) {
  // The script spells names in mixed, lower and upper case on purpose, and calls CUM in two
  // spellings so that their results can be compared.
  const ScriptOutcome outcome =
      run_with_builtins("a = Round(-2.5); b = Prec(1234.5, -2); k = cum(1); d = CUM(1); e = Max(C, 3); f = ln(1);",
                        bars_with_close({1, 2, 3, 4}));
  // This has to be an ASSERT: after a failed script the variables read below would have no
  // meaning.
  ASSERT_EQ(error_of(outcome), "ok");
  EXPECT_EQ(variable(outcome, "a"), "Double(-3.0)");
  EXPECT_EQ(variable(outcome, "b"), "Double(1200.0)");
  EXPECT_EQ(variable(outcome, "k"), "Array(Array[i64; [4]](1, 2, 3, 4))");
  EXPECT_EQ(variable(outcome, "d"), variable(outcome, "k"));
  // C holds the closes 1, 2, 3, 4, so only the last bar exceeds 3.
  EXPECT_EQ(variable(outcome, "e"), "Array(Array[f64; [4]](3, 3, 3, 4))");
  EXPECT_EQ(variable(outcome, "f"), "Double(0.0)");
}

// The function is declared as Cum and called as cum, so the override ignores letter case too. The
// built-in would have returned an array over the bars, which makes 42 proof of which one ran.
TEST(MathFunctions, AScriptsOwnFunctionOfTheSameNameWins) {
  const ScriptOutcome outcome =
      run_with_builtins("function Cum(x) { return 42; }\nr = cum(C);", bars_with_close({1, 2}));
  ASSERT_EQ(error_of(outcome), "ok");
  EXPECT_EQ(variable(outcome, "r"), "Integer(42)");
}

// Through a script the texts differ from the direct calls above: the function name stands in
// backticks, and the Runtime error prefix is gone.
TEST(MathFunctions, ScriptErrorsNameTheFunctionAndTheCause) {
  struct ScriptCase {
    const char* script;
    const char* message;
  };
  for (const ScriptCase& c : {
           ScriptCase{"x = LN();", "invalid arguments for function `LOG`: Expected (Array|Number)"},
           ScriptCase{"x = Remap(5, 3, 3, 0, 1);", "REMAP: from_min and from_max must be different"},
       }) {
    // The script is added to the message because a loop, unlike the parameterised tables, does not
    // say which case failed.
    EXPECT_EQ(error_of(run_with_builtins(c.script, bars_with_close({1, 2}))), c.message) << c.script;
  }
}

}  // namespace
}  // namespace zir::testing
