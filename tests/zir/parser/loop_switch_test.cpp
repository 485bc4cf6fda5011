// for, while, do-while and switch, and how they are rewritten.
#include <gtest/gtest.h>

#include "tree_text.h"
#include "zir/parser/parser.h"

namespace zir {
namespace {

using test::parse_text;
using test::ScriptCase;

// Checks which loops and switches the grammar accepts and the tree each becomes. All of them end
// up as the same for node, printed as start, condition, step and body; a switch also gets an
// enclosing block that first stores its value. parse_text parses a script and prints its tree,
// which is compared whole, and a second argument of true adds @line:column to the nodes. Rejected
// scripts go straight to parse_statements.
TEST(LoopGrammar, ForWhileAndDoWhile) {
  // A missing condition becomes #true and a missing start or step an empty block. A do-while puts
  // its negated condition and a break in the step, so the body runs once before the first test.
  const ScriptCase cases[] = {
      {"for (;;) { }", "(for {} #true {} {})"},
      {"for (i = 0; i < 10; i++) { }", "(for (Assign i (expr 0)) (Less i 10) (expr (PostIncrement i)) {})"},
      {"for (i = 0; i < 3;) { }", "(for (Assign i (expr 0)) (Less i 3) {} {})"},
      {"for (i++; i < 3; i++) { }", "(for (expr (PostIncrement i)) (Less i 3) (expr (PostIncrement i)) {})"},
      {"for (i = 0; i < 3; i += 1) x++;",
       "(for (Assign i (expr 0)) (Less i 3) (AddAssign i (expr 1)) (expr (PostIncrement x)))"},
      {"for ( i = j = 0 ; ; i = j = i + 1 ) {}",
       "(for (Assign i (Assign j (expr 0))) #true (Assign i (Assign j (expr (Add i 1)))) {})"},
      {"for (obj.n = 0; obj.n < 2; i++) {}",
       "(for (Assign (prop obj n) (expr 0)) (Less (prop obj n) 2) (expr (PostIncrement i)) {})"},
      {"while ( a > 1 ) a--;", "(for {} (Greater a 1) {} (expr (PostDecrement a)))"},
      {"while (a) { break; continue; }", "(for {} a {} {break continue})"},
      {"do x++; while (x < 3);", "(for {} #true (if (Not (Less x 3)) break) (expr (PostIncrement x)))"},
      {"do { x++; } while ( x < 3 ) ;", "(for {} #true (if (Not (Less x 3)) break) {(expr (PostIncrement x))})"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.script), c.tree) << c.script;
}

// Commas cannot join several parts in a loop header. A property such as obj.n may be assigned in
// the start, as shown above, but not in the step.
TEST(LoopGrammar, RejectedForms) {
  for (const char* script : {"do x++; while (x < 3)", "for (i = 0, j = 0; i < 3; i++) {}",
                             "for (i = 0; i < 3; i++, j++) {}", "for (;; obj.n += 1) {}", "while a x;", "for (;;)", "do while (a);"}) {
    EXPECT_FALSE(parse_statements(script).ok()) << script;
  }
}

TEST(LoopGrammar, RewrittenNodesSitAtTheKeyword) {
  // The empty start and step have no text of their own, so they take the position of while, 2:3.
  // The condition and body keep theirs, 2:10 and 2:13.
  EXPECT_EQ(parse_text("x;\n  while (a) y;", true),
            "(expr x@1:1)@1:1 (for {}@2:3 a@2:10 {}@2:3 (expr y@2:13)@2:13)@2:3");
  EXPECT_EQ(parse_text("for (;;) {}", true), "(for {}@1:1 #true@1:1 {}@1:1 {}@1:9)@1:1");
  // The exit test of do-while sits at the condition.
  EXPECT_EQ(parse_text("do x; while ( z );", true),
            "(for {}@1:1 #true@1:1 (if (Not z@1:15)@1:15 break@1:15)@1:15 (expr x@1:4)@1:4)@1:1");
}

TEST(SwitchGrammar, RewritesIntoAOnePassLoopOfGuardedClauses) {
  // With k = 1 the first clause sets the entered flag, so the second runs without matching and its
  // break leaves the loop. With k = 5 neither comparison holds, so the negated default guard runs
  // a = 3. The break in the step slot ends the loop after one pass.
  EXPECT_EQ(parse_text("switch (k) { case 1: a = 1; case 2: a = 2; break; default: a = 3; }"),
            "{(Assign __switch_value_0 (expr k)) "
            "(for (Assign __switch_entered_0 (expr 0)) #true break "
            "{(if (Or __switch_entered_0 (Equal __switch_value_0 1)) "
            "{(Assign __switch_entered_0 (expr 1)) (Assign a (expr 1))}) "
            "(if (Or __switch_entered_0 (Equal __switch_value_0 2)) "
            "{(Assign __switch_entered_0 (expr 1)) (Assign a (expr 2)) break}) "
            "(if (Or __switch_entered_0 (Not (Or (Equal __switch_value_0 1) (Equal __switch_value_0 2)))) "
            "{(Assign __switch_entered_0 (expr 1)) (Assign a (expr 3))})})}");
}

TEST(SwitchGrammar, EmptyAndDefaultOnlySwitches) {
  EXPECT_EQ(parse_text("switch (k) { }"),
            "{(Assign __switch_value_0 (expr k)) (for (Assign __switch_entered_0 (expr 0)) #true break {})}");
  // Without case values there is nothing to compare, so the default's guard negates a plain 0 and
  // is true.
  EXPECT_EQ(parse_text("switch (k) { default: x; }"),
            "{(Assign __switch_value_0 (expr k)) (for (Assign __switch_entered_0 (expr 0)) #true break "
            "{(if (Or __switch_entered_0 (Not 0)) {(Assign __switch_entered_0 (expr 1)) (expr x)})})}");
}

// The suffix is the offset of the switch keyword, which gives nested switches separate variables;
// an inner one cannot overwrite the outer flag.
TEST(SwitchGrammar, NamesCarryTheKeywordOffset) {
  const ParseResult result = parse_statements("x = 1;\nswitch (k) { case 1: switch (j) { } }");
  ASSERT_TRUE(result.ok());
  const std::string text = test::tree_text(result.statements);
  // The first line takes 7 bytes, so the outer switch starts at 7; the inner one follows 21 bytes
  // later, at 28.
  EXPECT_NE(text.find("__switch_value_7"), std::string::npos);
  EXPECT_NE(text.find("__switch_value_28"), std::string::npos);
  // Every node of the rewrite sits at the keyword; parsed parts keep theirs.
  EXPECT_EQ(parse_text("switch (k) { }", true),
            "{(Assign __switch_value_0@1:1 (expr k@1:9)@1:1)@1:1 "
            "(for (Assign __switch_entered_0@1:1 (expr 0@1:1)@1:1)@1:1 #true@1:1 break@1:1 {}@1:1)@1:1}@1:1");
}

TEST(SwitchGrammar, ClauseShapes) {
  // Clauses without statements fall through; several defaults are accepted.
  EXPECT_TRUE(parse_statements("switch (k) { case 1: case 2: x; default: default: y; }").ok());
  // A clause keyword glued to its value is no clause keyword.
  EXPECT_FALSE(parse_statements("switch (k) { case1: x; }").ok());
  // The colon after the value, the closing brace and the parentheses around the switch value are
  // all required.
  EXPECT_FALSE(parse_statements("switch (k) { case 1 x; }").ok());
  EXPECT_FALSE(parse_statements("switch (k) { case 1: x; ").ok());
  EXPECT_FALSE(parse_statements("switch k { }").ok());
}

// A script that could write a switch's hidden variables could break its
// fall-through: no identifier may take their names, in any letter case,
// and the parse error says why.
TEST(SwitchGrammar, ScriptsCannotNameTheHiddenVariables) {
  // The names are refused when written, read, passed as an argument or used for a function, and
  // the part after the prefix need not be a number.
  const char* const scripts[] = {
      "switch (k) { case 1: __switch_entered_0 = 0; case 2: x = 2; }",
      "x = __switch_value_7;",
      "__SWITCH_VALUE_1 = 3;",
      "y = f(__Switch_Entered_99);",
      "function __switch_value_x() { return 1; }",
  };
  for (const char* script : scripts) {
    const ParseResult result = parse_statements(script);
    ASSERT_FALSE(result.ok()) << script;
    const ZirError error = to_parser_error(*result.failure, script);
    ASSERT_NE(error.annotation(), nullptr);
    EXPECT_EQ(error.annotation()->help, "names beginning with __switch_value_ or __switch_entered_ belong to the "
                                        "switch statement; rename the variable")
        << script;
  }
  // Other names with underscores stay free.
  EXPECT_TRUE(parse_statements("__switch = 1; _switch_value_0 = 2; __switch_values = 3;").ok());
}

}  // namespace
}  // namespace zir
