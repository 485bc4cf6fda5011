/*
 * Computes the indicators in a direct form over whole vectors, as the expected values for the
 * differential tests. Results have the length of the input and hold NaN where there is no value,
 * and refused parameters give all NaN instead of an error. Most functions first find k, the first
 * bar at which their inputs are all present, and count the warm-up from there. Multi-stage
 * averages pass each stage the bar at which the previous one begins, so leading NaNs never enter a
 * seed. How a later missing value acts, whether it spoils the rest, one window or nothing, is part
 * of the expected result and follows from the form of each loop.
 */
#include "reference_indicators.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zir::ta::reference {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kLimit = 100000;

// `low` is 2 for indicators that have no value for a single bar. The upper limit also keeps index
// sums such as k + 2 * p far from overflow.
bool ok(std::uint64_t p, std::uint64_t low) { return p >= low && p <= kLimit; }
// False for NaN, so a guard built on it does not turn a missing range into 0: the NaN goes on into
// the division and the result.
bool tiny(double v) { return v > -1e-14 && v < 1e-14; }

// First bar at which every listed series has a value; n when none.
std::size_t first_complete(std::initializer_list<const Vec*> series) {
  // Needs at least one series, and the others must be no shorter than the first. A result of n
  // makes the callers' loops empty or triggers their length checks.
  const std::size_t n = (*series.begin())->size();
  for (std::size_t i = 0; i < n; ++i) {
    bool all = true;
    for (const Vec* s : series) all = all && !std::isnan((*s)[i]);
    if (all) return i;
  }
  return n;
}

bool any_nan(const Vec& x, std::size_t from, std::size_t to_inclusive) {
  for (std::size_t j = from; j <= to_inclusive; ++j)
    if (std::isnan(x[j])) return true;
  return false;
}

// Exponential average of x from bar `start` on: seed at start + p - 1.
Vec ema_from(const Vec& x, std::size_t start, std::size_t p) {
  // The seed is the plain mean of the first p bars, and each later value feeds on the one before,
  // so a NaN spoils all bars after it. With p = 3 and bars 1, 2, 3, 5 the factor is 0.5: the seed
  // at the third bar is 2, and the next value is (5 - 2) * 0.5 + 2 = 3.5.
  Vec out(x.size(), NaN);
  if (x.size() < start + p) return out;
  const double k = 2.0 / static_cast<double>(p + 1);
  double s = 0.0;
  for (std::size_t j = start; j < start + p; ++j) s += x[j];
  double e = s / static_cast<double>(p);
  out[start + p - 1] = e;
  for (std::size_t i = start + p; i < x.size(); ++i) {
    e = (x[i] - e) * k + e;
    out[i] = e;
  }
  return out;
}

// Mean of each window of p, NaN from the first NaN at or after `start`
// (a running sum never recovers from one). p == 1 with `copy` copies.
Vec window_mean_from(const Vec& x, std::size_t start, std::size_t p, bool copy) {
  Vec out(x.size(), NaN);
  for (std::size_t i = start + p - 1; i < x.size(); ++i) {
    // A copied bar depends on nothing earlier, so values return after a NaN. Without `copy`, a
    // window of 1 takes the path below and stays missing.
    if (copy && p == 1) {
      out[i] = x[i];
      continue;
    }
    if (any_nan(x, start, i)) continue;
    double s = 0.0;
    for (std::size_t j = i + 1 - p; j <= i; ++j) s += x[j];
    out[i] = s / static_cast<double>(p);
  }
  return out;
}

// Needs t >= 1. The order of the terms matters for missing values: std::max keeps a NaN in first
// place but passes over a later one. A missing high or low therefore gives NaN, while a missing
// previous close leaves just high minus low.
double true_range(const Vec& h, const Vec& l, const Vec& c, std::size_t t) {
  return std::max({h[t] - l[t], std::fabs(h[t] - c[t - 1]), std::fabs(l[t] - c[t - 1])});
}

// At most one of the two moves is nonzero for a bar, and equal moves count for neither. If the
// high goes from 10 to 12 and the low from 8 to 7, up is 2 and down is 1, so this gives 2 and
// minus_move gives 0. A NaN fails the comparisons and yields 0.
double plus_move(const Vec& h, const Vec& l, std::size_t t) {
  const double up = h[t] - h[t - 1];
  const double down = l[t - 1] - l[t];
  return (up > 0 && up > down) ? up : 0.0;
}

double minus_move(const Vec& h, const Vec& l, std::size_t t) {
  const double up = h[t] - h[t - 1];
  const double down = l[t - 1] - l[t];
  return (down > 0 && down > up) ? down : 0.0;
}

// Smoothed +DM, -DM and TR at every bar from k + p on.
struct Smoothed {
  Vec plus, minus, range;
};
// The caller must have checked that n > k + p. The opening totals hold only p - 1 moves; from then
// on each bar sheds 1/p of the total and adds its own move. With p = 4 and a constant range of 1
// the total is 3 before the first output, then 3 - 0.75 + 1 = 3.25, and it climbs towards 4.
Smoothed smoothed_moves(const Vec& h, const Vec& l, const Vec& c, std::size_t k, std::size_t p) {
  const std::size_t n = h.size();
  Smoothed s{Vec(n, NaN), Vec(n, NaN), Vec(n, NaN)};
  double pdm = 0, mdm = 0, tr = 0;
  for (std::size_t t = k + 1; t < k + p; ++t) {
    pdm += plus_move(h, l, t);
    mdm += minus_move(h, l, t);
    tr += true_range(h, l, c, t);
  }
  const double dp = static_cast<double>(p);
  for (std::size_t t = k + p; t < n; ++t) {
    pdm = pdm - pdm / dp + plus_move(h, l, t);
    mdm = mdm - mdm / dp + minus_move(h, l, t);
    tr = tr - tr / dp + true_range(h, l, c, t);
    s.plus[t] = pdm;
    s.minus[t] = mdm;
    s.range[t] = tr;
  }
  return s;
}

Vec directional(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p, bool plus) {
  const std::size_t n = h.size();
  Vec out(n, NaN);
  if (!ok(p, 1)) return out;
  const std::size_t k = first_complete({&h, &l, &c});
  // The first value belongs to bar k + p, so that bar must exist. This also covers k == n, when no
  // bar is complete.
  if (n <= k + p) return out;
  // A single bar needs no smoothing. The result here is the bare ratio of move to range, while
  // longer periods scale it to 100.
  if (p == 1) {
    for (std::size_t t = k + 1; t < n; ++t) {
      const double move = plus ? plus_move(h, l, t) : minus_move(h, l, t);
      const double tr = true_range(h, l, c, t);
      out[t] = (move > 0 && !tiny(tr)) ? move / tr : 0.0;
    }
    return out;
  }
  const Smoothed s = smoothed_moves(h, l, c, k, p);
  for (std::size_t t = k + p; t < n; ++t) {
    const double dm = plus ? s.plus[t] : s.minus[t];
    out[t] = tiny(s.range[t]) ? 0.0 : 100.0 * (dm / s.range[t]);
  }
  return out;
}

// Lowest (or highest) of v over [t - w + 1, t], the extreme kept until it
// leaves the window, ties and new values replacing it only when at least as
// extreme. Returns one value per t >= start + w - 1.
Vec tracked_extreme(const Vec& v, std::size_t start, std::size_t w, bool lowest) {
  // With w = 3 and lows 5, 3, 4, 6, 7 the first window finds 3 at index 1, the next keeps it, and
  // the third has lost it and rescans 4, 6, 7 to find 4. The tracking also settles missing values:
  // a NaN at the front of a rescan stays the extreme until it leaves the window, whereas one met
  // later loses each comparison and is passed over.
  Vec out(v.size(), NaN);
  std::size_t idx = 0;
  double val = 0;
  bool have = false;
  for (std::size_t t = start + w - 1; t < v.size(); ++t) {
    const std::size_t trailing = t + 1 - w;
    if (!have || idx < trailing) {
      have = true;
      idx = trailing;
      val = v[trailing];
      for (std::size_t i = trailing + 1; i <= t; ++i) {
        const bool better = lowest ? v[i] < val : v[i] > val;
        if (better) {
          val = v[i];
          idx = i;
        }
      }
    } else {
      const bool replace = lowest ? v[t] <= val : v[t] >= val;
      if (replace) {
        val = v[t];
        idx = t;
      }
    }
    out[t] = val;
  }
  return out;
}

}  // namespace

Vec sma(const Vec& x, std::uint64_t p) {
  if (!ok(p, 1)) return Vec(x.size(), NaN);
  return window_mean_from(x, first_complete({&x}), p, false);
}

Vec sum(const Vec& x, std::uint64_t p) {
  // Derived from the mean, so it shares its handling of missing values, but a period of 1 is
  // refused here and accepted by sma.
  Vec out = ok(p, 2) ? window_mean_from(x, first_complete({&x}), p, false) : Vec(x.size(), NaN);
  for (double& v : out) v *= static_cast<double>(p);
  return out;
}

Vec ema(const Vec& x, std::uint64_t p) {
  if (!ok(p, 1)) return Vec(x.size(), NaN);
  return ema_from(x, first_complete({&x}), p);
}

Vec wma(const Vec& x, std::uint64_t p) {
  const std::size_t n = x.size();
  Vec out(n, NaN);
  if (!ok(p, 1)) return out;
  const std::size_t k = first_complete({&x});
  // The weights 1 to p add up to p(p + 1) / 2. For p = 3 that is 6, and bars 1, 2, 6 give (1 + 4 +
  // 18) / 6, about 3.83, the newest bar counting most.
  const double weights = static_cast<double>(p) * static_cast<double>(p + 1) / 2.0;
  for (std::size_t i = k + p - 1; i < n; ++i) {
    if (p == 1) {
      out[i] = x[i];
      continue;
    }
    // The search starts at k and not at the window's first bar, so one missing value after k ends
    // the output for good, as a running sum would.
    if (any_nan(x, k, i)) continue;
    double s = 0.0;
    for (std::size_t j = 0; j < p; ++j) s += x[i + 1 - p + j] * static_cast<double>(j + 1);
    out[i] = s / weights;
  }
  return out;
}

Vec dema(const Vec& x, std::uint64_t p) {
  const std::size_t n = x.size();
  Vec out(n, NaN);
  if (!ok(p, 1)) return out;
  const std::size_t k = first_complete({&x});
  const Vec e1 = ema_from(x, k, p);
  // e1 has its first value at bar k + p - 1, so the second average must start there. With p = 5
  // and k = 0, e1 begins at bar 4 and e2, along with the result, at bar 8.
  const Vec e2 = ema_from(e1, k + p - 1, p);
  for (std::size_t i = k + 2 * (p - 1); i < n; ++i) out[i] = 2.0 * e1[i] - e2[i];
  return out;
}

Vec tema(const Vec& x, std::uint64_t p) {
  const std::size_t n = x.size();
  Vec out(n, NaN);
  if (!ok(p, 1)) return out;
  const std::size_t k = first_complete({&x});
  // Copying brings values back after a missing bar. The chained averages would stay NaN, because
  // each value feeds on the last.
  if (p == 1) {
    for (std::size_t i = k; i < n; ++i) out[i] = x[i];
    return out;
  }
  const Vec e1 = ema_from(x, k, p);
  const Vec e2 = ema_from(e1, k + p - 1, p);
  const Vec e3 = ema_from(e2, k + 2 * (p - 1), p);
  for (std::size_t i = k + 3 * (p - 1); i < n; ++i) out[i] = e3[i] + (3.0 * e1[i] - 3.0 * e2[i]);
  return out;
}

Vec trix(const Vec& x, std::uint64_t p) {
  const std::size_t n = x.size();
  Vec out(n, NaN);
  if (!ok(p, 1)) return out;
  const std::size_t k = first_complete({&x});
  const Vec e1 = ema_from(x, k, p);
  const Vec e2 = ema_from(e1, k + p - 1, p);
  const Vec e3 = ema_from(e2, k + 2 * (p - 1), p);
  // One bar later than tema's first value, since the change needs a previous e3: with p = 5 and k
  // = 0 that is bar 13. A previous value of zero gives 0 instead of a division by zero.
  for (std::size_t i = k + 3 * (p - 1) + 1; i < n; ++i)
    out[i] = e3[i - 1] == 0.0 ? 0.0 : ((e3[i] / e3[i - 1]) - 1.0) * 100.0;
  return out;
}

// Average gain and loss are seeded with p changes, which takes p + 1 bars. With p = 2 and bars 10,
// 12, 11 the gain is 1 and the loss 0.5, giving 66.7. A next bar of 14 makes them (1 + 3) / 2 = 2
// and 0.25, giving 88.9.
Vec rsi(const Vec& x, std::uint64_t p) {
  const std::size_t n = x.size();
  Vec out(n, NaN);
  if (!ok(p, 2)) return out;
  const std::size_t k = first_complete({&x});
  if (n <= k + p) return out;
  const double dp = static_cast<double>(p);
  double gain = 0, loss = 0;
  for (std::size_t t = k + 1; t <= k + p; ++t) {
    const double d = x[t] - x[t - 1];
    // A NaN change fails d < 0 and lands in the gain, which then stays NaN, so no value follows a
    // missing bar.
    if (d < 0) loss -= d; else gain += d;
  }
  gain /= dp;
  loss /= dp;
  for (std::size_t t = k + p; t < n; ++t) {
    if (t > k + p) {
      const double d = x[t] - x[t - 1];
      gain *= dp - 1;
      loss *= dp - 1;
      if (d < 0) loss -= d; else gain += d;
      gain /= dp;
      loss /= dp;
    }
    // A window without any change gives 0, not the midpoint 50.
    out[t] = tiny(gain + loss) ? 0.0 : 100.0 * (gain / (gain + loss));
  }
  return out;
}

Three macd(const Vec& x, std::uint64_t fast, std::uint64_t slow, std::uint64_t signal) {
  const std::size_t n = x.size();
  Three r{Vec(n, NaN), Vec(n, NaN), Vec(n, NaN)};
  if (!ok(fast, 2) || !ok(slow, 2) || !ok(signal, 1)) return r;
  // The longer period becomes the slow one whatever the order of the arguments, so the line keeps
  // its sign when they are swapped.
  const std::size_t s = std::max(fast, slow);
  const std::size_t f = std::min(fast, slow);
  const std::size_t k = first_complete({&x});
  // With 12, 26, 9 and k = 0 the first output is bar 33, and the fast seed covers bars 14 to 25.
  // The check also keeps the seeding loops below inside the series.
  if (n <= k + (s - 1) + (signal - 1)) return r;
  // Both averages begin at bar k + s - 1: the fast one seeded on its last f bars.
  double slow_e = 0, fast_e = 0;
  for (std::size_t j = k; j < k + s; ++j) slow_e += x[j];
  for (std::size_t j = k + s - f; j < k + s; ++j) fast_e += x[j];
  slow_e /= static_cast<double>(s);
  fast_e /= static_cast<double>(f);
  Vec line(n, NaN);
  line[k + s - 1] = fast_e - slow_e;
  for (std::size_t i = k + s; i < n; ++i) {
    fast_e = (x[i] - fast_e) * (2.0 / static_cast<double>(f + 1)) + fast_e;
    slow_e = (x[i] - slow_e) * (2.0 / static_cast<double>(s + 1)) + slow_e;
    line[i] = fast_e - slow_e;
  }
  const Vec sig = ema_from(line, k + s - 1, signal);
  // The line exists from bar k + s - 1, but it is held back until the signal has a value, so the
  // three outputs begin together.
  for (std::size_t i = k + s + signal - 2; i < n; ++i) {
    r.a[i] = line[i];
    r.b[i] = sig[i];
    r.c[i] = line[i] - sig[i];
  }
  return r;
}

Three bbands(const Vec& x, std::uint64_t p, double width) {
  const std::size_t n = x.size();
  Three r{Vec(n, NaN), Vec(n, NaN), Vec(n, NaN)};
  // Written as a negated "within range" so that a NaN width is refused too. Negative widths pass.
  if (!ok(p, 2) || !(std::fabs(width) <= 3e37)) return r;
  const std::size_t k = first_complete({&x});
  if (n < k + p) return r;
  // Running sums: the variance of a flat window is what they leave behind.
  double s1 = 0, s2 = 0;
  // Loads p - 1 bars. The main loop adds the newest, writes the result and only then removes the
  // oldest, so the sums hold p bars when they are read. Nothing clears a NaN from them once it is
  // in.
  for (std::size_t j = k; j + 1 < k + p; ++j) {
    s1 += x[j];
    s2 += x[j] * x[j];
  }
  const double dp = static_cast<double>(p);
  for (std::size_t i = k + p - 1; i < n; ++i) {
    s1 += x[i];
    s2 += x[i] * x[i];
    const double mean = s1 / dp;
    const double var = s2 / dp - mean * mean;
    // Rounding can leave the variance of a flat window slightly below zero, and its root would be
    // NaN. Bars 1 and 3 with p = 2 give a mean of 2 and a variance of 10 / 2 - 4 = 1, so width 2
    // puts the bands at 4 and 0.
    const double sd = var < 1e-14 ? 0.0 : std::sqrt(var);
    const double band = width == 1.0 ? sd : sd * width;
    r.a[i] = mean + band;
    r.b[i] = mean;
    r.c[i] = mean - band;
    s1 -= x[i + 1 - p];
    s2 -= x[i + 1 - p] * x[i + 1 - p];
  }
  return r;
}

Two stoch(const Vec& h, const Vec& l, const Vec& c, std::uint64_t fk, std::uint64_t sk,
          std::uint64_t sd) {
  const std::size_t n = h.size();
  Two r{Vec(n, NaN), Vec(n, NaN)};
  if (!ok(fk, 1) || !ok(sk, 1) || !ok(sd, 1)) return r;
  const std::size_t k = first_complete({&h, &l, &c});
  // Each stage delays the first value by its period less one: 14, 3, 3 gives 13 + 2 + 2 = 17 bars
  // after k. Both outputs wait for the last stage.
  const std::size_t lb = (fk - 1) + (sk - 1) + (sd - 1);
  if (n <= k + lb) return r;
  const Vec lo = tracked_extreme(l, k, fk, true);
  const Vec hi = tracked_extreme(h, k, fk, false);
  Vec fast(n, NaN);
  for (std::size_t t = k + fk - 1; t < n; ++t) {
    // Dividing the range by 100 here makes the quotient a percentage: with high 12, low 8 and
    // close 11 it is 3 / 0.04 = 75. A window without range gives 0.
    const double diff = (hi[t] - lo[t]) / 100.0;
    fast[t] = diff != 0.0 ? (c[t] - lo[t]) / diff : 0.0;
  }
  const Vec slow_k = window_mean_from(fast, k + fk - 1, sk, true);
  // The start is the bar of slow_k's first value, k + (fk - 1) + (sk - 1), so its leading NaNs are
  // not taken for a gap.
  const Vec slow_d = window_mean_from(slow_k, k + fk + sk - 2, sd, true);
  for (std::size_t t = k + lb; t < n; ++t) {
    r.a[t] = slow_k[t];
    r.b[t] = slow_d[t];
  }
  return r;
}

Vec ultosc(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p1, std::uint64_t p2,
           std::uint64_t p3) {
  const std::size_t n = h.size();
  Vec out(n, NaN);
  if (!ok(p1, 1) || !ok(p2, 1) || !ok(p3, 1)) return out;
  std::vector<std::size_t> w = {p1, p2, p3};
  // After sorting, the shortest window gets weight 4 and the longest weight 1, whatever order the
  // caller used.
  std::sort(w.begin(), w.end());
  const std::size_t k = first_complete({&h, &l, &c});
  const std::size_t longest = w[2];
  if (n <= k + longest) return out;
  Vec bp(n, NaN), tr(n, NaN);
  for (std::size_t t = k + 1; t < n; ++t) {
    bp[t] = c[t] - std::min(l[t], c[t - 1]);
    tr[t] = std::max({h[t] - l[t], std::fabs(c[t - 1] - h[t]), std::fabs(c[t - 1] - l[t])});
  }
  // Running window sums, as the running totals leave them.
  double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
  // Each window is loaded with the w - 1 bars before the first output. With k = 0, a longest
  // window of 7 and w = 3, that is bars 5 and 6, and bar 7 completes it. The longest starts at k +
  // 1, the first bar with a previous close.
  for (int j = 0; j < 3; ++j)
    for (std::size_t t = k + longest + 1 - w[j]; t < k + longest; ++t) {
      a[j] += bp[t];
      b[j] += tr[t];
    }
  const double weight[3] = {4.0, 2.0, 1.0};
  for (std::size_t t = k + longest; t < n; ++t) {
    double total = 0.0;
    for (int j = 0; j < 3; ++j) {
      a[j] += bp[t];
      b[j] += tr[t];
      // A window without range adds nothing, yet the divisor stays 7, the sum of the weights, so
      // the result leans towards 0.
      if (!tiny(b[j])) total += weight[j] * (a[j] / b[j]);
    }
    out[t] = 100.0 * (total / 7.0);
    for (int j = 0; j < 3; ++j) {
      a[j] -= bp[t + 1 - w[j]];
      b[j] -= tr[t + 1 - w[j]];
    }
  }
  return out;
}

Vec adx(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p) {
  const std::size_t n = h.size();
  Vec out(n, NaN);
  if (!ok(p, 2)) return out;
  const std::size_t k = first_complete({&h, &l, &c});
  // Smoothing takes p bars and averaging the first p DX values takes p - 1 more, so with p = 14
  // and k = 0 the first value is at bar 27.
  if (n <= k + 2 * p - 1) return out;
  const Smoothed s = smoothed_moves(h, l, c, k, p);
  Vec dx(n, NaN);  // NaN where a zero guard leaves the bar without a DX
  for (std::size_t t = k + p; t < n; ++t) {
    if (tiny(s.range[t])) continue;
    const double pdi = 100.0 * (s.plus[t] / s.range[t]);
    const double mdi = 100.0 * (s.minus[t] / s.range[t]);
    if (tiny(pdi + mdi)) continue;
    // The gap between the two directions as a share of their sum: 30 against 10 gives 100 * 20 /
    // 40 = 50.
    dx[t] = 100.0 * (std::fabs(mdi - pdi) / (mdi + pdi));
  }
  // A guarded bar is told apart from a NaN DX by recomputing the guard.
  auto guarded = [&](std::size_t t) {
    if (tiny(s.range[t])) return true;
    const double pdi = 100.0 * (s.plus[t] / s.range[t]);
    const double mdi = 100.0 * (s.minus[t] / s.range[t]);
    return tiny(pdi + mdi);
  };
  double total = 0.0;
  // Guarded bars add nothing, but the total is still divided by p. A DX that is NaN because of
  // missing input is not guarded, so it does enter the total and spoils it.
  for (std::size_t t = k + p; t < k + 2 * p; ++t)
    if (!guarded(t)) total += dx[t];
  double value = total / static_cast<double>(p);
  out[k + 2 * p - 1] = value;
  for (std::size_t t = k + 2 * p; t < n; ++t) {
    // A guarded bar repeats the previous value. Otherwise with p = 14, a value of 20 and a DX of
    // 48 give (260 + 48) / 14 = 22.
    if (!guarded(t)) value = (value * static_cast<double>(p - 1) + dx[t]) / static_cast<double>(p);
    out[t] = value;
  }
  return out;
}

Vec plus_di(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p) {
  return directional(h, l, c, p, true);
}

Vec minus_di(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p) {
  return directional(h, l, c, p, false);
}

Vec cci(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p) {
  const std::size_t n = h.size();
  Vec out(n, NaN);
  if (!ok(p, 2)) return out;
  const std::size_t k = first_complete({&h, &l, &c});
  Vec tp(n, NaN);
  for (std::size_t t = k; t < n; ++t) tp[t] = (h[t] + l[t] + c[t]) / 3.0;
  const double dp = static_cast<double>(p);
  // Both sums are taken afresh for each bar, so a missing price affects only the windows that
  // contain it.
  for (std::size_t t = k + p - 1; t < n; ++t) {
    double s = 0;
    for (std::size_t j = t + 1 - p; j <= t; ++j) s += tp[j];
    const double mean = s / dp;
    double dev = 0;
    for (std::size_t j = t + 1 - p; j <= t; ++j) dev += std::fabs(tp[j] - mean);
    const double distance = tp[t] - mean;
    // For typical prices 10, 11, 15 the mean is 12 and the mean deviation 6 / 3 = 2, so the result
    // is 3 / (0.015 * 2) = 100. The guard covers a flat window as well as a last price equal to
    // the mean.
    out[t] = (tiny(distance) || tiny(dev)) ? 0.0 : distance / (0.015 * (dev / dp));
  }
  return out;
}

Vec mfi(const Vec& h, const Vec& l, const Vec& c, const Vec& v, std::uint64_t p) {
  const std::size_t n = h.size();
  Vec out(n, NaN);
  if (!ok(p, 2)) return out;
  const std::size_t k = first_complete({&h, &l, &c, &v});
  if (n <= k + p) return out;
  Vec up(n, 0.0), down(n, 0.0);
  for (std::size_t t = k + 1; t < n; ++t) {
    const double now = (h[t] + l[t] + c[t]) / 3.0;
    const double before = (h[t - 1] + l[t - 1] + c[t - 1]) / 3.0;
    // An unchanged price adds to neither side, and neither does a missing one, since both
    // comparisons fail. A NaN flow therefore arises from a missing volume on a bar whose price
    // changed.
    if (now > before) up[t] = now * v[t];
    if (now < before) down[t] = now * v[t];
  }
  // A side's total: the window sum, except that a NaN flow spoils it until
  // a window without any flow of that side clears it.
  auto side_total = [&](const Vec& flow, std::size_t t, bool& spoiled) {
    bool empty = true;
    bool has_nan = false;
    double s = 0;
    for (std::size_t j = t + 1 - p; j <= t; ++j) {
      empty = empty && flow[j] == 0.0;
      has_nan = has_nan || std::isnan(flow[j]);
      s += flow[j];
    }
    if (empty) {
      spoiled = false;
      return 0.0;
    }
    if (has_nan) spoiled = true;
    return spoiled ? NaN : s;
  };
  bool up_spoiled = false, down_spoiled = false;
  for (std::size_t t = k + p; t < n; ++t) {
    const double pos = side_total(up, t, up_spoiled);
    const double neg = side_total(down, t, down_spoiled);
    const double total = pos + neg;
    // A NaN total fails the comparison and goes on into the result, while a window without flow on
    // either side gives 0.
    out[t] = total <= 0.0 ? 0.0 : 100.0 * (pos / total);
  }
  return out;
}

Vec atr(const Vec& h, const Vec& l, const Vec& c, std::uint64_t p) {
  const std::size_t n = h.size();
  Vec out(n, NaN);
  if (!ok(p, 1)) return out;
  const std::size_t k = first_complete({&h, &l, &c});
  if (n <= k + p) return out;
  // Not merely a shortcut: the recurrence below would multiply an old NaN by p - 1 = 0, which is
  // still NaN, while this loop gives values again after a gap.
  if (p == 1) {
    for (std::size_t t = k + 1; t < n; ++t) out[t] = true_range(h, l, c, t);
    return out;
  }
  double s = 0;
  for (std::size_t t = k + 1; t <= k + p; ++t) s += true_range(h, l, c, t);
  double value = s / static_cast<double>(p);
  out[k + p] = value;
  for (std::size_t t = k + p + 1; t < n; ++t) {
    // With p = 4, a value of 2 and a true range of 6 give (2 * 3 + 6) / 4 = 3.
    value = (value * static_cast<double>(p - 1) + true_range(h, l, c, t)) / static_cast<double>(p);
    out[t] = value;
  }
  return out;
}

Vec sar(const Vec& h, const Vec& l, double acceleration, double maximum) {
  const std::size_t n = h.size();
  Vec out(n, NaN);
  // The comparisons are stated as what must hold, so NaN in either parameter is refused as well.
  if (!(acceleration >= 0 && acceleration <= 3e37 && maximum >= 0 && maximum <= 3e37)) return out;
  const std::size_t k = first_complete({&h, &l});
  if (n <= k + 1) return out;
  const double step = std::min(acceleration, maximum);
  double af = step;
  // The second complete bar sets the opening trend: falling only if its downward move outweighs
  // the upward one. The first stop is then the first bar's low or high, on the far side of the
  // trend.
  bool rising = minus_move(h, l, k + 1) <= 0.0;
  double ep = rising ? h[k + 1] : l[k + 1];
  double stop = rising ? l[k] : h[k];
  for (std::size_t t = k + 1; t < n; ++t) {
    // The bars that bound the stop: the previous one (bar t itself on the
    // first step) and this one.
    const std::size_t before = t == k + 1 ? t : t - 1;
    const double lows[2] = {l[before], l[t]};
    const double highs[2] = {h[before], h[t]};
    // Used with lower_to_lows to keep the stop outside the range of the last two bars: at or above
    // their highs in a falling trend, at or below their lows in a rising one.
    auto raise_to_highs = [&](double v) {
      for (double x : highs) if (v < x) v = x;
      return v;
    };
    auto lower_to_lows = [&](double v) {
      for (double x : lows) if (v > x) v = x;
      return v;
    };
    if (rising) {
      // Touching the stop is enough to turn the trend. A missing low or high fails its
      // comparisons, so such a bar neither turns the trend nor sets a new extreme.
      if (l[t] <= stop) {
        rising = false;
        // On a turn the old trend's extreme becomes the stop for this bar. Only after it is
        // written are the step and the extreme reset, and the stop moved on for the next bar.
        stop = raise_to_highs(ep);
        out[t] = stop;
        af = step;
        ep = l[t];
        stop = raise_to_highs(stop + af * (ep - stop));
      } else {
        // The value written was settled by earlier bars; what follows prepares the next one. With
        // a stop of 10, a step of 0.02 and a new high of 13, the factor rises to 0.04 and the next
        // stop is 10 + 0.04 * 3 = 10.12, unless a recent low is below that.
        out[t] = stop;
        if (h[t] > ep) {
          ep = h[t];
          af = std::min(af + step, maximum);
        }
        stop = lower_to_lows(stop + af * (ep - stop));
      }
    } else {
      // The mirror image of the branch above, with highs and lows exchanged.
      if (h[t] >= stop) {
        rising = true;
        stop = lower_to_lows(ep);
        out[t] = stop;
        af = step;
        ep = h[t];
        stop = lower_to_lows(stop + af * (ep - stop));
      } else {
        out[t] = stop;
        if (l[t] < ep) {
          ep = l[t];
          af = std::min(af + step, maximum);
        }
        stop = raise_to_highs(stop + af * (ep - stop));
      }
    }
  }
  return out;
}

Vec obv(const Vec& c, const Vec& v) {
  const std::size_t n = c.size();
  Vec out(n, NaN);
  const std::size_t k = first_complete({&c, &v});
  if (k == n) return out;
  // The total opens with the first complete bar's volume and not with zero. Later, a missing close
  // adds nothing, but a missing volume on a bar whose close moved makes the rest NaN.
  out[k] = v[k];
  for (std::size_t t = k + 1; t < n; ++t) {
    double change = 0.0;
    if (c[t] > c[t - 1]) change = v[t];
    if (c[t] < c[t - 1]) change = -v[t];
    out[t] = out[t - 1] + change;
  }
  return out;
}

Vec ad(const Vec& h, const Vec& l, const Vec& c, const Vec& v) {
  const std::size_t n = h.size();
  Vec out(n, NaN);
  double line = 0.0;
  for (std::size_t t = first_complete({&h, &l, &c, &v}); t < n; ++t) {
    // A close at the high adds the whole volume, one at the low subtracts it: high 12, low 8 and
    // close 11 add (3 - 1) / 4 = half of it. A bar without range, or with a missing high or low,
    // repeats the line.
    if (h[t] - l[t] > 0.0) line += (((c[t] - l[t]) - (h[t] - c[t])) / (h[t] - l[t])) * v[t];
    out[t] = line;
  }
  return out;
}

Vec wilders(const Vec& x, std::uint64_t p) {
  const std::size_t n = x.size();
  Vec out(n, NaN);
  const std::size_t k = first_complete({&x});
  // There is no upper limit on the period here. Zero must be refused because p is a divisor, and a
  // long period simply finds too few bars.
  if (p == 0 || n < k + p) return out;
  double s = 0;
  for (std::size_t j = k; j < k + p; ++j) s += x[j];
  out[k + p - 1] = s / static_cast<double>(p);
  for (std::size_t i = k + p; i < n; ++i)
    out[i] = (x[i] + out[i - 1] * (static_cast<double>(p) - 1.0)) / static_cast<double>(p);
  return out;
}

Vec prod(const Vec& x, std::uint64_t p) {
  Vec out(x.size(), NaN);
  // For p = 0 the start index wraps round to the largest value, and the p > 0 test keeps the loop
  // from running. A NaN spoils only the windows that hold it.
  for (std::size_t i = p - 1; p > 0 && i < x.size(); ++i) {
    double v = 1.0;
    for (std::size_t j = i + 1 - p; j <= i; ++j) v *= x[j];
    out[i] = v;
  }
  return out;
}

Vec hma(const Vec& x, std::uint64_t p) {
  const std::size_t n = x.size();
  // Halves are rounded down but not below 1, since wma refuses 0: p = 5 uses windows 2 and 5.
  const Vec half = wma(x, std::max<std::uint64_t>(p / 2, 1));
  const Vec full = wma(x, p);
  Vec diff(n, NaN);
  // NaN until the full window has a value, so the last average starts at that bar. With p = 14 and
  // k = 0 that is bar 13; the root rounds to 4 and the first result is at bar 16.
  for (std::size_t i = 0; i < n; ++i) diff[i] = 2.0 * half[i] - full[i];
  const auto root = static_cast<std::uint64_t>(std::llround(std::sqrt(static_cast<double>(p))));
  return wma(diff, std::max<std::uint64_t>(root, 1));
}

Vec rmi(const Vec& x, std::uint64_t p, std::uint64_t momentum) {
  Vec d(x.size(), NaN);
  for (std::size_t i = momentum; i < x.size(); ++i) d[i] = x[i] - x[i - momentum];
  // rsi works on changes of its input, so this measures how the momentum itself changes. It skips
  // the leading NaNs of d: with no gaps, momentum 4 and period 5 give a first value at bar 9.
  return rsi(d, p);
}

Vec roc(const Vec& x, std::uint64_t p, bool absolute) {
  Vec out(x.size(), NaN);
  for (std::size_t i = p; i < x.size(); ++i) {
    const double base = x[i - p];
    if (std::isnan(base) || base == 0.0) continue;
    // The choice of divisor matters for a negative base: from -50 to -40 the absolute form gives
    // 20 and the plain form -20.
    out[i] = (x[i] - base) * 100.0 / (absolute ? std::fabs(base) : base);
  }
  return out;
}

namespace {
Vec volume_index(const Vec& c, const Vec& v, bool negative) {
  const std::size_t n = c.size();
  Vec out(n, NaN);
  if (n == 0) return out;
  // The index opens at bar 0 even if that bar's inputs are missing; it does not wait for a
  // complete bar.
  out[0] = 1000.0;
  for (std::size_t t = 1; t < n; ++t) {
    // Each value builds on the one before, so a missing input or a zero previous close ends the
    // index, and the remaining bars stay NaN.
    if (std::isnan(out[t - 1]) || std::isnan(c[t]) || std::isnan(c[t - 1]) || std::isnan(v[t]) ||
        std::isnan(v[t - 1]) || c[t - 1] == 0.0)
      break;
    const bool moves = negative ? v[t] < v[t - 1] : v[t] > v[t - 1];
    // When volume moves the chosen way, the index follows the relative change in close: from 1000,
    // a close going from 50 to 51 gives 1020. Unchanged volume leaves it as it was in both
    // variants.
    out[t] = moves ? out[t - 1] + out[t - 1] * ((c[t] - c[t - 1]) / c[t - 1]) : out[t - 1];
  }
  return out;
}
}  // namespace

Vec nvi(const Vec& c, const Vec& v) { return volume_index(c, v, true); }
Vec pvi(const Vec& c, const Vec& v) { return volume_index(c, v, false); }

}  // namespace zir::ta::reference
