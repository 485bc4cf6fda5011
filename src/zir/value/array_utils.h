#pragma once

// Array helpers shared by the operators, the evaluation context, the
// exploration functions and the chart builders.
//
// Errors: these helpers throw InterpreterError: its TypeError variant for an
// element type they cannot read, its TensorError variant wrapping the
// ArrayError of a failing array operation. The inputs are never changed.
// Library: zir_value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "zir/array/array.h"

namespace zir {

// The element type two arrays are brought to before an element-wise
// operation. First match wins: either f64 -> f64; either f32 -> f32; left i64
// -> i64; right u8 -> u8 when left is u8, else f64; right i64 -> i64;
// otherwise f64. Symmetric.
DType unified_dtype(DType left, DType right) noexcept;

// Both arrays cast to unified_dtype (the left first); casts to the same type
// share the buffer.
std::pair<Array, Array> to_compatible_dtype(const Array& a, const Array& b);

// The last valid value along `axis` (default: the last axis). Float arrays:
// the last element that is not NaN, as f64, 0.0 when none. Integer arrays:
// the last element that is not 0, as i64, 0 when none. Rank 1 gives a rank-0
// array; rank 2 one value per row (rank 1); rank 3 one value per row,
// reshaped to the dimensions before the axis. An axis other than the last
// works only when every dimension after it is 1. An axis at or past the rank
// (or any array of rank 0) is a TensorError.
Array last_valid_value(const Array& x, std::optional<std::size_t> axis = std::nullopt);

// Element i of a rank-1 array as JSON: integer types as a JSON integer, float
// types as a JSON number, NaN and infinities as null.
nlohmann::json tensor1d_get_i(const Array& x, std::size_t i);

// Truncated remainder of every element (cast to i64) by `divisor`, sign of
// the element: -7 rem 3 = -1. Result i64 in x's shape. A zero divisor is a
// TensorError (IntegerDivisionByZero); i64 minimum rem -1 is 0.
Array tensor_remainder(const Array& x, std::int64_t divisor);

}  // namespace zir
