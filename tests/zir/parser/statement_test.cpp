// Statement forms, their order, the parse entry and its failure position.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tree_text.h"
#include "zir/parser/parser.h"
#include "zir/parser/unicode.h"

namespace zir {
namespace {

using test::parse_text;
using test::ScriptCase;

// The trees here carry positions, which shows that leading byte order marks take up no columns:
// after two of them x still stands at 1:1. A mark further on in the script is refused, as a row of
// FailurePositions shows.
TEST(ParseEntry, EmptyTextsAndByteOrderMarks) {
  const ScriptCase cases[] = {
      {"", ""},
      {" \n\t// only a comment", ""},
      {"/* a */ #PRAGMA once\n// b", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx = 1;", "(Assign x@1:1 (expr 1@1:5)@1:5)@1:1"},
      {"x = 1; // no line feed after this comment", "(Assign x@1:1 (expr 1@1:5)@1:5)@1:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.script, true), c.tree) << c.script;
}

TEST(StatementGrammar, FormsAndTheirTrees) {
  // Some rows pin rules that the tree hides. Keywords match in any letter case and must end at a
  // word boundary, so iffy(x) is a call, while a keyword followed by "=" is a plain name. Function
  // names in calls are stored in upper case, variable names as written. A while loop becomes a For
  // with empty blocks as init and update, a missing value after "x[i] =" becomes an empty block,
  // and an else belongs to the nearest if.
  const ScriptCase cases[] = {
      {"a, b = f(x);", "(multi (a b) (call F x))"},
      {"a , b,z = 1;", "(multi (a b z) 1)"},
      {"a = f(x);", "(Assign a (expr (call F x)))"},
      {"x[i] = 5;", "(Assign (index x i) (expr 5))"},
      {"x[i] = ;", "(Assign (index x i) {})"},
      {"x[i] += y[j] = 2;", "(AddAssign (index x i) (Assign (index y j) (expr 2)))"},
      {"a = b = 3;", "(Assign a (Assign b (expr 3)))"},
      {"a = 1 ;", "(Assign a (expr 1))"},
      {"x += 2;", "(AddAssign x (expr 2))"},
      {"x -= 1; x *= 2; x /= 3; x %= 4; x &= 5; x |= 6;",
       "(SubtractAssign x (expr 1)) (MultiplyAssign x (expr 2)) (DivideAssign x (expr 3)) (ModuloAssign x (expr 4)) "
       "(BitAndAssign x (expr 5)) (BitOrAssign x (expr 6))"},
      {"x == 2;", "(expr (Equal x 2))"},
      {"obj.p = 1;", "(Assign (prop obj p) (expr 1))"},
      {"Buy = C > O;", "(Assign $Buy (expr (Greater $Close $Open)))"},
      {"function f(a, b) { return a + b; }", "(function f (a b) {(return (Add a b))} (outer))"},
      {"procedure p() { }", "(function p () {} (outer))"},
      {"FUNCTION g(x) { return; }", "(function g (x) {(return)} (outer))"},
      {"GLOBAL a, b;", "(Global a b)"},
      {"local t;", "(Local t)"},
      {"global;", "(expr global)"},
      {"if (a) x = 1; else if (b) x = 2; else x = 3;",
       "(if a (Assign x (expr 1)) (if b (Assign x (expr 2)) (Assign x (expr 3))))"},
      {"if (a) if (b) x; else y;", "(if a (if b (expr x) (expr y)))"},
      {"IF (a) { x; } ELSE { y; }", "(if a {(expr x)} {(expr y)})"},
      {"while ( a ) x = 1;", "(for {} a {} (Assign x (expr 1)))"},
      {"for = 1;", "(Assign for (expr 1))"},
      {"if = 2;", "(Assign if (expr 2))"},
      {"iffy(x);", "(expr (call IFFY x))"},
      {"return a, b;", "(return a b)"},
      {"return;", "(return)"},
      {"return ;", "(return)"},
      {"BREAK ;", "break"},
      {"continue;", "continue"},
      {";;", "{} {}"},
      {"{ a; { b; } }", "{(expr a) {(expr b)}}"},
      {"{}", "{}"},
      {"f(x)[0];", "(expr (index (call F x) 0))"},
  };
  // Positions are left off here, so a change that only moves a node does not disturb this table.
  // The script is streamed because a failing row could not otherwise be told from its neighbours.
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.script), c.tree) << c.script;
}

// Blanks and comments are accepted between any two tokens, including the
// places where every C-like language allows them.
TEST(StatementGrammar, BlanksAndCommentsBetweenTokens) {
  const ScriptCase cases[] = {
      {"f(a) ;", "(expr (call F a))"},
      {"Plot(C, \"C\", colorRed) ;", "(expr (call PLOT $Close \"C\" 16711680))"},
      {"f(a) /* why */ ;", "(expr (call F a))"},
      {"return a ;", "(return a)"},
      {"return a, b // both\n;", "(return a b)"},
      {"if ( a ) x=1;", "(if a (Assign x (expr 1)))"},
      {"if ( a > b ) { x; } else y;", "(if (Greater a b) {(expr x)} (expr y))"},
      {"if (/* c */a) x;", "(if a (expr x))"},
      {"function f( a ) { }", "(function f (a) {} (outer))"},
      {"function f( ) { }", "(function f () {} (outer))"},
      {"function f(/* none */) { }", "(function f () {} (outer))"},
      {"function f(a, b ) { }", "(function f (a b) {} (outer))"},
      {"function/* c */f(a) { }", "(function f (a) {} (outer))"},
      {"global/* c */a;", "(Global a)"},
      {"x[ i ] = 1 ;", "(Assign (index x i) (expr 1))"},
      {"obj . p = 1;", "(Assign (prop obj p) (expr 1))"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.script), c.tree) << c.script;
}

// Texts that parsed before blanks were accepted everywhere keep their tree.
TEST(StatementGrammar, EarlierReadingsAreKept) {
  // Blanks decide between two readings. "if ( a ) + 1;" is a call of IF plus 1, whereas "if (a) +
  // 1;" is an if statement whose body is 1 with a unary plus, which leaves no node. For the same
  // reason "a ++b" is a + (+b), giving (Add a b), and "-- x" is two negations rather than a
  // decrement. Compare "if ( a ) x=1;" in the table above, which stays an if statement because x
  // cannot continue an expression.
  const ScriptCase cases[] = {
      {"if ( a );", "(expr (call IF a))"},
      {"if ( a ) + 1;", "(expr (Add (call IF a) 1))"},
      {"if ( a ) - b;", "(expr (Subtract (call IF a) b))"},
      {"if (a) + 1;", "(if a (expr 1))"},
      {"x = a ++b;", "(Assign x (expr (Add a b)))"},
      {"y = -- x;", "(Assign y (expr (Negate (Negate x))))"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.script), c.tree) << c.script;
}

// Lines and columns count from 1, and columns count bytes: "é" takes two, so in "é = 1;" the
// number is at column 6, not 5.
TEST(StatementGrammar, NodePositions) {
  // A braced body is placed right after the ")" and not at its brace: in "if (a) { x; }" the block
  // is at 1:7, the blank, though "{" is at 1:8. An unbraced body is placed at its first token,
  // even on a later line. An assignment starts at its target, and its value is a statement of its
  // own with the position of the value.
  const ScriptCase cases[] = {
      {"if (a) { x; }", "(if a@1:5 {(expr x@1:10)@1:10}@1:7)@1:1"},
      {"if (a)\n  x;", "(if a@1:5 (expr x@2:3)@2:3)@1:1"},
      {"function f() {}", "(function f () {}@1:13 (outer))@1:1"},
      {"  ;", "{}@1:3"},
      {"x = 1;\n  y += 2 ;", "(Assign x@1:1 (expr 1@1:5)@1:5)@1:1 (AddAssign y@2:3 (expr 2@2:8)@2:8)@2:3"},
      {"a, b = 1;", "(multi (a@1:1 b@1:4) 1@1:8)@1:1"},
      {"x[i] = 5;", "(Assign (index x@1:1 i@1:3)@1:1 (expr 5@1:8)@1:8)@1:1"},
      {"return x;", "(return x@1:8)@1:1"},
      {"é = 1;", "(Assign é@1:1 (expr 1@1:6)@1:6)@1:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.script, true), c.tree) << c.script;
}

// One script that must be refused, with the place and the wording of the failure.
struct RejectedCase {
  const char* script;
  // Both numbers count from 1, and the column counts bytes, as for tree nodes.
  std::size_t line;
  std::size_t column;
  // The bare message, without the prefix that the failure's text() puts before it.
  const char* message;
};

// A failed parse is reported where the grammar got furthest, with what it
// needed there, the token before and the one it found.
TEST(ParseEntry, FailurePositions) {
  // The position is that of the token found, which may be on a later line than the one before it:
  // "x = 1\ny = 2;" fails at 2:1, where y stands in place of a ";". At the end of the script it is
  // one past the last byte, so "break" fails at column 6. Unclosed comments and strings are the
  // exception and are reported where they open. "functionf(a) { }" reads as a call, so it gets as
  // far as the brace at column 14.
  const RejectedCase cases[] = {
      {"a += b = 1;", 1, 8, "expected \";\" or an operator after \"b\", found \"=\""},
      {"global a = 1;", 1, 10, "expected \";\" or \",\" after \"a\", found \"=\""},
      {"function f(a,) { }", 1, 14, "expected a name after \",\", found \")\""},
      {"function f(a) x = 1;", 1, 15, "expected \"{\" after \")\", found \"x\""},
      {"functionf(a) { }", 1, 14, "expected \";\" or an operator after \")\", found \"{\""},
      {"break", 1, 6, "expected \";\" or an operator after \"break\", found the end of the script"},
      {"x = 1;\nbreak", 2, 6, "expected \";\" or an operator after \"break\", found the end of the script"},
      {"a = 1;\n/* open\nb = 2;", 2, 1, "a comment that starts here is never closed"},
      {"a = 1;\n}", 2, 1, "expected a statement after \";\", found \"}\""},
      {"a = 1;\n  }", 2, 3, "expected a statement after \";\", found \"}\""},
      {"#include <x>\n", 1, 1, "expected a statement, found \"#include\""},
      {"x = 1;\xEF\xBB\xBF y = 2;", 1, 7, "expected a statement after \";\", found the character U+FEFF"},
      // The mistake deep inside a function is shown where it is, not at the
      // function's first line.
      {"x = 1;\n  function f(a) {\n  if (a) { { { y = ; } } }\n}", 3, 20,
       "expected an expression after \"=\", found \";\""},
      {"a, b == c;", 1, 7, "expected an expression after \"=\", found \"=\""},
      {"x = (1 + 2;", 1, 11, "expected \")\" or an operator after \"2\", found \";\""},
      {"f(a,);", 1, 5, "expected an expression after \",\", found \")\""},
      {"x = 1\ny = 2;", 2, 1, "expected \";\" or an operator after \"1\", found \"y\""},
      {"\xC2\xA0x = 1;", 1, 1, "expected a statement, found the character U+00A0"},
      {"ok = 1; é = ;", 1, 14, "expected an expression after \"=\", found \";\""},
      {"Buy = C > ;\nSell = 0;\n", 1, 11, "expected an expression after \">\", found \";\""},
      {"if x > 1 { y = 1; }", 1, 4, "expected \"(\" after \"if\", found \"x\""},
      {"do { x = 1; } (a);", 1, 15, "expected \"while\" after \"}\", found \"(\""},
      {"x = \"abc;\ny = 1;", 1, 5, "a string that starts here is never closed"},
      {"Buy = Cross(C, MA(C, 20);", 1, 25, "expected \")\", \",\" or an operator after \")\", found \";\""},
      {"switch (a) { case 1 x = 2; }", 1, 21, "expected \":\" or an operator after \"1\", found \"x\""},
      {"if (a) {\n  x = 1;\n", 3, 1, "expected \"}\" or a statement after \";\", found the end of the script"},
  };
  for (const auto& c : cases) {
    const ParseResult result = parse_statements(c.script);
    // This has to be an ASSERT, because the lines below read through result.failure, which is
    // there only when the parse failed.
    ASSERT_FALSE(result.ok()) << c.script;
    // Statements read before the mistake are not handed out, so a caller cannot run half a script
    // by accident.
    EXPECT_TRUE(result.statements.empty());
    // Eof is the kind of each of these failures, including those with plenty of script left after
    // the mistake, so it must not be read as "the script ended too early".
    EXPECT_EQ(result.failure->kind, ParseFailureKind::Eof) << c.script;
    EXPECT_EQ(result.failure->line, c.line) << c.script;
    EXPECT_EQ(result.failure->column, c.column) << c.script;
    EXPECT_EQ(result.failure->message, c.message) << c.script;
  }
}

TEST(ParseEntry, FailureTextIsTheKindsPrefixAndTheMessage) {
  const ParseResult result = parse_statements("a = 1;\n}  \"x\"");
  ASSERT_FALSE(result.ok());
  // The offset counts bytes from 0, unlike line and column: "a = 1;\n" is 7 bytes long, so the "}"
  // is at offset 7.
  EXPECT_EQ(result.failure->offset, 7u);
  EXPECT_EQ(result.failure->text(), "Parsing Error: expected a statement after \";\", found \"}\"");
  // 300 nested parentheses are balanced and well formed, so the nesting limit is the one reason to
  // refuse them. The test does not pin the exact limit, just that 300 exceeds it.
  const ParseResult deep = parse_statements("x = " + std::string(300, '(') + "1" + std::string(300, ')') + ";");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.failure->kind, ParseFailureKind::NestingTooDeep);
  // This kind has a prefix of its own, "Parsing Failure:" in place of "Parsing Error:", and a
  // message that quotes nothing from the script.
  EXPECT_EQ(deep.failure->text(),
            "Parsing Failure: expressions or statements nested too deeply, or an expression too long to read");
}

// However long the script and whatever its lines hold, the message quotes
// at most a token on each side of the mistake.
TEST(ParseEntry, FailureMessagesStayShort) {
  std::string script;
  for (int line = 1; line <= 300; ++line) {
    if (line == 250) {
      // The ";" is at column 17: "x250 = (" fills columns 1 to 8, "Close" 9 to 13, and ">" stands
      // at 15.
      script += "x250 = (Close > ;\n";
    } else if (line > 250) {
      // These lines are valid, and their names hold the word "later", which the test searches for
      // at the end to prove that no text after the mistake was quoted.
      script += "later" + std::to_string(line) + " = MA(Close, " + std::to_string(line) + ");\n";
    } else {
      script += "earlier" + std::to_string(line) + " = EMA(Close, 20) > Ref(Close, -1);\n";
    }
  }
  const ParseResult result = parse_statements(script);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure->line, 250u);
  EXPECT_EQ(result.failure->column, 17u);
  // The annotation's message holds the default lead-in, the kind's prefix and the parser's
  // message, but not the position or the source line.
  const std::string text = to_parser_error(*result.failure, script).annotation()->message;
  EXPECT_EQ(text, "Failed to parse script: Parsing Error: expected an expression after \">\", found \";\"");
  EXPECT_EQ(text.find("later"), std::string::npos);

  // Long tokens are cut, so at most 40 bytes of the script are quoted.
  const std::string name(100, 'n');
  // Two names with no operator between them fail at the second, so both the token before and the
  // token found are long ones.
  const ParseResult long_tokens = parse_statements("x = " + name + " " + name + ";");
  ASSERT_FALSE(long_tokens.ok());
  // Each token is cut to its first 20 bytes and marked with "...", which gives the 40 bytes in
  // total.
  EXPECT_EQ(long_tokens.failure->message,
            "expected \";\" or an operator after \"" + std::string(20, 'n') + "...\", found \"" + std::string(20, 'n') +
                "...\"");
  EXPECT_LT(parse_statements("Buy = C > ;\nSell = 0;\n").failure->text().size(), 120u);
}

// A message quotes bytes of the script; bytes that are not UTF-8 show as
// U+FFFD, so the message is valid UTF-8 whatever the script holds.
bool is_valid_utf8(std::string_view text) {
  // The step is whatever length decode reports for the character just read. It starts at 0, so the
  // loop moves on only because decode sets it.
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    if (unicode::decode(text, pos, length) == unicode::kInvalid) return false;
  }
  // Reached once each character has decoded, and at once for an empty text, which counts as valid.
  return true;
}

TEST(ParseEntry, FailureMessagesAreValidUtf8) {
  // A stray byte inside a string is accepted by the string itself and shows up only when the token
  // is quoted. In an escape, "\xC3" alone is half a character and is replaced, while "\xC3\xA9" is
  // a whole one and is kept. Outside a string the bad byte is described in words rather than
  // quoted.
  const std::pair<std::string, std::string> cases[] = {
      {"x = \"\xFF\" y;", "expected \";\" or an operator after \"\\\"\xEF\xBF\xBD\\\"\", found \"y\""},
      {"x = \"\\\xFF\";", "unknown escape \"\\\xEF\xBF\xBD\" in a string (known: \\\\ \\\" \\n \\r \\t \\0)"},
      {"x = \"\\\xC3\";", "unknown escape \"\\\xEF\xBF\xBD\" in a string (known: \\\\ \\\" \\n \\r \\t \\0)"},
      {"x = \"\\\xC3\xA9\";", "unknown escape \"\\\xC3\xA9\" in a string (known: \\\\ \\\" \\n \\r \\t \\0)"},
      {"x = \xFF;", "expected an expression after \"=\", found a byte that is not UTF-8"},
  };
  for (const auto& [script, message] : cases) {
    const ParseResult result = parse_statements(script);
    ASSERT_FALSE(result.ok()) << script;
    EXPECT_EQ(result.failure->message, message) << script;
    // The comparison above would pass if an expected text were itself badly encoded, so the
    // encoding is checked separately.
    EXPECT_TRUE(is_valid_utf8(result.failure->message)) << script;
  }
}

TEST(ParseEntry, ParserErrorRendersTheLineWithACaret) {
  // The second line starts with two blanks to show that the rendering keeps the indentation,
  // without which the caret would point at the wrong place.
  const std::string script = "x = 1;\n  y = (2 +;\n";
  const ParseResult result = parse_statements(script);
  ASSERT_FALSE(result.ok());
  const ZirError error = to_parser_error(*result.failure, script);
  EXPECT_EQ(error.kind(), ZirErrorKind::Parser);
  // The caret follows the bar, one blank and then column minus one blanks, here 10 for column 11,
  // which puts it under the ";".
  EXPECT_EQ(error.text(),
            " --> error: Failed to parse script: Parsing Error: expected an expression after \"+\", found \";\"\n"
            " --> line 2 column 11\n"
            "  |\n"
            "2 |   y = (2 +;\n"
            "  |           ^\n"
            " ...\n");
  const ZirError with_file = to_parser_error(*result.failure, script, "Failed to parse ZIR script: ", "s.zir");
  EXPECT_NE(with_file.text().find(" --> s.zir:2:11\n"), std::string::npos);
  // rfind with start 0 can match at the very beginning alone, so a result of 0 means "starts
  // with".
  EXPECT_EQ(with_file.text().rfind(" --> error: Failed to parse ZIR script: Parsing Error:", 0), 0u);
}

}  // namespace
}  // namespace zir
