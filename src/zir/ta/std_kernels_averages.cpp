// Moving averages, sums, TRIX, MACD and Bollinger bands.
#include <cmath>
#include <cstddef>
#include <vector>

#include "zir/ta/std_kernels.h"

namespace zir::ta::std_kernels {
namespace {

double smoothing_factor(std::uint64_t period) {
  // Period 3 gives 0.5. Period 1 gives 1, so each average then equals its input up to rounding.
  return 2.0 / static_cast<double>(period + 1);
}

// The exponential average of x: seeded with the mean of x[0..p-1] at p-1,
// then prev = (x - prev) * k + prev. out holds m - p + 1 values.
void ema_of(In x, std::uint64_t p, Out out) {
  const double k = smoothing_factor(p);
  double seed = 0.0;
  // Needs x.size() >= p, as the seed reads the first p values unchecked.
  for (std::size_t i = 0; i < p; ++i) seed += x[i];
  double prev = seed / static_cast<double>(p);
  out[0] = prev;
  std::size_t o = 1;
  for (std::size_t i = p; i < x.size(); ++i, ++o) {
    // With p = 3 and x = 1, 2, 3, 5 the seed is 2 and the next value (5 - 2) * 0.5 + 2 = 3.5.
    prev = (x[i] - prev) * k + prev;
    out[o] = prev;
  }
}

}  // namespace

// --- SMA / SUM ---------------------------------------------------------------

std::int64_t sma_lookback(std::uint64_t period) {
  // The range check comes first, so period 0 is rejected before period - 1 could wrap around.
  return period_in(period, 1) ? as_lookback(period - 1) : -1;
}

// Between iterations total holds the p - 1 values that the next window shares with the last one.
// With p = 3 and x = 1, 2, 3, 4 it starts at 3, gives 6 / 3 = 2, drops the 1, then gives 9 / 3 =
// 3. A NaN that enters total stays in it for all later outputs.
void sma(In x, std::uint64_t period, Out out) {
  const std::size_t p = period;
  const double divisor = static_cast<double>(period);
  double total = 0.0;
  for (std::size_t i = 0; i + 1 < p; ++i) total += x[i];
  std::size_t o = 0;
  for (std::size_t i = p - 1; i < x.size(); ++i, ++o) {
    total += x[i];
    out[o] = total / divisor;
    total -= x[i + 1 - p];
  }
}

std::int64_t sum_lookback(std::uint64_t period) {
  // The lower limit is 2 here, so a period of 1 is rejected, unlike in sma.
  return period_in(period, 2) ? as_lookback(period - 1) : -1;
}

// The same sliding window as sma, without the division.
void sum(In x, std::uint64_t period, Out out) {
  const std::size_t p = period;
  double total = 0.0;
  for (std::size_t i = 0; i + 1 < p; ++i) total += x[i];
  std::size_t o = 0;
  for (std::size_t i = p - 1; i < x.size(); ++i, ++o) {
    total += x[i];
    out[o] = total;
    total -= x[i + 1 - p];
  }
}

// --- EMA / DEMA / TEMA / TRIX ------------------------------------------------

std::int64_t ema_lookback(std::uint64_t period) {
  return period_in(period, 1) ? as_lookback(period - 1) : -1;
}

void ema(In x, std::uint64_t period, Out out) { ema_of(x, period, out); }

std::int64_t dema_lookback(std::uint64_t period) {
  // Each of the two chained averages uses up period - 1 leading values.
  return period_in(period, 1) ? as_lookback(2 * (period - 1)) : -1;
}

// Combines an average and the average of that average as 2 * e1 - e2. Both are held in full
// because they start at different bars.
void dema(In x, std::uint64_t period, Out out) {
  const std::size_t p = period;
  std::vector<double> e1(x.size() - (p - 1));
  ema_of(x, p, e1);
  std::vector<double> e2(e1.size() - (p - 1));
  ema_of(e1, p, e2);
  // e1[j] belongs to bar j + p - 1 and e2[o] to bar o + 2(p - 1), so the shift by p - 1 pairs
  // values of one bar. With p = 3, e1[2] and e2[0] both belong to bar 4.
  for (std::size_t o = 0; o < e2.size(); ++o) out[o] = 2.0 * e1[o + p - 1] - e2[o];
}

std::int64_t tema_lookback(std::uint64_t period) {
  return period_in(period, 1) ? as_lookback(3 * (period - 1)) : -1;
}

void tema(In x, std::uint64_t period, Out out) {
  const std::size_t p = period;
  // Copying returns the input exactly, where three recursive passes could round it, and it
  // confines a NaN to its own bar.
  if (p == 1) {
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i];
    return;
  }
  std::vector<double> e1(x.size() - (p - 1));
  ema_of(x, p, e1);
  std::vector<double> e2(e1.size() - (p - 1));
  ema_of(e1, p, e2);
  std::vector<double> e3(e2.size() - (p - 1));
  ema_of(e2, p, e3);
  // The lags bring e1 and e2 to the bar of e3[o]. With p = 3 the first output is bar 6, which is
  // e1[4], e2[2] and e3[0].
  const std::size_t lag1 = 2 * (p - 1);
  const std::size_t lag2 = p - 1;
  for (std::size_t o = 0; o < e3.size(); ++o)
    out[o] = e3[o] + (3.0 * e1[o + lag1] - 3.0 * e2[o + lag2]);
}

std::int64_t trix_lookback(std::uint64_t period) {
  // Three chained averages use 3(p - 1) values, and the rate of change needs one more for its
  // predecessor; period 3 gives 7.
  return period_in(period, 1) ? as_lookback(3 * (period - 1) + 1) : -1;
}

void trix(In x, std::uint64_t period, Out out) {
  const std::size_t p = period;
  std::vector<double> e1(x.size() - (p - 1));
  ema_of(x, p, e1);
  std::vector<double> e2(e1.size() - (p - 1));
  ema_of(e1, p, e2);
  std::vector<double> e3(e2.size() - (p - 1));
  ema_of(e2, p, e3);
  // Starts at 1 because each output compares two neighbouring values of e3; a rise from 2.0 to 2.1
  // gives 5.
  for (std::size_t t = 1; t < e3.size(); ++t) {
    const double previous = e3[t - 1];
    // Only an exact zero is guarded here, not the tolerance of is_zero, so tiny averages still
    // give a ratio.
    out[t - 1] = previous == 0.0 ? 0.0 : ((e3[t] / previous) - 1.0) * 100.0;
  }
}

// --- WMA ---------------------------------------------------------------------

std::int64_t wma_lookback(std::uint64_t period) {
  return period_in(period, 1) ? as_lookback(period - 1) : -1;
}

// Slides a weighted sum without rescanning: subtracting the plain sum of the window lowers every
// weight by one. With p = 3 and x = 1, 2, 3, 4 the first window gives 14 / 6; taking off 6 leaves
// 8 = 1*2 + 2*3, and adding 4*3 gives 20 / 6.
void wma(In x, std::uint64_t period, Out out) {
  const std::size_t p = period;
  if (p == 1) {
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i];
    return;
  }
  // p(p+1)/2 in 64 bits: the 32-bit product overflows from p = 46341 on.
  const std::int64_t weights = static_cast<std::int64_t>(period) *
                               static_cast<std::int64_t>(period + 1) / 2;
  const double divider = static_cast<double>(weights);
  const double top_weight = static_cast<double>(period);
  double period_sub = 0.0;
  double period_sum = 0.0;
  for (std::size_t j = 0; j + 1 < p; ++j) {
    period_sub += x[j];
    period_sum += x[j] * static_cast<double>(j + 1);
  }
  // Zero, since the first window has no earlier value to drop.
  double trailing = 0.0;
  std::size_t o = 0;
  for (std::size_t i = p - 1; i < x.size(); ++i, ++o) {
    period_sub += x[i];
    // The oldest value leaves one iteration late. It must still be in period_sub when that is
    // taken off period_sum below, or its weight would stay at 1 instead of falling to 0.
    period_sub -= trailing;
    period_sum += x[i] * top_weight;
    trailing = x[i + 1 - p];
    out[o] = period_sum / divider;
    period_sum -= period_sub;
  }
}

// --- MACD --------------------------------------------------------------------

std::int64_t macd_lookback(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal) {
  if (!period_in(fast, 2) || !period_in(slow, 2) || !period_in(signal, 1)) return -1;
  // Mirrors the swap in macd, so the order of the two periods does not matter. Periods 12, 26 and
  // 9 give 25 + 8 = 33.
  const std::uint64_t longer = slow < fast ? fast : slow;
  return as_lookback((longer - 1) + (signal - 1));
}

void macd(In x, std::uint64_t fast, std::uint64_t slow, std::uint64_t signal, Out macd_line,
          Out signal_line, Out histogram) {
  if (slow < fast) std::swap(fast, slow);
  const std::size_t s = slow;
  const std::size_t f = fast;
  const std::size_t g = signal;
  const double k_fast = smoothing_factor(fast);
  const double k_slow = smoothing_factor(slow);
  const double k_signal = smoothing_factor(signal);

  // Both averages start at bar s-1; the fast seed is the mean of the f bars
  // ending there, not of the first f bars.
  double slow_seed = 0.0;
  for (std::size_t i = 0; i < s; ++i) slow_seed += x[i];
  double fast_seed = 0.0;
  // After the swap f <= s, so the unsigned start cannot wrap.
  for (std::size_t i = s - f; i < s; ++i) fast_seed += x[i];
  double slow_ema = slow_seed / static_cast<double>(slow);
  double fast_ema = fast_seed / static_cast<double>(fast);

  // MACD values from bar s-1 on.
  std::vector<double> line(x.size() - (s - 1));
  // Index 0 is bar s - 1, where both averages hold only their seeds.
  line[0] = fast_ema - slow_ema;
  for (std::size_t i = s; i < x.size(); ++i) {
    fast_ema = (x[i] - fast_ema) * k_fast + fast_ema;
    slow_ema = (x[i] - slow_ema) * k_slow + slow_ema;
    line[i - (s - 1)] = fast_ema - slow_ema;
  }

  double signal_seed = 0.0;
  for (std::size_t j = 0; j < g; ++j) signal_seed += line[j];
  double signal_ema = signal_seed / static_cast<double>(signal);
  std::size_t o = 0;
  for (std::size_t j = g - 1; j < line.size(); ++j, ++o) {
    // At j = g - 1 the seed itself is the signal, as it already contains line[j]; the recursion
    // starts one value later.
    if (j >= g) signal_ema = (line[j] - signal_ema) * k_signal + signal_ema;
    // Earlier line values feed only the signal seed, so all three outputs start at the same bar.
    macd_line[o] = line[j];
    signal_line[o] = signal_ema;
    histogram[o] = line[j] - signal_ema;
  }
}

// --- Bollinger bands ----------------------------------------------------------

std::int64_t bbands_lookback(std::uint64_t period, double width) {
  if (!period_in(period, 2)) return -1;
  if (!(width >= -kMaxFactor && width <= kMaxFactor)) return -1;  // NaN fails too
  return as_lookback(period - 1);
}

// Takes the variance as the mean of squares minus the square of the mean, from two running sums.
// With p = 2 and x = 1, 3 the mean is 2, the mean square 5 and the deviation 1, so width 2 gives
// bands at 4 and 0. A negative width is accepted and puts upper below middle.
void bbands(In x, std::uint64_t period, double width, Out upper, Out middle, Out lower) {
  const std::size_t p = period;
  const double divisor = static_cast<double>(period);
  double total = 0.0;
  double squares = 0.0;
  for (std::size_t i = 0; i + 1 < p; ++i) {
    total += x[i];
    squares += x[i] * x[i];
  }
  std::size_t o = 0;
  for (std::size_t i = p - 1; i < x.size(); ++i, ++o) {
    const double leaving = x[i + 1 - p];
    total += x[i];
    const double mean = total / divisor;
    total -= leaving;
    squares += x[i] * x[i];
    const double mean_square = squares / divisor;
    squares -= leaving * leaving;
    const double variance = mean_square - mean * mean;
    // Rounding can push the variance of a flat window slightly below zero; the guard keeps it out
    // of the square root and collapses the bands onto the mean. A NaN variance passes the guard
    // and stays NaN.
    const double deviation = is_zero_or_neg(variance) ? 0.0 : std::sqrt(variance);
    middle[o] = mean;
    if (width == 1.0) {
      upper[o] = mean + deviation;
      lower[o] = mean - deviation;
    } else {
      const double band = deviation * width;
      upper[o] = mean + band;
      lower[o] = mean - band;
    }
  }
}

}  // namespace zir::ta::std_kernels
