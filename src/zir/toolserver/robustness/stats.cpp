/*
 * Computes moments, interpolated percentiles and normal-distribution values from plain doubles,
 * and builds two judgements of a Sharpe ratio on them. The deflated ratio runs the trial count
 * through norm_ppf to get a hurdle, then turns the distance from it into a probability with
 * normal_cdf. The bootstrap reduces each resampled series to one Sharpe ratio, sorts these and
 * reads two percentiles, so the sort has to come first. No state outlives a call.
 */
#include "zir/toolserver/robustness/stats.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "zir/toolserver/robustness/random.h"

namespace zir::robustness {

double mean(std::span<const double> values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double x : values) sum += x;
  return sum / static_cast<double>(values.size());
}

double population_std(std::span<const double> values) {
  // One value has no spread, and an empty list must not reach the division by its size.
  if (values.size() < 2) return 0;
  const double m = mean(values);
  double squares = 0;
  for (double x : values) squares += (x - m) * (x - m);
  return std::sqrt(squares / static_cast<double>(values.size()));
}

double percentile(std::span<const double> sorted, double q) {
  if (sorted.empty()) return 0;
  if (sorted.size() == 1) return sorted[0];
  // NaN reads as the lowest order statistic.
  const double clamped = std::isnan(q) ? 0.0 : std::clamp(q, 0.0, 1.0);
  // Ranks run from 0 to size - 1. With 5 values and q = 0.3 the position is 1.2, so the result is
  // 0.8 of sorted[1] plus 0.2 of sorted[2].
  const double pos = clamped * static_cast<double>(sorted.size() - 1);
  const double lo_pos = std::floor(pos);
  const double hi_pos = std::ceil(pos);
  const auto lo = static_cast<std::size_t>(lo_pos);
  const auto hi = static_cast<std::size_t>(hi_pos);
  // A whole position returns the element untouched; blending an infinite value with weight 0 would
  // give NaN.
  if (lo == hi) return sorted[lo];
  const double weight = pos - lo_pos;
  return sorted[lo] * (1.0 - weight) + sorted[hi] * weight;
}

double norm_ppf(double p) {
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                 1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                 6.680131188771972e+01, -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                 -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                 3.754408661907416e+00};
  static constexpr double p_low = 0.02425;
  static constexpr double p_high = 1.0 - p_low;

  const auto tail = [&](double probability) {
    const double q = std::sqrt(-2.0 * std::log(probability));
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
  };

  // Keeps the logarithm in tail finite: p = 0 or 1 gives about -7.03 or 7.03 instead of an
  // infinity.
  p = std::clamp(p, 1e-12, 0.999999999999);
  if (p < p_low) return tail(p);
  if (p <= p_high) {
    const double q = p - 0.5;
    const double r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
  }
  // By symmetry the upper tail is the negated lower one: p = 0.99 becomes -tail(0.01), about 2.33.
  return -tail(1.0 - p);
}

double erfc_chebyshev(double x) {
  const double z = std::fabs(x);
  const double t = 1.0 / (1.0 + 0.5 * z);
  const double ans =
      t *
      std::exp(-z * z - 1.26551223 +
               t * (1.00002368 +
                    t * (0.37409196 +
                         t * (0.09678418 +
                              t * (-0.18628806 +
                                   t * (0.27886807 +
                                        t * (-1.13520398 + t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))));
  return x >= 0 ? ans : 2.0 - ans;
}

double normal_cdf(double z) { return 0.5 * erfc_chebyshev(-z / std::numbers::sqrt2); }

double deflated_sharpe_ratio(std::uint64_t n_returns, std::uint64_t num_trials, double sharpe, double skew,
                             double kurtosis, double trial_sharpe_variance) {
  double expected_max = 0;
  if (num_trials >= 2 && trial_sharpe_variance > 0) {
    const double trials = static_cast<double>(num_trials);
    // The two weights add up to 1. For 10 trials the quantiles at 0.9 and about 0.963 are 1.28 and
    // 1.79, so the hurdle is about 1.57 deviations of the trial Sharpe ratios.
    expected_max =
        std::sqrt(trial_sharpe_variance) * (0.42278433509846713 * norm_ppf(1.0 - 1.0 / trials) +
                                            0.5772156649015329 * norm_ppf(1.0 - 1.0 / (trials * 2.718281828459045)));
  }
  // Also keeps the unsigned n_returns - 1 below from wrapping round at 0.
  if (n_returns < 2) return 0;
  // The quotient times the square: (q x s) x s rounds differently.
  const double d = 1.0 - skew * sharpe + (kurtosis - 1.0) / 4.0 * (sharpe * sharpe);
  if (d <= kEpsilon) return 0;
  const double z = std::sqrt(static_cast<double>(n_returns - 1)) * (sharpe - expected_max) / std::sqrt(d);
  return normal_cdf(z);
}

namespace {

// Mean over population deviation, 0 when the deviation counts as zero; the
// same arithmetic as mean and population_std, with the mean taken once.
double sample_sharpe(std::span<const double> sample) {
  const double m = mean(sample);
  double squares = 0;
  for (double x : sample) squares += (x - m) * (x - m);
  const double sd = std::sqrt(squares / static_cast<double>(sample.size()));
  return sd <= kEpsilon ? 0.0 : m / sd;
}

}  // namespace

std::optional<std::pair<double, double>> block_bootstrap_sharpe_ci(std::span<const double> returns,
                                                                   std::uint64_t block_len, std::uint64_t resamples,
                                                                   std::uint64_t seed, double confidence) {
  const std::size_t n = returns.size();
  if (resamples == 0 || n < 8) return std::nullopt;
  // A block of 0 would add nothing and the filling loop would never end. The minimum is taken in
  // 64 bits, before the narrowing.
  const std::size_t block = block_len == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(block_len, n));

  ChaCha12Stream stream = ChaCha12Stream::from_seed(seed);
  std::vector<double> sharpes;
  // Only a hint, capped at 2^20 entries so that a huge count does not claim its memory up front;
  // the vector still grows past it.
  sharpes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(resamples, std::uint64_t{1} << 20)));
  std::vector<double> sample;
  sample.reserve(n + block);
  for (std::uint64_t r = 0; r < resamples; ++r) {
    sample.clear();
    while (sample.size() < n) {
      const auto start = static_cast<std::size_t>(uniform_index(stream, n));
      // Indices wrap at the end: n = 8, block 3 and start 6 take returns 6, 7 and 0. Three such
      // blocks make 9 values, and the resize below drops the last.
      for (std::size_t k = 0; k < block; ++k) sample.push_back(returns[(start + k) % n]);
    }
    sample.resize(n);
    sharpes.push_back(sample_sharpe(sample));
  }
  // Stable with a plain "<": values that do not compare (NaN) stay as equals.
  std::stable_sort(sharpes.begin(), sharpes.end(), [](double a, double b) { return a < b; });
  // A confidence of 0.95 gives alpha = 0.025, hence the 2.5% and 97.5% points.
  const double alpha = (1.0 - confidence) / 2.0;
  return std::pair{percentile(sharpes, alpha), percentile(sharpes, 1.0 - alpha)};
}

}  // namespace zir::robustness
