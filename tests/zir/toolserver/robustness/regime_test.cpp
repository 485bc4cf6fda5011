// Trend and volatility regimes of a proxy's closes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zir/toolserver/robustness/regime.h"

namespace {

using namespace zir::robustness;

std::vector<double> rising(std::size_t n, double start = 100, double step = 1) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(start + step * static_cast<double>(i));
  return out;
}

TEST(Regimes, EmptyClosesGiveEmptySeries) {
  const RegimeSeries series = classify_regimes_with_fit({}, 200, 20, 20, 0);
  EXPECT_TRUE(series.trend.empty());
  EXPECT_TRUE(series.vol.empty());
}

TEST(Regimes, FirstClassifiedBarWith200DayAverageAnd20BarLagIs219) {
  const std::vector<double> closes = rising(300);
  const RegimeSeries series = classify_regimes_with_fit(closes, 200, 20, 20, 300);
  const auto first =
      std::find_if(series.trend.begin(), series.trend.end(), [](TrendRegime t) { return t != TrendRegime::Unknown; });
  EXPECT_EQ(first - series.trend.begin(), 219);
  EXPECT_EQ(series.trend[219], TrendRegime::Bull);
  EXPECT_EQ(series.trend.size(), 300u);
}

TEST(Regimes, FewerClosesThanTheWindowStayUnknown) {
  const RegimeSeries series = classify_regimes_with_fit(rising(150), 200, 20, 20, 150);
  EXPECT_TRUE(
      std::all_of(series.trend.begin(), series.trend.end(), [](TrendRegime t) { return t == TrendRegime::Unknown; }));
}

TEST(Regimes, TrendRules) {
  // Window 2, lag 1: ma[i] = (c[i-1] + c[i]) / 2, compared with ma[i-1].
  struct Row {
    const char* name;
    std::vector<double> closes;
    TrendRegime last;
  };
  const Row rows[] = {
      {"above a rising average", {1, 2, 3}, TrendRegime::Bull},
      {"below a falling average", {3, 2, 1}, TrendRegime::Bear},
      {"below a flat average", {1, 3, 1}, TrendRegime::Sideways},
      {"equal to a flat average", {2, 2, 2}, TrendRegime::Sideways},
      {"above a falling average", {10, 1, 5}, TrendRegime::Sideways},
      {"below a rising average", {0, 6, 2}, TrendRegime::Sideways},
      {"equal to a falling average is never bull", {5, 3, 3}, TrendRegime::Bear},
  };
  for (const Row& row : rows) {
    const RegimeSeries series = classify_regimes_with_fit(row.closes, 2, 1, 20, 0);
    EXPECT_EQ(series.trend[0], TrendRegime::Unknown) << row.name;
    EXPECT_EQ(series.trend[1], TrendRegime::Unknown) << row.name;  // ma[0] does not exist
    EXPECT_EQ(series.trend[2], row.last) << row.name;
  }
}

// A missing close (NaN, as a data source sends for a day without a quote)
// compares neither above nor at-or-below the average: those bars have no
// trend. The NaN stays in the running sum, so every later bar has none either,
// rather than being called sideways.
TEST(Regimes, MissingCloseGivesNoTrendInsteadOfSideways) {
  std::vector<double> closes = rising(260);
  closes[230] = std::nan("");
  const RegimeSeries series = classify_regimes_with_fit(closes, 200, 20, 20, 260);
  EXPECT_EQ(series.trend[229], TrendRegime::Bull);
  for (std::size_t i = 230; i < closes.size(); ++i) EXPECT_EQ(series.trend[i], TrendRegime::Unknown) << i;
  const std::vector<bool> sideways = series.mask("sideways");
  EXPECT_TRUE(std::none_of(sideways.begin(), sideways.end(), [](bool b) { return b; }));
}

// A missing close makes the returns beside it NaN, and so the deviation of
// every window holding them: those bars have no volatility. The cut points
// come from the real deviations only: with m distinct fitted values, m/3 + 1
// of them are at or below the lower cut and m - 2m/3 at or above the upper.
TEST(Regimes, MissingCloseLeavesItsWindowsWithoutVolatility) {
  std::vector<double> closes;
  for (std::size_t i = 0; i < 90; ++i) {
    closes.push_back(100.0 + 3.0 * std::sin(1.7 * static_cast<double>(i)) * std::sin(0.13 * static_cast<double>(i)));
  }
  closes[40] = std::nan("");
  const RegimeSeries series = classify_regimes_with_fit(closes, 200, 20, 3, 90);
  // Return 39 is NaN (return 40 is 0: no division by a missing price); the
  // windows of 3 returns ending at 39..41 hold it, and close bars 40..42.
  std::size_t present = 0, low = 0, high = 0;
  for (std::size_t bar = 0; bar < closes.size(); ++bar) {
    if (bar >= 40 && bar <= 42) {
      EXPECT_FALSE(series.vol[bar].has_value()) << bar;
      continue;
    }
    if (!series.vol[bar]) continue;
    ++present;
    low += *series.vol[bar] == VolRegime::Low;
    high += *series.vol[bar] == VolRegime::High;
  }
  ASSERT_EQ(present, 90u - 3u - 3u);  // bars 0..2 have no full window
  EXPECT_EQ(low, present / 3 + 1);
  EXPECT_EQ(high, present - 2 * present / 3);
}

TEST(Regimes, WindowOfZeroOrOneHasAnAverageAtEveryBar) {
  for (std::uint64_t window : {0u, 1u}) {
    const RegimeSeries series = classify_regimes_with_fit(std::vector<double>{1, 2, 1}, window, 1, 20, 0);
    EXPECT_EQ(series.trend[0], TrendRegime::Unknown);   // no lagged bar
    EXPECT_EQ(series.trend[1], TrendRegime::Sideways);  // a close equal to its average that rose
    EXPECT_EQ(series.trend[2], TrendRegime::Bear);      // equal to an average that fell
  }
}

TEST(Regimes, ZeroCloseMakesTheNextReturnZero) {
  EXPECT_EQ(simple_returns(std::vector<double>{2, 0, 5, 10}), (std::vector<double>{-1, 0, 1}));
  EXPECT_TRUE(simple_returns(std::vector<double>{1}).empty());
}

// Closes whose returns alternate in size, giving volatilities that a window
// of 2 (vol_window below 3) turns into known values.
TEST(Regimes, ThreeFittedValuesCutAtTheMiddleAndTheLargest) {
  // Returns: +10%, -10%, +20%, -20%, +30%, -30%. Window 2 deviations of
  // (r0,r1),(r1,r2),...: 0.1, 0.15, 0.2, 0.25, 0.3 at bars 2..6.
  std::vector<double> closes{100};
  for (double r : {0.1, -0.1, 0.2, -0.2, 0.3, -0.3}) closes.push_back(closes.back() * (1 + r));
  // Fit on bars 0..4: volatilities of bars 2, 3, 4 = 0.1, 0.15, 0.2.
  const RegimeSeries series = classify_regimes_with_fit(closes, 200, 20, 1, 5);
  ASSERT_EQ(series.vol.size(), 7u);
  EXPECT_FALSE(series.vol[0].has_value());
  EXPECT_FALSE(series.vol[1].has_value());
  EXPECT_EQ(series.vol[2], VolRegime::Low);
  EXPECT_EQ(series.vol[3], VolRegime::Low);  // equal to the middle value
  EXPECT_EQ(series.vol[4], VolRegime::High);
  EXPECT_EQ(series.vol[5], VolRegime::High);  // past the fitted part, same cut points
  EXPECT_EQ(series.vol[6], VolRegime::High);

  const std::vector<bool> high = series.mask("high_vol");
  EXPECT_EQ(high, (std::vector<bool>{false, false, false, false, true, true, true}));
  EXPECT_EQ(series.mask("low_vol"), (std::vector<bool>{false, false, true, true, false, false, false}));
}

TEST(Regimes, NormalBetweenTheCuts) {
  std::vector<double> closes{100};
  for (double r : {0.1, -0.1, 0.2, -0.2, 0.3, -0.3, 0.4, -0.4}) closes.push_back(closes.back() * (1 + r));
  // Fitted volatilities 0.1 .. 0.4 (seven values): lo = sorted[2] = 0.2, hi = sorted[4] = 0.3.
  const RegimeSeries series = classify_regimes_with_fit(closes, 200, 20, 2, 100);
  EXPECT_EQ(series.vol[3], VolRegime::Low);
  EXPECT_EQ(series.vol[5], VolRegime::Normal);
  EXPECT_EQ(series.vol[6], VolRegime::High);
}

TEST(Regimes, TooFewFittedValuesLeaveNoVolatilityRegime) {
  std::vector<double> closes{100};
  for (double r : {0.1, -0.1, 0.2, -0.2, 0.3, -0.3}) closes.push_back(closes.back() * (1 + r));
  for (std::uint64_t fit_len : {0u, 4u}) {  // 0 or 2 fitted volatilities
    const RegimeSeries series = classify_regimes_with_fit(closes, 200, 20, 2, fit_len);
    EXPECT_TRUE(std::none_of(series.vol.begin(), series.vol.end(), [](auto v) { return v.has_value(); }));
    const std::vector<bool> high = series.mask("high_vol");
    EXPECT_TRUE(std::none_of(high.begin(), high.end(), [](bool b) { return b; }));
  }
}

TEST(Regimes, UnknownNamesGiveAllFalse) {
  const RegimeSeries series = classify_regimes_with_fit(rising(300), 200, 20, 20, 300);
  for (const char* name : {"normal", "Bull", "unknown", ""}) {
    const std::vector<bool> mask = series.mask(name);
    EXPECT_EQ(mask.size(), 300u);
    EXPECT_TRUE(std::none_of(mask.begin(), mask.end(), [](bool b) { return b; })) << name;
  }
  const std::vector<bool> bull = series.mask("bull");
  EXPECT_EQ(std::count(bull.begin(), bull.end(), true), 300 - 219);
}

}  // namespace
