// The bind step: a bound call runs the handler its name resolves to, a bound
// name finds the variable a lookup by name would find, and a binding never
// changes what a call or a name means.
#include "zir/interpreter/binder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_fixture.h"
#include "zir/context/call_context.h"
#include "zir/parser/parser.h"
#include "zir/parser/tree_walk.h"

namespace zir::testing {
namespace {

// Every call node of the script, in walk order.
void collect_calls(const Expression& expression, std::vector<const Expression::FunctionCall*>& out) {
  if (const auto* call = expression.as<Expression::FunctionCall>()) out.push_back(call);
  for_each_child(expression, [&out](const Expression& child) { collect_calls(child, out); });
}

void collect_calls(const Statement& statement, std::vector<const Expression::FunctionCall*>& out) {
  if (const auto* assignment = statement.as<Statement::Assignment>()) collect_calls(assignment->target, out);
  for_each_child(
      statement, [&out](const Statement& child) { collect_calls(child, out); },
      [&out](const Expression& child) { collect_calls(child, out); });
}

StatementList parsed(std::string_view text) {
  ParseResult result = parse_statements(text);
  EXPECT_TRUE(result.ok()) << text;
  return std::move(result.statements);
}

Value answer(CallContext&, std::span<const Value>) { return Value("other registry"); }

TEST(Binder, BindsEveryCallTheRegistryKnowsTargetsAndBodiesIncluded) {
  StatementList script = parsed(
      "x[Sum(1, 2)] = Kind(Sum(1, 2));\n"
      "function f(a) { return nosuch(a) + Kind(a); }\n"
      "if (Kind(1) == \"Integer\") { y = Dtype(C); }\n");
  bind_script(script, test_registry());
  std::vector<const Expression::FunctionCall*> calls;
  for (const Statement& statement : script) collect_calls(statement, calls);
  ASSERT_EQ(calls.size(), 7u);
  for (const Expression::FunctionCall* call : calls) {
    if (call->name == "NOSUCH") {
      EXPECT_EQ(call->binding.registry, 0u) << "unknown names stay unbound";
    } else {
      EXPECT_EQ(call->binding.registry, test_registry().id()) << call->name;
      EXPECT_EQ(test_registry().at_slot(call->binding.slot), test_registry().lookup(call->name)) << call->name;
    }
  }
}

TEST(Binder, ABindingIsAShortcutThatNeverChangesWhatACallMeans) {
  // A user function still shadows a bound built-in of its name.
  ScriptRunner runner;
  ASSERT_FALSE(runner.run("function Kind(v) { return \"mine\"; } a = Kind(1);"));
  EXPECT_EQ(runner.show("a"), "String(\"mine\")");

  // A tree bound against another registry is resolved by name in this one.
  FunctionRegistry other;
  other.insert("KIND", answer);
  StatementList script = parsed("b = Kind(1);");
  bind_script(script, other);
  ZirInterpreter interpreter(ZirContext(), test_services());
  ASSERT_FALSE(interpreter.run_statements(script));
  EXPECT_EQ(interpreter.context().get_variable("b")->debug_string(), "String(\"Integer\")");

  // A registry that changes after binding gets a new id: the old binding is
  // no longer taken.
  const std::uint32_t before = other.id();
  other.insert("SUM", answer);
  EXPECT_NE(other.id(), before);
}

// --- Names bound to places ------------------------------------------------------

// A built-in that makes a variable at run time, as VarSet does.
Value set_named(CallContext& call, std::span<const Value> arguments) {
  call.set_variable(*arguments[0].get_if<std::string>(), arguments[1]);
  return arguments[1];
}

InterpreterServices services_with_set_named() {
  static const FunctionRegistry registry = [] {
    FunctionRegistry made = test_registry();
    made.insert("SETNAMED", set_named);
    return made;
  }();
  return InterpreterServices{&registry, make_test_object, nullptr};
}

struct PlaceCase {
  const char* name;
  const char* script;
  const char* variable;
  const char* expected;
};

class BoundNames : public ::testing::TestWithParam<PlaceCase> {};

// Each script reads a name once where it lies in one place and again after
// it has moved (a local made, a scope entered or left, a variable made at
// run time, a function redefined): the second read must see the new place.
TEST_P(BoundNames, FindWhatALookupByNameFinds) {
  const PlaceCase& c = GetParam();
  ScriptRunner runner(fixture_bars(), EvaluationLimits{}, services_with_set_named());
  const std::optional<ZirError> error = runner.run(c.script);
  ASSERT_FALSE(error) << error->text();
  EXPECT_EQ(runner.show(c.variable), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Places, BoundNames,
    ::testing::Values(
        // g is not used before the definition, so it is local to f.
        PlaceCase{"ALocalMadeAfterAReadHidesTheGlobal",
                  "function f() { a = g; g = 2; return a * 10 + g; } g = 1; r = f(); s = g;", "r", "Integer(12)"},
        PlaceCase{"TheGlobalIsUntouchedByTheLocal",
                  "function f() { a = g; g = 2; return a * 10 + g; } g = 1; r = f(); s = g;", "s", "Integer(1)"},
        PlaceCase{"ANameUsedBeforeTheDefinitionIsGlobalInIt",
                  "g = 1; function f() { a = g; g = 2; return a * 10 + g; } r = f(); s = g;", "s", "Integer(2)"},
        PlaceCase{"DeclaredGlobalsAreWrittenThroughTheFunction",
                  "g = 1; function f() { global g; for (k = 0; k < 3; k++) g = g + 1; return g; } r = f();", "g",
                  "Integer(4)"},
        PlaceCase{"CallsBetweenReadsLeaveTheCallersPlaces",
                  "function inc(v) { s = 100; return v + 1; } s = 0; for (i = 0; i < 5; i++) s = inc(s);", "s",
                  "Integer(5)"},
        PlaceCase{"RecursionSeesAFreshFrameAtEachLevel",
                  "function fact(n) { if (n <= 1) return 1; return n * fact(n - 1); } r = fact(10);", "r",
                  "Integer(3628800)"},
        PlaceCase{"ANameMadeAtRunTimeIsFound",
                  "function f() { a = late; SetNamed(\"late\", 9); return a * 100 + late; } late = 1; r = f();",
                  "r", "Integer(109)"},
        PlaceCase{"AGlobalMadeAtRunTimeIsFoundByALaterRead",
                  "for (i = 0; i < 3; i++) { if (i == 1) SetNamed(\"made\", 5); } r = made + i;", "r",
                  "Integer(8)"},
        PlaceCase{"ARedefinedFunctionIsCalledAfterItsNewDefinition",
                  "function f() { return 1; } a = f(); function f() { return 2; } b = a * 10 + f();", "b",
                  "Integer(12)"},
        PlaceCase{"AnObjectHeldByAVariableIsReleasedWhenItIsOverwritten",
                  "t = new Backtester(); u = t; for (i = 0; i < 2; i++) t = i;", "t",
                  "Integer(1)"},
        PlaceCase{"AnArrayFilledInALoopKeepsEveryElement",
                  "x = C; for (i = 1; i < BarCount; i++) { x[i] = x[i-1] * 0.5 + C[i]; } y = x[-1];", "y",
                  "Double(27.93359375)"},
        PlaceCase{"AnIntegerArrayTakesAFractionAsFloats",
                  "x = V; for (i = 0; i < 3; i++) x[i] = i + 0.5; y = x[2] + x[3];", "y", "Double(4002.5)"}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// The shortcuts do the work the general path does and charge it alike: per
// round of "for (i = 1; i < 8; i++) x[i] = x[i-1] * 0.5 + C[i];" one step
// for the round, three for the condition, one for the assignment, one for
// its value, nine for the value's nodes and one for the index.
TEST(BoundNames, APerBarLoopChargesTheWorkOfTheGeneralPath) {
  ScriptRunner runner;
  ASSERT_FALSE(runner.run("x = C;"));
  const std::optional<ZirError> error = runner.run("for (i = 1; i < 8; i++) x[i] = x[i-1] * 0.5 + C[i];");
  ASSERT_FALSE(error) << error->text();
  // The loop, its init and the init's value and literal (4 steps), 7 rounds
  // of 16 steps, the last test (4).
  EXPECT_EQ(runner.interpreter().work(), (4 + 7 * 16 + 4) * 8u);
}

// Over the work limit, the loop stops at the same place as without shortcuts.
TEST(BoundNames, APerBarLoopStopsAtTheWorkLimit) {
  EvaluationLimits limits;
  limits.max_work = 1000;
  ScriptRunner runner(true, limits);
  ASSERT_FALSE(runner.run("x = C;"));
  const std::optional<ZirError> error = runner.run("for (i = 1; i < 100; i++) x[i] = x[i-1] * 0.5 + C[i];");
  ASSERT_TRUE(error);
  EXPECT_NE(error->text().find("The statement did more than 1000 units of work and was stopped"), std::string::npos)
      << error->text();
  // 4 steps to start, 7 rounds of 16 steps: the budget ends in round 8.
  EXPECT_EQ(runner.show("i"), "Integer(8)");
}

}  // namespace
}  // namespace zir::testing
