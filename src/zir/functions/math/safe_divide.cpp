// SAFEDIVIDE: a quotient that takes a default (0.0 unless given) wherever
// the divisor is zero. A NaN divisor is no zero and gives NaN.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/functions/math/math_handlers.h"

namespace zir::builtins_math {
namespace safe_divide_detail {

// An empty result means "not a number", which lets the handler sort its operands by kind without
// throwing.
std::optional<double> number_of(const Value& value) {
  if (const auto* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
  if (const auto* number = value.get_if<double>()) return *number;
  return std::nullopt;
}

}  // namespace safe_divide_detail

// Tries number by number, then array by number, then array by array; operands that fit none of
// these reach the final throw. Results are computed in doubles, so the integers 7 and 2 give 3.5.
Value handle_safedivide(CallContext&, Arguments arguments) {
  using safe_divide_detail::number_of;
  if (arguments.size() < 2 || arguments.size() > 3) {
    throw InterpreterError::invalid_args("SAFEDIVIDE", "Expected (dividend, divisor, [default_value])");
  }
  // A default of another kind is no complaint: it stays 0.0.
  const double fallback = arguments.size() == 3 ? number_of(arguments[2]).value_or(0.0) : 0.0;
  const Value& dividend = arguments[0];
  const Value& divisor = arguments[1];

  const std::optional<double> a = number_of(dividend);
  const std::optional<double> b = number_of(divisor);
  // Negative zero equals 0.0 as well, so it also takes the default.
  if (a && b) return Value(*b == 0.0 ? fallback : *a / *b);

  const Array* numerators = dividend.get_if<Array>();
  if (numerators != nullptr && b) {
    // One divisor serves the whole array, so a single test settles it: zero fills the dividend's
    // shape with the default and no element is divided.
    if (*b == 0.0) return Value(Array::full(numerators->shape(), fallback, DType::F64));
    return Value(divide(numerators->cast(DType::F64), *b));
  }
  const Array* denominators = divisor.get_if<Array>();
  if (numerators != nullptr && denominators != nullptr) {
    // Shapes must match exactly, nothing is broadcast. The loop below runs to the dividend's
    // length and indexes both spans with it, so it relies on this check.
    if (!(numerators->shape() == denominators->shape())) {
      throw ArrayError(ArrayErrorKind::ShapeMismatch, "SAFEDIVIDE: shapes " + numerators->shape().to_string() +
                                                          " and " + denominators->shape().to_string() + " differ");
    }
    // Both casts need names, since the spans taken from them must not outlive the arrays.
    const Array x = numerators->cast(DType::F64);
    const Array y = denominators->cast(DType::F64);
    const std::span<const double> xs = x.values<double>();
    const std::span<const double> ys = y.values<double>();
    ArrayBuilder<double> out(x.shape());
    double* o = out.data();
    // The zero test is made per element: {6, 1} by {3, 0} with default 9 gives {2, 9}.
    for (std::size_t i = 0; i < xs.size(); ++i) o[i] = ys[i] == 0.0 ? fallback : xs[i] / ys[i];
    return Value(std::move(out).build());
  }
  throw InterpreterError::invalid_args("SAFEDIVIDE", "Expected (Array|Number, Array|Number, [Number])");
}

}  // namespace zir::builtins_math
