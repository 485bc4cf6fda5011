/*
 * Checks helpers that work on whole arrays: picking one element type for two arrays and casting
 * both to it, reducing each row to its last usable element, reading one element as JSON, and
 * taking an integer remainder. The array tests build small inputs and compare element type, shape
 * and values. Misuse goes through error_of, which hands back the thrown InterpreterError so that a
 * test can look at its kind.
 */
#include "zir/value/array_utils.h"

#include "../array/array_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

using namespace array_testing;

using ::testing::ElementsAre;

// The error a helper throws.
InterpreterError error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const InterpreterError& error) {
    return error;
  }
  // ADD_FAILURE records the failure but does not leave the function, so a placeholder error still
  // has to be returned.
  ADD_FAILURE() << "no InterpreterError thrown";
  return InterpreterError::runtime("none");
}

// f64 wins over every type, then f32, then i64. Among the other four types only u8 with u8 keeps
// its type; the remaining pairs give f64, even u32 with u32. Swapping left and right never changes
// the result.
TEST(UnifiedDType, FullTable) {
  using enum DType;
  // Rows: left type, columns: right type, both in the order u8 u32 i64 bf16 f16 f32 f64.
  const DType table[7][7] = {
      {U8, F64, I64, F64, F64, F32, F64},   // u8
      {F64, F64, I64, F64, F64, F32, F64},  // u32
      {I64, I64, I64, I64, I64, F32, F64},  // i64
      {F64, F64, I64, F64, F64, F32, F64},  // bf16
      {F64, F64, I64, F64, F64, F32, F64},  // f16
      {F32, F32, F32, F32, F32, F32, F64},  // f32
      {F64, F64, F64, F64, F64, F64, F64},  // f64
  };
  // One index picks both the type from kAllDTypes and the row or column of the table, so the two
  // must stay in the same order.
  for (std::size_t l = 0; l < 7; ++l) {
    for (std::size_t r = 0; r < 7; ++r) {
      SCOPED_TRACE(std::string(dtype_name(kAllDTypes[l])) + " with " +
                   std::string(dtype_name(kAllDTypes[r])));
      EXPECT_EQ(unified_dtype(kAllDTypes[l], kAllDTypes[r]), table[l][r]);
    }
  }
}

TEST(UnifiedDType, OrderOfTheElementTypes) {
  EXPECT_THAT(std::vector<int>({static_cast<int>(DType::U8), static_cast<int>(DType::U32),
                                static_cast<int>(DType::I64), static_cast<int>(DType::BF16),
                                static_cast<int>(DType::F16), static_cast<int>(DType::F32),
                                static_cast<int>(DType::F64)}),
              ElementsAre(0, 1, 2, 3, 4, 5, 6));
}

TEST(ToCompatibleDType, CastsBothAndSharesWhenAlreadyThere) {
  const Array i = Array::from_list<std::int64_t>({1, 2});
  const Array f = Array::from_list<float>({0.5f, 1.5f});
  const auto [a, b] = to_compatible_dtype(i, f);
  EXPECT_EQ(a.dtype(), DType::F32);
  EXPECT_EQ(b.dtype(), DType::F32);
  // The second array already has the common type, so its buffer must come back as it is; equal
  // addresses show that no copy was made.
  EXPECT_EQ(b.values<float>().data(), f.values<float>().data());

  const Array flags = Array::from_list<std::uint8_t>({1, 0});
  const Array wide = Array::from_list<std::uint32_t>({1, 0});
  EXPECT_EQ(to_compatible_dtype(flags, wide).first.dtype(), DType::F64);
  EXPECT_EQ(to_compatible_dtype(flags, flags).second.dtype(), DType::U8);
  EXPECT_EQ(to_compatible_dtype(flags, i).first.dtype(), DType::I64);
}

TEST(LastValidValue, FloatSeriesSkipTrailingNaN) {
  struct Case {
    std::vector<double> series;
    double expected;
  };
  // A series with no usable element gives 0.0, whether it is empty or all NaN, so the result alone
  // does not tell these from a real zero.
  const Case cases[] = {{{1, 2, NAN, NAN}, 2.0}, {{NAN, NAN}, 0.0}, {{}, 0.0}, {{0.0}, 0.0}};
  for (const Case& c : cases) {
    const Array out = last_valid_value(Array::from_vector(std::vector<double>(c.series)));
    EXPECT_EQ(out.rank(), 0u);
    EXPECT_EQ(out.dtype(), DType::F64);
    EXPECT_EQ(out.scalar_f64(), c.expected);
  }
  const Array f32 = last_valid_value(Array::from_list<float>({1.5f, NAN}));
  EXPECT_EQ(f32.dtype(), DType::F64);
  EXPECT_EQ(f32.scalar_f64(), 1.5);
}

TEST(LastValidValue, IntegerSeriesTreatZeroAsMissing) {
  // In {5, 7, 0, 0} the two trailing zeros are skipped and 7 is found. A u8 series is widened to
  // i64.
  EXPECT_EQ(last_valid_value(Array::from_list<std::int64_t>({5, 7, 0, 0})).scalar_i64(), 7);
  EXPECT_EQ(last_valid_value(Array::from_list<std::int64_t>({0, 0})).scalar_i64(), 0);
  const Array flags = last_valid_value(Array::from_list<std::uint8_t>({1, 0}));
  EXPECT_EQ(flags.dtype(), DType::I64);
  EXPECT_EQ(flags.scalar_i64(), 1);
}

TEST(LastValidValue, OneValuePerRow) {
  // The rows are {1, 2, 3, NaN}, {5, NaN, NaN, NaN} and four NaN, giving 3, 5 and the fallback 0.
  // With no axis passed the last one is reduced, and it disappears from the shape.
  const Array batch = Array::from_vector(
      std::vector<double>{1, 2, 3, NAN, 5, NAN, NAN, NAN, NAN, NAN, NAN, NAN}, Shape{3, 4});
  const Array out = last_valid_value(batch);
  EXPECT_EQ(out.shape(), Shape{3});
  EXPECT_THAT(elements<double>(out), ElementsAre(3.0, 5.0, 0.0));

  const Array cube = Array::from_vector(std::vector<std::int64_t>{1, 0, 0, 4, 5, 6}, Shape{3, 1, 2});
  const Array per_row = last_valid_value(cube);
  EXPECT_EQ(per_row.shape(), (Shape{3, 1}));
  EXPECT_THAT(elements<std::int64_t>(per_row), ElementsAre(1, 4, 6));

  // An axis other than the last works while every later dimension is 1.
  const Array column = Array::from_vector(std::vector<double>{1, 2, NAN}, Shape{3, 1});
  EXPECT_THAT(elements<double>(last_valid_value(column, 0)), ElementsAre(2.0));

  EXPECT_EQ(last_valid_value(Array::zeros(Shape{0, 4}, DType::F64)).element_count(), 0u);
}

TEST(LastValidValue, BadAxesAreTensorErrors) {
  const Array series = Array::from_list<double>({1, 2});
  const Array batch = Array::zeros(Shape{2, 3}, DType::F64);
  // In turn: an axis past the rank, a scalar with no axis at all, and axis 0 of a 2x3 batch, where
  // the later dimension is 3 and not 1.
  for (const auto& f : std::vector<std::function<void()>>{
           [&] { last_valid_value(series, 1); },
           [&] { last_valid_value(Array::scalar<double>(1)); },
           [&] { last_valid_value(batch, 0); }}) {
    EXPECT_EQ(error_of(f).kind(), InterpreterError::Kind::TensorError);
  }
}

// An empty batch may have any number of rows; the per-row result of a row
// count past the array size limit, or one whose product does not fit in
// std::size_t, is refused like any other oversized array, not allocated.
TEST(LastValidValue, RowCountsOfEmptyBatchesAreBoundedByTheSizeLimit) {
  EXPECT_THAT(elements<double>(last_valid_value(Array::zeros(Shape{3, 0}, DType::F64))), ElementsAre(0.0, 0.0, 0.0));
  const std::size_t huge = std::size_t{1} << 40;
  // These arrays hold no elements, but the per-row result would. For {2^63, 3, 0} the row count 3
  // * 2^63 wraps to 2^63 in 64 bits, and for {2^40, 2^40, 0} the count 2^80 wraps to 0, which an
  // unchecked product would take for an empty result.
  for (const Shape& shape : {Shape{huge, 0}, Shape{std::size_t{1} << 63, 3, 0}, Shape{huge, huge, 0}}) {
    for (const DType dtype : {DType::F64, DType::I64}) {
      const InterpreterError error = error_of([&] { last_valid_value(Array::zeros(shape, dtype)); });
      EXPECT_EQ(error.kind(), InterpreterError::Kind::TensorError) << shape.to_string();
    }
  }
}

TEST(Tensor1dGetI, ElementsAsJson) {
  const Array prices = Array::from_list<double>({1.5, NAN, std::numeric_limits<double>::infinity()});
  EXPECT_EQ(tensor1d_get_i(prices, 0), nlohmann::json(1.5));
  // JSON has no number for NaN or infinity, so both are read as null.
  EXPECT_TRUE(tensor1d_get_i(prices, 1).is_null());
  EXPECT_TRUE(tensor1d_get_i(prices, 2).is_null());
  const nlohmann::json i = tensor1d_get_i(Array::from_list<std::int64_t>({-3}), 0);
  EXPECT_TRUE(i.is_number_integer());
  EXPECT_EQ(i.get<std::int64_t>(), -3);
  EXPECT_EQ(tensor1d_get_i(Array::from_list<std::uint8_t>({1}), 0).get<std::int64_t>(), 1);
  EXPECT_TRUE(tensor1d_get_i(Array::from_list<float>({2.5f}), 0).is_number_float());
}

TEST(Tensor1dGetI, OutOfRangeAndWrongRankAreTensorErrors) {
  const Array series = Array::from_list<double>({1});
  EXPECT_EQ(error_of([&] { tensor1d_get_i(series, 1); }).kind(), InterpreterError::Kind::TensorError);
  // A 1x1 array and a scalar each hold one element, yet index 0 is refused because the rank is not
  // 1.
  EXPECT_EQ(error_of([] { tensor1d_get_i(Array::zeros(Shape{1, 1}, DType::F64), 0); }).kind(),
            InterpreterError::Kind::TensorError);
  EXPECT_EQ(error_of([] { tensor1d_get_i(Array::scalar<double>(1), 0); }).kind(),
            InterpreterError::Kind::TensorError);
}

TEST(TensorRemainder, TruncatedWithTheSignOfTheElement) {
  const Array r = tensor_remainder(Array::from_list<std::int64_t>({-7, 7, 8}), 3);
  EXPECT_EQ(r.dtype(), DType::I64);
  EXPECT_THAT(elements<std::int64_t>(r), ElementsAre(-1, 1, 2));
  EXPECT_THAT(elements<std::int64_t>(tensor_remainder(Array::from_list<std::int64_t>({7}), -3)),
              ElementsAre(1));
  // Floats are cast to i64 first; the shape is kept.
  const Array m = tensor_remainder(Array::from_vector(std::vector<double>{7.9, -7.9}, Shape{1, 2}), 4);
  EXPECT_EQ(m.shape(), (Shape{1, 2}));
  // The cast cuts toward zero: 7.9 becomes 7 and -7.9 becomes -7, leaving 3 and -3. Rounding down
  // to -8 would leave 0.
  EXPECT_THAT(elements<std::int64_t>(m), ElementsAre(3, -3));
}

TEST(TensorRemainder, EdgeDivisors) {
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The quotient of the smallest i64 and -1 does not fit in 64 bits, which makes the plain C++ %
  // undefined, so 0 has to be reached another way.
  EXPECT_THAT(elements<std::int64_t>(tensor_remainder(Array::from_list<std::int64_t>({min, 5}), -1)),
              ElementsAre(0, 0));
  const InterpreterError error =
      error_of([] { tensor_remainder(Array::from_list<std::int64_t>({1}), 0); });
  // Asserted, not just expected, because the next statement dereferences what get_if returns for
  // this kind.
  ASSERT_EQ(error.kind(), InterpreterError::Kind::TensorError);
  EXPECT_EQ(error.get_if<InterpreterError::TensorError>()->error.kind(),
            ArrayErrorKind::IntegerDivisionByZero);
}

}  // namespace
}  // namespace zir
