// Input from users and agents must never exhaust the stack: deep nesting is
// refused with a located failure, and deep-but-accepted trees can be
// printed, normalised, copied and dropped.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/bounded_child.h"
#include "support/thread_stack.h"
#include "tree_text.h"
#include "zir/parser/parser.h"
#include "zir/parser/syntax_tree_json.h"

namespace zir {
namespace {

using test::repeat;

struct DeepCase {
  const char* name;
  std::string script;
};

TEST(NestingLimit, DeepInputFailsWithALocatedError) {
  const DeepCase cases[] = {
      {"parentheses", "x = " + repeat("(", 100000) + "1" + repeat(")", 100000) + ";"},
      {"unclosed parentheses", "x = " + repeat("(", 100000)},
      {"minus chain", "x = " + repeat("-", 100000) + "1;"},
      {"not chain", "x = " + repeat("!", 100000) + "a;"},
      {"NOT keyword chain", "x = " + repeat("NOT ", 100000) + "a;"},
      {"power chain", "x = " + repeat("2^", 100000) + "2;"},
      {"blocks", repeat("{", 100000) + repeat("}", 100000)},
      {"if chain", repeat("if (a) ", 100000) + "x = 1;"},
      {"else-if chain", "if (a) x; " + repeat("else if (a) x; ", 100000)},
      {"calls", "x = " + repeat("f(", 100000) + "1" + repeat(")", 100000) + ";"},
      {"subscripts", "x = " + repeat("a[", 100000) + "1" + repeat("]", 100000) + ";"},
      {"chained assignment", repeat("a = ", 100000) + "1;"},
      {"element assignments", repeat("x[1] = ", 100000) + "1;"},
      {"plus chain", "x = " + repeat("a + ", 100000) + "a;"},
      {"property chain", "x = a" + repeat(".b", 100000) + ";"},
      {"switch with many cases", "x = 1; switch (k) { " + repeat("case 1: ", 5000) + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseResult result = parse_statements(c.script);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->kind, ParseFailureKind::NestingTooDeep);
    EXPECT_EQ(result.failure->line, 1u);
    EXPECT_GT(result.failure->column, 1u);
    EXPECT_EQ(result.failure->text().rfind("Parsing Failure: ", 0), 0u);
    const ZirError error = to_parser_error(*result.failure, c.script);
    ASSERT_NE(error.annotation(), nullptr);
    EXPECT_TRUE(error.annotation()->help.has_value());
  }
}

TEST(NestingLimit, RealisticNestingParses) {
  EXPECT_TRUE(parse_statements("x = " + repeat("(", 100) + "1" + repeat(")", 100) + ";").ok());
  EXPECT_TRUE(parse_statements("x = " + repeat("f(", 100) + "1" + repeat(")", 100) + ";").ok());
  EXPECT_TRUE(parse_statements(repeat("{", 200) + repeat("}", 200)).ok());
  EXPECT_TRUE(parse_statements("if (a) x; " + repeat("else if (a) x; ", 200)).ok());
  EXPECT_TRUE(parse_statements("x = " + repeat("a + ", 900) + "a;").ok());
}

// Short scripts that would make the parser build many times more tree than
// they spell are refused at the nesting limit, in bounded memory and time.
TEST(NestingLimit, ScriptsThatMultiplyTheirTreeFailInBoundedMemory) {
  const std::string wide_case = "case f(" + repeat("1, ", 8000) + "1): ";
  std::string names;
  for (int i = 0; i < 5000; ++i) names += "x" + std::to_string(i) + " = 1;\n";
  const DeepCase cases[] = {
      {"switch whose wide case is copied into many default clauses",
       "switch (k) { " + wide_case + repeat("default: ", 1000) + "}"},
      // The NOT( chain retries so much text that the parse starts again
      // with memoisation, which keeps a copy of every nested block.
      {"nested blocks in a parse that retries",
       repeat("{", 200) + repeat("x = 1;\n", 20000) + repeat("}", 200) + "x = " + repeat("NOT(", 60) + ";"},
      // Every definition keeps a copy of the names used before it.
      {"many names, then many function definitions", names + repeat("function f() { }\n", 5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::BoundedRun run = test_support::run_bounded(
        [&] {
          const ParseResult result = parse_statements(c.script);
          return result.ok() ? std::string("parsed") : std::string(to_string(result.failure->kind));
        },
        {.address_space = test_support::address_space_bytes_now() + (768u << 20), .seconds = 60});
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.result, "NestingTooDeep");
    // AddressSanitizer's redzones and quarantine hold several times what the
    // parse itself does; an unbounded copy still takes gigabytes. (A parse
    // that grows its copies step by step holds gigabytes under
    // ThreadSanitizer, whose resident memory is no measure.)
    if (!test_support::kThreadSanitized) EXPECT_LT(run.max_rss_bytes, (test_support::kSanitized ? 768u : 256u) << 20);
  }
}

// The grammar recurses a few kilobytes per parenthesis: on a thread with a
// small stack, nesting the limits allow must fail like nesting past them,
// not overflow the stack.
TEST(NestingLimit, ASmallThreadStackGivesTheNestingFailureNotACrash) {
  const std::string script = "x = " + repeat("(", 100) + "1" + repeat(")", 100) + ";";
  ParseResult small;
  test_support::run_with_stack(256 * 1024, [&] { small = parse_statements(script); });
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.failure->kind, ParseFailureKind::NestingTooDeep);
  EXPECT_EQ(small.failure->line, 1u);
  ExpressionParseResult expression;
  test_support::run_with_stack(256 * 1024,
                               [&] { expression = parse_expression(repeat("(", 100) + "1" + repeat(")", 100)); });
  ASSERT_FALSE(expression.ok());
  EXPECT_EQ(expression.failure->kind, ParseFailureKind::NestingTooDeep);

  ParseResult roomy;
  test_support::run_with_stack(8 * 1024 * 1024, [&] { roomy = parse_statements(script); });
  EXPECT_TRUE(roomy.ok());
}

// The deepest trees the parser accepts go through every recursive walker.
TEST(NestingLimit, DeepAcceptedTreesAreSafeToWalk) {
  const std::string script = "function f(c) { return " + repeat("c + ", kMaxTreeDepth - 8) + "c; }\n" +
                             "x = " + repeat("(", kMaxNestingDepth / 2 - 4) + "1" +
                             repeat(")", kMaxNestingDepth / 2 - 4) + ";";
  ParseResult result = parse_statements(script);
  ASSERT_TRUE(result.ok()) << result.failure->text();
  const std::string json = to_json(result.statements);
  EXPECT_GT(json.size(), script.size());
  const StatementList copy = clone(result.statements);
  EXPECT_EQ(to_json(copy, JsonLayout::Compact), to_json(result.statements, JsonLayout::Compact));
}

// Trees built by hand can be far deeper than any parsed one; dropping them
// must not recurse once per level.
TEST(NestingLimit, DroppingAVeryDeepTreeDoesNotRecursePerLevel) {
  Expression chain{Location{1, 1}, Expression::Identifier{"a"}};
  for (int i = 0; i < 1000000; ++i) {
    chain = Expression{Location{1, 1}, Expression::Unary{Operator::Negate, std::make_unique<Expression>(std::move(chain))}};
  }
  Statement blocks{Location{1, 1}, Statement::Block{}};
  for (int i = 0; i < 300000; ++i) {
    StatementList inner;
    inner.push_back(std::move(blocks));
    blocks = Statement{Location{1, 1}, Statement::Block{std::move(inner)}};
  }
  SUCCEED();  // both are dropped here
}

}  // namespace
}  // namespace zir
