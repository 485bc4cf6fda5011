// ALMOSTEQUAL: two numbers equal within a relative tolerance of ulps x 1e-7
// (5 unless given); both below 1e-6 in magnitude, the tolerance is absolute.
// Any NaN makes them unequal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "zir/error/interpreter_error.h"
#include "zir/functions/math/math_handlers.h"
#include "zir/functions/math/number_casts.h"

namespace zir::builtins_math {

// Turns both operands into doubles and tries three tests in turn: exact equality, an absolute
// difference when both operands are tiny, a relative one otherwise. The answer is the integer 1 or
// 0. A third argument that is neither an integer nor a double leaves the default tolerance in
// place, while a double is truncated, so 2.9 counts as 2.
Value handle_almostequal(CallContext&, Arguments arguments) {
  if (arguments.size() < 2 || arguments.size() > 3) {
    throw InterpreterError::invalid_args("ALMOSTEQUAL", "Expected (x, y, [ulps])");
  }
  std::int64_t ulps = 5;
  if (arguments.size() == 3) {
    if (const auto* integer = arguments[2].get_if<std::int64_t>()) {
      ulps = *integer;
    } else if (const auto* number = arguments[2].get_if<double>()) {
      ulps = truncate_to_i64(*number);
    }
  }
  const auto number = [](const Value& value) -> std::optional<double> {
    if (const auto* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
    if (const auto* real = value.get_if<double>()) return *real;
    return std::nullopt;
  };
  const std::optional<double> x = number(arguments[0]);
  const std::optional<double> y = number(arguments[1]);
  if (!x || !y) throw InterpreterError::invalid_args("ALMOSTEQUAL", "Expected (Number, Number, [Number])");
  const double a = *x;
  const double b = *y;
  // Equal infinities have to return here: their difference is NaN, which would fail the tests
  // below.
  if (a == b) return Value(std::int64_t{1});
  const double tolerance = static_cast<double>(ulps) * 1e-7;
  const double difference = std::fabs(a - b);
  bool equal = false;
  if (std::fabs(a) < 1e-6 && std::fabs(b) < 1e-6) {
    equal = difference < tolerance;
  } else {
    // At 5 ulps the tolerance is 5e-7, so 1000000 and 1000000.4, about 4e-7 apart relatively,
    // match.
    equal = difference / std::max(std::fabs(a), std::fabs(b)) <= tolerance;
  }
  return Value(std::int64_t{equal ? 1 : 0});
}

}  // namespace zir::builtins_math
