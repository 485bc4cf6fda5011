// Average true range, parabolic stop-and-reverse, on-balance volume and
// accumulation/distribution.
#include <cmath>
#include <cstddef>

#include "zir/ta/std_kernels.h"

namespace zir::ta::std_kernels {
namespace {

bool factor_ok(double v) { return v >= 0.0 && v <= kMaxFactor; }  // NaN fails

}  // namespace

// --- ATR ---------------------------------------------------------------------

std::int64_t atr_lookback(std::uint64_t period) {
  // The range test runs on the full unsigned value, so the cast can neither narrow nor turn
  // negative, and -1 is left free to mean a rejected period. The lookback equals the period
  // because a true range needs the bar before it: period 14 averages bars 1 to 14, so its first
  // value belongs to bar 14.
  if (period < 1 || period > kMaxPeriod) return -1;
  return static_cast<std::int64_t>(period);
}

// Output is packed: out[0] belongs to bar `period`, so the caller must supply more than `period`
// bars. With period 3, true ranges 2, 4, 6 seed an average of 4; a next range of 8 gives (4 * 2 +
// 8) / 3, about 5.33.
void atr(In high, In low, In close, std::uint64_t period, Out out) {
  const std::size_t p = period;
  // Period 1 has nothing to smooth. The general loop would still multiply the old average by 0,
  // which keeps a NaN or infinity alive for all later bars; copying the ranges confines it to its
  // own bar.
  if (p == 1) {
    for (std::size_t t = 1; t < high.size(); ++t) out[t - 1] = true_range(high, low, close, t);
    return;
  }
  const double divisor = static_cast<double>(period);
  const double keep = static_cast<double>(period - 1);
  double total = 0.0;
  for (std::size_t t = 1; t <= p; ++t) total += true_range(high, low, close, t);
  double average = total / divisor;
  out[0] = average;
  std::size_t o = 1;
  for (std::size_t t = p + 1; t < high.size(); ++t, ++o) {
    average *= keep;
    average += true_range(high, low, close, t);
    average /= divisor;
    out[o] = average;
  }
}

// --- SAR ---------------------------------------------------------------------

std::int64_t sar_lookback(double acceleration, double maximum) {
  return factor_ok(acceleration) && factor_ok(maximum) ? 1 : -1;
}

void sar(In high, In low, double acceleration, double maximum, Out out) {
  // The start value is also the step, so it is capped before use: 0.3 with a maximum of 0.2 runs
  // at 0.2 from the first bar and after each reversal.
  if (acceleration > maximum) acceleration = maximum;
  double af = acceleration;

  // The first trend is long unless bar 1 has a downward directional move.
  const double up = high[1] - high[0];
  const double down = low[0] - low[1];
  // A fall must be positive and larger than the rise: up 1 and down 2 starts short, while up 1 and
  // down 1 starts long. A NaN move fails the test and also starts long.
  bool is_long = !(down > 0 && up < down);

  double extreme;
  double stop;
  if (is_long) {
    extreme = high[1];
    stop = low[0];
  } else {
    extreme = low[1];
    stop = high[0];
  }
  // Seeding with bar 1 makes the previous and current bar the same on the first pass, so bar 0
  // never limits the stop there.
  double new_low = low[1];
  double new_high = high[1];

  std::size_t o = 0;
  for (std::size_t t = 1; t < high.size(); ++t, ++o) {
    const double prev_low = new_low;
    const double prev_high = new_high;
    new_low = low[t];
    new_high = high[t];
    if (is_long) {
      if (new_low <= stop) {
        // Reverse to short.
        is_long = false;
        // The new short stop begins at the highest point of the ended long trend, then is lifted
        // above neither less than the last two highs, since a short stop may not lie below them.
        stop = extreme;
        if (stop < prev_high) stop = prev_high;
        if (stop < new_high) stop = new_high;
        out[o] = stop;
        af = acceleration;
        extreme = new_low;
        stop = stop + af * (extreme - stop);
        if (stop < prev_high) stop = prev_high;
        if (stop < new_high) stop = new_high;
      } else {
        // The stop in force for this bar is written before it is advanced; what is computed below
        // applies to the next bar.
        out[o] = stop;
        if (new_high > extreme) {
          extreme = new_high;
          af += acceleration;
          if (af > maximum) af = maximum;
        }
        // With stop 10, a new extreme of 15 and af raised from 0.02 to 0.04, the next stop is 10 +
        // 0.04 * 5 = 10.2, unless one of the last two lows is below that.
        stop = stop + af * (extreme - stop);
        if (stop > prev_low) stop = prev_low;
        if (stop > new_low) stop = new_low;
      }
    } else {
      // Mirror of the long side: touching the stop is enough to reverse, and the limits become
      // lows instead of highs.
      if (new_high >= stop) {
        // Reverse to long.
        is_long = true;
        stop = extreme;
        if (stop > prev_low) stop = prev_low;
        if (stop > new_low) stop = new_low;
        out[o] = stop;
        af = acceleration;
        extreme = new_high;
        stop = stop + af * (extreme - stop);
        if (stop > prev_low) stop = prev_low;
        if (stop > new_low) stop = new_low;
      } else {
        out[o] = stop;
        if (new_low < extreme) {
          extreme = new_low;
          af += acceleration;
          if (af > maximum) af = maximum;
        }
        stop = stop + af * (extreme - stop);
        if (stop < prev_high) stop = prev_high;
        if (stop < new_high) stop = new_high;
      }
    }
  }
}

// --- OBV / AD ----------------------------------------------------------------

std::int64_t obv_lookback() { return 0; }

// Needs at least one bar, since bar 0 is read before the loop. Closes 10, 11, 11, 9 with volumes
// 100, 50, 30, 20 give 100, 150, 150, 130: an unchanged close leaves the balance alone.
void obv(In close, In volume, Out out) {
  double balance = volume[0];
  double previous = close[0];
  out[0] = balance;
  for (std::size_t t = 1; t < close.size(); ++t) {
    const double price = close[t];
    if (price > previous)
      balance += volume[t];
    else if (price < previous)
      balance -= volume[t];
    out[t] = balance;
    previous = price;
  }
}

std::int64_t ad_lookback() { return 0; }

void ad(In high, In low, In close, In volume, Out out) {
  double line = 0.0;
  for (std::size_t t = 0; t < high.size(); ++t) {
    const double range = high[t] - low[t];
    // High 12, low 8, close 11 and volume 100 add (3 - 1) / 4 * 100 = 50. A bar with no range, or
    // a NaN one, would spoil the division, so it just repeats the running line.
    if (range > 0.0) line += (((close[t] - low[t]) - (high[t] - close[t])) / range) * volume[t];
    out[t] = line;
  }
}

}  // namespace zir::ta::std_kernels
