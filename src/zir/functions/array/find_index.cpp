// FINDINDEX: the first position, searching forward or backward from a
// start, whose value lies within 1e-10 of a target; -1 when none does.
#include <cmath>
#include <cstdint>
#include <span>

#include "zir/functions/conventions.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/array/array_handlers.h"

namespace zir::builtins_array {

// The optional arguments are resolved first, then the array's rank, then the target, and the
// elements are read last. An array of integers therefore fails only at that last read, with an
// error call_builtin can answer by converting the array.
Value handle_find_index(CallContext&, Arguments arguments) {
  constexpr const char* kExpected = "Expected (Array, Value, [Integer start_from], [Integer dir])";
  if (arguments.size() < 2 || arguments.size() > 4 || !arguments[0].is(ValueKind::Array)) {
    throw InterpreterError::invalid_args("FINDINDEX", kExpected);
  }
  std::int64_t start = 0;
  bool forward = true;
  if (arguments.size() > 2) {
    const std::optional<std::int64_t> given = whole_number_argument(arguments[2], "FINDINDEX", "start_from");
    if (!given) throw InterpreterError::invalid_args("FINDINDEX", kExpected);
    start = *given;
  }
  if (arguments.size() > 3) {
    const std::optional<std::int64_t> given = whole_number_argument(arguments[3], "FINDINDEX", "dir");
    if (!given) throw InterpreterError::invalid_args("FINDINDEX", kExpected);
    // Only a dir above 0 searches forward; 0 searches backward just as -1 does.
    forward = *given > 0;
  }
  const Array& array = *arguments[0].get_if<Array>();
  if (array.rank() != 1) throw InterpreterError::invalid_args("FINDINDEX", "Input must be a 1-dimensional array");
  // An infinite target matches nothing, not even an equal infinity, because their difference is
  // NaN.
  double target = 0.0;
  if (const auto* integer = arguments[1].get_if<std::int64_t>()) {
    target = static_cast<double>(*integer);
  } else if (const auto* number = arguments[1].get_if<double>()) {
    target = *number;
  } else if (const auto* flag = arguments[1].get_if<bool>()) {
    target = *flag ? 1.0 : 0.0;
  } else {
    throw InterpreterError::invalid_args("FINDINDEX", "Target value must be a number or boolean");
  }
  const std::span<const double> values = array.values<double>();  // f64 only; the retry converts integers
  // This must come before the clamping below: with n at 0 the start would become -1, and a forward
  // search would read values[-1].
  if (values.empty()) return Value(std::int64_t{-1});
  const auto n = static_cast<std::int64_t>(values.size());
  // A negative start counts from the end and stops at the first bar. With 5 bars, -2 becomes 3 and
  // -9 becomes 0, while a start of 7 is pulled back to 4 on the next line, so the last bar is
  // still tested.
  if (start < 0) start = start < -n ? 0 : n + start;
  if (start >= n) start = n - 1;

  // A null value and a NaN target never match: the difference is NaN.
  const auto matches = [&](std::int64_t i) { return std::fabs(values[static_cast<std::size_t>(i)] - target) < 1e-10; };
  if (forward) {
    for (std::int64_t i = start; i < n; ++i)
      if (matches(i)) return Value(i);
  } else {
    for (std::int64_t i = start; i >= 0; --i)
      if (matches(i)) return Value(i);
  }
  return Value(std::int64_t{-1});
}

}  // namespace zir::builtins_array
