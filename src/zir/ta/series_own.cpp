// Series functions computed by the engine itself: Hull, Wilder, product,
// RMI, rate of change, adaptive averages, since-accumulations and the volume
// indexes.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "zir/ta/library_call.h"
#include "zir/ta/series_functions.h"

namespace zir::ta::series {
namespace {

// Period 9 gives 3, 20 gives 4 (root 4.47) and 21 gives 5 (root 4.58). The floor of 1 matters for
// period 0, whose root is 0.
std::uint64_t hull_smoothing_period(std::uint64_t period) {
  const double root = std::round(std::sqrt(static_cast<double>(period)));
  const auto s = static_cast<std::uint64_t>(root);
  return s < 1 ? 1 : s;
}

// NaN needs its own test because NaN != 0.0 is true, so a missing condition would otherwise count
// as holding.
bool holds(double condition) { return condition != 0.0 && !std::isnan(condition); }

void fill_missing(Out out) {
  for (double& v : out) v = kMissing;
}

// Shared by both volume indexes: `moves` tells whether the bar's volume
// change lets the close change move the index.
template <class Moves>
void volume_index(In close, In volume, Out out, Moves moves) {
  // Bar 0 gets 1000 whatever its close and volume are; from then on each value builds on the one
  // before.
  const std::size_t n = close.size();
  if (n == 0) return;
  out[0] = 1000.0;
  for (std::size_t t = 1; t < n; ++t) {
    const double previous = out[t - 1];
    // The test on the previous output is what ends the index for good: one unusable bar writes a
    // missing value, and every later bar then fails here. A zero previous close counts as unusable
    // too, since it is the divisor below.
    const bool usable = !std::isnan(previous) && !std::isnan(close[t - 1]) &&
                        !std::isnan(close[t]) && !std::isnan(volume[t - 1]) &&
                        !std::isnan(volume[t]) && close[t - 1] != 0.0;
    if (!usable) {
      out[t] = kMissing;
    } else if (moves(volume[t], volume[t - 1])) {
      // With the index at 1000 and the close going from 50 to 51, the new value is 1000 + 1000 *
      // 0.02 = 1020.
      out[t] = previous + previous * ((close[t] - close[t - 1]) / close[t - 1]);
    } else {
      out[t] = previous;
    }
  }
}

}  // namespace

// For period 9 this is 9 + 3 - 1 = 11 bars. The sum saturates at the largest value instead of
// wrapping to a small one, which would make a huge period look easy to satisfy.
std::uint64_t hma_warmup(std::uint64_t period) {
  const std::uint64_t s = hull_smoothing_period(period);
  if (period > std::numeric_limits<std::uint64_t>::max() - s) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return period + s - 1;
}

// With period 9 and no missing input, the averages over 4 and 9 bars are both present from index
// 8, and the final one over 3 differences starts at index 10, the 11th bar, in agreement with
// hma_warmup.
void hma(In x, std::uint64_t period, Out out) {
  const std::size_t n = x.size();
  // Halving period 1 gives 0, so the shorter average is kept at one bar or more.
  const std::uint64_t half = period / 2 < 1 ? 1 : period / 2;
  std::vector<double> fast(n);
  std::vector<double> slow(n);
  wma(x, half, fast);
  wma(x, period, slow);
  std::vector<double> diff(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The leading bars, where the slower average has no value yet, stay missing here; the last wma
    // call skips them.
    diff[i] = (std::isnan(fast[i]) || std::isnan(slow[i])) ? kMissing : (fast[i] + fast[i]) - slow[i];
  }
  wma(diff, hull_smoothing_period(period), out);
}

// With period 3 and x = 2, 4, 6, 10 the seed is 4 at index 2, and the next value is (10 + 4 * 2) /
// 3 = 6. The output is filled before x is read, so the two must not overlap.
void wilders(In x, std::uint64_t period, Out out) {
  const std::size_t n = x.size();
  fill_missing(out);
  std::size_t k = 0;
  while (k < n && std::isnan(x[k])) ++k;
  // Testing n - k against the period before the narrowing below keeps k + p within the series.
  if (k == n || n - k < period || period == 0) return;
  const std::size_t p = period;
  const double divisor = static_cast<double>(period);
  const double keep = divisor - 1.0;
  double seed = 0.0;
  // Only leading missing values are skipped. A NaN inside the seed window, or at a later bar,
  // makes that output and all following ones NaN through the recurrence.
  for (std::size_t i = k; i < k + p; ++i) seed += x[i];
  out[k + p - 1] = seed / divisor;
  for (std::size_t i = k + p; i < n; ++i) out[i] = (x[i] + out[i - 1] * keep) / divisor;
}

// Each window is multiplied afresh instead of dividing out the oldest bar, so a zero or NaN
// affects only the windows that contain it. The cost grows with n times the period.
void prod(In x, std::uint64_t period, Out out) {
  const std::size_t n = x.size();
  fill_missing(out);
  if (period == 0 || period > n) return;
  const std::size_t p = period;
  for (std::size_t i = p - 1; i < n; ++i) {
    double product = 1.0;
    for (std::size_t j = i + 1 - p; j <= i; ++j) product *= x[j];
    out[i] = product;
  }
}

// The first `momentum` changes have no earlier bar and stay missing, which rsi then skips as
// leading bars. If momentum is n or more the loop never runs and the whole input to rsi is
// missing.
void rmi(In x, std::uint64_t period, std::uint64_t momentum, Out out) {
  const std::size_t n = x.size();
  std::vector<double> change(n, kMissing);
  for (std::size_t i = momentum; i < n; ++i) change[i] = x[i] - x[i - momentum];
  rsi(change, period, out);
}

void roc(In x, std::uint64_t period, bool absolute, Out out) {
  const std::size_t n = x.size();
  fill_missing(out);
  for (std::size_t i = period; i < n; ++i) {
    const double base = x[i - period];
    // The pair of comparisons rejects zero and NaN alike, so those bars keep the missing value
    // written above.
    if (base < 0.0 || base > 0.0) {
      const double moved = (x[i] - base) * 100.0;
      // From -50 to -40 the move is 1000 after scaling: divided by -50 it gives -20, and with
      // `absolute` it gives +20.
      out[i] = moved / (absolute ? std::fabs(base) : base);
    }
  }
}

// Bar 0 is x[0] * factor, as if the previous output were 0, and not x[0] itself. With factor 0.5,
// x = 10, 20 gives 5, then 10 + 2.5 = 12.5.
void ama_scalar(In x, double factor, Out out) {
  const std::size_t n = x.size();
  if (n == 0) return;
  out[0] = x[0] * factor;
  const double rest = 1.0 - factor;
  for (std::size_t i = 1; i < n; ++i) {
    out[i] = (std::isnan(out[i - 1]) || std::isnan(x[i]) || std::isnan(factor))
                 ? kMissing
                 : (x[i] * factor) + (out[i - 1] * rest);
  }
}

// The factor is read at every index of x, so it must be at least as long. A missing factor[i]
// latches just as a missing x[i] does.
void ama(In x, In factor, Out out) {
  const std::size_t n = x.size();
  if (n == 0) return;
  out[0] = x[0] * factor[0];
  for (std::size_t i = 1; i < n; ++i) {
    out[i] = (std::isnan(out[i - 1]) || std::isnan(x[i]) || std::isnan(factor[i]))
                 ? kMissing
                 : (x[i] * factor[i]) + (out[i - 1] * (1.0 - factor[i]));
  }
}

namespace {

// AMA2 with per-bar smoothing and feedback taken by the accessors.
template <class Smoothing, class Feedback>
void ama2_with(In x, Smoothing smoothing, Feedback feedback, Out out) {
  // The two weights are independent and need not add up to 1. With smoothing 0.5 and feedback 0.9,
  // x = 10, 20 gives 5, then 10 + 4.5 = 14.5.
  const std::size_t n = x.size();
  if (n == 0) return;
  // The feedback is not read at bar 0.
  out[0] = x[0] * smoothing(0);
  for (std::size_t i = 1; i < n; ++i) {
    const double s = smoothing(i);
    const double b = feedback(i);
    out[i] = (std::isnan(out[i - 1]) || std::isnan(x[i]) || std::isnan(s) || std::isnan(b))
                 ? kMissing
                 : (x[i] * s) + (out[i - 1] * b);
  }
}

}  // namespace

// The lambdas ignore the bar index, so constants fit the same loop as arrays. A NaN feedback still
// leaves bar 0 present and makes the rest missing.
void ama2_scalar(In x, double smoothing, double feedback, Out out) {
  ama2_with(x, [&](std::size_t) { return smoothing; }, [&](std::size_t) { return feedback; }, out);
}

void ama2_smoothing_array(In x, In smoothing, double feedback, Out out) {
  ama2_with(x, [&](std::size_t i) { return smoothing[i]; }, [&](std::size_t) { return feedback; },
            out);
}

void ama2_feedback_array(In x, double smoothing, In feedback, Out out) {
  ama2_with(x, [&](std::size_t) { return smoothing; }, [&](std::size_t i) { return feedback[i]; },
            out);
}

void ama2(In x, In smoothing, In feedback, Out out) {
  ama2_with(x, [&](std::size_t i) { return smoothing[i]; },
            [&](std::size_t i) { return feedback[i]; }, out);
}

// With condition 0, 1, 0, 0, 1 and values 5, 2, 3, 4, 6 the output is missing, 2, 5, 9, 6 with
// include_first, and missing, 0, 3, 7, 0 without. A NaN value spoils the total only until the
// condition next holds and restarts it.
void sum_since(In condition, In values, bool include_first, Out out) {
  bool active = false;
  double total = 0.0;
  for (std::size_t i = 0; i < condition.size(); ++i) {
    if (holds(condition[i])) {
      total = include_first ? values[i] : 0.0;
      active = true;
      out[i] = total;
    } else if (active) {
      total = total + values[i];
      out[i] = total;
    } else {
      out[i] = kMissing;
    }
  }
}

// The bar where the condition holds always yields 1 and its own value is never multiplied in: the
// sum_since example gives missing, 1, 3, 12, 1 here.
void prod_since(In condition, In values, Out out) {
  bool active = false;
  double product = 1.0;
  for (std::size_t i = 0; i < condition.size(); ++i) {
    if (holds(condition[i])) {
      product = 1.0;
      active = true;
      out[i] = product;
    } else if (active) {
      product = product * values[i];
      out[i] = product;
    } else {
      out[i] = kMissing;
    }
  }
}

// The comparison is strict, so a bar with unchanged volume carries the index forward here and in
// pvi alike.
void nvi(In close, In volume, Out out) {
  volume_index(close, volume, out, [](double now, double before) { return now < before; });
}

void pvi(In close, In volume, Out out) {
  volume_index(close, volume, out, [](double now, double before) { return now > before; });
}

}  // namespace zir::ta::series
