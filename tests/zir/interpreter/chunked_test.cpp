// Whole-array expressions: the evaluator computes operator trees over arrays
// block by block; every value, element type, NaN and work charge must be what
// evaluating node by node with the operators gives. Each case is checked
// against a reference that does exactly that (operators.h on whole values),
// over arrays holding NaN, infinities, signed zeros, integer extremes and
// ordinary numbers, at lengths around the block size and at 0 and 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "script_fixture.h"
#include "zir/functions/call_protocol.h"
#include "zir/interpreter/binder.h"
#include "zir/interpreter/interpreter.h"
#include "zir/parser/parser.h"
#include "zir/value/operators.h"

namespace zir {
namespace {

using testing::ScriptRunner;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A value cycling through the pattern, so every block sees every case.
template <class T>
std::vector<T> cycle(std::size_t n, const std::vector<T>& pattern, std::size_t shift) {
  std::vector<T> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = pattern[(i + shift) % pattern.size()];
  return out;
}

std::shared_ptr<const BarColumns> bars_of(std::size_t n) {
  auto bars = std::make_shared<BarColumns>();
  const std::vector<double> prices = {100.0, 101.5, 99.25, kNaN, 100.0, 0.0, 102.75, -0.0, 98.5, 1e300};
  bars->open = Array::from_vector(cycle(n, prices, 1));
  bars->high = Array::from_vector(cycle(n, prices, 2));
  bars->low = Array::from_vector(cycle(n, prices, 3));
  bars->close = Array::from_vector(cycle(n, prices, 0));
  bars->volume = Array::from_vector(cycle<std::int64_t>(n, {1000, 0, 250, 7, 1'000'000}, 0));
  std::vector<std::int64_t> dates(n);
  for (std::size_t i = 0; i < n; ++i) dates[i] = 1704153600 + static_cast<std::int64_t>(i) * 86400;
  bars->dates = Array::from_vector(std::move(dates));
  return bars;
}

void install_variables(ZirContext& context, std::size_t n) {
  const std::vector<double> f = {1.5, -2.0, kNaN, kInf, -kInf, 0.0, -0.0, 3.0, 1e-310, 7.25, 2.0};
  const std::vector<std::int64_t> i = {3, -4, 0, kMax, kMin, 1, 2, -1, 1'000'000'007, 5};
  context.set_variable("f", Value(Array::from_vector(cycle(n, f, 0))));
  context.set_variable("g", Value(Array::from_vector(cycle(n, f, 3))));
  context.set_variable("i", Value(Array::from_vector(cycle(n, i, 0))));
  context.set_variable("j", Value(Array::from_vector(cycle(n, i, 4))));
  context.set_variable("u", Value(Array::from_vector(cycle<std::uint8_t>(n, {0, 1, 1, 0, 255, 2}, 0))));
  context.set_variable("k", Value(std::int64_t{3}));
  context.set_variable("d", Value(0.1));
  context.set_variable("nan", Value(kNaN));
  context.set_variable("w", Value(Array::from_vector(cycle<double>(n + 1, f, 0))));  // another length
  context.set_variable("text", Value(std::string("x")));
}

// The value node by node, as the operators give it, and the work the general
// path charges for it; `exceeded` gets the first node past `limit`.
struct Reference {
  const ZirContext& context;
  std::uint64_t limit;
  std::uint64_t work = 0;
  std::optional<Location> exceeded;

  Value eval(const Expression& e) {
    Value value;
    switch (e.type()) {
      case ExpressionType::Literal: {
        const Literal& literal = e.as<Expression::Literal>()->value;
        if (const auto* integer = std::get_if<std::int64_t>(&literal)) value = Value(*integer);
        else if (const auto* number = std::get_if<double>(&literal)) value = Value(*number);
        else if (const auto* flag = std::get_if<bool>(&literal)) value = Value(*flag);
        else value = Value(std::get<std::string>(literal));
        break;
      }
      case ExpressionType::Identifier: value = *context.get_variable(e.as<Expression::Identifier>()->name); break;
      case ExpressionType::Reserved:
        value = context.script_reserved_variable(e.as<Expression::Reserved>()->variable);
        break;
      case ExpressionType::Binary: {
        const auto& binary = *e.as<Expression::Binary>();
        Value left = eval(*binary.left);
        Value right = eval(*binary.right);
        value = eval_binary_op_on_values(std::move(left), binary.op, std::move(right));
        break;
      }
      case ExpressionType::Unary: {
        const auto& unary = *e.as<Expression::Unary>();
        value = eval_unary_op_on_value(unary.op, eval(*unary.operand));
        break;
      }
      case ExpressionType::FunctionCall: {
        // A built-in of the test registry on the whole values.
        const auto& call = *e.as<Expression::FunctionCall>();
        std::vector<Value> arguments;
        for (const Expression& argument : call.arguments) arguments.push_back(eval(argument));
        CallContext call_context(const_cast<ZirContext&>(context));
        value = call_builtin(testing::test_registry().lookup(call.name), call_context, std::move(arguments),
                             [] { return std::optional<Array>{}; });
        break;
      }
      default: ADD_FAILURE() << "the reference takes no such node";
    }
    std::uint64_t size = 1;
    if (const Array* array = value.get_if<Array>()) size = std::max<std::uint64_t>(1, array->element_count());
    work += std::max<std::uint64_t>(8, size);
    if (work > limit && !exceeded) exceeded = e.location;
    return value;
  }
};

Expression parsed(const std::string& text) {
  ExpressionParseResult result = parse_expression(text);
  if (!result) throw std::runtime_error(result.failure->text());
  return std::move(*result.expression);
}

// Same element type, shape and bytes (NaN payloads included).
void expect_identical(const Value& expected, const Value& actual, const std::string& where) {
  const Array* e = expected.get_if<Array>();
  const Array* a = actual.get_if<Array>();
  ASSERT_NE(e, nullptr) << where;
  ASSERT_NE(a, nullptr) << where;
  ASSERT_EQ(dtype_name(e->dtype()), dtype_name(a->dtype())) << where;
  ASSERT_EQ(e->shape(), a->shape()) << where;
  const std::size_t bytes = e->element_count() * element_size(e->dtype());
  if (bytes == 0) return;
  EXPECT_EQ(std::memcmp(e->raw_data(), a->raw_data(), bytes), 0) << where;
}

const char* const kExpressions[] = {
    // f64 with f64, scalars on either side, integer and double literals
    "f + g", "f - g", "f * g", "f / g", "(f + g) / 2", "2 / f", "1 - f", "f * 1.01", "k * f + d",
    "f * (1 + 2)", "f * -1", "-f", "-(f - g)", "f * (2 - 0.5) / (k + 1)",
    // i64: wrapping with whole scalars, f64 otherwise, division always f64
    "i + 3", "i * 2", "3 - i", "i - j", "i * j", "i + j", "i / j", "i / 2", "2 / i", "i + 2.5", "i - -1",
    "i * 9223372036854775807", "-i", "i + d", "i * f",
    // u8 (comparison results and others): arithmetic in f64
    "u + u", "u * f", "u - i", "u * 2", "u / u", "-u", "(f > g) * i", "(i > 0) + (j > 0)",
    // comparisons: f64, integer values, with scalars mirrored
    "f > g", "f <= g", "f == g", "f != f", "i < j", "i >= j", "u == i", "i == f", "i < 5", "5 < i",
    "0 >= f", "f == nan", "f != nan", "u > 0",
    // And / Or: non-zero flags, NaN true; scalars folded into flags or fills
    "f and g", "f or i", "u and i", "f and 1", "f and 0", "f or 0", "f or 2.5", "0 or u", "nan and f",
    "(f > 0) and (i > 0)", "(C > O) and (V > 100)",
    // Not
    "not f", "!i", "not (f > g)", "!u",
    // price columns
    "C - O", "(H + L) / 2 - C", "V * 0.001", "V + 1", "V / 2", "(C + O) / 2 * (V > 0)",
    // deeper trees
    "((f - g) * (i + 1)) / (u + 1)", "(f + g) * (f - g) / (f * g + 1) - (i * 2 + j * 3)",
    "((C > O) * (H - L) + (C - O) * (C - O)) / 2 - V * 0.001",
    // element-wise built-ins on each block: arrays of each type, numbers
    // (called once), calls within calls
    "HALF(f) + g", "(HALF(C) - O) * 2", "HALF(i) * 2", "HALF(u) + HALF(f > g)", "HALF(f + g) / 2",
    "HALF(k) + f", "f * HALF(HALF(V))", "HALF(2) * HALF(f)",
};

TEST(ChunkedExpressions, GiveTheOperatorsValuesBitForBitAndChargeTheSameWork) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1023}, std::size_t{1024},
                              std::size_t{1025}, std::size_t{2500}}) {
    ScriptRunner runner(bars_of(n));
    install_variables(runner.context(), n);
    for (const char* text : kExpressions) {
      const std::string where = std::string(text) + " over " + std::to_string(n);
      const Expression expression = parsed(text);
      Reference reference{runner.context(), std::numeric_limits<std::uint64_t>::max()};
      const Value expected = reference.eval(expression);
      ExpressionResult result = runner.interpreter().evaluate_expression(expression);
      ASSERT_TRUE(result.ok()) << where << ": " << result.error().text();
      expect_identical(expected, result.value(), where);
      EXPECT_EQ(runner.interpreter().work(), reference.work) << where;
    }
  }
}

// Trees the block path does not take are evaluated as before: other lengths
// mixed, text, Null, an undefined name, modulo and power.
TEST(ChunkedExpressions, LeaveOtherTreesToTheGeneralPath) {
  ScriptRunner runner(bars_of(10));
  install_variables(runner.context(), 10);
  struct Case {
    const char* expression;
    const char* outcome;  // the value's debug form or the error's first line
  };
  const Case cases[] = {
      {"(f + w) * 2", "tensor operation error"},
      {"(f + 1) + text", "Text cannot be joined with an array"},
      {"(f + 1) * missing", "missing"},
      {"(i + 1) % 2", "Array[f64"},
      {"(f + 1) ^ 2", "Array[f64"},
      {"(f + 1) * Null", "Null"},
  };
  for (const Case& c : cases) {
    ExpressionResult result = runner.interpreter().evaluate_expression(parsed(c.expression));
    const std::string shown = result.ok() ? testing::show_value(result.value()) : result.error().text();
    EXPECT_NE(shown.find(c.outcome), std::string::npos) << c.expression << ": " << shown;
  }
}

// A statement that runs out of work budget is stopped at the same node as
// before, with the same error.
TEST(ChunkedExpressions, StopAtTheNodeWhereTheBudgetRunsOut) {
  const std::size_t n = 3000;
  for (const char* text : {"(f + g) * 2", "f * g - (i + 1) / u", "(C - O) / (H - L)"}) {
    const Expression expression = parsed(text);
    for (const std::uint64_t limit : {std::uint64_t{100}, std::uint64_t{2 * n}, std::uint64_t{3 * n + 4},
                                      std::uint64_t{5 * n}, std::uint64_t{100 * n}}) {
      EvaluationLimits limits;
      limits.max_work = limit;
      ScriptRunner runner(bars_of(n), limits);
      install_variables(runner.context(), n);
      Reference reference{runner.context(), limit};
      const Value expected = reference.eval(expression);
      ExpressionResult result = runner.interpreter().evaluate_expression(expression);
      const std::string where = std::string(text) + " with " + std::to_string(limit);
      if (!reference.exceeded) {
        ASSERT_TRUE(result.ok()) << where;
        expect_identical(expected, result.value(), where);
        continue;
      }
      ASSERT_FALSE(result.ok()) << where;
      EXPECT_NE(result.error().text().find("units of work"), std::string::npos) << where;
      ASSERT_NE(result.error().annotation(), nullptr) << where;
      EXPECT_EQ(result.error().annotation()->location, *reference.exceeded) << where;
    }
  }
}

}  // namespace
}  // namespace zir

namespace zir {
namespace {

// Runs the script's statements one at a time (never several in one pass).
std::optional<ZirError> run_one_by_one(ScriptRunner& runner, const std::string& script) {
  runner.interpreter().set_source(script);
  static std::vector<std::unique_ptr<StatementList>> kept;  // the evaluator keeps pointers into bodies
  ParseResult parsed = parse_statements(script);
  if (!parsed) throw std::runtime_error(parsed.failure->text());
  bind_script(parsed.statements, runner.interpreter().functions());
  kept.push_back(std::make_unique<StatementList>(std::move(parsed.statements)));
  for (const Statement& statement : *kept.back()) {
    StatementResult result = runner.interpreter().execute_statement(statement);
    if (!result) return std::move(result).error();
  }
  return std::nullopt;
}

struct StatementCase {
  const char* name;
  std::string script;
  std::vector<std::string> variables;
};

std::vector<StatementCase> statement_cases() {
  std::vector<std::string> numbered;
  for (int k = 1; k <= 20; ++k) numbered.push_back("a" + std::to_string(k));
  return {
      {"twenty statements",
       "a1 = (C + O) / 2; a2 = H - L; a3 = a2 / C; a4 = C * 1.01; a5 = a4 - a1; a6 = a5 * a5; a7 = V * 0.001;"
       "a8 = a7 + a3; a9 = C > O; a10 = a9 * a2; a11 = a10 + a6; a12 = a11 / 2; a13 = H + L; a14 = a13 / 2;"
       "a15 = a14 - a1; a16 = a15 * 100; a17 = a16 + a12; a18 = a17 - a8; a19 = a18 >= 0; a20 = a19 * a18;",
       numbered},
      {"a name assigned twice and read between",
       "a = f + g; a = a * 2; b = a - i; cc = (b > 0) and (u or 0); a = -a + b;", {"a", "b", "cc"}},
      {"a name read before a later statement assigns it",
       "x = y + 1; y = f * 2; z = x + y; y = y / i;", {"x", "y", "z"}},
      {"other statements between", "a = f + 1; s = 5; b = a * s; t = \"txt\"; cc = b - a; d = cc / 2; e = d * i;",
       {"a", "b", "cc", "d", "e", "s", "t"}},
      {"arrays of another length between", "a = f + 1; b = w * 2; cc = a + 1; d = b + 1; e = cc * 2; h2 = d - b;",
       {"a", "b", "cc", "d", "e", "h2"}},
      {"a text variable replaced by an array", "text = f + 1; q = text * 2; r = q > text;", {"text", "q", "r"}},
      {"integer results", "p = i + 1; q = p * j; r = q - 3; s2 = r / 2; t2 = (p > q) + (r < 0);",
       {"p", "q", "r", "s2", "t2"}},
  };
}

TEST(ChunkedStatements, AssignWhatTheStatementsOneByOneAssign) {
  for (const StatementCase& c : statement_cases()) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1025}, std::size_t{2500}}) {
      const std::string where = std::string(c.name) + " over " + std::to_string(n);
      ScriptRunner together(bars_of(n));
      ScriptRunner alone(bars_of(n));
      install_variables(together.context(), n);
      install_variables(alone.context(), n);
      together.context().set_variable("y", Value(Array::from_vector(cycle<std::int64_t>(n, {5, -6, 7}, 0))));
      alone.context().set_variable("y", Value(Array::from_vector(cycle<std::int64_t>(n, {5, -6, 7}, 0))));
      const std::optional<ZirError> error = together.run(c.script);
      const std::optional<ZirError> expected_error = run_one_by_one(alone, c.script);
      ASSERT_FALSE(error.has_value()) << where << ": " << error->text();
      ASSERT_FALSE(expected_error.has_value()) << where << ": " << expected_error->text();
      for (const std::string& name : c.variables) {
        const Value* got = together.get(name);
        const Value* want = alone.get(name);
        ASSERT_NE(got, nullptr) << where << ' ' << name;
        ASSERT_NE(want, nullptr) << where << ' ' << name;
        if (want->is(ValueKind::Array)) {
          expect_identical(*want, *got, where + ' ' + name);
        } else {
          EXPECT_EQ(testing::show_value(*want), testing::show_value(*got)) << where << ' ' << name;
        }
      }
      EXPECT_EQ(together.interpreter().work(), alone.interpreter().work()) << where;
    }
  }
}

// A statement past the budget stops the script where it did, with the same
// error, the statements before it assigned and none after.
TEST(ChunkedStatements, StopAtTheStatementThatRunsOutOfBudget) {
  const std::size_t n = 3000;
  const std::string script = "p1 = f + 1; p2 = p1 * 2; p3 = (p1 + p2) * (p1 - p2) / (f + g); p4 = p3 + 1;";
  for (const std::uint64_t limit : {std::uint64_t{4 * n}, std::uint64_t{6 * n}, std::uint64_t{9 * n}}) {
    EvaluationLimits limits;
    limits.max_work = limit;
    ScriptRunner together(bars_of(n), limits);
    ScriptRunner alone(bars_of(n), limits);
    install_variables(together.context(), n);
    install_variables(alone.context(), n);
    const std::optional<ZirError> error = together.run(script);
    const std::optional<ZirError> expected = run_one_by_one(alone, script);
    const std::string where = "limit " + std::to_string(limit);
    ASSERT_TRUE(expected.has_value()) << where;
    ASSERT_TRUE(error.has_value()) << where;
    EXPECT_EQ(error->text(), expected->text()) << where;
    for (const char* name : {"p1", "p2", "p3", "p4"}) {
      const Value* got = together.get(name);
      const Value* want = alone.get(name);
      ASSERT_EQ(got == nullptr, want == nullptr) << where << ' ' << name;
      if (want != nullptr) expect_identical(*want, *got, where + ' ' + name);
    }
  }
}

// Where the nesting limit refuses an assignment's right-hand side, the first
// statement fails as before and nothing is assigned.
TEST(ChunkedStatements, RefuseWhatTheNestingLimitRefuses) {
  EvaluationLimits limits;
  limits.max_statement_nesting = 1;
  ScriptRunner together(bars_of(10), limits);
  ScriptRunner alone(bars_of(10), limits);
  install_variables(together.context(), 10);
  install_variables(alone.context(), 10);
  const std::string script = "p1 = f + 1; p2 = p1 * 2;";
  const std::optional<ZirError> error = together.run(script);
  const std::optional<ZirError> expected = run_one_by_one(alone, script);
  ASSERT_TRUE(expected.has_value());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text(), expected->text());
  EXPECT_EQ(together.get("p1"), nullptr);
}

}  // namespace
}  // namespace zir
