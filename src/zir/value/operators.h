#pragma once

// The operators of the ZIR evaluator on values: scalar arithmetic and
// comparison, boolean logic, string concatenation and equality, Null
// propagation, and every case with an array operand (a scalar spread over an
// array, two arrays brought to one element type and shape).
//
// Errors: these functions throw InterpreterError with no location. Its
// TypeError and InvalidOperation variants carry the exact messages ("Invalid
// operand types", "Unsupported operator for strings", ...); a failing array
// operation is its TensorError variant. The evaluator converts the error at
// the expression being evaluated, which yields the located type error,
// invalid operation or "tensor operation error: ..." the user sees.
//
// Both operands are always evaluated by the caller: And and Or only combine
// two values here and never short-circuit.
//
// Element types of array results:
//   comparisons, And, Or                 u8 (1 or 0)
//   Modulo, Power with an array          f64
//   Add, Subtract, Multiply, Divide      the operands' unified type
//                                        (to_compatible_dtype), except that
//     - any operand array of type u8 or u32 makes the result f64, so sums and
//       scalings of comparison results never wrap or truncate;
//     - Divide with an integer array (array / array, array / scalar,
//       scalar / array) is f64, like 7 / 2 = 3.5 for scalars;
//     - an i64 array with a scalar that is not a whole number in 0 .. 2^63
//       is computed in f64.
//   Float arrays with a scalar keep their own type.
// Scalar == and != on doubles tolerate an absolute difference below 2^-52;
// array == and != are exact.

#include <cstdint>
#include <optional>

#include "zir/parser/operator.h"
#include "zir/value/value.h"

namespace zir {

// left op right for a binary operator (Add .. Or), an assignment operator or
// an increment / decrement (whose right operand is ignored for integers).
// The operands are consumed.
Value eval_binary_op_on_values(Value left, Operator op, Value right);

// The same for two numbers (each an Integer or a Double), without consuming
// them: the evaluator's per-bar arithmetic on scalars.
Value eval_binary_op_on_numbers(const Value& left, Operator op, const Value& right);

// A number or truth value held without a Value: the evaluator's per-bar
// arithmetic on scalars works on these where it can.
struct Scalar {
  enum class Kind : std::uint8_t { Integer, Double, Boolean };
  Kind kind = Kind::Double;
  union {
    std::int64_t integer;
    double number;
    bool flag;
  };
  Scalar() noexcept : number(0.0) {}
  static Scalar of(std::int64_t value) noexcept {
    Scalar s;
    s.kind = Kind::Integer;
    s.integer = value;
    return s;
  }
  static Scalar of(double value) noexcept {
    Scalar s;
    s.kind = Kind::Double;
    s.number = value;
    return s;
  }
  static Scalar of(bool value) noexcept {
    Scalar s;
    s.kind = Kind::Boolean;
    s.flag = value;
    return s;
  }
  Value to_value() const;
};

// The Scalar of an Integer, Double or Boolean value; nothing for any other.
std::optional<Scalar> scalar_of_value(const Value& value) noexcept;

// eval_binary_op_on_numbers on two Integer or Double scalars, bit for bit the
// same result; false (and `result` unspecified) where that would fail or
// where an operand is a Boolean, for the caller to take the general path,
// which reports the failure or applies the coercions.
bool scalar_binary_op(const Scalar& left, Operator op, const Scalar& right, Scalar& result) noexcept;

// Whether eval_binary_op_on_numbers takes the value.
inline bool is_number(const Value& value) noexcept {
  return value.is(ValueKind::Integer) || value.is(ValueKind::Double);
}

// Not and Negate on an evaluated operand. Not: Integer and Double give
// Boolean (operand == 0; NaN is not 0), Boolean its negation, Null stays
// Null, an Array the u8 flags of its zero elements. Negate: Integer (the
// minimum, whose negation does not fit, is the InvalidOperation of integer
// overflow like the binary operators), Double, Array (integer arrays give
// i64 and wrap, so the minimum stays; float arrays keep their type).
// Anything else: TypeError "Invalid unary operation".
Value eval_unary_op_on_value(Operator op, Value operand);

// The double of an Integer, a Double or a Boolean (0.0 / 1.0); nothing for
// every other kind.
std::optional<double> scalar_of(const Value& value) noexcept;

// The binary operator a compound assignment applies: AddAssign -> Add, ...,
// BitOrAssign -> BitOr; every other operator (Assign included) unchanged.
Operator compound_base_operator(Operator op) noexcept;

}  // namespace zir
