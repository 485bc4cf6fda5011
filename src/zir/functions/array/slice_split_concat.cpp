// ARRAYSLICE, SPLIT and CONCAT: windows of bars, and the conversion between
// a ticker batch and one bar array per ticker. Element types are kept.
#include <cstdint>
#include <vector>

#include "zir/functions/conventions.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/array/array_handlers.h"

namespace zir::builtins_array {

// Returns count bars ending lookback bars before the end of the last dimension; in a batch each
// row is cut at the same place.
Value handle_array_slice(CallContext&, Arguments arguments) {
  // The results are dropped: these calls matter only for the errors they may raise, ahead of the
  // general check below.
  if (arguments.size() == 3) {
    (void)whole_number_argument(arguments[1], "ARRAYSLICE", "lookback");
    (void)whole_number_argument(arguments[2], "ARRAYSLICE", "count");
  }
  // Only true Integers pass. A Double such as 3.0 fails here as an argument error, after which
  // call_builtin may convert it and call again.
  if (arguments.size() != 3 || !arguments[0].is(ValueKind::Array) || !arguments[1].is(ValueKind::Integer) ||
      !arguments[2].is(ValueKind::Integer)) {
    throw InterpreterError::invalid_args("ARRAYSLICE",
                                         "Expected (Array, Integer, Integer) for (array, lookback, count)");
  }
  const Array& array = *arguments[0].get_if<Array>();
  if (array.rank() == 0) throw InterpreterError::invalid_args("ARRAYSLICE", "Input array cannot be empty (scalar)");
  // Compared as unsigned numbers: a negative lookback or count is always too large.
  const auto lookback = static_cast<std::uint64_t>(*arguments[1].get_if<std::int64_t>());
  const auto count = static_cast<std::uint64_t>(*arguments[2].get_if<std::int64_t>());
  const std::uint64_t bars = array.shape().last_dim();
  // An array without bars stops here too, since even a lookback of 0 is not below 0.
  if (lookback >= bars) {
    throw InterpreterError::invalid_args("ARRAYSLICE", "Lookback exceeds array length in last dimension");
  }
  if (count == 0) throw InterpreterError::invalid_args("ARRAYSLICE", "Count must be greater than 0");
  // Written as a subtraction because lookback + count could wrap around for huge counts; bars -
  // lookback cannot, as lookback is known to be smaller.
  if (bars - lookback < count) {
    throw InterpreterError::invalid_args("ARRAYSLICE", "Count exceeds available data before lookback position");
  }
  // With 10 bars, lookback 2 and count 3 the window starts at 5 and holds bars 5, 6 and 7.
  return Value(array.narrow(array.rank() - 1, bars - lookback - count, count));
}

Value handle_split(CallContext&, Arguments arguments) {
  if (arguments.size() != 1 || !arguments[0].is(ValueKind::Array)) {
    throw InterpreterError::invalid_args("SPLIT", "Expected a single 2D array");
  }
  const Array& array = *arguments[0].get_if<Array>();
  if (array.rank() != 2) throw InterpreterError::invalid_args("SPLIT", "Input must be a 2-dimensional array");
  // The tuple keeps the rows in batch order, so passing its arrays to CONCAT in that order
  // rebuilds the batch. A batch without rows gives an empty tuple.
  Tuple rows;
  rows.reserve(array.dim(0));
  for (std::size_t r = 0; r < array.dim(0); ++r) rows.emplace_back(array.row(r));
  return Value(std::move(rows));
}

// Stacks the arrays as rows in argument order. A single array is accepted and makes a batch of one
// row.
Value handle_concat(CallContext&, Arguments arguments) {
  if (arguments.empty()) throw InterpreterError::invalid_args("CONCAT", "Expected at least one array");
  std::vector<Array> parts;
  parts.reserve(arguments.size());
  for (const Value& argument : arguments) {
    const Array* array = argument.get_if<Array>();
    if (array == nullptr) throw InterpreterError::invalid_args("CONCAT", "All arguments must be arrays");
    if (array->rank() != 1) throw InterpreterError::invalid_args("CONCAT", "All arrays must be 1-dimensional");
    // Each later array is compared with the first, which is enough to make all of them agree.
    if (!parts.empty()) {
      if (array->element_count() != parts[0].element_count()) {
        throw InterpreterError::invalid_args("CONCAT", "All arrays must have the same length");
      }
      // Mixing an I64 and an F64 array fails on the first call only: the retry in call_builtin
      // turns the integer arrays into F64, and the types then match.
      if (array->dtype() != parts[0].dtype()) {
        throw InterpreterError::invalid_args("CONCAT", "All arrays must have the same data type");
      }
    }
    parts.push_back(*array);
  }
  return Value(Array::stack(parts));
}

}  // namespace zir::builtins_array
