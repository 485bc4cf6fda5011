// Regimes carried to the strategy's dates and the per-regime figures of a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "scripted_runner.h"
#include "zir/toolserver/robustness/regime_analysis.h"

namespace {

using namespace robustness_test;

// A proxy rising one point a day for 300 days: bull from its bar 219 on. The
// strategy trades its last 100 days, so strategy bar j is bull from j = 19.
class RegimeAnalysisTest : public ::testing::Test {
 protected:
  // make_full runs while runner_ is being initialised and fills proxy_dates_ and strategy_dates_
  // as a side effect. The body then relies on those dates for the proxy, and on the finished
  // runner_ for returns_.
  RegimeAnalysisTest() : runner_(make_full()) {
    MarketSeries proxy{"SPY", proxy_dates_, {}};
    for (std::size_t i = 0; i < proxy_dates_.size(); ++i) proxy.closes.push_back(100.0 + static_cast<double>(i));
    runner_.set_series(std::move(proxy));
    returns_ = per_bar_returns(runner_.full().equity);
  }

  RunOutcome make_full() {
    proxy_dates_ = daily_dates(make_date(2023, 1, 1), 300);
    // Strategy bar j is therefore proxy bar 200 + j, which turns the proxy's first bull bar 219
    // into strategy bar 19.
    strategy_dates_.assign(proxy_dates_.begin() + 200, proxy_dates_.end());
    // Day 5 comes before the bull stretch and the other three run dates fall inside it. The bull
    // trades are thus -4, 6 and 2: two wins out of three and a sum of 4, the figures the tests
    // below expect.
    std::vector<TradeLite> trades{{strategy_dates_[5], 10.0},
                                  {strategy_dates_[25], -4.0},
                                  {strategy_dates_[30], 6.0},
                                  {strategy_dates_[70], 2.0},
                                  {make_date(2030, 1, 1), 99.0}};  // a date outside the run counts nowhere
    return outcome_of(strategy_dates_, cycling_equity(100, {0.01, -0.004, 0.006, -0.002}), trades);
  }

  // Both ends are inclusive: window(0, 33) covers 34 bars. The arguments are strategy bar numbers
  // and must be below 100.
  DateWindow window(std::size_t first, std::size_t last) const {
    return DateWindow{strategy_dates_[first], strategy_dates_[last]};
  }

  // Expects one of the five regime names of an available analysis, whose list has an entry even
  // for a regime without bars; the result of the search is dereferenced directly. The reference
  // points into analysis and lives no longer than its list.
  const RegimeMetrics& whole(const RegimeAnalysis& analysis, const char* name) {
    return *std::find_if(analysis.regimes.begin(), analysis.regimes.end(),
                         [&](const RegimeMetrics& m) { return m.regime == name; });
  }
  // Unlike the whole-run list, this one leaves out regimes with too few returns, so absence is a
  // normal answer and comes back as null. The pointer goes stale once analysis is assigned again.
  const CvRegimeMetrics* cv(const RegimeAnalysis& analysis, const char* name) {
    const auto it = std::find_if(analysis.cv_regimes.begin(), analysis.cv_regimes.end(),
                                 [&](const CvRegimeMetrics& m) { return m.regime == name; });
    return it == analysis.cv_regimes.end() ? nullptr : &*it;
  }

  // The two date vectors must stay declared above runner_. Members are constructed in declaration
  // order, and make_full writes to both vectors while runner_ is being built.
  std::vector<Date> proxy_dates_;
  std::vector<Date> strategy_dates_;
  ScriptedRunner runner_;
  std::vector<double> returns_;
};

TEST_F(RegimeAnalysisTest, AlignRegimesCarriesTheProxyAsOfEachDate) {
  const MarketSeries& proxy = *runner_.series.at("SPY").value();
  // Strategy dates from before the proxy starts.
  const std::vector<Date> dates = daily_dates(make_date(2022, 12, 30), 305);
  // The dates start two days before the proxy, so proxy bar i sits at index 2 + i: indices 0 and 1
  // precede it, 301 is its last bar, and 302 to 304 lie past its end.
  const auto aligned = align_regimes(proxy, dates, std::nullopt);
  ASSERT_TRUE(aligned.has_value());
  ASSERT_EQ(aligned->trend.size(), 305u);
  EXPECT_EQ(aligned->trend[0], TrendRegime::Unknown);
  EXPECT_FALSE(aligned->vol[0].has_value());
  // The last bar before the bull stretch and the first one in it; an alignment off by one day
  // would fail one of these two lines.
  EXPECT_EQ(aligned->trend[2 + 218], TrendRegime::Unknown);
  EXPECT_EQ(aligned->trend[2 + 219], TrendRegime::Bull);
  EXPECT_EQ(aligned->trend[304], TrendRegime::Bull);  // past the proxy's end: its last bar
  EXPECT_FALSE(align_regimes(MarketSeries{"SPY", {}, {}}, dates, std::nullopt).has_value());
  // A date without a close is no usable bar either, so the result is empty just as for a proxy
  // with no dates.
  EXPECT_FALSE(align_regimes(MarketSeries{"SPY", {dates[0]}, {}}, dates, std::nullopt).has_value());
}

// A close the data source did not have (NaN) is no bar: the regimes are
// classified over the real closes, and the day without one carries the
// regime of the day before, like any other date the proxy has no bar for.
TEST_F(RegimeAnalysisTest, MissingProxyCloseIsSkippedNotSpreadOverTheRest) {
  MarketSeries proxy = *runner_.series.at("SPY").value();
  proxy.closes[250] = std::nan("");
  const auto aligned = align_regimes(proxy, proxy_dates_, std::nullopt);
  ASSERT_TRUE(aligned.has_value());
  EXPECT_EQ(aligned->trend[249], TrendRegime::Bull);
  EXPECT_EQ(aligned->trend[250], TrendRegime::Bull);
  EXPECT_EQ(aligned->trend[299], TrendRegime::Bull);
  EXPECT_EQ(aligned->vol[250], aligned->vol[249]);
  // The fit and the classification are those of the series without that bar.
  std::vector<double> real = proxy.closes;
  real.erase(real.begin() + 250);
  // Without a fit end all the bars take part in the fit, here the 299 that remain after the erase.
  const RegimeSeries expected = classify_regimes_with_fit(real, 200, 20, 20, real.size());
  // Erasing bar 250 moves the later ones down by one, so day 299 of the proxy corresponds to bar
  // 298 of the shortened series.
  EXPECT_EQ(aligned->vol[299], expected.vol[298]);

  // Dates are present but no close is a number, so nothing is left to classify and the result is
  // empty instead of a series of Unknown.
  MarketSeries nothing{"SPY", proxy_dates_, std::vector<double>(proxy_dates_.size(), std::nan(""))};
  EXPECT_FALSE(align_regimes(nothing, proxy_dates_, std::nullopt).has_value());
}

TEST_F(RegimeAnalysisTest, FitEndLimitsTheVolatilityCutPoints) {
  const MarketSeries& proxy = *runner_.series.at("SPY").value();
  // The volatility of a linear rise falls over time: fitted on the early part
  // only, every later bar is low; fitted on everything, the last third is.
  const auto early = align_regimes(proxy, proxy_dates_, proxy_dates_[60]);
  const auto all = align_regimes(proxy, proxy_dates_, std::nullopt);
  // The fit end is inclusive: the date of bar 60 admits bars 0 to 60, which makes 61. The
  // classification still covers all 300 bars.
  const auto expected_early = classify_regimes_with_fit(proxy.closes, 200, 20, 20, 61);
  const auto expected_all = classify_regimes_with_fit(proxy.closes, 200, 20, 20, 300);
  EXPECT_EQ(early->vol, expected_early.vol);
  EXPECT_EQ(all->vol, expected_all.vol);
  EXPECT_EQ(early->vol[250], VolRegime::Low);
  // Shows that the two fits really differ on this data; if they agreed, the equalities above could
  // not tell whether the fit end was honoured.
  EXPECT_NE(early->vol, all->vol);
}

TEST_F(RegimeAnalysisTest, MaskedPairsUpToTheShorterList) {
  // The fourth value has no flag and is dropped; in the next line the surplus flags have no value
  // and are ignored.
  EXPECT_EQ(masked(std::vector<double>{1, 2, 3, 4}, {true, false, true}), (std::vector<double>{1, 3}));
  EXPECT_EQ(masked(std::vector<double>{1, 2}, {false, true, true, true}), (std::vector<double>{2}));
}

TEST_F(RegimeAnalysisTest, SegmentationOffStillAsksForTheProxySymbol) {
  ValidationConfig config;
  config.regime_segmentation = false;
  const RegimeAnalysis analysis = analyse_regimes(runner_, config, runner_.full(), returns_, std::nullopt, {});
  // The log holds every call so far, so this also proves that no closes were requested: the symbol
  // is needed for the record, the data is not.
  EXPECT_EQ(runner_.log, (std::vector<std::string>{"regime_proxy_symbol"}));
  EXPECT_FALSE(analysis.available);
  EXPECT_TRUE(analysis.regimes.empty());
  EXPECT_TRUE(analysis.cv_regimes.empty());
  EXPECT_FALSE(analysis.worst_score.has_value());
  const RegimeProxy proxy = regime_proxy_record(analysis, runner_.full());
  EXPECT_EQ(proxy.symbol, "SPY");
  EXPECT_EQ(proxy.selection, "auto_market");
  EXPECT_FALSE(proxy.available);
  EXPECT_EQ(proxy.source_bars, 0u);
  // Taken from the run itself, so it is filled in even when no proxy was loaded, while the counts
  // that depend on the proxy stay 0.
  EXPECT_EQ(proxy.strategy_bars, 100u);
  EXPECT_EQ(proxy.dates_intersected, 0u);
}

TEST_F(RegimeAnalysisTest, FailedOrMissingProxyLeavesRegimesUnavailable) {
  ValidationConfig config;
  // A provider error must not end the analysis: it comes back as an unavailable result, the same
  // as having no data.
  runner_.fail_series("SPY", "provider down");
  EXPECT_FALSE(analyse_regimes(runner_, config, runner_.full(), returns_, std::nullopt, {}).available);
  runner_.proxy_symbol = "2800.HK";  // nothing scripted: no data
  const RegimeAnalysis analysis = analyse_regimes(runner_, config, runner_.full(), returns_, std::nullopt, {});
  EXPECT_FALSE(analysis.available);
  EXPECT_EQ(analysis.proxy_symbol, "2800.HK");
  // The last call is a request for the new symbol, so the result is unavailable because the data
  // was missing and not because the fetch was skipped.
  EXPECT_EQ(runner_.log.back(), "market_closes 2800.HK 100");
}

TEST_F(RegimeAnalysisTest, WholeRunFiguresPerRegime) {
  ValidationConfig config;
  config.validation_mode = ValidationMode::Single;
  const RegimeAnalysis analysis = analyse_regimes(runner_, config, runner_.full(), returns_, window(0, 99), {});
  ASSERT_TRUE(analysis.available);
  std::vector<std::string> names;
  for (const RegimeMetrics& m : analysis.regimes) names.push_back(m.regime);
  // The order is part of the check: trend regimes first, then volatility regimes, all present
  // whether or not they have bars.
  EXPECT_EQ(names, (std::vector<std::string>{"bull", "bear", "sideways", "high_vol", "low_vol"}));

  const RegimeMetrics& bull = whole(analysis, "bull");
  const std::vector<double> bull_returns(returns_.begin() + 19, returns_.end());
  // Exact equality is intended: the analysis must pass the same returns in the same order to the
  // same function, so not even rounding may differ.
  EXPECT_EQ(bull.sharpe, annualized_sharpe(bull_returns));
  EXPECT_EQ(bull.car, annualized_car(bull_returns));
  EXPECT_EQ(bull.num_trades, 3u);  // days 25, 30, 70
  EXPECT_EQ(bull.win_rate, 2.0 / 3.0);
  EXPECT_EQ(bull.avg_pnl, 4.0 / 3.0);
  EXPECT_TRUE(bull.approximate);

  const RegimeMetrics& bear = whole(analysis, "bear");  // no bars at all
  EXPECT_EQ(bear.sharpe, 0);
  EXPECT_EQ(bear.car, 0);
  EXPECT_EQ(bear.num_trades, 0u);
  // With no trades there is nothing to average, so the rate and the mean are empty, whereas the
  // count is a known 0.
  EXPECT_FALSE(bear.win_rate.has_value());
  EXPECT_FALSE(bear.avg_pnl.has_value());
  EXPECT_EQ(cv(analysis, "bear"), nullptr);

  const CvRegimeMetrics* bull_cv = cv(analysis, "bull");
  ASSERT_NE(bull_cv, nullptr);
  // Bars 19 to 99 inclusive, 81 returns.
  EXPECT_EQ(bull_cv->num_returns, 81u);
  // 81 returns are more than the 30 wanted, and the ratio is capped at 1, so the score equals the
  // plain Sharpe.
  EXPECT_EQ(bull_cv->reliability, 1.0);
  EXPECT_EQ(bull_cv->score_sharpe, bull_cv->sharpe);
  EXPECT_EQ(bull_cv->num_trades, 3u);

  double worst = std::numeric_limits<double>::infinity();
  // The worst score is the minimum over score_sharpe, that is after the reliability discount, and
  // not over the raw sharpe.
  for (const CvRegimeMetrics& m : analysis.cv_regimes) worst = std::min(worst, m.score_sharpe);
  EXPECT_EQ(analysis.worst_score, worst);

  const RegimeProxy proxy = regime_proxy_record(analysis, runner_.full());
  EXPECT_TRUE(proxy.available);
  EXPECT_EQ(proxy.source_bars, 300u);
  // Each of the 100 strategy dates is also a proxy date, while source_bars counts the whole proxy
  // history of 300.
  EXPECT_EQ(proxy.dates_intersected, 100u);
}

TEST_F(RegimeAnalysisTest, ThinInSampleSlicesAreDiscounted) {
  ValidationConfig config;
  config.validation_mode = ValidationMode::Holdout;
  // In sample up to bar 33: bull bars 19..33, 15 returns against 30 wanted.
  RegimeAnalysis analysis = analyse_regimes(runner_, config, runner_.full(), returns_, window(0, 33), {});
  const CvRegimeMetrics* bull = cv(analysis, "bull");
  ASSERT_NE(bull, nullptr);
  EXPECT_EQ(bull->num_returns, 15u);
  // 15 returns divided by the 30 wanted.
  EXPECT_EQ(bull->reliability, 0.5);
  EXPECT_EQ(bull->score_sharpe, 0.5 * bull->sharpe);
  EXPECT_EQ(bull->num_trades, 2u);  // days 25 and 30; day 70 is past the in-sample window
  // The whole-run figures ignore the in-sample window, so day 70 still counts here.
  EXPECT_EQ(whole(analysis, "bull").num_trades, 3u);

  // In sample up to bar 19: one bull return, a whole-run entry but no CV entry.
  analysis = analyse_regimes(runner_, config, runner_.full(), returns_, window(0, 19), {});
  // Looked up afresh, because the assignment replaced the list that bull pointed into.
  EXPECT_EQ(cv(analysis, "bull"), nullptr);
  EXPECT_EQ(whole(analysis, "bull").num_trades, 3u);

  config.min_return_samples = 0;
  analysis = analyse_regimes(runner_, config, runner_.full(), returns_, window(0, 33), {});
  // A minimum of 0 leaves nothing to divide by; the slice then counts as fully reliable and its
  // score is not discounted.
  EXPECT_EQ(cv(analysis, "bull")->reliability, 1.0);
}

TEST_F(RegimeAnalysisTest, TradeListMissingWhileTradesWereReported) {
  RunOutcome full = runner_.full();
  full.trades.clear();
  // Three trades reported with an empty list means the details are lost, which has to be told
  // apart from a run that made no trades.
  full.num_trades = 3;
  for (ValidationMode mode : {ValidationMode::Single, ValidationMode::Holdout}) {
    ValidationConfig config;
    config.validation_mode = mode;
    const RegimeAnalysis analysis = analyse_regimes(runner_, config, full, returns_, window(0, 79), {});
    for (const RegimeMetrics& m : analysis.regimes) {
      EXPECT_FALSE(m.win_rate.has_value()) << m.regime;
      EXPECT_FALSE(m.avg_pnl.has_value()) << m.regime;
    }
    // Without this check an empty list would let the loop below pass without testing anything.
    ASSERT_FALSE(analysis.cv_regimes.empty());
    // Unknown has to stay empty here: a 0 would claim that the regime had no trades.
    for (const CvRegimeMetrics& m : analysis.cv_regimes) EXPECT_FALSE(m.num_trades.has_value()) << m.regime;
  }
}

TEST_F(RegimeAnalysisTest, WalkForwardUsesTheTestRunsWithoutTheirFirstDates) {
  ValidationConfig config;
  // Two adjoining test runs of 20 bars each, days 40 to 59 and 60 to 79, all within the bull
  // stretch.
  const std::vector<RunOutcome> outcomes{runner_.slice(strategy_dates_[40], strategy_dates_[59], 1.0),
                                         runner_.slice(strategy_dates_[60], strategy_dates_[79], 1.0)};
  const RegimeAnalysis analysis = analyse_regimes(runner_, config, runner_.full(), returns_, window(0, 79), outcomes);
  const CvRegimeMetrics* bull = cv(analysis, "bull");
  ASSERT_NE(bull, nullptr);
  // Each run loses its first return: 19 + 19 = 38. Slicing the full run over the window would have
  // given 61, bars 19 to 79, so the count shows which source was used.
  EXPECT_EQ(bull->num_returns, 38u);
  std::vector<double> expected;
  for (const RunOutcome& outcome : outcomes) {
    const std::vector<double> r = per_bar_returns(outcome.equity);
    // The remaining returns are joined in the order of the runs, and the Sharpe is taken once over
    // the joined list, not averaged per run.
    expected.insert(expected.end(), r.begin() + 1, r.end());
  }
  EXPECT_EQ(bull->sharpe, annualized_sharpe(expected));
  EXPECT_EQ(bull->num_trades, 1u);  // day 70 lies in the second window

  // One test run with trades reported but not listed makes the count unknown.
  std::vector<RunOutcome> incomplete = outcomes;
  incomplete[0].num_trades = 2;
  const RegimeAnalysis unknown = analyse_regimes(runner_, config, runner_.full(), returns_, window(0, 79), incomplete);
  // The second run still lists its trade, but a sum over the known runs would understate the
  // total, so the whole count is left empty.
  EXPECT_FALSE(cv(unknown, "bull")->num_trades.has_value());
}

}  // namespace
