// Nz: null (and infinite) values replaced by a number or by the elements of
// a second array.
#include <cmath>
#include <vector>

#include "zir/error/interpreter_error.h"
#include "zir/functions/misc/misc_handlers.h"

namespace zir::misc_fns {
namespace {

// Replaces every value that std::isfinite rejects, so NaN and both infinities count as null
// alongside the Null value itself. handle_nz settles scalars on the spot and passes arrays to
// nz_array, which checks the fallback and picks the float or double version of the element loops.
// Without a fallback the replacement is 0. number_of widens an Integer or Double fallback to
// double and gives nothing for other kinds, which the scalar paths turn into an argument error.
std::optional<double> number_of(const Value& value) {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
  if (const double* number = value.get_if<double>()) return *number;
  return std::nullopt;
}

// Fills a new array of x's shape and leaves x untouched: {1, NaN, inf} with replacement 0 becomes
// {1, 0, 0}.
template <class T>
Value replace_with_number(const Array& x, T replacement) {
  const std::span<const T> in = x.values<T>();
  ArrayBuilder<T> out(x.shape());
  T* result = out.data();
  for (std::size_t i = 0; i < in.size(); ++i) result[i] = std::isfinite(in[i]) ? in[i] : replacement;
  return Value(std::move(out).build());
}

// Element i is x[i] when finite, else fallback[i]; as many elements as the
// shorter of the two has, shaped like x (so a shorter fallback fails there).
template <class T>
Value replace_with_array(const Array& x, const Array& fallback) {
  const std::span<const T> in = x.values<T>();
  const std::span<const T> other = fallback.values<T>();
  std::vector<T> result(std::min(in.size(), other.size()));
  // A fallback element is copied as it stands, so a NaN there remains NaN in the result.
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = std::isfinite(in[i]) ? in[i] : other[i];
  return Value(Array::from_vector(std::move(result), x.shape()));
}

Value nz_array(const Array& x, const Value* fallback) {
  // The fallback's kind is checked before x's element type, so a String fallback is refused even
  // for an integer array that needs no replacing.
  if (fallback != nullptr && !fallback->is(ValueKind::Integer) && !fallback->is(ValueKind::Double) &&
      !fallback->is(ValueKind::Array))
    throw InterpreterError::invalid_args("NZ", "valueifnull must be a number or array");
  const bool f64 = x.dtype() == DType::F64;
  if (!f64 && x.dtype() != DType::F32) return Value(x);  // integer arrays hold no nulls
  if (fallback != nullptr) {
    if (const Array* other = fallback->get_if<Array>())
      return f64 ? replace_with_array<double>(x, *other) : replace_with_array<float>(x, *other);
  }
  // The kind check above and the array branch leave just Integer or Double here, so number_of has
  // a value to dereference.
  const double replacement = fallback != nullptr ? *number_of(*fallback) : 0.0;
  return f64 ? replace_with_number<double>(x, replacement)
             : replace_with_number<float>(x, static_cast<float>(replacement));
}

}  // namespace

Value handle_nz(CallContext&, std::span<const Value> arguments) {
  if (arguments.empty() || arguments.size() > 2) throw InterpreterError::invalid_args("NZ", "Expected (x, [valueifnull])");
  const Value& x = arguments[0];
  const Value* fallback = arguments.size() == 2 ? &arguments[1] : nullptr;
  // An Integer is finite by nature, so it is returned before the fallback is looked at, whatever
  // its kind.
  if (x.is(ValueKind::Integer)) return x;
  if (const double* number = x.get_if<double>()) {
    if (std::isfinite(*number)) return x;
    if (fallback == nullptr) return Value(0.0);
    const std::optional<double> replacement = number_of(*fallback);
    if (!replacement) throw InterpreterError::invalid_args("NZ", "valueifnull must be a number when x is a number");
    return Value(*replacement);
  }
  if (x.is_null()) {
    if (fallback == nullptr) return Value(0.0);
    const std::optional<double> replacement = number_of(*fallback);
    if (!replacement) throw InterpreterError::invalid_args("NZ", "valueifnull must be a number when x is Null");
    return Value(*replacement);
  }
  if (const Array* array = x.get_if<Array>()) return nz_array(*array, fallback);
  throw InterpreterError::invalid_args("NZ", "Expected (Number|Array, [Number|Array])");
}

}  // namespace zir::misc_fns
