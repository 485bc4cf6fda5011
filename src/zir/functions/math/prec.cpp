// PREC: a number or every element of an array rounded to a number of
// decimal places (negative places round to tens, hundreds ...), halves
// away from zero.
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/functions/math/math_handlers.h"
#include "zir/functions/math/number_casts.h"

namespace zir::builtins_math {
namespace prec_detail {

template <class T>
Array round_elements(const Array& x, double factor) {
  // The constants in the array's own type, by the library's cast rule.
  const T scale = cast_number<T>(factor);
  const T back = cast_number<T>(1.0 / factor);
  const std::span<const T> in = x.values<T>();
  ArrayBuilder<T> out(x.shape());
  T* o = out.data();
  for (std::size_t i = 0; i < in.size(); ++i) o[i] = std::round(in[i] * scale) * back;
  return std::move(out).build();
}

}  // namespace prec_detail

Value handle_prec(CallContext&, Arguments arguments) {
  if (arguments.size() != 2) throw InterpreterError::invalid_args("PREC", "Expected (value, decimal_places)");
  std::int64_t places = 0;
  if (const auto* integer = arguments[1].get_if<std::int64_t>()) {
    places = *integer;
  } else if (const auto* number = arguments[1].get_if<double>()) {
    places = truncate_to_i64(*number);
  } else {
    throw InterpreterError::invalid_args("PREC", "decimal_places must be a number");
  }
  const double factor = std::pow(10.0, static_cast<double>(low_32_bits(places)));

  const Value& value = arguments[0];
  if (const auto* integer = value.get_if<std::int64_t>()) {
    return Value(std::round(static_cast<double>(*integer) * factor) / factor);
  }
  if (const auto* number = value.get_if<double>()) return Value(std::round(*number * factor) / factor);
  if (const auto* array = value.get_if<Array>()) {
    if (array->dtype() == DType::F32) return Value(prec_detail::round_elements<float>(*array, factor));
    return Value(prec_detail::round_elements<double>(array->cast(DType::F64), factor));
  }
  throw InterpreterError::invalid_args("PREC", "value must be a number or array");
}

}  // namespace zir::builtins_math
