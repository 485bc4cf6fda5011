/*
 * Checks what binary and unary operators return when an operand is an array: element type, values,
 * shape, or the error raised. Many tests list their operands and expected result as table rows,
 * which run through apply and are judged by holds. Failing operand pairs are instead run inside a
 * lambda and matched on the error's kind, with its text either compared or only required to be
 * non-empty. The constants shared between tests are const, so the tests do not depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"
#include "zir/value/operators.h"

namespace zir {
namespace {

using value_test::array_of;
using value_test::doubles_of;
using value_test::f32;
using value_test::f64;
using value_test::i64;
using value_test::throws_error;
using value_test::u32;
using value_test::u8;
using Kind = InterpreterError::Kind;
using Op = Operator;

// NaN never equals itself, so a row that expects this value passes only through the isnan branch
// in holds.
const double kArrayNaN = std::numeric_limits<double>::quiet_NaN();
const double kArrayInf = std::numeric_limits<double>::infinity();

// The operand order is passed on unchanged, so a row can put the scalar on either side: 10 - x and
// x - 10 are separate cases.
Value apply(const Value& left, Op op, const Value& right) { return eval_binary_op_on_values(left, op, right); }

// Element type and elements (as doubles; NaN compared as NaN) of a result.
struct Expected {
  // Checked apart from the values because converting to double hides the type: a U8 1 and an F64 1
  // both read back as 1.0.
  DType dtype;
  // Integer results are compared as doubles too, which is exact for whole numbers up to 2^53; the
  // largest expected here is 8e9.
  std::vector<double> values;
};

::testing::AssertionResult holds(const Value& result, const Expected& expected) {
  // A null pointer means the result holds no Array, so this has to be ruled out before dtype or
  // elements are read.
  const Array* array = result.get_if<Array>();
  if (array == nullptr) return ::testing::AssertionFailure() << "not an array: " << result.debug_string();
  if (array->dtype() != expected.dtype)
    return ::testing::AssertionFailure() << "dtype " << dtype_name(array->dtype()) << ", expected "
                                         << dtype_name(expected.dtype);
  const std::vector<double> got = array->to_f64_vector();
  // The counts must agree before the loop, since it indexes expected.values with positions taken
  // from got.
  if (got.size() != expected.values.size())
    return ::testing::AssertionFailure() << got.size() << " elements, expected " << expected.values.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Apart from NaN, equality is exact with no tolerance, so expected values must be the very
    // double the operator yields. Zeros of either sign compare equal, so a row cannot tell -0.0
    // from 0.
    const bool same = std::isnan(expected.values[i]) ? std::isnan(got[i]) : got[i] == expected.values[i];
    if (!same)
      return ::testing::AssertionFailure() << "element " << i << " is " << got[i] << ", expected "
                                           << expected.values[i];
  }
  return ::testing::AssertionSuccess();
}

// A TensorError whose text is the array library's own message.
::testing::AssertionResult throws_tensor_error(const std::function<void()>& run) {
  // Only InterpreterError is caught; an exception of another type leaves this function and fails
  // the running test directly.
  try {
    run();
  } catch (const InterpreterError& error) {
    // The wording belongs to the array library, so it is only required to be non-empty. Rewording
    // it there does not break these tests.
    if (error.kind() == Kind::TensorError && !error.text().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "threw " << error.diagnostic();
  }
  return ::testing::AssertionFailure() << "threw nothing";
}

// One table row. The name takes no part in the evaluation; it labels the failure message so the
// row can be found.
struct ArrayCase {
  std::string name;
  Value left;
  Op op;
  Value right;
  Expected expected;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch. An exception thrown by
// apply still ends the whole table, so rows that should fail with an error do not belong here.
void run_array_table(const std::vector<ArrayCase>& cases) {
  for (const ArrayCase& c : cases) EXPECT_TRUE(holds(apply(c.left, c.op, c.right), c.expected)) << c.name;
}

// Holds a negative, a zero and two positives, so one division by 0 covers three outcomes: -7 / 0
// is -inf, 0 / 0 is NaN and 3 / 0 is +inf.
const Value kX = Value(f64({-7, 0, 3, 7}));

// A float array keeps its own type, so F32 plus an integer scalar stays F32. The 3 / 10 row needs
// a true division: multiplying by the reciprocal, 3 * 0.1, gives 0.30000000000000004 and would
// fail the exact comparison.
TEST(ScalarWithFloatArray, ArithmeticKeepsPlaceAndType) {
  run_array_table({
      {"x + 1", kX, Op::Add, Value(1), {DType::F64, {-6, 1, 4, 8}}},
      {"1 + x", Value(1), Op::Add, kX, {DType::F64, {-6, 1, 4, 8}}},
      {"10 - x", Value(10), Op::Subtract, kX, {DType::F64, {17, 10, 7, 3}}},
      {"x - 10", kX, Op::Subtract, Value(10.0), {DType::F64, {-17, -10, -7, -3}}},
      {"x * 0.5", kX, Op::Multiply, Value(0.5), {DType::F64, {-3.5, 0, 1.5, 3.5}}},
      {"1 / x", Value(1), Op::Divide, kX, {DType::F64, {1.0 / -7, kArrayInf, 1.0 / 3, 1.0 / 7}}},
      {"x / 0", kX, Op::Divide, Value(0), {DType::F64, {-kArrayInf, kArrayNaN, kArrayInf, kArrayInf}}},
      {"x / 10", Value(f64({3})), Op::Divide, Value(10), {DType::F64, {0.3}}},  // correctly rounded
      {"f32 + 1", Value(f32({1.5f})), Op::Add, Value(1), {DType::F32, {2.5}}},
  });
}

TEST(ScalarWithFloatArray, LongSeriesGetsTheScalarOnEveryBar) {
  std::vector<double> bars(100);
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i] = static_cast<double>(i);
  // The array is built from a copy because bars is read again below to work out the expected sums.
  const Value series(Array::from_vector(std::vector<double>(bars)));
  const std::vector<double> sum = doubles_of(apply(series, Op::Add, Value(1)));
  // ASSERT stops the test here on a wrong size, which keeps the loop from reading past the end of
  // sum.
  ASSERT_EQ(sum.size(), 100u);
  for (std::size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(sum[i], bars[i] + 1);
}

// Comparisons yield 1 or 0 in U8. They use no tolerance: 0.1 + 0.2 is 0.30000000000000004, so it
// does not equal 0.3. The scalar is not cut down to the array's type either: 2 < 2.5 holds,
// whereas 2.5 truncated to 2 would make it false. NaN is unequal to everything, itself included.
TEST(ScalarWithArray, ComparisonsAreExactAndGiveU8) {
  run_array_table({
      {"x > 5", kX, Op::Greater, Value(5), {DType::U8, {0, 0, 0, 1}}},
      {"5 > x", Value(5), Op::Greater, kX, {DType::U8, {1, 1, 1, 0}}},
      {"x <= 0", kX, Op::LessEqual, Value(0.0), {DType::U8, {1, 1, 0, 0}}},
      {"0 >= x", Value(0), Op::GreaterEqual, kX, {DType::U8, {1, 1, 0, 0}}},
      {"x == 0.3 exact", Value(f64({0.1 + 0.2, 0.3})), Op::Equal, Value(0.3), {DType::U8, {0, 1}}},
      {"NaN != 1", Value(f64({kArrayNaN, 1})), Op::NotEqual, Value(1), {DType::U8, {1, 0}}},
      {"NaN == NaN", Value(f64({kArrayNaN})), Op::Equal, Value(kArrayNaN), {DType::U8, {0}}},
      {"i64 < 2.5", Value(i64({2, 3})), Op::Less, Value(2.5), {DType::U8, {1, 0}}},
      {"u8 == 1", Value(u8({1, 0})), Op::Equal, Value(1), {DType::U8, {1, 0}}},
  });
}

// Arithmetic on integer arrays never casts the scalar into the array's type:
// comparison results scaled, shifted or halved keep their meaning.
TEST(ScalarWithIntegerArray, NarrowIntegerArraysComputeInF64) {
  // Has the U8 type that comparisons return. Computing in U8 would turn 0 - 1 into 255, 255 + 1
  // into 0 and a factor of 0.5 into 0; likewise 4000000000 * 2 does not fit in 32 bits. F64 holds
  // each of these results.
  const Value flags(u8({1, 0, 1}));
  run_array_table({
      {"(C > O) * 0.5", flags, Op::Multiply, Value(0.5), {DType::F64, {0.5, 0, 0.5}}},
      {"(C > O) / 2", flags, Op::Divide, Value(2), {DType::F64, {0.5, 0, 0.5}}},
      {"(C > O) - 1", flags, Op::Subtract, Value(1), {DType::F64, {0, -1, 0}}},
      {"(C > O) + 1", flags, Op::Add, Value(1), {DType::F64, {2, 1, 2}}},
      {"(C > O) * 2.7", flags, Op::Multiply, Value(2.7), {DType::F64, {2.7, 0, 2.7}}},
      {"1 - (C > O)", Value(1), Op::Subtract, flags, {DType::F64, {0, 1, 0}}},
      {"2 / (C > O)", Value(2), Op::Divide, flags, {DType::F64, {2, kArrayInf, 2}}},
      {"u8 255 + 1", Value(u8({255})), Op::Add, Value(1), {DType::F64, {256}}},
      {"u32 * 2", Value(u32({4000000000u})), Op::Multiply, Value(2), {DType::F64, {8e9}}},
      {"u8 + NaN", flags, Op::Add, Value(kArrayNaN), {DType::F64, {kArrayNaN, kArrayNaN, kArrayNaN}}},
  });
}

TEST(ScalarWithIntegerArray, I64KeepsItsTypeOnlyForWholeNonNegativeScalars) {
  const Value dates(i64({1700000000, 1700086400}));
  run_array_table({
      {"dates + 1", dates, Op::Add, Value(1), {DType::I64, {1700000001, 1700086401}}},
      {"dates - 86400", dates, Op::Subtract, Value(86400), {DType::I64, {1699913600, 1700000000}}},
      {"0 - i64", Value(0), Op::Subtract, Value(i64({5})), {DType::I64, {-5}}},
      {"i64 * 3", Value(i64({-2})), Op::Multiply, Value(3), {DType::I64, {-6}}},
      {"i64 * 0.5", Value(i64({3})), Op::Multiply, Value(0.5), {DType::F64, {1.5}}},
      {"i64 + -1", Value(i64({3})), Op::Add, Value(-1), {DType::F64, {2}}},
      {"i64 / 2", Value(i64({3})), Op::Divide, Value(2), {DType::F64, {1.5}}},
      {"i64 / 0", Value(i64({3, 0})), Op::Divide, Value(0), {DType::F64, {kArrayInf, kArrayNaN}}},
      {"7 / i64", Value(7), Op::Divide, Value(i64({2, 0})), {DType::F64, {3.5, kArrayInf}}},
      {"i64 + 1e300", Value(i64({1})), Op::Add, Value(1e300), {DType::F64, {1e300}}},
  });
}

TEST(ScalarWithIntegerArray, RepeatedSumsOfComparisonsNeverWrap) {
  const Value up(u8({1, 1}));
  Value count(u8({0, 1}));
  // The first pass adds U8 to U8 and already yields F64; later passes add U8 to that F64 result.
  // Kept in U8, the totals 300 and 301 would wrap at 256 to 44 and 45.
  for (int i = 0; i < 300; ++i) count = apply(count, Op::Add, up);
  EXPECT_TRUE(holds(count, {DType::F64, {300, 301}}));
  EXPECT_TRUE(holds(apply(Value(u8({200})), Op::Add, Value(u8({100}))), {DType::F64, {300}}));
  EXPECT_TRUE(holds(apply(Value(u8({0})), Op::Subtract, Value(u8({1}))), {DType::F64, {-1}}));
}

// In arithmetic a U8 or U32 operand makes the result F64, even beside I64 or F32. I64 with I64
// stays I64 except for division, and F32 with I64 gives F32. Comparisons and logic return U8. For
// AND and OR an element is true unless it is zero, so NaN and -3 count as true, while NaN > 1 is
// false.
TEST(ArrayWithArray, ElementTypes) {
  run_array_table({
      {"(x > 5) * x", Value(u8({1, 0})), Op::Multiply, Value(f64({7.5, 2})), {DType::F64, {7.5, 0}}},
      {"u8 + i64", Value(u8({1, 0})), Op::Add, Value(i64({10, 20})), {DType::F64, {11, 20}}},
      {"u8 + f32", Value(u8({1})), Op::Add, Value(f32({0.5f})), {DType::F64, {1.5}}},
      {"u32 + u32", Value(u32({4000000000u})), Op::Add, Value(u32({4000000000u})), {DType::F64, {8e9}}},
      {"f32 + i64", Value(f32({0.5f})), Op::Add, Value(i64({2})), {DType::F32, {2.5}}},
      {"i64 + i64", Value(i64({2})), Op::Add, Value(i64({3})), {DType::I64, {5}}},
      {"i64 - i64", Value(i64({2})), Op::Subtract, Value(i64({3})), {DType::I64, {-1}}},
      {"i64 / i64", Value(i64({7, 1})), Op::Divide, Value(i64({2, 0})), {DType::F64, {3.5, kArrayInf}}},
      {"f64 / f64", Value(f64({1, -1})), Op::Divide, Value(f64({0, 0})), {DType::F64, {kArrayInf, -kArrayInf}}},
      {"C > O", Value(f64({2, 1, kArrayNaN})), Op::Greater, Value(f64({1, 1, 1})), {DType::U8, {1, 0, 0}}},
      {"i64 == f64", Value(i64({2, 3})), Op::Equal, Value(f64({2, 3.5})), {DType::U8, {1, 0}}},
      {"u8 != u8", Value(u8({2, 3})), Op::NotEqual, Value(u8({2, 4})), {DType::U8, {0, 1}}},
      {"a AND b", Value(f64({kArrayNaN, 0, 1, 2})), Op::And, Value(i64({1, 1, 0, -3})), {DType::U8, {1, 0, 0, 1}}},
      {"a OR b", Value(f64({kArrayNaN, 0, 0, 2})), Op::Or, Value(u8({0, 0, 1, 0})), {DType::U8, {1, 0, 1, 1}}},
  });
}

TEST(ArrayWithArray, ShapesOfTheSameCountAreAligned) {
  const Value row(Array::from_vector(std::vector<double>{1, 2, 3}, Shape{1, 3}));
  const Value flat(f64({10, 20, 30}));
  const Value sum = apply(row, Op::Add, flat);
  EXPECT_EQ(array_of(sum).shape(), (Shape{1, 3}));
  EXPECT_EQ(doubles_of(sum), (std::vector<double>{11, 22, 33}));
  // With the operands swapped the result is still {1, 3}, so here the left operand's shape does
  // not decide; the flat array is fitted to the row on either side.
  EXPECT_EQ(array_of(apply(flat, Op::Subtract, row)).shape(), (Shape{1, 3}));

  // Six elements each but neither shape is flat, which is the case where the left operand decides.
  const Value wide(Array::from_vector(std::vector<double>{1, 2, 3, 4, 5, 6}, Shape{2, 3}));
  const Value tall(Array::from_vector(std::vector<double>{1, 1, 1, 1, 1, 1}, Shape{3, 2}));
  const Value both = apply(wide, Op::Multiply, tall);
  EXPECT_EQ(array_of(both).shape(), (Shape{2, 3}));  // the right one takes the left's shape
}

// Alignment needs equal element counts, and 100 against 99 must not be cut to the shorter length.
// The loop covers arithmetic, division, comparison and logic, and prints the operator's number on
// failure.
TEST(ArrayWithArray, DifferentCountsFailWithTheArrayError) {
  const Value a(Array::from_vector(std::vector<double>(100, 1.0)));
  const Value b(Array::from_vector(std::vector<double>(99, 1.0)));
  for (const Op op : {Op::Add, Op::Divide, Op::Less, Op::And, Op::Or}) {
    EXPECT_TRUE(throws_tensor_error([&] { (void)apply(a, op, b); })) << static_cast<int>(op);
  }
}

// The scalar is reduced to true or false first. A false one makes AND all 0 and a true one makes
// OR all 1; otherwise the result is each element's own truth. Booleans are accepted here, unlike
// in arithmetic and comparisons with an array.
TEST(ScalarWithArray, LogicUsesTheScalarsTruthWithNaNTrue) {
  const Value x(f64({2, 0, kArrayNaN}));
  run_array_table({
      {"5 AND x", Value(5), Op::And, x, {DType::U8, {1, 0, 1}}},
      {"NaN AND x", Value(kArrayNaN), Op::And, x, {DType::U8, {1, 0, 1}}},
      {"0 AND x", Value(0), Op::And, x, {DType::U8, {0, 0, 0}}},
      {"false OR x", Value(false), Op::Or, x, {DType::U8, {1, 0, 1}}},
      {"1.5 OR x", Value(1.5), Op::Or, x, {DType::U8, {1, 1, 1}}},
      {"x AND 2", x, Op::And, Value(2), {DType::U8, {1, 0, 1}}},
      {"x AND 0.0", x, Op::And, Value(0.0), {DType::U8, {0, 0, 0}}},
      {"x OR true", x, Op::Or, Value(true), {DType::U8, {1, 1, 1}}},
      {"x AND true", x, Op::And, Value(true), {DType::U8, {1, 0, 1}}},
  });
}

// The remainder takes the sign of the left operand: -7 % 3 is -1 and 7 % -3 is 1, while a zero
// divisor gives NaN. A scalar raised to an array follows exp(x * ln(base)), so 2 ^ 3 is expected
// as exp(3 * ln 2), which need not be exactly 8. A negative base has no real logarithm and gives
// NaN even for whole exponents; 0 ^ 0 becomes 0 * -inf, also NaN. A boolean scalar counts as 1 or
// 0.
TEST(FloatRule, ModuloAndPowerComputeInF64) {
  const Value x(i64({-7, 7}));
  run_array_table({
      {"x % 3", x, Op::Modulo, Value(3), {DType::F64, {-1, 1}}},
      {"x % -3", x, Op::Modulo, Value(-3), {DType::F64, {-1, 1}}},
      {"x % 0", x, Op::Modulo, Value(0), {DType::F64, {kArrayNaN, kArrayNaN}}},
      {"7.5 % x", Value(7.5), Op::Modulo, Value(f64({2, -2})), {DType::F64, {1.5, 1.5}}},
      {"x % x", Value(f64({-7.5, 7})), Op::Modulo, Value(f64({2, 3})), {DType::F64, {-1.5, 1}}},
      {"x ^ 2", Value(f64({-3, 1.5})), Op::Power, Value(2), {DType::F64, {9, 2.25}}},
      {"x ^ true", Value(u8({3})), Op::Power, Value(true), {DType::F64, {3}}},
      {"2 ^ x", Value(2), Op::Power, Value(f64({0, 1, 3})), {DType::F64, {1, std::exp(std::log(2.0)), std::exp(3 * std::log(2.0))}}},
      {"(-2) ^ x", Value(-2), Op::Power, Value(f64({1, 2})), {DType::F64, {kArrayNaN, kArrayNaN}}},
      {"0 ^ x", Value(0.0), Op::Power, Value(f64({2, 0})), {DType::F64, {0, kArrayNaN}}},
      {"true % x", Value(true), Op::Modulo, Value(f64({2})), {DType::F64, {1}}},
  });
}

// Stricter than addition and the other aligned operators: {1, 3} against a flat array of three
// fails here, although the counts match.
TEST(FloatRule, ArraysMustShareTheirShape) {
  const Value row(Array::from_vector(std::vector<double>{1, 2, 3}, Shape{1, 3}));
  const Value flat(f64({1, 2, 3}));
  EXPECT_TRUE(throws_tensor_error([&] { (void)apply(row, Op::Modulo, flat); }));
  EXPECT_TRUE(throws_tensor_error([&] { (void)apply(row, Op::Power, flat); }));
}

// The outcome depends on the other operand: a default-constructed Value makes the result Null
// without an error, while text raises a type error.
TEST(FloatRule, OtherKindsFallThrough) {
  EXPECT_EQ(apply(kX, Op::Modulo, Value()).debug_string(), "Null");
  EXPECT_TRUE(throws_error([] { (void)apply(kX, Op::Power, Value("2")); }, Kind::TypeError,
                           "Type error: Invalid operand types"));
}

TEST(ArrayOperators, UnsupportedOperatorsAndOperands) {
  struct ErrorCase {
    Value left;
    Op op;
    Value right;
    Kind kind;
    // The complete message, including the prefix that names the error kind.
    std::string text;
  };
  // The wording tells the operand layouts apart: two arrays, array then scalar, or scalar then
  // array. The last three rows fail on the operand's kind instead, since Add and Less do work
  // between arrays and numbers; a boolean or a tuple is what they refuse.
  const std::vector<ErrorCase> cases = {
      {kX, Op::BitAnd, kX, Kind::InvalidOperation, "Invalid operation: Unsupported operator for arrays"},
      {kX, Op::Assign, kX, Kind::InvalidOperation, "Invalid operation: Unsupported operator for arrays"},
      {kX, Op::BitOr, Value(1), Kind::InvalidOperation, "Invalid operation: Unsupported operator for array-scalar operation"},
      {kX, Op::AddAssign, Value(1.0), Kind::InvalidOperation, "Invalid operation: Unsupported operator for array-scalar operation"},
      {kX, Op::PreIncrement, Value(1), Kind::InvalidOperation, "Invalid operation: Unsupported operator for array-scalar operation"},
      {Value(1), Op::BitXor, kX, Kind::InvalidOperation, "Invalid operation: Unsupported operator for scalar-array operation"},
      {Value(true), Op::Add, kX, Kind::TypeError, "Type error: Invalid operand types"},
      {kX, Op::Less, Value(false), Kind::TypeError, "Type error: Invalid operand types"},
      {kX, Op::Add, Value(Tuple{}), Kind::TypeError, "Type error: Invalid operand types"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_TRUE(throws_error([&] { (void)apply(c.left, c.op, c.right); }, c.kind, c.text)) << c.text;
  }
}

// An array's text would be a dump of every bar; joining text with one is
// refused on either side, whatever the array holds.
TEST(ArrayOperators, TextIsNotJoinedWithAnArray) {
  const std::string message =
      "Type error: Text cannot be joined with an array; join one of its values instead, such as LastValue(x) or x[i]";
  // An empty array is refused like a filled one, and so is a HotArray, which is a different type
  // from Array. All must give the same message on both sides.
  const Value arrays[] = {Value(f64({1, 2})), Value(u8({})), Value(HotArray{{1.5}, {}, DType::F64, Device::Cpu})};
  for (const Value& array : arrays) {
    EXPECT_TRUE(throws_error([&] { (void)apply(Value("a"), Op::Add, array); }, Kind::TypeError, message));
    EXPECT_TRUE(throws_error([&] { (void)apply(array, Op::Add, Value("a")); }, Kind::TypeError, message));
  }
  EXPECT_EQ(apply(Value("n="), Op::Add, Value(3)).to_string(), "n=3") << "scalars still join";
}

// A scalar operand must not flatten a two-dimensional array, whether in arithmetic, comparison or
// logic, and whether the scalar stands right or left.
TEST(ArrayOperators, TickersByBarsKeepTheirShape) {
  const Value batch(Array::from_vector(std::vector<double>{1, 2, 3, 4, 5, 6}, Shape{2, 3}));
  const Value scaled = apply(batch, Op::Multiply, Value(2));
  EXPECT_EQ(array_of(scaled).shape(), (Shape{2, 3}));
  EXPECT_EQ(array_of(apply(batch, Op::Greater, Value(3))).shape(), (Shape{2, 3}));
  EXPECT_EQ(array_of(apply(Value(1), Op::Or, batch)).shape(), (Shape{2, 3}));
}

// An empty operand gives an empty result, not an error, and the type is still chosen as for filled
// arrays: U8 times 0.5 is F64 with no elements to show it.
TEST(ArrayOperators, EmptyArrays) {
  EXPECT_TRUE(holds(apply(Value(f64({})), Op::Add, Value(1)), {DType::F64, {}}));
  EXPECT_TRUE(holds(apply(Value(u8({})), Op::Multiply, Value(0.5)), {DType::F64, {}}));
  EXPECT_TRUE(holds(apply(Value(f64({})), Op::Modulo, Value(2)), {DType::F64, {}}));
}

// Not gives 1 only for zeros, -0.0 included, so NaN becomes 0. Negating U8 or U32 widens to I64,
// because unsigned types cannot hold -1 and -4000000000 does not fit in 32 signed bits. This
// differs from subtraction on U8 arrays, which gives F64. Float arrays keep their type.
TEST(ArrayUnary, NotAndNegate) {
  EXPECT_TRUE(holds(eval_unary_op_on_value(Op::Not, Value(f64({0, 2, kArrayNaN, -0.0}))), {DType::U8, {1, 0, 0, 1}}));
  EXPECT_TRUE(holds(eval_unary_op_on_value(Op::Not, Value(i64({0, 5}))), {DType::U8, {1, 0}}));
  EXPECT_TRUE(holds(eval_unary_op_on_value(Op::Negate, Value(u8({1, 0}))), {DType::I64, {-1, 0}}));
  EXPECT_TRUE(holds(eval_unary_op_on_value(Op::Negate, Value(u32({4000000000u}))), {DType::I64, {-4e9}}));
  EXPECT_TRUE(holds(eval_unary_op_on_value(Op::Negate, Value(f32({1.5f}))), {DType::F32, {-1.5}}));
  EXPECT_TRUE(holds(eval_unary_op_on_value(Op::Negate, Value(f64({2, -0.0}))), {DType::F64, {-2, 0}}));
}

// The results are discarded because only the inputs matter: afterwards the source array must still
// read 1, 2, not the sums 2, 3 or the products 1, 4. The multiplication also passes one Value as
// both operands.
TEST(ArrayOperators, OperandsAreNeverChanged) {
  const Array original = f64({1, 2});
  const Value operand(original);
  (void)apply(operand, Op::Add, Value(1));
  (void)apply(operand, Op::Multiply, operand);
  EXPECT_EQ(original.to_f64_vector(), (std::vector<double>{1, 2}));
}

}  // namespace
}  // namespace zir
