// The conventions every built-in family shares: element types and their
// printed names, the cast of a double into an element type, rows of a batch,
// and the shared argument refusals.
#include "zir/functions/conventions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zir {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The label appears in user-visible errors, as the MEDIAN message shows, so its spelling is part
// of what callers see.
TEST(Conventions, PrintsElementTypesInUpperCase) {
  const std::pair<DType, std::string_view> cases[] = {
      {DType::U8, "U8"},     {DType::U32, "U32"}, {DType::I64, "I64"}, {DType::BF16, "BF16"},
      {DType::F16, "F16"},   {DType::F32, "F32"}, {DType::F64, "F64"},
  };
  for (const auto& [dtype, label] : cases) EXPECT_EQ(dtype_label(dtype), label);
  EXPECT_EQ(unsupported_data_type("MEDIAN", DType::U8).text(),
            "Invalid arguments for function MEDIAN: Unsupported data type: U8");
}

// Integer types have no NaN, so 0 stands in, and there a missing value cannot be told from a real
// zero.
TEST(Conventions, MissingValuesAreNaNInFloatArraysAndZeroElsewhere) {
  EXPECT_TRUE(std::isnan(missing_value(DType::F64)));
  EXPECT_TRUE(std::isnan(missing_value(DType::F32)));
  EXPECT_EQ(missing_value(DType::I64), 0.0);
  EXPECT_EQ(missing_value(DType::U32), 0.0);
  EXPECT_EQ(missing_value(DType::U8), 0.0);
}

// The helper must agree with the array library's own cast, element for
// element, on the values where conversions go wrong.
TEST(Conventions, ConvertsDoublesExactlyAsTheArrayLibraryCasts) {
  // This list and the one in source must hold the same values in the same order, as they are
  // compared by index. They sit at the edges of the types: 256 is one past U8, 4294967296 one past
  // U32, 1e19 is beyond I64, and 3.4028235677973366e38 lies just above the largest float.
  const std::vector<double> values = {0.0,  -0.0, 2.9,   -2.9, 255.0, 256.0, -1.0, 4294967296.0, 1e19, -1e19,
                                      kNaN, kInf, -kInf, 3.4028235677973366e38, 1e300};
  const Array source = Array::from_list<double>({0.0, -0.0, 2.9, -2.9, 255.0, 256.0, -1.0, 4294967296.0, 1e19,
                                                 -1e19, kNaN, kInf, -kInf, 3.4028235677973366e38, 1e300});
  // The argument is there only for its type: check(float{}) runs the comparison with T = float.
  const auto check = [&](auto zero) {
    using T = decltype(zero);
    const Array cast = source.cast(dtype_of<T>);
    const std::span<const T> expected = cast.values<T>();
    for (std::size_t i = 0; i < values.size(); ++i) {
      const T got = element_from_f64<T>(values[i]);
      if constexpr (std::is_floating_point_v<T>) {
        // NaN is unequal to itself, so EXPECT_EQ would fail on a correct result.
        if (std::isnan(expected[i])) {
          EXPECT_TRUE(std::isnan(got)) << i;
          continue;
        }
      }
      EXPECT_EQ(got, expected[i]) << dtype_label(dtype_of<T>) << " value " << values[i];
    }
  };
  check(std::uint8_t{});
  check(std::uint32_t{});
  check(std::int64_t{});
  check(float{});
  check(double{});
}

// The two truth rules differ only on NaN among these values. Both take -0.0 as false and -0.5 as
// true, so neither cuts the value to an integer first.
TEST(Conventions, TruthOfABar) {
  EXPECT_TRUE(bar_is_true(kNaN)) << "signal kernels read NaN as true";
  EXPECT_FALSE(condition_is_true(kNaN)) << "IIf reads a NaN condition as false";
  EXPECT_FALSE(bar_is_true(-0.0));
  EXPECT_FALSE(condition_is_true(-0.0));
  EXPECT_TRUE(bar_is_true(-0.5));
  EXPECT_TRUE(condition_is_true(-0.5));
}

// {2, 3, 4} gives 2 * 3 = 6 rows of 4 bars, and a shape without dimensions gives one row of one
// bar. The batch flag follows the number of dimensions, not the rows: {1, 4} has one row and is
// still a batch.
TEST(Conventions, FoldsEveryDimensionButTheLastIntoRows) {
  struct Case {
    Shape shape;
    std::size_t rows, bars;
    bool batch;
  };
  const Case cases[] = {
      {Shape{}, 1, 1, false},        {Shape{5}, 1, 5, false},      {Shape{0}, 1, 0, false},
      {Shape{3, 4}, 3, 4, true},     {Shape{1, 4}, 1, 4, true},    {Shape{2, 3, 4}, 6, 4, true},
  };
  for (const Case& c : cases) {
    const SeriesRows rows = SeriesRows::of(c.shape);
    EXPECT_EQ(rows.rows, c.rows) << c.shape.to_string();
    EXPECT_EQ(rows.bars, c.bars) << c.shape.to_string();
    EXPECT_EQ(rows.batch, c.batch) << c.shape.to_string();
  }
}

TEST(Conventions, BuildsARowAtATimeInTheInputsShape) {
  // The row index goes into the tens, so 12 is bar 2 of row 1 and a swapped or repeated row would
  // show.
  const Array out = build_rows<std::int64_t>(Shape{2, 3}, [](std::size_t r, std::span<std::int64_t> row) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::int64_t>(10 * r + i);
  });
  EXPECT_EQ(out.shape(), (Shape{2, 3}));
  EXPECT_EQ(out.to_i64_vector(), (std::vector<std::int64_t>{0, 1, 2, 10, 11, 12}));
  const Array empty = build_rows<double>(Shape{0}, [](std::size_t, std::span<double> row) { EXPECT_TRUE(row.empty()); });
  EXPECT_EQ(empty.element_count(), 0u);
}

TEST(Conventions, F64ElementsShareAnF64BufferAndConvertOthers) {
  const Array doubles = Array::from_list<double>({1.5, 2.5});
  // Equal addresses prove that F64 input is viewed, not copied. The source array must therefore
  // stay alive while such a view is in use.
  EXPECT_EQ(F64Elements(doubles).values().data(), doubles.values<double>().data());
  const Array bytes = Array::from_list<std::uint8_t>({1, 255});
  const F64Elements converted(bytes);
  EXPECT_EQ(std::vector<double>(converted.values().begin(), converted.values().end()),
            (std::vector<double>{1.0, 255.0}));
}

// The caller passes the function name and the expected form, and the shared checks put them into
// the error text.
TEST(Conventions, RefusesWithTheCallersLabel) {
  const std::vector<Value> two = {Value(1), Value(2)};
  // Both limits are inclusive: two arguments satisfy a range of 1 to 2.
  EXPECT_NO_THROW(require_argument_count(two, 1, 2, "CROSS", "Expected (Array, Array)"));
  try {
    require_argument_count(two, 3, 3, "CROSS", "Expected (Array, Array)");
    FAIL() << "two arguments where three are needed";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.kind(), InterpreterError::Kind::InvalidFunctionArguments);
    EXPECT_EQ(error.text(), "Invalid arguments for function CROSS: Expected (Array, Array)");
  }
  const Array series = Array::from_list<double>({1, 2});
  // Holds the same two values as series, so only the shape can cause the refusal.
  const Array batch = Array::from_list<double>({1, 2}).reshape(Shape{1, 2});
  try {
    require_same_dimensions(series, batch, "FLIP");
    FAIL() << "a 1-D array is not broadcast against a 2-D one";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Invalid arguments for function FLIP: Arrays must have the same dimensions");
  }
  EXPECT_EQ(number_argument(Value(3)), 3.0);
  EXPECT_EQ(number_argument(Value(2.5)), 2.5);
  // A boolean is not taken as a number, and on the next line the Double 2.0 is not taken as an
  // integer even though it is whole.
  EXPECT_EQ(number_argument(Value(true)), std::nullopt);
  EXPECT_EQ(integer_argument(Value(2.0)), std::nullopt);
}

}  // namespace
}  // namespace zir
