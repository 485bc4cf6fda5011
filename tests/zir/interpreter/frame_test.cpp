// The evaluator's frame: run ids and their clean-up, source lines and
// spellings, statement results, control signals, and the bounds that stop
// runaway scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_fixture.h"
#include "zir/parser/parser.h"

namespace zir::testing {
namespace {

// --- Run ids ---------------------------------------------------------------------

TEST(RunIds, ComeFromOneProcessWideCounterAndLandInTheOptions) {
  ZirInterpreter first{ZirContext()};
  ZirInterpreter second{ZirContext()};
  const std::uint64_t a = first.allocate_run_id();
  const std::uint64_t b = second.allocate_run_id();
  // Only a lower bound can be checked, because other tests in the same process may have drawn ids
  // before this one. Zero is never expected as an id.
  EXPECT_GE(a, 1u);
  // The two evaluators share no context, yet their ids are neighbours, which holds only if both
  // draw from the same counter and nothing else allocates in between.
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(first.context().get_option("__run_id")->debug_string(), "Integer(" + std::to_string(a) + ")");
  EXPECT_EQ(second.context().get_option("__run_id")->debug_string(), "Integer(" + std::to_string(b) + ")");
  const std::uint64_t c = first.allocate_run_id();
  // The list leaves out b, since an evaluator records only the ids it drew itself, in the order it
  // drew them. The option keeps just the newest one, so after the third allocation it reads c and
  // no longer a.
  EXPECT_EQ(first.run_ids(), (std::vector<std::uint64_t>{a, c}));
  EXPECT_EQ(first.context().get_option("__run_id")->debug_string(), "Integer(" + std::to_string(c) + ")");
}

// The ids seen by failing_cleanup, kept in a function-local static because a plain function has no
// object to record into. The list outlives each test, so a test must clear it before use.
std::vector<std::uint64_t>& cleaned() {
  static std::vector<std::uint64_t> ids;
  return ids;
}

// Records the id before throwing, so the list shows each attempt even though every attempt fails.
// Were the push after the throw, the list would stay empty.
void failing_cleanup(std::uint64_t id) {
  cleaned().push_back(id);
  throw InterpreterError::runtime("store unavailable");
}

TEST(RunIds, DroppingTheEvaluatorCleansUpEveryRunIdInOrderDespiteFailures) {
  cleaned().clear();
  std::vector<std::uint64_t> ids;
  {
    // The braces end the evaluator's life before the comparison below, because the clean-up runs
    // on destruction. The exceptions must be caught in there: one that left a destructor would by
    // default terminate the process.
    ZirInterpreter interpreter(ZirContext(), InterpreterServices{nullptr, nullptr, failing_cleanup});
    ids.push_back(interpreter.allocate_run_id());
    ids.push_back(interpreter.allocate_run_id());
  }
  // Equality of the vectors checks three things at once: the failure for the first id did not keep
  // the second from being tried, the order is that of allocation, and no id is cleaned up twice.
  EXPECT_EQ(cleaned(), ids);
}

// --- Source text -------------------------------------------------------------------

TEST(SourceText, LinesAreCutAtLineFeedsAndLoseACarriageReturn) {
  ZirInterpreter interpreter{ZirContext()};
  EXPECT_EQ(interpreter.get_source_line(Location{1, 1, {}}), "") << "no source yet";
  // Four lines that cover a carriage return with line feed, a bare line feed, an empty line and a
  // last line without any line end.
  interpreter.set_source("first\r\nsecond\n\nfourth");
  EXPECT_EQ(interpreter.get_source_line(Location{0, 0, {}}), "first");
  EXPECT_EQ(interpreter.get_source_line(Location{1, 3, {}}), "first");
  EXPECT_EQ(interpreter.get_source_line(Location{2, 1, {}}), "second");
  EXPECT_EQ(interpreter.get_source_line(Location{3, 1, {}}), "");
  EXPECT_EQ(interpreter.get_source_line(Location{4, 1, {}}), "fourth");
  // A line past the end gives the same empty text as the empty third line, so a caller cannot tell
  // the two apart from the result.
  EXPECT_EQ(interpreter.get_source_line(Location{5, 1, {}}), "");
}

// The lookup takes the upper-case name and a location, compares the source there without regard to
// case, and returns the text as written. When nothing matches, the name comes back as it was
// given, so a caller always has something to print.
TEST(SourceText, SpellingOfANameIsReadBackFromTheSource) {
  ZirInterpreter interpreter{ZirContext()};
  EXPECT_EQ(interpreter.source_spelling("RSI", Location{1, 5, {}}), "RSI") << "no source";
  interpreter.set_source("x = MyAvg(C) + rsi(C, 14);\n");
  EXPECT_EQ(interpreter.source_spelling("MYAVG", Location{1, 5, {}}), "MyAvg");
  EXPECT_EQ(interpreter.source_spelling("RSI", Location{1, 16, {}}), "rsi");
  // Column 1 holds the x, so the lookup finds no match and falls back to the given name.
  EXPECT_EQ(interpreter.source_spelling("RSI", Location{1, 1, {}}), "RSI") << "not there";
  // The whole text at the column taken as a 0-based offset.
  EXPECT_EQ(interpreter.source_spelling("MYAVG", Location{7, 4, {}}), "MyAvg");
}

// The parser skips byte-order marks at the start of a script and counts
// lines and columns from after them; the evaluator's source lines and
// spellings must agree, or a script saved with a mark shows it in its first
// line and loses the spelling of every name there.
TEST(SourceText, ByteOrderMarksAtTheStartAreNoPartOfTheFirstLine) {
  ZirInterpreter interpreter{ZirContext()};
  // Two marks in a row, six bytes, so that skipping just one of them would not pass.
  interpreter.set_source(
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "x = MyAvg(C);\ny = 1;");
  EXPECT_EQ(interpreter.get_source_line(Location{1, 5, {}}), "x = MyAvg(C);");
  EXPECT_EQ(interpreter.get_source_line(Location{2, 1, {}}), "y = 1;");
  // Column 5 is the M when counting starts after the marks. Counted from the first byte it would
  // fall inside the second mark and the spelling would be lost.
  EXPECT_EQ(interpreter.source_spelling("MYAVG", Location{1, 5, {}}), "MyAvg");

  ScriptRunner traced;
  traced.context().signals().set_trace_enabled(true);
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows, and the B of Buy is one.
  ASSERT_FALSE(
      traced.run("\xEF\xBB\xBF"
                 "Buy = Half(C) > 0 AND V > 0;"));
  const auto& operands = traced.context().signals().trace().signal_operands().at_position(0).second;
  ASSERT_EQ(operands.size(), 2u);
  // The operand's name combines both rules: the function is spelled as in the source, found
  // through its column, while the price C is written out as Close.
  EXPECT_EQ(operands[0].name, "Half(Close) > 0");

  ScriptRunner failing;
  const std::optional<ZirError> error = failing.run(
      "\xEF\xBB\xBF"
      "x = 1 + nothing;");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->annotation()->source_line, "x = 1 + nothing;");
}

// --- Statement results and control ------------------------------------------------------

struct ResultCase {
  const char* name;
  const char* statement;
  const char* expected;  // debug form, or "none"
};

void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }

class StatementResults : public ::testing::TestWithParam<ResultCase> {};

// Executes one parsed statement directly, because ScriptRunner::run reports only an error and not
// the value. The script run first gives "defined" the value 1 and defines f2 for the cases that
// need them.
TEST_P(StatementResults, GiveTheValueOfWhatRanLast) {
  ScriptRunner runner;
  ASSERT_FALSE(runner.run("defined = 1; function f2() { return 1, 2; }"));
  const std::string text = GetParam().statement;
  // Locations in the parsed statement refer to this text, so it has to replace the source of the
  // preparing script before execution.
  runner.interpreter().set_source(text);
  ParseResult parsed = parse_statements(text);
  ASSERT_TRUE(parsed) << text;
  ASSERT_EQ(parsed.statements.size(), 1u);
  StatementResult result = runner.interpreter().execute_statement(parsed.statements[0]);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result.value() ? result.value()->debug_string() : "none", GetParam().expected);
  EXPECT_EQ(runner.interpreter().depth(), 0u);
  // Must hold even after the break and return cases. A signal left set at the top level would
  // carry over into the next statement.
  EXPECT_EQ(runner.interpreter().control(), ControlSignal::Clear);
}

// In the loop case the result is that of the last body run, 2 * 10 = 20, and the step of i does
// not replace it. The compound case gives 1 + 2 = 3 from the prepared variable.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StatementResults,
    ::testing::Values(ResultCase{"Expression", "1 + 2;", "Integer(3)"},
                      ResultCase{"ChainedAssignment", "a = b = 3;", "Integer(3)"},
                      ResultCase{"CompoundAssignment", "defined += 2;", "Integer(3)"},
                      ResultCase{"Block", "{ 1; 2; }", "Integer(2)"},
                      ResultCase{"EmptyBlock", "{ }", "none"},
                      ResultCase{"IfWithoutTakenBranch", "if (0) 1;", "none"},
                      ResultCase{"IfBranch", "if (1) 5; else 6;", "Integer(5)"},
                      ResultCase{"LoopThatNeverRan", "while (0) 1;", "none"},
                      ResultCase{"LoopGivesItsLastBodyRun", "for (i = 0; i < 3; i++) i * 10;", "Integer(20)"},
                      ResultCase{"TopLevelReturnEndsOnlyItsStatement", "return 1, 2;",
                                 "Tuple([Integer(1), Integer(2)])"},
                      ResultCase{"Break", "break;", "none"},
                      ResultCase{"Declaration", "global g;", "none"},
                      ResultCase{"Definition", "function f() { return 1; }", "none"},
                      ResultCase{"MultipleAssignment", "p, q = f2();", "Tuple([Integer(1), Integer(2)])"}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

TEST(Increments, UndefinedVariablesStartFromIntegerZeroOrDoubleZero) {
  ScriptRunner runner;
  // The compound assignment starts x from a Double, the steps start y and z from an Integer. For a
  // the values run 5, 6, 7, 6, 5: the postfix forms hand out the value before the step (p1 is 5,
  // p3 is 7), the prefix forms the value after it (p2 is 7, p4 is 5).
  ASSERT_FALSE(runner.run("x += 2; y++; z--; a = 5; p1 = a++; p2 = ++a; p3 = a--; p4 = --a;"));
  EXPECT_EQ(runner.show("x"), "Double(2.0)");
  EXPECT_EQ(runner.show("y"), "Integer(1)");
  EXPECT_EQ(runner.show("z"), "Integer(-1)");
  EXPECT_EQ(runner.show("p1"), "Integer(5)");
  EXPECT_EQ(runner.show("p2"), "Integer(7)");
  EXPECT_EQ(runner.show("p3"), "Integer(7)");
  EXPECT_EQ(runner.show("p4"), "Integer(5)");
  EXPECT_EQ(runner.show("a"), "Integer(5)");
}

TEST(Increments, AParameterNamedLikeAReservedVariableStepsAsTheParameter) {
  ScriptRunner runner;
  // Inside the function the parameter hides the reserved array, so 5 steps to 6. Reading C[0]
  // afterwards shows that the step did not reach the bars.
  ASSERT_FALSE(runner.run("function bump(close) { close++; return close; } r = bump(5); first = C[0];"));
  EXPECT_EQ(runner.show("r"), "Integer(6)");
  EXPECT_EQ(runner.show("first"), "Double(10.5)") << "Close itself is untouched";
}

TEST(Increments, ADoubleCannotBeStepped) {
  ScriptRunner runner;
  EXPECT_EQ(error_message(runner.run("x = 5.0; x++;")), "Unsupported operator for doubles");
}

TEST(Increments, AReservedVariableSpelledAsANameStepsThatReservedVariable) {
  // The grammar reads C++ as the step of a name; that name is Close, a
  // per-bar array, which has no step.
  ScriptRunner runner;
  EXPECT_EQ(error_message(runner.run("C++;")), "Unsupported operator for array-scalar operation");
  // The failed step must not leave behind an ordinary variable named C.
  EXPECT_EQ(runner.get("C"), nullptr);
}

// Sits at column 9, a column no other node in these tests uses, so an error located there can only
// have come from the operand.
Expression literal(std::int64_t value) { return Expression{Location{1, 9, {}}, Expression::Literal{value}}; }

Expression step_of_literal(Location location) {
  return Expression{location, Expression::Unary{Operator::PostIncrement, std::make_unique<Expression>(literal(5))}};
}

// The grammar only builds steps of names; a tree built otherwise is refused.
TEST(Increments, StepsOfAnythingButANameAreRefused) {
  ScriptRunner runner;
  const ExpressionResult expression = runner.interpreter().evaluate_expression(step_of_literal(Location{1, 1, {}}));
  ASSERT_FALSE(expression);
  EXPECT_EQ(expression.error().annotation()->message, "++ and -- need a variable");

  // The init and body are empty blocks and the condition is a constant, which leaves the update as
  // the only part that can fail.
  Statement::For loop;
  loop.init = std::make_unique<Statement>(Statement{Location{1, 1, {}}, Statement::Block{}});
  loop.condition = Expression{Location{1, 1, {}}, Expression::Literal{true}};
  loop.update = std::make_unique<Statement>(
      Statement{Location{1, 5, {}}, Statement::ExpressionStatement{step_of_literal(Location{1, 5, {}})}});
  loop.body = std::make_unique<Statement>(Statement{Location{1, 1, {}}, Statement::Block{}});
  const StatementResult result =
      runner.interpreter().execute_statement(Statement{Location{1, 1, {}}, std::move(loop)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().annotation()->message, "Invalid update expression");
  EXPECT_EQ(result.error().annotation()->location.column, 9u) << "located at the operand";
}

TEST(Loops, AnArrayConditionEndsTheLoopWithTheConditionError) {
  ScriptRunner runner;
  EXPECT_EQ(error_message(runner.run("n = 0; while (C > O) { n++; }")),
            "Condition must be a number or true/false, not an array; use IIf() for per-bar choices");
  // The error comes from the first test of the condition, before the body has run once.
  EXPECT_EQ(runner.show("n"), "Integer(0)");
}

// --- Bounds -------------------------------------------------------------------------------

EvaluationLimits small_limits() {
  // Limits low enough for a runaway script to end at once. Fields not set here keep their
  // defaults.
  EvaluationLimits limits;
  limits.max_work = 10000;
  limits.max_call_depth = 10;
  limits.max_statement_nesting = 40;
  return limits;
}

struct RunawayCase {
  const char* name;
  const char* script;
  const char* message;
  // The line where the limit was hit, not where the outer call stands: a loop inside a function is
  // reported on the loop's line, although the call is on the next one.
  std::size_t line;
};

void PrintTo(const RunawayCase& c, std::ostream* out) { *out << c.name; }

class RunawayScripts : public ::testing::TestWithParam<RunawayCase> {};

TEST_P(RunawayScripts, EndWithALocatedErrorAndLeaveTheEvaluatorUsable) {
  ScriptRunner runner(true, small_limits());
  const std::optional<ZirError> error = runner.run(GetParam().script);
  ASSERT_TRUE(error);
  EXPECT_EQ(error_message(error), GetParam().message);
  EXPECT_EQ(error->kind(), ZirErrorKind::Runtime);
  ASSERT_NE(error->annotation(), nullptr);
  EXPECT_EQ(error->annotation()->location.line, GetParam().line);
  EXPECT_EQ(runner.interpreter().depth(), 0u);
  EXPECT_EQ(runner.interpreter().control(), ControlSignal::Clear);
  // The function cases fail inside a call, so the scopes they opened must be closed while the
  // error travels out. Otherwise the next script would run inside a dead function's scope.
  EXPECT_EQ(runner.context().variables().scope_depth(), 0u);
  // The next statement starts with a fresh step budget.
  EXPECT_FALSE(runner.run("for (i = 0; i < 100; i++) { after = i; }"));
  EXPECT_EQ(runner.show("after"), "Integer(99)");
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, RunawayScripts,
    ::testing::Values(
        RunawayCase{"WhileForever", "x = 1;\nwhile (1) { }", "The statement did more than 10000 units of work and was stopped",
                    2},
        RunawayCase{"ForWithoutCondition", "for (;;) { x = 1; }",
                    "The statement did more than 10000 units of work and was stopped", 1},
        RunawayCase{"DoWhileForever", "do { } while (1);", "The statement did more than 10000 units of work and was stopped",
                    1},
        RunawayCase{"LoopInsideAFunction", "function spin() { while (1) { } }\nspin();",
                    "The statement did more than 10000 units of work and was stopped", 1},
        RunawayCase{"EndlessRecursion", "function down(n) {\n  return down(n + 1);\n}\nx = down(0);",
                    "User functions are nested more than 10 calls deep", 2},
        RunawayCase{"DeepNesting",
                    "{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{ x = 1; }}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}}",
                    "Statements are nested more than 40 levels deep", 1}),
    [](const ::testing::TestParamInfo<RunawayCase>& info) { return info.param.name; });

TEST(Bounds, RecursionWithinTheCallLimitRuns) {
  ScriptRunner runner(true, small_limits());
  // down(9) makes ten nested calls, for n from 9 to 0, which is exactly the limit. down(10) below
  // needs an eleventh and is refused.
  EXPECT_FALSE(runner.run("function down(n) { if (n <= 0) return 0; return down(n - 1) + 1; } x = down(9);"));
  EXPECT_EQ(runner.show("x"), "Integer(9)");
  EXPECT_EQ(error_message(runner.run("y = down(10);")), "User functions are nested more than 10 calls deep");
}

TEST(Bounds, TheNativeStackIsWatchedWhenTheLimitsAllowMore) {
  EvaluationLimits unbounded;
  // Both counting limits are set out of reach, so the recursion has to be stopped by the check on
  // the stack itself. Without that check the process would crash instead of returning an error.
  unbounded.max_call_depth = 100'000'000;
  unbounded.max_statement_nesting = 100'000'000;
  ScriptRunner runner(true, unbounded);
  const std::optional<ZirError> error = runner.run("function down(n) { return down(n + 1); } x = down(0);");
  EXPECT_EQ(error_message(error), "The script nests too deeply for the evaluator");
  EXPECT_EQ(runner.context().variables().scope_depth(), 0u);
}

}  // namespace
}  // namespace zir::testing
