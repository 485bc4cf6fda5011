// run_protocol against a scripted runner: the order of runner calls, what
// each validation mode fills, the fatal and the tolerated failures, costs,
// benchmarks, the benchmark-relative objectives and the report they make.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "scripted_runner.h"
#include "zir/toolserver/robustness/protocol.h"
#include "zir/toolserver/robustness/stats.h"

namespace {

using namespace robustness_test;

// Runs the robustness protocol on a synthetic 60-day strategy and compares the report with figures
// worked out again from the same data. A test adjusts config_ and the hooks of runner_, then calls
// run when it expects an error or run_ok when it expects a report. The runner answers requests for
// date windows, market series and benchmark runs and notes them in its log, so both the results
// and the order of the calls can be checked. That log keeps growing over several runs within a
// test, so a test that counts calls after a second run clears it first. Expected values are mostly
// recomputed from slices of the full run instead of being written out as numbers.
class ProtocolTest : public ::testing::Test {
 protected:
  ProtocolTest() : dates_(daily_dates(make_date(2024, 1, 1), 60)), runner_(make_full()) {
    // SPY from 20 days before the run to its end.
    MarketSeries spy{"SPY", daily_dates(make_date(2023, 12, 12), 80), {}};
    for (std::size_t i = 0; i < spy.dates.size(); ++i) {
      // A steady rise of 0.5 a day with a three-day ripple: 401.5, 400.0, 400.5, then 403.0. The
      // ripple gives the daily returns some spread, which ratios that divide by a deviation need.
      spy.closes.push_back(400.0 + 0.5 * static_cast<double>(i) + ((i % 3 == 0) ? 1.5 : -0.5));
    }
    runner_.set_series(spy);
    // The default minimum of 30 trades is out of reach here: the full run has 20 trades and the
    // five test windows together 12. With a floor of 3 the tests can look at other findings than
    // low significance.
    config_.min_trades = 3;
  }

  RunOutcome make_full() {
    std::vector<TradeLite> trades;
    // A trade on every third date from index 2 to 59, 20 in all. The index alternates between even
    // and odd, so wins of 12 and losses of 5 take turns and any longer window holds both.
    for (std::size_t i = 2; i < dates_.size(); i += 3) trades.push_back({dates_[i], i % 2 == 0 ? 12.0 : -5.0});
    return outcome_of(dates_, cycling_equity(dates_.size(), {0.012, -0.004, 0.007, -0.002, 0.005}), trades);
  }

  // The configuration is turned into JSON at the time of the call, so the copy passed for the
  // report matches whatever the test has set in config_ by then.
  Fallible<RobustnessReport> run() {
    return run_protocol(validation_config_json(config_), runner_.full(), config_, runner_);
  }

  RobustnessReport run_ok() {
    Fallible<RobustnessReport> report = run();
    // gtest's ASSERT macros work only in functions that return void, so the error is recorded with
    // ADD_FAILURE and an empty report is returned to the caller.
    if (!report.ok()) ADD_FAILURE() << report.error();
    return report.ok() ? std::move(report).value() : RobustnessReport{};
  }

  std::string d(std::size_t i) const { return format_date(dates_[i]); }
  // Builds the log line of one window run from date indexes, both ends included. The cost
  // multiplier is text because it is compared as text, for example "x2".
  std::string window(std::size_t first, std::size_t last, const char* mult = "1") const {
    return "run_window " + d(first) + " " + d(last) + " x" + mult;
  }
  // The questions that close a successful run. With cost sensitivity on, has_nonzero_costs is
  // asked here a second time, after the one that comes before the cost sweep.
  static std::vector<std::string> hygiene_calls(bool cost_sensitivity = true) {
    std::vector<std::string> out{"rth_enforced", "future_fn_flags", "missing_stop_loss", "provider",
                                 "native_cost_base"};
    if (cost_sensitivity) out.emplace_back("has_nonzero_costs");
    return out;
  }
  static std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  }

  // Benchmark runs over the same dates as the strategy's window, growing by
  // `per_bar` a bar.
  void script_benchmark(double per_bar, double max_dd = 0.05) {
    // The two numbers are captured by value because the hook is called long after script_benchmark
    // has returned. Capturing this is fine, as the fixture owns the runner that holds the hook.
    runner_.on_benchmark = [this, per_bar, max_dd](const std::string&, Date first, Date last) {
      // The strategy slice is used only for its dates, so that the benchmark has the same bars as
      // the window it is compared with.
      RunOutcome strategy = runner_.slice(first, last, 1.0);
      RunOutcome out = outcome_of(strategy.dates, cycling_equity(strategy.dates.size(), {per_bar}));
      // A benchmark run with zero trades counts as not invested and ends the protocol with an
      // error, so the scripted one reports a trade.
      out.num_trades = 1;
      // Replaces the drawdown that belongs to the curve, so a test can pass NaN, a negative value
      // or zero.
      out.max_dd = max_dd;
      return Fallible<RunOutcome>(std::move(out));
    };
  }

  // Sets what the relative checks demand beyond the defaults. The symbol is padded with blanks to
  // show that it is trimmed before use, and the costs add up to 2 + 1 = 3 bps per side.
  void relative_objective(FitnessObjective objective) {
    config_.fitness_objective = objective;
    config_.benchmark_symbol = " SPY ";
    config_.commission_bps = 2;
    config_.slippage_bps = 1;
  }

  // Has to stay declared before runner_: members are initialised in declaration order, and the
  // initialiser of runner_ calls make_full, which reads these dates.
  std::vector<Date> dates_;
  ScriptedRunner runner_;
  ValidationConfig config_;
};

TEST_F(ProtocolTest, WalkForwardAsksTheRunnerInOrder) {
  const RobustnessReport report = run_ok();
  // 60 dates: holdout of 18 (d42..d59); 42 in-sample dates in 6 segments of
  // 7. Each rolling fold trains on the window the fold before it tested, which
  // has run already.
  EXPECT_EQ(runner_.log,
            joined({{window(0, 6), window(7, 13), window(14, 20), window(21, 27), window(28, 34), window(35, 41),
                     window(42, 59), "regime_proxy_symbol", "market_closes SPY 60", "base_bps", "has_nonzero_costs",
                     window(0, 41), window(0, 41, "2"), window(0, 41, "3")},
                    hygiene_calls()}));
  // An ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(report.walk_forward.has_value());
  EXPECT_EQ(report.walk_forward->scheme, "rolling");
  EXPECT_EQ(report.walk_forward->folds, 5u);
  EXPECT_EQ(report.walk_forward->fold_metrics.front().start_date, d(7));
  EXPECT_EQ(report.walk_forward->fold_metrics.front().end_date, d(13));
  // Seven dates in the window give six returns between them.
  EXPECT_EQ(report.walk_forward->fold_metrics.front().num_returns, 6u);
  EXPECT_TRUE(report.hygiene.final_holdout_withheld);
  EXPECT_EQ(report.schema_version, "1.2");
  EXPECT_EQ(report.config, validation_config_json(config_));
}

TEST_F(ProtocolTest, AnchoredFoldsTrainFromTheFirstDate) {
  config_.wf_scheme = WfScheme::Anchored;
  const RobustnessReport report = run_ok();
  // Ten fold runs and the holdout make eleven. Anchored training windows grow from fold to fold,
  // so after the first one none matches a window already run, and training and test runs
  // alternate.
  EXPECT_EQ(std::vector<std::string>(runner_.log.begin(), runner_.log.begin() + 11),
            (std::vector<std::string>{window(0, 6), window(7, 13), window(0, 13), window(14, 20), window(0, 20),
                                      window(21, 27), window(0, 27), window(28, 34), window(0, 34), window(35, 41),
                                      window(42, 59)}));
  EXPECT_EQ(report.walk_forward->scheme, "anchored");
  // The fifth fold trains on the first five segments, 5 x 7 = 35 dates, which ends at index 34.
  EXPECT_EQ(report.walk_forward->fold_metrics[4].train_sharpe, runner_.slice(dates_[0], dates_[34], 1.0).sharpe);
}

TEST_F(ProtocolTest, WalkForwardFiguresComeFromTheFolds) {
  const RobustnessReport report = run_ok();
  std::vector<double> train, test, growth;
  double drawdown = 0;
  std::uint64_t trades = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    // Fold k trains on segment k and tests on the one after it. For k = 4 that is d28..d34 and
    // d35..d41, the last in-sample segment.
    const RunOutcome tr = runner_.slice(dates_[7 * k], dates_[7 * k + 6], 1.0);
    const RunOutcome te = runner_.slice(dates_[7 * k + 7], dates_[7 * k + 13], 1.0);
    train.push_back(tr.sharpe);
    test.push_back(te.sharpe);
    growth.push_back(te.car);
    // Drawdown is the worst of the folds while trades are added up; Sharpe and growth are
    // averaged.
    drawdown = std::max(drawdown, te.max_dd);
    trades += te.num_trades;
  }
  const RunOutcome holdout = runner_.slice(dates_[42], dates_[59], 1.0);
  const WalkForward& wf = *report.walk_forward;
  // These comparisons are exact, not approximate, so the protocol must add the fold values in the
  // same order as this loop does.
  EXPECT_EQ(wf.test_sharpe_mean, mean(test));
  EXPECT_EQ(wf.test_sharpe_std, population_std(test));
  EXPECT_EQ(wf.worst_fold_sharpe, *std::min_element(test.begin(), test.end()));
  // Efficiency goes through edge_retention, while the raw ratio on the next line is the plain
  // quotient of the two means.
  EXPECT_EQ(wf.efficiency, edge_retention(mean(train), mean(test)));
  EXPECT_EQ(wf.raw_test_train_ratio, mean(test) / mean(train));
  EXPECT_EQ(report.headline.train_sharpe, mean(train));
  EXPECT_EQ(report.headline.cv_test_sharpe_mean, mean(test));
  EXPECT_EQ(report.headline.final_holdout_sharpe, holdout.sharpe);
  EXPECT_EQ(report.headline.holdout_cv_ratio, edge_retention(mean(test), holdout.sharpe));
  // Growth, drawdown and trade count in the headline describe the full run, holdout included. The
  // score inputs below take theirs from the test folds alone, so the two sets should not be
  // expected to match.
  EXPECT_EQ(report.headline.car, runner_.full().car);
  EXPECT_EQ(report.headline.max_dd_pct, runner_.full().max_dd);
  EXPECT_EQ(report.headline.num_trades, runner_.full().num_trades);
  EXPECT_EQ(report.score_inputs.cv_test_sharpe_mean, mean(test));
  EXPECT_EQ(report.score_inputs.cv_test_car_mean, mean(growth));
  EXPECT_EQ(report.score_inputs.cv_test_max_dd, drawdown);
  EXPECT_EQ(report.score_inputs.cv_test_num_trades, trades);
  EXPECT_EQ(report.score_inputs.walk_forward_efficiency, wf.efficiency);
  // A fold with a Sharpe of exactly 0 counts as losing.
  const auto losing = std::count_if(test.begin(), test.end(), [](double s) { return s <= 0; });
  EXPECT_EQ(report.score_inputs.cv_test_losing_fold_share, static_cast<double>(losing) / 5.0);
  // Significance: the in-sample returns (42 values, the leading 0 dropped) and the fold trades.
  EXPECT_EQ(report.significance.n_returns, 41u);
  // The score is the robust score of these inputs.
  EXPECT_EQ(report.score_terms.size(), 8u);
  EXPECT_FALSE(report.benchmark_relative.has_value());
}

TEST_F(ProtocolTest, WellBehavedStrategyIsRobust) {
  const RobustnessReport report = run_ok();
  EXPECT_EQ(report.verdict.primary, "robust");
  EXPECT_TRUE(report.verdict.flags.empty());
  // An empty list means that no check was left out, which takes folds, a holdout, regimes and
  // nonzero costs together. Turning one of them off puts an entry here, as later tests show.
  EXPECT_TRUE(report.verdict.suppressed_checks.empty());
  EXPECT_TRUE(report.regime_proxy.available);
  EXPECT_FALSE(report.cv_regimes.empty());
  EXPECT_GT(report.robust_score, 0);
  // The four positive weights add up to 1, which fits an upper limit of 1.0 for this score.
  EXPECT_LE(report.robust_score, 1.0);
}

TEST_F(ProtocolTest, ProxyOtherThanSpyFetchesSpySeparately) {
  runner_.proxy_symbol = "2800.HK";
  run_ok();
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), "market_closes 2800.HK 60"), 1);
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), "market_closes SPY 60"), 1);
  const auto proxy = std::find(runner_.log.begin(), runner_.log.end(), "market_closes 2800.HK 60");
  // SPY is still needed as the benchmark when another symbol is the regime proxy, and its fetch
  // follows the proxy's directly.
  EXPECT_EQ(*(proxy + 1), "market_closes SPY 60");
}

TEST_F(ProtocolTest, SpyProxyWithoutSegmentationIsFetchedOnce) {
  config_.regime_segmentation = false;
  const RobustnessReport report = run_ok();
  // With segmentation off the closes are still fetched, because the benchmark uses them. Only the
  // regime part of the report stays empty.
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), "market_closes SPY 60"), 1);
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), "regime_proxy_symbol"), 1);
  EXPECT_FALSE(report.regime_proxy.available);
  EXPECT_EQ(report.regime_proxy.source_bars, 0u);
  EXPECT_EQ(report.regime_proxy.strategy_bars, 60u);
  EXPECT_TRUE(report.regimes.empty());
  // A check that could not be made is listed by name, and the verdict drops from "robust" to
  // "partial", although nothing bad was found.
  EXPECT_EQ(report.verdict.suppressed_checks, std::vector<std::string>{"regime_dependent"});
  EXPECT_EQ(report.verdict.primary, "partial");
  EXPECT_EQ(report.benchmark.mode, "spy");
  EXPECT_TRUE(report.benchmark.excess_car.has_value());
}

TEST_F(ProtocolTest, SingleWindowMode) {
  config_.validation_mode = ValidationMode::Single;
  const RobustnessReport report = run_ok();
  // No window is run at x1: the full run passed in is already the base of the cost sweep, so only
  // the x2 and x3 runs over all 60 dates are asked for.
  EXPECT_EQ(runner_.log, joined({{"regime_proxy_symbol", "market_closes SPY 60", "base_bps", "has_nonzero_costs",
                                  window(0, 59, "2"), window(0, 59, "3")},
                                 hygiene_calls()}));
  const RunOutcome& full = runner_.full();
  EXPECT_EQ(report.headline.train_sharpe, full.sharpe);
  EXPECT_FALSE(report.headline.cv_test_sharpe_mean.has_value());
  EXPECT_FALSE(report.headline.final_holdout_sharpe.has_value());
  EXPECT_FALSE(report.headline.holdout_cv_ratio.has_value());
  EXPECT_FALSE(report.walk_forward.has_value());
  // Without folds the cv_ inputs of the score are filled from the full run, while the matching
  // headline fields stay empty.
  EXPECT_EQ(report.score_inputs.cv_test_sharpe_mean, full.sharpe);
  EXPECT_FALSE(report.score_inputs.cv_test_losing_fold_share.has_value());
  EXPECT_EQ(report.score_inputs.cv_test_car_mean, full.car);
  EXPECT_EQ(report.score_inputs.cv_test_max_dd, full.max_dd);
  EXPECT_EQ(report.score_inputs.cv_test_num_trades, full.num_trades);
  EXPECT_EQ(report.significance.n_returns, 59u);
  EXPECT_FALSE(report.hygiene.final_holdout_withheld);
  EXPECT_EQ(report.cost_sensitivity.sweep.front().sharpe, full.sharpe);  // no base re-run without a holdout
  EXPECT_EQ(report.verdict.suppressed_checks, (std::vector<std::string>{"overfit_not_evaluated", "unvalidated"}));
  // The key is still written, with null as its value.
  EXPECT_EQ(report_json(report)["walk_forward"], JsonValue());
}

TEST_F(ProtocolTest, HoldoutMode) {
  config_.validation_mode = ValidationMode::Holdout;
  const RobustnessReport report = run_ok();
  // The cost base is the in-sample run already made.
  EXPECT_EQ(runner_.log,
            joined({{window(0, 41), window(42, 59), "regime_proxy_symbol", "market_closes SPY 60", "base_bps",
                     "has_nonzero_costs", window(0, 41, "2"), window(0, 41, "3")},
                    hygiene_calls()}));
  const RunOutcome in_sample = runner_.slice(dates_[0], dates_[41], 1.0);
  const RunOutcome holdout = runner_.slice(dates_[42], dates_[59], 1.0);
  EXPECT_EQ(report.headline.train_sharpe, in_sample.sharpe);
  EXPECT_FALSE(report.headline.cv_test_sharpe_mean.has_value());
  EXPECT_EQ(report.headline.final_holdout_sharpe, holdout.sharpe);
  // There is no fold mean in this mode, so the holdout is compared with the in-sample Sharpe.
  EXPECT_EQ(report.headline.holdout_cv_ratio, edge_retention(in_sample.sharpe, holdout.sharpe));
  EXPECT_EQ(report.score_inputs.cv_test_sharpe_mean, in_sample.sharpe);
  EXPECT_EQ(report.score_inputs.cv_test_car_mean, in_sample.car);
  EXPECT_EQ(report.score_inputs.cv_test_max_dd, in_sample.max_dd);
  EXPECT_EQ(report.score_inputs.cv_test_num_trades, in_sample.num_trades);
  EXPECT_FALSE(report.walk_forward.has_value());
  EXPECT_EQ(report.significance.n_returns, 41u);
  EXPECT_TRUE(report.hygiene.final_holdout_withheld);
}

TEST_F(ProtocolTest, HoldoutOfAnEmptyRunCallsNoWindow) {
  config_.validation_mode = ValidationMode::Holdout;
  // An outcome without any dates. The protocol must succeed and must not ask for windows it has no
  // dates for.
  ScriptedRunner empty{RunOutcome{}};
  const auto report = run_protocol(validation_config_json(config_), empty.full(), config_, empty);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(empty.windows_asked.empty());
  // Costs are configured and the setting is on, so the sweep counts as evaluated even though it
  // has no points.
  EXPECT_TRUE(report->cost_sensitivity.evaluated);
  EXPECT_TRUE(report->cost_sensitivity.sweep.empty());
  EXPECT_FALSE(report->hygiene.final_holdout_withheld);
  EXPECT_FALSE(report->headline.train_sharpe.has_value());
  EXPECT_EQ(report->score_inputs.cv_test_num_trades, 0u);
}

TEST_F(ProtocolTest, WindowErrorsEndTheRunWithTheirText) {
  struct Row {
    const char* name;
    ValidationMode mode;
    std::size_t failing_call;  // counted from 0
  };
  // The numbers follow the run_window order of the tests above. In walk-forward mode, 0 is the
  // first training run, 1 to 5 are the test runs, 6 the holdout, 7 the cost base, 8 the double and
  // 9 the triple cost run. In holdout mode 0 is the in-sample run.
  const Row rows[] = {
      {"second fold's test run", ValidationMode::WalkForward, 2},
      {"final holdout run", ValidationMode::WalkForward, 6},
      {"base cost run", ValidationMode::WalkForward, 7},
      {"triple cost run", ValidationMode::WalkForward, 9},
      {"in-sample run", ValidationMode::Holdout, 0},
  };
  for (const Row& row : rows) {
    // A new runner for each row keeps its log apart from the other rows. The market series are
    // copied over so that only the window call can fail.
    ScriptedRunner runner{runner_.full()};
    runner.series = runner_.series;
    std::size_t calls = 0;
    runner.on_window = [&](Date first, Date last, double mult) -> Fallible<RunOutcome> {
      // The counter is compared before it goes up, so failing_call 0 means the very first window.
      if (calls++ == row.failing_call) return Failure{"Backtest failed: no bars for AAPL"};
      return runner.slice(first, last, mult);
    };
    config_.validation_mode = row.mode;
    const auto report = run_protocol(validation_config_json(config_), runner.full(), config_, runner);
    ASSERT_FALSE(report.ok()) << row.name;
    EXPECT_EQ(report.error(), "Backtest failed: no bars for AAPL") << row.name;
    EXPECT_EQ(calls, row.failing_call + 1) << row.name;  // nothing ran after it
    // The provider question belongs to the closing hygiene calls, so a count of 0 shows that the
    // protocol stopped before them.
    EXPECT_EQ(std::count(runner.log.begin(), runner.log.end(), "provider"), 0) << row.name;
  }
}

TEST_F(ProtocolTest, SeriesFailuresAreNotFatal) {
  runner_.fail_series("SPY", "HTTP 503");
  const RobustnessReport report = run_ok();
  EXPECT_FALSE(report.regime_proxy.available);
  // A failed series becomes a reason text in the report, while a failed window, as in the test
  // before, ends the run.
  EXPECT_EQ(report.benchmark.reason, "benchmark series unavailable or unaligned");
  EXPECT_FALSE(report.benchmark.spy_reference.has_value());
  for (const FoldMetrics& fold : report.walk_forward->fold_metrics) EXPECT_FALSE(fold.excess_car.has_value());
  // Failed once for the proxy, and asked again as the benchmark.
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), "market_closes SPY 60"), 2);
}

// An intraday run has several bars a day, and windows are whole calendar
// days: a cut between two bars of one day would put that day into both
// windows. Ten days of three bars each.
TEST_F(ProtocolTest, IntradayBarsAreCutOnWholeDays) {
  const std::vector<Date> days = daily_dates(make_date(2024, 3, 4), 10);
  std::vector<Date> bars;
  // Puts the same date in three times, so 10 days become 30 bars and neighbouring bars share a
  // date.
  for (Date day : days) bars.insert(bars.end(), 3, day);
  std::vector<TradeLite> trades;
  for (std::size_t i = 1; i < days.size(); ++i) trades.push_back({days[i], i % 2 == 0 ? 4.0 : -1.0});
  const RunOutcome full = outcome_of(bars, cycling_equity(bars.size(), {0.003, -0.001, 0.002}), trades);
  struct Row {
    const char* name;
    ValidationMode mode;
    std::vector<std::pair<int, int>> windows;  // the days of each fold or in-sample run, then the holdout
  };
  // 0.25 of 10 days withholds round(2.5) = 3 days; 7 in-sample days in 3
  // rolling folds cut at 1, 3, 5 and 7.
  const Row rows[] = {
      {"holdout", ValidationMode::Holdout, {{0, 6}, {7, 9}}},
      {"walk forward", ValidationMode::WalkForward, {{0, 0}, {1, 2}, {3, 4}, {5, 6}, {7, 9}}},
  };
  for (const Row& row : rows) {
    ScriptedRunner runner{full};
    config_.validation_mode = row.mode;
    config_.holdout_fraction = 0.25;
    config_.wf_folds = 3;
    // Cost runs would ask for further windows, and the list below is compared as a whole.
    config_.cost_sensitivity = false;
    const auto report = run_protocol(validation_config_json(config_), runner.full(), config_, runner);
    ASSERT_TRUE(report.ok()) << report.error();
    std::vector<DateWindow> expected;
    for (const auto& [first, last] : row.windows) expected.push_back(DateWindow{days[first], days[last]});
    EXPECT_EQ(runner.windows_asked, expected) << row.name;
    // The significance sample is the in-sample bars: 21, less the leading return.
    EXPECT_EQ(report->significance.n_returns, 20u) << row.name;
  }
}

TEST_F(ProtocolTest, NoFoldsLeavesWalkForwardNull) {
  config_.wf_folds = 0;
  const RobustnessReport report = run_ok();
  EXPECT_FALSE(report.walk_forward.has_value());
  EXPECT_FALSE(report.headline.cv_test_sharpe_mean.has_value());
  EXPECT_FALSE(report.headline.train_sharpe.has_value());
  EXPECT_FALSE(report.headline.holdout_cv_ratio.has_value());  // no fold mean to compare the holdout with
  EXPECT_TRUE(report.headline.final_holdout_sharpe.has_value());
  // The Sharpe input falls back to the full run, but the trade count does not and stays 0. That is
  // below the minimum of 3 set by the fixture, and the verdict becomes low_significance.
  EXPECT_EQ(report.score_inputs.cv_test_sharpe_mean, runner_.full().sharpe);
  EXPECT_EQ(report.score_inputs.cv_test_num_trades, 0u);
  EXPECT_EQ(report.verdict.primary, "low_significance");

  // The relative objective has no such fallback: without folds there is nothing to set against the
  // benchmark, so the run ends with an error.
  relative_objective(FitnessObjective::BenchmarkRelative);
  const auto relative = run();
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(), "benchmark_relative requires nonempty CV folds");
}

TEST_F(ProtocolTest, WalkForwardWithoutHoldoutComparesFoldsWithTraining) {
  config_.holdout_fraction = 0;
  const RobustnessReport report = run_ok();
  EXPECT_FALSE(report.headline.final_holdout_sharpe.has_value());
  // With no holdout the ratio shifts down one level and compares the mean test Sharpe of the folds
  // with their mean training Sharpe.
  EXPECT_EQ(report.headline.holdout_cv_ratio,
            edge_retention(*report.headline.train_sharpe, *report.headline.cv_test_sharpe_mean));
  EXPECT_FALSE(report.hygiene.final_holdout_withheld);
  EXPECT_EQ(report.significance.n_returns, 59u);  // every return without a holdout
  // Costs run over the whole run, the base taken from the full run itself.
  EXPECT_EQ(report.cost_sensitivity.sweep.front().sharpe, runner_.full().sharpe);
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), window(0, 59, "2")), 1);
}

TEST_F(ProtocolTest, CostSensitivityOffOrWithoutCosts) {
  config_.cost_sensitivity = false;
  RobustnessReport report = run_ok();
  EXPECT_FALSE(report.cost_sensitivity.evaluated);
  EXPECT_EQ(report.cost_sensitivity.reason, "Cost sensitivity disabled");
  // The single point carries the Sharpe of the full run, not of the in-sample range, because no
  // base run is made when the sweep is skipped.
  EXPECT_EQ(report.cost_sensitivity.sweep, (std::vector<CostPoint>{{1.0, runner_.full().sharpe}}));
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), "has_nonzero_costs"), 0);
  // The base cost is recorded even when sensitivity is off; only the question about nonzero costs
  // is left out.
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), "base_bps"), 1);

  config_.cost_sensitivity = true;
  runner_.nonzero_costs = false;
  runner_.log.clear();
  report = run_ok();
  EXPECT_FALSE(report.cost_sensitivity.evaluated);
  EXPECT_EQ(report.cost_sensitivity.reason,
            "No nonzero trading costs configured; cost sensitivity cannot be evaluated");
  EXPECT_EQ(report.cost_sensitivity.sweep, (std::vector<CostPoint>{{1.0, runner_.full().sharpe}}));
  EXPECT_FALSE(report.score_inputs.cv_test_cost_fragility.has_value());
  // Asked once to decide on the sweep and once among the hygiene calls. The log was cleared above,
  // so both belong to this run.
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), "has_nonzero_costs"), 2);
  EXPECT_EQ(report.verdict.suppressed_checks, std::vector<std::string>{"cost_fragile"});
}

TEST_F(ProtocolTest, CostSweepAndFragility) {
  struct Row {
    const char* name;
    double base;
    double doubled;
    std::optional<double> fragility;
    bool flagged;
  };
  // Fragility is the share of the base Sharpe lost at double cost: (2.0 - 0.6) / 2.0 = 0.7 and
  // (2.0 - 1.0) / 2.0 = 0.5. Only values above 0.5 are flagged. A gain, (1.0 - 1.5) / 1.0 = -0.5,
  // is raised to 0, and a base of 0 gives no value at all, as there is nothing to divide by.
  const Row rows[] = {
      {"fragile", 2.0, 0.6, 0.7, true},
      {"at the threshold", 2.0, 1.0, 0.5, false},
      {"better at double cost", 1.0, 1.5, 0.0, false},
      {"zero base", 0.0, -1.0, std::nullopt, false},
  };
  for (const Row& row : rows) {
    runner_.on_window = [&](Date first, Date last, double mult) -> Fallible<RunOutcome> {
      RunOutcome out = runner_.slice(first, last, 1.0);
      // d0..d41 is the range of the cost sweep. No rolling fold and no holdout uses it, so those
      // keep their normal figures. The x3 run gets -3 in all rows, and the expected fragility
      // shows that it plays no part there.
      if (first == dates_[0] && last == dates_[41])
        out.sharpe = mult == 1.0 ? row.base : mult == 2.0 ? row.doubled : -3;
      return out;
    };
    const RobustnessReport report = run_ok();
    EXPECT_EQ(report.cost_sensitivity.sweep, (std::vector<CostPoint>{{1.0, row.base}, {2.0, row.doubled}, {3.0, -3}}))
        << row.name;
    EXPECT_EQ(report.score_inputs.cv_test_cost_fragility, row.fragility) << row.name;
    const auto& flags = report.verdict.flags;
    EXPECT_EQ(std::count(flags.begin(), flags.end(), "cost_fragile"), row.flagged ? 1 : 0) << row.name;
    EXPECT_TRUE(report.cost_sensitivity.evaluated);
    EXPECT_FALSE(report.cost_sensitivity.reason.has_value());
  }
}

TEST_F(ProtocolTest, CommissionRecord) {
  struct Row {
    std::optional<NativeCost> native;
    std::optional<std::string> unit;
  };
  // Modes 1 to 3 have a unit of their own. Another number gives "unknown" but keeps its mode and
  // amount, while a run with no native cost leaves all three fields empty.
  const Row rows[] = {
      {NativeCost{1, 0.0005}, "fraction_of_notional_per_side"},
      {NativeCost{2, 1.0}, "currency_per_order_side"},
      {NativeCost{3, 0.01}, "currency_per_share_or_contract_per_side"},
      {NativeCost{7, 1.0}, "unknown"},
      {std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    runner_.native = row.native;
    const RobustnessReport report = run_ok();
    EXPECT_EQ(report.cost_sensitivity.commission_unit, row.unit);
    EXPECT_EQ(report.cost_sensitivity.commission_mode, row.native ? std::optional(row.native->mode) : std::nullopt);
    EXPECT_EQ(report.cost_sensitivity.commission_amount, row.native ? std::optional(row.native->amount) : std::nullopt);
    // The base rate and its source come from the runner's base_bps answer and do not change with
    // the native commission.
    EXPECT_EQ(report.cost_sensitivity.base_bps, 5.0);
    EXPECT_EQ(report.cost_sensitivity.base_source, "override");
  }
}

TEST_F(ProtocolTest, HygieneFromTheRunner) {
  // All four answers would count against a strategy or change its record, yet run_ok shows that
  // none of them ends the run.
  runner_.rth = false;
  runner_.future_flags = {"Ref(C, 1) looks one bar ahead"};
  runner_.no_stop = true;
  runner_.provider_name = "maker";
  const RobustnessReport report = run_ok();
  EXPECT_FALSE(report.hygiene.rth_enforced);
  EXPECT_EQ(report.hygiene.future_fn_flags, runner_.future_flags);
  EXPECT_TRUE(report.hygiene.missing_stop_loss);
  EXPECT_EQ(report.hygiene.provider, "maker");
}

TEST_F(ProtocolTest, SelectionBiasPenalty) {
  // The penalty is p_deflate x (1 - 1/sqrt(trials)). With the default 0.5, four trials give 0.5 x
  // (1 - 0.5) = 0.25 and one trial gives 0. Zero trials are treated like one, so there is no
  // division by zero.
  for (const auto& [trials, penalty] : {std::pair{1u, 0.0}, std::pair{4u, 0.25}, std::pair{0u, 0.0}}) {
    config_.num_trials = trials;
    EXPECT_EQ(run_ok().selection_bias_penalty, penalty) << trials;
  }
  config_.num_trials = 9;
  config_.weights.p_deflate = 0.3;
  // Nine trials at 0.3 give 0.3 x 2/3, about 0.2. One third is not exact in binary, hence the
  // tolerant comparison.
  EXPECT_DOUBLE_EQ(run_ok().selection_bias_penalty, 0.3 * (1.0 - 1.0 / 3.0));
}

TEST_F(ProtocolTest, FoldBenchmarksNeedSpyModeAndCoverage) {
  RobustnessReport report = run_ok();
  for (const FoldMetrics& fold : report.walk_forward->fold_metrics) {
    EXPECT_TRUE(fold.excess_car.has_value());
    EXPECT_TRUE(fold.information_ratio.has_value());
  }
  EXPECT_EQ(report.benchmark.mode, "spy");
  EXPECT_EQ(report.benchmark.dates_intersected, 60u);

  config_.benchmark_mode = BenchmarkMode::NoneWithReason;
  report = run_ok();
  for (const FoldMetrics& fold : report.walk_forward->fold_metrics) EXPECT_FALSE(fold.excess_car.has_value());
  EXPECT_EQ(report.benchmark.reason, "dynamic per-session universe has no buy-and-hold analog");
  // Without a benchmark to measure against, the SPY figures are still reported for reference.
  EXPECT_TRUE(report.benchmark.spy_reference.has_value());

  // SPY from d15 on: the first two folds' test windows (d7..d13, d14..d20) start before it.
  config_.benchmark_mode = BenchmarkMode::Spy;
  MarketSeries late{"SPY", std::vector<Date>(dates_.begin() + 15, dates_.end()), {}};
  for (std::size_t i = 0; i < late.dates.size(); ++i) late.closes.push_back(300.0 + static_cast<double>(i));
  runner_.set_series(late);
  report = run_ok();
  const auto& folds = report.walk_forward->fold_metrics;
  EXPECT_FALSE(folds[0].excess_car.has_value());
  EXPECT_FALSE(folds[1].excess_car.has_value());
  // The third fold tests d21..d27, which the late series covers completely. Coverage is judged
  // fold by fold, so this one has figures although the benchmark of the whole run is unavailable.
  EXPECT_TRUE(folds[2].excess_car.has_value());
  EXPECT_TRUE(folds[4].information_ratio.has_value());
  EXPECT_EQ(report.benchmark.reason, "benchmark series unavailable or unaligned");
}

TEST_F(ProtocolTest, SettingsChecksComeFirst) {
  config_.wf_folds = 51;
  auto report = run();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "wf_folds must be at most 50 (got 51)");
  // An empty log shows that the settings were refused before the runner was asked anything.
  EXPECT_TRUE(runner_.log.empty());

  config_.wf_folds = 5;
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.0}) {
    config_.commission_bps = bad;
    report = run();
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), "commission_bps and slippage_bps cannot be negative");
  }
  EXPECT_TRUE(runner_.log.empty());

  config_.commission_bps.reset();
  relative_objective(FitnessObjective::BenchmarkRelativeV2);
  config_.validation_mode = ValidationMode::Holdout;
  report = run();
  // The message says benchmark_relative although the objective is the V2 one; both share these
  // checks and their texts.
  EXPECT_EQ(report.error(), "benchmark_relative requires walk_forward validation");
  EXPECT_TRUE(runner_.log.empty());
}

TEST_F(ProtocolTest, FiftyFoldsRunAndEveryWindowStaysInsideTheFullRun) {
  config_.wf_folds = 50;
  // With the default 0.3 only 42 in-sample dates would remain, too few to give each of the 51
  // segments a date.
  config_.holdout_fraction = 0;
  config_.min_trades = 0;
  const RobustnessReport report = run_ok();
  // 60 dates in 51 segments: every segment holds a date, so all 50 folds run.
  EXPECT_EQ(report.walk_forward->folds, 50u);
  for (const DateWindow& w : runner_.windows_asked) {
    EXPECT_LE(w.first, w.last);
    EXPECT_GE(w.first, dates_.front());
    EXPECT_LE(w.last, dates_.back());
  }
}

TEST_F(ProtocolTest, BenchmarkRelativeScoresAgainstBuyAndHold) {
  relative_objective(FitnessObjective::BenchmarkRelative);
  // The strategy's five rates add up to 0.018, about 0.0036 a bar, so a benchmark growing by
  // 0.0005 stays well behind and the excess is positive.
  script_benchmark(0.0005);
  const RobustnessReport report = run_ok();
  ASSERT_TRUE(report.benchmark_relative.has_value());
  const BenchmarkRelative& r = *report.benchmark_relative;
  EXPECT_EQ(r.version, "benchmark_relative_v1");
  EXPECT_EQ(r.symbol, "SPY");
  EXPECT_EQ(r.folds, 5u);
  EXPECT_TRUE(r.positive_excess_cagr);
  EXPECT_EQ(r.cost_bps_per_side, 3.0);
  // Benchmark drawdown and qualification belong to the V2 objective and stay empty under the first
  // version.
  EXPECT_FALSE(r.benchmark_cv_max_dd.has_value());
  EXPECT_FALSE(r.qualifies.has_value());
  EXPECT_TRUE(report.score_terms.empty());
  EXPECT_EQ(report_json(report).size(), 17u);

  // One benchmark run per test window, trimmed symbol, after the cost runs.
  std::vector<std::string> benchmark_calls;
  for (const std::string& call : runner_.log) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    if (call.rfind("run_benchmark_window", 0) == 0) benchmark_calls.push_back(call);
  }
  EXPECT_EQ(benchmark_calls.front(), "run_benchmark_window SPY " + d(7) + " " + d(13));
  EXPECT_EQ(benchmark_calls.size(), 5u);
  const auto first_benchmark = std::find(runner_.log.begin(), runner_.log.end(), benchmark_calls.front());
  // The neighbours of the five benchmark calls fix their place: after the last cost run and before
  // the first hygiene question.
  EXPECT_EQ(*(first_benchmark - 1), window(0, 41, "3"));
  EXPECT_EQ(*(first_benchmark + 5), "rth_enforced");

  // The score is relative_score of the record and the inputs.
  ScoreInputs inputs;
  inputs.cv_test_max_dd = report.score_inputs.cv_test_max_dd;
  inputs.cv_test_num_trades = report.score_inputs.cv_test_num_trades;
  inputs.min_trades = config_.min_trades;
  inputs.cv_test_cost_fragility = report.score_inputs.cv_test_cost_fragility;
  EXPECT_EQ(report.robust_score, relative_score(r, inputs, config_.weights));
}

TEST_F(ProtocolTest, BenchmarkThatNeverInvestedEndsTheRun) {
  relative_objective(FitnessObjective::BenchmarkRelative);
  script_benchmark(0.0005);
  // A copy of the hook is taken first, because the new hook calls the old one and would otherwise
  // call itself.
  auto scripted = runner_.on_benchmark;
  int calls = 0;
  runner_.on_benchmark = [&](const std::string& symbol, Date first, Date last) {
    Fallible<RunOutcome> out = scripted(symbol, first, last);
    // The second call belongs to the second fold, whose test window d14..d20 appears in the
    // message below.
    if (++calls == 2) out->num_trades = 0;
    return out;
  };
  const auto report = run();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "benchmark_relative benchmark SPY did not invest in CV window " + d(14) + ".." + d(20));
  EXPECT_EQ(std::count(runner_.log.begin(), runner_.log.end(), "provider"), 0);

  runner_.on_benchmark = [](const std::string&, Date, Date) -> Fallible<RunOutcome> {
    return Failure{"benchmark_relative requires authoritative trade_scenario and trade_delay_bars"};
  };
  // An error from the benchmark run itself is passed on word for word.
  EXPECT_EQ(run().error(), "benchmark_relative requires authoritative trade_scenario and trade_delay_bars");
}

TEST_F(ProtocolTest, BenchmarkDrawdownOnlyMattersUnderV2) {
  relative_objective(FitnessObjective::BenchmarkRelative);
  // The first version does not read the benchmark drawdown, so even NaN passes and the field stays
  // empty.
  script_benchmark(0.0005, std::numeric_limits<double>::quiet_NaN());
  const auto v1 = run();
  ASSERT_TRUE(v1.ok()) << v1.error();
  EXPECT_FALSE(v1->benchmark_relative->benchmark_cv_max_dd.has_value());

  relative_objective(FitnessObjective::BenchmarkRelativeV2);
  EXPECT_EQ(run().error(), "benchmark_relative_v2 requires finite benchmark drawdown");
  // A negative drawdown is refused with the same text as NaN, although it is finite.
  script_benchmark(0.0005, -0.01);
  EXPECT_EQ(run().error(), "benchmark_relative_v2 requires finite benchmark drawdown");
  script_benchmark(0.0005, 0.0);  // zero is allowed
  EXPECT_TRUE(run().ok());
}

TEST_F(ProtocolTest, UnderperformingTheBenchmarkBecomesThePrimary) {
  relative_objective(FitnessObjective::BenchmarkRelative);
  script_benchmark(0.05);  // far ahead of the strategy
  RobustnessReport report = run_ok();
  EXPECT_FALSE(report.benchmark_relative->positive_excess_cagr);
  EXPECT_EQ(report.verdict.flags.back(), "benchmark_underperformance");
  EXPECT_EQ(report.verdict.primary, "benchmark_underperformance");

  // A primary from the verdict itself stays; the flag is added.
  runner_.on_window = [this](Date first, Date last, double mult) -> Fallible<RunOutcome> {
    RunOutcome out = runner_.slice(first, last, mult);
    // Only the holdout starts at d42, so the fold and cost windows keep their figures.
    if (first == dates_[42]) out.sharpe = -1;  // the holdout collapses
    return out;
  };
  report = run_ok();
  EXPECT_EQ(report.verdict.primary, "overfit");
  // Flags from the verdict come first and the benchmark flag is added after them. It becomes the
  // primary only when the verdict had found nothing worse, as in the first half of this test.
  EXPECT_EQ(report.verdict.flags, (std::vector<std::string>{"overfit", "benchmark_underperformance"}));
}

TEST_F(ProtocolTest, V2QualificationAndBothBenchmarkFlags) {
  relative_objective(FitnessObjective::BenchmarkRelativeV2);
  // A benchmark drawdown of 0.5 leaves the strategy plenty of room, so both growth and drawdown
  // speak for it.
  script_benchmark(0.0005, 0.5);
  RobustnessReport report = run_ok();
  const BenchmarkRelative& good = *report.benchmark_relative;
  EXPECT_EQ(good.version, "benchmark_relative_v2");
  EXPECT_EQ(good.benchmark_cv_max_dd, 0.5);
  EXPECT_EQ(good.qualifies, true);
  // The list must be present and empty; an absent list would not compare equal.
  EXPECT_EQ(good.qualification_failures, std::vector<std::string>{});
  // Unlike the robust score, the V2 score is not held to 1. The qualifying run reaches 1.0 or more
  // here, and the failing one below ends at -2.0 or less.
  EXPECT_GE(report.robust_score, 1.0);
  EXPECT_EQ(report.verdict.primary, "robust");

  script_benchmark(0.05, 0.0);  // ahead, and without drawdown
  // The reference good points into report, whose contents are replaced here, so the checks that
  // follow go through report again.
  report = run_ok();
  EXPECT_EQ(report.benchmark_relative->qualifies, false);
  // Both flags are added in this order, and the first one becomes the primary.
  EXPECT_EQ(report.verdict.flags, (std::vector<std::string>{"benchmark_underperformance", "benchmark_unqualified"}));
  EXPECT_EQ(report.verdict.primary, "benchmark_underperformance");
  EXPECT_LE(report.robust_score, -2.0);
}

}  // namespace
