// Operators and subscripts over numbers: the evaluator works them out on
// plain numbers where it can, and must give exactly what the operators give
// on whole values (value kinds, NaN, signed zeros, integer extremes), or the
// same error. Each case is checked against a reference that evaluates the
// tree node by node with the operators (operators.h), reading variables and
// elements by the subscript rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "script_fixture.h"
#include "zir/error/located_error.h"
#include "zir/parser/parser.h"
#include "zir/value/operators.h"

namespace zir::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The ends of the 64-bit range, where one more step overflows: `big + k` and `small - k` have no
// exact integer result, and both ways of evaluating must treat that alike.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Sets the names that kOperands uses. Reference dereferences a looked-up variable without a check,
// so a new name in kOperands needs its value set here first.
void install_variables(ZirContext& context) {
  context.set_variable("k", Value(std::int64_t{3}));
  context.set_variable("zero", Value(std::int64_t{0}));
  context.set_variable("big", Value(kMax));
  context.set_variable("small", Value(kMin));
  context.set_variable("d", Value(0.1));
  context.set_variable("nz", Value(-0.0));
  context.set_variable("nan", Value(kNaN));
  context.set_variable("inf", Value(kInf));
  context.set_variable("flag", Value(true));
  context.set_variable("f", Value(Array::from_vector(std::vector<double>{1.5, -0.0, kNaN, 4.0})));
  context.set_variable("i", Value(Array::from_vector(std::vector<std::int64_t>{1, -2, kMin, 0})));
  context.set_variable("u", Value(Array::from_vector(std::vector<std::uint8_t>{0, 1, 255})));
  // Arrays being edited in place, as element assignments leave them.
  context.set_variable("hf", Value(HotArray{{1.0, -2.5, kNaN}, {}, DType::F64, Device{}}));
  // A HotArray takes its doubles in the first list and its integers in the second, and the dtype
  // tells which one counts. Element 3 holds kMax, which a double cannot represent exactly.
  context.set_variable("hi", Value(HotArray{{}, {7, 0, -1, kMax}, DType::I64, Device{}}));
}

// The value of the tree node by node, or the message of its error.
struct Reference {
  // A reference and not a copy: the context must outlive this object, and both sides of the
  // comparison read the same variables.
  const ZirContext& context;

  Value eval(const Expression& e) const {
    switch (e.type()) {
      case ExpressionType::Literal: {
        const Literal& literal = e.as<Expression::Literal>()->value;
        if (const auto* integer = std::get_if<std::int64_t>(&literal)) return Value(*integer);
        if (const auto* number = std::get_if<double>(&literal)) return Value(*number);
        // The last kind left; std::get would throw for a literal that is neither a number nor a
        // boolean.
        return Value(std::get<bool>(literal));
      }
      case ExpressionType::Identifier: {
        const Value& value = *context.get_variable(e.as<Expression::Identifier>()->name);
        // An array being edited is turned into a plain Array first, because the subscript case
        // below asks its container for an Array and dereferences the answer.
        return value.is(ValueKind::HotArray) ? ZirContext::dehot_array(value) : value;
      }
      case ExpressionType::Reserved:
        return context.script_reserved_variable(e.as<Expression::Reserved>()->variable);
      case ExpressionType::Binary: {
        const auto& binary = *e.as<Expression::Binary>();
        // Evaluated in two statements so that the left side is worked out first. As arguments of
        // one call their order would be unspecified, and with it whose error is reported when both
        // sides fail.
        Value left = eval(*binary.left);
        Value right = eval(*binary.right);
        return eval_binary_op_on_values(std::move(left), binary.op, std::move(right));
      }
      case ExpressionType::Unary: {
        const auto& unary = *e.as<Expression::Unary>();
        return eval_unary_op_on_value(unary.op, eval(*unary.operand));
      }
      case ExpressionType::ArrayAccess: {
        const auto& access = *e.as<Expression::ArrayAccess>();
        const Value container = eval(*access.array);
        const Value index = eval(*access.index);
        const Array& array = *container.get_if<Array>();
        // Taken as signed so that it can be added to a negative index.
        const auto length = static_cast<std::int64_t>(array.shape().last_dim());
        std::int64_t raw = 0;
        if (const auto* integer = index.get_if<std::int64_t>()) {
          raw = *integer;
        } else if (const auto* number = index.get_if<double>(); number != nullptr && std::isfinite(*number)) {
          // Fractions are cut towards zero, so `i[1.9]` reads element 1, which is -2. NaN and the
          // infinities do not get here, since converting them to an integer is undefined; they end
          // in the type error.
          raw = static_cast<std::int64_t>(std::trunc(*number));
        } else if (const auto* flag = index.get_if<bool>()) {
          raw = *flag ? 1 : 0;
        } else {
          throw InterpreterError(InterpreterError::TypeError{"Index must be a number"});
        }
        // A negative index counts from the end: `f[-3]` with four elements is position 1, the
        // -0.0. An index of -5 would still be negative after the addition and is refused on the
        // next line.
        const std::int64_t position = raw < 0 ? raw + length : raw;
        if (position < 0 || position >= length) throw InterpreterError::runtime("out of range");
        // Integer elements are read as integers, since a trip through double would round kMax in
        // `hi[3]`.
        if (is_integer(array.dtype())) return Value(array.element_i64(static_cast<std::size_t>(position)));
        return Value(array.element_f64(static_cast<std::size_t>(position)));
      }
      default:
        // Reports a failure but does not throw, so a new kind of operand shows up as a test
        // failure and not as an expected script error.
        ADD_FAILURE() << "the reference takes no such node";
        return Value::null();
    }
  }

  // Gives a value and an error the same form, text, so that one comparison serves both. Text also
  // lets NaN match NaN, which `==` on doubles would not. Of an error just the message is compared,
  // as the reference has no source place to give.
  std::string outcome(const Expression& e) const {
    try {
      return show_value(eval(e));
    } catch (InterpreterError& error) {
      const ZirError located = to_zir_error(std::move(error), Location{}, "");
      return "error: " + located.annotation()->message;
    }
  }
};

// Each operand is paired with each other and with itself: 23 operands, 16 operators and 23
// operands again make 8,464 expressions.
const char* const kOperands[] = {"k",      "zero", "big",   "small",  "d",     "nz",       "nan",     "inf",
                                 "flag",   "2",    "-7",    "2.5",    "f[0]",  "f[-3]",    "f[2]",    "i[2]",
                                 "i[1.9]", "u[2]", "hf[2]", "hf[-2]", "hi[3]", "hi[flag]", "BarCount"};
const char* const kOperators[] = {"+",  "-",  "*",  "/",  "%", "^", "<",   ">",
                                  "<=", ">=", "==", "!=", "&", "|", "AND", "OR"};

TEST(ScalarPaths, GiveWhatTheOperatorsGiveOnWholeValues) {
  ScriptRunner runner;
  install_variables(runner.context());
  // Built after the variables are set, though it would see later changes too, as it refers to the
  // runner's context.
  const Reference reference{runner.context()};
  for (const char* left : kOperands) {
    for (const char* op : kOperators) {
      for (const char* right : kOperands) {
        const std::string text = std::string(left) + " " + op + " " + right;
        ExpressionParseResult parsed = parse_expression(text);
        ASSERT_TRUE(parsed) << text;
        // Both sides evaluate this same tree, so how the parser groups an expression such as `-7 ^
        // 2` does not affect the comparison.
        const Expression& expression = *parsed.expression;
        const std::string expected = reference.outcome(expression);
        ExpressionResult result = runner.interpreter().evaluate_expression(expression);
        const std::string actual =
            result.ok() ? show_value(result.value()) : "error: " + result.error().annotation()->message;
        EXPECT_EQ(actual, expected) << text;
      }
    }
  }
}

}  // namespace
}  // namespace zir::testing
