#pragma once

// Internal to zir_array: element conversion, dtype dispatch and error helpers
// shared by the kernel files. Not part of the public API.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "zir/array/array.h"

namespace zir::array_detail {

[[noreturn]] void throw_error(ArrayErrorKind kind, const std::string& message);
[[noreturn]] void throw_no_storage(DType dtype);
[[noreturn]] void throw_shape_mismatch(const char* operation, const Shape& a, const Shape& b);
[[noreturn]] void throw_division_by_zero(const char* operation);

// Shortest round-trip text of a number; NaN, inf, -inf spelled out.
std::string number_text(double value);

// One element from From to To by the cast rule (see array.h).
template <StoredElement To, StoredElement From>
constexpr To convert(From value) noexcept {
  if constexpr (std::is_same_v<To, From>) {
    return value;
  } else if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
    const double v = static_cast<double>(value);
    constexpr double lowest = static_cast<double>(std::numeric_limits<To>::min());
    // 2^bits (or 2^63): the first value past the range, exact in a double.
    constexpr double past_max = std::is_same_v<To, std::int64_t>
                                    ? 9223372036854775808.0
                                    : static_cast<double>(std::numeric_limits<To>::max()) + 1.0;
    if (v != v) return To{0};
    if (v <= lowest) return std::numeric_limits<To>::min();
    if (v >= past_max) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
  } else if constexpr (std::is_same_v<From, double> && std::is_same_v<To, float>) {
    // Halfway between the largest float and 2^128: from here on rounding
    // gives infinity; a plain conversion out of range is undefined.
    constexpr double overflow = 340282356779733661637539395458142568448.0;
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
  } else {
    // integer -> integer wraps (modular conversion); integer -> float and
    // f32 -> f64 are always in range.
    return static_cast<To>(value);
  }
}

// Calls f(T{}) with T the element type of `dtype`; bf16/f16 throw.
template <class F>
decltype(auto) visit_dtype(DType dtype, F&& f) {
  switch (dtype) {
    case DType::U8: return f(std::uint8_t{});
    case DType::U32: return f(std::uint32_t{});
    case DType::I64: return f(std::int64_t{});
    case DType::F32: return f(float{});
    case DType::F64: return f(double{});
    case DType::BF16:
    case DType::F16: break;
  }
  throw_no_storage(dtype);
}

template <StoredElement T>
const T* typed(const Array& x) noexcept {
  return static_cast<const T*>(x.raw_data());
}

// Wrapping integer arithmetic goes through this unsigned type: u8 and u32 in
// unsigned int (no promotion to signed int), i64 in uint64_t.
template <class T>
using WrapType = std::conditional_t<std::is_same_v<T, std::int64_t>, std::uint64_t, unsigned int>;

}  // namespace zir::array_detail
