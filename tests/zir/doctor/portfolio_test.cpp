/*
 * Feeds short scripts to the portfolio analyzer and pins which findings come back, in what order,
 * and with what severity, text and position. Most tests go through one path: the script is parsed,
 * the analyzer gets the text with its statements, and the result is compared either as full
 * findings or as a list of rule names. Comparing the complete list matters, because a rule that
 * fires once too often then fails a test just as a missing one does. Scripts are therefore built
 * so that only the behaviour under test has something to report. The last tests call two value
 * helpers directly, without a whole analysis.
 */
#include "zir/doctor/portfolio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "doctor_test_util.h"

namespace zir::doctor {
namespace {

using testing::parse_or_fail;
using testing::rules_of;

// The analyzer takes the source text as well as the parsed statements, so both must come from the
// same string; passing it through here keeps them paired.
std::vector<DoctorFinding> portfolio_findings(const std::string& text) {
  const StatementList statements = parse_or_fail(text);
  return portfolio::analyze(text, statements);
}

std::vector<std::string> portfolio_rules(const std::string& text) { return rules_of(portfolio_findings(text)); }

// Returns a pointer into the caller's vector, so that vector has to outlive the result and stay
// unmodified. The first match wins when a rule occurs more than once, and no match gives nullptr,
// which callers must check.
const DoctorFinding* find_rule(const std::vector<DoctorFinding>& findings, const std::string& rule) {
  for (const DoctorFinding& f : findings) {
    if (f.rule == rule) return &f;
  }
  return nullptr;
}

TEST(Portfolio, NothingWithoutAnEntrySignal) {
  // The size and the zero score here would each be reported beside a `Buy` rule. With no entry
  // assigned the whole analysis stays silent.
  EXPECT_TRUE(portfolio_findings("PositionSize = -150;\nPositionScore = 0;\nSetOption(\"MaxOpenPositions\", 10);")
                  .empty());
}

TEST(Portfolio, PercentOfEquityOutOfRange) {
  const std::vector<DoctorFinding> findings = portfolio_findings("Buy = C > O;\nPositionSize = -150;\n");
  ASSERT_EQ(findings.size(), 1u);
  const DoctorFinding& f = findings[0];
  EXPECT_EQ(f.rule, "portfolio.position_size.percent_out_of_range");
  EXPECT_EQ(f.severity, DoctorSeverity::Error);
  EXPECT_EQ(f.class_name, "Portfolio");
  EXPECT_EQ(f.sink, (DoctorSink{"PositionSize = <-100..0>;", 2, 1}));
  EXPECT_EQ(f.source, (DoctorSource{"PositionSize = -150;", 2, 1}));
  EXPECT_EQ(f.message,
            "The negative `PositionSize` form is a percent of equity and must stay within -100..0; a larger "
            "magnitude aborts the run. Use `SetPositionSize(<pct>, spsPercentOfEquity)` for leverage above 100%.");
  EXPECT_TRUE(f.trace.empty());

  // The lower bound is inclusive: exactly -100 is accepted, while -150 is not.
  EXPECT_TRUE(portfolio_findings("Buy = C > O;\nPositionSize = -100;\n").empty());
}

TEST(Portfolio, AnEarlierSizeIsOverriddenByAnEffectiveLaterOne) {
  const std::vector<DoctorFinding> findings = portfolio_findings(
      "Buy = C > O;\nSetPositionSize(10, spsPercentOfEquity);\nSetPositionSize(5, spsShares);\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "portfolio.position_size.overridden");
  EXPECT_EQ(findings[0].severity, DoctorSeverity::Warn);
  EXPECT_EQ(findings[0].sink, (DoctorSink{"SetPositionSize(...)", 2, 1}));
  EXPECT_EQ(findings[0].message,
            "This `SetPositionSize(...)` is ignored: `SetPositionSize(...)` on line 3 overwrites the same "
            "PositionSize array, and the last write wins. Keep one sizing declaration, or make the later one "
            "`spsNoChange` where the earlier size should survive.");

  // The two ways of writing a size share one array, so an override is detected across them, and
  // the message names each declaration in its own form.
  const std::vector<DoctorFinding> mixed =
      portfolio_findings("Buy = C > O;\nPositionSize = -10;\nSetPositionSize(5, spsShares);\n");
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_NE(mixed[0].message.find("This `PositionSize = ...` is ignored: `SetPositionSize(...)` on line 3"),
            std::string::npos);

  // Neither later line counts as an override here: `spsNoChange` leaves the earlier size alone,
  // and `someArray` has no definition to show what it holds. For the same reason the last line is
  // not reported as an array assignment.
  EXPECT_TRUE(portfolio_findings("Buy = C > O;\nSetPositionSize(10, spsPercentOfEquity);\n"
                                 "SetPositionSize(x, spsNoChange);\nPositionSize = someArray;\n")
                  .empty());
}

// The 0 is not a size when the method is `spsNoChange`. Expecting exactly one rule also proves
// that the zero-size rule stays quiet.
TEST(Portfolio, NoChangeOnlyIsNotAZeroSize) {
  EXPECT_EQ(portfolio_rules("Buy = C > O;\nSetPositionSize(0, spsNoChange);\n"),
            std::vector<std::string>{"portfolio.position_size.no_change_only"});
}

TEST(Portfolio, ZeroSizes) {
  // The explicit std::string type turns each literal into a string, which the concatenation below
  // needs, since two character pointers cannot be added.
  for (const std::string sizing : {"PositionSize = 0;", "PositionSize = 0.0;", "SetPositionSize(0, spsPercentOfEquity);",
                                   "SetPositionSize(0, spsShares);"}) {
    EXPECT_EQ(portfolio_rules("Buy = C > O;\n" + sizing), std::vector<std::string>{"portfolio.position_size.zero"})
        << sizing;
  }
}

TEST(Portfolio, ArrayAssignedToPositionSize) {
  // The third script assigns the array to `level` first, so the rule has to follow the variable to
  // its definition rather than look at the assignment alone.
  for (const std::string sizing : {"PositionSize = MA(C, 10);", "PositionSize = Close * 0.5;",
                                   "level = ATR(14);\nPositionSize = level;"}) {
    EXPECT_EQ(portfolio_rules("Buy = C > O;\n" + sizing),
              std::vector<std::string>{"portfolio.position_size.array_assignment"})
        << sizing;
  }
  // `Param` yields a single number, so a call on the right-hand side is not by itself enough to
  // count as an array.
  EXPECT_TRUE(portfolio_findings("Buy = C > O;\nPositionSize = Param(\"Size\", 5, 1, 10, 1);").empty());
}

TEST(Portfolio, PercentOfPositionNeedsScaleSignals) {
  EXPECT_EQ(portfolio_rules("Buy = C > O;\nSetPositionSize(50, spsPercentOfPosition);"),
            std::vector<std::string>{"portfolio.position_size.percent_of_position_without_scaling"});
  // The scale constant counts even when nested inside an `IIf` branch; it need not be the whole
  // value of `Buy`.
  EXPECT_TRUE(
      portfolio_findings("Buy = IIf(C > O, sigScaleIn, 0);\nSetPositionSize(50, spsPercentOfPosition);").empty());
}

TEST(Portfolio, AllocationAgainstTheOpenPositionCap) {
  const std::string prefix = "SetOption(\"MaxOpenPositions\", 10);\nBuy = C > O;\nPositionScore = RSI(14);\n";
  const std::vector<DoctorFinding> over = portfolio_findings(prefix + "SetPositionSize(20, spsPercentOfEquity);");
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].rule, "portfolio.position_size.equity_over_allocated");
  EXPECT_EQ(over[0].sink, (DoctorSink{"SetPositionSize(<100/MaxOpenPositions>, spsPercentOfEquity);", 4, 1}));
  // The numbers follow from size and cap: 20% times 10 positions is 200%, and 100% divided by 10
  // gives the suggested 10%.
  EXPECT_EQ(over[0].message,
            "Sizing allocates 20% of equity per entry, but `MaxOpenPositions` is 10, which needs 200% of the "
            "account. The cap is unreachable: once capital runs out the remaining ranked candidates are silently "
            "skipped. Size at 10% or lower, or lower the cap.");

  const std::vector<DoctorFinding> under = portfolio_findings(prefix + "SetPositionSize(2, spsPercentOfEquity);");
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(under[0].rule, "portfolio.position_size.equity_under_allocated");
  // Here 2% times 10 positions deploys only 20% of the account.
  EXPECT_EQ(under[0].message,
            "Sizing allocates 2% of equity per entry across at most 10 positions, so only 20% of the account can "
            "ever be deployed and returns are diluted by idle cash. Confirm the cap and the size are meant to "
            "disagree.");

  // 7% times 10 is 70%: below full allocation, yet not low enough to be reported as idle cash.
  EXPECT_TRUE(portfolio_findings(prefix + "SetPositionSize(7, spsPercentOfEquity);").empty());
  // A negative `PositionSize` is a percent of equity, so -20 is checked against the cap exactly
  // like 20 with `spsPercentOfEquity`.
  EXPECT_EQ(portfolio_rules(prefix + "PositionSize = -20;"),
            std::vector<std::string>{"portfolio.position_size.equity_over_allocated"});
  // A positive constant is a cash amount, not a percentage.
  EXPECT_TRUE(portfolio_findings(prefix + "PositionSize = 20000;").empty());
}

TEST(Portfolio, NoSizingUnderACapFillsOnePosition) {
  const std::vector<DoctorFinding> findings =
      portfolio_findings("SetOption(\"MaxOpenPositions\", 3);\nBuy = C > O;\nPositionScore = RSI(14);\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "portfolio.position_size.equity_over_allocated");
  EXPECT_EQ(findings[0].sink.line, 2u);
  EXPECT_EQ(findings[0].message,
            "No position sizing is declared, so the engine sizes every entry at 100% of equity, and "
            "`MaxOpenPositions` of 3 can never be reached — only one position ever fills. Add "
            "`SetPositionSize(33.3333, spsPercentOfEquity);`.");
}

TEST(Portfolio, ConstantScores) {
  const std::vector<DoctorFinding> constant = portfolio_findings("Buy = C > O;\nPositionScore = 100;");
  ASSERT_EQ(constant.size(), 1u);
  EXPECT_EQ(constant[0].rule, "portfolio.position_score.constant");
  EXPECT_EQ(constant[0].message,
            "`PositionScore` is the constant 100, so every candidate ties and ranking falls back to symbol order — "
            "the same as declaring no score. Rank on something that differs between symbols.");
  // Zero is a constant too, but it gets its own rule instead of the constant one, not both.
  EXPECT_EQ(portfolio_rules("Buy = C > O;\nPositionScore = 0;"),
            std::vector<std::string>{"portfolio.position_score.zero"});
  EXPECT_EQ(portfolio_rules("Buy = C > O;\nPositionScore = scoreNoRotate;"),
            std::vector<std::string>{"portfolio.position_score.rotational_flag_ignored"});
  EXPECT_EQ(portfolio_rules("Buy = C > O;\nPositionScore = scoreExitAll;"),
            std::vector<std::string>{"portfolio.position_score.rotational_flag_ignored"});
  // The same flag is accepted once rotational trading is enabled, so the rule depends on the mode
  // and not on the value alone.
  EXPECT_TRUE(portfolio_findings("EnableRotationalTrading();\nBuy = 0;\nPositionScore = scoreNoRotate;").empty());
}

TEST(Portfolio, ScoresThatCanGoNegative) {
  const std::vector<DoctorFinding> findings =
      portfolio_findings("Buy = C > O;\nx = Close - Ref(Close, -1);\nPositionScore = x;\n");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "portfolio.position_score.magnitude_ranked");
  EXPECT_NE(findings[0].message.find("In a long-only strategy"), std::string::npos);
  EXPECT_EQ(findings[0].sink, (DoctorSink{"PositionScore = <expression that stays positive>;", 3, 1}));

  EXPECT_NE(portfolio_findings("Short = C < O;\nPositionScore = ROC(C, 5);")[0].message.find("In a short-only"),
            std::string::npos);

  // Scores that must stay silent: `Abs` and `Max` with 0 remove the sign, `100 - RSI(14)` stays
  // within 0..100 because RSI does, and a ratio of prices is taken as positive. A bare `x` without
  // a definition gives no evidence either way.
  for (const std::string score : {"RSI(14)", "Abs(ROC(Close, 5))", "100 - RSI(14)", "Max(ROC(C, 5), 0)",
                                  "Close / MA(Close, 20)", "x"}) {
    EXPECT_TRUE(portfolio_findings("Buy = C > O;\nPositionScore = " + score + ";").empty()) << score;
  }
  // Scores that can change sign: `RSI(14) - 50` runs from -50 to 50, and an average such as
  // `MA(ROC(C, 1), 5)` takes over the sign of its input. `-5 + x` is reported although `x` alone
  // is not, so the negative constant is what decides.
  for (const std::string score : {"ROC(C, 5)", "MA(C, 5) - MA(C, 20)", "-RSI(14)", "RSI(14) - 50",
                                  "LinRegSlope(C, 20) * 2", "MA(ROC(C, 1), 5)", "-5 + x"}) {
    EXPECT_EQ(portfolio_rules("Buy = C > O;\nPositionScore = " + score + ";"),
              std::vector<std::string>{"portfolio.position_score.magnitude_ranked"})
        << score;
  }
}

TEST(Portfolio, BothSidesWithASignedScore) {
  const std::string text = "Buy = C > O;\nShort = C < O;\nPositionScore = ROC(C, 5);\n";
  // With both sides traded, the asymmetric-rank rule replaces the magnitude one; a single finding
  // is expected, not two.
  EXPECT_EQ(portfolio_rules(text), std::vector<std::string>{"portfolio.position_score.asymmetric_long_short_rank"});
  EXPECT_TRUE(portfolio_findings("SetOption(\"SeparateLongShortRank\", True);\n" + text).empty());
}

TEST(Portfolio, ScoreMissingUnderACap) {
  // 20% times 5 positions is exactly 100%, so no allocation rule fires and the missing score
  // stands alone.
  EXPECT_EQ(portfolio_rules("SetOption(\"MaxOpenPositions\", 5);\nBuy = C > O;\nSetPositionSize(20, "
                            "spsPercentOfEquity);"),
            std::vector<std::string>{"portfolio.position_score.missing"});
}

TEST(Portfolio, AlwaysOnEntries) {
  EXPECT_EQ(portfolio_rules("Buy = 1;\nShort = 1;"), std::vector<std::string>{"portfolio.entries.both_sides_always_on"});

  const std::vector<DoctorFinding> findings = portfolio_findings("Buy = 1;\nSell = 0;\nPositionScore = ROC(C, 5);");
  // The order is part of the expectation: score findings come before entry findings.
  EXPECT_EQ(rules_of(findings), (std::vector<std::string>{"portfolio.position_score.magnitude_ranked",
                                                          "portfolio.entries.always_on_without_exit"}));
  const DoctorFinding* f = find_rule(findings, "portfolio.entries.always_on_without_exit");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sink.symbol, "EnableRotationalTrading(); PositionScore = <signed score>; Buy = Sell = Short = Cover = 0;");
  EXPECT_NE(f->message.find("`Buy` is constantly true and `Sell` never fires"), std::string::npos);
  EXPECT_NE(f->message.find("or add a real `Sell` condition."), std::string::npos);

  // An exit with any non-constant assignment fires.
  EXPECT_EQ(portfolio_rules("Buy = 1;\nSell = C < O;\nPositionScore = RSI(14);"), std::vector<std::string>{});
  // Without a score there is nothing to re-rank.
  EXPECT_TRUE(portfolio_findings("Buy = 1;\nSell = 0;").empty());
  // Buy = Sell = 0 records no value for Buy, so Buy is not always on.
  EXPECT_TRUE(portfolio_findings("Buy = 1;\nBuy = Sell = 0;\nPositionScore = RSI(14);").empty());
  // No `Cover` is assigned at all, which counts as no exit just like an explicit 0, and `True` is
  // read as a constant the way 1 is.
  EXPECT_EQ(portfolio_rules("Short = True;\nPositionScore = RSI(14);"),
            std::vector<std::string>{"portfolio.entries.always_on_without_exit"});
}

TEST(Portfolio, RotationWithSeparateSideCaps) {
  const std::string base =
      "EnableRotationalTrading();\nSetOption(\"MaxOpenLong\", 2);\nSetOption(\"MaxOpenShort\", 2);\n"
      "Buy = 0;\nPositionScore = ROC(C, 5);\n";
  const std::vector<DoctorFinding> findings = portfolio_findings(base);
  EXPECT_EQ(rules_of(findings), (std::vector<std::string>{"portfolio.rotation.combined_long_short_rank",
                                                          "portfolio.rotation.score_not_relative"}));
  EXPECT_EQ(findings[0].severity, DoctorSeverity::Error);
  EXPECT_EQ(findings[0].sink.line, 5u);
  EXPECT_EQ(portfolio_rules("SetOption(\"SeparateLongShortRank\", 1);\n" + base),
            std::vector<std::string>{"portfolio.rotation.score_not_relative"});
  // Reading another symbol anywhere in the script settles the relative-score rule, even though
  // `basket` is not used in the score. `StaticVarSet` below has the same effect. The combined-rank
  // rule is unaffected by either.
  EXPECT_EQ(portfolio_rules(base + "basket = Foreign(\"SPY\", \"C\");\n"),
            std::vector<std::string>{"portfolio.rotation.combined_long_short_rank"});
  EXPECT_EQ(portfolio_rules(base + "StaticVarSet(\"x\", 1);\n"),
            std::vector<std::string>{"portfolio.rotation.combined_long_short_rank"});
  // Rotation can also be switched on through the backtest mode, and must then produce the same
  // number of findings.
  const std::string backtest_mode =
      "SetBacktestMode(backtestRotational);\nSetOption(\"MaxOpenLong\", 2);\nSetOption(\"MaxOpenShort\", 2);\n"
      "Buy = 0;\nPositionScore = ROC(C, 5);\n";
  EXPECT_EQ(portfolio_findings(backtest_mode).size(), 2u);
  // A later non-constant cap clears the earlier one.
  EXPECT_TRUE(portfolio_findings(base + "SetOption(\"MaxOpenShort\", n);\n").empty());
}

TEST(Portfolio, TheNumberOfDeclarationFindingsIsBounded) {
  // Every sizing declaration but the last is overridden, and every constant
  // score is reported; the checks of the whole script still run.
  std::string text = "SetOption(\"MaxOpenPositions\", 10);\nBuy = C > O;\n";
  for (int i = 0; i < 700; ++i) text += "SetPositionSize(1, spsPercentOfEquity);\nPositionScore = 5;\n";
  const std::vector<DoctorFinding> findings = portfolio_findings(text);
  // 699 overridden sizes and 301 constant scores make up the 1000 limited findings. The allocation
  // finding (1% times 10 is 10%) and the truncation notice are not counted against the limit,
  // which gives 1002. The assertion also guards the fixed indexes below.
  ASSERT_EQ(findings.size(), 1002u);
  for (std::size_t i = 0; i < 699; ++i) EXPECT_EQ(findings[i].rule, "portfolio.position_size.overridden") << i;
  EXPECT_EQ(findings[699].rule, "portfolio.position_size.equity_under_allocated");
  for (std::size_t i = 700; i < 1001; ++i) EXPECT_EQ(findings[i].rule, "portfolio.position_score.constant") << i;
  const DoctorFinding& cut = findings[1001];
  EXPECT_EQ(cut.rule, "portfolio.analysis.truncated");
  EXPECT_EQ(cut.severity, DoctorSeverity::Info);
  EXPECT_EQ(cut.class_name, "Truncated");
  EXPECT_EQ(cut.message,
            "Portfolio analysis truncated: the report stops after 1000 findings about single sizing and score "
            "declarations.");
  // Where the first finding past the limit would have been: the 302nd score.
  EXPECT_EQ(cut.sink, (DoctorSink{"PositionScore = <ranking expression>;", 606, 1}));
  EXPECT_EQ(cut.source, (DoctorSource{"PositionScore = 5;", 606, 1}));
}

TEST(Portfolio, ResolveStopsOnCyclesAndLongChains) {
  // A variable defined through itself, directly or by way of another, must end the lookup without
  // a finding instead of looping.
  EXPECT_TRUE(portfolio_findings("x = x;\nBuy = C > O;\nPositionScore = x;").empty());
  EXPECT_TRUE(portfolio_findings("x = y;\ny = x;\nBuy = C > O;\nPositionScore = x;").empty());

  std::string chain = "v0 = ROC(C, 5);\n";
  for (int i = 1; i <= 12; ++i) {
    chain.append("v").append(std::to_string(i)).append(" = v").append(std::to_string(i - 1)).append(";\n");
  }
  // Twelve hops are more than resolve follows, so the score stays unresolved.
  EXPECT_TRUE(portfolio_findings(chain + "Buy = C > O;\nPositionScore = v12;").empty());
  // The same chain entered at `v5` is only five hops from the signed `ROC`, so depth alone
  // separates this case from the one above.
  EXPECT_FALSE(portfolio_findings(chain + "Buy = C > O;\nPositionScore = v5;").empty());
}

// Each definition reads the one before four times: searched path by path,
// twenty of them would be 4^20 paths.
std::string shared_definitions(const std::string& first, const std::string& read) {
  std::string text = "Buy = C > O;\nv0 = " + first + ";\n";
  for (int i = 1; i <= 20; ++i) {
    const std::string previous = "v" + std::to_string(i - 1);
    text += "v" + std::to_string(i) + " = " + read + "(" + previous + ", " + previous + ", " + previous + ", " +
            previous + ");\n";
  }
  return text + "PositionSize = v20;\n";
}

TEST(Portfolio, ValueSearchesThroughSharedDefinitionsStayCheap) {
  // A steady clock cannot jump when the system time is adjusted, so the elapsed time stays
  // meaningful.
  const auto started = std::chrono::steady_clock::now();
  // No array anywhere: nothing to report, and the search must give up
  // rather than walk every path.
  EXPECT_TRUE(portfolio_findings(shared_definitions("1", "Foo")).empty());
  // Repeated with `Max`, so that the bound is shown for more than one function name.
  EXPECT_TRUE(portfolio_findings(shared_definitions("1", "Max")).empty());
  // An array at the end of the first path is still found.
  EXPECT_EQ(portfolio_rules(shared_definitions("Close", "Foo")),
            (std::vector<std::string>{"portfolio.position_size.array_assignment"}));
  // Path by path this takes days; bounded, a blink.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Up to four decimals are kept and trailing zeros dropped, but zeros of the whole part stay, as in
// 200. A value too small for four decimals becomes "0" rather than scientific notation. The
// 33.3333 case is the form that appears in the suggested size for a cap of 3.
TEST(PortfolioValues, FormatNumbers) {
  EXPECT_EQ(portfolio::fmt_num(12.5), "12.5");
  EXPECT_EQ(portfolio::fmt_num(10), "10");
  EXPECT_EQ(portfolio::fmt_num(0.00001), "0");
  EXPECT_EQ(portfolio::fmt_num(100.0 / 3.0), "33.3333");
  EXPECT_EQ(portfolio::fmt_num(200), "200");
  EXPECT_EQ(portfolio::fmt_num(-2.5), "-2.5");
}

// Besides the named constants, plain numbers such as 2.0 and -4 count as scale values, while 1 is
// an ordinary signal. A comparison alone does not count.
TEST(PortfolioValues, ContainsScaleSignalValue) {
  const struct {
    std::string expr;
    bool expected;
  } cases[] = {
      {"sigScaleIn", true}, {"sigScaleOut", true}, {"IIf(C > O, sigScaleIn, 1)", true}, {"2.0", true},
      {"1", false},         {"-4", true},          {"C > O", false},
  };
  for (const auto& c : cases) {
    const StatementList statements = parse_or_fail("x = " + c.expr + ";");
    // An assignment holds its right-hand side as an expression statement, so two layers are
    // unwrapped to reach the expression. The result refers into `statements`, which must stay
    // alive until the check is done.
    const auto& value = statements[0].as<Statement::Assignment>()->value->as<Statement::ExpressionStatement>()->expression;
    EXPECT_EQ(portfolio::contains_scale_signal_value(value), c.expected) << c.expr;
  }
}

}  // namespace
}  // namespace zir::doctor
