/*
 * Feeds small scripts to the stop-loss analysis and checks the findings that come back.
 * stop_findings parses the text and passes both text and statements to stop_loss::analyze. An
 * entry without protection gives one info finding, a hand-rolled price level that reaches an exit
 * gives an error finding, and an accepted ApplyStop call gives an empty list. Statement order
 * matters in the scripts: an exit is judged by what its level variable holds at that point.
 */
#include "zir/doctor/stop_loss.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "doctor_test_util.h"

namespace zir::doctor {
namespace {

using testing::parse_or_fail;
using testing::rules_of;

// The text goes along with its statements because findings quote the script. With `check` false
// the result is empty, even for a script that would otherwise get a finding.
std::vector<DoctorFinding> stop_findings(const std::string& text, bool check = true) {
  const StatementList statements = parse_or_fail(text);
  return stop_loss::analyze(text, statements, check);
}

TEST(StopLoss, MissingProtectionIsAnInfoFindingAtTheEntry) {
  const std::string text = "Buy = Cross(C, MA(C, 20));\nSell = 0;\n";
  const std::vector<DoctorFinding> findings = stop_findings(text);
  ASSERT_EQ(findings.size(), 1u);
  const DoctorFinding& f = findings[0];
  EXPECT_EQ(f.rule, "stop.loss.missing");
  EXPECT_EQ(f.severity, DoctorSeverity::Info);
  EXPECT_EQ(f.class_name, "StopLoss");
  EXPECT_EQ(f.message,
            "No stop-loss protection detected: no active ApplyStop(stopTypeLoss/stopTypeTrailing, ...) call and no "
            "hand-rolled stop-level variable reaching Sell/Cover was found alongside this entry signal.");
  EXPECT_EQ(f.sink, (DoctorSink{"Buy/Short", 1, 1}));
  EXPECT_EQ(f.source, (DoctorSource{"Buy = Cross(C, MA(C, 20));", 1, 1}));
  EXPECT_TRUE(f.trace.empty());

  EXPECT_TRUE(stop_findings(text, false).empty());
  // An exit without an entry leaves nothing to protect, so no finding is due.
  EXPECT_TRUE(stop_findings("Sell = C < O;", true).empty());
}

// A call protects when its type is loss or trailing and its mode is not the disabled one. A type
// or mode held in a variable (`t`, `m`) is accepted as well, and the call is found inside an
// assignment or an `if` condition. Profit and stopTypeNBar stops do not count, nor does a call
// that lacks its third argument.
TEST(StopLoss, WhichApplyStopCallsProtect) {
  const struct {
    std::string call;
    bool protects;
  } cases[] = {
      {"ApplyStop(stopTypeLoss, stopModePercent, 5);", true},
      {"ApplyStop(stopTypeTrailing, stopModePoint, 2 * ATR(10));", true},
      {"ApplyStop(t, 1, 5);", true},
      {"ApplyStop(stopTypeLoss, m, 5);", true},
      {"x = ApplyStop(stopTypeLoss, stopModePercent, 5);", true},
      {"if (ApplyStop(0, 1, 5)) x = 1;", true},
      {"ApplyStop(stopTypeProfit, stopModePercent, 5);", false},
      {"ApplyStop(stopTypeNBar, stopModeBars, 5);", false},
      {"ApplyStop(stopTypeLoss, stopModeDisable, 5);", false},
      {"ApplyStop(stopTypeLoss, stopModePercent);", false},
  };
  for (const auto& c : cases) {
    const std::vector<DoctorFinding> findings = stop_findings("Buy = C > O;\n" + c.call);
    EXPECT_EQ(findings.empty(), c.protects) << c.call;
  }
}

TEST(StopLoss, RatchetedTrailReachingAnExit) {
  const std::string text =
      "Buy = C > O;\n"
      "trail = Max(Ref(trail, -1), C - 2 * ATR(14));\n"
      "lvl = trail;\n"
      "Sell = C < lvl;\n";
  const std::vector<DoctorFinding> findings = stop_findings(text);
  // The level passes through the plain copy `lvl`, yet the single finding names `trail`, where the
  // formula stands. Reporting it also keeps `stop.loss.missing` away.
  ASSERT_EQ(findings.size(), 1u);
  const DoctorFinding& f = findings[0];
  EXPECT_EQ(f.rule, "stop.trail.manual_price_level");
  EXPECT_EQ(f.severity, DoctorSeverity::Error);
  EXPECT_EQ(f.sink, (DoctorSink{"SELL", 4, 1}));
  // The snippet is the whole statement, but column 9 is where its right side begins, after the
  // eight characters of `trail = `.
  EXPECT_EQ(f.source, (DoctorSource{"trail = Max(Ref(trail, -1), C - 2 * ATR(14));", 2, 9}));
  EXPECT_EQ(f.message,
            "Stop level `TRAIL` reaches `SELL` via a hand-rolled formula (it references its own previous value via "
            "`Ref(TRAIL, -n)`, ratcheted upward through Max(...)). In live trading the most recent bar's price is "
            "still forming and keeps changing until the bar closes, so a level computed from it can lock in (or "
            "drift to) a trigger that never should have held — the exit may misfire or never trigger as intended. "
            "Replace this with `ApplyStop(stopType..., stopMode..., amount)` — loss, profit-target, and trailing "
            "stops are all supported, including volatility-scaled amounts like `2 * ATR(10)` — which the engine "
            "evaluates from settled entry/high-water-mark state instead of the script's own per-bar recompute.");
}

// Two shapes make a candidate: a variable built on its own earlier value through a negative Ref
// shift, and a price of the current bar moved by a factor or an amount.
TEST(StopLoss, CandidateKinds) {
  const struct {
    std::string level;
    std::string reason;
  } cases[] = {
      {"stop = Min(Ref(stop, -1), H + ATR(14));", "ratcheted downward through Min(...)"},
      {"stop = Ref(stop, -1) + 1;", "with no Max()/Min() ratchet, so its direction is unconstrained"},
      {"stop = Close * 0.97;", "it's a fixed percent/point offset applied directly to the current bar's price"},
      {"stop = Low - 2 * ATR(14);", "fixed percent/point offset"},
      {"stop = 0.98 * High;", "fixed percent/point offset"},
  };
  for (const auto& c : cases) {
    const std::vector<DoctorFinding> findings = stop_findings("Buy = C > O;\n" + c.level + "\nCover = C > stop;\n");
    ASSERT_EQ(findings.size(), 1u) << c.level;
    EXPECT_NE(findings[0].message.find(c.reason), std::string::npos) << c.level;
    EXPECT_EQ(findings[0].sink.symbol, "COVER");
  }
  // Near misses: a price less its own past value, a product of two prices, a scaled average, a Ref
  // with a positive shift and a multiple of Volume. None counts as a stop level, so the entry is
  // reported as unprotected.
  for (const std::string not_a_stop : {"x = Close - Ref(Close, -1);", "x = Close * Open;", "x = MA(C, 20) * 0.97;",
                                       "x = Ref(x, 1);", "x = Volume * 2;"}) {
    const std::vector<std::string> rules = rules_of(stop_findings("Buy = C > O;\n" + not_a_stop + "\nSell = C < x;\n"));
    EXPECT_EQ(rules, std::vector<std::string>{"stop.loss.missing"}) << not_a_stop;
  }
}

// Both exits read `stop`, but the candidate is used up by the first one in script order, so COVER
// gets no finding of its own.
TEST(StopLoss, EachCandidateIsReportedOnce) {
  const std::vector<DoctorFinding> findings =
      stop_findings("Buy = C > O;\nstop = Close * 0.95;\nSell = C < stop;\nCover = C > stop;\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].sink.symbol, "SELL");
}

// Assigning 10 replaces what `stop` carried, so the exit compares with a plain constant and the
// entry is unprotected again.
TEST(StopLoss, AStopFreeReassignmentClearsTheLevel) {
  EXPECT_EQ(rules_of(stop_findings("Buy = C > O;\nstop = Close * 0.95;\nstop = 10;\nSell = C < stop;\n")),
            std::vector<std::string>{"stop.loss.missing"});
}

TEST(StopLoss, AnExitBeforeItsStopLevelDoesNotConnect) {
  EXPECT_EQ(rules_of(stop_findings("Buy = C > O;\nSell = C < stop;\nstop = Close * 0.95;\n")),
            std::vector<std::string>{"stop.loss.missing"});
}

// SellPrice counts as an exit too, and a value made from two levels by Max keeps both, which gives
// one finding for each.
TEST(StopLoss, SeveralCandidatesReachingOneExit) {
  const std::vector<DoctorFinding> findings = stop_findings(
      "Buy = C > O;\nlow_stop = Low * 0.9;\nhigh_stop = High * 0.95;\nSellPrice = Max(low_stop, high_stop);\n");
  EXPECT_EQ(rules_of(findings),
            (std::vector<std::string>{"stop.trail.manual_price_level", "stop.trail.manual_price_level"}));
}

TEST(StopLoss, TheNumberOfManualLevelFindingsIsBounded) {
  std::string text = "Buy = C > O;\n";
  for (int i = 0; i < 1200; ++i) {
    const std::string name = "s" + std::to_string(i);
    text += name + " = C * 0.9;\nSell = C < " + name + ";\n";
  }
  const std::vector<DoctorFinding> findings = stop_findings(text);
  ASSERT_EQ(findings.size(), 1001u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(findings[i].rule, "stop.trail.manual_price_level") << i;
  const DoctorFinding& last = findings.back();
  EXPECT_EQ(last.rule, "stop.analysis.truncated");
  EXPECT_EQ(last.severity, DoctorSeverity::Info);
  EXPECT_EQ(last.class_name, "Truncated");
  EXPECT_EQ(last.message, "Stop-loss analysis truncated: the report stops after 1000 hand-rolled stop-level findings.");
  // Where the first finding past the limit would have been.
  EXPECT_EQ(last.sink, (DoctorSink{"SELL", 2003, 1}));
  EXPECT_EQ(last.source, (DoctorSource{"Sell = C < s1000;", 2003, 1}));
  EXPECT_TRUE(last.trace.empty());
}

// Levels and exits inside a function body are seen like top-level ones. Assigning Sell and Cover
// in one statement still gives a single finding for the one candidate.
TEST(StopLoss, MultiAssignmentAndFunctionBodies) {
  EXPECT_EQ(rules_of(stop_findings("Buy = C > O;\nfunction f() { stop = Close * 0.9; Sell = C < stop; return 0; }\n")),
            std::vector<std::string>{"stop.trail.manual_price_level"});
  EXPECT_EQ(rules_of(stop_findings("Buy = C > O;\nstop = Close * 0.9;\nSell, Cover = stop;\n")),
            std::vector<std::string>{"stop.trail.manual_price_level"});
}

// A script that folds tens of thousands of stop levels into one variable
// must not make every later assignment copy all of them.
TEST(StopLoss, ManyStopLevelsFoldedIntoOneValueStayCheap) {
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    const std::string name = "s" + std::to_string(i);
    // After round i, `acc` carries i + 1 levels. Copying them at each assignment would move 1 + 2
    // + ... + 40000 entries, about 800 million, which the time limit below is there to catch.
    text += name + " = Close * 0.9;\nacc = acc + " + name + ";\n";
  }
  text += "Sell = C < acc;\n";
  const StatementList statements = parse_or_fail(text);
  const auto started = std::chrono::steady_clock::now();
  const std::vector<DoctorFinding> findings = stop_loss::analyze(text, statements, true);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 10.0);
  ASSERT_FALSE(findings.empty());
  // The assertion before this loop keeps an empty list from passing unnoticed. The script has no
  // entry, so level findings do not depend on one.
  for (const DoctorFinding& finding : findings) EXPECT_EQ(finding.rule, "stop.trail.manual_price_level");
}

}  // namespace
}  // namespace zir::doctor
