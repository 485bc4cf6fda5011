// Positions and single elements of per-bar arrays, shared by subscripts and
// element assignments.
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "zir/error/array_error.h"
#include "zir/error/located_error.h"
#include "zir/interpreter/interpreter.h"

namespace zir {
namespace {

// Rank 1, or every dimension but the last of size 1.
bool is_single_series(const Array& array) {
  // A rank-0 array has no dimensions, so the loop below would accept it without testing anything.
  if (array.rank() == 0) return false;
  const auto dims = array.shape().dims();
  // Shapes {500} and {1, 500} pass, {2, 500} does not. Writing i + 1 on the left avoids an
  // unsigned wrap in size() - 1.
  for (std::size_t i = 0; i + 1 < dims.size(); ++i)
    if (dims[i] != 1) return false;
  return true;
}

// Drops the fraction toward zero, so 2.9 gives 2 and -0.5 gives 0, the first bar. Values beyond
// the 64-bit range are clamped, because casting them would be undefined. NaN passes both
// comparisons, so the caller must exclude it.
std::int64_t truncate_index(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

// Turns a script index into an offset below length, or throws, so callers can use the result
// without another bounds check. Booleans count as 0 and 1; NaN and infinities fall through to the
// type error.
std::size_t ZirInterpreter::subscript_position(const Value& index, std::size_t length,
                                               const Location& location) const {
  std::int64_t raw = 0;
  if (const auto* integer = index.get_if<std::int64_t>()) {
    raw = *integer;
  } else if (const auto* number = index.get_if<double>(); number != nullptr && std::isfinite(*number)) {
    raw = truncate_index(*number);
  } else if (const auto* flag = index.get_if<bool>()) {
    raw = *flag ? 1 : 0;
  } else {
    throw type_error("Index must be a number", std::nullopt, location);
  }

  // A negative index counts from the end.
  bool in_range = false;
  std::size_t position = 0;
  if (raw < 0) {
    // Adding 1 before negating keeps the smallest 64-bit integer from overflowing. With raw = -3
    // and length 10, back is 3 and the position 7; -10 still reaches bar 0, -11 is out of range.
    const std::uint64_t back = static_cast<std::uint64_t>(-(raw + 1)) + 1;
    in_range = back <= length;
    if (in_range) position = length - back;
  } else {
    in_range = static_cast<std::uint64_t>(raw) < length;
    position = static_cast<std::size_t>(raw);
  }
  if (!in_range) {
    // The message states every valid index, the negative ones included.
    const std::string given = "Subscript out of range: index " + std::to_string(raw);
    // An empty array needs its own message, since length - 1 would wrap around.
    if (length == 0) throw type_error(given + ", but the array has no bars (no index is valid)", std::nullopt, location);
    throw type_error(given + ", but the array has " + std::to_string(length) + " bars (valid: 0 to " +
                         std::to_string(length - 1) + ", or -" + std::to_string(length) +
                         " to -1 counting from the end)",
                     std::nullopt, location);
  }
  return position;
}

// Leading dimensions are all 1, so a position along the last one identifies a single element.
// Integer arrays yield an integer Value, the others a double.
Value ZirInterpreter::array_element(const Array& array, const Value& index, const Location& location) const {
  if (!is_single_series(array))
    throw type_error("Only a single series can be subscripted bar by bar", std::nullopt, location);
  const std::size_t position = subscript_position(index, array.shape().last_dim(), location);
  try {
    if (is_integer(array.dtype())) return Value(array.element_i64(position));
    return Value(array.element_f64(position));
  } catch (const ArrayError&) {
    throw ZirError::tensor_error_raw(std::current_exception());
  }
}

std::vector<double> ZirInterpreter::series_values(const Array& array, const Location& location) const {
  if (!is_single_series(array))
    throw type_error("Only a single series can be subscripted bar by bar", std::nullopt, location);
  try {
    return array.to_f64_vector();
  } catch (const ArrayError&) {
    throw ZirError::tensor_error_raw(std::current_exception());
  }
}

// Gives a scalar variable one element per bar before an element is assigned: if x is 5, x[2] = 1
// first turns x into an array of fives shaped like Close.
Array ZirInterpreter::bars_filled_with(double value) const {
  // These errors belong to no place in the script: no location, no line.
  Value close;
  try {
    close = context_.get_reserved_variable(ReservedVariable::Close);
  } catch (InterpreterError& error) {
    throw to_zir_error(std::move(error), Location{}, std::string());
  }
  // This pointer refers into close, which is therefore declared outside the try block.
  const Array* bars = close.get_if<Array>();
  if (bars == nullptr) throw ZirError::type_error("No price data to size the array", std::nullopt, Location{}, "");
  try {
    return Array::full(bars->shape(), value, DType::F64);
  } catch (const ArrayError&) {
    throw ZirError::tensor_error_raw(std::current_exception());
  }
}

}  // namespace zir
