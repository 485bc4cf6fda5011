/*
 * Feeds pairs of values to eval_binary_op_on_values and single values to eval_unary_op_on_value,
 * and checks the result or the exact error. The binary tests are largely tables of Case rows that
 * run_table walks; type_error and invalid_operation build the rows that must throw. Together the
 * tables fix which rules a pair falls under: integers, doubles, strings, logic or the Null
 * fallback. The last tests cover the helpers scalar_of and compound_base_operator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "zir/value/operators.h"

namespace zir {
namespace {

using value_test::throws_error;
using Kind = InterpreterError::Kind;
using Op = Operator;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One operator application and its expected result: a value (compared by its
// debug form, which names the kind) or an error kind with its exact text.
struct Case {
  Value left;
  Op op;
  Value right;
  std::string result;                    // debug form of the result
  std::optional<Kind> error = std::nullopt;  // when set, `result` is the error text
};

// The expected text travels in `result`; setting `error` is what makes run_table expect a throw.
Case error_case(Value left, Op op, Value right, Kind kind, std::string text) {
  return Case{std::move(left), op, std::move(right), std::move(text), kind};
}

Case type_error(Value left, Op op, Value right, const std::string& message) {
  return error_case(std::move(left), op, std::move(right), Kind::TypeError, "Type error: " + message);
}

Case invalid_operation(Value left, Op op, Value right, const std::string& message) {
  return error_case(std::move(left), op, std::move(right), Kind::InvalidOperation, "Invalid operation: " + message);
}

void run_table(const std::vector<Case>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A failing row is found by its index and operands; the operator appears as the number of its
    // enumerator.
    const std::string label = "case " + std::to_string(i) + ": " + c.left.debug_string() + " op " +
                              std::to_string(static_cast<int>(c.op)) + " " + c.right.debug_string();
    if (c.error) {
      EXPECT_TRUE(throws_error([&] { (void)eval_binary_op_on_values(c.left, c.op, c.right); }, *c.error, c.result))
          << label;
    } else {
      // Comparing the debug form tells Integer(2) from Double(2.0) and lets an expected NaN match,
      // which comparing plain numbers would not.
      EXPECT_EQ(eval_binary_op_on_values(c.left, c.op, c.right).debug_string(), c.result) << label;
    }
  }
}

TEST(IntegerRules, Arithmetic) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Divide and Power leave the integers even when the result is whole: 6 / 3 gives Double(2.0).
  // Division by zero therefore follows floating point, with 1 / 0 as infinity and 0 / 0 as NaN.
  // Modulo cuts toward zero, so -7 modulo 3 is -1 and 7 modulo -3 is 1. The closing rows touch the
  // edge of the range without crossing it.
  run_table({
      {Value(2), Op::Add, Value(3), "Integer(5)"},
      {Value(2), Op::AddAssign, Value(3), "Integer(5)"},
      {Value(2), Op::Subtract, Value(3), "Integer(-1)"},
      {Value(4), Op::Multiply, Value(-3), "Integer(-12)"},
      {Value(7), Op::Divide, Value(2), "Double(3.5)"},
      {Value(6), Op::Divide, Value(3), "Double(2.0)"},
      {Value(1), Op::Divide, Value(0), "Double(inf)"},
      {Value(0), Op::DivideAssign, Value(0), "Double(NaN)"},
      {Value(-7), Op::Modulo, Value(3), "Integer(-1)"},
      {Value(7), Op::Modulo, Value(-3), "Integer(1)"},
      {Value(7), Op::ModuloAssign, Value(3), "Integer(1)"},
      {Value(2), Op::Power, Value(3), "Double(8.0)"},
      {Value(6), Op::BitAnd, Value(3), "Integer(2)"},
      {Value(6), Op::BitOr, Value(3), "Integer(7)"},
      {Value(6), Op::BitXor, Value(3), "Integer(5)"},
      {Value(max - 1), Op::Add, Value(1), "Integer(" + std::to_string(max) + ")"},
      {Value(min + 1), Op::Subtract, Value(1), "Integer(" + std::to_string(min) + ")"},
      {Value(min), Op::Modulo, Value(-1), "Integer(0)"},
  });
}

// A wrapped result would be a plausible wrong number: every integer
// operation whose result leaves the 64-bit range is refused, saying what
// overflowed.
TEST(IntegerRules, OverflowIsReportedNeverWrapped) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::string range = " is outside the 64-bit integer range; write a number with a decimal point to compute in floating point";
  // An assigning operator is reported with its plain sign, so AddAssign shows +. The steps show +
  // 1 and - 1 although the rows pass 0, because the right operand plays no part. The closing row
  // follows the advice in the message: with 1.0 on the right the sum is computed in doubles and
  // rounded.
  run_table({
      invalid_operation(Value(max), Op::Add, Value(1), "Integer overflow: 9223372036854775807 + 1" + range),
      invalid_operation(Value(max), Op::AddAssign, Value(max), "Integer overflow: 9223372036854775807 + 9223372036854775807" + range),
      invalid_operation(Value(min), Op::Subtract, Value(1), "Integer overflow: -9223372036854775808 - 1" + range),
      invalid_operation(Value(0), Op::SubtractAssign, Value(min), "Integer overflow: 0 - -9223372036854775808" + range),
      invalid_operation(Value(max), Op::Multiply, Value(2), "Integer overflow: 9223372036854775807 * 2" + range),
      invalid_operation(Value(min), Op::MultiplyAssign, Value(-1), "Integer overflow: -9223372036854775808 * -1" + range),
      invalid_operation(Value(max), Op::PostIncrement, Value(0), "Integer overflow: 9223372036854775807 + 1" + range),
      invalid_operation(Value(min), Op::PreDecrement, Value(0), "Integer overflow: -9223372036854775808 - 1" + range),
      {Value(max), Op::Add, Value(1.0), "Double(9.223372036854776e18)"},
  });
  // The range runs from -2^63 to 2^63 - 1, so the smallest integer has no positive counterpart.
  EXPECT_TRUE(throws_error([&] { (void)eval_unary_op_on_value(Op::Negate, Value(min)); }, Kind::InvalidOperation,
                           "Invalid operation: Integer overflow: -(-9223372036854775808)" + range));
}

TEST(IntegerRules, ComparisonsStepsAndAssign) {
  // Steps return the new value in both forms: PostIncrement of 5 gives 6, so the old value cannot
  // be had from the result. Assign gives back its right operand. BitAndAssign and BitOrAssign are
  // refused, unlike AddAssign; compound_base_operator maps them to BitAnd and BitOr, which
  // integers support.
  run_table({
      {Value(-1), Op::Less, Value(1), "Boolean(true)"},
      {Value(1), Op::Greater, Value(1), "Boolean(false)"},
      {Value(1), Op::LessEqual, Value(1), "Boolean(true)"},
      {Value(1), Op::GreaterEqual, Value(2), "Boolean(false)"},
      {Value(3), Op::Equal, Value(3), "Boolean(true)"},
      {Value(3), Op::NotEqual, Value(3), "Boolean(false)"},
      {Value(5), Op::PreIncrement, Value(1), "Integer(6)"},
      {Value(5), Op::PostIncrement, Value(100), "Integer(6)"},  // the right operand is ignored
      {Value(5), Op::PreDecrement, Value(1), "Integer(4)"},
      {Value(5), Op::PostDecrement, Value(-9), "Integer(4)"},
      {Value(1), Op::Assign, Value(2), "Integer(2)"},
      type_error(Value(1), Op::Not, Value(2), "Unsupported operator for integers"),
      type_error(Value(1), Op::Negate, Value(2), "Unsupported operator for integers"),
      type_error(Value(1), Op::BitAndAssign, Value(2), "Unsupported operator for integers"),
      type_error(Value(1), Op::BitOrAssign, Value(2), "Unsupported operator for integers"),
  });
}

TEST(IntegerRules, RemainderByZeroIsReported) {
  // Divide answers in doubles, but an integer remainder has no infinity or NaN to return for a
  // zero divisor, so it throws.
  EXPECT_TRUE(throws_error([] { (void)eval_binary_op_on_values(Value(7), Op::Modulo, Value(0)); },
                           Kind::InvalidOperation, "Invalid operation: Integer modulo by zero"));
}

TEST(DoubleRules, Arithmetic) {
  // One double operand is enough to bring in these rules, even for Assign: putting 3 over 2.5
  // gives Double(3.0). Modulo keeps the sign of the left side, so -7.5 modulo 2 is -1.5, and a
  // zero divisor gives NaN where integers raise an error.
  run_table({
      {Value(1.5), Op::Add, Value(2), "Double(3.5)"},
      {Value(2), Op::Subtract, Value(0.5), "Double(1.5)"},
      {Value(1.5), Op::MultiplyAssign, Value(2.0), "Double(3.0)"},
      {Value(1.0), Op::Divide, Value(0.0), "Double(inf)"},
      {Value(-7.5), Op::Modulo, Value(2), "Double(-1.5)"},
      {Value(7.5), Op::Modulo, Value(0.0), "Double(NaN)"},
      {Value(2.0), Op::Power, Value(0.5), "Double(" + std::string("1.4142135623730951") + ")"},
      {Value(1), Op::Assign, Value(2.5), "Double(2.5)"},
      {Value(2.5), Op::Assign, Value(3), "Double(3.0)"},
      type_error(Value(5.0), Op::PreIncrement, Value(1), "Unsupported operator for doubles"),
      type_error(Value(5.0), Op::BitAnd, Value(1), "Unsupported operator for doubles"),
      type_error(Value(5.0), Op::BitXor, Value(1.0), "Unsupported operator for doubles"),
      type_error(Value(5.0), Op::BitOrAssign, Value(1.0), "Unsupported operator for doubles"),
      type_error(Value(5), Op::Negate, Value(1.0), "Unsupported operator for doubles"),
  });
}

TEST(DoubleRules, EqualityToleranceIsAbsolute) {
  // The difference is held against a fixed bound, not one scaled to the operands. 0.1 + 0.2 misses
  // 0.3 by about 5.6e-17 and counts as equal, while a gap of 4.4e-16 does not, so the bound lies
  // between the two. Hence 1e-20 equals 2e-20, though one is twice the other.
  run_table({
      {Value(0.1 + 0.2), Op::Equal, Value(0.3), "Boolean(true)"},
      {Value(0.1 + 0.2), Op::NotEqual, Value(0.3), "Boolean(false)"},
      {Value(1e-20), Op::Equal, Value(2e-20), "Boolean(true)"},
      {Value(1e20), Op::Equal, Value(1e20 + 1e5), "Boolean(false)"},
      {Value(1e20), Op::NotEqual, Value(1e20 + 1e5), "Boolean(true)"},
      {Value(1.0), Op::Equal, Value(1.0 + 4.440892098500626e-16), "Boolean(false)"},  // 2^-51 apart
      {Value(3), Op::Equal, Value(3.0), "Boolean(true)"},
      // Identical infinities are equal although their difference is NaN.
      {Value(kInf), Op::Equal, Value(kInf), "Boolean(true)"},
      {Value(kInf), Op::NotEqual, Value(kInf), "Boolean(false)"},
      {Value(kInf), Op::Equal, Value(-kInf), "Boolean(false)"},
  });
}

TEST(DoubleRules, NaNIsNeitherEqualNorUnequal) {
  // NotEqual gives false for NaN as well, where the C++ != would give true, so neither of the two
  // can be computed by negating the other.
  for (const Op op : {Op::Less, Op::Greater, Op::LessEqual, Op::GreaterEqual, Op::Equal, Op::NotEqual}) {
    for (const Value& other : {Value(1.0), Value(kNaN), Value(0)}) {
      EXPECT_EQ(eval_binary_op_on_values(Value(kNaN), op, other).debug_string(), "Boolean(false)");
      EXPECT_EQ(eval_binary_op_on_values(other, op, Value(kNaN)).debug_string(), "Boolean(false)");
    }
  }
}

TEST(LogicOnScalars, TruthAndNull) {
  // A nonzero number is true, -1 included, but NaN counts as false. Null counts as false next to a
  // number or a boolean. Order matters when the other side is a string: Null And "a" gives Null,
  // while "a" And Null is a type error.
  run_table({
      {Value(5), Op::And, Value(0.0), "Boolean(false)"},
      {Value(5), Op::Or, Value(), "Boolean(true)"},
      {Value(kNaN), Op::And, Value(1), "Boolean(false)"},
      {Value(kNaN), Op::Or, Value(0), "Boolean(false)"},
      {Value(), Op::And, Value(), "Boolean(false)"},
      {Value(), Op::Or, Value(true), "Boolean(true)"},
      {Value(true), Op::And, Value(2.5), "Boolean(true)"},
      {Value(-1), Op::And, Value(true), "Boolean(true)"},
      type_error(Value("a"), Op::And, Value(1), "Invalid operand types"),
      type_error(Value(1), Op::Or, Value("a"), "Invalid operand types"),
      type_error(Value(1), Op::And, Value(Tuple{}), "Invalid operand types"),
      type_error(Value("a"), Op::And, Value(), "Invalid operand types"),
      type_error(Value(Tuple{}), Op::Or, Value(), "Invalid operand types"),
      {Value(), Op::And, Value("a"), "Null"},
  });
}

TEST(BooleanCoercion, BooleansMeetNumbersAsIntegers) {
  // true and false act as 1 and 0, so true + true is Integer(2), and assigning true over 5 gives
  // Integer(1), no longer a boolean. Null wins over this coercion: true + Null is Null.
  run_table({
      {Value(true), Op::Add, Value(true), "Integer(2)"},
      {Value(true), Op::Divide, Value(true), "Double(1.0)"},
      {Value(true), Op::Less, Value(false), "Boolean(false)"},
      {Value(true), Op::Equal, Value(1), "Boolean(true)"},
      {Value(true), Op::Equal, Value(true), "Boolean(true)"},
      {Value(true), Op::NotEqual, Value(false), "Boolean(true)"},
      {Value(false), Op::Equal, Value(0.0), "Boolean(true)"},
      {Value(2.5), Op::Multiply, Value(true), "Double(2.5)"},
      {Value(5), Op::Assign, Value(true), "Integer(1)"},
      {Value(true), Op::Add, Value(), "Null"},
      type_error(Value(true), Op::Add, Value(ObjectRef{"k"}), "Invalid operand types"),
  });
}

TEST(Strings, ConcatenationAndEquality) {
  // Add joins text as soon as one side is a string. The other side is written out: 2.0 as 2, true
  // as True, Null as nothing and a tuple in its debug form. Equality needs strings on both sides;
  // "a" against 1 is a type error, not false. Two strings with an unsupported operator raise
  // InvalidOperation, while the refused mixed pairs raise TypeError.
  run_table({
      {Value("ab"), Op::Add, Value("cd"), "String(\"abcd\")"},
      {Value("n="), Op::Add, Value(3), "String(\"n=3\")"},
      {Value("n="), Op::Add, Value(2.0), "String(\"n=2\")"},
      {Value("n="), Op::Add, Value(true), "String(\"n=True\")"},
      {Value("n="), Op::Add, Value(), "String(\"n=\")"},
      {Value(3), Op::Add, Value("x"), "String(\"3x\")"},
      {Value(0.25), Op::Add, Value("x"), "String(\"0.25x\")"},
      {Value(), Op::Add, Value("x"), "String(\"x\")"},
      {Value(Tuple{Value(1)}), Op::Add, Value("x"), "String(\"Tuple([Integer(1)])x\")"},
      {Value("a"), Op::Equal, Value("a"), "Boolean(true)"},
      {Value("a"), Op::Equal, Value("A"), "Boolean(false)"},
      {Value("a"), Op::NotEqual, Value("b"), "Boolean(true)"},
      {Value("a"), Op::Subtract, Value(), "Null"},
      invalid_operation(Value("a"), Op::Less, Value("b"), "Unsupported operator for strings"),
      invalid_operation(Value("a"), Op::AddAssign, Value("b"), "Unsupported operator for strings"),
      invalid_operation(Value("a"), Op::Assign, Value("b"), "Unsupported operator for strings"),
      type_error(Value("a"), Op::Equal, Value(1), "Invalid operand types"),
      type_error(Value(1), Op::Equal, Value("a"), "Invalid operand types"),
      type_error(Value("a"), Op::Subtract, Value(value_test::f64({1})), "Invalid operand types"),
      type_error(Value(value_test::f64({1})), Op::Subtract, Value("a"), "Invalid operand types"),
  });
}

TEST(NullAndOtherKinds, Fallback) {
  const Value series(value_test::f64({1, 2}));
  // Null on either side of these arithmetic rows gives Null, not an error, and so does putting 5
  // over Null with Assign. Logic is not symmetric: Null And series is Null, but series And Null is
  // a type error.
  run_table({
      {Value(), Op::Add, Value(1), "Null"},
      {Value(), Op::Multiply, series, "Null"},
      {Value(), Op::And, series, "Null"},
      {Value(), Op::Less, Value(ObjectRef{"k"}), "Null"},
      {Value(1), Op::Subtract, Value(), "Null"},
      {series, Op::Multiply, Value(), "Null"},
      {Value(), Op::Assign, Value(5), "Null"},
      {Value(Tuple{}), Op::Add, Value(), "Null"},
      type_error(series, Op::And, Value(), "Invalid operand types"),
      type_error(Value(1), Op::Add, Value(Tuple{}), "Invalid operand types"),
      type_error(Value(ObjectRef{"k"}), Op::Add, Value(1), "Invalid operand types"),
      type_error(Value(HotArray{}), Op::Add, Value(1.0), "Invalid operand types"),
      type_error(Value(2.0), Op::Multiply, Value(HotArray{}), "Invalid operand types"),
  });
}

TEST(UnaryOperators, NotAndNegateOnScalars) {
  struct UnaryCase {
    Op op;
    Value operand;
    std::string result;
  };
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Not gives true for zero but false for NaN, even though And and Or treat NaN as false too. min
  // + 1 is the lowest integer that can be negated; it gives the largest one.
  const std::vector<UnaryCase> cases = {
      {Op::Not, Value(0), "Boolean(true)"},
      {Op::Not, Value(3), "Boolean(false)"},
      {Op::Not, Value(0.0), "Boolean(true)"},
      {Op::Not, Value(kNaN), "Boolean(false)"},
      {Op::Not, Value(true), "Boolean(false)"},
      {Op::Not, Value(), "Null"},
      {Op::Negate, Value(3), "Integer(-3)"},
      {Op::Negate, Value(min + 1), "Integer(" + std::to_string(-(min + 1)) + ")"},
      {Op::Negate, Value(2.5), "Double(-2.5)"},
  };
  for (const UnaryCase& c : cases)
    EXPECT_EQ(eval_unary_op_on_value(c.op, c.operand).debug_string(), c.result) << c.operand.debug_string();

  // Null passes through Not but cannot be negated, and a boolean is not turned into 1 here as it
  // is in binary operators. PreIncrement belongs to the binary evaluator.
  for (const auto& [op, operand] : std::vector<std::pair<Op, Value>>{
           {Op::Negate, Value()}, {Op::Negate, Value(true)}, {Op::Not, Value("a")}, {Op::PreIncrement, Value(1)}}) {
    EXPECT_TRUE(throws_error([&] { (void)eval_unary_op_on_value(op, operand); }, Kind::TypeError,
                             "Type error: Invalid unary operation"))
        << operand.debug_string();
  }
}

TEST(ScalarOf, NumbersAndBooleansOnly) {
  EXPECT_EQ(scalar_of(Value(3)), 3.0);
  EXPECT_EQ(scalar_of(Value(2.5)), 2.5);
  EXPECT_EQ(scalar_of(Value(true)), 1.0);
  EXPECT_EQ(scalar_of(Value(false)), 0.0);
  // A string of digits is not parsed, and Null yields no value rather than 0.
  EXPECT_EQ(scalar_of(Value("1")), std::nullopt);
  EXPECT_EQ(scalar_of(Value()), std::nullopt);
}

TEST(CompoundBaseOperator, MapsAssignmentsToTheirOperator) {
  // Operators that are not compound, plain Assign included, come back unchanged, so a caller need
  // not test for a compound one first.
  const std::vector<std::pair<Op, Op>> cases = {
      {Op::AddAssign, Op::Add},       {Op::SubtractAssign, Op::Subtract}, {Op::MultiplyAssign, Op::Multiply},
      {Op::DivideAssign, Op::Divide}, {Op::ModuloAssign, Op::Modulo},     {Op::BitAndAssign, Op::BitAnd},
      {Op::BitOrAssign, Op::BitOr},   {Op::Assign, Op::Assign},           {Op::Add, Op::Add},
      {Op::PreIncrement, Op::PreIncrement},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(compound_base_operator(from), to);
}

}  // namespace
}  // namespace zir
