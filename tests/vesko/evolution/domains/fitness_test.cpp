/*
 * Checks how a backtest reply becomes evaluation metrics, or an error text when no comparable
 * score can be given. Without validation settings the Sharpe ratio is the score; with them the
 * robustness report is required and supplies it, and the benchmark-relative objectives demand
 * further members of that report. Two helpers parse a JSON reply, pass it on with a configuration
 * and the fixed script, and expect success or failure. Replies are built as text so that each case
 * can drop or mistype a single member.
 */
#include "vesko/evolution/domains/zir_trading/fitness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/codec/record.h"
#include "vesko/evolution/domains/zir_trading_fixtures.h"

namespace {

using zir_trading_testing::json;
namespace trading = vesko::evolution::domains::zir_trading;
using trading::JsonValue;
using trading::ZirTradingConfig;
using vesko::evolution::content::EvolveBlockScript;
using vesko::evolution::traits::EvaluationMetrics;

// One evolve block and four lines, which the features block_count and line_count must report as 1
// and 4; the final line end does not start a fifth line.
const EvolveBlockScript kScript("# === EVOLVE-BLOCK: entry ===\nBuy = 1;\n# === END EVOLVE-BLOCK ===\nSell = 0;\n");

// Figures are in percent, the drawdown is negative, and the trades are not in symbol order, so
// scaling, sign and sorting all show in the results.
constexpr const char* kPlainResult =
    R"({"metrics":{"SharpeRatio":1.2,"NetProfitPercent":15,"MaxSystemDrawdownPercent":-8,"CAR":10},)"
    R"("trades":[{"Symbol":"MSFT"},{"Symbol":"AAPL"},{"Symbol":"MSFT"}],"ticker_count":2})";

ZirTradingConfig with_validation(const std::string& validation) {
  ZirTradingConfig config;
  config.validation = json(validation);
  return config;
}

EvaluationMetrics fitness(const std::string& result, const ZirTradingConfig& config = {}, double stop = 0.0) {
  // The stop value is what the doctor gate would have handed over; it should reappear as
  // doctor_missing_stop_loss.
  auto metrics = trading::fitness_metrics(json(result), config, kScript, stop);
  EXPECT_TRUE(metrics.ok()) << (metrics.ok() ? "" : metrics.error().text());
  // On failure the default metrics let the helper return after the error text has been recorded.
  return metrics.ok() ? metrics.value() : EvaluationMetrics{};
}

// The counterpart of fitness(): expects an error and returns its text, or an empty string after
// recording an unexpected success.
std::string failure(const std::string& result, const ZirTradingConfig& config = {}) {
  auto metrics = trading::fitness_metrics(json(result), config, kScript, 0.0);
  EXPECT_FALSE(metrics.ok()) << result;
  return metrics.ok() ? std::string() : metrics.error().text();
}

// A result whose robustness report holds the score inputs, `benchmark` as
// its "benchmark_relative" members and `extra` report members.
std::string robust_result(const std::string& benchmark, const std::string& extra = "") {
  // Both arguments are pasted in as raw JSON. The benchmark text goes between braces and may be
  // empty, while a non-empty extra must begin with a comma, because it follows the closing brace
  // of benchmark_relative inside the report.
  return R"({"metrics":{"SharpeRatio":1.2},"ticker_count":2,"robustness":{"robust_score":0.7,)"
         R"("score_inputs":{"cv_test_sharpe_mean":0.5,"walk_forward_efficiency":0.8,)"
         R"("worst_regime_cv_test_sharpe":-0.25,"cv_test_car_mean":0.1,"cv_test_losing_fold_share":0.2,)"
         R"("cv_test_max_dd":0.15,"cv_test_num_trades":40},"benchmark_relative":{)" +
         benchmark + "}" + extra + "}}";
}

// Holds each member that version 3 requires. The null list of failures is deliberate: the member
// only has to be present.
constexpr const char* kFullBenchmark =
    R"("cv_excess_cagr_mean":0.03,"cv_information_ratio_mean":0.4,"qualifies":true,"benchmark_cv_max_dd":0.2,)"
    R"("qualification_failures":null)";

TEST(ZirTradingFitness, WithoutRobustnessSettingsTheFitnessIsTheSharpeRatio) {
  const EvaluationMetrics m = fitness(kPlainResult, {}, 1.0);
  EXPECT_TRUE(m.success);
  EXPECT_FALSE(m.error.has_value());
  EXPECT_DOUBLE_EQ(m.primary_score, 1.2);
  EXPECT_EQ(m.metrics.at("evaluation_engine_version"), 5.0);
  EXPECT_DOUBLE_EQ(m.metrics.at("sharpe"), 1.2);
  // Percentages become fractions: 15 gives 0.15, -8 gives -0.08 and a CAR of 10 gives 0.10.
  EXPECT_DOUBLE_EQ(m.metrics.at("total_return"), 0.15);
  EXPECT_DOUBLE_EQ(m.metrics.at("max_drawdown"), -0.08);
  EXPECT_DOUBLE_EQ(m.metrics.at("cagr"), 0.10);
  // The reply has no ratio of its own, so it is worked out from the percent figures as 10 / 8 =
  // 1.25.
  EXPECT_DOUBLE_EQ(m.metrics.at("calmar"), 1.25);
  EXPECT_EQ(m.metrics.at("num_trades"), 3.0);
  EXPECT_EQ(m.metrics.at("ticker_count"), 2.0);
  EXPECT_EQ(m.metrics.at("doctor_missing_stop_loss"), 1.0);
  // Counting the entries shows that nothing beyond the nine checked above was added.
  EXPECT_EQ(m.metrics.size(), 9u);  // no exposure, no robust metric
  EXPECT_DOUBLE_EQ(m.features.at("risk_adjusted"), 1.2);
  EXPECT_DOUBLE_EQ(m.features.at("drawdown"), -0.08);
  EXPECT_EQ(m.features.at("block_count"), 1.0);
  EXPECT_EQ(m.features.at("line_count"), 4.0);
  // Keys come out sorted although the first trade is MSFT, which keeps the text the same for any
  // order of trades.
  EXPECT_EQ(m.artifacts.at("closed_trades_by_symbol"), R"({"AAPL":1,"MSFT":2})");
  // Here an unset watchlist and unset validation are written as null, unlike in the
  // configuration's own JSON, where they are left out. The context thus names each setting even
  // when it is absent.
  EXPECT_EQ(m.artifacts.at("evaluation_context"),
            R"({"tickers":["AAPL","MSFT"],"watchlist":null,"fit_start":"2020-01-02","fit_end":"2020-06-30",)"
            R"("timeframe":"daily","initial_capital":10000.0,"provider":"csv","validation":null})");
  EXPECT_EQ(m.artifacts.size(), 2u);
}

TEST(ZirTradingFitness, CalmarDrawdownAndExposure) {
  struct Case {
    const char* metrics;
    double calmar;
    double max_drawdown;
  };
  // A given CAR/MDD wins over the quotient: 9 is kept although 10 / 8 would be 1.25. With a zero
  // or absent drawdown the ratio is 0 and no division by zero takes place, and a CAR given as a
  // string also leads to 0.
  const Case cases[] = {
      {R"({"CAR":10,"MaxSystemDrawdownPercent":-8,"CAR/MDD":9})", 9.0, -0.08},  // used as given
      {R"({"CAR":10,"MaxSystemDrawdownPercent":0})", 0.0, -0.0},
      {R"({"CAR":10})", 0.0, -0.0},
      {R"({"CAR":10,"MaxSystemDrawdownPercent":8})", 1.25, -0.08},  // the sign of the drawdown does not matter
      {R"({"CAR":"10","MaxSystemDrawdownPercent":-8})", 0.0, -0.08},  // a string counts as absent
  };
  for (const Case& c : cases) {
    const EvaluationMetrics m = fitness(std::string(R"({"ticker_count":1,"metrics":)") + c.metrics + "}");
    EXPECT_DOUBLE_EQ(m.metrics.at("calmar"), c.calmar) << c.metrics;
    EXPECT_DOUBLE_EQ(m.metrics.at("max_drawdown"), c.max_drawdown) << c.metrics;
    // EXPECT_DOUBLE_EQ treats 0.0 and -0.0 as equal, so the sign bit is checked separately. The
    // drawdown comes out as the negated magnitude, which makes even a missing one -0.0.
    EXPECT_TRUE(std::signbit(m.metrics.at("max_drawdown"))) << c.metrics;
    // An absent SharpeRatio and an absent list of trades both count as 0 and are not errors.
    EXPECT_EQ(m.metrics.at("sharpe"), 0.0);
    EXPECT_EQ(m.metrics.at("num_trades"), 0.0);
  }
  // Exposure appears only when the reply has it, and it stays in percent: 42.5, not 0.425.
  const EvaluationMetrics exposed = fitness(R"({"ticker_count":1,"metrics":{"ExposurePercent":42.5}})");
  EXPECT_EQ(exposed.metrics.at("exposure_percent"), 42.5);
}

TEST(ZirTradingFitness, UnusableResultsFail) {
  const std::string no_tickers =
      "backtest resolved 0 tickers for the configured universe/window (empty or stale watchlist?)";
  // An empty metrics object is enough to go on, but the ticker count must be a positive number:
  // zero, negative, string, null and missing all fail alike, even when trades are present. The
  // last row has neither metrics nor a count and reports the metrics, so they are checked first.
  const struct {
    const char* result;
    std::string text;
  } cases[] = {
      {R"({"metrics":{},"ticker_count":0,"trades":[{"Symbol":"A"}]})", no_tickers},
      {R"({"metrics":{},"ticker_count":-1})", no_tickers},
      {R"({"metrics":{},"ticker_count":"2"})", no_tickers},
      {R"({"metrics":{}})", no_tickers},
      {R"({"metrics":{},"ticker_count":null})", no_tickers},
      {R"({"ticker_count":2})", "zir_backtest returned no metrics"},
      {R"({"metrics":[1],"ticker_count":2})", "zir_backtest returned no metrics"},
      {R"([1])", "zir_backtest returned no metrics"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.result), c.text) << c.result;
}

TEST(ZirTradingFitness, ClosedTradesCountStringSymbolsAndListConfiguredTickersWithoutAWatchlist) {
  // Of the six entries only "b", "Z" and "B" have a string under the exact key Symbol. The number
  // 7, the lower-case key and the bare 5 are not counted for any symbol.
  const std::string result =
      R"({"metrics":{},"ticker_count":3,"trades":[{"Symbol":"b"},{"Symbol":7},{"symbol":"A"},5,{"Symbol":"Z"},)"
      R"({"Symbol":"B"}]})";
  ZirTradingConfig config;
  // The repeated "B" must not create a second entry or double its count.
  config.tickers = {"B", "A", "B", "Q"};
  const EvaluationMetrics listed = fitness(result, config);
  // Configured tickers without trades are listed with 0. Symbols are case-sensitive, so "B" and
  // "b" stay apart, and byte order puts capitals first.
  EXPECT_EQ(listed.artifacts.at("closed_trades_by_symbol"), R"({"A":0,"B":1,"Q":0,"Z":1,"b":1})");
  // The number of trades is the length of the list, so it includes the three entries without a
  // usable symbol.
  EXPECT_EQ(listed.metrics.at("num_trades"), 6.0);
  // With a watchlist the configured tickers are not the traded universe, so A and Q no longer
  // appear with 0.
  config.watchlist = "tech";
  const EvaluationMetrics watched = fitness(result, config);
  EXPECT_EQ(watched.artifacts.at("closed_trades_by_symbol"), R"({"B":1,"Z":1,"b":1})");
  // The context repeats the ticker list as configured, duplicates and order included, even though
  // a watchlist is set.
  EXPECT_EQ(watched.artifacts.at("evaluation_context"),
            R"({"tickers":["B","A","B","Q"],"watchlist":"tech","fit_start":"2020-01-02","fit_end":"2020-06-30",)"
            R"("timeframe":"daily","initial_capital":10000.0,"provider":"csv","validation":null})");
  // An object in place of the trades array gives no counts instead of an error.
  EXPECT_EQ(fitness(R"({"metrics":{},"ticker_count":1,"trades":{"Symbol":"A"}})", config)
                .artifacts.at("closed_trades_by_symbol"),
            "{}");
}

TEST(ZirTradingFitness, TheRobustScoreIsRequiredWhenRobustnessSettingsArePresent) {
  const ZirTradingConfig robust = with_validation(R"({"fitness_objective":"robust_score"})");
  const std::string missing =
      "Required robust_score report is missing. No comparable fitness score was produced; Sharpe fallback is "
      "disabled.";
  const std::string not_finite =
      "Required robust_score report has no finite numeric robust_score; refusing to substitute zero or Sharpe.";
  // The rows follow the order of the checks: a reported error first, then a missing report, then a
  // score that is no finite number, and the metrics last. In the second row the error wins
  // although a valid score is there. An error of null counts as none, and other values are quoted
  // as JSON text, which is why "boom" keeps its quotation marks.
  const struct {
    const char* result;
    std::string text;
  } cases[] = {
      {R"({"metrics":{},"ticker_count":1,"robustness_error":"boom"})",
       "Required robust_score evaluation failed: \"boom\". No comparable fitness score was produced; Sharpe "
       "fallback is disabled."},
      {R"({"robustness_error":{"code":3,"why":[1.5]},"robustness":{"robust_score":1}})",
       "Required robust_score evaluation failed: {\"code\":3,\"why\":[1.5]}. No comparable fitness score was "
       "produced; Sharpe fallback is disabled."},
      // Checked before the metrics: a result without either fails for the report.
      {R"({"ticker_count":1})", missing},
      {R"({"metrics":{},"ticker_count":1,"robustness_error":null,"robustness":[]})", missing},
      {R"({"metrics":{},"ticker_count":1,"robustness":{}})", not_finite},
      {R"({"metrics":{},"ticker_count":1,"robustness":{"robust_score":"1.0"}})", not_finite},
      {R"({"robustness":{"robust_score":1},"ticker_count":1})", "zir_backtest returned no metrics"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.result, robust), c.text) << c.result;

  // Without settings the report and its error are not looked at.
  EXPECT_DOUBLE_EQ(fitness(R"({"metrics":{"SharpeRatio":0.5},"ticker_count":1,"robustness_error":"boom"})")
                       .primary_score,
                   0.5);
}

TEST(ZirTradingFitness, TheRobustObjectiveScoresTheReport) {
  // The extra members cover the optional parts of the report: the holdout figure, the
  // per-observation Sharpe ratio, and score terms of mixed types.
  const EvaluationMetrics m =
      fitness(robust_result("", R"(,"headline":{"final_holdout_sharpe":1.1},"significance":)"
                                R"({"observed_sharpe_per_observation":0.04},"score_terms":{"x":0.5,"cost":-1,)"
                                R"("s":"str","o":{}})"),
              with_validation(R"({"fitness_objective":"robust_score"})"));
  // The score comes from the report, not from the Sharpe ratio of 1.2, which is still kept as a
  // plain metric further down.
  EXPECT_EQ(m.primary_score, 0.7);
  EXPECT_EQ(m.metrics.at("robust_score"), 0.7);
  // Version 1 marks the robust score, next to 2 and 3 for the two relative objectives, so scores
  // of different kinds can be told apart.
  EXPECT_EQ(m.metrics.at("fitness_version"), 1.0);
  EXPECT_EQ(m.metrics.count("benchmark_cv_excess_cagr"), 0u);
  EXPECT_EQ(m.metrics.at("cv_test_sharpe_mean"), 0.5);
  EXPECT_EQ(m.metrics.at("cv_test_num_trades"), 40.0);
  EXPECT_EQ(m.metrics.at("final_holdout_sharpe"), 1.1);
  EXPECT_EQ(m.metrics.at("fit_sharpe_per_observation"), 0.04);
  // Each numeric score term becomes a metric with the prefix score_term_, negative ones included.
  EXPECT_EQ(m.metrics.at("score_term_x"), 0.5);
  EXPECT_EQ(m.metrics.at("score_term_cost"), -1.0);
  // The string and object terms are skipped without an error; a sum of 0 shows that neither was
  // stored.
  EXPECT_EQ(m.metrics.count("score_term_s") + m.metrics.count("score_term_o"), 0u);
  EXPECT_EQ(m.features.at("worst_regime_cv_test_sharpe"), -0.25);
  EXPECT_EQ(m.features.at("walk_forward_efficiency"), 0.8);
  // The robustness features replace the plain ones, in line with the feature names the evaluator
  // announces for such runs.
  EXPECT_EQ(m.features.count("risk_adjusted"), 0u);
  EXPECT_DOUBLE_EQ(m.metrics.at("sharpe"), 1.2);
  // The whole report is kept as JSON text. The expected value is parsed and written by the same
  // codec, so the comparison covers content and member order but not spacing.
  EXPECT_EQ(m.artifacts.at("robustness_report"),
            quenlor::codec::to_json_text(json(robust_result("", R"(,"headline":{"final_holdout_sharpe":1.1},)"
                                                              R"("significance":{"observed_sharpe_per_observation":)"
                                                              R"(0.04},"score_terms":{"x":0.5,"cost":-1,"s":"str",)"
                                                              R"("o":{}})"))["robustness"]));
  EXPECT_EQ(m.artifacts.count("qualification_failures"), 0u);

  // No headline holdout, no inputs: no such metric, the inputs 0.
  const EvaluationMetrics bare = fitness(R"({"metrics":{},"ticker_count":1,"robustness_error":null,)"
                                         R"("robustness":{"robust_score":-2}})",
                                         with_validation("{}"));
  // Empty settings name no objective, yet they still require the report and use its score. A
  // negative score is valid and is not raised to zero.
  EXPECT_EQ(bare.primary_score, -2.0);
  EXPECT_EQ(bare.metrics.count("final_holdout_sharpe"), 0u);
  EXPECT_EQ(bare.metrics.at("walk_forward_efficiency"), 0.0);
  EXPECT_EQ(bare.features.at("walk_forward_efficiency"), 0.0);
}

TEST(ZirTradingFitness, BenchmarkRelativeObjectivesNeedTheirMetrics) {
  const ZirTradingConfig v1 = with_validation(R"({"fitness_objective":"benchmark_relative"})");
  const ZirTradingConfig v2 = with_validation(R"({"fitness_objective":"benchmark_relative_v2"})");

  // The first relative objective needs just these two figures; the qualification members may be
  // missing.
  const EvaluationMetrics first = fitness(robust_result(R"("cv_excess_cagr_mean":0.03,"cv_information_ratio_mean":0.4)"), v1);
  EXPECT_EQ(first.metrics.at("fitness_version"), 2.0);
  EXPECT_EQ(first.metrics.at("benchmark_cv_excess_cagr"), 0.03);
  EXPECT_EQ(first.metrics.at("benchmark_cv_information_ratio"), 0.4);
  EXPECT_EQ(first.metrics.count("qualifies_enhancement"), 0u);  // not read in version 2

  const EvaluationMetrics qualified = fitness(robust_result(kFullBenchmark), v2);
  EXPECT_EQ(qualified.metrics.at("fitness_version"), 3.0);
  // The boolean is stored as a number, 1.0 for true and 0.0 for false.
  EXPECT_EQ(qualified.metrics.at("qualifies_enhancement"), 1.0);
  EXPECT_EQ(qualified.metrics.at("benchmark_cv_max_dd"), 0.2);
  // A null member is kept as the text "null", which differs from a missing member: that one fails
  // in the last row of the table below.
  EXPECT_EQ(qualified.artifacts.at("qualification_failures"), "null");
  // Not qualifying is a result and not an error: the metrics are still produced, with the status 0
  // and the reasons kept as JSON text.
  const EvaluationMetrics failing = fitness(
      robust_result(R"("cv_excess_cagr_mean":0.03,"cv_information_ratio_mean":0.4,"qualifies":false,)"
                    R"("benchmark_cv_max_dd":0.2,"qualification_failures":["drawdown",{"n":2}])"),
      v2);
  EXPECT_EQ(failing.metrics.at("qualifies_enhancement"), 0.0);
  EXPECT_EQ(failing.artifacts.at("qualification_failures"), R"(["drawdown",{"n":2}])");

  // Each row removes or mistypes one required member. A wrong type counts as missing: the string
  // "0.03" is no figure, and a qualifies of 1 is no boolean. The first two rows use version 2 of
  // the fitness, the others version 3, which asks for the same two figures and then for the
  // status, the drawdown and the list of failures.
  const struct {
    const ZirTradingConfig* config;
    const char* benchmark;
    const char* text;
  } cases[] = {
      {&v1, R"("cv_information_ratio_mean":0.4)", "Missing benchmark relative metric: cv_excess_cagr_mean"},
      {&v1, R"("cv_excess_cagr_mean":"0.03","cv_information_ratio_mean":0.4)",
       "Missing benchmark relative metric: cv_excess_cagr_mean"},
      {&v2, R"("cv_excess_cagr_mean":0.03)", "Missing benchmark relative metric: cv_information_ratio_mean"},
      {&v2, R"("cv_excess_cagr_mean":0.03,"cv_information_ratio_mean":0.4,"benchmark_cv_max_dd":0.2,)"
            R"("qualification_failures":[])",
       "Missing benchmark qualification status"},
      {&v2, R"("cv_excess_cagr_mean":0.03,"cv_information_ratio_mean":0.4,"qualifies":1,"benchmark_cv_max_dd":0.2,)"
            R"("qualification_failures":[])",
       "Missing benchmark qualification status"},
      {&v2, R"("cv_excess_cagr_mean":0.03,"cv_information_ratio_mean":0.4,"qualifies":true,)"
            R"("qualification_failures":[])",
       "Missing benchmark CV drawdown"},
      {&v2, R"("cv_excess_cagr_mean":0.03,"cv_information_ratio_mean":0.4,"qualifies":true,"benchmark_cv_max_dd":0.2)",
       "Missing qualification failures"},
  };
  // The replies carry a valid robust_score of 0.7, so these failures also show that a relative
  // objective does not fall back to it.
  for (const auto& c : cases) EXPECT_EQ(failure(robust_result(c.benchmark), *c.config), c.text) << c.benchmark;
}

}  // namespace
