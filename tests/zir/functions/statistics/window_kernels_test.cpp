// The rolling-statistics kernels against the plain computation they must
// equal to the last bit: every window copied or rescanned afresh, sums in
// bar order. Series with ties, signed zeros, NaN and segment starts; periods
// around the side-by-side block width and beyond the series.
#include "zir/functions/statistics/window_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

namespace zir::stats {
namespace {

// --- Plain computations --------------------------------------------------------

template <class T>
std::vector<T> plain_stdev(const std::vector<T>& x, std::uint64_t period, bool population,
                           const std::vector<std::size_t>& starts) {
  std::vector<T> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // c ends up as the last start at or before bar i. Later matches overwrite earlier ones, so the
    // starts must be ascending; with no starts it stays 0 and the series is one segment.
    std::size_t c = 0;
    for (const std::size_t s : starts)
      if (s <= i) c = s;
    // The size test comes first because i + 1 - period would wrap around in unsigned arithmetic.
    // With period 3, bar 6 and a start at 6, the window is cut from bar 4 to bar 6 and k is 1.
    const std::size_t s = i + 1 < period ? c : std::max<std::size_t>(c, i + 1 - period);
    const std::size_t k = i - s + 1;
    // Both passes add in bar order and in T itself. Summing in a wider type or another order would
    // change the last bits that identical compares.
    T sum = 0;
    for (std::size_t j = s; j <= i; ++j) sum += x[j];
    const T mean = sum / static_cast<T>(k);
    T squares = 0;
    for (std::size_t j = s; j <= i; ++j) squares += (x[j] - mean) * (x[j] - mean);
    // A sample of one bar keeps its undivided sum of squares, 0 for a finite bar, so k - 1 never
    // divides by zero.
    T variance = squares;
    if (population) variance = squares / static_cast<T>(k);
    else if (k >= 2) variance = squares / static_cast<T>(k - 1);
    out[i] = std::sqrt(variance);
  }
  return out;
}

template <class T>
std::vector<T> plain_percentile(const std::vector<T>& x, std::uint64_t period, double rank) {
  std::vector<T> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::size_t s = i + 1 < period ? 0 : i + 1 - period;
    std::vector<T> window(x.begin() + static_cast<std::ptrdiff_t>(s), x.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    // A window holding a missing bar has no value at any rank.
    if constexpr (std::is_floating_point_v<T>) {
      // This has to precede the sort: NaN breaks the ordering that stable_sort requires of its
      // comparison.
      if (std::any_of(window.begin(), window.end(), [](T v) { return std::isnan(v); })) {
        out[i] = std::numeric_limits<T>::quiet_NaN();
        continue;
      }
    }
    // Stability matters for 0.0 and -0.0, which compare equal but differ in their bits: they stay
    // in bar order, so the picked one is well defined.
    std::stable_sort(window.begin(), window.end(), [](T a, T b) { return a < b; });
    // Halves round away from zero. Two bars at rank 50 give 0.5, so index 1, the upper one; four
    // bars at rank 30 give 0.9, also index 1.
    const auto index = static_cast<std::size_t>(std::round(rank / 100.0 * static_cast<double>(window.size() - 1)));
    out[i] = window[index];
  }
  return out;
}

template <class T>
void plain_line(const std::vector<T>& y, std::uint64_t period, std::vector<T>& slope, std::vector<T>& intercept,
                std::vector<T>& error) {
  const std::size_t n = y.size();
  slope.assign(n, 0);
  intercept.assign(n, 0);
  error.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = i + 1 < period ? 0 : i + 1 - period;
    const std::size_t h = i + 1 - c;
    T sy = 0;
    T sxy = 0;
    for (std::size_t j = 0; j < h; ++j) {
      sy += y[c + j];
      sxy += static_cast<T>(j) * y[c + j];
    }
    // Sums of 0..h-1 and of their squares, in closed form. For h = 4 they are 6 and 84 / 6 = 14,
    // so the slope's divisor is 14 * 4 - 36 = 20. For h = 1 both are 0 and slope and intercept
    // become NaN through 0 / 0.
    const T sx = static_cast<T>((h - 1) * h / 2);
    const T sxx = static_cast<T>((h - 1) * h * (2 * h - 1)) / static_cast<T>(6);
    const T hh = static_cast<T>(h);
    slope[i] = (sxy * hh - sy * sx) / (sxx * hh - sx * sx);
    intercept[i] = (sy - slope[i] * sx) / hh;
    // Up to two bars the error stays at its assigned 0, even if one is NaN. Going on would divide
    // by zero at h = 2 and wrap h - 2 at h = 1.
    if (h <= 2) continue;
    T sse = 0;
    for (std::size_t j = 0; j < h; ++j) {
      const T r = y[c + j] - (intercept[i] + slope[i] * static_cast<T>(j));
      sse += r * r;
    }
    error[i] = std::sqrt(sse / static_cast<T>(h - 2));
  }
}

// --- Series ------------------------------------------------------------------------

// Prices with many exact ties, a few signed zeros and (when asked) NaN bars.
template <class T>
std::vector<T> sample(std::size_t n, std::uint32_t seed, bool with_nan) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 99);
  std::normal_distribution<double> step(0.0, 1.0);
  std::vector<T> x(n);
  double level = 100;
  for (std::size_t i = 0; i < n; ++i) {
    level += step(rng);
    const int p = pick(rng);
    // Of the hundred picks, 0 to 14 round the level, 15 and 17 give -0.0, 16 gives 0.0, and 18 and
    // 19 give NaN when asked. The level walks on under the replaced bars.
    if (p < 15) x[i] = static_cast<T>(std::round(level));  // ties
    else if (p < 18) x[i] = static_cast<T>(p % 2 == 0 ? 0.0 : -0.0);
    else if (with_nan && p < 20) x[i] = std::numeric_limits<T>::quiet_NaN();
    else x[i] = static_cast<T>(level);
  }
  return x;
}

// Bit-for-bit equality; NaN equals NaN.
template <class T>
::testing::AssertionResult identical(const std::vector<T>& actual, const std::vector<T>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // NaNs are paired off first because their bits may differ. The memcmp after it tells 0.0 from
    // -0.0, which == would not.
    if (std::isnan(static_cast<double>(actual[i])) && std::isnan(static_cast<double>(expected[i]))) continue;
    if (std::memcmp(&actual[i], &expected[i], sizeof(T)) != 0)
      return ::testing::AssertionFailure() << "at " << i << ": " << actual[i] << ", expected " << expected[i];
  }
  return ::testing::AssertionSuccess();
}

// Period 1 reaches the one-bar cases. 1000 is longer than every series here but the 1500-bar one,
// so elsewhere its windows only grow.
constexpr std::uint64_t kPeriods[] = {1, 2, 3, 7, 8, 9, 16, 20, 61, 150, 256, 257, 1000};

template <class T>
void check_stdev() {
  // Starts 5 and 6 make a one-bar segment, and 299 makes another of the very last bar.
  const std::vector<T> x = sample<T>(300, 7, true);
  for (const std::vector<std::size_t>& starts :
       {std::vector<std::size_t>{}, std::vector<std::size_t>{0, 5, 6, 40, 131, 299}}) {
    for (const std::uint64_t period : kPeriods) {
      for (const bool population : {true, false}) {
        std::vector<T> out(x.size());
        window_stdev<T>(x, period, population, starts, out);
        EXPECT_TRUE(identical(out, plain_stdev(x, period, population, starts)))
            << "period " << period << ", population " << population << ", " << starts.size() << " starts";
      }
    }
  }
}

TEST(WindowStdev, EqualsTheTwoPassRescanOfEveryWindow) {
  check_stdev<double>();
  check_stdev<float>();
}

template <class T>
void check_percentile(std::vector<T> x) {
  for (const std::uint64_t period : kPeriods) {
    for (const double rank : {0.0, 10.0, 25.0, 30.0, 50.0, 77.7, 100.0}) {
      std::vector<T> out(x.size());
      window_percentile<T>(x, period, rank, out);
      EXPECT_TRUE(identical(out, plain_percentile(x, period, rank))) << "period " << period << ", rank " << rank;
    }
  }
}

TEST(WindowPercentile, PicksTheElementAStableSortOfTheWindowPicks) {
  // Short windows slide a sorted copy, long ones (1000) count places.
  check_percentile(sample<double>(400, 11, false));
  check_percentile(sample<float>(400, 12, false));
  check_percentile(sample<double>(1500, 14, true));
  std::vector<std::int64_t> integers(400);
  std::mt19937 rng(13);
  // Half the values sit near 2^60, where neighbours a few units apart collapse into one double, so
  // a kernel that ordered integers through double would pick wrong elements. The cast precedes the
  // subtraction to let values go negative.
  for (auto& v : integers) v = static_cast<std::int64_t>(rng() % 40) - 20 + (rng() % 2 == 0 ? (1LL << 60) : 0);
  check_percentile(integers);
}

TEST(WindowPercentile, AWindowHoldingNaNIsNaNAndTheNextWindowsRecover) {
  const std::vector<double> x = {4, 1, std::numeric_limits<double>::quiet_NaN(), 3, 2, 5};
  std::vector<double> out(x.size());
  window_percentile<double>(x, 2, 50, out);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 4);  // upper middle of {1, 4}
  // The NaN at bar 2 lies in the windows ending at bars 2 and 3. Bar 4 sees {3, 2} and picks the
  // upper one again.
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_TRUE(std::isnan(out[3]));
  EXPECT_EQ(out[4], 3);
  EXPECT_EQ(out[5], 5);
}

template <class T>
void check_line() {
  const std::vector<T> y = sample<T>(250, 21, true);
  for (const std::uint64_t period : kPeriods) {
    std::vector<T> slope, intercept, error;
    plain_line(y, period, slope, intercept, error);
    std::vector<T> got_slope(y.size()), got_intercept(y.size()), got_error(y.size());
    linear_regression<T>(y, period, got_slope, got_intercept);
    window_standard_error<T>(y, period, got_error);
    EXPECT_TRUE(identical(got_slope, slope)) << "slope, period " << period;
    EXPECT_TRUE(identical(got_intercept, intercept)) << "intercept, period " << period;
    EXPECT_TRUE(identical(got_error, error)) << "standard error, period " << period;
  }
}

TEST(LinearRegression, EqualsTheSumsOfEveryWindowInBarOrder) {
  check_line<double>();
  check_line<float>();
}

}  // namespace
}  // namespace zir::stats
