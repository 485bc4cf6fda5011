// Case unification, outer names and parameters named like reserved variables.
#include <gtest/gtest.h>

#include "support/bounded_child.h"
#include "tree_text.h"
#include "zir/parser/name_tables.h"
#include "zir/parser/normalize.h"
#include "zir/parser/parser.h"

namespace zir {
namespace {

using test::parse_text;

TEST(CaseUnification, EveryUseTakesTheFirstSpelling) {
  EXPECT_EQ(parse_text("myVar = 1; x = myvar + MYVAR;"),
            "(Assign myVar (expr 1)) (Assign x (expr (Add myVar myVar)))");
  // A top-level use before a function fixes the spelling of its parameter.
  EXPECT_EQ(parse_text("Len = 3; function f(len) { return LEN; }"),
            "(Assign Len (expr 3)) (function f (Len) {(return Len)} (outer Len))");
  // Full Unicode lower-casing decides which names are the same.
  EXPECT_EQ(parse_text("Größe = 1; y = GRÖßE;"), "(Assign Größe (expr 1)) (Assign y (expr Größe))");
  EXPECT_EQ(parse_text("ÉTÉ = 1; y = été;"), "(Assign ÉTÉ (expr 1)) (Assign y (expr ÉTÉ))");
}

TEST(CaseUnification, LeavesCalleesMembersClassesAndStringsAlone) {
  EXPECT_EQ(parse_text("run = 1; x = Run(obj.RUN, \"RUN\"); y = new run().Run;"),
            "(Assign run (expr 1)) (Assign x (expr (call RUN (prop obj RUN) \"RUN\"))) "
            "(Assign y (expr (prop (new run) Run)))");
  // The function's own name is not unified either.
  EXPECT_EQ(parse_text("f = 1; function F() { }"), "(Assign f (expr 1)) (function F () {} (outer f))");
}

TEST(CaseUnification, CoversEveryStatementKind) {
  EXPECT_EQ(parse_text("global Ab; local aB; if (AB) ab = 1; for (AB = 0; ab < 1; aB++) {} return ab; ab, x = 1;"),
            "(Global Ab) (Local Ab) (if Ab (Assign Ab (expr 1))) "
            "(for (Assign Ab (expr 0)) (Less Ab 1) (expr (PostIncrement Ab)) {}) (return Ab) (multi (Ab x) 1)");
}

TEST(OuterNames, NamesUsedOutsideFunctionsBeforeTheDefinition) {
  const ParseResult result =
      parse_statements("function first() { inner = 1; }\nx = 1;\nglobal y;\nfunction second() { z = 2; }\n"
                       "w = 3;\nfunction third() { }");
  ASSERT_TRUE(result.ok());
  const auto outer = [&](std::size_t i) {
    return result.statements[i].as<Statement::FunctionDefinition>()->outer_names;
  };
  EXPECT_TRUE(outer(0).empty());
  EXPECT_EQ(outer(3), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(outer(5), (std::vector<std::string>{"w", "x", "y"}));
}

TEST(OuterNames, DefinitionsInsideFunctionsAreNotVisited) {
  const ParseResult result = parse_statements("a = 1; function f() { b = 2; function g() { } } { function h() { } }");
  ASSERT_TRUE(result.ok());
  const auto& f = *result.statements[1].as<Statement::FunctionDefinition>();
  EXPECT_EQ(f.outer_names, std::vector<std::string>{"a"});
  const auto& g = *f.body->as<Statement::Block>()->statements[1].as<Statement::FunctionDefinition>();
  EXPECT_TRUE(g.outer_names.empty());
  const auto& h = *result.statements[2].as<Statement::Block>()->statements[0].as<Statement::FunctionDefinition>();
  EXPECT_EQ(h.outer_names, std::vector<std::string>{"a"});
}

TEST(ParameterShadowing, ReservedNamesWrittenLikeTheParameterBecomeIt) {
  EXPECT_EQ(parse_text("function f(close) { x = close + Close * CLOSE; if (close) return close; }\ny = close;"),
            "(function f (close) {(Assign x (expr (Add close (Multiply close close)))) (if close (return close))} "
            "(outer)) (Assign y (expr $Close))");
  // The written word decides: with a parameter C, C is the parameter while
  // Close stays the close price.
  EXPECT_EQ(parse_text("function f(C) { return C + Close + c; }"), "(function f (C) {(return (Add (Add C $Close) C))} (outer))");
  // Targets, loop parts and nested expressions are rewritten too.
  EXPECT_EQ(parse_text("function f(h) { for (h = 0; h < H; h++) { a[h] = g(h.x); } }"),
            "(function f (h) {(for (Assign h (expr 0)) (Less h h) (expr (PostIncrement h)) "
            "{(Assign (index a h) (expr (call G (prop h x))))})} (outer))");
}

// A parameter in parentheses or after a unary plus is still the parameter:
// the node then sits where the parentheses or the plus begin, and the
// written name is the first word after them.
TEST(ParameterShadowing, ParenthesisedParametersAreTheParameter) {
  const test::ScriptCase cases[] = {
      {"function f(c) { return (c) * 2; }", "(function f (c) {(return (Multiply c 2))} (outer))"},
      {"function f(c) { x = ((c)); return x; }", "(function f (c) {(Assign x (expr c)) (return x)} (outer))"},
      {"function f(c) { return g((c), ( /* note */ c )); }", "(function f (c) {(return (call G c c))} (outer))"},
      {"function f(c) { return (\n  c) + +c + (+ (c)); }", "(function f (c) {(return (Add (Add c c) c))} (outer))"},
      {"function f(C) { return (Close) + (C); }", "(function f (C) {(return (Add $Close C))} (outer))"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.script), c.tree) << c.script;
}

TEST(ParameterShadowing, OnlyFunctionsWithReservedNamedParameters) {
  EXPECT_EQ(parse_text("function f(x) { return Close; }"), "(function f (x) {(return $Close)} (outer))");
  // A nested definition is not visited.
  EXPECT_EQ(parse_text("function f(c) { function g(y) { return c; } return c; }"),
            "(function f (c) {(function g (y) {(return $Close)} (outer)) (return c)} (outer))");
}

TEST(ParameterShadowing, PositionsOutsideTheTextAreLeftAlone) {
  Statement body{Location{1, 1}, Statement::Block{}};
  auto& statements = body.as<Statement::Block>()->statements;
  const auto reserved_at = [](std::size_t line, std::size_t column) {
    return Expression{Location{line, column}, Expression::Reserved{ReservedVariable::Close}};
  };
  for (const auto& at : {std::pair<std::size_t, std::size_t>{0, 1}, {9, 1}, {1, 40}, {2, 2}, {2, 3}, {1, 11}}) {
    statements.push_back(Statement{Location{1, 1}, Statement::ExpressionStatement{reserved_at(at.first, at.second)}});
  }
  Statement definition{Location{1, 1}, Statement::FunctionDefinition{"f", {"c"}, std::make_unique<Statement>(std::move(body)), {}}};
  OuterNameSet names;
  // Line 0, line 9 and column 40 of line 1 lie outside the text; line 2
  // column 2 is inside the two-byte é; line 2 column 3 and line 1 column 11
  // start a written "c".
  visit_outside_function(definition, names, "function  c\n\xC3\xA9" "c");
  const auto& rewritten = definition.as<Statement::FunctionDefinition>()->body->as<Statement::Block>()->statements;
  EXPECT_EQ(test::tree_text(rewritten[0]), "(expr $Close)");
  EXPECT_EQ(test::tree_text(rewritten[1]), "(expr $Close)");
  EXPECT_EQ(test::tree_text(rewritten[2]), "(expr $Close)");
  EXPECT_EQ(test::tree_text(rewritten[3]), "(expr $Close)");
  EXPECT_EQ(test::tree_text(rewritten[4]), "(expr c)");
  EXPECT_EQ(test::tree_text(rewritten[5]), "(expr c)");
}

// Each function that shadows a reserved variable reads the text by lines;
// a script of many such functions must not cut the whole text for each.
TEST(ParameterShadowing, ManyShadowingFunctionsParseInBoundedTime) {
  const std::string script = test::repeat("function f(c) { return c; }\n", 100000);
  const test_support::BoundedRun run = test_support::run_bounded(
      [&] {
        const ParseResult result = parse_statements(script);
        if (!result.ok()) return result.failure->text();
        return test::tree_text(result.statements.back());
      },
      {.seconds = 30});
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result, "(function f (c) {(return c)} (outer))");
}

TEST(ReservedVariableNamed, FindsAnySpellingOfANameOrAlias) {
  EXPECT_EQ(reserved_variable_named("PositionScore"), ReservedVariable::PositionScore);
  EXPECT_EQ(reserved_variable_named("v"), ReservedVariable::Volume);
  EXPECT_EQ(reserved_variable_named("nUlL"), ReservedVariable::Null);
  EXPECT_EQ(reserved_variable_named("closes"), std::nullopt);
}

}  // namespace
}  // namespace zir
