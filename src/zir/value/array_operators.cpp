// Operators with an array operand. Every rule works on whole arrays: the
// element type is dispatched once per call, then a plain loop or an array
// kernel does the work.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "zir/value/array_utils.h"
#include "zir/error/interpreter_error.h"
#include "zir/value/array_rules.h"
#include "zir/value/operators.h"

namespace zir::array_rules {

namespace {

[[noreturn]] void throw_invalid_operation(const char* message) {
  throw InterpreterError(InterpreterError::InvalidOperation{message});
}

// Runs an array computation; a failing array operation becomes the
// TensorError of InterpreterError.
template <class F>
Value guarded(F&& compute) {
  try {
    return Value(compute());
  } catch (const ArrayError& error) {
    throw InterpreterError(error);
  }
}

bool is_arithmetic(Operator op) {
  return op == Operator::Add || op == Operator::Subtract || op == Operator::Multiply || op == Operator::Divide;
}

bool is_comparison(Operator op) {
  return op == Operator::Less || op == Operator::Greater || op == Operator::LessEqual ||
         op == Operator::GreaterEqual || op == Operator::Equal || op == Operator::NotEqual;
}

Comparison comparison_of(Operator op) {
  switch (op) {
    case Operator::Less: return Comparison::Less;
    case Operator::Greater: return Comparison::Greater;
    case Operator::LessEqual: return Comparison::LessEqual;
    case Operator::GreaterEqual: return Comparison::GreaterEqual;
    case Operator::Equal: return Comparison::Equal;
    default: return Comparison::NotEqual;
  }
}

// u8 and u32 hold comparison and logical results and small counts: any
// arithmetic on them is done in f64 so that nothing wraps or truncates.
bool is_narrow_unsigned(DType dtype) { return dtype == DType::U8 || dtype == DType::U32; }

// Every element of x read as a double, mapped by f into a new f64 array.
template <class T, class F>
Array map_to_f64(const Array& x, F f) {
  ArrayBuilder<double> out(x.shape());
  const std::span<const T> in = x.values<T>();
  double* __restrict po = out.data();
  const T* __restrict pi = in.data();
  const std::size_t n = in.size();
  for (std::size_t i = 0; i < n; ++i) po[i] = f(static_cast<double>(pi[i]));
  return std::move(out).build();
}

// x op s (or s op x) for an integer array, computed and returned in f64 in
// one pass.
template <class T>
Array integer_scalar_in_f64(const Array& x, Operator op, double s, bool scalar_left) {
  switch (op) {
    case Operator::Add: return map_to_f64<T>(x, [s](double v) { return v + s; });
    case Operator::Subtract:
      if (scalar_left) return map_to_f64<T>(x, [s](double v) { return s - v; });
      return map_to_f64<T>(x, [s](double v) { return v - s; });
    case Operator::Multiply: return map_to_f64<T>(x, [s](double v) { return v * s; });
    default:
      if (scalar_left) return map_to_f64<T>(x, [s](double v) { return s / v; });
      return map_to_f64<T>(x, [s](double v) { return v / s; });
  }
}

// Whether an i64 array and this scalar can be combined in i64 without
// losing anything the user wrote: a whole number in 0 .. 2^63.
bool fits_i64_arithmetic(double s) { return s >= 0.0 && s < 9223372036854775808.0 && std::floor(s) == s; }

// Arithmetic of an array with a scalar. Float arrays keep their type and get
// the correctly rounded x + s, s - x, x * s, x / s, s / x.
Array scalar_arithmetic(const Array& x, Operator op, double s, bool scalar_left) {
  const DType dtype = x.dtype();
  if (dtype == DType::I64 && op != Operator::Divide && fits_i64_arithmetic(s)) {
    switch (op) {
      case Operator::Add: return add(x, s);
      case Operator::Subtract: return scalar_left ? subtract(s, x) : subtract(x, s);
      default: return multiply(x, s);
    }
  }
  switch (dtype) {
    case DType::U8: return integer_scalar_in_f64<std::uint8_t>(x, op, s, scalar_left);
    case DType::U32: return integer_scalar_in_f64<std::uint32_t>(x, op, s, scalar_left);
    case DType::I64: return integer_scalar_in_f64<std::int64_t>(x, op, s, scalar_left);
    default: break;
  }
  switch (op) {
    case Operator::Add: return add(x, s);
    case Operator::Subtract: return scalar_left ? subtract(s, x) : subtract(x, s);
    case Operator::Multiply: return multiply(x, s);
    default: return scalar_left ? divide(s, x) : divide(x, s);
  }
}

// Two arrays of different shapes but the same element count are combined
// element by element: the operand of lower rank takes the other's shape; with
// equal ranks the right one takes the left one's. Otherwise both stay as they
// are and the element-wise operation reports the mismatch.
void align_shapes(Array& left, Array& right) {
  if (left.shape() == right.shape() || left.element_count() != right.element_count()) return;
  if (left.rank() < right.rank()) {
    left = left.reshape(right.shape());
  } else {
    right = right.reshape(left.shape());
  }
}

// Element type of an arithmetic result of two arrays.
DType arithmetic_dtype(DType left, DType right, Operator op) {
  if (is_narrow_unsigned(left) || is_narrow_unsigned(right)) return DType::F64;
  if (op == Operator::Divide && is_integer(left) && is_integer(right)) return DType::F64;
  return unified_dtype(left, right);
}

Array nonzero(const Array& x) { return compare(x, Comparison::NotEqual, 0.0); }

// f64 form of an operand of the float rule: an array cast, a scalar filled
// into the reference array's shape.
Array float_operand(const Value& value, const Array& reference) {
  if (const Array* array = value.get_if<Array>()) return array->cast(DType::F64);
  return Array::full(reference.shape(), scalar_of(value).value_or(0.0), DType::F64);
}

// l - trunc(l / r) * r per element, the quotient truncated toward zero as
// sign(q) * floor(|q|): the remainder takes the sign of l; a zero divisor
// gives NaN.
double truncated_remainder(double l, double r) {
  const double q = l / r;
  const double sign = std::isnan(q) ? q : (q > 0.0 ? 1.0 : (q < 0.0 ? -1.0 : 0.0));
  const double t = sign * std::floor(std::fabs(q));
  return l - t * r;
}

Array remainder(const Array& l, const Array& r) {
  if (l.shape() != r.shape()) {
    throw ArrayError(ArrayErrorKind::ShapeMismatch, "shape mismatch in remainder, lhs: " + l.shape().to_string() +
                                                        ", rhs: " + r.shape().to_string());
  }
  ArrayBuilder<double> out(l.shape());
  const double* __restrict pl = l.values<double>().data();
  const double* __restrict pr = r.values<double>().data();
  double* __restrict po = out.data();
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) po[i] = truncated_remainder(pl[i], pr[i]);
  return std::move(out).build();
}

}  // namespace

Value float_rule(const Value& left, Operator op, const Value& right) {
  return guarded([&] {
    const Array& reference = left.get_if<Array>() ? *left.get_if<Array>() : *right.get_if<Array>();
    const Array l = float_operand(left, reference);
    if (op == Operator::Power) {
      // A scalar exponent needs no filled array: C pow per element.
      if (const std::optional<double> exponent = scalar_of(right)) return pow(l, *exponent);
      return pow(l, float_operand(right, reference));
    }
    return remainder(l, float_operand(right, reference));
  });
}

Value scalar_logic(bool scalar_truth, Operator op, const Array& array) {
  return guarded([&] {
    // x AND true and x OR false are x's truth; x AND false is all 0, x OR
    // true all 1.
    if ((op == Operator::And) == scalar_truth) return nonzero(array);
    return Array::full(array.shape(), scalar_truth ? 1.0 : 0.0, DType::U8);
  });
}

Value scalar_with_array(double scalar, Operator op, const Array& array) {
  if (is_arithmetic(op)) return guarded([&] { return scalar_arithmetic(array, op, scalar, true); });
  if (is_comparison(op)) return guarded([&] { return compare(scalar, comparison_of(op), array); });
  throw_invalid_operation("Unsupported operator for scalar-array operation");
}

Value array_with_scalar(const Array& array, Operator op, double scalar) {
  if (is_arithmetic(op)) return guarded([&] { return scalar_arithmetic(array, op, scalar, false); });
  if (is_comparison(op)) return guarded([&] { return compare(array, comparison_of(op), scalar); });
  throw_invalid_operation("Unsupported operator for array-scalar operation");
}

Value array_with_array(const Array& left, Operator op, const Array& right) {
  const bool logic = op == Operator::And || op == Operator::Or;
  if (!is_arithmetic(op) && !is_comparison(op) && !logic) throw_invalid_operation("Unsupported operator for arrays");
  return guarded([&] {
    DType dtype = unified_dtype(left.dtype(), right.dtype());
    if (is_arithmetic(op)) dtype = arithmetic_dtype(left.dtype(), right.dtype(), op);
    Array l = left.cast(dtype);
    Array r = right.cast(dtype);
    align_shapes(l, r);
    switch (op) {
      case Operator::Add: return add(l, r);
      case Operator::Subtract: return subtract(l, r);
      case Operator::Multiply: return multiply(l, r);
      case Operator::Divide: return divide(l, r);
      case Operator::And: return logical_and(nonzero(l), nonzero(r));
      case Operator::Or: return logical_or(nonzero(l), nonzero(r));
      default: return compare(l, comparison_of(op), r);
    }
  });
}

Value logical_not(const Array& array) {
  return guarded([&] { return compare(array, Comparison::Equal, 0.0); });
}

Value negate(const Array& array) {
  return guarded([&] { return zir::negate(is_integer(array.dtype()) ? array.cast(DType::I64) : array); });
}

}  // namespace zir::array_rules
