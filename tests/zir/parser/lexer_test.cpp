// Token rules: names, numbers, strings, keyword matching, whitespace.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zir/parser/lexer.h"
#include "zir/parser/name_tables.h"

namespace zir::parser_detail {
namespace {

// Runs the lexer's token rules one at a time on short texts. Table rows give a text, the expected
// result and where the cursor must stop; the loops build a fresh Lexer and a default Cursor for
// each row, so no state passes between rows. A rule reports refusal through its return value and
// must then leave the cursor at offset 0. Offsets count bytes, which matters for the non-ASCII
// rows. One further test checks the name tables directly, without a lexer.
struct LiteralCase {
  const char* text;
  Literal expected;
  std::size_t consumed;
};

// The variant alternative is chosen by position, so no conversion between bool, integer and double
// can pick the wrong one. The std::get<1> calls below rely on the same order.
Literal integer(std::int64_t v) { return Literal(std::in_place_index<0>, v); }
Literal real(double v) { return Literal(std::in_place_index<1>, v); }
Literal str(std::string v) { return Literal(std::in_place_index<2>, std::move(v)); }
Literal boolean(bool v) { return Literal(std::in_place_index<3>, v); }

// The consumed count matters as much as the value, since a rule may stop early: "5.;" is the
// double 5.0 and takes 2 bytes, while "5.x" is the integer 5 and leaves ".x" unread. In the row
// with an escaped backslash before n, the result keeps a backslash and an n, not a newline.
TEST(LiteralRule, ReadsNumbersStringsAndBooleans) {
  const LiteralCase cases[] = {
      {"0x1F", integer(31), 4},
      {"0X1f;", integer(31), 4},
      {"0x7FFFFFFFFFFFFFFF", integer(std::numeric_limits<std::int64_t>::max()), 18},
      {"0x0000000000000000001", integer(1), 21},
      // One hex digit too many: the hexadecimal rule fails, the decimal one takes the 0.
      {"0x8000000000000000", integer(0), 1},
      {"1.5", real(1.5), 3},
      {"2.5e-3", real(2.5e-3), 6},
      {"1e5", real(100000.0), 3},
      {"1E+2", real(100.0), 4},
      {"5.;", real(5.0), 2},
      {"5. ", real(5.0), 2},
      {"5.x", integer(5), 1},
      {"5._", integer(5), 1},
      {"1.e5", integer(1), 1},
      {".25", real(0.25), 3},
      {".5E2", real(50.0), 4},
      {"1e", integer(1), 1},
      {"1.5e", real(1.5), 3},
      {"-3", integer(-3), 2},
      {"-2.5", real(-2.5), 4},
      {"-9223372036854775808", integer(std::numeric_limits<std::int64_t>::min()), 20},
      {"9223372036854775807", integer(std::numeric_limits<std::int64_t>::max()), 19},
      {"1e999", real(std::numeric_limits<double>::infinity()), 5},
      {"1e-999", real(0.0), 6},
      {"\"\"", str(""), 2},
      {"\"a\\\\nb\"", str("a\\nb"), 7},
      {"\"\\\"q\\\"\"", str("\"q\""), 7},
      {"\"\\n\\r\\t\\0\"", str(std::string("\n\r\t\0", 4)), 10},
      {"\"two\nlines\"", str("two\nlines"), 11},
      {"true", boolean(true), 4},
      {"false", boolean(false), 5},
      {"trueish", boolean(true), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Lexer lex(c.text);
    Cursor cursor;
    const std::optional<Literal> value = lex.literal(cursor);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->index(), c.expected.index());
    // Doubles are compared exactly, without a tolerance. That also works for "1e999", because
    // infinity equals itself.
    if (literal_kind(*value) == LiteralKind::Double) {
      EXPECT_EQ(std::get<1>(*value), std::get<1>(c.expected));
    } else {
      EXPECT_EQ(*value, c.expected);
    }
    EXPECT_EQ(cursor.pos, c.consumed);
  }
}

TEST(LiteralRule, RefusesWithoutConsumingAnything) {
  // A decimal one past the 64-bit range is refused and does not become a double, although the
  // minimum itself is accepted above. An unknown escape, an unclosed string and an upper-case TRUE
  // are refused too.
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "\"a\\qb\"", "\"open", "\"ends\\",
                           "'single'", "TRUE", "x", ""}) {
    SCOPED_TRACE(text);
    const Lexer lex(text);
    Cursor cursor;
    EXPECT_FALSE(lex.literal(cursor).has_value());
    // An untouched cursor lets a caller try another rule at the same place.
    EXPECT_EQ(cursor.pos, 0u);
  }
}

// Letters outside ASCII count as name characters. A superscript two behaves like a digit: it may
// continue a name, as in "x²", but not start one.
TEST(IdentifierRule, TakesTheLongestNameRun) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"abc def", "abc"}, {"_x1(", "_x1"}, {"été+1", "été"}, {"x²", "x²"}, {"Δv=1", "Δv"}, {"a_b_c", "a_b_c"},
  };
  for (const auto& c : cases) {
    const Lexer lex(c.text);
    Cursor cursor;
    const auto name = lex.identifier(cursor);
    ASSERT_TRUE(name.has_value()) << c.text;
    EXPECT_EQ(*name, c.name);
  }
  // The blank before x is refused because this rule does not skip whitespace itself.
  for (const char* text : {"1abc", "²x", " x", "-x"}) {
    const Lexer lex(text);
    Cursor cursor;
    EXPECT_FALSE(lex.identifier(cursor).has_value()) << text;
  }
}

// Reserved names and null match in any letter case, predefined constants only as spelled in their
// table: "colorRed" gives 0xFF0000, "colorred" stays an identifier. Likewise "True" is the integer
// 1 here, but "true" is a plain name, since the boolean belongs to the literal rule.
TEST(NameResolution, ReservedThenConstantThenIdentifier) {
  const struct {
    const char* text;
    const char* kind;  // "reserved", "integer", "null", "identifier"
    // Holds the enumerator's number for "reserved" and the constant for "integer"; the other kinds
    // ignore it.
    std::int64_t value;
  } cases[] = {
      {"c", "reserved", static_cast<int>(ReservedVariable::Close)},
      {"C", "reserved", static_cast<int>(ReservedVariable::Close)},
      {"cLoSe", "reserved", static_cast<int>(ReservedVariable::Close)},
      {"avg", "reserved", static_cast<int>(ReservedVariable::Average)},
      {"oi", "reserved", static_cast<int>(ReservedVariable::OpenInt)},
      {"H", "reserved", static_cast<int>(ReservedVariable::High)},
      {"ﬁlter", "reserved", static_cast<int>(ReservedVariable::Filter)},  // the ligature upper-cases to FI
      {"NULL", "null", 0},
      {"null", "null", 0},
      {"Null", "null", 0},
      {"True", "integer", 1},
      {"False", "integer", 0},
      {"colorRed", "integer", 0xFF0000},
      {"colorDefault", "integer", 0},
      {"colorGray50", "integer", 0x808080},
      {"scoreExitAll", "integer", 1000000000001},
      {"inWeekly", "integer", 432001},
      {"Average", "identifier", 0},
      {"Closed", "identifier", 0},
      {"colorred", "identifier", 0},
      {"COLORRED", "identifier", 0},
      {"true", "identifier", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Lexer lex(c.text);
    Cursor cursor;
    const ExpressionPtr e = lex.identifier_or_reserved(cursor);
    ASSERT_TRUE(e);
    const std::string kind = c.kind;
    if (kind == "reserved") {
      // A wrong node kind must end the test here, because the next line dereferences the result of
      // as<>().
      ASSERT_TRUE(e->is<Expression::Reserved>());
      EXPECT_EQ(static_cast<int>(e->as<Expression::Reserved>()->variable), c.value);
    } else if (kind == "null") {
      ASSERT_TRUE(e->is<Expression::Literal>());
      EXPECT_EQ(literal_kind(e->as<Expression::Literal>()->value), LiteralKind::Null);
    } else if (kind == "integer") {
      ASSERT_TRUE(e->is<Expression::Literal>());
      EXPECT_EQ(e->as<Expression::Literal>()->value, integer(c.value));
    } else {
      ASSERT_TRUE(e->is<Expression::Identifier>());
      EXPECT_EQ(e->as<Expression::Identifier>()->name, c.text);
    }
  }
}

// The sizes are exact, so adding or removing a table entry means changing the number here as well.
TEST(NameTables, HoldExactlyTheirEntries) {
  EXPECT_EQ(reserved_vars().size(), 35u);
  EXPECT_EQ(predefined_consts().size(), 173u);
  EXPECT_EQ(predefined_consts().at("colorDefault").constant, predefined_consts().at("colorBlack").constant);
  EXPECT_EQ(predefined_consts().at("colorGray50").constant, predefined_consts().at("colorGrey50").constant);
  EXPECT_NE(predefined_consts().at("colorTeal").constant, predefined_consts().at("colorDarkTeal").constant);
  EXPECT_EQ(reserved_variable_named("cover"), ReservedVariable::Cover);
  // The enumerator is called Average, but scripts write it "avg"; the long word is free for
  // variables.
  EXPECT_EQ(reserved_variable_named("Average"), std::nullopt);
  EXPECT_EQ(reserved_variable_named("myVar"), std::nullopt);
  EXPECT_EQ(predefined_const_value("stopTypeNBar"), 3);
  EXPECT_EQ(predefined_const_value("stoptypenbar"), std::nullopt);
}

// A keyword is refused when a name character follows, including a non-ASCII one as in "ifé". A tag
// accepts "ANDY" and takes 3 bytes, yet refuses "ANDD" and "ANDNOT": in the refused rows with
// extra letters, the next letter is one of the tag's own.
TEST(KeywordRules, KeywordNeedsABoundaryTagNoCaseDoesNot) {
  const struct {
    const char* rule;
    const char* word;
    const char* text;
    int consumed;  // -1: no match
  } cases[] = {
      {"keyword", "if", "IF(", 2},   {"keyword", "if", "iffy", -1},     {"keyword", "while", "While ", 5},
      {"keyword", "do", "dox", -1},  {"keyword", "if", "if", 2},        {"keyword", "if", "ifé", -1},
      {"keyword", "if", "if_", -1},  {"tag", "AND", "ANDY", 3},         {"tag", "AND", "ANDD", -1},
      {"tag", "AND", "ANDNOT", -1},  {"tag", "AND", "and", 3},          {"tag", "AND", "AnD b", 3},
      {"tag", "AND", "DNA", -1},     {"tag", "OR", "ORB", 2},           {"tag", "OR", "ORR", -1},
      {"tag", "FUNCTION", "functions", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.word + " on " + c.text);
    const Lexer lex(c.text);
    Cursor cursor;
    // The rule name is turned into a std::string because comparing two char pointers would compare
    // addresses, not text.
    const bool matched = std::string(c.rule) == "keyword" ? lex.keyword(cursor, c.word) : lex.tag_no_case(cursor, c.word);
    EXPECT_EQ(matched, c.consumed >= 0);
    EXPECT_EQ(cursor.pos, matched ? static_cast<std::size_t>(c.consumed) : 0u);
  }
}

TEST(WhitespaceRule, SkipsBlanksCommentsAndPragmasAndTracksLines) {
  const struct {
    const char* text;
    std::size_t pos, line, column;
  } cases[] = {
      {"  \t\r\n x", 6, 2, 2},
      {"// note\nx", 8, 2, 1},
      {"// last line", 12, 1, 13},
      {"/* a\nb */x", 9, 2, 5},
      {"/*/ x */y", 8, 1, 9},
      {"/* open\nx", 0, 1, 1},  // unclosed: not a comment
      {"#PRAGMA once\nx", 13, 2, 1},
      {"#pragmatic\nx", 11, 2, 1},  // no check of what follows the word
      {"#include <x>", 0, 1, 1},
      {"\f\v x", 0, 1, 1},  // form feed and vertical tab are not whitespace
      {"\xC2\xA0x", 0, 1, 1},  // nor is a no-break space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Lexer lex(c.text);
    Cursor cursor;
    lex.skip_ws(cursor);
    EXPECT_EQ(cursor.pos, c.pos);
    EXPECT_EQ(cursor.line, c.line);
    // The cursor carries the line, but the column is asked of the lexer.
    EXPECT_EQ(lex.location(cursor).column, c.column);
  }
}

}  // namespace
}  // namespace zir::parser_detail
