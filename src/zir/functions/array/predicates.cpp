// ISNAN, ISNULL (and ISEMPTY), ISTRUE, ISFINITE: one test per element of an
// array (1.0 or 0.0), or an Integer 0 or 1 for a single value; and TYPEOF,
// the kind name of a value.
#include <cmath>
#include <cstdint>
#include <span>

#include "zir/error/interpreter_error.h"
#include "zir/functions/array/array_handlers.h"

namespace zir::builtins_array {
namespace predicates_detail {

constexpr const char* kSingleValue = "Expected a single value or array";

// Each test struct answers four cases for apply: an array element or Double, an Integer, a
// Boolean, and any remaining kind. The last returns an optional so that "no answer" stays distinct
// from false.
struct IsNan {
  static constexpr const char* kName = "ISNAN";
  static bool element(double x) { return std::isnan(x); }
  static bool integer(std::int64_t) { return false; }
  static bool boolean(bool) { return false; }
  // Null and every other kind: no answer (an argument error).
  static std::optional<bool> other(const Value&) { return std::nullopt; }
};

// This differs from IsNan only in the last case: a null value gives true, and a String gives false
// instead of an argument error.
struct IsNull {
  static constexpr const char* kName = "ISNULL";
  static bool element(double x) { return std::isnan(x); }
  static bool integer(std::int64_t) { return false; }
  static bool boolean(bool) { return false; }
  static std::optional<bool> other(const Value& value) { return value.is_null(); }
};

struct IsTrue {
  static constexpr const char* kName = "ISTRUE";
  // Two comparisons are used instead of x != 0 because NaN fails both and so counts as not true,
  // whereas NaN != 0 would hold.
  static bool element(double x) { return x < 0 || x > 0; }
  static bool integer(std::int64_t n) { return n != 0; }
  static bool boolean(bool b) { return b; }
  static std::optional<bool> other(const Value&) { return std::nullopt; }
};

struct IsFinite {
  static constexpr const char* kName = "ISFINITE";
  // Nulls are NaN in an array, so they give false here, as both infinities do.
  static bool element(double x) { return std::isfinite(x); }
  static bool integer(std::int64_t) { return true; }
  static bool boolean(bool) { return true; }
  static std::optional<bool> other(const Value&) { return std::nullopt; }
};

// An array goes through map_1d_or_2d, which casts it to F64, so integer and float arrays alike are
// judged by Test::element and keep their shape. The integer and boolean cases serve single values
// only. An array of a rank other than 1 or 2 fails inside that helper with a runtime error.
template <class Test>
Value apply(Arguments arguments) {
  if (arguments.size() != 1) throw InterpreterError::invalid_args(Test::kName, kSingleValue);
  const Value& value = arguments[0];
  if (const auto* array = value.get_if<Array>()) {
    return Value(map_1d_or_2d(*array, [](std::span<const double> row, std::span<double> out) {
      for (std::size_t i = 0; i < row.size(); ++i) out[i] = Test::element(row[i]) ? 1.0 : 0.0;
    }));
  }
  // Stays empty only when Test::other declines the value, which then becomes the argument error
  // below.
  std::optional<bool> answer;
  if (const auto* integer = value.get_if<std::int64_t>()) {
    answer = Test::integer(*integer);
  } else if (const auto* number = value.get_if<double>()) {
    answer = Test::element(*number);
  } else if (const auto* flag = value.get_if<bool>()) {
    answer = Test::boolean(*flag);
  } else {
    answer = Test::other(value);
  }
  if (!answer) throw InterpreterError::invalid_args(Test::kName, kSingleValue);
  return Value(std::int64_t{*answer ? 1 : 0});
}

}  // namespace predicates_detail

Value handle_is_nan(CallContext&, Arguments arguments) {
  return predicates_detail::apply<predicates_detail::IsNan>(arguments);
}
// Also serves ISEMPTY, which therefore tests for null and not for an array of length zero: an
// empty bar array gives back an empty array.
Value handle_is_null(CallContext&, Arguments arguments) {
  return predicates_detail::apply<predicates_detail::IsNull>(arguments);
}
Value handle_is_true(CallContext&, Arguments arguments) {
  return predicates_detail::apply<predicates_detail::IsTrue>(arguments);
}
Value handle_is_finite(CallContext&, Arguments arguments) {
  return predicates_detail::apply<predicates_detail::IsFinite>(arguments);
}

// A wrong number of arguments gives "undefined" instead of an error, which is why the table admits
// any count from zero up.
Value handle_typeof(CallContext&, Arguments arguments) {
  if (arguments.size() != 1) return Value("undefined");
  // The three scalar number kinds, Boolean included, share one name. Null and the other kinds
  // without a case fall to "undefined".
  switch (arguments[0].kind()) {
    case ValueKind::Integer:
    case ValueKind::Double:
    case ValueKind::Boolean: return Value("number");
    case ValueKind::String: return Value("string");
    case ValueKind::Array: return Value("array");
    default: return Value("undefined");
  }
}

}  // namespace zir::builtins_array
