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

// x rounded at `scale` (10 to the places), times `back` (1 / scale) or
// divided by `scale`. A number that scaling carries past the type's range
// (a huge number, or more places than the type has digits) has no digits to
// drop and is kept as it is; one that rounds to 0 is 0, also where `back`
// is beyond the range (places far below the number's magnitude).
template <class T, class Back>
T rounded(T x, T scale, Back&& back) {
  const T scaled = x * scale;
  if (!std::isfinite(scaled)) return x;
  const T whole = std::round(scaled);
  if (whole == 0) return whole;
  return back(whole);
}

template <class T>
Array round_elements(const Array& x, double factor) {
  // The constants in the array's own type, by the library's cast rule.
  const T scale = cast_number<T>(factor);
  const T back = cast_number<T>(1.0 / factor);
  const std::span<const T> in = x.values<T>();
  ArrayBuilder<T> out(x.shape());
  T* o = out.data();
  for (std::size_t i = 0; i < in.size(); ++i) o[i] = rounded(in[i], scale, [back](T whole) { return whole * back; });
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

  const auto divided = [factor](double whole) { return whole / factor; };
  const Value& value = arguments[0];
  if (const auto* integer = value.get_if<std::int64_t>()) {
    return Value(prec_detail::rounded(static_cast<double>(*integer), factor, divided));
  }
  if (const auto* number = value.get_if<double>()) return Value(prec_detail::rounded(*number, factor, divided));
  if (const auto* array = value.get_if<Array>()) {
    if (array->dtype() == DType::F32) return Value(prec_detail::round_elements<float>(*array, factor));
    return Value(prec_detail::round_elements<double>(array->cast(DType::F64), factor));
  }
  throw InterpreterError::invalid_args("PREC", "value must be a number or array");
}

}  // namespace zir::builtins_math
