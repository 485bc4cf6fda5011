// The element-wise kernels are plain loops the compiler vectorises: a wide
// body plus a scalar tail, entered at whatever alignment a narrowed view
// starts. Every kernel over every length up to a few vector widths, at every
// start offset, must give exactly what the same operation gives one element
// at a time (a one-element array never reaches the wide body).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zir/array/array.h"

namespace zir {
namespace {

// An odd maximum means that the longest run also leaves a tail after a wide body of any even
// width.
constexpr std::size_t kLongest = 67;
constexpr std::size_t kOffsets = 4;
// Both operands start at offset 3 at most, so a view ends no later than element 3 + 67 = 70 of the
// 72. Raising either constant keeps this true.
constexpr std::size_t kBufferLength = kLongest + kOffsets + 1;

// Deterministic operands with each type's awkward values mixed in: the
// extremes, zero, negative zero, NaN and the infinities. `no_zero` keeps
// zeros out, for divisors.
template <StoredElement T>
Array operand_buffer(std::uint64_t seed, bool no_zero) {
  std::vector<T> values(kBufferLength);
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A linear congruential step in unsigned arithmetic, where overflow wraps by definition, so a
    // seed gives the same operands on each run.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so they are dropped. That
    // leaves 47 bits.
    const std::uint64_t bits = state >> 17;
    T v{};
    if constexpr (std::is_floating_point_v<T>) {
      const T special[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                           -std::numeric_limits<T>::infinity(), T(-0.0),
                           std::numeric_limits<T>::max(),       std::numeric_limits<T>::denorm_min()};
      // One position in five may take a special value, chosen when bits % 9 is below 6. The rest
      // are multiples of 1/64 from -150 to 162.5, which float and double both hold exactly.
      v = bits % 9 < 6 && i % 5 == 3 ? special[bits % 6]
                                     : static_cast<T>(static_cast<double>(bits % 20001) / 64.0 - 150.0);
    } else {
      const T special[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T{1}};
      // For the unsigned types the minimum is 0, so this is a source of zeros. Ordinary i64 values
      // stay below 2^47 and are never negative, so the minimum is the one negative operand.
      v = i % 7 == 2 ? special[bits % 3] : static_cast<T>(bits);
    }
    // -0.0 compares equal to zero and is replaced too, while NaN compares unequal and stays.
    if (no_zero && v == T{0}) v = T{3};
    values[i] = v;
  }
  return Array::from_vector(std::move(values));
}

// Same element type, same element count, each element the same bits (any
// NaN matches any NaN).
::testing::AssertionResult same_elements(const Array& whole, const std::vector<Array>& singles) {
  if (whole.element_count() != singles.size())
    return ::testing::AssertionFailure() << whole.element_count() << " elements, expected " << singles.size();
  // For length 0 the loop does not run, so the element count is the whole check and the result
  // type is not compared.
  for (std::size_t i = 0; i < singles.size(); ++i) {
    const Array& single = singles[i];
    if (single.dtype() != whole.dtype())
      return ::testing::AssertionFailure()
             << "dtype " << dtype_name(whole.dtype()) << " against " << dtype_name(single.dtype());
    const std::size_t size = element_size(whole.dtype());
    const auto* got = static_cast<const unsigned char*>(whole.raw_data()) + i * size;
    const auto* want = static_cast<const unsigned char*>(single.raw_data());
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    if (std::memcmp(got, want, size) == 0) continue;
    // The bits inside a NaN may differ between two ways of computing it, so two NaNs match
    // whatever their bytes are.
    if (is_float(whole.dtype()) && std::isnan(whole.element_f64(i)) && std::isnan(single.element_f64(0))) continue;
    return ::testing::AssertionFailure() << "element " << i << ": " << whole.element_f64(i) << " against "
                                         << single.element_f64(0);
  }
  return ::testing::AssertionSuccess();
}

using UnaryKernel = std::function<Array(const Array&)>;
using BinaryKernel = std::function<Array(const Array&, const Array&)>;

struct Kernels {
  // The names label failures, and the name "3 / x" also selects the operand in
  // check_every_length_and_offset, so renaming that entry means changing both places.
  std::vector<std::pair<std::string, UnaryKernel>> unary;
  std::vector<std::pair<std::string, BinaryKernel>> binary;  // the right operand holds no zero
};

// Builds the operations that the given type accepts. An operation the type refuses would throw
// inside the loops, so the type-dependent ones are added under conditions further down.
Kernels kernels_for(DType dtype) {
  Kernels k;
  // The scalars are whole numbers and 3 fits as a divisor in the five types, so the integer arrays
  // accept them. The addend -2 is taken modulo the range, on u8 as 254.
  k.unary = {
      {"negate", [](const Array& x) { return negate(x); }},
      {"abs", [](const Array& x) { return abs(x); }},
      {"floor", [](const Array& x) { return floor(x); }},
      {"sign", [](const Array& x) { return sign(x); }},
      {"x + 3", [](const Array& x) { return add(x, 3.0); }},
      {"x - 3", [](const Array& x) { return subtract(x, 3.0); }},
      {"3 - x", [](const Array& x) { return subtract(3.0, x); }},
      {"x * 3", [](const Array& x) { return multiply(x, 3.0); }},
      {"x / 3", [](const Array& x) { return divide(x, 3.0); }},
      {"x * 3 - 2", [](const Array& x) { return affine(x, 3.0, -2.0); }},
  };
  for (const Comparison op : {Comparison::Less, Comparison::Greater, Comparison::LessEqual, Comparison::GreaterEqual,
                              Comparison::Equal, Comparison::NotEqual}) {
    const std::string name = "comparison " + std::to_string(static_cast<int>(op));
    // op is captured by value because the stored function runs long after this loop variable is
    // gone.
    k.unary.emplace_back(name + " with 1", [op](const Array& x) { return compare(x, op, 1.0); });
    k.unary.emplace_back("1 " + name, [op](const Array& x) { return compare(1.0, op, x); });
    k.binary.emplace_back(name, [op](const Array& a, const Array& b) { return compare(a, op, b); });
  }
  for (const DType to : {DType::U8, DType::U32, DType::I64, DType::F32, DType::F64})
    k.unary.emplace_back("cast to " + std::string(dtype_name(to)), [to](const Array& x) { return x.cast(to); });
  k.binary.emplace_back("add", [](const Array& a, const Array& b) { return add(a, b); });
  k.binary.emplace_back("subtract", [](const Array& a, const Array& b) { return subtract(a, b); });
  k.binary.emplace_back("multiply", [](const Array& a, const Array& b) { return multiply(a, b); });
  k.binary.emplace_back("divide", [](const Array& a, const Array& b) { return divide(a, b); });
  // These functions throw UnsupportedDType for integer arrays.
  if (is_float(dtype)) {
    k.unary.emplace_back("reciprocal", [](const Array& x) { return reciprocal(x); });
    k.unary.emplace_back("exp", [](const Array& x) { return exp(x); });
    k.unary.emplace_back("log", [](const Array& x) { return log(x); });
    k.unary.emplace_back("x ^ 2", [](const Array& x) { return pow(x, 2.0); });
    k.binary.emplace_back("pow", [](const Array& a, const Array& b) { return pow(a, b); });
  } else {
    k.unary.emplace_back("3 / x", [](const Array& x) { return divide(3.0, x); });  // x from the divisor buffer
  }
  // The logic functions throw DTypeMismatch for types other than U8.
  if (dtype == DType::U8) {
    k.unary.emplace_back("not", [](const Array& x) { return logical_not(x); });
    k.binary.emplace_back("and", [](const Array& a, const Array& b) { return logical_and(a, b); });
    k.binary.emplace_back("or", [](const Array& a, const Array& b) { return logical_or(a, b); });
  }
  return k;
}

// Runs the kernels for T on views of two shared buffers, once over the whole view and once per
// element, and compares the results bit by bit. The buffers are built once and narrowed for each
// combination of offset and length.
template <StoredElement T>
void check_every_length_and_offset() {
  const DType dtype = dtype_of<T>;
  const Array left = operand_buffer<T>(11, false);
  // Integer division throws on a zero divisor, so the right operand is built without zeros. The
  // other seed keeps the two buffers from holding the same sequence.
  const Array right = operand_buffer<T>(29, true);
  const Kernels kernels = kernels_for(dtype);
  for (std::size_t offset = 0; offset < kOffsets; ++offset) {
    // Length 0 is included, so the kernels must also cope with an empty view that starts inside a
    // buffer.
    for (std::size_t length = 0; length <= kLongest; ++length) {
      // The two operands start at different alignments.
      const Array a = left.narrow(0, offset, length);
      // The offset wraps round: when a starts at 3, b starts at 0.
      const Array b = right.narrow(0, (offset + 1) % kOffsets, length);
      const std::string where = std::string(dtype_name(dtype)) + ", offset " + std::to_string(offset) + ", length " +
                                std::to_string(length) + ": ";
      for (const auto& [name, kernel] : kernels.unary) {
        // Integer division with the scalar on the left needs a divisor without zeros.
        const Array& x = name == "3 / x" ? b : a;
        std::vector<Array> singles;
        // The same kernel works out the reference values from single rows, so this test shows that
        // the two paths agree, not that the arithmetic is right.
        for (std::size_t i = 0; i < length; ++i) singles.push_back(kernel(x.row(i)));
        EXPECT_TRUE(same_elements(kernel(x), singles)) << where << name;
      }
      for (const auto& [name, kernel] : kernels.binary) {
        std::vector<Array> singles;
        // Both operands are indexed from the start of their own views, so element i of a meets
        // element i of b despite the different offsets.
        for (std::size_t i = 0; i < length; ++i) singles.push_back(kernel(a.row(i), b.row(i)));
        EXPECT_TRUE(same_elements(kernel(a, b), singles)) << where << name;
      }
    }
  }
}

TEST(ArrayKernels, EveryLengthAndStartOffsetMatchesOneElementAtATime) {
  check_every_length_and_offset<std::uint8_t>();
  check_every_length_and_offset<std::uint32_t>();
  check_every_length_and_offset<std::int64_t>();
  check_every_length_and_offset<float>();
  check_every_length_and_offset<double>();
}

}  // namespace
}  // namespace zir
