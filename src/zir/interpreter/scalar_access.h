#pragma once
// Reading numbers out of values and single series without building a Value:
// shared by the scalar paths of the evaluator and the compiled loops. Each
// gives exactly what the general path gives, or false where that would fail
// or do more than read (the caller then takes the general path).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zir/array/array.h"
#include "zir/error/array_error.h"
#include "zir/value/operators.h"
#include "zir/value/value.h"

namespace zir {

// The truth of a number as a condition takes it: NaN is false.
[[gnu::always_inline]] inline bool scalar_truth(const Scalar& scalar) noexcept {
  switch (scalar.kind) {
    case Scalar::Kind::Integer: return scalar.integer != 0;
    case Scalar::Kind::Double: return scalar.number != 0.0 && !std::isnan(scalar.number);
    case Scalar::Kind::Boolean: return scalar.flag;
  }
  return false;
}

// The position of a whole-number index (negative ones count from the end);
// false where it lies outside the length.
[[gnu::always_inline]] inline bool integer_position(std::int64_t raw, std::size_t length,
                                                    std::size_t& position) noexcept {
  if (raw < 0) {
    const std::uint64_t back = static_cast<std::uint64_t>(-(raw + 1)) + 1;
    if (back > length) return false;
    position = length - back;
    return true;
  }
  if (static_cast<std::uint64_t>(raw) >= length) return false;
  position = static_cast<std::size_t>(raw);
  return true;
}

// subscript_position without the errors: false where it would fail. (Plain
// out-parameters and no optional: these run per element.)
[[gnu::always_inline]] inline bool position_of(const Scalar& index, std::size_t length,
                                               std::size_t& position) noexcept {
  std::int64_t raw = 0;
  switch (index.kind) {
    case Scalar::Kind::Integer: raw = index.integer; break;
    case Scalar::Kind::Boolean: raw = index.flag ? 1 : 0; break;
    case Scalar::Kind::Double: {
      const double number = index.number;
      constexpr double kLimit = 9223372036854775808.0;  // 2^63
      if (!std::isfinite(number) || number >= kLimit || number <= -kLimit) return false;
      raw = static_cast<std::int64_t>(std::trunc(number));
      break;
    }
  }
  return integer_position(raw, length, position);
}

// scalar_of_value, field by field.
[[gnu::always_inline]] inline bool scalar_from(const Value& value, Scalar& out) noexcept {
  if (const auto* integer = value.get_if<std::int64_t>()) {
    out.kind = Scalar::Kind::Integer;
    out.integer = *integer;
    return true;
  }
  if (const auto* number = value.get_if<double>()) {
    out.kind = Scalar::Kind::Double;
    out.number = *number;
    return true;
  }
  if (const auto* flag = value.get_if<bool>()) {
    out.kind = Scalar::Kind::Boolean;
    out.flag = *flag;
    return true;
  }
  return false;
}

// One element of a single series, as array_element reads it.
inline bool series_element(const Array& array, const Scalar& index, Scalar& out) {
  if (array.rank() == 0 || array.element_count() != array.shape().last_dim()) return false;
  std::size_t position = 0;
  if (!position_of(index, array.shape().last_dim(), position)) return false;
  switch (array.dtype()) {
    case DType::F64:
      out.kind = Scalar::Kind::Double;
      out.number = array.values<double>()[position];
      return true;
    case DType::I64:
      out.kind = Scalar::Kind::Integer;
      out.integer = array.values<std::int64_t>()[position];
      return true;
    default: break;
  }
  try {
    if (is_integer(array.dtype())) {
      out = Scalar::of(array.element_i64(position));
    } else {
      out = Scalar::of(array.element_f64(position));
    }
  } catch (const ArrayError&) {
    return false;
  }
  return true;
}

}  // namespace zir
