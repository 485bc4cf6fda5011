// The bind step: a bound call runs the handler its name resolves to, and a
// binding never changes what a call means.
#include "zir/interpreter/binder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_fixture.h"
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

}  // namespace
}  // namespace zir::testing
