/*
 * Checks arithmetic, affine maps, comparisons, logic and unary functions on arrays against small
 * results worked out by hand. Inputs are built from short lists, put through an operation and
 * copied out as a vector for an exact match; calls that must fail go through error_kind, which
 * reduces the exception to its kind. Together the expectations fix one policy: integers wrap,
 * floats follow IEEE, and two arrays of different type or shape are refused, not promoted or
 * broadcast. The tests share no mutable state, so they can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "array_test_support.h"
#include "zir/array/array.h"

namespace zir {
namespace {

using namespace array_testing;

using ::testing::ElementsAre;

const double kInf = std::numeric_limits<double>::infinity();

Array f64(std::initializer_list<double> values) { return Array::from_list<double>(values); }
Array i64(std::initializer_list<std::int64_t> values) { return Array::from_list<std::int64_t>(values); }
Array u8(std::initializer_list<std::uint8_t> values) { return Array::from_list<std::uint8_t>(values); }

// Runs f and returns the kind of the ArrayError it throws. Exceptions of other types pass through
// to the test framework, which reports them as failures.
ArrayErrorKind error_kind(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArrayError& error) {
    return error.kind();
  }
  // The value returned below may be the very kind the caller expects, so the missing throw has to
  // be recorded as a failure here.
  ADD_FAILURE() << "no ArrayError thrown";
  return ArrayErrorKind::InvalidArgument;
}

TEST(ArrayArithmetic, FloatArraysElementWise) {
  // The operands and finite results are exact in binary, which is why exact matching works. The
  // zero in b makes the last quotient 3 / 0, infinity.
  const Array a = f64({1, 2, 3});
  const Array b = f64({4, 0.5, 0});
  EXPECT_THAT(elements<double>(add(a, b)), ElementsAre(5, 2.5, 3));
  EXPECT_THAT(elements<double>(subtract(a, b)), ElementsAre(-3, 1.5, 3));
  EXPECT_THAT(elements<double>(multiply(a, b)), ElementsAre(4, 1, 0));
  EXPECT_THAT(elements<double>(divide(a, b)), ElementsAre(0.25, 4, kInf));
  EXPECT_EQ(add(a.cast(DType::F32), b.cast(DType::F32)).dtype(), DType::F32);
}

TEST(ArrayArithmetic, EmptyArraysGiveEmptyResults) {
  // A default array has shape {0} and a float type, since exp accepts it and refuses integers.
  const Array none;
  EXPECT_EQ(add(none, none).element_count(), 0u);
  // Without elements there is no zero divisor to find, so integer division returns an empty array
  // and does not throw.
  EXPECT_EQ(divide(Array::zeros(Shape{0}, DType::I64), Array::zeros(Shape{0}, DType::I64)).dtype(),
            DType::I64);
  EXPECT_EQ(compare(none, Comparison::Less, 1.0).dtype(), DType::U8);
  EXPECT_EQ(exp(none).shape(), Shape{0});
}

TEST(ArrayArithmetic, TwoArraysNeedOneTypeAndOneShape) {
  const Array a = Array::zeros(Shape{100}, DType::F64);
  EXPECT_EQ(error_kind([&] { add(a, Array::zeros(Shape{99}, DType::F64)); }),
            ArrayErrorKind::ShapeMismatch);
  // Both operands have 100 elements here, so comparing element counts would not be enough: the
  // shapes {100} and {1, 100} must be told apart.
  EXPECT_EQ(error_kind([&] { add(a, Array::zeros(Shape{1, 100}, DType::F64)); }),
            ArrayErrorKind::ShapeMismatch);
  // The shapes agree, which leaves the type as the sole reason to refuse.
  EXPECT_EQ(error_kind([&] { multiply(a, a.cast(DType::I64)); }), ArrayErrorKind::DTypeMismatch);
  try {
    subtract(f64({1, 2}), f64({1}));
  } catch (const ArrayError& error) {
    EXPECT_STREQ(error.what(), "shape mismatch in subtract, lhs: [2], rhs: [1]");
  }
}

TEST(ArrayArithmetic, IntegerArraysWrapOnOverflow) {
  // 250 + 10 = 260, which is 4 modulo 256, and 16 * 16 = 256 becomes 0.
  EXPECT_THAT(elements<std::uint8_t>(add(u8({250, 1}), u8({10, 1}))), ElementsAre(4, 2));
  EXPECT_THAT(elements<std::uint8_t>(subtract(u8({0}), u8({1}))), ElementsAre(255));
  EXPECT_THAT(elements<std::uint8_t>(multiply(u8({16}), u8({16}))), ElementsAre(0));
  const Array u32_max = Array::from_list<std::uint32_t>({4294967295u});
  // Modulo 2^32 the largest value acts as -1, so the sum is -2, that is 4294967294, and the
  // product below is 1.
  EXPECT_THAT(elements<std::uint32_t>(add(u32_max, u32_max)), ElementsAre(4294967294u));
  EXPECT_THAT(elements<std::uint32_t>(multiply(u32_max, u32_max)), ElementsAre(1u));
  // Overflow in plain signed arithmetic is undefined in C++, so the wrapped results here and in
  // the next two lines need arithmetic that defines it, such as unsigned.
  EXPECT_THAT(elements<std::int64_t>(add(i64({kI64Max}), i64({1}))), ElementsAre(kI64Min));
  EXPECT_THAT(elements<std::int64_t>(subtract(i64({kI64Min}), i64({1}))), ElementsAre(kI64Max));
  EXPECT_THAT(elements<std::int64_t>(multiply(i64({kI64Min}), i64({-1}))), ElementsAre(kI64Min));
}

TEST(ArrayArithmetic, IntegerDivisionTruncatesAndRefusesZero) {
  // Quotients round towards zero: -7 / 2 is -3, where rounding down would give -4.
  EXPECT_THAT(elements<std::int64_t>(divide(i64({-7, 7, 7}), i64({2, -2, 3}))),
              ElementsAre(-3, -3, 2));
  // The true quotient 2^63 does not fit in i64, and the built-in division is undefined for this
  // pair, so it needs a path of its own. The expected result is the wrapped one.
  EXPECT_THAT(elements<std::int64_t>(divide(i64({kI64Min}), i64({-1}))), ElementsAre(kI64Min));
  EXPECT_THAT(elements<std::uint8_t>(divide(u8({255, 7}), u8({2, 7}))), ElementsAre(127, 1));

  struct Case {
    const char* what;
    std::function<void()> call;
  };
  // In the first and last rows one zero follows a non-zero divisor, so a single zero anywhere must
  // refuse the whole call. The scalar -0.0 counts as zero too.
  const Case cases[] = {
      {"i64 arrays", [] { divide(i64({1, 2}), i64({1, 0})); }},
      {"u8 arrays", [] { divide(u8({1}), u8({0})); }},
      {"u32 arrays", [] { divide(Array::zeros(Shape{3}, DType::U32), Array::zeros(Shape{3}, DType::U32)); }},
      {"i64 by scalar 0", [] { divide(i64({1}), 0.0); }},
      {"u8 by scalar -0", [] { divide(u8({1}), -0.0); }},
      {"scalar by i64 array with a zero", [] { divide(6.0, i64({2, 0})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_kind(c.call), ArrayErrorKind::IntegerDivisionByZero);
  }
  // Float division by zero is IEEE, never an error.
  const auto q = elements<double>(divide(f64({1, -1, 0}), 0.0));
  EXPECT_EQ(q[0], kInf);
  EXPECT_EQ(q[1], -kInf);
  // 0 / 0 is NaN, which an equality check could not confirm.
  EXPECT_TRUE(std::isnan(q[2]));
}

TEST(ArrayScalarArithmetic, FloatArraysKeepTheScalarsPlace) {
  const Array x = f64({1, 4, 0});
  EXPECT_THAT(elements<double>(add(x, 1.0)), ElementsAre(2, 5, 1));
  EXPECT_THAT(elements<double>(subtract(x, 10.0)), ElementsAre(-9, -6, -10));
  // With the scalar on the left the operands must not be swapped: 10 - 1 = 9, where the line above
  // gives 1 - 10 = -9.
  EXPECT_THAT(elements<double>(subtract(10.0, x)), ElementsAre(9, 6, 10));
  EXPECT_THAT(elements<double>(multiply(x, 0.5)), ElementsAre(0.5, 2, 0));
  EXPECT_THAT(elements<double>(divide(1.0, x)), ElementsAre(1, 0.25, kInf));
  EXPECT_EQ(add(Array::zeros(Shape{100}, DType::F64), 1.0).element_count(), 100u);
  // x / s is the quotient itself, not x * (1 / s).
  const double values[] = {5.0, 0.1, 7.0, 1e-300};
  // For 5.0 the two ways differ in the last bit: 1 / 3 is rounded down first, and multiplying by 5
  // carries that error into the result.
  for (const double v : values) EXPECT_EQ(divide(f64({v}), 3.0).values<double>()[0], v / 3.0);
  // f32 arrays compute in f32.
  const Array y = add(f64({0.1}).cast(DType::F32), 0.2);
  EXPECT_EQ(y.dtype(), DType::F32);
  EXPECT_EQ(y.values<float>()[0], 0.1f + 0.2f);
}

TEST(ArrayScalarArithmetic, IntegerArraysTakeWholeScalarsModuloTheirRange) {
  EXPECT_THAT(elements<std::uint8_t>(add(u8({0, 1}), 1.0)), ElementsAre(1, 2));
  EXPECT_THAT(elements<std::uint8_t>(subtract(u8({0, 1}), 1.0)), ElementsAre(255, 0));
  // On u8 the scalar -1 acts as 255: 0 + 255 = 255, and 1 + 255 = 256 wraps to 0. That matches
  // subtracting 1 in the line above.
  EXPECT_THAT(elements<std::uint8_t>(add(u8({0, 1}), -1.0)), ElementsAre(255, 0));
  EXPECT_THAT(elements<std::uint8_t>(subtract(1.0, u8({0, 1}))), ElementsAre(1, 0));
  EXPECT_THAT(elements<std::int64_t>(add(i64({1700000000}), 86400.0)), ElementsAre(1700086400));
  EXPECT_THAT(elements<std::int64_t>(multiply(i64({3, -3}), -2.0)), ElementsAre(-6, 6));
  EXPECT_THAT(elements<std::int64_t>(divide(i64({-7, 7}), 2.0)), ElementsAre(-3, 3));
  EXPECT_THAT(elements<std::int64_t>(divide(i64({kI64Min}), -1.0)), ElementsAre(kI64Min));
  // 7 / 2 truncates to 3 and 7 / -3 to -2.
  EXPECT_THAT(elements<std::int64_t>(divide(7.0, i64({2, -3}))), ElementsAre(3, -2));
}

TEST(ArrayScalarArithmetic, IntegerArraysRefuseScalarsTheyCannotHold) {
  // A comparison result must never lose a fractional scalar silently: the
  // caller computes in f64 instead.
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Array flags = u8({0, 1});
  // Fractions, NaN, infinities and 2^63 have no i64 value to stand for them. Divisors face a
  // stricter rule than addends: adding -1 or 255 to a u8 gives the same result modulo 256, but
  // dividing by them does not, so a divisor must lie within the type itself.
  const Case cases[] = {
      {"u8 + 0.5", [&] { add(flags, 0.5); }},
      {"u8 * 2.7", [&] { multiply(flags, 2.7); }},
      {"u8 / 2.5", [&] { divide(flags, 2.5); }},
      {"u8 / -1 (divisor outside u8)", [&] { divide(flags, -1.0); }},
      {"u8 / 256 (divisor outside u8)", [&] { divide(flags, 256.0); }},
      {"i64 - NaN", [] { subtract(i64({1}), NAN); }},
      {"i64 + inf", [] { add(i64({1}), kInf); }},
      {"i64 + 2^63", [] { add(i64({1}), 9223372036854775808.0); }},
      {"1.5 / i64", [] { divide(1.5, i64({1})); }},
      {"affine u8 by 0.5", [&] { affine(flags, 0.5, 0.0); }},
      {"affine u8 plus -0.25", [&] { affine(flags, 1.0, -0.25); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_kind(c.call), ArrayErrorKind::InvalidArgument);
  }
}

TEST(ArrayAffine, MapsInTheArraysType) {
  // The first scalar multiplies and the second is added afterwards: 1 * 2 + 0.5 = 2.5 and 2 * 2 +
  // 0.5 = 4.5.
  EXPECT_THAT(elements<double>(affine(f64({1, 2}), 2.0, 0.5)), ElementsAre(2.5, 4.5));
  EXPECT_THAT(elements<double>(affine(f64({1, 2}), -1.0, 10.0)), ElementsAre(9, 8));
  EXPECT_THAT(elements<std::uint8_t>(affine(u8({0, 1}), 2.0, 1.0)), ElementsAre(1, 3));
  // The addition wraps as it does in add, so kI64Max + 1 becomes kI64Min.
  EXPECT_THAT(elements<std::int64_t>(affine(i64({kI64Max}), 1.0, 1.0)), ElementsAre(kI64Min));
  EXPECT_EQ(affine(f64({1}).cast(DType::F32), 3.0, 0.0).dtype(), DType::F32);
}

TEST(ArrayComparison, SixOperatorsGiveU8WithNaNOnlyUnequal) {
  struct Case {
    Comparison op;
    std::vector<std::uint8_t> expected;
  };
  // a = (1, 2, 3, NaN), b = (2, 2, 2, NaN)
  const Case cases[] = {
      {Comparison::Less, {1, 0, 0, 0}},       {Comparison::Greater, {0, 0, 1, 0}},
      {Comparison::LessEqual, {1, 1, 0, 0}},  {Comparison::GreaterEqual, {0, 1, 1, 0}},
      {Comparison::Equal, {0, 1, 0, 0}},      {Comparison::NotEqual, {1, 0, 1, 1}},
  };
  const Array a = f64({1, 2, 3, NAN});
  const Array b = f64({2, 2, 2, NAN});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    const Array both = compare(a, c.op, b);
    EXPECT_EQ(both.dtype(), DType::U8);
    EXPECT_EQ(elements<std::uint8_t>(both), c.expected);
    // The scalar 2.0 can share the expected column because b is 2 wherever a is a number, and in
    // the last place the NaN in a decides the result alone.
    EXPECT_EQ(elements<std::uint8_t>(compare(a, c.op, 2.0)), c.expected);
    // The same in f32.
    EXPECT_EQ(elements<std::uint8_t>(compare(a.cast(DType::F32), c.op, b.cast(DType::F32))),
              c.expected);
  }
  // 2 < a has to become a > 2. Computing it as the negation of a <= 2 would give 1 for the NaN
  // element, where 0 is expected.
  EXPECT_THAT(elements<std::uint8_t>(compare(2.0, Comparison::Less, a)), ElementsAre(0, 0, 1, 0));
  EXPECT_THAT(elements<std::uint8_t>(compare(2.0, Comparison::GreaterEqual, a)),
              ElementsAre(1, 1, 0, 0));
  EXPECT_THAT(elements<std::uint8_t>(compare(NAN, Comparison::NotEqual, a)),
              ElementsAre(1, 1, 1, 1));
}

TEST(ArrayComparison, ExactAndInTheRightType) {
  // In f64 0.1 + 0.2 comes out slightly above 0.3, so equality must be exact, without a tolerance.
  EXPECT_THAT(elements<std::uint8_t>(compare(f64({0.1 + 0.2}), Comparison::Equal, 0.3)),
              ElementsAre(0));
  // An integer array meets a scalar in f64: 2.5 lies between 2 and 3.
  EXPECT_THAT(elements<std::uint8_t>(compare(i64({2, 3}), Comparison::Greater, 2.5)),
              ElementsAre(0, 1));
  // Two i64 arrays compare as integers, exactly beyond 2^53.
  EXPECT_THAT(elements<std::uint8_t>(compare(i64({(std::int64_t{1} << 53) + 1}), Comparison::Greater,
                                             i64({std::int64_t{1} << 53}))),
              ElementsAre(1));
  // Unlike a scalar, a second array of another type is not promoted: the caller has to cast one
  // side first.
  EXPECT_EQ(error_kind([] { compare(i64({1}), Comparison::Less, f64({1})); }),
            ArrayErrorKind::DTypeMismatch);
}

TEST(ArrayLogic, NonZeroIsTrueAndResultsAreZeroOrOne) {
  const Array a = u8({0, 0, 2, 7});
  const Array b = u8({0, 5, 0, 1});
  EXPECT_THAT(elements<std::uint8_t>(logical_and(a, b)), ElementsAre(0, 0, 0, 1));
  // A bitwise or would pass 0 | 5 = 5 and 7 | 1 = 7 through, so the operands or the result must be
  // reduced to 0 or 1.
  EXPECT_THAT(elements<std::uint8_t>(logical_or(a, b)), ElementsAre(0, 1, 1, 1));
  EXPECT_THAT(elements<std::uint8_t>(logical_not(a)), ElementsAre(1, 1, 0, 0));
  // The logic functions take U8, the type that comparisons produce, and refuse even float arrays
  // that match each other.
  EXPECT_EQ(error_kind([] { logical_and(f64({1}), f64({1})); }), ArrayErrorKind::DTypeMismatch);
  EXPECT_EQ(error_kind([] { logical_or(u8({1}), u8({1, 0})); }), ArrayErrorKind::ShapeMismatch);
  EXPECT_EQ(error_kind([] { logical_not(i64({1})); }), ArrayErrorKind::DTypeMismatch);
}

TEST(ArrayLogic, CountsOfComparisonResultsDoNotWrapInF64) {
  // Comparing zeros with 0.0 yields four u8 ones, the flags that the two loops below add up.
  const Array ones = compare(Array::zeros(Shape{4}, DType::F64), Comparison::Equal, 0.0);
  Array total = Array::zeros(Shape{4}, DType::F64);
  // Casting before the addition makes the sum run in f64, where 300 is exact. Casting a finished
  // u8 total would be too late.
  for (int i = 0; i < 300; ++i) total = add(total, ones.cast(DType::F64));
  EXPECT_THAT(elements<double>(total), ElementsAre(300, 300, 300, 300));
  // The same sum in u8 wraps, as integer arithmetic does.
  Array wrapped = Array::zeros(Shape{4}, DType::U8);
  for (int i = 0; i < 300; ++i) wrapped = add(wrapped, ones);
  EXPECT_EQ(wrapped.element_i64(0), 300 % 256);
}

TEST(ArrayUnary, NegateAbsFloorSign) {
  EXPECT_THAT(elements<double>(negate(f64({1.5, -2}))), ElementsAre(-1.5, 2));
  // The negation of kI64Min, 2^63, does not fit and wraps back to kI64Min.
  EXPECT_THAT(elements<std::int64_t>(negate(i64({5, kI64Min}))), ElementsAre(-5, kI64Min));
  EXPECT_THAT(elements<std::uint8_t>(negate(u8({1, 0}))), ElementsAre(255, 0));
  EXPECT_THAT(elements<double>(abs(f64({-1.5, 2}))), ElementsAre(1.5, 2));
  // The absolute value of kI64Min wraps as well, so an integer abs can return a negative number.
  EXPECT_THAT(elements<std::int64_t>(abs(i64({-5, kI64Min}))), ElementsAre(5, kI64Min));
  // floor rounds towards minus infinity, so -1.5 gives -2, not the -1 of truncation.
  EXPECT_THAT(elements<double>(floor(f64({-1.5, 2.7}))), ElementsAre(-2, 2));
  EXPECT_THAT(elements<std::int64_t>(floor(i64({-3}))), ElementsAre(-3));
  // The sign of NaN is NaN, so that element is checked apart from the four that equality can
  // match. Equality also treats -0.0 as 0, so the sign of a zero result is left open.
  const auto s = elements<double>(sign(f64({-4, 0, -0.0, 9, NAN})));
  EXPECT_THAT(std::vector<double>(s.begin(), s.begin() + 4), ElementsAre(-1, 0, 0, 1));
  EXPECT_TRUE(std::isnan(s[4]));
  EXPECT_THAT(elements<std::int64_t>(sign(i64({-4, 0, 9}))), ElementsAre(-1, 0, 1));
  EXPECT_THAT(elements<std::uint8_t>(sign(u8({0, 200}))), ElementsAre(0, 1));
}

TEST(ArrayUnary, FloatFunctions) {
  EXPECT_THAT(elements<double>(reciprocal(f64({2, 0, -4}))), ElementsAre(0.5, kInf, -0.25));
  EXPECT_THAT(elements<double>(exp(f64({0}))), ElementsAre(1));
  EXPECT_THAT(elements<double>(log(f64({1, 0}))), ElementsAre(0, -kInf));
  // A scalar exponent accepts a negative base: (-2)^2 = 4. With an array exponent the same base
  // gives NaN, as a later test shows.
  EXPECT_THAT(elements<double>(pow(f64({3, -2}), 2.0)), ElementsAre(9, 4));
  EXPECT_EQ(exp(f64({1}).cast(DType::F32)).dtype(), DType::F32);
  // Integer arrays are cast by the caller first: no silent integer result.
  for (const auto& f : std::vector<std::function<void()>>{
           [] { reciprocal(u8({1})); }, [] { exp(i64({1})); }, [] { log(i64({1})); },
           [] { pow(i64({2}), 2.0); }, [] { pow(i64({2}), i64({2})); }}) {
    EXPECT_EQ(error_kind(f), ArrayErrorKind::UnsupportedDType);
  }
}

TEST(ArrayUnary, PowerWithAnArrayExponentIsExpOfProductWithLog) {
  // Evaluating exp(y * log(x)) sets these results. log(-2) is NaN, so the second is NaN although
  // (-2)^2 is 4. For base 0 the log is -inf: times 2 it stays -inf and exp gives 0, but 0 * -inf
  // is NaN, where std::pow would return 1.
  const auto r = elements<double>(pow(f64({2, -2, 0, 0}), f64({3, 2, 2, 0})));
  // Going through log and exp rounds more than once, so 8 is checked within a tolerance.
  EXPECT_NEAR(r[0], 8.0, 1e-12);
  EXPECT_TRUE(std::isnan(r[1]));  // negative base
  EXPECT_EQ(r[2], 0.0);           // zero base, positive exponent
  EXPECT_TRUE(std::isnan(r[3]));  // zero base, zero exponent
  EXPECT_EQ(error_kind([] { pow(f64({1}), f64({1, 2})); }), ArrayErrorKind::ShapeMismatch);
}

}  // namespace
}  // namespace zir
