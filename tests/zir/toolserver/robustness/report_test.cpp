// The report's JSON form: member order, nulls, left-out keys and numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zir/toolserver/robustness/report.h"

// g++ 12 warns falsely about std::optional members of a report that is built
// in place and destroyed in the same function.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

using namespace zir::robustness;

// Lists the names in the order items() yields them, so comparing the result with a vector checks
// presence and order at once; lookups by name would pass for any order.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The sequence is part of the expectation. The relative block's test inserts into a copy by
// position, so a key added or moved ahead of "score_inputs" also shifts the offset used there.
const std::vector<std::string> kReportKeys{"schema_version",         "verdict",          "robust_score", "score_terms",
                                           "selection_bias_penalty", "cv_regimes",       "score_inputs", "headline",
                                           "walk_forward",           "regime_proxy",     "regimes",      "benchmark",
                                           "significance",           "cost_sensitivity", "hygiene",      "config"};

// An absent part is written in one of two ways: walk_forward keeps its key with null, while an
// unset benchmark_relative drops its key altogether.
TEST(ReportJson, SixteenKeysInOrderWithoutTheRelativeBlock) {
  RobustnessReport report;
  report.config = JsonValue::object();
  const JsonValue json = report_json(report);
  EXPECT_EQ(keys_of(json), kReportKeys);
  EXPECT_EQ(json["schema_version"], "1.2");
  EXPECT_TRUE(json["walk_forward"].is_null());
}

TEST(ReportJson, SeventeenKeysWithTheRelativeBlockAfterCvRegimes) {
  RobustnessReport report;
  // A default-constructed block is enough: the key appears because the optional is engaged,
  // whatever the block holds.
  report.benchmark_relative.emplace();
  const JsonValue json = report_json(report);
  std::vector<std::string> expected = kReportKeys;
  // Counting from 0, "cv_regimes" is at index 5, so inserting before index 6 puts the new key
  // between it and "score_inputs".
  expected.insert(expected.begin() + 6, "benchmark_relative");
  EXPECT_EQ(keys_of(json), expected);
}

TEST(ReportJson, RelativeBlockLeavesOutItsAbsentTail) {
  BenchmarkRelative relative;
  relative.version = "benchmark_relative_v1";
  relative.symbol = "SPY";
  // Comparing the whole text pins the defaults and the number form too: folds is an integer and
  // prints as 0, while doubles keep a fraction, as in 0.0 and the default exposure of 1.0.
  EXPECT_EQ(quenlor::codec::to_json_text(relative),
            R"({"version":"benchmark_relative_v1","symbol":"SPY","folds":0,"cv_excess_cagr_mean":0.0,)"
            R"("cv_information_ratio_mean":0.0,"positive_excess_cagr":false,"benchmark_exposure":1.0,)"
            R"("cost_bps_per_side":0.0})");
  // False is still a set value, so the key must appear; dropping it would make a failed
  // qualification look like one never judged.
  relative.qualifies = false;
  EXPECT_EQ(keys_of(quenlor::codec::to_json_value(relative)).back(), "qualifies");
  // Set after qualifies but expected before it: the output follows the record's member order, not
  // the order of assignment.
  relative.benchmark_cv_max_dd = 0.2;
  relative.qualification_failures = std::vector<std::string>{};
  const std::vector<std::string> keys = keys_of(quenlor::codec::to_json_value(relative));
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"benchmark_cv_max_dd", "qualifies", "qualification_failures"}));
}

TEST(ReportJson, NonFiniteNumbersAreNullAndPenaltiesKeepTheirSign) {
  RobustnessReport report;
  report.robust_score = std::numeric_limits<double>::quiet_NaN();
  report.headline.car = std::numeric_limits<double>::infinity();
  // Given as walk_forward, cv, cost and expected back as cost, cv, walk_forward: the terms are
  // written sorted by name. The minus sign of -0.0 must survive as well.
  report.score_terms = {{"walk_forward", 0.1}, {"cv", 0.2}, {"cost", -0.0}};
  const std::string text = report_json_text(report);
  EXPECT_NE(text.find(R"("robust_score":null)"), std::string::npos);
  // The quote before car matters: without it the search would also match the end of
  // "excess_car":null, and the check could pass on another member.
  EXPECT_NE(text.find(R"("car":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("score_terms":{"cost":-0.0,"cv":0.2,"walk_forward":0.1})"), std::string::npos);
  EXPECT_EQ(report_json(report)["score_terms"].dump(), R"({"cost":-0.0,"cv":0.2,"walk_forward":0.1})");
}

// Optional blocks are filled in first, since an absent one has no keys to compare. The key lists
// are compared in full, so adding, renaming or moving a member of these records means changing the
// list here too.
TEST(ReportJson, NestedRecordsInDeclaredOrder) {
  RobustnessReport report;
  report.walk_forward.emplace();
  report.walk_forward->fold_metrics.push_back(FoldMetrics{});
  report.significance.sharpe_ci95 = std::vector<double>{-0.1, 0.3};
  report.cost_sensitivity.sweep = {CostPoint{1.0, 0.5}};
  report.benchmark.spy_reference = SpyReference{};
  const JsonValue json = report_json(report);
  EXPECT_EQ(keys_of(json["verdict"]), (std::vector<std::string>{"primary", "flags", "suppressed_checks"}));
  EXPECT_EQ(keys_of(json["score_inputs"]),
            (std::vector<std::string>{"cv_test_sharpe_mean", "walk_forward_efficiency", "cv_test_car_mean",
                                      "cv_test_losing_fold_share", "worst_regime_cv_test_sharpe", "cv_test_max_dd",
                                      "cv_test_num_trades", "cv_test_cost_fragility", "num_trials"}));
  EXPECT_EQ(keys_of(json["headline"]),
            (std::vector<std::string>{"train_sharpe", "cv_test_sharpe_mean", "final_holdout_sharpe", "holdout_cv_ratio",
                                      "car", "max_dd_pct", "num_trades"}));
  // An unset headline figure keeps its key with null, unlike the tail of the relative block.
  EXPECT_TRUE(json["headline"]["train_sharpe"].is_null());
  EXPECT_EQ(keys_of(json["walk_forward"]),
            (std::vector<std::string>{"scheme", "folds", "fold_metrics", "test_sharpe_mean", "test_sharpe_std",
                                      "worst_fold_sharpe", "efficiency", "raw_test_train_ratio"}));
  EXPECT_EQ(keys_of(json["walk_forward"]["fold_metrics"][0]),
            (std::vector<std::string>{"start_date", "end_date", "train_sharpe", "test_sharpe", "test_car", "max_dd",
                                      "num_trades", "num_returns", "excess_car", "information_ratio"}));
  EXPECT_EQ(keys_of(json["regime_proxy"]), (std::vector<std::string>{"symbol", "selection", "available", "source_bars",
                                                                     "strategy_bars", "dates_intersected"}));
  EXPECT_EQ(
      keys_of(json["benchmark"]),
      (std::vector<std::string>{"mode", "reason", "excess_car", "information_ratio", "beta", "benchmark_bars_covered",
                                "strategy_bars", "dates_intersected", "forward_filled_bars", "spy_reference"}));
  EXPECT_EQ(keys_of(json["benchmark"]["spy_reference"]),
            (std::vector<std::string>{"car", "sharpe", "informational_only"}));
  EXPECT_EQ(keys_of(json["significance"]),
            (std::vector<std::string>{"min_trades", "passed", "deflated_sharpe", "observed_sharpe_per_observation",
                                      "psr", "sharpe_ci95", "num_trials", "n_returns", "skew", "kurtosis", "method"}));
  EXPECT_EQ(json["significance"]["sharpe_ci95"].dump(), "[-0.1,0.3]");
  EXPECT_EQ(keys_of(json["cost_sensitivity"]),
            (std::vector<std::string>{"commission_mode", "commission_amount", "commission_unit", "evaluated", "reason",
                                      "base_bps", "base_source", "sweep"}));
  EXPECT_EQ(json["cost_sensitivity"]["sweep"].dump(), R"([{"mult":1.0,"sharpe":0.5}])");
  EXPECT_EQ(keys_of(json["hygiene"]), (std::vector<std::string>{"final_holdout_withheld", "rth_enforced",
                                                                "future_fn_flags", "missing_stop_loss", "provider"}));
}

TEST(ReportJson, RegimeRecordsInDeclaredOrder) {
  // Values are given by position, so swapping two members of one type would still compile; the
  // expected text ties each value to its name. Here 3 is num_trades and the nullopt is win_rate.
  RegimeMetrics whole{"bull", 1.0, 0.1, 3, std::nullopt, 2.5, true};
  EXPECT_EQ(
      quenlor::codec::to_json_text(whole),
      R"({"regime":"bull","sharpe":1.0,"car":0.1,"num_trades":3,"win_rate":null,"avg_pnl":2.5,"approximate":true})");
  // The positions differ from RegimeMetrics: 15 is num_returns, the nullopt is num_trades, and the
  // flag comes before the last number instead of after it.
  CvRegimeMetrics cv{"low_vol", 0.8, 0.4, 15, std::nullopt, true, 0.5};
  EXPECT_EQ(quenlor::codec::to_json_text(cv),
            R"({"regime":"low_vol","sharpe":0.8,"score_sharpe":0.4,"num_returns":15,"num_trades":null,)"
            R"("approximate":true,"reliability":0.5})");
}

TEST(ReportJson, ConfigIsWrittenAsHandedOver) {
  RobustnessReport report;
  // "z" stands before "a", so sorting the keys, as happens to score_terms, would change the text,
  // and so would filling in defaults or turning 1 into 1.0.
  report.config = JsonValue::parse(R"({"z":1,"a":[true,null],"wf_folds":3})");
  EXPECT_EQ(report_json(report)["config"].dump(), R"({"z":1,"a":[true,null],"wf_folds":3})");
}

}  // namespace
