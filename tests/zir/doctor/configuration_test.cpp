/*
 * Checks which findings the configuration analyzer gives for scripts that leave backtest settings
 * out, set them halfway or set them to zero. Each test parses a short script, passes it straight
 * to configuration::analyze and compares the rule names. Because run_doctor is not involved, no
 * sorting takes place and the findings arrive in the analyzer's own order. Several tests index
 * into the result or look at its end, so they depend on that order.
 */
#include "zir/doctor/configuration.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "doctor_test_util.h"

namespace zir::doctor {
namespace {

using testing::parse_or_fail;
using testing::rules_of;

// The analyzer needs both the text and the statements parsed from that same text; a script that
// does not parse already fails the test inside parse_or_fail.
std::vector<DoctorFinding> config_findings(const std::string& text) {
  const StatementList statements = parse_or_fail(text);
  return configuration::analyze(text, statements);
}

std::vector<std::string> config_rules(const std::string& text) { return rules_of(config_findings(text)); }

// The order matters: tests compare the whole vector, and the directional caps are expected after
// these entries. Changing the order in the analyzer means changing it here.
const std::vector<std::string> kAllMissingForLongOnly = {
    "config.initial_equity.missing",     "config.commission.missing",
    "config.trade_scenario.missing",     "config.trade_delays.missing",
    "config.position_sizing.missing",    "config.max_open_positions.missing",
    "config.same_bar_exit.missing",      "config.position_sizing_equity.missing",
    "config.reentry_cooldown.missing",
};

// Sell alone is an exit, so it does not trigger the settings checks.
TEST(Configuration, NothingWithoutAnEntrySignal) { EXPECT_TRUE(config_findings("Sell = C < O;\nx = 1;").empty()); }

TEST(Configuration, ABareEntryMissesNineSettingsAllAtTheEntry) {
  const std::vector<DoctorFinding> findings = config_findings("x = 1;\n  Buy = C > O;\n");
  EXPECT_EQ(rules_of(findings), kAllMissingForLongOnly);
  for (const DoctorFinding& f : findings) {
    EXPECT_EQ(f.severity, DoctorSeverity::Warn);
    EXPECT_EQ(f.class_name, "Configuration");
    EXPECT_EQ(f.sink.line, 2u);
    EXPECT_EQ(f.sink.column, 3u);
    EXPECT_EQ(f.source, (DoctorSource{"Buy = C > O;", 2, 3}));
    EXPECT_TRUE(f.trace.empty());
  }
  // The sink symbol holds the statement to add, not the name of a signal. Indexes 0 and 3 are the
  // places of initial equity and trade delays in the list above.
  EXPECT_EQ(findings[0].sink.symbol, "SetOption(\"InitialEquity\", 100000);");
  EXPECT_EQ(findings[0].message,
            "Set the starting capital explicitly so results do not depend on the backtester's default initial "
            "equity. Add `SetOption(\"InitialEquity\", 100000);`.");
  EXPECT_EQ(findings[3].message,
            "Set all four trade delays explicitly, including zero-delay choices, so signal-to-fill timing is "
            "unambiguous for daily and intraday trading. Add `SetTradeDelays(1, 1, 1, 1);`.");
}

TEST(Configuration, CommissionHalvesAreIncomplete) {
  // The option name is in lower case on purpose: if case mattered, the rule would be
  // commission.missing and not incomplete. Index 1 is the commission finding because the missing
  // initial equity comes before it.
  const std::vector<DoctorFinding> amount_only = config_findings("SetOption(\"commissionamount\", 0.001);\nBuy = 1;");
  ASSERT_GE(amount_only.size(), 2u);
  EXPECT_EQ(amount_only[1].rule, "config.commission.incomplete");
  EXPECT_EQ(amount_only[1].sink.symbol, "SetOption(\"CommissionMode\", ...);");

  const std::vector<DoctorFinding> mode_only = config_findings("SetOption(\"CommissionMode\", 2);\nBuy = 1;");
  EXPECT_EQ(mode_only[1].rule, "config.commission.incomplete");
  EXPECT_EQ(mode_only[1].sink.symbol, "SetOption(\"CommissionAmount\", ...);");

  // The amount is a variable with no known value, yet naming the option is enough to count as set.
  const std::vector<std::string> both =
      config_rules("SetOption(\"CommissionMode\", 2);\nSetOption(\"CommissionAmount\", x);\nBuy = 1;");
  EXPECT_EQ(std::count(both.begin(), both.end(), "config.commission.incomplete"), 0);
  EXPECT_EQ(std::count(both.begin(), both.end(), "config.commission.missing"), 0);
}

// A zero gives the unbounded finding in place of the missing one, so the same setting is not
// reported twice.
TEST(Configuration, MaxOpenPositionsMustBePositive) {
  const std::vector<std::string> zero = config_rules("SetOption(\"MaxOpenPositions\", 0);\nBuy = 1;");
  EXPECT_EQ(std::count(zero.begin(), zero.end(), "config.max_open_positions.unbounded"), 1);
  EXPECT_EQ(std::count(zero.begin(), zero.end(), "config.max_open_positions.missing"), 0);

  for (const std::string value : {"-1", "n", "5"}) {
    const std::vector<std::string> rules = config_rules("SetOption(\"MaxOpenPositions\", " + value + ");\nBuy = 1;");
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "config.max_open_positions.unbounded"), 0) << value;
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "config.max_open_positions.missing"), 0) << value;
  }
}

// Three arguments count as no setting at all, while four zeros pass, since choosing no delay is
// still an explicit choice.
TEST(Configuration, TradeDelaysNeedFourArguments) {
  const std::vector<std::string> three = config_rules("SetTradeDelays(1, 1, 1);\nBuy = 1;");
  EXPECT_EQ(std::count(three.begin(), three.end(), "config.trade_delays.missing"), 1);
  const std::vector<std::string> four = config_rules("SetTradeDelays(0, 0, 0, 0);\nBuy = 1;");
  EXPECT_EQ(std::count(four.begin(), four.end(), "config.trade_delays.missing"), 0);
}

// BarsSince guards an entry when it looks at an exit signal, alone or within an OR, directly in
// the entry's own assignment. Reaching it through the variable x does not count, nor does
// BarsSince of a plain price condition. The delay option guards with 3 but not with 0.
TEST(Configuration, ReentryGuards) {
  const struct {
    std::string text;
    bool guarded;
  } cases[] = {
      {"Buy = Cross(C, MA(C, 20)) AND BarsSince(Sell) > 5;", true},
      {"Short = C < O AND BarsSince(Cover OR Sell) > 2;", true},
      {"SetOption(\"SameSymbolReentryDelayBars\", 3);\nBuy = 1;", true},
      {"SetOption(\"SameSymbolReentryDelayBars\", 0);\nBuy = 1;", false},
      {"Buy = C > O AND BarsSince(C > O) > 5;", false},
      {"x = BarsSince(Sell) > 5;\nBuy = x;", false},
      {"Buy, Short = BarsSince(Sell) > 5;", true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> rules = config_rules(c.text);
    // The finding appears once when unguarded, even where one statement assigns both Buy and
    // Short.
    EXPECT_EQ(std::count(rules.begin(), rules.end(), "config.reentry_cooldown.missing"), c.guarded ? 0 : 1)
        << c.text;
  }
}

// Using both directions adds two cap rules at the end and leaves the other nine as they were.
TEST(Configuration, BothDirectionsNeedDirectionalCaps) {
  std::vector<std::string> expected = kAllMissingForLongOnly;
  expected.push_back("config.max_open_long.missing");
  expected.push_back("config.max_open_short.missing");
  EXPECT_EQ(config_rules("Buy = C > O;\nShort = C < O;"), expected);

  // The literal 0.0 is treated as zero just like 0.
  const std::vector<std::string> zero =
      config_rules("SetOption(\"MaxOpenLong\", 0);\nSetOption(\"MaxOpenShort\", 0.0);\nBuy = 1;\nShort = 1;");
  EXPECT_EQ(std::count(zero.begin(), zero.end(), "config.max_open_long.unbounded"), 1);
  EXPECT_EQ(std::count(zero.begin(), zero.end(), "config.max_open_short.unbounded"), 1);
}

TEST(Configuration, RotationalSettingsComeLast) {
  const std::vector<std::string> rules = config_rules("EnableRotationalTrading();\nBuy = 0;");
  ASSERT_GE(rules.size(), 2u);
  // The two rotational rules are looked up from the end, so the number of general findings before
  // them does not matter here.
  EXPECT_EQ(rules[rules.size() - 2], "config.position_score.missing");
  EXPECT_EQ(rules.back(), "config.worst_rank_held.missing");

  const std::vector<std::string> mode = config_rules("SetBacktestMode(backtestRotational);\nBuy = 0;");
  EXPECT_EQ(mode.back(), "config.worst_rank_held.missing");
  const std::vector<std::string> scored =
      config_rules("SetBacktestMode(5.0);\nSetOption(\"WorstRankHeld\", 3);\nPositionScore = ROC(C, 5);\nBuy = 0;");
  EXPECT_EQ(std::count(scored.begin(), scored.end(), "config.position_score.missing"), 0);
  EXPECT_EQ(std::count(scored.begin(), scored.end(), "config.worst_rank_held.missing"), 0);
}

// Both directions are used, so the long and short caps are needed too. PositionSize is assigned
// only inside a function that is never called, and that still satisfies the sizing rule.
TEST(Configuration, AFullySetUpScriptIsClean) {
  const std::string text = R"(
SetOption("InitialEquity", 100000);
SetOption("CommissionMode", 2);
SetOption("CommissionAmount", 1);
SetOption("TradeScenario", tradeNextBarOpenAndStopsIntraday);
SetOption("MaxOpenPositions", 5);
SetOption("AllowSameBarExit", False);
SetOption("UsePrevBarEquityForPosSizing", True);
SetOption("SameSymbolReentryDelayBars", 5);
SetOption("MaxOpenLong", 5);
SetOption("MaxOpenShort", 5);
SetTradeDelays(1, 1, 1, 1);
Buy = C > O;
Short = C < O;
function sizing() { PositionSize = -20; return 0; }
)";
  EXPECT_TRUE(config_findings(text).empty());
}

}  // namespace
}  // namespace zir::doctor
