#pragma once
// Numbers converted as the built-ins read them: whole numbers from Doubles
// (counts, indexes, colours, flags) truncated toward zero, saturated at the
// 64-bit range, NaN as 0; and a number in an array's element type by the
// array library's cast rule. Shared by the math, array, exploration, chart
// and parameter families.
//
// Errors: nothing here fails.
#include <cmath>
#include <cstdint>
#include <limits>

#include "zir/array/array.h"

namespace zir {

inline std::int64_t truncate_to_i64(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// The low 32 bits of a 64-bit number read as a signed 32-bit number.
inline std::int32_t low_32_bits(std::int64_t value) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// A number as an element of type T, by the array library's cast rule
// (array.h): beyond the range of a float type it becomes infinite, into an
// integer type it is truncated and saturated.
template <StoredElement T>
T cast_number(double value) {
  const Array one = Array::full(Shape{}, value, dtype_of<T>);
  return one.values<T>()[0];
}

}  // namespace zir
