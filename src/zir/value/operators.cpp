/*
 * Evaluates unary and binary operators on Values whose kinds are known only at run time. A binary
 * operation on two plain numbers goes straight to the number rules; otherwise a loop coerces
 * operands until the pair of kinds matches a rule, hands array work to zir::array_rules and leaves
 * unmatched pairs to one fallback. The scalar rules come in two layers: noexcept ones that write a
 * Scalar and answer false when they cannot compute, and Value ones that try those first and throw
 * InterpreterError for what is left. No state is kept between calls.
 */
#include "zir/value/operators.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "zir/error/interpreter_error.h"
#include "zir/value/array_rules.h"
#include "zir/value/value_text.h"

namespace zir {

namespace {

// 2^-52: the absolute tolerance of scalar == and !=.
constexpr double kEqualityTolerance = std::numeric_limits<double>::epsilon();

// TypeError is for kinds or operators that do not fit together; InvalidOperation is for integer
// overflow, integer modulo by zero and operators that two strings do not take.
[[noreturn]] void throw_type_error(const char* message) {
  throw InterpreterError(InterpreterError::TypeError{message});
}

[[noreturn]] void throw_invalid_operation(const char* message) {
  throw InterpreterError(InterpreterError::InvalidOperation{message});
}

[[noreturn]] void throw_invalid_operands() { throw_type_error("Invalid operand types"); }

// Boolean is left out on purpose: eval_binary_op_on_numbers dereferences an Integer or a Double,
// so a boolean has to be coerced before it gets there.
bool is_numeric_scalar(ValueKind kind) { return kind == ValueKind::Integer || kind == ValueKind::Double; }

// Null is included so that a Null beside another logical scalar under And / Or is read as false
// and gives a Boolean, instead of reaching the fallback, which would return Null or throw.
bool is_logical_scalar(ValueKind kind) {
  return kind == ValueKind::Integer || kind == ValueKind::Double || kind == ValueKind::Boolean ||
         kind == ValueKind::Null;
}

bool is_logic(Operator op) { return op == Operator::And || op == Operator::Or; }

// Truth of a logical scalar for And / Or on two scalars: NaN is false.
bool scalar_truth(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Integer: return *value.get_if<std::int64_t>() != 0;
    case ValueKind::Double: {
      const double d = *value.get_if<double>();
      // The NaN test is needed because NaN != 0.0 is true.
      return d != 0.0 && !std::isnan(d);
    }
    case ValueKind::Boolean: return *value.get_if<bool>();
    default: return false;
  }
}

// Truth of a scalar meeting an array under And / Or: NaN is true (it is not 0).
bool array_logic_truth(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Integer: return *value.get_if<std::int64_t>() != 0;
    case ValueKind::Double: return *value.get_if<double>() != 0.0;
    case ValueKind::Boolean: return *value.get_if<bool>();
    default: return false;
  }
}

// Produces Integer 1 or 0, so true + true goes on as 1 + 1 and gives Integer 2.
Value boolean_as_integer(const Value& value) { return Value(std::int64_t{*value.get_if<bool>() ? 1 : 0}); }

// Integer arithmetic whose result does not fit in 64 bits is refused: a
// wrapped result would be a plausible-looking wrong number. The message
// names the operation and the way to compute it in floating point.
[[noreturn]] void throw_integer_overflow(std::string operation) {
  throw InterpreterError(InterpreterError::InvalidOperation{
      "Integer overflow: " + std::move(operation) +
      " is outside the 64-bit integer range; write a number with a decimal point to compute in floating point"});
}

// Builds the operation text from the operands, for example "9223372036854775807 + 1", so the
// message shows the numbers that failed.
[[noreturn]] void throw_integer_overflow(std::int64_t l, const char* symbol, std::int64_t r) {
  throw_integer_overflow(std::to_string(l) + ' ' + symbol + ' ' + std::to_string(r));
}

std::int64_t checked_negate(std::int64_t value) {
  // The minimum has no positive counterpart in 64 bits: the range ends at 9223372036854775807, one
  // short of what negating it needs. The parentheses keep the message from reading as a double
  // minus.
  if (value == std::numeric_limits<std::int64_t>::min()) throw_integer_overflow("-(" + std::to_string(value) + ")");
  return -value;
}

std::int64_t checked_add(std::int64_t l, std::int64_t r) {
  std::int64_t result = 0;
  // Signed overflow is undefined behaviour in C++, so it cannot be detected by looking at the sum
  // afterwards; the builtin reports it and stores the result in one step.
  if (__builtin_add_overflow(l, r, &result)) throw_integer_overflow(l, "+", r);
  return result;
}

std::int64_t checked_subtract(std::int64_t l, std::int64_t r) {
  std::int64_t result = 0;
  if (__builtin_sub_overflow(l, r, &result)) throw_integer_overflow(l, "-", r);
  return result;
}

std::int64_t checked_multiply(std::int64_t l, std::int64_t r) {
  std::int64_t result = 0;
  if (__builtin_mul_overflow(l, r, &result)) throw_integer_overflow(l, "*", r);
  return result;
}

// The integer results that cannot fail; false for the others (overflow,
// modulo by zero, an operator integers do not take).
bool integer_scalar(std::int64_t l, Operator op, std::int64_t r, Scalar& out) noexcept {
  // This function is noexcept, so a failure is only answered with false and leaves out unwritten.
  // The compound-assignment forms share the case of their base operator; storing the result is not
  // done here.
  std::int64_t result = 0;
  switch (op) {
    case Operator::Add:
    case Operator::AddAssign:
      if (__builtin_add_overflow(l, r, &result)) return false;
      out = Scalar::of(result);
      return true;
    case Operator::Subtract:
    case Operator::SubtractAssign:
      if (__builtin_sub_overflow(l, r, &result)) return false;
      out = Scalar::of(result);
      return true;
    case Operator::Multiply:
    case Operator::MultiplyAssign:
      if (__builtin_mul_overflow(l, r, &result)) return false;
      out = Scalar::of(result);
      return true;
    case Operator::Divide:
    // Integer division is done in floating point and gives a Double even when it comes out whole:
    // 7 / 2 is 3.5 and 6 / 2 is 3.0. A zero divisor therefore gives an infinity or NaN, not an
    // error, unlike modulo.
    case Operator::DivideAssign: out = Scalar::of(static_cast<double>(l) / static_cast<double>(r)); return true;
    case Operator::Modulo:
    case Operator::ModuloAssign:
      if (r == 0) return false;
      // The remainder takes the sign of l: -7 modulo 3 is -1. The divisor -1 is answered without
      // dividing, since the minimum divided by -1 does not fit in 64 bits.
      out = Scalar::of(r == -1 ? std::int64_t{0} : l % r);
      return true;
    // The result is a Double for integers too, so 2 to the power 3 is 8.0 and a negative exponent
    // gives a fraction.
    case Operator::Power: out = Scalar::of(std::pow(static_cast<double>(l), static_cast<double>(r))); return true;
    case Operator::BitAnd: out = Scalar::of(l & r); return true;
    case Operator::BitOr: out = Scalar::of(l | r); return true;
    case Operator::BitXor: out = Scalar::of(l ^ r); return true;
    case Operator::Less: out = Scalar::of(l < r); return true;
    case Operator::Greater: out = Scalar::of(l > r); return true;
    case Operator::LessEqual: out = Scalar::of(l <= r); return true;
    case Operator::GreaterEqual: out = Scalar::of(l >= r); return true;
    case Operator::Equal: out = Scalar::of(l == r); return true;
    case Operator::NotEqual: out = Scalar::of(l != r); return true;
    case Operator::PreIncrement:
    // The prefix and postfix forms both yield l + 1 and ignore r; this function makes no
    // difference between the old and the new value.
    case Operator::PostIncrement:
      if (__builtin_add_overflow(l, std::int64_t{1}, &result)) return false;
      out = Scalar::of(result);
      return true;
    case Operator::PreDecrement:
    case Operator::PostDecrement:
      if (__builtin_sub_overflow(l, std::int64_t{1}, &result)) return false;
      out = Scalar::of(result);
      return true;
    case Operator::Assign: out = Scalar::of(r); return true;
    // And / Or also end here, because the callers settle logic before they come to the integer
    // rules.
    default: return false;
  }
}

// Tries the non-throwing rules first and repeats the operation only after a refusal, to raise the
// fitting error. With l at the i64 maximum, Add and r = 1, integer_scalar answers false and
// checked_add then throws with both operands in its text.
Value integer_rules(std::int64_t l, Operator op, std::int64_t r) {
  if (Scalar out; integer_scalar(l, op, r, out)) return out.to_value();
  // Only the failures are left.
  switch (op) {
    case Operator::Add:
    case Operator::AddAssign: return Value(checked_add(l, r));
    case Operator::Subtract:
    case Operator::SubtractAssign: return Value(checked_subtract(l, r));
    case Operator::Multiply:
    case Operator::MultiplyAssign: return Value(checked_multiply(l, r));
    case Operator::Divide:
    case Operator::DivideAssign: return Value(static_cast<double>(l) / static_cast<double>(r));
    case Operator::Modulo:
    case Operator::ModuloAssign:
      // A zero divisor has no integer remainder; reported instead of trapping.
      if (r == 0) throw_invalid_operation("Integer modulo by zero");
      // The minimum modulo -1 is 0 mathematically; the CPU would trap on it.
      if (r == -1) return Value(std::int64_t{0});
      return Value(l % r);
    case Operator::Power: return Value(std::pow(static_cast<double>(l), static_cast<double>(r)));
    case Operator::BitAnd: return Value(l & r);
    case Operator::BitOr: return Value(l | r);
    case Operator::BitXor: return Value(l ^ r);
    case Operator::Less: return Value(l < r);
    case Operator::Greater: return Value(l > r);
    case Operator::LessEqual: return Value(l <= r);
    case Operator::GreaterEqual: return Value(l >= r);
    case Operator::Equal: return Value(l == r);
    case Operator::NotEqual: return Value(l != r);
    case Operator::PreIncrement:
    case Operator::PostIncrement: return Value(checked_add(l, 1));
    case Operator::PreDecrement:
    case Operator::PostDecrement: return Value(checked_subtract(l, 1));
    case Operator::Assign: return Value(r);
    default: break;
  }
  throw_type_error("Unsupported operator for integers");
}

// Within the tolerance; identical values (the infinities included) are
// equal too, where their difference would be NaN.
bool tolerantly_equal(double l, double r) { return l == r || std::fabs(l - r) < kEqualityTolerance; }

// Nothing here fails on a value: dividing by zero gives an infinity or NaN. False means only that
// doubles do not take the operator, such as the bit operators and the increments. Integers that
// meet a double arrive already converted, so one beyond 2^53 may have been rounded.
bool double_scalar(double l, Operator op, double r, Scalar& out) noexcept {
  switch (op) {
    case Operator::Add:
    case Operator::AddAssign: out = Scalar::of(l + r); return true;
    case Operator::Subtract:
    case Operator::SubtractAssign: out = Scalar::of(l - r); return true;
    case Operator::Multiply:
    case Operator::MultiplyAssign: out = Scalar::of(l * r); return true;
    case Operator::Divide:
    case Operator::DivideAssign: out = Scalar::of(l / r); return true;
    case Operator::Modulo:
    // fmod keeps the sign of l, in line with the integer rule: -7.5 modulo 2 is -1.5. A zero
    // divisor gives NaN where the integer rule reports an error.
    case Operator::ModuloAssign: out = Scalar::of(std::fmod(l, r)); return true;
    case Operator::Power: out = Scalar::of(std::pow(l, r)); return true;
    // The ordering operators are exact while Equal is tolerant, so both can hold at once: 0.0 <
    // 1e-17 is true and so is 0.0 == 1e-17.
    case Operator::Less: out = Scalar::of(l < r); return true;
    case Operator::Greater: out = Scalar::of(l > r); return true;
    case Operator::LessEqual: out = Scalar::of(l <= r); return true;
    case Operator::GreaterEqual: out = Scalar::of(l >= r); return true;
    // The tolerance is absolute, so it matters for small values: 0.1 + 0.2 equals 0.3 because they
    // differ by about 5.6e-17. For two values of at least 1 it adds nothing, since neighbouring
    // doubles there are 2^-52 or more apart and the test is strict.
    case Operator::Equal: out = Scalar::of(!std::isnan(l) && !std::isnan(r) && tolerantly_equal(l, r)); return true;
    case Operator::NotEqual:
      out = Scalar::of(!std::isnan(l) && !std::isnan(r) && !tolerantly_equal(l, r));
      return true;
    case Operator::Assign: out = Scalar::of(r); return true;
    default: return false;
  }
}

Value double_rules(double l, Operator op, double r) {
  if (Scalar out; double_scalar(l, op, r, out)) return out.to_value();
  // Only the failures are left.
  switch (op) {
    case Operator::Add:
    case Operator::AddAssign: return Value(l + r);
    case Operator::Subtract:
    case Operator::SubtractAssign: return Value(l - r);
    case Operator::Multiply:
    case Operator::MultiplyAssign: return Value(l * r);
    case Operator::Divide:
    case Operator::DivideAssign: return Value(l / r);
    case Operator::Modulo:
    case Operator::ModuloAssign: return Value(std::fmod(l, r));
    case Operator::Power: return Value(std::pow(l, r));
    case Operator::Less: return Value(l < r);
    case Operator::Greater: return Value(l > r);
    case Operator::LessEqual: return Value(l <= r);
    case Operator::GreaterEqual: return Value(l >= r);
    // NaN is neither equal nor unequal to anything.
    case Operator::Equal: return Value(!std::isnan(l) && !std::isnan(r) && tolerantly_equal(l, r));
    case Operator::NotEqual: return Value(!std::isnan(l) && !std::isnan(r) && !tolerantly_equal(l, r));
    case Operator::Assign: return Value(r);
    default: break;
  }
  throw_type_error("Unsupported operator for doubles");
}

bool takes_part_in_float_rule(ValueKind kind) {
  return kind == ValueKind::Array || kind == ValueKind::Integer || kind == ValueKind::Double ||
         kind == ValueKind::Boolean;
}

// The last step, for every pair of kinds no rule above covers.
// The text a value adds to a string. An array has no text of its own: its
// debug dump (every bar) is no use in a message or a label, and a per-bar
// array is a common slip for one of its values.
std::string joined_text(const Value& value) {
  // The check comes before value_to_string so that the message can point to the usual remedy. It
  // applies on either side of the join, since fallback and the String case both build their text
  // here.
  if (value.is(ValueKind::Array) || value.is(ValueKind::HotArray))
    throw_type_error("Text cannot be joined with an array; join one of its values instead, such as LastValue(x) or x[i]");
  return value_to_string(value);
}

Value fallback(const Value& left, Operator op, const Value& right) {
  // Joining text is tested before the Null rules, so Null + "a" gives text and not Null.
  if (op == Operator::Add) {
    if (const auto* text = right.get_if<std::string>()) return Value(joined_text(left) + *text);
  }
  // The order of these checks makes logic asymmetric: Null And an array returns Null here, while
  // an array And Null goes on to the next line and throws. For other operators a Null on either
  // side gives Null, as in 1 + Null.
  if (left.is_null()) return Value::null();
  if (is_logic(op)) throw_invalid_operands();
  if (right.is_null()) return Value::null();
  throw_invalid_operands();
}

// Requires an Integer or a Double; any other kind would dereference a null pointer.
double as_double(const Value& value) {
  if (const auto* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
  return *value.get_if<double>();
}

}  // namespace

// Flattens the three scalar kinds to one double and gives nothing for the rest, which is how
// float_rule tells a scalar exponent from an array one. Integers beyond 2^53 may be rounded.
std::optional<double> scalar_of(const Value& value) noexcept {
  switch (value.kind()) {
    case ValueKind::Integer: return static_cast<double>(*value.get_if<std::int64_t>());
    case ValueKind::Double: return *value.get_if<double>();
    case ValueKind::Boolean: return *value.get_if<bool>() ? 1.0 : 0.0;
    default: return std::nullopt;
  }
}

Value Scalar::to_value() const {
  switch (kind) {
    case Kind::Integer: return Value(integer);
    case Kind::Double: return Value(number);
    case Kind::Boolean: return Value(flag);
  }
  return Value(number);
}

// Keeps the kind, unlike scalar_of, so that integer arithmetic stays exact and overflow can still
// be noticed.
std::optional<Scalar> scalar_of_value(const Value& value) noexcept {
  switch (value.kind()) {
    case ValueKind::Integer: return Scalar::of(*value.get_if<std::int64_t>());
    case ValueKind::Double: return Scalar::of(*value.get_if<double>());
    case ValueKind::Boolean: return Scalar::of(*value.get_if<bool>());
    default: return std::nullopt;
  }
}

bool scalar_binary_op(const Scalar& left, Operator op, const Scalar& right, Scalar& result) noexcept {
  using Kind = Scalar::Kind;
  // Booleans are refused because their coercion rules live in eval_binary_op_on_values. As with
  // every false answer here, result has not been written.
  if (left.kind == Kind::Boolean || right.kind == Kind::Boolean) return false;
  // Logic has to be settled before the kinds are split, as neither integer_scalar nor
  // double_scalar knows And or Or.
  if (is_logic(op)) {
    // scalar_truth: NaN is false.
    const bool l = left.kind == Kind::Integer ? left.integer != 0 : (left.number != 0.0 && !std::isnan(left.number));
    const bool r =
        right.kind == Kind::Integer ? right.integer != 0 : (right.number != 0.0 && !std::isnan(right.number));
    result = Scalar::of(op == Operator::And ? (l && r) : (l || r));
    return true;
  }
  if (left.kind == Kind::Integer) {
    if (right.kind == Kind::Integer) return integer_scalar(left.integer, op, right.integer, result);
    return double_scalar(static_cast<double>(left.integer), op, right.number, result);
  }
  // The left side is a Double from here on, so an Integer on the right is widened to match.
  return double_scalar(left.number,
                       op, right.kind == Kind::Integer ? static_cast<double>(right.integer) : right.number, result);
}

// Both operands must be Integer or Double. Two integers stay in 64-bit arithmetic; as soon as one
// side is a Double, the other is converted and the double rules, with their tolerant equality,
// apply.
Value eval_binary_op_on_numbers(const Value& left, Operator op, const Value& right) {
  if (is_logic(op)) {
    const bool l = scalar_truth(left);
    const bool r = scalar_truth(right);
    return Value(op == Operator::And ? (l && r) : (l || r));
  }
  if (const auto* l = left.get_if<std::int64_t>()) {
    if (const auto* r = right.get_if<std::int64_t>()) return integer_rules(*l, op, *r);
    return double_rules(static_cast<double>(*l), op, *right.get_if<double>());
  }
  return double_rules(*left.get_if<double>(), op, as_double(right));
}

// The operands are taken by value because the loop overwrites them with their coerced forms and
// the text join reuses the left string's buffer.
Value eval_binary_op_on_values(Value left, Operator op, Value right) {
  if (is_numeric_scalar(left.kind()) && is_numeric_scalar(right.kind()))
    return eval_binary_op_on_numbers(left, op, right);
  // Each coercion below replaces an operand and starts over; at most three
  // rounds are ever needed (Boolean -> Integer -> Double).
  for (;;) {
    const ValueKind lk = left.kind();
    const ValueKind rk = right.kind();

    // This stands before the boolean coercions so that And / Or on scalars always gives a Boolean.
    // A Null counts as false: Null Or 3 is true.
    if (is_logic(op) && is_logical_scalar(lk) && is_logical_scalar(rk)) {
      const bool l = scalar_truth(left);
      const bool r = scalar_truth(right);
      return Value(op == Operator::And ? (l && r) : (l || r));
    }

    // Equal and NotEqual are left out and compared as booleans further down; the ordering
    // operators do go through integers, so false < true is evaluated as 0 < 1.
    if (lk == ValueKind::Boolean && rk == ValueKind::Boolean && op != Operator::Equal &&
        op != Operator::NotEqual && !is_logic(op)) {
      left = boolean_as_integer(left);
      right = boolean_as_integer(right);
      continue;
    }
    // With true + 2.5 this round makes the left side Integer 1, and the next one reaches
    // double_rules with 1.0 and 2.5, giving 3.5. It also makes true == 1 hold.
    if (lk == ValueKind::Boolean && is_numeric_scalar(rk)) {
      left = boolean_as_integer(left);
      continue;
    }
    if (is_numeric_scalar(lk) && rk == ValueKind::Boolean) {
      right = boolean_as_integer(right);
      continue;
    }

    // This has to come before the switch, because the array rules called there take neither Modulo
    // nor Power and would throw. float_rule needs at least one Array, which the condition
    // guarantees. The elements -7 and 7 modulo 3 give -1.0 and 1.0.
    if ((op == Operator::Modulo || op == Operator::Power) &&
        (lk == ValueKind::Array || rk == ValueKind::Array) && takes_part_in_float_rule(lk) &&
        takes_part_in_float_rule(rk)) {
      return array_rules::float_rule(left, op, right);
    }

    // Passing the array second loses nothing, as And and Or do not depend on the order. NaN counts
    // as true here, so NaN And an array holding 0 and 2 gives the flags 0 and 1, whereas NaN And
    // the number 2 is false.
    if ((lk == ValueKind::Integer || lk == ValueKind::Double || lk == ValueKind::Boolean) &&
        rk == ValueKind::Array && is_logic(op)) {
      return array_rules::scalar_logic(array_logic_truth(left), op, *right.get_if<Array>());
    }

    switch (lk) {
      case ValueKind::Integer: {
        const std::int64_t l = *left.get_if<std::int64_t>();
        if (rk == ValueKind::Integer) return integer_rules(l, op, *right.get_if<std::int64_t>());
        if (rk == ValueKind::Double) return double_rules(static_cast<double>(l), op, *right.get_if<double>());
        if (rk == ValueKind::Array) {
          // The array rules take their scalar as a double, so the next round enters the Double
          // case. The array's element type still decides the result: an i64 array plus 3 stays
          // i64, while adding -3 gives f64, because scalar_arithmetic keeps i64 only for whole
          // scalars from 0 up to 2^63.
          left = Value(static_cast<double>(l));
          continue;
        }
        return fallback(left, op, right);
      }
      case ValueKind::Double: {
        const double l = *left.get_if<double>();
        if (is_numeric_scalar(rk)) return double_rules(l, op, as_double(right));
        if (rk == ValueKind::Array) return array_rules::scalar_with_array(l, op, *right.get_if<Array>());
        return fallback(left, op, right);
      }
      case ValueKind::String: {
        // A reference into the local operand, so that moving from it below lets the join append to
        // the existing buffer.
        std::string& l = *left.get_if<std::string>();
        if (const std::string* r = right.get_if<std::string>()) {
          switch (op) {
            case Operator::Add: return Value(std::move(l) + *r);
            case Operator::Equal: return Value(l == *r);
            case Operator::NotEqual: return Value(l != *r);
            default: throw_invalid_operation("Unsupported operator for strings");
          }
        }
        // Any other kind on the right is turned into text, except arrays, for which joined_text
        // throws.
        if (op == Operator::Add) return Value(std::move(l) + joined_text(right));
        return fallback(left, op, right);
      }
      case ValueKind::Boolean:
        // Only Equal and NotEqual of two booleans get here.
        if (rk == ValueKind::Boolean) {
          const bool equal = *left.get_if<bool>() == *right.get_if<bool>();
          return Value(op == Operator::Equal ? equal : !equal);
        }
        // A boolean beside an array arrives here for arithmetic and comparison and is refused with
        // "Invalid operand types"; only logic, Modulo and Power accept that pair, and they were
        // handled above.
        return fallback(left, op, right);
      case ValueKind::Array: {
        const Array& l = *left.get_if<Array>();
        if (rk == ValueKind::Integer) {
          // Logic must leave before the conversion below, since array_with_scalar covers
          // arithmetic and comparison only and would throw.
          if (is_logic(op)) return array_rules::scalar_logic(array_logic_truth(right), op, l);
          right = Value(static_cast<double>(*right.get_if<std::int64_t>()));
          continue;
        }
        if (rk == ValueKind::Double) {
          if (is_logic(op)) return array_rules::scalar_logic(array_logic_truth(right), op, l);
          return array_rules::array_with_scalar(l, op, *right.get_if<double>());
        }
        if (rk == ValueKind::Boolean && is_logic(op))
          return array_rules::scalar_logic(array_logic_truth(right), op, l);
        if (rk == ValueKind::Array) return array_rules::array_with_array(l, op, *right.get_if<Array>());
        return fallback(left, op, right);
      }
      // Null on the left ends up here unless logic with another scalar has already been settled.
      default: return fallback(left, op, right);
    }
  }
}

Value eval_unary_op_on_value(Operator op, Value operand) {
  if (op == Operator::Not) {
    switch (operand.kind()) {
      case ValueKind::Integer: return Value(*operand.get_if<std::int64_t>() == 0);
      // NaN is not equal to 0.0, so Not of NaN is false.
      case ValueKind::Double: return Value(*operand.get_if<double>() == 0.0);
      case ValueKind::Boolean: return Value(!*operand.get_if<bool>());
      // Not passes Null through, while Negate has no case for Null or Boolean and ends in the
      // TypeError below.
      case ValueKind::Null: return Value::null();
      case ValueKind::Array: return array_rules::logical_not(*operand.get_if<Array>());
      default: break;
    }
  } else if (op == Operator::Negate) {
    switch (operand.kind()) {
      case ValueKind::Integer: return Value(checked_negate(*operand.get_if<std::int64_t>()));
      case ValueKind::Double: return Value(-*operand.get_if<double>());
      case ValueKind::Array: return array_rules::negate(*operand.get_if<Array>());
      default: break;
    }
  }
  throw_type_error("Invalid unary operation");
}

// Array and string rules know only the plain operators, and the integer rules take BitAnd and
// BitOr but not their assigning forms, so a compound assignment has to be mapped here before it is
// evaluated on such operands. Operators without a mapping come back unchanged.
Operator compound_base_operator(Operator op) noexcept {
  switch (op) {
    case Operator::AddAssign: return Operator::Add;
    case Operator::SubtractAssign: return Operator::Subtract;
    case Operator::MultiplyAssign: return Operator::Multiply;
    case Operator::DivideAssign: return Operator::Divide;
    case Operator::ModuloAssign: return Operator::Modulo;
    case Operator::BitAndAssign: return Operator::BitAnd;
    case Operator::BitOrAssign: return Operator::BitOr;
    default: return op;
  }
}

}  // namespace zir
