/*
 * Pins what a cast between element types does to values: floats are truncated and clamped into
 * integer ranges, integers wrap, integers become the nearest float, and f64 values too large for
 * f32 become infinity. In the table tests a row is turned into a one-element array, cast, and read
 * back, so a failure points to a single conversion. The last test casts a 2x3 array twice instead,
 * to show that shape and element order survive a cast.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "array_test_support.h"
#include "zir/array/array.h"

namespace zir {
namespace {

using namespace array_testing;

// One element of a float type.
Array float_element(DType dtype, double value) {
  return dtype == DType::F32 ? Array::scalar<float>(static_cast<float>(value))
                             : Array::scalar<double>(value);
}

// One element of an integer type; value must fit it.
Array integer_element(DType dtype, std::int64_t value) {
  // Types other than U8 and U32 fall to the I64 case, so pass an integer type here. The narrowing
  // casts keep the number intact only while value lies in the target's range.
  switch (dtype) {
    case DType::U8: return Array::scalar<std::uint8_t>(static_cast<std::uint8_t>(value));
    case DType::U32: return Array::scalar<std::uint32_t>(static_cast<std::uint32_t>(value));
    default: return Array::scalar<std::int64_t>(value);
  }
}

struct FloatToInteger {
  DType from;
  double value;
  DType to;
  // 64 signed bits hold the full range of U8 and U32 as well as I64, so one column serves the
  // three targets.
  std::int64_t expected;
};

TEST(CastRule, FloatToIntegerTruncatesSaturatesAndMapsNaNToZero) {
  const double inf = std::numeric_limits<double>::infinity();
  // In C++ converting an out-of-range float to an integer is undefined, so the clamping has to
  // happen before the conversion. The rows sit on both sides of the limits: 255.99 truncates to
  // 255 and fits, 300 clamps to 255. 2^63 is one above kI64Max and clamps, while 2^63 - 1024, the
  // largest double below it, must come through exactly.
  const FloatToInteger cases[] = {
      {DType::F64, 2.9, DType::U8, 2},
      {DType::F64, 255.99, DType::U8, 255},
      {DType::F64, 300.0, DType::U8, 255},
      {DType::F64, -0.5, DType::U8, 0},
      {DType::F64, -1.0, DType::U8, 0},
      {DType::F64, -2.9, DType::I64, -2},
      {DType::F64, 4294967295.9, DType::U32, 4294967295},
      {DType::F64, 4294967296.0, DType::U32, 4294967295},
      {DType::F64, -7.0, DType::U32, 0},
      {DType::F64, 9223372036854775808.0, DType::I64, kI64Max},
      {DType::F64, 9.3e18, DType::I64, kI64Max},
      {DType::F64, -9223372036854775808.0, DType::I64, kI64Min},
      {DType::F64, -9.3e18, DType::I64, kI64Min},
      {DType::F64, 9223372036854774784.0, DType::I64, 9223372036854774784},
      {DType::F64, inf, DType::I64, kI64Max},
      {DType::F64, -inf, DType::I64, kI64Min},
      {DType::F64, inf, DType::U8, 255},
      {DType::F64, -inf, DType::U32, 0},
      {DType::F64, NAN, DType::U8, 0},
      {DType::F64, NAN, DType::U32, 0},
      {DType::F64, NAN, DType::I64, 0},
      {DType::F32, 3.7, DType::I64, 3},
      {DType::F32, 1e30, DType::I64, kI64Max},
      {DType::F32, -1e30, DType::U8, 0},
      {DType::F32, NAN, DType::I64, 0},
  };
  for (const FloatToInteger& c : cases) {
    SCOPED_TRACE(std::string(dtype_name(c.from)) + " " + std::to_string(c.value) + " -> " +
                 std::string(dtype_name(c.to)));
    const Array out = float_element(c.from, c.value).cast(c.to);
    // element_i64 hands back 64 bits whatever the stored type, so a wrong result type would not
    // show in the value check below.
    EXPECT_EQ(out.dtype(), c.to);
    EXPECT_EQ(out.element_i64(0), c.expected);
  }
}

struct IntegerToInteger {
  DType from;
  std::int64_t value;
  DType to;
  std::int64_t expected;
};

TEST(CastRule, IntegerToIntegerWraps) {
  // Narrowing keeps the value modulo the target's range: 300 - 256 = 44, and kI64Min is a multiple
  // of 2^32, so it gives 0. Widening U32 must not extend the sign, or 4294967295 would turn into
  // -1.
  const IntegerToInteger cases[] = {
      {DType::I64, -1, DType::U8, 255},
      {DType::I64, 256, DType::U8, 0},
      {DType::I64, 257, DType::U8, 1},
      {DType::I64, -1, DType::U32, 4294967295},
      {DType::I64, 4294967296 + 5, DType::U32, 5},
      {DType::I64, kI64Min, DType::U32, 0},
      {DType::U32, 4294967295, DType::I64, 4294967295},
      {DType::U32, 300, DType::U8, 44},
      {DType::U8, 200, DType::I64, 200},
      {DType::U8, 200, DType::U32, 200},
  };
  for (const IntegerToInteger& c : cases) {
    SCOPED_TRACE(std::string(dtype_name(c.from)) + " " + std::to_string(c.value) + " -> " +
                 std::string(dtype_name(c.to)));
    EXPECT_EQ(integer_element(c.from, c.value).cast(c.to).element_i64(0), c.expected);
  }
}

TEST(CastRule, IntegerToFloatTakesTheNearestValue) {
  // 2^53 + 1 lies halfway between the doubles 2^53 and 2^53 + 2, and the tie goes to the even one,
  // 2^53.
  EXPECT_EQ(integer_element(DType::I64, (std::int64_t{1} << 53) + 1).cast(DType::F64).values<double>()[0],
            9007199254740992.0);
  EXPECT_EQ(integer_element(DType::I64, kI64Min).cast(DType::F64).values<double>()[0],
            -9223372036854775808.0);
  // 2^32 - 1 needs 32 significant bits and a float has 24, so the nearest float is 2^32.
  EXPECT_EQ(integer_element(DType::U32, 4294967295).cast(DType::F32).values<float>()[0],
            4294967296.0f);
  EXPECT_EQ(integer_element(DType::U8, 255).cast(DType::F64).values<double>()[0], 255.0);
}

TEST(CastRule, F64ToF32RoundsAndOverflowsToInfinity) {
  struct Case {
    double value;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // This is the midpoint between FLT_MAX, which is 2^128 - 2^104, and 2^128. The tie rounds away
  // from FLT_MAX to infinity, while the next double towards zero still rounds down to FLT_MAX.
  const double overflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  const Case cases[] = {
      {0.1, 0.1f},
      {static_cast<double>(FLT_MAX), FLT_MAX},
      {std::nextafter(overflow, 0.0), FLT_MAX},
      {overflow, inf},
      {1e300, inf},
      {-1e300, -inf},
      {std::numeric_limits<double>::infinity(), inf},
      {1e-300, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Array::scalar<double>(c.value).cast(DType::F32).values<float>()[0], c.expected);
  }
  // NaN equals nothing, itself included, so it cannot be a row in the table above.
  EXPECT_TRUE(std::isnan(Array::scalar<double>(NAN).cast(DType::F32).values<float>()[0]));
}

TEST(CastRule, EveryStoredPairKeepsShapeAndSmallValues) {
  const DType stored[] = {DType::U8, DType::U32, DType::I64, DType::F32, DType::F64};
  // The values are whole and at most 100, so the five types hold them exactly and both casts can
  // be compared with the original.
  const Array source = Array::from_vector(std::vector<double>{0, 1, 2, 100, 3, 4}, Shape{2, 3});
  for (const DType from : stored) {
    for (const DType to : stored) {
      SCOPED_TRACE(std::string(dtype_name(from)) + " -> " + std::string(dtype_name(to)));
      const Array out = source.cast(from).cast(to);
      EXPECT_EQ(out.dtype(), to);
      EXPECT_EQ(out.shape(), (Shape{2, 3}));
      EXPECT_EQ(out.to_f64_vector(), source.to_f64_vector());
    }
  }
}

}  // namespace
}  // namespace zir
