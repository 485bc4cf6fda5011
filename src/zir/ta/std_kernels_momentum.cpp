// RSI, stochastic, ultimate oscillator, directional movement, CCI, MFI.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "zir/ta/std_kernels.h"

namespace zir::ta::std_kernels {
namespace {

// At most one of the two fields is nonzero for a bar.
struct DirectionalMove {
  double plus = 0.0;
  double minus = 0.0;
};

// One-bar directional movement between bars t-1 and t (t >= 1).
DirectionalMove directional_move(In high, In low, std::size_t t) {
  const double up = high[t] - high[t - 1];
  const double down = low[t - 1] - low[t];
  DirectionalMove move;
  // Only the larger move counts, and it must be positive: up 2 with down 1 gives plus 2 and minus
  // 0, while equal moves give nothing on either side.
  if (down > 0 && up < down) move.minus = down;
  if (up > 0 && up > down) move.plus = up;
  return move;
}

// Wilder-smoothed directional indicator shared by +DI and -DI.
void directional_indicator(In high, In low, In close, std::uint64_t period, bool plus, Out out) {
  const std::size_t p = period;
  if (p == 1) {
    // Period 1: the one-bar ratio, without the factor 100.
    for (std::size_t t = 1; t < high.size(); ++t) {
      const DirectionalMove move = directional_move(high, low, t);
      const double dm = plus ? move.plus : move.minus;
      const double tr = true_range(high, low, close, t);
      // A bar with no movement on the chosen side, or with practically no range, gives 0 rather
      // than a division by zero.
      out[t - 1] = (dm > 0.0 && !is_zero(tr)) ? dm / tr : 0.0;
    }
    return;
  }
  const double divisor = static_cast<double>(period);
  double dm_sum = 0.0;
  double tr_sum = 0.0;
  // Seeds the sums with bars 1 to p - 1 only; bar p is added through the smoothing step below,
  // which also gives the first output.
  for (std::size_t t = 1; t < p; ++t) {
    const DirectionalMove move = directional_move(high, low, t);
    dm_sum += plus ? move.plus : move.minus;
    tr_sum += true_range(high, low, close, t);
  }
  std::size_t o = 0;
  for (std::size_t t = p; t < high.size(); ++t, ++o) {
    const DirectionalMove move = directional_move(high, low, t);
    // Drops one p-th of the sum and adds the new bar whole, so this is a decaying sum, not an
    // average. With p = 2, a sum of 3 and a new move of 1 it becomes 3 - 1.5 + 1 = 2.5. The ratio
    // below needs no division by p, since both sums have the same scale.
    dm_sum = dm_sum - dm_sum / divisor + (plus ? move.plus : move.minus);
    tr_sum = tr_sum - tr_sum / divisor + true_range(high, low, close, t);
    out[o] = is_zero(tr_sum) ? 0.0 : 100.0 * (dm_sum / tr_sum);
  }
}

// Lowest value of v over [trailing, today], tracked the classic way: the
// window is rescanned only when the extreme leaves it; otherwise a new value
// replaces it when it is at least as extreme.
struct ExtremeTracker {
  // Chooses the direction of every comparison: true tracks the minimum, false the maximum.
  bool lowest;
  // Absolute position of the extreme in v, compared with the window start to tell when it has
  // left.
  std::size_t index = 0;
  bool valid = false;
  double value = 0.0;

  // Call it with today rising by one each time and trailing never falling: while the old extreme
  // is still inside the window only v[today] is looked at, so a skipped bar would be missed.
  void advance(In v, std::size_t trailing, std::size_t today) {
    if (!valid || index < trailing) {
      valid = true;
      index = trailing;
      value = v[trailing];
      for (std::size_t i = trailing + 1; i <= today; ++i) {
        // The strict test keeps the earliest of equal values during a rescan.
        if (lowest ? v[i] < value : v[i] > value) {
          value = v[i];
          index = i;
        }
      }
    } else if (lowest ? v[today] <= value : v[today] >= value) {
      value = v[today];
      index = today;
    }
  }
};

// Simple moving average of `in` into out, running sum, period 1 copying.
// out has in.size() - period + 1 values.
void plain_average(const std::vector<double>& in, std::size_t period, std::vector<double>& out) {
  // `in` must hold at least period values, or the unsigned size would wrap.
  out.resize(in.size() - (period - 1));
  if (period == 1) {
    // A plain copy keeps a NaN at its own position, where the running sum would carry it into all
    // later values.
    std::copy(in.begin(), in.end(), out.begin());
    return;
  }
  const double divisor = static_cast<double>(period);
  double total = 0.0;
  for (std::size_t i = 0; i + 1 < period; ++i) total += in[i];
  std::size_t o = 0;
  for (std::size_t i = period - 1; i < in.size(); ++i, ++o) {
    total += in[i];
    out[o] = total / divisor;
    total -= in[i + 1 - period];
  }
}

}  // namespace

// --- RSI ---------------------------------------------------------------------

std::int64_t rsi_lookback(std::uint64_t period) {
  // The first value needs period price changes, hence period + 1 prices.
  return period_in(period, 2) ? as_lookback(period) : -1;
}

// Averages rises and falls separately: the first p changes give plain means, after which each new
// change enters as (average * (p - 1) + change) / p. With p = 2, an average gain of 1 and a rise
// of 3 the new gain is (1 + 3) / 2 = 2.
void rsi(In x, std::uint64_t period, Out out) {
  const std::size_t p = period;
  const double divisor = static_cast<double>(period);
  const double keep = static_cast<double>(period - 1);
  double gain = 0.0;
  double loss = 0.0;
  double previous = x[0];
  for (std::size_t t = 1; t <= p; ++t) {
    const double d = x[t] - previous;
    previous = x[t];
    // d is negative here, so subtracting it keeps loss as a positive magnitude; an unchanged price
    // adds zero to gain.
    if (d < 0)
      loss -= d;
    else
      gain += d;
  }
  gain /= divisor;
  loss /= divisor;
  auto value = [&] {
    const double total = gain + loss;
    // Gain 3 and loss 1 give 75. When neither side has moved the result is 0, not the midpoint 50.
    return is_zero(total) ? 0.0 : 100.0 * (gain / total);
  };
  out[0] = value();
  std::size_t o = 1;
  for (std::size_t t = p + 1; t < x.size(); ++t, ++o) {
    const double d = x[t] - previous;
    previous = x[t];
    loss *= keep;
    // Both averages are scaled down on every bar, including the side that gets no new change.
    gain *= keep;
    if (d < 0)
      loss -= d;
    else
      gain += d;
    loss /= divisor;
    gain /= divisor;
    out[o] = value();
  }
}

// --- Stochastic --------------------------------------------------------------

std::int64_t stoch_lookback(std::uint64_t fast_k, std::uint64_t slow_k, std::uint64_t slow_d) {
  if (!period_in(fast_k, 1) || !period_in(slow_k, 1) || !period_in(slow_d, 1)) return -1;
  // The three stages each use up their own period minus one; 5, 3 and 3 give 4 + 2 + 2 = 8.
  return as_lookback((fast_k - 1) + (slow_k - 1) + (slow_d - 1));
}

// Runs in three passes: the raw %K from the window extremes, its average as slow %K, and the
// average of that as slow %D.
void stoch(In high, In low, In close, std::uint64_t fast_k, std::uint64_t slow_k,
           std::uint64_t slow_d, Out slow_k_out, Out slow_d_out) {
  const std::size_t fk = fast_k;
  const std::size_t m = high.size();
  std::vector<double> fast(m - (fk - 1));
  ExtremeTracker lowest{true};
  ExtremeTracker highest{false};
  for (std::size_t t = fk - 1; t < m; ++t) {
    const std::size_t trailing = t + 1 - fk;
    lowest.advance(low, trailing, t);
    highest.advance(high, trailing, t);
    // The division by 100 makes the quotient below a percentage at once: high 12, low 8 and close
    // 11 give 0.04 and 3 / 0.04 = 75. A window without any range gives 0.
    const double diff = (highest.value - lowest.value) / 100.0;
    fast[t - (fk - 1)] = diff != 0.0 ? (close[t] - lowest.value) / diff : 0.0;
  }
  std::vector<double> k_line;
  plain_average(fast, slow_k, k_line);
  std::vector<double> d_line;
  plain_average(k_line, slow_d, d_line);
  // %K is reported from the first bar that also has a %D.
  const std::size_t skip = slow_d - 1;
  for (std::size_t o = 0; o < d_line.size(); ++o) {
    slow_k_out[o] = k_line[o + skip];
    slow_d_out[o] = d_line[o];
  }
}

// --- Ultimate oscillator -----------------------------------------------------

std::int64_t ultosc_lookback(std::uint64_t p1, std::uint64_t p2, std::uint64_t p3) {
  if (!period_in(p1, 1) || !period_in(p2, 1) || !period_in(p3, 1)) return -1;
  // Every bar used needs the close before it, so the longest window can start no earlier than bar
  // 1 and ends at bar `longest`.
  return as_lookback(std::max({p1, p2, p3}));
}

void ultosc(In high, In low, In close, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
            Out out) {
  std::uint64_t periods[3] = {p1, p2, p3};
  // Sorting gives the shortest window the largest weight, whatever order the caller passes the
  // periods in.
  std::sort(periods, periods + 3);
  const std::size_t longest = periods[2];
  auto buying_pressure = [&](std::size_t t) {
    // The lower of this bar's low and the previous close, so a gap up counts as buying pressure.
    const double true_low = low[t] < close[t - 1] ? low[t] : close[t - 1];
    return close[t] - true_low;
  };
  auto range = [&](std::size_t t) {
    double r = high[t] - low[t];
    const double to_high = std::fabs(close[t - 1] - high[t]);
    if (to_high > r) r = to_high;
    const double to_low = std::fabs(close[t - 1] - low[t]);
    if (to_low > r) r = to_low;
    return r;
  };
  double pressure[3] = {0.0, 0.0, 0.0};
  double ranges[3] = {0.0, 0.0, 0.0};
  for (int w = 0; w < 3; ++w) {
    // Loads each window with the periods[w] - 1 bars before the first output. For 7, 14 and 28 the
    // shortest takes bars 22 to 27, and bar 28 completes all three.
    for (std::size_t t = longest + 1 - periods[w]; t < longest; ++t) {
      pressure[w] += buying_pressure(t);
      ranges[w] += range(t);
    }
  }
  static constexpr double kWeights[3] = {4.0, 2.0, 1.0};
  std::size_t o = 0;
  for (std::size_t t = longest; t < high.size(); ++t, ++o) {
    const double bp = buying_pressure(t);
    const double tr = range(t);
    double sum = 0.0;
    for (int w = 0; w < 3; ++w) {
      pressure[w] += bp;
      ranges[w] += tr;
      // A window with practically no range adds nothing, while the divisor below stays at 7, the
      // sum of the weights.
      if (!is_zero(ranges[w])) {
        const double ratio = pressure[w] / ranges[w];
        sum += w == 2 ? ratio : kWeights[w] * ratio;
      }
    }
    out[o] = 100.0 * (sum / 7.0);
    for (int w = 0; w < 3; ++w) {
      // The oldest bar goes out after the output, leaving room for the next one. It is recomputed
      // from the inputs, so no history is stored; at t = 28 the window of 7 drops bar 22.
      const std::size_t leaving = t + 1 - periods[w];
      pressure[w] -= buying_pressure(leaving);
      ranges[w] -= range(leaving);
    }
  }
}

// --- Directional movement ----------------------------------------------------

std::int64_t plus_di_lookback(std::uint64_t period) {
  // Movement needs a previous bar, so the window runs over bars 1 to period and the first output
  // is at bar period.
  return period_in(period, 1) ? as_lookback(period) : -1;
}

void plus_di(In high, In low, In close, std::uint64_t period, Out out) {
  directional_indicator(high, low, close, period, true, out);
}

std::int64_t minus_di_lookback(std::uint64_t period) {
  return period_in(period, 1) ? as_lookback(period) : -1;
}

void minus_di(In high, In low, In close, std::uint64_t period, Out out) {
  directional_indicator(high, low, close, period, false, out);
}

std::int64_t adx_lookback(std::uint64_t period) {
  // The first DX is at bar p, and the seed average needs p of them, up to bar 2p - 1; period 14
  // gives 27.
  return period_in(period, 2) ? as_lookback(2 * period - 1) : -1;
}

// Smooths both movements and the true range as directional_indicator does, turns them into a DX
// for each bar, then averages the DX with the same weighting as rsi.
void adx(In high, In low, In close, std::uint64_t period, Out out) {
  const std::size_t p = period;
  const double divisor = static_cast<double>(period);
  const double keep = static_cast<double>(period - 1);
  double plus_dm = 0.0;
  double minus_dm = 0.0;
  double tr_sum = 0.0;
  for (std::size_t t = 1; t < p; ++t) {
    const DirectionalMove move = directional_move(high, low, t);
    plus_dm += move.plus;
    minus_dm += move.minus;
    tr_sum += true_range(high, low, close, t);
  }
  // Advances the smoothed sums to bar t; gives the bar's DX, or false when a
  // zero guard leaves the bar without one.
  auto step = [&](std::size_t t, double& dx) {
    const DirectionalMove move = directional_move(high, low, t);
    // The sums move on before the zero guards, so a bar without a DX still counts in the smoothing
    // of later bars.
    plus_dm = plus_dm - plus_dm / divisor + move.plus;
    minus_dm = minus_dm - minus_dm / divisor + move.minus;
    tr_sum = tr_sum - tr_sum / divisor + true_range(high, low, close, t);
    if (is_zero(tr_sum)) return false;
    const double minus_di = 100.0 * (minus_dm / tr_sum);
    const double plus_di = 100.0 * (plus_dm / tr_sum);
    const double total = minus_di + plus_di;
    if (is_zero(total)) return false;
    // The difference of the two indicators relative to their sum: 30 and 10 give 50.
    dx = 100.0 * (std::fabs(minus_di - plus_di) / total);
    return true;
  };
  double dx_sum = 0.0;
  double dx = 0.0;
  for (std::size_t t = p; t < 2 * p; ++t) {
    // dx is written only when step returns true, so the result must be tested before use. A
    // skipped bar adds nothing, and the divisor stays p.
    if (step(t, dx)) dx_sum += dx;
  }
  double average = dx_sum / divisor;
  out[0] = average;
  std::size_t o = 1;
  for (std::size_t t = 2 * p; t < high.size(); ++t, ++o) {
    // Without a DX the previous average is repeated. With p = 14, an average of 20 and a DX of 34
    // it becomes (260 + 34) / 14 = 21.
    if (step(t, dx)) average = (average * keep + dx) / divisor;
    out[o] = average;
  }
}

// --- CCI ---------------------------------------------------------------------

std::int64_t cci_lookback(std::uint64_t period) {
  return period_in(period, 2) ? as_lookback(period - 1) : -1;
}

// Rescans the whole window for every bar, because the mean absolute deviation depends on the
// current mean and cannot be slid along like a sum.
void cci(In high, In low, In close, std::uint64_t period, Out out) {
  const std::size_t p = period;
  const double divisor = static_cast<double>(period);
  // Typical prices in a ring of p slots; sums run in slot order.
  std::vector<double> ring(p);
  auto typical = [&](std::size_t t) { return (high[t] + low[t] + close[t]) / 3.0; };
  // Fills p - 1 slots; the first output bar takes the last one. After that each bar overwrites the
  // one p bars older.
  for (std::size_t t = 0; t + 1 < p; ++t) ring[t % p] = typical(t);
  std::size_t o = 0;
  for (std::size_t t = p - 1; t < high.size(); ++t, ++o) {
    const double last = typical(t);
    // Stored before the sums, as the mean includes the current bar.
    ring[t % p] = last;
    double total = 0.0;
    for (std::size_t s = 0; s < p; ++s) total += ring[s];
    const double mean = total / divisor;
    double deviation = 0.0;
    for (std::size_t s = 0; s < p; ++s) deviation += std::fabs(ring[s] - mean);
    const double distance = last - mean;
    // Typical prices 1, 2, 3 have mean 2, summed deviation 2 and distance 1, so the result is 1 /
    // (0.015 * 2 / 3) = 100. Either guard gives 0 for a price at its mean or a flat window.
    out[o] = (is_zero(distance) || is_zero(deviation))
                 ? 0.0
                 : distance / (0.015 * (deviation / divisor));
  }
}

// --- MFI ---------------------------------------------------------------------

std::int64_t mfi_lookback(std::uint64_t period) {
  return period_in(period, 2) ? as_lookback(period) : -1;
}

void mfi(In high, In low, In close, In volume, std::uint64_t period, Out out) {
  const std::size_t p = period;
  // Money flow of one bar; at most one side is set, and an unchanged typical price leaves both at
  // zero.
  struct Flow {
    double positive = 0.0;
    double negative = 0.0;
  };
  // Keeps each bar's flow so that leave takes off exactly the value enter added, without
  // recomputing it.
  std::vector<Flow> ring(p);
  auto typical = [&](std::size_t t) { return (high[t] + low[t] + close[t]) / 3.0; };
  double previous = typical(0);
  double positive_sum = 0.0;
  double negative_sum = 0.0;
  // Flows of each side in the window that are not exactly zero (NaN counts).
  std::size_t positive_count = 0;
  std::size_t negative_count = 0;
  // Updates `previous`, so it must be called exactly once per bar and in rising order.
  auto flow_at = [&](std::size_t t) {
    const double tp = typical(t);
    const double money = tp * volume[t];
    const double change = tp - previous;
    previous = tp;
    Flow f;
    if (change < 0)
      f.negative = money;
    else if (change > 0)
      f.positive = money;
    return f;
  };
  auto enter = [&](const Flow& f) {
    positive_sum += f.positive;
    negative_sum += f.negative;
    positive_count += f.positive != 0.0;
    negative_count += f.negative != 0.0;
  };
  auto leave = [&](const Flow& f) {
    positive_sum -= f.positive;
    negative_sum -= f.negative;
    // The same test on the same stored flow as in enter, so the unsigned counts cannot drop below
    // zero.
    positive_count -= f.positive != 0.0;
    negative_count -= f.negative != 0.0;
  };
  // Only a total that is zero or negative has no ratio: small totals of cheap
  // or thinly traded instruments are real values. A side with no flow left in
  // the window is exactly zero, not the rounding residue of the running sum,
  // so a flat stretch gives 0 rather than a ratio of residues.
  auto value = [&] {
    // Clears the running sum itself, not just this result, so the residue does not carry over into
    // later bars.
    if (positive_count == 0) positive_sum = 0.0;
    if (negative_count == 0) negative_sum = 0.0;
    const double total = positive_sum + negative_sum;
    // Flows of 30 up and 10 down give 75.
    return total <= 0.0 ? 0.0 : 100.0 * (positive_sum / total);
  };
  for (std::size_t t = 1; t <= p; ++t) {
    const Flow f = flow_at(t);
    ring[(t - 1) % p] = f;
    enter(f);
  }
  out[0] = value();
  std::size_t o = 1;
  for (std::size_t t = p + 1; t < high.size(); ++t, ++o) {
    // Bar t shares its slot with bar t - p: with p = 14, bar 15 returns to slot 0, which holds bar
    // 1. The old flow must be taken out before the slot is overwritten.
    Flow& slot = ring[(t - 1) % p];
    leave(slot);
    slot = flow_at(t);
    enter(slot);
    out[o] = value();
  }
}

}  // namespace zir::ta::std_kernels
