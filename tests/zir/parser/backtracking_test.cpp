// Inputs that make the ordered alternatives retry the same text: the parse
// must still finish (the parser switches to memoisation) with the same tree
// a memoised parse gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/bounded_child.h"
#include "tree_text.h"
#include "zir/parser/grammar.h"
#include "zir/parser/parser.h"

namespace zir {
namespace {

using test::repeat;

// The top-level statements that one grammar run yields (no normalisation).
std::string raw_parse(const std::string& text, bool memoize) {
  parser_detail::Grammar grammar(text, memoize);
  parser_detail::Cursor c;
  StatementList statements;
  for (;;) {
    parser_detail::Cursor s = c;
    grammar.lexer().skip_ws(s);
    StatementPtr next = grammar.statement(s);
    if (!next) break;
    statements.push_back(std::move(*next));
    c = s;
  }
  return test::tree_text(statements, true) + " | rest at " + std::to_string(c.pos);
}

TEST(Backtracking, RetriedAlternativesStayPolynomial) {
  const std::pair<const char*, std::string> cases[] = {
      {"NOT( nested, unclosed", "x = " + repeat("NOT(", 60) + ";"},
      {"NOT( nested, stray text", "x = " + repeat("NOT(", 60) + "1" + repeat(")", 59) + " y;"},
      {"nested ifs without semicolon", repeat("if (a) ", 60) + "x"},
      {"nested ifs with blanks", repeat("if ( a ) ", 60) + "x"},
      {"calls with trailing comma", "x = " + repeat("f(", 60) + "1," + repeat(")", 60) + ";"},
      {"methods with trailing comma", "x = " + repeat("a.m(", 60) + "1," + repeat(")", 60) + ";"},
      {"subscripts unclosed", "x = " + repeat("a[(", 60) + "1"},
      {"element assignments unclosed", repeat("x[1] = ", 60) + "1"},
      {"mixed unary and NOT", "x = " + repeat("NOT -(", 50) + ";"},
  };
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    const ParseResult result = parse_statements(script);
    EXPECT_FALSE(result.ok());
  }
}

// Every retry reads the text it retries again: a long name, string,
// comment or run of blanks inside retried text must not make the parse
// take time in proportion to its length times the retries.
TEST(Backtracking, RetriedLongTokensStayCheap) {
  const std::string retried = "x = " + repeat("NOT(", 30);
  const std::string long_run(1'000'000, 'a');
  const std::pair<const char*, std::string> cases[] = {
      {"long name", retried + long_run + ";"},
      {"long string", retried + "\"" + long_run + "\";"},
      {"long number", retried + "1" + std::string(1'000'000, '0') + ".5;"},
      {"long run of blanks", retried + std::string(1'000'000, ' ') + "1;"},
      {"long comment", retried + "/*" + long_run + "*/ 1;"},
  };
  for (const auto& [name, script] : cases) {
    SCOPED_TRACE(name);
    const test_support::BoundedRun run = test_support::run_bounded(
        [&] {
          const ParseResult result = parse_statements(script);
          return result.ok() ? std::string("parsed") : std::string(to_string(result.failure->kind));
        },
        {.seconds = 20});
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.result, "Eof");
  }
}

TEST(Backtracking, MemoisedParsesGiveTheSameTrees) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(QUENLOR_SOURCE_DIR) / "tests" / "zir" / "parser" / "golden";
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".zir") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    text = std::string(strip_byte_order_marks(text));
    if (text.find("((((((((((") != std::string::npos) continue;  // the nesting failure
    EXPECT_EQ(raw_parse(text, true), raw_parse(text, false)) << entry.path();
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace zir
