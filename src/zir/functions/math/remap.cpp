// REMAP: linear rescaling from one range onto another, without clamping.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/functions/math/math_handlers.h"

namespace zir::builtins_math {

// Shifts and scales the value by the two spans, so where it lies within the source range carries
// over to the target. REMAP(5, 0, 10, 100, 200) has spans 10 and 100 and gives 100 + 100 * 0.5 =
// 150; a value of 15 lands at 250.
Value handle_remap(CallContext&, Arguments arguments) {
  if (arguments.size() != 5) {
    throw InterpreterError::invalid_args("REMAP", "Expected (value, from_min, from_max, to_min, to_max)");
  }
  // Brings either number kind to double. The four calls below run in argument order, so the first
  // bad bound is the one named.
  const auto bound = [&arguments](std::size_t index, const char* name) {
    const Value& value = arguments[index];
    if (const auto* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
    if (const auto* number = value.get_if<double>()) return *number;
    throw InterpreterError::invalid_args("REMAP", std::string(name) + " must be a number");
  };
  const double from_min = bound(1, "from_min");
  const double from_max = bound(2, "from_max");
  const double to_min = bound(3, "to_min");
  const double to_max = bound(4, "to_max");
  const double from_span = from_max - from_min;
  // Both the number and the array branch divide by this span. Only an exact zero stops here; a
  // negative span passes and simply reverses the direction.
  if (from_span == 0.0) throw InterpreterError::runtime("REMAP: from_min and from_max must be different");
  const double to_span = to_max - to_min;

  const Value& value = arguments[0];
  if (const auto* integer = value.get_if<std::int64_t>()) {
    return Value(to_min + to_span * ((static_cast<double>(*integer) - from_min) / from_span));
  }
  if (const auto* number = value.get_if<double>()) return Value(to_min + to_span * ((*number - from_min) / from_span));
  if (const auto* array = value.get_if<Array>()) {
    // Tested before the cast below, which would otherwise hide the element type.
    if (array->dtype() == DType::F32) {
      throw ArrayError(ArrayErrorKind::DTypeMismatch, "REMAP: f32 arrays are not accepted, expected f64");
    }
    // Held in a local because the span reads its storage throughout the loop.
    const Array input = array->cast(DType::F64);
    const std::span<const double> in = input.values<double>();
    ArrayBuilder<double> out(input.shape());
    double* o = out.data();
    for (std::size_t i = 0; i < in.size(); ++i) o[i] = ((in[i] - from_min) / from_span) * to_span + to_min;
    return Value(std::move(out).build());
  }
  throw InterpreterError::invalid_args("REMAP", "value must be a number or array");
}

}  // namespace zir::builtins_math
