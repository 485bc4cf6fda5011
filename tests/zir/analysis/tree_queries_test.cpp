/*
 * Checks the questions asked of a parsed syntax tree: whether an expression mentions a built-in
 * variable, which names a body declares global or local, whether a statement is a chart call, and
 * whether an expression compares the action status with a given constant. The inputs are parsed
 * from script text, so the tests depend on the tree shape the parser builds. The predicates only
 * return a verdict, while the declaration walk edits two name sets owned by the caller.
 */
#include "zir/analysis/tree_queries.h"

#include <gtest/gtest.h>

#include "parse_support.h"

namespace zir {
namespace {

using testing::parse_expression;
using testing::parse_ok;

// The search goes down into call and method arguments, a negated operand, an index and constructor
// arguments. The short form C counts as Close. Text inside a string does not count, nor does a
// longer name such as Buy2 that merely starts with the variable's name.
TEST(ExpressionReferencesReserved, Table) {
  struct Case {
    const char* expression;
    ReservedVariable variable;
    bool expected;
  };
  const Case cases[] = {
      {"Close", ReservedVariable::Close, true},
      {"C", ReservedVariable::Close, true},
      {"Open", ReservedVariable::Close, false},
      {"MA(Close, 3) > 1", ReservedVariable::Close, true},
      {"-Ref(Buy, -1)", ReservedVariable::Buy, true},
      {"x[Close]", ReservedVariable::Close, true},
      {"o.m(1, High)", ReservedVariable::High, true},
      {"o.m(1, High)", ReservedVariable::Low, false},
      {"new Backtester(Volume)", ReservedVariable::Volume, true},
      {"\"Close\"", ReservedVariable::Close, false},
      {"Buy2", ReservedVariable::Buy, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(expression_references_reserved(parse_expression(c.expression), c.variable), c.expected);
  }
}

struct ScopeNames {
  std::unordered_set<std::string> global_names;
  std::unordered_set<std::string> local_names;
};

// Expects the function definition to be the first statement of the script, and walks only its
// body.
ScopeNames scope_names_of_body(const char* script) {
  StatementList statements = parse_ok(script);
  ScopeNames names;
  const auto* definition = statements.at(0).as<Statement::FunctionDefinition>();
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded here and the null check below prevents the dereference. The caller then gets two
  // empty sets.
  EXPECT_NE(definition, nullptr);
  if (definition != nullptr) collect_scope_declarations(*definition->body, names.global_names, names.local_names);
  return names;
}

// Each name ends in one set only. Here a is global first and local in the if, so it ends local; c
// goes the other way through the loop; d comes from the else branch. The local b inside the nested
// function g belongs to g and leaves the outer b global.
TEST(CollectScopeDeclarations, LastDeclarationInWalkOrderDecides) {
  const ScopeNames names = scope_names_of_body(
      "function f() { global a, b; local c; if (1) { local a; } else { global d; } "
      "for (i = 0; i < 2; i++) { global c; } "
      "function g() { local b; } }");
  EXPECT_EQ(names.global_names, (std::unordered_set<std::string>{"b", "c", "d"}));
  EXPECT_EQ(names.local_names, (std::unordered_set<std::string>{"a"}));
}

// The sets are updated, not cleared: x moves from global to local, while y, which the block never
// declares, stays where it was.
TEST(CollectScopeDeclarations, StartsFromTheCallersSets) {
  StatementList statements = parse_ok("{ local x; }");
  std::unordered_set<std::string> global_names{"x", "y"};
  std::unordered_set<std::string> local_names;
  collect_scope_declarations(statements.at(0), global_names, local_names);
  EXPECT_EQ(global_names, (std::unordered_set<std::string>{"y"}));
  EXPECT_EQ(local_names, (std::unordered_set<std::string>{"x"}));
}

// The statement itself must be the call. An assignment from Plot or an if around it does not
// qualify. Names match in any case but as a whole, so Plots is no chart call.
TEST(IsChartStatement, Table) {
  struct Case {
    const char* script;
    bool expected;
  };
  const Case cases[] = {
      {"Plot(Close, \"C\", colorRed);", true},
      {"plot(Close, \"C\");", true},
      {"PlotShapes(Buy, shapeUpArrow);", true},
      {"_SECTION_BEGIN(\"x\");", true},
      {"_section_end();", true},
      {"x = Plot(Close, \"C\");", false},
      {"if (1) Plot(Close, \"C\");", false},
      {"Plots(Close);", false},
      {"Buy = Cross(Close, Open);", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    StatementList statements = parse_ok(c.script);
    // Stops before the index below could read past the end of an empty list.
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(is_chart_statement(statements[0]), c.expected);
  }
}

// The accepted form is narrow: Status with the single argument "action" on the left, ==, and on
// the right the named constant or its integer value, 3 for actionScan. The function name matches
// in any case, but the argument text does not. Swapped sides, a second argument or 3.0 are
// rejected.
TEST(IsActionXCheck, Table) {
  struct Case {
    const char* expression;
    PredefinedConst action;
    bool expected;
  };
  const Case cases[] = {
      {"Status(\"action\") == actionScan", PredefinedConst::actionScan, true},
      {"status(\"action\") == 3", PredefinedConst::actionScan, true},
      {"Status(\"action\") == actionExplore", PredefinedConst::actionExplore, true},
      {"Status(\"action\") == actionPortfolio", PredefinedConst::actionPortfolio, true},
      {"Status(\"action\") == actionScan", PredefinedConst::actionExplore, false},
      {"actionScan == Status(\"action\")", PredefinedConst::actionScan, false},
      {"Status(\"Action\") == actionScan", PredefinedConst::actionScan, false},
      {"Status(\"action\", 1) == actionScan", PredefinedConst::actionScan, false},
      {"Status(\"action\") != actionScan", PredefinedConst::actionScan, false},
      {"Status(\"action\") == 3.0", PredefinedConst::actionScan, false},
      {"Status(\"action\") == actionScan", PredefinedConst::colorRed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(is_action_x_check(parse_expression(c.expression), c.action), c.expected);
  }
}

}  // namespace
}  // namespace zir
