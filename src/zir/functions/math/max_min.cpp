// MAX and MIN of two numbers, a number and an array (either order) or two
// arrays. The array rule keeps the first operand where it is strictly
// greater (smaller), else takes the second: a null first operand yields the
// second, a null second operand yields null. Numbers ignore null.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/functions/math/math_handlers.h"
#include "zir/functions/math/number_casts.h"

namespace zir::builtins_math {
namespace max_min_detail {

// Picks the larger or smaller of two operands through one shared apply, with the rule passed as a
// template parameter. apply takes one of four paths: two integers stay integers, other pairs of
// numbers are compared as doubles, two arrays are paired element by element, and a number is set
// against every element of an array. The array paths go through by_dtype, which turns the run-time
// element type into a C++ type for the loops. The null behaviour of arrays rests on first_wins
// being false whenever an operand is NaN.
struct MaxRule {
  static constexpr const char* kName = "MAX";
  static std::int64_t of_integers(std::int64_t a, std::int64_t b) { return a > b ? a : b; }
  template <class T>
  static bool first_wins(T a, T b) {
    return a > b;
  }
};

// Both rules compare strictly, so a tie takes the second operand; that shows only between 0.0 and
// -0.0.
struct MinRule {
  static constexpr const char* kName = "MIN";
  static std::int64_t of_integers(std::int64_t a, std::int64_t b) { return a < b ? a : b; }
  template <class T>
  static bool first_wins(T a, T b) {
    return a < b;
  }
};

// A number in an array's element type: integers wrap into integer types,
// Doubles follow the library's cast rule (truncated and saturated, NaN 0).
template <class T>
T number_as(const Value& number) {
  // Against a U8 array the integer 300 wraps to 44, while the double 300.0 saturates to 255.
  if (const auto* integer = number.get_if<std::int64_t>()) return static_cast<T>(*integer);
  return cast_number<T>(*number.get_if<double>());
}

// The number is converted once and the result keeps the array's element type: MAX of the I64 array
// 1, 3 with 2.5 compares against 2 and gives 2, 3.
template <class Rule, class T>
Array with_number(const Array& array, const Value& number, bool number_first) {
  const T s = number_as<T>(number);
  const std::span<const T> in = array.values<T>();
  ArrayBuilder<T> out(array.shape());
  T* o = out.data();
  // The order matters for nulls: MAX of 5 and a null element gives null, MAX of a null element and
  // 5 gives 5.
  if (number_first) {
    for (std::size_t i = 0; i < in.size(); ++i) o[i] = Rule::first_wins(s, in[i]) ? s : in[i];
  } else {
    for (std::size_t i = 0; i < in.size(); ++i) o[i] = Rule::first_wins(in[i], s) ? in[i] : s;
  }
  return std::move(out).build();
}

// Relies on apply having checked that types and shapes agree, since y is indexed by the length of
// x.
template <class Rule, class T>
Array of_arrays(const Array& a, const Array& b) {
  const std::span<const T> x = a.values<T>();
  const std::span<const T> y = b.values<T>();
  ArrayBuilder<T> out(a.shape());
  T* o = out.data();
  for (std::size_t i = 0; i < x.size(); ++i) o[i] = Rule::first_wins(x[i], y[i]) ? x[i] : y[i];
  return std::move(out).build();
}

// The zero passed to f only carries a type, which callers read with decltype. f must compile for
// all five types and return an Array.
template <class F>
Array by_dtype(DType dtype, F&& f) {
  switch (dtype) {
    case DType::U8: return f(std::uint8_t{});
    case DType::U32: return f(std::uint32_t{});
    case DType::I64: return f(std::int64_t{});
    case DType::F32: return f(float{});
    case DType::F64: return f(double{});
    default: throw ArrayError(ArrayErrorKind::UnsupportedDType, "no storage for " + std::string(dtype_name(dtype)));
  }
}

bool is_number(const Value& value) { return value.is(ValueKind::Integer) || value.is(ValueKind::Double); }

// Callers check is_number first, as the pointer for the double is not tested.
double as_double(const Value& number) {
  if (const auto* integer = number.get_if<std::int64_t>()) return static_cast<double>(*integer);
  return *number.get_if<double>();
}

template <class Rule>
Value apply(Arguments arguments) {
  const auto accepted = [](const Value& v) { return is_number(v) || v.is(ValueKind::Array); };
  if (arguments.size() != 2 || !accepted(arguments[0]) || !accepted(arguments[1])) {
    throw InterpreterError::invalid_args(Rule::kName, "Expected (Array|Number, Array|Number)");
  }
  const Value& first = arguments[0];
  const Value& second = arguments[1];
  // Taken before the double path so that integers beyond 2^53 are compared exactly.
  if (first.is(ValueKind::Integer) && second.is(ValueKind::Integer)) {
    return Value(Rule::of_integers(*first.get_if<std::int64_t>(), *second.get_if<std::int64_t>()));
  }
  if (is_number(first) && is_number(second)) {
    const double a = as_double(first);
    const double b = as_double(second);
    if (std::isnan(a)) return Value(b);
    // Without this test first_wins would be false and the null second operand would be returned.
    // Two nulls still give null, by the line above.
    if (std::isnan(b)) return Value(a);
    return Value(Rule::first_wins(a, b) ? a : b);
  }
  const Array* a = first.get_if<Array>();
  const Array* b = second.get_if<Array>();
  if (a != nullptr && b != nullptr) {
    // Element types are never converted to match, so F32 with F64 throws. A pair that differs in
    // both type and shape is reported for its type.
    if (a->dtype() != b->dtype()) {
      throw ArrayError(ArrayErrorKind::DTypeMismatch, std::string(Rule::kName) + ": element types " +
                                                          std::string(dtype_name(a->dtype())) + " and " +
                                                          std::string(dtype_name(b->dtype())) + " differ");
    }
    if (!(a->shape() == b->shape())) {
      throw ArrayError(ArrayErrorKind::ShapeMismatch, std::string(Rule::kName) + ": shapes " + a->shape().to_string() +
                                                          " and " + b->shape().to_string() + " differ");
    }
    return Value(by_dtype(a->dtype(), [&](auto t) { return of_arrays<Rule, decltype(t)>(*a, *b); }));
  }
  // Exactly one operand is an array here: the check at the top lets in only numbers and arrays,
  // and the other pairings have returned.
  const Array& array = a != nullptr ? *a : *b;
  const Value& number = a != nullptr ? second : first;
  return Value(
      by_dtype(array.dtype(), [&](auto t) { return with_number<Rule, decltype(t)>(array, number, a == nullptr); }));
}

}  // namespace max_min_detail

Value handle_max(CallContext&, Arguments arguments) {
  return max_min_detail::apply<max_min_detail::MaxRule>(arguments);
}
Value handle_min(CallContext&, Arguments arguments) {
  return max_min_detail::apply<max_min_detail::MinRule>(arguments);
}

}  // namespace zir::builtins_math
