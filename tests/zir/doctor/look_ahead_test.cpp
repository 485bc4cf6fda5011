/*
 * Pins what the look-ahead analysis reports for short scripts: which causes reach which signals,
 * with what rule, severity, place and trace, and, just as much, which scripts must stay silent.
 * Scripts are only parsed and analysed here, not run. A shared helper turns a text into a list of
 * findings with a new analyzer for each call, so taints, budgets and findings do not carry over
 * from one case to the next. Table tests then reduce the findings to a count, their messages or
 * their sink names and compare the whole list, so an extra, missing or reordered finding fails the
 * case.
 */
#include "zir/doctor/look_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctor_test_util.h"
#include "zir/functions/function_registry.h"
#include "zir/functions/library/function_library.h"

namespace zir::doctor {
namespace {

using testing::parse_or_fail;
using testing::rules_of;

// Runs the whole analysis on one script with an analyzer of its own. The defaults are those of an
// ordinary run; a test passes `options` to change severities or the call depth, and `budget` to
// reach the work limit with less work than the default allows.
std::vector<DoctorFinding> look_ahead(const std::string& text, const DoctorOptions& options = {},
                                      std::uint64_t budget = DoctorAnalyzer::kDefaultWorkBudget) {
  const StatementList statements = parse_or_fail(text);
  // The analyzer takes the text as well as the statements, since findings quote whole script lines
  // in their source and trace. Passing a different text from the one parsed would make the quotes
  // and the positions disagree.
  return DoctorAnalyzer(text, options, budget).analyze(statements);
}

// The one case that checks each part of a finding for a plain shift; later tests check only the
// parts they are about.
TEST(LookAhead, PositiveRefShiftReachingBuy) {
  const std::vector<DoctorFinding> findings = look_ahead("Buy = Ref(Close, 1) > Close;");
  ASSERT_EQ(findings.size(), 1u);
  const DoctorFinding& f = findings[0];
  EXPECT_EQ(f.rule, "future.ref.positive_shift");
  EXPECT_EQ(f.severity, DoctorSeverity::Error);
  EXPECT_EQ(f.class_name, "Shift");
  EXPECT_EQ(f.message, "Future reference reaches `Buy`: net shift +1 bar(s).");
  // Lines and columns count from 1: the sink is the assigned name at the very start of the script.
  EXPECT_EQ(f.sink, (DoctorSink{"Buy", 1, 1}));
  // The source quotes the full line, and its column points at the cause within it: `Buy = ` takes
  // six characters, so `Ref` starts at column 7.
  EXPECT_EQ(f.source, (DoctorSource{"Buy = Ref(Close, 1) > Close;", 1, 7}));
  // Cause and sink share a line here, and the trace holds that line once, not once for each end.
  EXPECT_EQ(f.trace, (std::vector<DoctorTraceStep>{{1, "Buy = Ref(Close, 1) > Close;"}}));
}

// Nested shifts are added up before they are judged, and a sum of zero or less is no look-ahead: 2
// - 2 = 0 gives nothing, 2 - 1 gives +1. For Ref(Ref(Close, 1), 2) the single finding says +3,
// with no separate one for the inner +1. A shift need not be a bare integer literal: 2.0 counts as
// 2, and a doubled minus before 1 as 1.
TEST(LookAhead, RefChainsFoldToTheirNetShift) {
  const struct {
    // The messages expected in the order the analysis gives them; an empty list means the script
    // must have no finding.
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {"Buy = Ref(Close, -1) > Close;", {}},
      {"Buy = Ref(Ref(Close, 2), -2) > Close;", {}},
      {"Buy = Ref(Close, 0) > Close;", {}},
      {"Buy = Ref(Ref(Close, 2), -1) > 0;", {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      {"Buy = Ref(Ref(Close, 1), 2) > 0;", {"Future reference reaches `Buy`: net shift +3 bar(s)."}},
      {"Buy = Ref(Close, 2.0) > 0;", {"Future reference reaches `Buy`: net shift +2 bar(s)."}},
      {"Buy = Ref(Close, - -1) > 0;", {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      // A sum that overflows is treated as unknown, never as a wrapped value.
      // The inner call still reports its own shift.
      {"Buy = Ref(Ref(Close, 9223372036854775807), 9223372036854775807) > 0;",
       {"Future reference reaches `Buy`: net shift +9223372036854775807 bar(s).",
        "Possible future reference reaches `Buy`: shift is not statically determinable."}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> messages;
    for (const DoctorFinding& f : look_ahead(c.text)) messages.push_back(f.message);
    EXPECT_EQ(messages, c.messages) << c.text;
  }
}

// Three ways for a shift to be unknown: a variable the script never sets, a fraction, and a
// missing second argument. A whole number written as 2.0 is not among them; the test of folded
// shifts expects it to be read as 2.
TEST(LookAhead, DynamicShiftIsAWarningOrAnErrorOnRequest) {
  for (const std::string text : {"Buy = Ref(Close, n);", "Buy = Ref(Close, 1.5);", "Buy = Ref(Close);"}) {
    const std::vector<DoctorFinding> findings = look_ahead(text);
    ASSERT_EQ(findings.size(), 1u) << text;
    EXPECT_EQ(findings[0].rule, "future.ref.dynamic_shift");
    EXPECT_EQ(findings[0].class_name, "Unknown");
    EXPECT_EQ(findings[0].severity, DoctorSeverity::Warn);
    EXPECT_EQ(findings[0].message, "Possible future reference reaches `Buy`: shift is not statically determinable.");

    DoctorOptions strict;
    // The option raises the severity of an unknown shift from Warn to Error; the number of
    // findings stays at one.
    strict.unknown_as_error = true;
    const std::vector<DoctorFinding> strict_findings = look_ahead(text, strict);
    ASSERT_EQ(strict_findings.size(), 1u);
    EXPECT_EQ(strict_findings[0].severity, DoctorSeverity::Error);
  }
}

TEST(LookAhead, TraceFollowsTheValueThroughVariables) {
  const std::vector<DoctorFinding> findings = look_ahead("x = Ref(Close, 1);\ny = x * 2;\nBuy = y > 0;\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].source, (DoctorSource{"x = Ref(Close, 1);", 1, 5}));
  EXPECT_EQ(findings[0].sink, (DoctorSink{"Buy", 3, 1}));
  EXPECT_EQ(findings[0].trace,
            (std::vector<DoctorTraceStep>{{1, "x = Ref(Close, 1);"}, {2, "y = x * 2;"}, {3, "Buy = y > 0;"}}));
}

// Assigning a whole variable replaces what it carried, so the second line leaves no trace of the
// first. Writing a single element is different: it leaves the old taint in place, as the test of
// element assignments shows.
TEST(LookAhead, CleanReassignmentClearsATaint) {
  EXPECT_TRUE(look_ahead("x = Ref(Close, 1);\nx = Close;\nBuy = x > 0;\n").empty());
}

// After a branch a variable holds the causes of both paths; without an else, the skipped path
// keeps the value from before. So `if (cond) x = 0;` cannot clear x, while clean values in both
// branches can. A condition also taints what it guards, measured from the element written: C[i +
// 2] deciding Buy[i + 1] gives 2 - 1 = +1, and C[i + 1] deciding Buy[i + 1] gives 0. The offsets
// cancel only for the same loop variable, which is why Buy[j + 1] under C[i + 1] is still
// reported.
TEST(LookAhead, BranchesJoinAndConditionsTaintWhatTheyGuard) {
  const struct {
    std::string text;
    // One finding for each cause that reaches a sink, so `Buy = x + y` counts 2 when the two
    // branches leave different leaks in x and y.
    std::size_t findings;
  } cases[] = {
      {"if (cond) x = Ref(Close, 1);\nBuy = x;\n", 1},
      {"x = Ref(Close, 1);\nif (cond) x = 0; else x = 1;\nBuy = x;\n", 0},
      {"x = Ref(Close, 1);\nif (cond) x = 0;\nBuy = x;\n", 1},
      {"if (cond) x = 0; else x = Ref(Close, 2);\nBuy = x;\n", 1},
      // What a branch assigns depends on its condition, in either branch.
      {"if (Ref(Close, 1) > Close) Buy = 1;\n", 1},
      {"if (LastValue(Close) > 100) x = 1; else x = 0;\nBuy = x;\n", 1},
      {"for (i = 0; i < BarCount - 1; i++)\n{\n    if (Close[i + 1] > Close[i]) Buy[i] = 1;\n}\n", 1},
      {"for (i = 0; i < BarCount - 1; i++)\n{\n    if (Close[i] > Close[i - 1]) Buy[i] = 1;\n}\n", 0},
      // The condition decides the element written, which may be a later one.
      {"for (i = 0; i < BarCount - 1; i++)\n{\n    if (Close[i + 1] > Close[i]) Buy[i + 1] = 1;\n}\n", 0},
      {"for (i = 0; i < BarCount - 2; i++)\n{\n    if (Close[i + 2] > Close[i]) Buy[i + 1] = 1;\n}\n", 1},
      {"for (i = 0; i < BarCount - 1; i++)\n{\n    if (C[i + 1] > C[i]) { if (C[i] > O[i]) Sell[i + 1] = 1; }\n}\n", 0},
      {"for (i = 0; i < 9; i++) { for (j = 0; j < 9; j++) { if (C[i + 1] > C[i]) Buy[j + 1] = 1; } }\n", 1},
      {"i = 0;\nwhile (i < BarCount - 1 AND C[i + 1] > C[i]) { Buy[i + 1] = 1; i++; }\n", 0},
      {"if (Ref(Close, 1) > Close) x = 1;\nBuy = Close > Open;\n", 0},
      {"function up(a) { if (Ref(a, 1) > a) return 1; return 0; }\nBuy = up(Close);\n", 1},
      // Nested branches join inside out.
      {"x = Ref(Close, 1);\nif (a) { if (b) x = 0; else x = 1; }\nBuy = x;\n", 1},
      {"x = Ref(Close, 1);\nif (a) { if (b) x = 0; else x = 1; } else x = 2;\nBuy = x;\n", 0},
      {"if (a) { if (b) x = Ref(Close, 1); x = 0; }\nBuy = x;\n", 0},
      {"if (a) x = Ref(Close, 1); else { if (b) y = Ref(Close, 2); }\nBuy = x + y;\n", 2},
      {"if (a) { x = Ref(Close, 1); if (b) x = 0; }\nBuy = x;\n", 1},
      {"if (a) { for (i = 0; i < 3; i++) { y = x; x = Ref(Close, 1); } }\nBuy = y;\n", 1},
      // A step under a condition counts like an assignment.
      {"n = 0;\nfor (i = 0; i < BarCount - 1; i++) { if (C[i + 1] > C[i]) n++; }\nBuy = n > 5;\n", 1},
      {"n = 0;\nif (LastValue(C) > 10) --n;\nBuy = n < 0;\n", 1},
      {"n = 0;\nfor (i = 0; i < BarCount; i++) { if (C[i] > O[i]) n++; }\nBuy = n > 5;\n", 0},
      // Many variables, few written: only those are joined.
      {"a = Ref(Close, 1);\nb = Ref(Close, 2);\nif (c) a = 0;\nBuy = a + b;\n", 2},
  };
  // The script is printed on failure, since the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(look_ahead(c.text).size(), c.findings) << c.text;
}

TEST(LookAhead, LoopsCarryLeaksToLaterIterations) {
  // y reads x before the body assigns it: from the second iteration on, y
  // holds the future value.
  const std::string loop = "for (i = 0; i < 3; i++) { y = x; x = Ref(Close, 1); }\n";
  std::vector<DoctorFinding> findings = look_ahead(loop + "Buy = y;\n");
  ASSERT_EQ(findings.size(), 1u);
  // The whole loop stands on one line, so only the column tells which part leaks: 37 characters
  // come before `Ref`, which puts it at 38.
  EXPECT_EQ(findings[0].source, (DoctorSource{"for (i = 0; i < 3; i++) { y = x; x = Ref(Close, 1); }", 1, 38}));
  EXPECT_EQ(findings[0].sink, (DoctorSink{"Buy", 2, 1}));
  // x itself leaks from the first pass on, and the further passes needed for y must not report it
  // a second time.
  EXPECT_EQ(look_ahead(loop + "Buy = x;\n").size(), 1u);

  // A sink inside the body is reported once, not once per pass; a leak a
  // later pass finds is added.
  findings = look_ahead("for (i = 0; i < 3; i++) {\n  Buy = Ref(Close, 1);\n  Sell = y;\n  y = Ref(Close, 2);\n}\n");
  // Buy is found on the first pass. Sell reads y before y is assigned, so its leak shows only on
  // the second pass, and it comes after Buy in the list.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].message, "Future reference reaches `Buy`: net shift +1 bar(s).");
  EXPECT_EQ(findings[1].message, "Future reference reaches `Sell`: net shift +2 bar(s).");
  EXPECT_EQ(findings[1].trace, (std::vector<DoctorTraceStep>{{4, "y = Ref(Close, 2);"}, {3, "Sell = y;"}}));

  // A switch runs its body once: nothing carries over.
  EXPECT_TRUE(look_ahead("switch (n) { case 1: Buy = y; y = Ref(Close, 1); break; }\n").empty());
  // The loop is assumed to run: a clean assignment in it still clears.
  EXPECT_TRUE(look_ahead("x = Ref(Close, 1);\nfor (i = 0; i < 3; i++) { x = 0; }\nBuy = x;\n").empty());
}

TEST(LookAhead, LoopPassesAreBounded) {
  // Each pass carries the leak one variable further along the chain.
  std::string body;
  // The copies run from the far end (a12 = a11 first, a1 = a0 last), so one pass moves the leak by
  // a single variable. Pass 1 taints a0, pass 2 a1, and pass 8 gets as far as a7. In the opposite
  // order one pass would carry it through the whole chain and the limit would not be reached.
  for (int i = 12; i > 0; --i) body += "a" + std::to_string(i) + " = a" + std::to_string(i - 1) + "; ";
  const std::vector<DoctorFinding> findings =
      look_ahead("for (i = 0; i < 3; i++) { " + body + "a0 = Ref(Close, 1); }\nBuy = a12;\nSell = a3;\n");
  // a3 is tainted by pass 4 and so reported at Sell. a12 would need 13 passes, so Buy has no
  // finding and the notice is what tells the reader that leaks may be absent. The notice comes
  // first because the loop precedes both sinks.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].rule, "future.analysis.truncated");
  EXPECT_EQ(findings[0].severity, DoctorSeverity::Info);
  EXPECT_EQ(findings[0].message,
            "Look-ahead analysis truncated: values of a loop still changed after 8 passes over its body; leaks "
            "carried further from one iteration to the next may go unreported.");
  EXPECT_EQ(findings[1].sink.symbol, "Sell");
}

// Inside a loop over i, a subscript counts as a shift: the offset read minus the offset written.
// Buy[i - 2] = C[i - 1] gives -1 + 2 = +1, and Buy[i + 1] = C[i + 2] gives 2 - 1 = +1. Constant
// parts are summed first, so i + 3 - 1 is +2. A variable counts as the loop's when a step such as
// i++, i += 1, i = i + 1, 1 + i or i = i - 1 moves it; i = k + 1 does not qualify, and C[i + 1]
// then gives nothing.
TEST(LookAhead, PerBarLoopsReadingAheadOfTheLoopVariable) {
  const struct {
    std::string text;
    // Full messages and not counts, because the net shift is the result under test: a wrong offset
    // would still give one finding.
    std::vector<std::string> messages;
  } cases[] = {
      {"for (i = 0; i < BarCount - 1; i++) { nextClose[i] = Close[i + 1]; }\nBuy = nextClose > Close;\n",
       {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      {"for (i = 0; i < BarCount - 2; i++) { Buy[i] = C[i + 2] > C[i]; }\n",
       {"Future reference reaches `Buy`: net shift +2 bar(s)."}},
      {"for (i = 0; i < BarCount - 1; i++) { x[i] = C[1 + i]; }\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +1 bar(s)."}},
      {"for (i = 0; i < 9; i += 1) { x[i] = C[i + 3 - 1]; }\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +2 bar(s)."}},
      {"for (i = 0; i < 9; i++) { x[i] = C[i - -1]; }\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +1 bar(s)."}},
      {"i = 0;\nwhile (i < BarCount - 1) { x[i] = C[i + 1]; i++; }\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +1 bar(s)."}},
      // A while or do-while loop stepping its variable by a written-out sum.
      {"i = 0;\nwhile (i < BarCount - 1) { x[i] = C[i + 1]; i = i + 1; }\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +1 bar(s)."}},
      {"i = 0;\ndo { x[i] = C[i + 2]; i = 1 + i; } while (i < BarCount - 2);\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +2 bar(s)."}},
      {"i = 9;\nwhile (i > 0) { x[i] = C[i + 1]; i = i - 1; }\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +1 bar(s)."}},
      {"i = 0;\nwhile (i < 9) { x[i] = C[i + 1]; i = k + 1; }\nSell = x;\n", {}},
      {"for (i = 0; i < 9; i++) { for (j = 0; j < 9; j++) { x[j] = C[i + 4]; } }\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +4 bar(s)."}},
      // Writing an element before the loop variable's from the current bar
      // puts a later bar's value on an earlier one.
      {"for (i = 1; i < BarCount; i++) { Buy[i - 1] = C[i] > C[i - 1]; }\n",
       {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      {"for (i = 2; i < BarCount; i++) { x[i - 2] = C[i]; }\nBuy = x > C;\n",
       {"Future reference reaches `Buy`: net shift +2 bar(s)."}},
      {"for (i = 0; i < BarCount - 1; i++) { Buy[i + 1] = C[i] > O[i]; }\n", {}},
      {"for (i = 0; i < BarCount; i++) { Buy[i] = C[i] > O[i]; }\n", {}},
      // Reads count from the element the assignment writes: Buy[i + 1] is
      // computed from bars i + 1 and i only.
      {"for (i = 0; i < BarCount - 1; i++) { Buy[i + 1] = C[i + 1] > C[i]; }\n", {}},
      {"for (i = 0; i < BarCount - 2; i++) { Buy[i + 1] = C[i + 2] > C[i]; }\n",
       {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      {"for (i = 2; i < BarCount; i++) { Buy[i - 2] = C[i - 1] > C[i - 2]; }\n",
       {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      // Offsets of different loop variables do not cancel.
      {"for (i = 0; i < 9; i++) { for (j = 0; j < 9; j++) { x[j + 1] = C[i + 1]; } }\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +1 bar(s)."}},
      {"for (i = 0; i < 9; i++) { for (j = 1; j < 9; j++) { x[j - 1] = C[i]; } }\nSell = x;\n", {}},
      // Reading the current or an earlier element is no look-ahead.
      {"for (i = 1; i < BarCount; i++) { x[i] = C[i - 1] + C[i]; }\nBuy = x > C;\n", {}},
      {"for (i = 1; i < BarCount; i++) { x[i] = C[i + 1 - 1]; }\nBuy = x > C;\n", {}},
      // Outside a loop over it, i + 1 is an ordinary subscript.
      {"i = 0;\nBuy = C[i + 1] > C;\n", {}},
      {"for (i = 0; i < 9; i++) { x[i] = C[k + 1]; }\nBuy = x;\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> messages;
    for (const DoctorFinding& f : look_ahead(c.text)) messages.push_back(f.message);
    EXPECT_EQ(messages, c.messages) << c.text;
  }

  // The cause is the subscript, located and quoted like a Ref shift.
  const std::vector<DoctorFinding> findings = look_ahead(cases[0].text);
  // This block relies on the first row of the table; a row put before it would change the script
  // checked here.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "future.ref.positive_shift");
  EXPECT_EQ(findings[0].class_name, "Shift");
  EXPECT_EQ(findings[0].severity, DoctorSeverity::Error);
  EXPECT_EQ(findings[0].source.line, 1u);
  // Column 53 is where the read `Close[i + 1]` begins, not its bracket, and not the element
  // written, which starts at column 38.
  EXPECT_EQ(findings[0].source.column, 53u);
  EXPECT_EQ(findings[0].source.expr, "for (i = 0; i < BarCount - 1; i++) { nextClose[i] = Close[i + 1]; }");
  EXPECT_EQ(findings[0].sink, (DoctorSink{"Buy", 2, 1}));
  // One step for the loop's line and one for the line that assigns Buy.
  EXPECT_EQ(findings[0].trace.size(), 2u);
}

// Whether a loop runs on, and so everything it assigns, depends on its
// condition and on every condition that leaves it early.
TEST(LookAhead, LoopConditionsAndEarlyExitsTaintWhatTheLoopAssigns) {
  // Where an exit stands matters as much as what it reads. Before `Buy[i] = 1`, a break or
  // continue on C[i + 1] decides whether bar i is written, which is one bar ahead. After it, the
  // exit can only stop bar i + 1 and later, and for those C[i + 1] is no longer in the future.
  // LastValue has no offset that a later iteration could catch up with, so in count() it taints n
  // even though the exit follows n++.
  const struct {
    std::string text;
    // Order counts here too: in the row with both Sell and Buy, Sell stands inside the guarded
    // block and is reported before the Buy that follows the break.
    std::vector<std::string> messages;
  } cases[] = {
      {"i = 0;\nwhile (i < BarCount - 1 AND C[i + 1] > C[i]) { Buy[i] = 1; i++; }\n",
       {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      {"n = 0;\nwhile (LastValue(C) > n) { n = n + 1; }\nBuy = n > 5;\n",
       {"Whole-series function reaches `Buy` and may read future bars."}},
      {"i = 0;\ndo { x[i] = 1; i++; } while (C[i + 1] > C[i]);\nSell = x;\n",
       {"Future reference reaches `Sell`: net shift +1 bar(s)."}},
      {"for (i = 0; i < BarCount - 1; i++) { if (C[i + 1] < C[i]) break; Buy[i] = 1; }\n",
       {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      {"for (i = 0; i < BarCount - 1; i++) { if (C[i + 1] > C[i]) continue; Buy[i] = 1; }\n",
       {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      {"for (i = 0; i < BarCount - 1; i++) { if (C[i + 1] < C[i]) { Sell[i] = 1; break; } Buy[i] = 1; }\n",
       {"Future reference reaches `Sell`: net shift +1 bar(s).",
        "Future reference reaches `Buy`: net shift +1 bar(s)."}},
      // An exit in a per-bar loop decides later bars from earlier ones: Buy[k]
      // is written when no bar before k broke off, which reads up to bar k.
      {"for (i = 0; i < BarCount - 1; i++) { Buy[i] = 1; if (C[i + 1] < C[i]) break; }\n", {}},
      // The loop variable counts iterations whatever an exit says, so reads
      // through it on the next pass stay clean.
      {"i = 0;\nwhile (i < BarCount - 1) { Buy[i] = C[i] > O[i]; if (C[i + 1] < C[i]) break; i = i + 1; }\n", {}},
      {"n = 0;\nfor (i = 0; i < 100; i++) { if (LastValue(C) > C[i]) break; n = n + 1; }\nBuy = n > 5;\n",
       {"Whole-series function reaches `Buy` and may read future bars."}},
      {"switch (k) { case 1: if (Ref(C, 1) > C) break; Buy = 1; break; }\n",
       {"Future reference reaches `Buy`: net shift +1 bar(s)."}},
      // A break leaves only its own loop.
      {"for (i = 0; i < BarCount - 1; i++) { for (j = 0; j < 3; j++) { if (C[i + 1] > C[i]) break; } Buy[i] = 1; }\n",
       {}},
      // Clean conditions and exits change nothing.
      {"for (i = 1; i < BarCount; i++) { if (C[i] < C[i - 1]) break; Buy[i] = 1; }\n", {}},
      {"i = 0;\nwhile (i < BarCount) { Buy[i] = C[i] > O[i]; i++; }\n", {}},
      {"switch (k) { case 1: if (C > O) break; Buy = 1; break; }\n", {}},
      // Where a body's loop stopped reaches what the body returns.
      {"function count() { n = 0; while (n < 10) { n++; if (LastValue(C) < n) break; } return n; }\n"
       "Buy = count() > 5;\n",
       {"Whole-series function reaches `Buy` and may read future bars."}},
      {"function count() { while (n < 10) { n++; if (LastValue(C) < n) break; } return n; }\n"
       "Buy = count() > 5;\n",
       {"Whole-series function reaches `Buy` and may read future bars."}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> messages;
    for (const DoctorFinding& f : look_ahead(c.text)) messages.push_back(f.message);
    EXPECT_EQ(messages, c.messages) << c.text;
  }
}

// Neither class has a shift to measure, so the messages name the kind of function and no number of
// bars. The severities also go with the sinks used: Filter gives a warning even for a plain shift,
// while Sell gives an error for one.
TEST(LookAhead, RepaintingAndWholeSeriesFunctions) {
  std::vector<DoctorFinding> findings = look_ahead("x = Zig(Close, 5);\nFilter = x > 0;\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "future.repaint");
  EXPECT_EQ(findings[0].class_name, "Repaint");
  EXPECT_EQ(findings[0].severity, DoctorSeverity::Warn);
  EXPECT_EQ(findings[0].message, "Repainting function reaches `Filter` and may leak future pivots.");

  findings = look_ahead("Sell = LastValue(Close) > Close;");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "future.whole_series");
  EXPECT_EQ(findings[0].class_name, "WholeSeries");
  EXPECT_EQ(findings[0].severity, DoctorSeverity::Error);
  EXPECT_EQ(findings[0].message, "Whole-series function reaches `Sell` and may read future bars.");

  // Mixed letter cases on purpose: a name is matched whatever the case of its ASCII letters. The
  // extra arguments are the same for each name, as only the rule is compared.
  for (const std::string name : {"Peak", "TROUGH", "peakbars", "TroughBars"}) {
    EXPECT_EQ(rules_of(look_ahead("Buy = " + name + "(Close, 5, 1) > 0;")),
              std::vector<std::string>{"future.repaint"})
        << name;
  }
  for (const std::string name : {"EndValue", "selectedvalue"}) {
    EXPECT_EQ(rules_of(look_ahead("Buy = " + name + "(Close) > 0;")), std::vector<std::string>{"future.whole_series"})
        << name;
  }
}

// The same Ref shift goes into each target, so the difference in severity comes from the sink
// alone: orders, their prices and the position size are errors, while filtering and ranking only
// warn.
TEST(LookAhead, SinkSeverities) {
  const struct {
    std::string target;
    DoctorSeverity severity;
  } cases[] = {
      {"Buy", DoctorSeverity::Error},        {"Sell", DoctorSeverity::Error},
      {"Short", DoctorSeverity::Error},      {"Cover", DoctorSeverity::Error},
      {"BuyPrice", DoctorSeverity::Error},   {"SellPrice", DoctorSeverity::Error},
      {"ShortPrice", DoctorSeverity::Error}, {"CoverPrice", DoctorSeverity::Error},
      {"PositionSize", DoctorSeverity::Error}, {"Filter", DoctorSeverity::Warn},
      {"Exclude", DoctorSeverity::Warn},     {"PositionScore", DoctorSeverity::Warn},
  };
  for (const auto& c : cases) {
    const std::vector<DoctorFinding> findings = look_ahead(c.target + " = Ref(Close, 1);");
    ASSERT_EQ(findings.size(), 1u) << c.target;
    EXPECT_EQ(findings[0].severity, c.severity) << c.target;
    EXPECT_EQ(findings[0].sink.symbol, c.target);
  }
  // Assigning a leak to a name outside the table is no finding by itself, be it the Title or an
  // ordinary variable; it becomes one when it reaches a sink.
  EXPECT_TRUE(look_ahead("Title = Ref(Close, 1);\nlevel = Ref(Close, 1);").empty());
}

// For output calls the sink is the call and not a variable. Only the first argument, the series
// shown, is judged, so the same Ref as a third argument gives nothing.
TEST(LookAhead, PlotAndColumnOutputsWarnOnTheirFirstArgument) {
  std::vector<DoctorFinding> findings = look_ahead("Plot(Ref(Close, 3), \"ahead\", colorRed);");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].severity, DoctorSeverity::Warn);
  EXPECT_EQ(findings[0].sink, (DoctorSink{"Plot", 1, 1}));
  // `Plot(` takes five characters, so the cause is at column 6, while the sink is at column 1
  // where the call begins.
  EXPECT_EQ(findings[0].source.column, 6u);
  EXPECT_EQ(findings[0].message, "Future reference reaches `Plot`: net shift +3 bar(s).");

  EXPECT_TRUE(look_ahead("Plot(Close, \"x\", Ref(Close, 3));").empty());
  // An output function is reported as the script spells it, in capitals here and in lower case for
  // addcolumnchart. Reserved variables differ: `buy` is reported as `Buy`.
  EXPECT_EQ(look_ahead("PLOTSHAPES(Ref(Close, 1), colorRed);")[0].sink.symbol, "PLOTSHAPES");
  EXPECT_EQ(look_ahead("AddColumn(Zig(Close, 5), \"z\");")[0].sink.symbol, "AddColumn");
  EXPECT_EQ(look_ahead("addcolumnchart(Ref(Close, 1), \"z\");")[0].sink.symbol, "addcolumnchart");
  EXPECT_TRUE(look_ahead("PlotText(\"x\", 1, Ref(Close, 1), colorRed);").empty());
  // The leak stands in the first argument here, so it is the function itself that is no sink.
  EXPECT_TRUE(look_ahead("Printf(Ref(Close, 1));").empty());
}

// An array is followed as one value: a leak written to one element taints the whole variable, and
// a clean element cannot clear it, because the other elements keep what they held. A write
// straight into a reserved name is a sink in its own right, and what it leaves behind travels on,
// so `Sell = Buy` is reported as well.
TEST(LookAhead, ElementAssignmentsCarryTaintsIntoTheirVariable) {
  const struct {
    std::string text;
    std::vector<std::string> sinks;
  } cases[] = {
      {"future = Ref(Close, 5);\nx[10] = future[10];\nBuy = x > 0;\n", {"Buy"}},
      {"Buy[i] = Ref(Close, 1);\nSell = Buy;\n", {"Buy", "Sell"}},
      {"x[i] = Peak(Close, 5, 1);\nFilter = x;\n", {"Filter"}},
      // Writing a clean element leaves the rest of the array as it was.
      {"x = Ref(Close, 1);\nx[0] = 0;\nBuy = x;\n", {"Buy"}},
      {"x[0] = 0;\nBuy = x;\n", {}},
      // A property is not a variable the analysis follows.
      {"obj.Buy = Ref(Close, 1);\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sinks;
    for (const DoctorFinding& f : look_ahead(c.text)) sinks.push_back(f.sink.symbol);
    EXPECT_EQ(sinks, c.sinks) << c.text;
  }
  const std::vector<DoctorFinding> findings = look_ahead(cases[0].text);
  ASSERT_EQ(findings.size(), 1u);
  // The shift stays at the +5 of the Ref. The element 10 is a constant on both sides and no loop
  // variable, so it adds nothing to the sum.
  EXPECT_EQ(findings[0].message, "Future reference reaches `Buy`: net shift +5 bar(s).");
  EXPECT_EQ(findings[0].trace, (std::vector<DoctorTraceStep>{
                                   {1, "future = Ref(Close, 5);"}, {2, "x[10] = future[10];"}, {3, "Buy = x > 0;"}}));
}

// Built-ins, price series, reserved targets and the script's own variables all match without
// regard to case. The sink is reported under its usual spelling, not as `buy`.
TEST(LookAhead, CaseDoesNotMatter) {
  const std::vector<DoctorFinding> findings = look_ahead("buy = REF(close, 1);");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].sink.symbol, "Buy");
  EXPECT_EQ(findings[0].rule, "future.ref.positive_shift");

  EXPECT_EQ(look_ahead("Level = Ref(Close, 1);\nBuy = LEVEL > 0;").size(), 1u);
}

// A call the engine runs as a look-ahead built-in is one the doctor flags,
// whatever the spelling: both match a call's name as the parser stores it
// (ASCII letters upper-cased, every other character as written). Letters
// that only Unicode upper-casing would turn into ASCII (the long s, the
// dotless i) name no built-in for either.
TEST(LookAhead, TheEngineAndTheDoctorResolveEverySpellingAlike) {
  // The same registry the engine finds its handlers in, so the expectation is not a second,
  // hand-kept list of names.
  const FunctionRegistry& registry = function_registry();
  const struct {
    std::string text;
    const char* key;  // the built-in the call must run as, or null
  } cases[] = {
      {"Sell = lastvalue(Close) > Close;", "LASTVALUE"},
      {"Sell = LastValue(Close) > Close;", "LASTVALUE"},
      {"Sell = LASTVALUE(Close) > Close;", "LASTVALUE"},
      {"Sell = la\u017Ftvalue(Close) > Close;", nullptr},
      {"Filter = z\u0131g(Close, 5) > 0;", nullptr},
      {"Filter = Z\u0130G(Close, 5) > 0;", nullptr},
      {"Filter = ZiG(Close, 5) > 0;", "ZIG"},
      {"Buy = \u212Aama(Close, 10) > 0;", nullptr},
      {"Buy = REF(Close, 1) > 0;", "REF"},
      // A reserved target matches in any letter case, the Unicode way.
      {"\u017Fell = LastValue(Close) > Close;", "LASTVALUE"},
  };
  for (const auto& c : cases) {
    const StatementList statements = parse_or_fail(c.text);
    // The steps below unpack one fixed shape: a single assignment whose value is a comparison with
    // the call on its left. A new row must keep that shape, or an ASSERT ends the whole test and
    // the rows after it are not tried.
    ASSERT_EQ(statements.size(), 1u) << c.text;
    const auto* assignment = statements[0].as<Statement::Assignment>();
    ASSERT_NE(assignment, nullptr) << c.text;
    const auto* value = assignment->value->as<Statement::ExpressionStatement>();
    ASSERT_NE(value, nullptr) << c.text;
    const auto* comparison = value->expression.as<Expression::Binary>();
    ASSERT_NE(comparison, nullptr) << c.text;
    const auto* call = comparison->left->as<Expression::FunctionCall>();
    ASSERT_NE(call, nullptr) << c.text;
    // Looks the name up exactly as the parser stored it, which is what ties the test to the
    // parser's own upper-casing.
    const BuiltinHandler runs_as = registry.lookup(call->name);
    EXPECT_EQ(runs_as, c.key == nullptr ? nullptr : registry.find(c.key)) << c.text;
    EXPECT_EQ(builtin_catalogue().find(call->name) != nullptr, runs_as != nullptr) << c.text;
    // Holds because each row with a built-in uses one that reads ahead, and each row assigns to a
    // reserved target. A row with a harmless built-in such as MA would have a handler and still no
    // finding.
    EXPECT_EQ(look_ahead(c.text).empty(), runs_as == nullptr) << c.text;
  }
}

TEST(LookAhead, UserFunctionsCarryTaintsThroughTheirBodies) {
  const std::string text =
      "function f(a)\n"
      "{\n"
      "    return Ref(a, 1);\n"
      "}\n"
      "Buy = f(Close) > 0;\n";
  const std::vector<DoctorFinding> findings = look_ahead(text);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "future.ref.positive_shift");
  EXPECT_EQ(findings[0].source, (DoctorSource{"return Ref(a, 1);", 3, 12}));
  EXPECT_EQ(findings[0].trace, (std::vector<DoctorTraceStep>{{3, "return Ref(a, 1);"}, {5, "Buy = f(Close) > 0;"}}));
}

// A call's value is that of whichever return runs, not only the last
// statement's.
TEST(LookAhead, EveryReturnOfABodyReachesTheCall) {
  // Each script has a reading-ahead return that is not the body's last statement: under an if, in
  // a branch, in a loop, or followed by an assignment that cannot run. An analysis that took only
  // the last statement's value would miss them.
  const char* const leaking[] = {
      "function pick(a, up)\n{\n    if (up) return Ref(a, 1);\n    return a;\n}\nBuy = pick(Close, 1) > Close;\n",
      "function pick(a, up)\n{\n    if (up) { return Ref(a, 1); } else { return a; }\n}\nBuy = pick(Close, 1) > "
      "Close;\n",
      "function nxt(a)\n{\n    for (i = 0; i < 1; i++) { return Ref(a, 1); }\n    return a;\n}\nBuy = nxt(Close) > "
      "Close;\n",
      "function early(a)\n{\n    return Ref(a, 1);\n    x = 0;\n}\nBuy = early(Close) > Close;\n",
  };
  for (const char* text : leaking) {
    const std::vector<DoctorFinding> findings = look_ahead(text);
    ASSERT_EQ(findings.size(), 1u) << text;
    EXPECT_EQ(findings[0].rule, "future.ref.positive_shift") << text;
    EXPECT_EQ(findings[0].sink.symbol, "Buy") << text;
    EXPECT_EQ(findings[0].source.line, 3u) << text;
  }
  // What follows a return under a condition that reads ahead runs only when
  // it was not taken.
  const struct {
    const char* text;
    // The names expected, in order. `Buy = 1` looks harmless, but after `if (LastValue(C) > 10)
    // return 0;` it runs only when the last bar allows it. Unlike a break, a return inside a loop
    // also reaches past the loop: `Sell = 1` behind it runs only if no iteration returned. A
    // Buy[i] written before the return in the same iteration stays clean, as with a break.
    std::vector<std::string> sinks;
  } after_return[] = {
      {"function trade() { if (LastValue(C) > 10) return 0; Buy = 1; return 1; }\nx = trade();\n", {"Buy"}},
      {"fut = 0;\nfunction setup() { if (LastValue(C) > 10) return 0; fut = 1; return 1; }\nx = setup();\n"
       "Sell = fut;\n",
       {"Sell"}},
      {"function trade() { if (C > O) return 0; Buy = 1; return 1; }\nx = trade();\n", {}},
      // In a loop, like a break: the rest of the iteration, then all after it.
      {"function f() { for (i = 0; i < BarCount - 1; i++) { if (C[i + 1] < C[i]) return 0; Buy[i] = 1; } "
       "return 1; }\nx = f();\n",
       {"Buy"}},
      {"function f() { for (i = 0; i < BarCount - 1; i++) { Buy[i] = 1; if (C[i + 1] < C[i]) return 0; } "
       "return 1; }\nx = f();\n",
       {}},
      {"function f() { for (i = 0; i < BarCount - 1; i++) { if (C[i + 1] < C[i]) return 0; } Sell = 1; "
       "return 1; }\nx = f();\n",
       {"Sell"}},
      // The next call starts afresh.
      {"function stop() { if (LastValue(C) > 10) return 0; return 1; }\n"
       "function trade() { Buy = 1; return 1; }\nx = stop();\ny = trade();\n",
       {}},
  };
  for (const auto& c : after_return) {
    std::vector<std::string> sinks;
    for (const DoctorFinding& f : look_ahead(c.text)) sinks.push_back(f.sink.symbol);
    EXPECT_EQ(sinks, c.sinks) << c.text;
  }

  // The returns of one call do not leak into the next one's value.
  EXPECT_EQ(rules_of(look_ahead("function f(a) { if (a) return Ref(a, 1); return a; }\n"
                                "function g(a) { return a; }\n"
                                "x = f(Close);\n"
                                "Buy = g(Close) > 0;\n")),
            std::vector<std::string>{});
}

// The body is judged anew with the arguments of each call: twice(x) carries the leak to Buy, and
// twice(Close) must give Sell a clean value. A result remembered for the function alone would
// taint both.
TEST(LookAhead, TaintedArgumentsBindParameters) {
  const std::string text =
      "function twice(v) { return v * 2; }\n"
      "x = Ref(Close, 2);\n"
      "Buy = twice(x) > 0;\n"
      "Sell = twice(Close) > 0;\n";
  const std::vector<DoctorFinding> findings = look_ahead(text);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].sink.symbol, "Buy");
}

// The script's own Ref returns its first argument unshifted, so the 5 means nothing here. The call
// must be followed into the body before the built-in's rule is considered.
TEST(LookAhead, AUserFunctionHidesTheBuiltInClass) {
  EXPECT_TRUE(look_ahead("function Ref(a, b) { return a; }\nBuy = Ref(Close, 5);").empty());
}

// The script uses x only after the definition, so the x set in the body belongs to the call and is
// gone when Buy reads the script's x.
TEST(LookAhead, BodyAssignmentsStayInsideTheCall) {
  const std::string text =
      "function setup() { x = Ref(Close, 1); return 0; }\n"
      "y = setup();\n"
      "Buy = x;\n";
  EXPECT_TRUE(look_ahead(text).empty());
}

// A body reads the script's variable of a name it has not set itself, and
// writes the script's variable of a name the script used before the
// definition, as a run does.
TEST(LookAhead, BodiesSeeTheScriptsVariables) {
  struct Case {
    const char* text;
    std::vector<std::string> sinks;
  };
  // Reading and writing follow different rules. A read takes the script's value at the time of the
  // call, so signal() sees a leak assigned after its definition. A write goes by the order of the
  // text: with `fut = 0` between setup() and later(), setup() writes its own fut and Buy is clean,
  // while later() writes the script's and Sell leaks. `global` and `local` override that order.
  // When only one path sets the name, both the old and the new value count.
  const Case cases[] = {
      {"fut = Ref(Close, 1);\n"
       "function signal() { return fut > Close; }\n"
       "Buy = signal();\n",
       {"Buy"}},
      {"function signal() { return fut > Close; }\n"
       "fut = Ref(Close, 1);\n"
       "Buy = signal();\n",
       {"Buy"}},
      {"function up() { return Close > Open; }\n"
       "Close = Ref(Close, 1);\n"
       "Buy = up();\n",
       {"Buy"}},
      {"function outer() { return inner(); }\n"
       "function inner() { return fut; }\n"
       "fut = Ref(Close, 1);\n"
       "Buy = outer();\n",
       {"Buy"}},
      {"fut = 0;\n"
       "function setup() { fut = Ref(Close, 1); return 0; }\n"
       "z = setup();\n"
       "Buy = fut > 0;\n",
       {"Buy"}},
      {"function setup() { global fut; fut = Ref(Close, 1); return 0; }\n"
       "z = setup();\n"
       "Buy = fut > 0;\n",
       {"Buy"}},
      // A name the script first uses after the definition is the body's own.
      {"function setup() { fut = Ref(Close, 1); return 0; }\n"
       "fut = 0;\n"
       "function later() { fut = Ref(Close, 2); return 0; }\n"
       "z = setup();\n"
       "Buy = fut > 0;\n"
       "z = later();\n"
       "Sell = fut > 0;\n",
       {"Sell"}},
      // Own variables and parameters hide the script's.
      {"fut = Ref(Close, 1);\n"
       "function signal() { fut = Close; return fut > Open; }\n"
       "Buy = signal();\n",
       {}},
      {"fut = Ref(Close, 1);\n"
       "function signal(fut) { return fut > Open; }\n"
       "Buy = signal(Close);\n",
       {}},
      {"fut = Ref(Close, 1);\n"
       "function signal() { local fut; fut = Close; return 0; }\n"
       "z = signal();\n"
       "Buy = fut > 0;\n",
       {"Buy"}},
      {"fut = Ref(Close, 1);\n"
       "function clear() { fut = Close; return 0; }\n"
       "z = clear();\n"
       "Buy = fut > 0;\n",
       {}},
      // A name the body sets in one branch only still reads the script's
      // variable on the other path.
      {"function signal() { if (C > O) fut = 0; return fut; }\n"
       "fut = Ref(Close, 1);\n"
       "Buy = signal();\n",
       {"Buy"}},
      {"function signal() { while (k < 3) { if (C > O) fut = 0; k = k + 1; } return fut; }\n"
       "fut = Ref(Close, 1);\n"
       "Buy = signal();\n",
       {"Buy"}},
      {"function signal() { if (C > O) fut = 0; else fut = 1; return fut; }\n"
       "fut = Ref(Close, 1);\n"
       "Buy = signal();\n",
       {}},
      // The script's variable set in one branch of a body keeps the other
      // branch's value too.
      {"fut = 0;\n"
       "function setup() { if (C > O) fut = Ref(Close, 1); else fut = 0; return 0; }\n"
       "z = setup();\n"
       "Buy = fut > 0;\n",
       {"Buy"}},
      {"fut = Ref(Close, 1);\n"
       "function setup() { if (C > O) fut = 0; return 0; }\n"
       "z = setup();\n"
       "Buy = fut > 0;\n",
       {"Buy"}},
      {"fut = Ref(Close, 1);\n"
       "function setup() { if (C > O) fut = 0; else fut = 1; return 0; }\n"
       "z = setup();\n"
       "Buy = fut > 0;\n",
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> sinks;
    for (const DoctorFinding& finding : look_ahead(c.text)) sinks.push_back(finding.sink.symbol);
    EXPECT_EQ(sinks, c.sinks) << c.text;
  }
}

// g calls itself without end, so the analysis follows it to the depth limit and then gives the
// value an unknown cause, which warns like an unknown shift. The second call fails the same way
// but reaches only y, which is no sink, so there is one finding.
TEST(LookAhead, RecursionEndsInAnUnknownCauseAtTheDepthLimit) {
  const std::string text =
      "function g(x)\n"
      "{\n"
      "    return g(x);\n"
      "}\n"
      "Buy = g(Close);\n"
      "y = g(Close);\n";
  const std::vector<DoctorFinding> findings = look_ahead(text);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "future.user_function.recursion_depth");
  EXPECT_EQ(findings[0].class_name, "Unknown");
  EXPECT_EQ(findings[0].severity, DoctorSeverity::Warn);
  // For this cause the source names the function and does not quote a line. The position is that
  // of the argument in the innermost call: in `    return g(x);` the x stands at column 14.
  EXPECT_EQ(findings[0].source, (DoctorSource{"g", 3, 14}));
  EXPECT_EQ(findings[0].sink, (DoctorSink{"Buy", 5, 1}));

  // Without arguments the cause sits at line 0, column 0 with a line-1 step.
  const std::vector<DoctorFinding> bare = look_ahead("function again() { return again(); }\nBuy = again();\n");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].source, (DoctorSource{"again", 0, 0}));
  // With no argument to take a position from, the trace still starts with a real line, the first
  // of the script.
  EXPECT_EQ(bare[0].trace.front(), (DoctorTraceStep{1, "function again() { return again(); }"}));
}

// Two nested calls fit within the default limit, and the Ref in b is found. With a limit of 1 the
// chain ends before that Ref is reached, so the limit is reported in place of the shift. The
// rule's name speaks of recursion, but plain nesting triggers it too.
TEST(LookAhead, DepthLimitComesFromTheOptions) {
  const std::string text =
      "function a(x) { return b(x); }\n"
      "function b(x) { return Ref(x, 1); }\n"
      "Buy = a(Close);\n";
  EXPECT_EQ(rules_of(look_ahead(text)), std::vector<std::string>{"future.ref.positive_shift"});
  DoctorOptions shallow;
  shallow.max_call_depth = 1;
  EXPECT_EQ(rules_of(look_ahead(text, shallow)), std::vector<std::string>{"future.user_function.recursion_depth"});
}

// Repeated passes over a loop report a sink once, but two calls are two runs of the body and both
// count.
TEST(LookAhead, ASinkInsideAFunctionReportsOncePerCall) {
  const std::string text =
      "function setBuy()\n"
      "{\n"
      "    Buy = Ref(Close, 1) > Close;\n"
      "    return 0;\n"
      "}\n"
      "a = setBuy();\n"
      "b = setBuy();\n";
  const std::vector<DoctorFinding> findings = look_ahead(text);
  ASSERT_EQ(findings.size(), 2u);
  // Sink and source both lie in the body, and nothing in a finding tells which call led there, so
  // the two are equal in every field.
  EXPECT_EQ(findings[0], findings[1]);
}

// Both targets get the one value, and the findings come in the order the targets are written.
TEST(LookAhead, MultiAssignmentTaintsEveryTarget) {
  const std::vector<DoctorFinding> findings = look_ahead("Buy, Sell = Ref(Close, 1);");
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].sink.symbol, "Buy");
  EXPECT_EQ(findings[1].sink.symbol, "Sell");
}

// The inner assignment happens first and its value goes on to the outer one, so Sell is reported
// before Buy, the reverse of the written order.
TEST(LookAhead, ChainedAssignmentReachesEveryTarget) {
  const std::vector<DoctorFinding> findings = look_ahead("Buy = Sell = Ref(Close, 1);");
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].sink.symbol, "Sell");
  EXPECT_EQ(findings[1].sink.symbol, "Buy");
}

// Each level calls the next ten times, eight levels deep: ten to the eighth
// body analyses if every call were followed.
std::string fan_out_script() {
  // f0 hands its argument back without reading ahead, so f7(Close) is clean however far it is
  // followed, and Buy adds no finding to the truncation notice.
  std::string text = "function f0(a) { return a; }\n";
  for (int level = 1; level <= 7; ++level) {
    text.append("function f").append(std::to_string(level)).append("(a) { return ");
    // Ten calls joined by plus signs, the first without one. From f7 that makes 10 calls of f6,
    // 100 of f5 and 10^7 of f0.
    for (int i = 0; i < 10; ++i) text.append(i ? " + f" : "f").append(std::to_string(level - 1)).append("(a)");
    text += "; }\n";
  }
  // The leak into Sell comes after the costly call, which lets the tests see whether the analysis
  // goes on once the budget is spent.
  return text + "x = Ref(Close, 1);\nBuy = f7(Close) > 0;\nSell = x;\n";
}

TEST(LookAhead, WorkBudgetTruncatesFollowingCallsWithAnInfoFinding) {
  // A budget of 1000 is far below the 10^7 calls needed, so this run is cut short early.
  const std::vector<DoctorFinding> findings = look_ahead(fan_out_script(), {}, 1000);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].rule, "future.analysis.truncated");
  EXPECT_EQ(findings[0].severity, DoctorSeverity::Info);
  EXPECT_EQ(findings[0].class_name, "Truncated");
  EXPECT_NE(findings[0].message.find("analysis truncated"), std::string::npos);
  // The notice has no cause of its own to follow, so it carries no steps.
  EXPECT_TRUE(findings[0].trace.empty());
  // The rest of the script is still analysed.
  EXPECT_EQ(findings[1].sink.symbol, "Sell");
}

TEST(LookAhead, DefaultWorkBudgetEndsAPathologicalScript) {
  // The result must be the same in kind as with the small budget: the notice first, then the leak
  // into Sell. If the default did not cut the calls off, this test would have to work through the
  // full fan-out.
  const std::vector<DoctorFinding> findings = look_ahead(fan_out_script());
  EXPECT_EQ(rules_of(findings), (std::vector<std::string>{"future.analysis.truncated", "future.ref.positive_shift"}));
}

// One value that folds in `causes` look-ahead reads, then `sinks` signals.
std::string many_causes_script(int causes, int sinks) {
  // Each line adds one more cause to x and one more step to the traces of the earlier ones, so
  // causes and trace lines grow together. The sinks are identical, and each one reports the causes
  // that x still carries.
  std::string text = "x = 0;\n";
  for (int i = 1; i <= causes; ++i) text.append("x = x + Ref(Close, ").append(std::to_string(i)).append(");\n");
  for (int i = 0; i < sinks; ++i) text += "Buy = x > 0;\n";
  return text;
}

TEST(LookAhead, AValueKeepsABoundedNumberOfCausesAndSteps) {
  const std::vector<DoctorFinding> findings = look_ahead(many_causes_script(500, 1));
  // The kept causes plus the notice about the dropped ones. The notice comes first, so the loop
  // over the real findings starts at index 1.
  ASSERT_EQ(findings.size(), Taint::kMaxSources + 1);
  EXPECT_EQ(findings[0].rule, "future.analysis.truncated");
  EXPECT_EQ(findings[0].sink.symbol, "Buy");
  EXPECT_EQ(findings[0].message,
            "Look-ahead analysis truncated: a value reaching `Buy` combines more than 64 look-ahead causes or trace "
            "lines; only the first ones are reported.");
  for (std::size_t i = 1; i < findings.size(); ++i) {
    // The limit applies to the steps a value carries; the sink's own line is added on top when the
    // finding is made, hence the extra one.
    EXPECT_LE(findings[i].trace.size(), Taint::kMaxTraceSteps + 1);
    EXPECT_EQ(findings[i].trace.back().line, 502u);
  }
  // Below the limits nothing is dropped.
  EXPECT_EQ(look_ahead(many_causes_script(10, 1)).size(), 10u);
}

// 60 causes stay below the 64 a value may combine, so that limit plays no part. With 40 sinks
// there would be 60 * 40 = 2400 findings; 16 sinks give 960, and the 17th passes 1000. Here the
// notice comes last, at the point where the report stops.
TEST(LookAhead, TheNumberOfFindingsIsBounded) {
  const std::vector<DoctorFinding> findings = look_ahead(many_causes_script(60, 40));
  ASSERT_EQ(findings.size(), DoctorAnalyzer::kMaxFindings + 1);
  EXPECT_EQ(findings.back().rule, "future.analysis.truncated");
  EXPECT_EQ(findings.back().message, "Look-ahead analysis truncated: the report stops after 1000 look-ahead findings.");
}

// A taint passes through whatever uses the value, including names the analysis cannot look into,
// such as obj.method and Thing. A tainted subscript counts as well, since `arr[x]` picks its
// element by a future value. The last row assigns Close and reads C: both names stand for the same
// series, so the leak must show under either.
TEST(LookAhead, TaintsFlowThroughEveryExpressionKind) {
  const struct {
    std::string text;
    std::size_t findings;
  } cases[] = {
      {"x = Ref(Close, 1);\nBuy = -x;", 1},
      {"x = Ref(Close, 1);\nBuy = arr[x];", 1},
      {"x = Ref(Close, 1);\nBuy = x[0];", 1},
      {"x = Ref(Close, 1);\nBuy = obj.method(x);", 1},
      {"x = Ref(Close, 1);\nBuy = x.value;", 1},
      {"x = Ref(Close, 1);\nBuy = new Thing(x);", 1},
      {"x = Ref(Close, 1);\nBuy = MA(x, 10);", 1},
      {"x = Ref(Close, 1);\nBuy = \"text\";", 0},
      {"Close = Ref(Close, 1);\nBuy = C > 0;", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(look_ahead(c.text).size(), c.findings) << c.text;
}

}  // namespace
}  // namespace zir::doctor
