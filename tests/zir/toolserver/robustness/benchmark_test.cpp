// Return arithmetic, the benchmark section, relative folds and the
// benchmark-relative scores.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scripted_runner.h"
#include "table_support.h"
#include "zir/toolserver/robustness/benchmark.h"
#include "zir/toolserver/robustness/stats.h"

namespace {

using namespace robustness_test;


// The first bar has no predecessor and returns 0. From 100 to 0 gives -1, and the step from 0 to
// 50 gives 0 where a division would give infinity. The result is as long as the input, so returns
// stay aligned with their dates.
TEST(Returns, PerBarReturnsGuardAZeroPrice) {
  EXPECT_EQ(per_bar_returns(std::vector<double>{100, 0, 50}), (std::vector<double>{0, -1, 0}));
  // The expected value is written as a ratio less one because the comparison is exact; 10.0 /
  // 100.0 may round differently.
  EXPECT_EQ(per_bar_returns(std::vector<double>{100, 110}), (std::vector<double>{0, 110.0 / 100.0 - 1}));
  EXPECT_TRUE(per_bar_returns(std::vector<double>{}).empty());
}

// The exponent is 252 divided by the number of returns, and the leading 0 counts as one of them:
// two returns give 252 / 2 = 126.
TEST(Returns, AnnualisedGrowthCountsTheLeadingZero) {
  EXPECT_EQ(annualized_car(std::vector<double>{0, 0.01}), std::pow(1.01, 126.0) - 1);
  // A return of -1.5 makes the growth product -0.5, which has no real fractional power, so the
  // result is pinned to a total loss of -1.
  EXPECT_EQ(annualized_car(std::vector<double>{-1.5}), -1);
  EXPECT_EQ(annualized_car(std::vector<double>{-1.0, 0.5}), -1);  // a product of exactly 0
  EXPECT_EQ(annualized_car(std::vector<double>{}), 0);
}

// Fewer than two returns, or returns without deviation, give 0 and not a division by zero.
TEST(Returns, AnnualisedSharpe) {
  EXPECT_EQ(annualized_sharpe(std::vector<double>{0.01}), 0);
  EXPECT_EQ(annualized_sharpe(std::vector<double>{0.01, 0.01, 0.01}), 0);  // no deviation
  // The deviation is the population one: 0.01 and 0.03 lie 0.01 away from their mean 0.02. The
  // sample form would give about 0.014.
  EXPECT_DOUBLE_EQ(annualized_sharpe(std::vector<double>{0.01, 0.03}), 0.02 / 0.01 * std::sqrt(252.0));
  EXPECT_EQ(kAnnualisation, std::sqrt(252.0));
}

MarketSeries series_of(const std::string& symbol, std::vector<Date> dates, std::vector<double> closes) {
  return MarketSeries{symbol, std::move(dates), std::move(closes)};
}

// Each strategy date takes the latest close on or before it: d3 repeats the 11 of d2, and d7
// repeats the 13 of d6. A later close is never carried back, which is why d0 stays NaN.
TEST(AlignMarketCloses, AsOfJoinWithCounts) {
  const std::vector<Date> d = daily_dates(make_date(2024, 1, 1), 8);
  // Series on d1, d2, d4, d6; strategy on d0..d7.
  const MarketSeries series = series_of("SPY", {d[1], d[2], d[4], d[6]}, {10, 11, 12, 13});
  const auto aligned = align_market_closes(series, d);
  ASSERT_TRUE(aligned.has_value());
  ASSERT_EQ(aligned->closes.size(), 8u);
  EXPECT_TRUE(std::isnan(aligned->closes[0]));  // before the first series date
  // NaN equals nothing, itself included, so the first element is checked alone and only the rest
  // are compared as a list.
  EXPECT_EQ(std::vector<double>(aligned->closes.begin() + 1, aligned->closes.end()),
            (std::vector<double>{10, 11, 11, 12, 12, 13, 13}));
  EXPECT_EQ(aligned->dates_intersected, 4u);
  EXPECT_EQ(aligned->forward_filled_bars, 3u);  // d3, d5, d7; d0 had nothing to fill
}

// An empty series and one whose dates and closes differ in number both give no alignment at all,
// not one full of NaN.
TEST(AlignMarketCloses, UnusableSeries) {
  const std::vector<Date> d = daily_dates(make_date(2024, 1, 1), 3);
  EXPECT_FALSE(align_market_closes(series_of("SPY", {}, {}), d).has_value());
  EXPECT_FALSE(align_market_closes(series_of("SPY", {d[0], d[1]}, {1}), d).has_value());
}

ValidationConfig with_mode(BenchmarkMode mode) {
  ValidationConfig config;
  config.benchmark_mode = mode;
  return config;
}

// The expected figures are computed again here from the same prices, so the test fixes the
// definitions of excess growth, information ratio and beta.
TEST(BuildBenchmark, SpyAgainstTheStrategy) {
  const std::vector<Date> d = daily_dates(make_date(2024, 1, 1), 5);
  const RunOutcome outcome = outcome_of(d, {100, 101, 103, 102, 105});
  const std::vector<double> returns = per_bar_returns(outcome.equity);
  const MarketSeries spy = series_of("SPY", d, {400, 402, 401, 405, 410});
  const auto aligned = align_market_closes(spy, d);
  const Benchmark benchmark = build_benchmark(with_mode(BenchmarkMode::Spy), returns, outcome, &*aligned, 5);

  const std::vector<double> b = per_bar_returns(std::vector<double>{400, 402, 401, 405, 410});
  std::vector<double> excess;
  // Bar 0 contributes an excess of 0, because both return lists start with 0, and it counts in the
  // mean and the deviation below.
  for (std::size_t i = 0; i < 5; ++i) excess.push_back(returns[i] - b[i]);
  EXPECT_EQ(benchmark.mode, "spy");
  EXPECT_FALSE(benchmark.reason.has_value());
  // An exact comparison: the strategy side is the run's own car as reported, not one recomputed
  // from its returns.
  EXPECT_EQ(benchmark.excess_car, outcome.car - annualized_car(b));
  EXPECT_DOUBLE_EQ(*benchmark.information_ratio, mean(excess) / population_std(excess) * kAnnualisation);
  double cov = 0;
  double var = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    cov += (returns[i] - mean(returns)) * (b[i] - mean(b));
    var += (b[i] - mean(b)) * (b[i] - mean(b));
  }
  // Both sums would be divided by the same number of bars, so the division cancels and is left
  // out.
  EXPECT_DOUBLE_EQ(*benchmark.beta, cov / var);
  EXPECT_EQ(benchmark.benchmark_bars_covered, 5u);
  EXPECT_EQ(benchmark.dates_intersected, 5u);
  EXPECT_EQ(benchmark.forward_filled_bars, 0u);
  EXPECT_EQ(benchmark.strategy_bars, 5u);
  ASSERT_TRUE(benchmark.spy_reference.has_value());
  // The reference drops the leading 0, unlike the excess growth above. Five closes make four
  // returns, hence the exponent 252 / 4 = 63 in the next check and not 252 / 5.
  const std::vector<double> spy_returns(b.begin() + 1, b.end());
  EXPECT_DOUBLE_EQ(benchmark.spy_reference->car, std::pow(410.0 / 400.0, 252.0 / 4) - 1);
  EXPECT_EQ(benchmark.spy_reference->sharpe, annualized_sharpe(spy_returns));
  EXPECT_TRUE(benchmark.spy_reference->informational_only);
}

// The series starts at d1, so bar 0 has no close. A single uncovered bar is enough to withhold all
// the relative figures and to report zero intersected dates, although four dates do match.
TEST(BuildBenchmark, SeriesStartingLateIsUnalignedButStillAReference) {
  const std::vector<Date> d = daily_dates(make_date(2024, 1, 1), 5);
  const RunOutcome outcome = outcome_of(d, {100, 101, 103, 102, 105});
  const MarketSeries spy = series_of("SPY", {d[1], d[2], d[3], d[4]}, {402, 401, 405, 410});
  const auto aligned = align_market_closes(spy, d);
  const Benchmark benchmark =
      build_benchmark(with_mode(BenchmarkMode::Spy), per_bar_returns(outcome.equity), outcome, &*aligned, 5);
  EXPECT_EQ(benchmark.reason, "benchmark series unavailable or unaligned");
  EXPECT_FALSE(benchmark.excess_car || benchmark.information_ratio || benchmark.beta);
  EXPECT_EQ(benchmark.dates_intersected, 0u);
  EXPECT_EQ(benchmark.strategy_bars, 5u);
  ASSERT_TRUE(benchmark.spy_reference.has_value());  // unchecked: the leading NaN makes it NaN
  EXPECT_TRUE(std::isnan(benchmark.spy_reference->car));
}

// Modes other than Spy compute no relative figures but still show SPY as a reference. The second
// row checks that a configured reason replaces the built-in one.
TEST(BuildBenchmark, OtherModesExplainThemselves) {
  const std::vector<Date> d = daily_dates(make_date(2024, 1, 1), 3);
  const RunOutcome outcome = outcome_of(d, {100, 101, 103});
  const auto aligned = align_market_closes(series_of("SPY", d, {1, 2, 3}), d);
  struct Row {
    BenchmarkMode mode;
    std::optional<std::string> reason_setting;
    const char* text;
    const char* reason;
  };
  const Row rows[] = {
      {BenchmarkMode::NoneWithReason, std::nullopt, "none_with_reason",
       "dynamic per-session universe has no buy-and-hold analog"},
      {BenchmarkMode::NoneWithReason, "intraday universe", "none_with_reason", "intraday universe"},
      {BenchmarkMode::PointInTimeEqualWeight, std::nullopt, "point_in_time_equal_weight",
       "equal-weight benchmark not computed in v1; SPY shown as reference"},
      {BenchmarkMode::StaticTickerEqualWeight, std::nullopt, "static_ticker_equal_weight",
       "equal-weight benchmark not computed in v1; SPY shown as reference"},
  };
  for (const Row& row : rows) {
    ValidationConfig config = with_mode(row.mode);
    config.benchmark_reason = row.reason_setting;
    const Benchmark benchmark = build_benchmark(config, per_bar_returns(outcome.equity), outcome, &*aligned, 3);
    EXPECT_EQ(benchmark.mode, row.text);
    EXPECT_EQ(benchmark.reason, row.reason);
    EXPECT_FALSE(benchmark.excess_car || benchmark.information_ratio || benchmark.beta);
    // The counts are unsigned, so their sum can be 0 only if each of them is 0.
    EXPECT_EQ(benchmark.benchmark_bars_covered + benchmark.dates_intersected + benchmark.forward_filled_bars, 0u);
    EXPECT_EQ(benchmark.strategy_bars, 3u);
    EXPECT_TRUE(benchmark.spy_reference.has_value());
  }
  // A null pointer stands for having no series: the reason is the same as for an unaligned one,
  // but there is no reference either.
  const Benchmark without = build_benchmark(with_mode(BenchmarkMode::Spy), {}, outcome, nullptr, 3);
  EXPECT_EQ(without.reason, "benchmark series unavailable or unaligned");
  EXPECT_FALSE(without.spy_reference.has_value());
}

const char* const kDatesError = "benchmark_relative requires identical ordered daily dates and finite positive equity";

// Each row breaks one rule and expects the same message, so the name is printed to tell which row
// failed.
TEST(RelativeFold, Preconditions) {
  const std::vector<Date> d = daily_dates(make_date(2024, 1, 1), 4);
  const RunOutcome good = outcome_of(d, {100, 101, 102, 103});
  struct Row {
    const char* name;
    RunOutcome strategy;
    RunOutcome benchmark;
  };
  // The altered runs start as copies of the valid one, so the change made here is the only reason
  // for a refusal.
  RunOutcome reversed = good;
  std::swap(reversed.dates[1], reversed.dates[2]);
  RunOutcome repeated = good;
  repeated.dates[2] = repeated.dates[1];
  RunOutcome zero = good;
  zero.equity[2] = 0;
  RunOutcome nan = good;
  nan.equity[1] = kNan;
  RunOutcome short_equity = good;
  short_equity.equity.pop_back();
  RunOutcome shifted = outcome_of(daily_dates(make_date(2024, 1, 2), 4), {100, 101, 102, 103});
  // Reversed and repeated dates are passed on both sides, so the two runs agree with each other
  // and only the order is at fault. The shifted run has valid dates of its own that differ from
  // the other side's. Bad equity is tried on the strategy side and on the benchmark side.
  const Row rows[] = {
      {"two dates", outcome_of({d[0], d[1]}, {1, 2}), outcome_of({d[0], d[1]}, {1, 2})},
      {"dates out of order", reversed, reversed},
      {"a repeated date", repeated, repeated},
      {"different dates", good, shifted},
      {"zero equity", good, zero},
      {"NaN equity", nan, good},
      {"equity shorter than dates", short_equity, good},
  };
  for (const Row& row : rows) {
    const auto result = relative_fold(row.strategy, row.benchmark);
    // ASSERT, because error() is read next and has a meaning only for a failed result.
    ASSERT_FALSE(result.ok()) << row.name;
    EXPECT_EQ(result.error(), kDatesError) << row.name;
  }
}

// The pair holds the excess annual growth first and the information ratio second.
TEST(RelativeFold, IdenticalRunsGiveZeroAndConstantActiveReturnGivesTwenty) {
  const std::vector<Date> d = daily_dates(make_date(2024, 1, 1), 5);
  const RunOutcome a = outcome_of(d, {100, 101, 103, 102, 105});
  const auto same = relative_fold(a, a);
  ASSERT_TRUE(same.ok());
  // A run against itself has no mean active return and no deviation; that 0 / 0 is defined as 0
  // and must not come out as NaN.
  EXPECT_EQ(same->first, 0);
  EXPECT_EQ(same->second, 0);

  // Strategy returns 2% a bar, benchmark 1%: a constant active return.
  const RunOutcome up2 = outcome_of(d, cycling_equity(5, {0.02}));
  const RunOutcome up1 = outcome_of(d, cycling_equity(5, {0.01}));
  const auto ahead = relative_fold(up2, up1);
  ASSERT_TRUE(ahead.ok());
  // Without deviation the ratio would be infinite, so it takes the limit 20 with the sign of the
  // mean; the swapped call below gives -20.
  EXPECT_EQ(ahead->second, 20);
  // The leading bar is not counted here: four steps of 2% raised to 252 / 4 give 1.02^252, about
  // 147. The tolerance is scaled to that size, since an absolute 1e-6 would be very tight for such
  // numbers.
  EXPECT_NEAR(ahead->first, std::pow(1.02, 252) - std::pow(1.01, 252), 1e-6 * std::pow(1.02, 252));
  EXPECT_EQ(relative_fold(up1, up2)->second, -20);
}

TEST(RelativeFold, InformationRatioIsClampedAndGrowthMustBeFinite) {
  const std::vector<Date> d = daily_dates(make_date(2024, 1, 1), 5);
  const RunOutcome steady = outcome_of(d, cycling_equity(5, {0.01}));
  const RunOutcome noisy = outcome_of(d, cycling_equity(5, {0.05, 0.051}));
  // Active returns alternate near 0.04 and 0.041, so the mean is about 0.0405 and the deviation
  // about 0.0005. Their ratio of 81 times sqrt(252) is roughly 1286, cut to 20.
  EXPECT_EQ(relative_fold(noisy, steady)->second, 20);  // mu / sigma x sqrt(252) far above 20
  // Annual growth overflows to infinity over a short window of huge gains.
  const RunOutcome rocket = outcome_of(d, {1, 1e10, 1e20, 1e30, 1e40});
  // Growth of 1e40 over four steps is raised to 252 / 4 = 63, about 1e2520, far beyond the largest
  // double. Such a fold is an error; the infinity is not handed on.
  const auto result = relative_fold(rocket, steady);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "benchmark_relative produced nonfinite fold metrics");
}

// The benchmark drawdown and the qualification verdict stay unset, so a test that needs them has
// to fill them in itself.
BenchmarkRelative relative(double excess, double ir) {
  BenchmarkRelative out;
  out.version = "benchmark_relative_v2";
  out.symbol = "SPY";
  out.folds = 3;
  out.cv_excess_cagr_mean = excess;
  out.cv_information_ratio_mean = ir;
  // Strictly above zero: an excess of exactly 0 counts as not positive, which the score bands
  // depend on.
  out.positive_excess_cagr = excess > 0;
  return out;
}

// Leaving out the fragility means it was not measured, which costs nothing in the scores.
ScoreInputs score_inputs(double dd, std::uint64_t trades, std::uint64_t min_trades,
                         std::optional<double> fragility = std::nullopt) {
  ScoreInputs in;
  in.cv_test_max_dd = dd;
  in.cv_test_num_trades = trades;
  in.min_trades = min_trades;
  in.cv_test_cost_fragility = fragility;
  return in;
}

TEST(RelativeScore, EdgeLessPenalties) {
  const RobustScoreWeights w;
  // Both halves pass through tanh, which keeps the edge between -1 and 1 however large the inputs
  // are. Here it is about 0.5 * 0.197 + 0.5 * 0.462 = 0.330.
  const double edge = 0.5 * std::tanh(0.2) + 0.5 * std::tanh(0.5 * 1.0);
  // The penalties are 0.05 for drawdown, 0.25 for trades, since 15 of 30 is a shortfall of one
  // half, and 0.2 for fragility. Together they take 0.5 off the edge, leaving about -0.17.
  EXPECT_DOUBLE_EQ(relative_score(relative(0.2, 1.0), score_inputs(0.1, 15, 30, 0.4), w),
                   edge - 0.5 * 0.1 - 0.5 * 0.5 - 0.5 * 0.4);
  // Without positive excess growth the edge cannot count for more than 0.
  BenchmarkRelative behind = relative(-0.1, 3.0);
  // The raw edge is about -0.05 + 0.45 = 0.40, because the high information ratio outweighs the
  // lost growth; it is cut to 0.
  EXPECT_DOUBLE_EQ(relative_score(behind, score_inputs(0, 30, 30), w), 0.0);
  // The cut works from above only, so a negative edge keeps its value.
  EXPECT_LT(relative_score(relative(-0.1, -1.0), score_inputs(0, 30, 30), w), 0.0);
  // No minimum: no trade penalty.
  EXPECT_DOUBLE_EQ(relative_score(relative(0.2, 1.0), score_inputs(0, 0, 0), w), edge);
}

TEST(RelativeV2, QualificationFailuresInOrder) {
  BenchmarkRelative r = relative(-0.1, -0.2);
  r.benchmark_cv_max_dd = 0.1;
  // An empty return means the checks could be carried out, not that the run qualifies; the verdict
  // and its reasons are written into r.
  EXPECT_FALSE(qualify_relative_v2(r, score_inputs(0.3, 5, 30)).has_value());
  EXPECT_EQ(r.qualifies, false);
  // All failures are collected, not just the first, in the fixed order growth, information ratio,
  // drawdown, trades.
  EXPECT_EQ(r.qualification_failures,
            (std::vector<std::string>{"nonpositive_cv_excess_cagr", "nonpositive_cv_information_ratio",
                                      "cv_drawdown_exceeds_benchmark", "insufficient_cv_trades"}));

  BenchmarkRelative good = relative(0.1, 0.5);
  good.benchmark_cv_max_dd = 0.3;
  EXPECT_FALSE(qualify_relative_v2(good, score_inputs(0.3, 30, 30)).has_value());  // equal drawdowns pass
  EXPECT_EQ(good.qualifies, true);
  // A pass stores an empty list and does not leave the member unset; the v2 score treats the two
  // differently.
  EXPECT_EQ(good.qualification_failures, std::vector<std::string>{});
}

// A drawdown that was never set has its own message, while a NaN in any of the four inputs tried
// here shares a second one.
TEST(RelativeV2, QualificationNeedsFiniteInputs) {
  BenchmarkRelative missing = relative(0.1, 0.5);
  EXPECT_EQ(qualify_relative_v2(missing, score_inputs(0.1, 30, 30)), "missing benchmark CV drawdown");
  const char* const finite = "benchmark_relative_v2 requires finite qualification inputs";
  BenchmarkRelative r = relative(0.1, 0.5);
  r.benchmark_cv_max_dd = kNan;
  EXPECT_EQ(qualify_relative_v2(r, score_inputs(0.1, 30, 30)), finite);
  // Each step repairs the previous defect before adding the next, so every refusal has a single
  // cause. The same r is used throughout, and the order of these lines matters.
  r.benchmark_cv_max_dd = 0.2;
  EXPECT_EQ(qualify_relative_v2(r, score_inputs(kNan, 30, 30)), finite);
  EXPECT_EQ(qualify_relative_v2(r, score_inputs(0.1, 30, 30, kNan)), finite);
  r.cv_information_ratio_mean = kNan;
  EXPECT_EQ(qualify_relative_v2(r, score_inputs(0.1, 30, 30)), finite);
  // After repeated refusals the verdict is still unset: an error must not leave behind something
  // that reads as a judgement.
  EXPECT_FALSE(r.qualifies.has_value());
}

// The bands keep the groups apart: without positive excess growth the score is -2 or lower, a
// qualified run here scores above 1, and an unqualified one lies between them.
TEST(RelativeV2, ScoreBands) {
  // Non-positive excess growth: tanh(x) - 2.
  EXPECT_EQ(relative_v2_score(relative(0.0, 5.0), score_inputs(0, 0, 0)), -2.0);
  // The information ratio of 5 plays no part in this band; the score is about -0.462 - 2 = -2.462.
  EXPECT_EQ(relative_v2_score(relative(-0.5, 5.0), score_inputs(0, 0, 0)), std::tanh(-0.5) - 2.0);

  const double edge = 0.5 * std::tanh(0.2) + 0.5 * std::tanh(0.5 * 0.8);
  BenchmarkRelative qualified = relative(0.2, 0.8);
  qualified.qualifies = true;
  qualified.qualification_failures = std::vector<std::string>{};
  EXPECT_DOUBLE_EQ(relative_v2_score(qualified, score_inputs(0, 0, 0)), 1.0 + edge);
  // Here the penalties scale the edge and are not subtracted from the score: 0.25 * (0.2 + 0.4) =
  // 0.15 is taken off, so an edge of about 0.289 gives about 1.245, still above 1.
  EXPECT_DOUBLE_EQ(relative_v2_score(qualified, score_inputs(0.2, 0, 0, 0.4)), 1.0 + edge * (1 - 0.25 * 0.6));

  BenchmarkRelative unqualified = relative(0.2, 0.8);
  unqualified.qualifies = false;
  unqualified.qualification_failures = std::vector<std::string>{"a", "b", "c", "d"};
  // Each failure costs a third of 0.5 and the count stops at three, so four failures cost 0.5 as
  // well: about 0.144 - 0.5 = -0.356. A single failure below gives about -0.022.
  EXPECT_DOUBLE_EQ(relative_v2_score(unqualified, score_inputs(0, 0, 0)), 0.5 * edge - 0.5);
  unqualified.qualification_failures = std::vector<std::string>{"a"};
  EXPECT_DOUBLE_EQ(relative_v2_score(unqualified, score_inputs(0, 0, 0)), 0.5 * edge - 0.5 / 3);
  unqualified.qualification_failures.reset();  // counts as three
  EXPECT_DOUBLE_EQ(relative_v2_score(unqualified, score_inputs(0, 0, 0)), 0.5 * edge - 0.5);
}

// Vertical tab and form feed are trimmed like spaces, text made only of spaces becomes empty, and
// a space inside the symbol stays.
TEST(TrimWhiteSpace, AsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" SPY "), "SPY");
  EXPECT_EQ(trim_white_space("\t\nQQQ\r\f\v"), "QQQ");
  EXPECT_EQ(trim_white_space("  "), "");
  EXPECT_EQ(trim_white_space("A B"), "A B");
}

}  // namespace
