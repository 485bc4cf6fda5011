/*
 * Checks the array type that carries numeric data: how arrays are built, which operations share a
 * buffer, how elements are read, and how shapes are changed. Buffer addresses are compared to tell
 * a view from a copy, since equal values alone would not show the difference. Failures are checked
 * by the kind carried in ArrayError, mostly through one helper that runs a callable and returns
 * that kind. Several limits depend on each other, such as the greatest rank a shape allows and
 * what can be stacked.
 */
#include "array_test_support.h"
#include "zir/array/array.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace zir {
namespace {

using namespace array_testing;

using ::testing::ElementsAre;

// Runs the callable and returns the kind of the ArrayError it throws. Exceptions of other types
// pass through to the test framework. If nothing is thrown, the failure is recorded here, so the
// returned InvalidArgument cannot make a test pass that expects that very kind.
ArrayErrorKind error_kind(auto&& f) {
  try {
    f();
  } catch (const ArrayError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no ArrayError thrown";
  return ArrayErrorKind::InvalidArgument;
}

TEST(ArrayConstruction, FromVectorTakesOverTheBufferWithoutCopying) {
  std::vector<double> values{1.0, 2.0, 3.0};
  // Taken before the move, because the vector gives up its storage below. The same address
  // afterwards shows that the array adopted the storage instead of copying it.
  const double* buffer = values.data();
  const Array x = Array::from_vector(std::move(values));
  EXPECT_EQ(x.dtype(), DType::F64);
  EXPECT_EQ(x.shape(), Shape{3});
  EXPECT_EQ(x.values<double>().data(), buffer);
  EXPECT_THAT(elements<double>(x), ElementsAre(1.0, 2.0, 3.0));
}

// The values must fill the shape exactly: three values cannot fill 2 by 2. The element type
// follows from the vector, so 64-bit integers give I64.
TEST(ArrayConstruction, FromVectorWithShapeChecksTheCount) {
  const Array x = Array::from_vector(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}, Shape{2, 3});
  EXPECT_EQ(x.shape(), (Shape{2, 3}));
  EXPECT_EQ(x.dtype(), DType::I64);
  EXPECT_EQ(error_kind([] { Array::from_vector(std::vector<double>{1, 2, 3}, Shape{2, 2}); }),
            ArrayErrorKind::ShapeMismatch);
}

TEST(ArrayConstruction, ListScalarFullZeros) {
  EXPECT_THAT(elements<std::uint32_t>(Array::from_list<std::uint32_t>({4, 5})), ElementsAre(4u, 5u));

  // A scalar has no dimensions but still holds one element.
  const Array s = Array::scalar<float>(2.5f);
  EXPECT_EQ(s.rank(), 0u);
  EXPECT_EQ(s.element_count(), 1u);
  EXPECT_EQ(s.scalar_f64(), 2.5);

  const Array f = Array::full(Shape{2, 2}, 7.9, DType::U8);  // cast rule: truncated
  EXPECT_THAT(elements<std::uint8_t>(f), ElementsAre(7, 7, 7, 7));

  const Array z = Array::zeros(Shape{3}, DType::F32);
  EXPECT_THAT(elements<float>(z), ElementsAre(0.0f, 0.0f, 0.0f));
}

// A default array is a valid flat series of length 0, not a scalar, so it can be read and measured
// like any other.
TEST(ArrayConstruction, DefaultIsAnEmptyF64Series) {
  const Array x;
  EXPECT_EQ(x.dtype(), DType::F64);
  EXPECT_EQ(x.shape(), Shape{0});
  EXPECT_EQ(x.element_count(), 0u);
  EXPECT_TRUE(x.values<double>().empty());
}

// The element type list names the half-precision types, but no array of them can be built, neither
// filled nor by a cast from another type.
TEST(ArrayConstruction, HalfPrecisionTypesCannotBeBuilt) {
  for (const DType dtype : {DType::BF16, DType::F16}) {
    SCOPED_TRACE(dtype_name(dtype));
    EXPECT_EQ(error_kind([&] { Array::zeros(Shape{2}, dtype); }), ArrayErrorKind::UnsupportedDType);
    EXPECT_EQ(error_kind([&] { Array::from_list<double>({1.0}).cast(dtype); }),
              ArrayErrorKind::UnsupportedDType);
  }
  try {
    Array::full(Shape{1}, 1.0, DType::BF16);
  } catch (const ArrayError& error) {
    EXPECT_STREQ(error.what(), "unsupported dtype bf16: arrays of this element type cannot be built");
  }
}

TEST(ArrayConstruction, BuilderHandsOverItsBuffer) {
  ArrayBuilder<double> builder(Shape{2, 2});
  double* buffer = builder.data();
  // Elements are written through the raw pointer before build, which consumes the builder and
  // passes the same memory to the array.
  for (std::size_t i = 0; i < builder.size(); ++i) buffer[i] = static_cast<double>(i) * 0.5;
  const Array x = std::move(builder).build();
  EXPECT_EQ(x.shape(), (Shape{2, 2}));
  EXPECT_EQ(x.values<double>().data(), buffer);
  EXPECT_THAT(elements<double>(x), ElementsAre(0.0, 0.5, 1.0, 1.5));
}

TEST(ArrayConstruction, HugeSizesAreRefusedNotCrashed) {
  // 2^80 elements do not fit in 64 bits, so the shape itself refuses before any array is asked
  // for.
  EXPECT_EQ(error_kind([] { Shape{std::size_t{1} << 40, std::size_t{1} << 40}; }),
            ArrayErrorKind::TooLarge);
  // Here the element count fits, but 2^40 doubles of 8 bytes would take 2^43 bytes, so creating
  // the array is refused.
  EXPECT_EQ(error_kind([] { Array::zeros(Shape{std::size_t{1} << 40}, DType::F64); }),
            ArrayErrorKind::TooLarge);
  // A shape has at most three dimensions.
  EXPECT_EQ(error_kind([] { Shape({1, 2, 3, 4}); }), ArrayErrorKind::InvalidArgument);
  // A zero dimension makes any product empty, however large the others.
  EXPECT_EQ((Shape{0, std::size_t{1} << 62, 8}).element_count(), 0u);
}

TEST(ArraySharing, CopiesAndViewsShareTheBuffer) {
  const Array x = Array::from_vector(std::vector<double>{1, 2, 3, 4, 5, 6}, Shape{2, 3});
  const double* buffer = x.values<double>().data();

  const Array copy = x;  // NOLINT: the copy is the point
  EXPECT_EQ(copy.values<double>().data(), buffer);
  EXPECT_EQ(x.reshape(Shape{3, 2}).values<double>().data(), buffer);
  EXPECT_EQ(x.flatten().values<double>().data(), buffer);
  // A cast to the type the array already has is no conversion and keeps the buffer.
  EXPECT_EQ(x.cast(DType::F64).values<double>().data(), buffer);
  // Row 1 of a 2 by 3 array starts three elements in, so the view points into the same buffer at
  // that offset.
  EXPECT_EQ(x.row(1).values<double>().data(), buffer + 3);
  EXPECT_EQ(x.narrow(0, 1, 1).values<double>().data(), buffer + 3);
  // A new array never aliases its operand.
  EXPECT_NE(add(x, 0.0).values<double>().data(), buffer);
}

// The array x is destroyed at the end of the inner block. The row has to keep the shared buffer
// alive by itself, or the read below would touch freed memory.
TEST(ArraySharing, AViewOutlivesTheOriginal) {
  Array row;
  {
    const Array x = Array::from_vector(std::vector<double>{1, 2, 3, 4}, Shape{2, 2});
    row = x.row(1);
  }
  EXPECT_THAT(elements<double>(row), ElementsAre(3.0, 4.0));
}

// Each thread captures its own copy of x, then makes and drops further copies while the others do
// the same. All of them share one buffer, so its ownership count must withstand concurrent
// changes.
TEST(ArraySharing, CopiesMayBeReleasedOnAnyThread) {
  const Array x = Array::from_vector(std::vector<double>(1000, 1.0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([x] {
      for (int i = 0; i < 1000; ++i) {
        const Array copy = x;
        ASSERT_EQ(copy.element_count(), 1000u);
      }
    });
  // Each thread must be joined before the vector is destroyed, since destroying a joinable thread
  // ends the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(x.element_f64(999), 1.0);
}

// Reading as an integer cuts toward zero, so 1.9 gives 1 and -2.7 gives -2, and NaN becomes 0.
TEST(ArrayReads, ElementsConvertByTheCastRule) {
  const Array x = Array::from_list<double>({1.9, -2.7, NAN});
  EXPECT_EQ(x.element_f64(0), 1.9);
  EXPECT_EQ(x.element_i64(0), 1);
  EXPECT_EQ(x.element_i64(1), -2);
  EXPECT_EQ(x.element_i64(2), 0);
  EXPECT_EQ(error_kind([&] { x.element_f64(3); }), ArrayErrorKind::OutOfRange);
  // Typed access to the buffer does not convert: asking for float on an array of doubles is an
  // error.
  EXPECT_EQ(error_kind([&] { x.values<float>(); }), ArrayErrorKind::DTypeMismatch);
}

// What counts is one element, not the rank: a 1 by 1 array reads as a scalar, while two elements
// or none are a shape error.
TEST(ArrayReads, ScalarReadNeedsExactlyOneElement) {
  EXPECT_EQ(Array::scalar<std::int64_t>(-4).scalar_i64(), -4);
  EXPECT_EQ(Array::from_vector(std::vector<double>{2.5}, Shape{1, 1}).scalar_f64(), 2.5);
  EXPECT_EQ(error_kind([] { Array::from_list<double>({1, 2}).scalar_f64(); }),
            ArrayErrorKind::ShapeMismatch);
  EXPECT_EQ(error_kind([] { Array().scalar_i64(); }), ArrayErrorKind::ShapeMismatch);
}

// The bytes are read as unsigned, so 255 must not come out as -1.
TEST(ArrayReads, VectorsOut) {
  const Array x = Array::from_list<std::uint8_t>({0, 1, 255});
  EXPECT_THAT(x.to_f64_vector(), ElementsAre(0.0, 1.0, 255.0));
  EXPECT_THAT(x.to_i64_vector(), ElementsAre(0, 1, 255));
}

// Reshaping keeps the number of elements and fails if the new shape needs another number.
// Flattening a scalar gives it one dimension of length 1.
TEST(ArrayStructure, ReshapeAndFlatten) {
  const Array x = Array::from_list<double>({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(x.reshape(Shape{1, 2, 3}).shape(), (Shape{1, 2, 3}));
  EXPECT_EQ(x.reshape(Shape{2, 3}).flatten().shape(), Shape{6});
  EXPECT_EQ(Array::scalar<double>(1).flatten().shape(), Shape{1});
  EXPECT_EQ(Array::scalar<double>(1).reshape(Shape{1, 1}).shape(), (Shape{1, 1}));
  try {
    x.reshape(Shape{4});
    ADD_FAILURE();
  } catch (const ArrayError& error) {
    EXPECT_EQ(error.kind(), ArrayErrorKind::ShapeMismatch);
    EXPECT_STREQ(error.what(),
                 "cannot reshape shape [6] (6 elements) into [4] (4 elements)");
  }
}

// The arguments are dimension, start and length. The element at i, j, k holds 6i + 3j + k, so the
// expected values can be worked out: keeping only j = 1 leaves 3, 4, 5 and 9, 10, 11. Beyond the
// first dimension the kept elements are not adjacent in the source.
TEST(ArrayStructure, NarrowAlongEachDimension) {
  const Array x = Array::from_vector(std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                     Shape{2, 2, 3});
  EXPECT_THAT(elements<std::int64_t>(x.narrow(0, 1, 1)), ElementsAre(6, 7, 8, 9, 10, 11));
  EXPECT_THAT(elements<std::int64_t>(x.narrow(1, 1, 1)), ElementsAre(3, 4, 5, 9, 10, 11));
  EXPECT_THAT(elements<std::int64_t>(x.narrow(2, 1, 2)), ElementsAre(1, 2, 4, 5, 7, 8, 10, 11));
  EXPECT_EQ(x.narrow(2, 1, 2).shape(), (Shape{2, 2, 2}));
  // A start equal to the length is allowed if nothing is taken, and gives an empty array.
  EXPECT_EQ(x.narrow(2, 3, 0).element_count(), 0u);
}

TEST(ArrayStructure, NarrowAndRowErrors) {
  const Array x = Array::from_list<double>({1, 2, 3});
  struct Case {
    const char* what;
    // The type-erased callable lets lambdas with and without captures stand in one table.
    std::function<void()> call;
  };
  const Case cases[] = {
      {"start past end", [&] { x.narrow(0, 4, 0); }},
      {"length past end", [&] { x.narrow(0, 2, 2); }},
      {"huge length does not wrap", [&] { x.narrow(0, 1, SIZE_MAX); }},
      {"dimension past rank", [&] { x.narrow(1, 0, 1); }},
      {"row past end", [&] { x.row(3); }},
      {"row of rank 0", [] { Array::scalar<double>(1).row(0); }},
      {"dim past rank", [&] { x.dim(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_kind(c.call), ArrayErrorKind::OutOfRange);
  }
}

// Unlike a narrow of length 1, which keeps its dimension, a row loses it. A row of a row is
// therefore a scalar that can be read directly.
TEST(ArrayStructure, RowDropsTheFirstDimension) {
  const Array x = Array::from_vector(std::vector<double>{1, 2, 3, 4, 5, 6}, Shape{3, 2});
  EXPECT_EQ(x.row(2).shape(), Shape{2});
  EXPECT_THAT(elements<double>(x.row(2)), ElementsAre(5.0, 6.0));
  EXPECT_EQ(x.row(2).row(0).rank(), 0u);
  EXPECT_EQ(x.row(2).row(0).scalar_f64(), 5.0);
}

// Inputs of equal shape become the rows of the result: two series of 2 give 2 by 2, and two
// scalars give a series of 2.
TEST(ArrayStructure, StackAddsALeadingDimension) {
  const Array a = Array::from_list<double>({1, 2});
  const Array b = Array::from_list<double>({3, 4});
  const Array s = Array::stack(std::vector<Array>{a, b});
  EXPECT_EQ(s.shape(), (Shape{2, 2}));
  EXPECT_THAT(elements<double>(s), ElementsAre(1.0, 2.0, 3.0, 4.0));

  const Array scalars = Array::stack(std::vector<Array>{Array::scalar<std::int64_t>(7),
                                                        Array::scalar<std::int64_t>(8)});
  EXPECT_EQ(scalars.shape(), Shape{2});
  EXPECT_THAT(elements<std::int64_t>(scalars), ElementsAre(7, 8));
}

// Stacking needs at least one input, and all inputs must agree in shape and element type.
TEST(ArrayStructure, StackErrors) {
  const Array a = Array::from_list<double>({1, 2});
  EXPECT_EQ(error_kind([] { Array::stack({}); }), ArrayErrorKind::InvalidArgument);
  EXPECT_EQ(error_kind([&] { Array::stack(std::vector<Array>{a, Array::from_list<double>({1})}); }),
            ArrayErrorKind::ShapeMismatch);
  EXPECT_EQ(error_kind([&] { Array::stack(std::vector<Array>{a, a.cast(DType::F32)}); }),
            ArrayErrorKind::DTypeMismatch);
  // Stacking adds a dimension, so an input that already has three would need a fourth, which a
  // shape does not allow.
  const Array cube = Array::zeros(Shape{1, 1, 1}, DType::F64);
  EXPECT_EQ(error_kind([&] { Array::stack(std::vector<Array>{cube}); }),
            ArrayErrorKind::InvalidArgument);
}

// Whole doubles print without a decimal part, and a scalar shows empty shape brackets.
TEST(ArrayDebug, ShowsTypeShapeAndElements) {
  EXPECT_EQ(Array::from_list<double>({1, 2.5, NAN, -INFINITY}).debug_string(),
            "Array[f64; [4]](1, 2.5, NaN, -inf)");
  EXPECT_EQ(Array::scalar<std::int64_t>(-3).debug_string(), "Array[i64; []](-3)");
  // Twelve elements are printed in short form: the first five, an ellipsis and the last five.
  std::vector<std::uint8_t> many(12);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(Array::from_vector(std::move(many)).debug_string(),
            "Array[u8; [12]](0, 1, 2, 3, 4, ..., 7, 8, 9, 10, 11)");
}

}  // namespace
}  // namespace zir
