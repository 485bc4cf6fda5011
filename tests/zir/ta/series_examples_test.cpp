// Hand-computed fixtures for every indicator's series function.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "test_support.h"
#include "zir/ta/series_functions.h"

namespace zir::ta {
namespace {

using test::kNaN;
using test::series_near;
using Vec = std::vector<double>;

// Runs any function that takes one input and a period. The -1 fill makes a bar that was never
// written differ from a warm-up NaN, so the function has to write its whole output.
Vec run1(void (*fn)(series::In, std::uint64_t, series::Out), const Vec& x, std::uint64_t p) {
  Vec out(x.size(), -1.0);
  fn(x, p, out);
  return out;
}

// --- Moving averages -----------------------------------------------------------

struct OneInputCase {
  const char* name;
  // A plain function pointer, so only functions with exactly this signature fit the table; those
  // with more inputs or parameters have tests of their own below.
  void (*fn)(series::In, std::uint64_t, series::Out);
  Vec x;
  std::uint64_t period;
  Vec expected;
};

class OneInputExamples : public ::testing::TestWithParam<OneInputCase> {};

// The case name is added to the failure message, as the parameter index alone does not tell which
// row failed.
TEST_P(OneInputExamples, MatchHandComputedValues) {
  const OneInputCase& c = GetParam();
  EXPECT_TRUE(series_near(run1(c.fn, c.x, c.period), c.expected)) << c.name;
}

// On a straight line the lag of chained averages cancels, so DEMA and TEMA of period 3 return the
// input itself. There the EMA is x - 1 and the EMA of that is x - 2, so DEMA is 2(x - 1) - (x - 2)
// = x.
const Vec kRamp = {1, 2, 3, 4, 5, 6, 7, 8};

// Missing values are treated in two ways. The sma and wilders rows skip leading NaN but stay NaN
// once one follows the first value, while prod recovers as soon as the NaN leaves its window. The
// prod row with a 0 likewise gets back to 3 * 4 * 5 = 60, which a product updated by division
// could not do. Wilders seeds with mean(1, 2, 3) = 2 and moves a third of the way to 4, giving
// 8/3. Rejected periods and short inputs still fill the output with NaN.
INSTANTIATE_TEST_SUITE_P(
    TaSeries, OneInputExamples,
    ::testing::Values(
        OneInputCase{"sma skips leading NaN", series::sma, {kNaN, kNaN, 1, 2, 3, 4}, 3,
                     {kNaN, kNaN, kNaN, kNaN, 2, 3}},
        OneInputCase{"sma first value at p-1", series::sma, kRamp, 3,
                     {kNaN, kNaN, 2, 3, 4, 5, 6, 7}},
        OneInputCase{"sma interior NaN poisons the rest", series::sma, {1, 2, 3, kNaN, 5, 6, 7}, 3,
                     {kNaN, kNaN, 2, kNaN, kNaN, kNaN, kNaN}},
        OneInputCase{"sma period 1 is the input", series::sma, {3, 1, 4}, 1, {3, 1, 4}},
        OneInputCase{"sma too short", series::sma, {1, 2}, 3, {kNaN, kNaN}},
        OneInputCase{"sma period above the limit", series::sma, kRamp, 100001,
                     test::nan_vector(8)},
        OneInputCase{"sum", series::sum, {1, 2, 3, 4}, 2, {kNaN, 3, 5, 7}},
        OneInputCase{"sum rejects period 1", series::sum, {1, 2, 3}, 1, test::nan_vector(3)},
        // k = 2/(3+1) = 0.5; seed mean(1,2,3) = 2.
        OneInputCase{"ema seeds with the mean", series::ema, {1, 2, 3, 4, 5}, 3,
                     {kNaN, kNaN, 2, 3, 4}},
        OneInputCase{"ema over a jump", series::ema, {1, 2, 3, 11}, 3, {kNaN, kNaN, 2, 6.5}},
        OneInputCase{"ema period 1", series::ema, {3, 1, 4}, 1, {3, 1, 4}},
        // Weights 1, 2, 3 over 6.
        OneInputCase{"wma", series::wma, {1, 2, 3, 6}, 3, {kNaN, kNaN, 14.0 / 6, 26.0 / 6}},
        OneInputCase{"wma period 1 copies", series::wma, {3, 1, 4}, 1, {3, 1, 4}},
        OneInputCase{"dema first value at 2(p-1)", series::dema, kRamp, 3,
                     {kNaN, kNaN, kNaN, kNaN, 5, 6, 7, 8}},
        OneInputCase{"tema first value at 3(p-1)", series::tema, kRamp, 3,
                     {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 7, 8}},
        OneInputCase{"tema period 1 copies", series::tema, {3, 1, 4}, 1, {3, 1, 4}},
        // Gains 1,1 -> 100; loss 1 -> 50; gain 2 -> 1.25 / 1.5.
        OneInputCase{"rsi", series::rsi, {1, 2, 3, 2, 4}, 2, {kNaN, kNaN, 100, 50, 250.0 / 3}},
        OneInputCase{"rsi of a flat series is 0", series::rsi, {5, 5, 5, 5}, 2, {kNaN, kNaN, 0, 0}},
        OneInputCase{"rsi needs p+1 bars", series::rsi, {1, 2}, 2, {kNaN, kNaN}},
        // Three EMAs of a ramp with k = 1: e3 = x; (x_t / x_{t-1} - 1) * 100.
        OneInputCase{"trix period 1", series::trix, {1, 2, 4}, 1, {kNaN, 100, 100}},
        OneInputCase{"trix with a zero base", series::trix, {0, 2}, 1, {kNaN, 0}},
        OneInputCase{"hma period 1 is the input", series::hma, {3, 1, 4}, 1, {3, 1, 4}},
        OneInputCase{"wilders skips leading NaN", series::wilders, {kNaN, 1, 2, 3, 4}, 3,
                     {kNaN, kNaN, kNaN, 2, 8.0 / 3}},
        OneInputCase{"wilders needs p present values", series::wilders, {kNaN, kNaN, 1, 2}, 3,
                     test::nan_vector(4)},
        OneInputCase{"wilders NaN after the seed latches", series::wilders, {1, 2, 3, kNaN, 5}, 3,
                     {kNaN, kNaN, 2, kNaN, kNaN}},
        OneInputCase{"prod", series::prod, {2, 0, 3, 4, 5}, 3, {kNaN, kNaN, 0, 0, 60}},
        OneInputCase{"prod recovers after a NaN", series::prod, {1, kNaN, 2, 3, 4, 5}, 2,
                     {kNaN, kNaN, kNaN, 6, 12, 20}}));

// The warm-up is a count of bars, so the first value sits at index warm-up - 1: for period 9 it is
// 9 + 3 - 1 = 11 bars and index 10. The root of 2 counts as 1, giving 2 + 1 - 1 = 2.
TEST(TaSeries, HullWarmUpIsPeriodPlusRootMinusOne) {
  EXPECT_EQ(series::hma_warmup(9), 11u);
  EXPECT_EQ(series::hma_warmup(2), 2u);
  EXPECT_EQ(series::hma_warmup(16), 19u);
  Vec x(11);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<double>(i)) + 10;
  Vec out(11);
  series::hma(x, 9, out);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
  EXPECT_FALSE(std::isnan(out[10]));
  // One bar below the warm-up. The buffer starts as zeros, so the NaN must be written by hma even
  // when it has nothing to compute.
  Vec shorter(x.begin(), x.begin() + 10);
  Vec short_out(10);
  series::hma(shorter, 9, short_out);
  for (double v : short_out) EXPECT_TRUE(std::isnan(v));
}

// Both averages are seeded at bar 2: slow = mean(1, 2, 4) = 7/3 and fast = mean(2, 4) = 3, so the
// line there is 2/3. At bar 3 fast stays 3 and slow becomes 8/3, so the line is 1/3 and the signal
// seed is mean(2/3, 1/3) = 0.5. Seeding fast on bars 0 and 1 would give other numbers.
TEST(TaSeries, MacdSeedsTheFastAverageOnTheWindowEndingAtTheSlowSeed) {
  const Vec x = {1, 2, 4, 3, 5, 8, 6, 7, 9, 10};
  Vec line(x.size()), signal(x.size()), hist(x.size());
  series::macd(x, 2, 3, 2, line, signal, hist);
  // The line already exists at bar 2 but is held back until the signal does, so all three outputs
  // start together at bar 3.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isnan(line[i]) && std::isnan(signal[i]) && std::isnan(hist[i])) << i;
  }
  EXPECT_NEAR(line[3], 1.0 / 3, 1e-12);
  EXPECT_NEAR(signal[3], 0.5, 1e-12);
  EXPECT_NEAR(hist[3], -1.0 / 6, 1e-12);
  // Bar 4: fast 13/3, slow 23/6, line 0.5; signal stays 0.5.
  EXPECT_NEAR(line[4], 0.5, 1e-12);
  EXPECT_NEAR(signal[4], 0.5, 1e-12);
  // Slow below fast is swapped.
  Vec line2(x.size()), signal2(x.size()), hist2(x.size());
  series::macd(x, 3, 2, 2, line2, signal2, hist2);
  EXPECT_TRUE(series_near(line2, line));
}

// The raw values from bar 2 are 200/3, 40, 250/3 and 75; bar 3, for example, is (10.5 - 9.5) / (12
// - 9.5) = 40%. Averaging pairs gives k, and averaging pairs of k gives d. At bar 3 k would be
// 160/3, but it stays NaN until d starts at bar 4, where d = (160/3 + 370/6) / 2 = 57.5.
TEST(TaSeries, StochasticOnSixBars) {
  const Vec high = {10, 11, 12, 11, 13, 14};
  const Vec low = {9, 9.5, 10, 10, 11, 12};
  const Vec close = {9.5, 10.5, 11, 10.5, 12.5, 13};
  Vec k(6), d(6);
  series::stoch(high, low, close, 3, 2, 2, k, d);
  EXPECT_TRUE(series_near(k, Vec{kNaN, kNaN, kNaN, kNaN, 370.0 / 6, 475.0 / 6}));
  EXPECT_TRUE(series_near(d, Vec{kNaN, kNaN, kNaN, kNaN, 57.5, 845.0 / 12}));
}

// High equals low, so the ratio would be 0/0; the result is 0, and NaN is left to mean warm-up.
TEST(TaSeries, StochasticOfAFlatWindowIsZero) {
  const Vec flat = {5, 5, 5};
  Vec k(3), d(3);
  series::stoch(flat, flat, flat, 2, 1, 1, k, d);
  EXPECT_TRUE(series_near(k, Vec{kNaN, 0, 0}));
}

// The seed at bar 2 is mean(1.5, 1.5); after that each value is the mean of the previous one and
// the new true range: (1.5 + 3) / 2 = 2.25, then (2.25 + 1) / 2 = 1.625.
TEST(TaSeries, AverageTrueRangeOfPeriodTwo) {
  const Vec high = {10, 11, 12, 13, 12};
  const Vec low = {9, 10, 10.5, 10, 11.5};
  const Vec close = {9.5, 10.5, 11, 12.5, 11.8};
  // True ranges from bar 1: 1.5, 1.5, 3, 1.
  Vec out(5);
  series::atr(high, low, close, 2, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, kNaN, 1.5, 2.25, 1.625}));
  // Period 1 does no smoothing and returns the true ranges themselves.
  series::atr(high, low, close, 1, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, 1.5, 1.5, 3, 1}));
  // A missing close at bar 0 moves the first value one bar later.
  Vec late_close = close;
  // The true range of bar 1 needs the close of bar 0, so the two ranges of the seed become those
  // of bars 2 and 3.
  late_close[0] = kNaN;
  series::atr(high, low, late_close, 2, out);
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_FALSE(std::isnan(out[3]));
}

// The stop starts at the low of bar 0. Bar 1 peaks at 11, so the next stop is 9 + 0.02 * (11 - 9)
// = 9.04; the new high 12 raises the factor to 0.04, giving 9.04 + 0.04 * (12 - 9.04) = 9.1584. At
// bar 4 the low of 9 falls through the stop, the direction flips and the stop jumps to the highest
// high, 12.
TEST(TaSeries, ParabolicStopAndReverse) {
  const Vec high = {10, 11, 12, 11, 10};
  const Vec low = {9, 10, 11, 10, 9};
  Vec out(5);
  series::sar(high, low, 0.02, 0.2, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, 9, 9.04, 9.1584, 12}));
  // A NaN acceleration is rejected, and the values of the previous call in the reused buffer must
  // be overwritten.
  series::sar(high, low, kNaN, 0.2, out);
  EXPECT_TRUE(series_near(out, test::nan_vector(5)));
}

TEST(TaSeries, BollingerBandsUsePopulationDeviation) {
  const Vec x = {1, 2, 3};
  Vec upper(3), middle(3), lower(3);
  series::bollinger_bands(x, 3, 2.0, upper, middle, lower);
  // Squared deviations 1, 0, 1 are divided by 3. Dividing by 2, as for a sample, would give a
  // deviation of 1 and bands at 4 and 0.
  const double sd = std::sqrt(2.0 / 3);
  EXPECT_TRUE(series_near(middle, Vec{kNaN, kNaN, 2}));
  EXPECT_TRUE(series_near(upper, Vec{kNaN, kNaN, 2 + 2 * sd}));
  EXPECT_TRUE(series_near(lower, Vec{kNaN, kNaN, 2 - 2 * sd}));
  series::bollinger_bands(Vec{4, 4, 4}, 3, 2.0, upper, middle, lower);
  EXPECT_TRUE(series_near(upper, Vec{kNaN, kNaN, 4}));
  // Period 1 and a NaN width are rejected: all three runs NaN.
  for (auto [p, w] : {std::pair<std::uint64_t, double>{1, 2.0}, {3, kNaN}}) {
    series::bollinger_bands(x, p, w, upper, middle, lower);
    EXPECT_TRUE(series_near(middle, test::nan_vector(3)));
    EXPECT_TRUE(series_near(upper, test::nan_vector(3)));
  }
}

// With high, low and close equal, the typical price is x. The window 1, 2, 3 has mean 2 and mean
// deviation 2/3, so (3 - 2) / (0.015 * 2/3) = 100.
TEST(TaSeries, CommodityChannelIndex) {
  const Vec x = {1, 2, 3, 4};
  Vec out(4);
  series::cci(x, x, x, 3, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, kNaN, 100, 100}));
  // A flat window has no deviation: 0, not a ratio of rounding residues.
  const Vec flat = {0.1, 0.1, 0.1, 0.1};
  series::cci(flat, flat, flat, 3, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, kNaN, 0, 0}));
}

// An absolute cut-off that took small totals for no flow at all would turn bars 2 and 3 into 0.
// Only the idle case below, where both totals are exactly 0, may give 0.
TEST(TaSeries, MoneyFlowOfACheapInstrumentIsNotZeroed) {
  const Vec price = {0.010, 0.011, 0.012, 0.011};
  const Vec volume = {10, 10, 10, 10};
  Vec out(4);
  series::mfi(price, price, price, volume, 2, out);
  // Flows 0.11 and 0.12 up, then 0.11 down: totals far below 1.
  EXPECT_TRUE(series_near(out, Vec{kNaN, kNaN, 100, 100 * (0.12 / 0.23)}, 1e-9));
  const Vec idle = {0, 0, 0, 0};
  series::mfi(price, price, price, idle, 2, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, kNaN, 0, 0}));
}

// The scale is 0 to 1 here: bar 1 is 2 / 2.5 = 0.8, not 80. Its true range comes from the previous
// close, 12 - 9.5, which exceeds high - low.
TEST(TaSeries, DirectionalIndicatorsOfPeriodOneAreRatiosWithoutPercent) {
  const Vec high = {10, 12, 11};
  const Vec low = {9, 10, 8};
  const Vec close = {9.5, 11, 9};
  Vec plus(3), minus(3);
  series::pdi(high, low, close, 1, plus);
  series::mdi(high, low, close, 1, minus);
  // Bar 1: up move 2, true range 2.5. Bar 2: down move 2, true range 3.
  EXPECT_TRUE(series_near(plus, Vec{kNaN, 0.8, 0}));
  EXPECT_TRUE(series_near(minus, Vec{kNaN, 0, 2.0 / 3}));
}

// The first volume is the starting total. A higher close adds the volume, a lower one subtracts it
// and an equal one, as at bar 2, leaves the total at 300.
TEST(TaSeries, OnBalanceVolume) {
  const Vec close = {10, 11, 11, 10, 12};
  Vec out(5);
  series::obv(close, Vec{100, 200, 300, 400, 500}, out);
  EXPECT_TRUE(series_near(out, Vec{100, 300, 300, -100, 400}));
  // Leading NaN volumes postpone the start: bar 2 seeds the total with its own 300.
  series::obv(close, Vec{kNaN, kNaN, 300, 400, 500}, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, kNaN, 300, -100, 400}));
}

// Bar 0 adds ((9.5 - 8) - (10 - 9.5)) / 2 * 100 = 50; bar 2 closes near its low and adds (0.5 -
// 1.5) / 2 * 200 = -100.
TEST(TaSeries, AccumulationDistribution) {
  Vec out(3);
  // Bar 1 has no range and adds nothing.
  series::accdist(Vec{10, 5, 12}, Vec{8, 5, 10}, Vec{9.5, 5, 10.5}, Vec{100, 50, 200}, out);
  EXPECT_TRUE(series_near(out, Vec{50, 50, -50}));
}

// Two inputs followed by the two outputs expected from them, bar for bar.
struct VolumeIndexCase {
  Vec close, volume, nvi, pvi;
};

// Both indexes start at 1000. Falling volume moves nvi by the close ratio (1000 * 11 / 10 = 1100),
// rising volume moves pvi, and equal volume moves neither. A close of NaN or 0 has no usable ratio
// to the next bar, so from there both turn NaN for good, even the one the volume would have left
// alone. The close of 0 itself still gives a valid nvi of 0.
TEST(TaSeries, VolumeIndexes) {
  const VolumeIndexCase cases[] = {
      {{10, 11, 12}, {100, 50, 50}, {1000, 1100, 1100}, {1000, 1000, 1000}},
      {{10, 11, 12}, {100, 150, 200}, {1000, 1000, 1000}, {1000, 1100, 1200}},
      {{kNaN, 11, 12}, {100, 50, 20}, {1000, kNaN, kNaN}, {1000, kNaN, kNaN}},
      {{10, 11, 12, 0, 5, 6}, {9, 8, 7, 6, 5, 4}, {1000, 1100, 1200, 0, kNaN, kNaN},
       {1000, 1000, 1000, 1000, kNaN, kNaN}},
      {{5}, {1}, {1000}, {1000}},
      {{}, {}, {}, {}},
  };
  for (const VolumeIndexCase& c : cases) {
    Vec nvi(c.close.size()), pvi(c.close.size());
    series::nvi(c.close, c.volume, nvi);
    series::pvi(c.close, c.volume, pvi);
    EXPECT_TRUE(series_near(nvi, c.nvi));
    EXPECT_TRUE(series_near(pvi, c.pvi));
  }
}

// From -10 to -5 the change is 5. Divided by -10 it is -50%, and by the absolute base +50%, so
// only the absolute form keeps the sign of the move. A base of 0 gives NaN for that bar alone.
TEST(TaSeries, RateOfChange) {
  Vec out(3);
  series::roc(Vec{-10, -5, 0}, 1, false, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, -50, -100}));
  series::roc(Vec{-10, -5, 0}, 1, true, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, 50, 100}));
  series::roc(Vec{0, 5, 10}, 1, false, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, kNaN, 100}));
}

// Bars 5 to 24 already supply 20 five-bar changes, yet bar 24 must still be NaN; the first value
// comes one bar later, at 5 + 20.
TEST(TaSeries, RelativeMomentumIndexStartsAtMomentumPlusPeriod) {
  Vec x(40);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 50 + 5 * std::sin(0.4 * static_cast<double>(i));
  Vec out(40);
  series::rmi(x, 20, 5, out);
  for (std::size_t i = 0; i < 25; ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
  EXPECT_FALSE(std::isnan(out[25]));
}

// The recursion starts from 0, not from the first input: 0 + 0.5 * (10 - 0) = 5, then 5 + 0.5 *
// (20 - 5) = 12.5. A NaN input or factor stays in every later value.
TEST(TaSeries, AdaptiveAverages) {
  Vec out(3);
  series::ama_scalar(Vec{10, 20, 30}, 0.5, out);
  EXPECT_TRUE(series_near(out, Vec{5, 12.5, 21.25}));
  series::ama_scalar(Vec{kNaN, 1, 2}, 0.5, out);
  EXPECT_TRUE(series_near(out, test::nan_vector(3)));
  Vec two(2);
  // A factor above 1 is used as given: 0 + 2 * 10 = 20. Limiting it to 1 would give 10 at bar 0.
  series::ama_scalar(Vec{10, 20}, 2.0, two);
  EXPECT_TRUE(series_near(two, Vec{20, 20}));
  series::ama(Vec{1, 2, 3}, Vec{0.5, kNaN, 0.5}, out);
  EXPECT_TRUE(series_near(out, Vec{0.5, kNaN, kNaN}));
  series::ama2_scalar(Vec{10, 20}, 0.5, 0.5, two);
  EXPECT_TRUE(series_near(two, Vec{5, 12.5}));
  // Bar 0 has no previous value, so its feedback is not used; a NaN there does no harm and first
  // shows at bar 1.
  series::ama2_scalar(Vec{10, 20}, 0.5, kNaN, two);
  EXPECT_TRUE(series_near(two, Vec{5, kNaN}));
  series::ama2_feedback_array(Vec{10, 20}, 0.5, Vec{kNaN, 0.5}, two);
  EXPECT_TRUE(series_near(two, Vec{5, 12.5}));
  // AMA2 with feedback 1 - s equals AMA with factor s.
  const Vec x = {3, 1, 4, 1, 5};
  const Vec s = {0.2, 0.3, 0.4, 0.5, 0.6};
  Vec b(5), a1(5), a2(5);
  for (std::size_t i = 0; i < 5; ++i) b[i] = 1.0 - s[i];
  series::ama(x, s, a1);
  series::ama2(x, s, b, a2);
  // Both tolerances are 0, so the two functions must also round alike; rewriting the formula of
  // just one of them can break this.
  EXPECT_TRUE(series_near(a2, a1, 0, 0));
}

// Bars before the first true condition are NaN. The flag decides whether the bar that restarts the
// sum counts its own value: at bar 1 the sum is 0 without it and 2 with it.
TEST(TaSeries, SinceAccumulations) {
  const Vec condition = {0, 1, 0, 0, 1, 0};
  const Vec values = {1, 2, 3, 4, 5, 6};
  Vec out(6);
  series::sum_since(condition, values, false, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, 0, 3, 7, 0, 6}));
  series::sum_since(condition, values, true, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, 2, 5, 9, 5, 11}));
  // A NaN or -0.0 condition counts as false, so the sum runs on through bars 2 and 3.
  series::sum_since(Vec{0, 1, kNaN, -0.0, 0, 0}, values, false, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, 0, 3, 7, 12, 18}));
  // A NaN value spoils the sum only until the next true condition resets it at bar 4.
  series::sum_since(condition, Vec{1, 2, kNaN, 4, 5, 6}, false, out);
  EXPECT_TRUE(series_near(out, Vec{kNaN, 0, kNaN, kNaN, 0, 6}));
  Vec five(5);
  // The restart gives 1, the empty product, and leaves out the value of its own bar: 1, 3, 3 * 4 =
  // 12, then 1 again.
  series::prod_since(Vec{1, 0, 0, 1, 0}, Vec{2, 3, 4, 5, 6}, five);
  EXPECT_TRUE(series_near(five, Vec{1, 3, 12, 1, 6}));
}

}  // namespace
}  // namespace zir::ta
