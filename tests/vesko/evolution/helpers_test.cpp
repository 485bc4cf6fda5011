#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "evolution_fixtures.h"
#include "vesko/evolution/controller/helpers.h"
#include "vesko/evolution/text.h"

namespace {

using vesko::evolution::controller::content_fingerprint;
using vesko::evolution::controller::describe_metric_outcome;
using vesko::evolution::controller::extract_json_from_response;
using vesko::evolution::controller::fingerprint_text;
using vesko::evolution::controller::identify_improvement_areas;
using vesko::evolution::controller::is_transient_evaluation_failure;
using vesko::evolution::error::EvalError;
using vesko::evolution::traits::EvaluationMetrics;
using vesko_evolution_test::scored;

TEST(ContentFingerprint, IgnoresWhiteSpaceBetweenTokensButNotTheirSplit) {
  EXPECT_EQ(fingerprint_text(content_fingerprint("abc")), "EF09E0F4895A251D");
  EXPECT_EQ(content_fingerprint(" abc\n"), content_fingerprint("abc"));
  EXPECT_NE(content_fingerprint("a bc"), content_fingerprint("abc"));
  EXPECT_EQ(content_fingerprint("x = 1\n\ty  =  2"), content_fingerprint("x\u3000=\u00a01 y = 2\r\n"));
  EXPECT_EQ(content_fingerprint(""), content_fingerprint(" \n\t\u2028"));
  EXPECT_NE(content_fingerprint(""), content_fingerprint("a"));
}

TEST(DescribeMetricOutcome, LabelsTheScoreChangeWithinTheRelativeTolerance) {
  struct Case {
    double parent;
    double child;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1.0, 1.125, "improved +0.125 (1.000 \u2192 1.125)"},
      {1.0, 1.0000005, "unchanged +0.000 (1.000 \u2192 1.000)"},
      {100.0, 100.00005, "unchanged +0.000 (100.000 \u2192 100.000)"},
      {0.0, 0.000002, "improved +0.000 (0.000 \u2192 0.000)"},
      {0.5, -0.25, "regressed -0.750 (0.500 \u2192 -0.250)"},
      {0.0, 0.0, "unchanged +0.000 (0.000 \u2192 0.000)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_metric_outcome(scored(c.parent), scored(c.child)), c.text);
}

TEST(DescribeMetricOutcome, AppendsTheRobustnessMetricsThatBothHoldAndThatChanged) {
  const double inf = std::numeric_limits<double>::infinity();
  const EvaluationMetrics parent = scored(1.0, {{"cv_test_sharpe_mean", 0.5},
                                                {"walk_forward_efficiency", 0.3},
                                                {"cv_test_max_dd", -0.1},
                                                {"score_term_cost", inf},
                                                {"score_term_folds", 2.0},
                                                {"cv_test_car_mean", 0.2},
                                                {"unlisted", 1.0}});
  const EvaluationMetrics child = scored(1.125, {{"cv_test_sharpe_mean", 0.75},
                                                 {"walk_forward_efficiency", 0.3000001},
                                                 {"score_term_cost", 1.0},
                                                 {"score_term_folds", 1.0},
                                                 {"cv_test_car_mean", 0.1},
                                                 {"unlisted", 2.0}});
  EXPECT_EQ(describe_metric_outcome(parent, child),
            "improved +0.125 (1.000 \u2192 1.125); cv_test_sharpe_mean 0.500\u21920.750; "
            "cv_test_car_mean 0.200\u21920.100; score_term_folds 2.000\u21921.000");
}

TEST(IdentifyImprovementAreas, AppliesTheRulesInOrder) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    vesko::evolution::traits::MetricMap metrics;
    std::vector<std::string> areas;
  };
  const std::string critical =
      "CRITICAL: the strategy executed 0 trades over the backtest window \u2014 entry conditions never fired. Relax "
      "entry thresholds, widen time/session gates, or reduce indicator warm-up periods so the strategy actually "
      "trades.";
  const std::string fallback = "improve primary metric without overfitting";
  const std::string drawdown = "reduce drawdown; consider tighter risk controls";
  const std::string sharpe = "improve risk-adjusted returns (Sharpe)";
  const std::string zero_edge =
      "walk-forward edge retention is ZERO: the test folds have no positive edge left to retain, so the strategy is "
      "fitting in-sample noise. Simplify aggressively (fewer parameters, structural filters) rather than retuning "
      "thresholds.";
  const std::string folds =
      "50% of walk-forward test folds lost money: the average is being carried by a minority of folds \u2014 target "
      "consistency across folds, not the mean";
  const std::vector<Case> cases = {
      {"no_metrics", {}, {fallback}},
      {"no_trades", {{"num_trades", 0.0}, {"sharpe", -1.0}, {"max_drawdown", -0.5}}, {critical}},
      {"good", {{"num_trades", 10.0}, {"sharpe", 1.0}}, {fallback}},
      {"drawdown_and_sharpe", {{"max_drawdown", -0.25}, {"sharpe", 0.4}}, {drawdown, sharpe}},
      {"edge_zero", {{"walk_forward_efficiency", 0.0}}, {zero_edge}},
      {"edge_low",
       {{"walk_forward_efficiency", 0.3}},
       {"walk-forward edge retention is low (0.30 of the in-sample edge survives out of sample): prefer simpler, "
        "more robust changes (fewer parameters, structural filters) over threshold tuning"}},
      {"edge_enough", {{"walk_forward_efficiency", 0.5}}, {fallback}},
      {"losing_folds", {{"cv_test_losing_fold_share", 0.5}}, {folds}},
      {"regime",
       {{"worst_regime_cv_test_sharpe", -0.456}},
       {"worst market-regime test sharpe is negative (-0.46): inspect that regime's return-sample support and "
        "approximate trade attribution before targeting it. Test one mechanism while preserving validation Sharpe "
        "and drawdown; do not trade a large CV loss for a noisy regime gain"}},
      {"nan_adds_nothing",
       {{"num_trades", nan},
        {"max_drawdown", nan},
        {"sharpe", nan},
        {"walk_forward_efficiency", nan},
        {"cv_test_losing_fold_share", nan},
        {"worst_regime_cv_test_sharpe", nan}},
       {fallback}},
  };
  for (const Case& c : cases) {
    EvaluationMetrics m;
    m.metrics = c.metrics;
    EXPECT_EQ(identify_improvement_areas(m), c.areas) << c.name;
  }
}

TEST(TransientEvaluationFailure, RetriesInfrastructureFailuresOnly) {
  struct Case {
    const char* message;
    bool transient;
  };
  const std::vector<Case> cases = {
      {"API request failed with status 429: slow down", true},
      {"API request failed with status 500", true},
      {"API request failed with status 502", true},
      {"API request failed with status 503", true},
      {"backtest: API request failed with status 504 (gateway)", true},
      {"Failed to send single parquet request: connection reset", true},
      {"API request failed with status 401", false},
      {"API request failed with status 403", false},
      {"API request failed with status 501", false},
      {"API request failed with status 401: serde Error: expected value at line 1 column 1", true},
      {"API request failed with status 401: toolong Error: expected value at line 1 column 1", false},
      {"API request failed with status 403: serde Error: expected value at line 1 column 1", false},
      {"serde Error: expected value at line 1 column 1", false},
      {"division by zero", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_transient_evaluation_failure(EvalError::failed(c.message)), c.transient) << c.message;
  }
}

TEST(ExtractJsonFromResponse, TakesFencedObjectsThenTheBraceSpan) {
  struct Case {
    const char* name;
    const char* reply;
    std::optional<std::string> json;
  };
  const std::vector<Case> cases = {
      {"json_fence", "Here:\n```json\n{\"a\": 1}\n```\nDone.", "{\"a\": 1}"},
      {"bare_fence", "```  \n  {\"b\": [1, 2]}  \n```", "{\"b\": [1, 2]}"},
      {"fence_not_validated", "```json\n{not json}\n```", "{not json}"},
      {"fenced_array_falls_to_braces", "```json\n[{\"a\": 1}]\n```", "{\"a\": 1}"},
      {"fenced_array_without_braces", "```json\n[1, 2]\n```", std::nullopt},
      {"unclosed_fence", "```json\n{\"a\": 1}", "{\"a\": 1}"},
      {"fence_with_text_after", "```json please\n{\"a\": 1}\n```", "{\"a\": 1}"},
      {"prose", "The answer is {\"x\": {\"y\": 2}} as asked.", "{\"x\": {\"y\": 2}}"},
      {"two_objects", "First {\"a\": 1} then {\"b\": 2}.", std::nullopt},
      {"no_braces", "no json here", std::nullopt},
      {"reversed", "} then {", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_json_from_response(c.reply), c.json) << c.name;
}

}  // namespace

namespace {

TEST(NumberText, FixedDigitsRoundToNearestTiesToEvenOnTheExactValue) {
  using vesko::evolution::text::fixed;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int decimals;
    bool sign;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.125, 2, false, "0.12"},  {0.375, 2, false, "0.38"}, {2.5, 0, false, "2"},     {3.5, 0, false, "4"},
      {0.1, 3, false, "0.100"},   {1.0005, 3, false, "1.000"},  // 1.0005 is below its decimal text
      {0.125, 3, true, "+0.125"}, {0.0, 3, true, "+0.000"},  {-0.0001, 3, true, "-0.000"}, {-1.5, 1, true, "-1.5"},
      {std::nan(""), 3, true, "NaN"}, {inf, 3, false, "inf"}, {inf, 3, true, "+inf"}, {-inf, 2, true, "-inf"},
      {1e20, 1, false, "100000000000000000000.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed(c.value, c.decimals, c.sign), c.text) << c.value;
}

}  // namespace
