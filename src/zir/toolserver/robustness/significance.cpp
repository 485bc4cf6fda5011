/*
 * Judges whether a strategy's per-bar returns could be luck. The sample's moments give the
 * observed Sharpe ratio, and a bootstrap adds an interval that does not need them. Only a large
 * enough sample goes on to the probabilistic ratio, and only a known variance between trials
 * allows the deflated one. The method text records how far the calculation got.
 */
#include "zir/toolserver/robustness/significance.h"

#include <algorithm>
#include <cmath>

#include "zir/toolserver/robustness/stats.h"

namespace zir::robustness {

Significance build_significance(const ValidationConfig& config, std::span<const double> returns,
                                std::uint64_t num_trades) {
  // The size check also keeps subspan(1) off an empty span, where it would be undefined.
  const std::span<const double> sample = returns.size() > 1 ? returns.subspan(1) : std::span<const double>();
  const std::size_t n = sample.size();

  Significance out;
  out.min_trades = config.min_trades;
  out.num_trials = config.num_trials;
  out.n_returns = n;

  // Population moments.
  const double mu = mean(sample);
  double second = 0;
  double third = 0;
  double fourth = 0;
  for (double x : sample) {
    const double d = x - mu;
    const double d2 = d * d;
    second += d2;
    third += d2 * d;
    fourth += d2 * d2;
  }
  const double count = static_cast<double>(n);
  const double sd = n == 0 ? 0.0 : std::sqrt(second / count);
  const double sd2 = sd * sd;
  // Too small or nearly constant samples get skew 0 and kurtosis 3, the values of a normal
  // distribution, instead of a division by almost zero.
  out.skew = n > 2 && sd > kEpsilon ? (third / count) / (sd2 * sd) : 0.0;
  out.kurtosis = n > 3 && sd > kEpsilon ? (fourth / count) / (sd2 * sd2) : 3.0;
  const double sharpe = n >= 2 && sd > kEpsilon ? mu / sd : 0.0;
  out.observed_sharpe_per_observation = sharpe;

  std::optional<double> trial_variance;
  // A single trial has no spread. With more, the variance is known only if there is one finite
  // Sharpe ratio per trial; otherwise it stays empty. Ratios 0.1 and 0.3 have mean 0.2 and
  // variance 0.01.
  if (config.num_trials <= 1) {
    trial_variance = 0.0;
  } else if (const auto& trials = config.trial_sharpes_per_observation;
             trials && trials->size() == config.num_trials &&
             std::all_of(trials->begin(), trials->end(), [](double x) { return std::isfinite(x); })) {
    const double m = mean(*trials);
    double squares = 0;
    for (double x : *trials) squares += (x - m) * (x - m);
    trial_variance = squares / static_cast<double>(trials->size());
  }

  const auto interval = block_bootstrap_sharpe_ci(sample, kBootstrapBlockLength, kBootstrapResamples, kBootstrapSeed,
                                                  kBootstrapConfidence);
  std::string fallback = "insufficient_sample";
  if (interval) {
    out.sharpe_ci95 = std::vector<double>{interval->first, interval->second};
    fallback = "bootstrap_only";
  }

  // Moments and interval are already filled in and stay in the result.
  if (num_trades < config.min_trades || n < config.min_return_samples) {
    out.method = std::move(fallback);
    return out;
  }

  if (n >= 2) {
    // The quotient times the square, as in the deflated ratio.
    const double q = 1.0 - out.skew * sharpe + ((out.kurtosis - 1.0) / 4.0) * (sharpe * sharpe);
    // With 101 returns, Sharpe 0.1, skew 0 and kurtosis 3, q is 1.005 and the argument about
    // 0.9975. If q is not clearly positive, psr stays 0.
    if (q > kEpsilon) out.psr = normal_cdf(std::sqrt(count - 1.0) * sharpe / std::sqrt(q));
  }

  if (trial_variance) {
    out.deflated_sharpe = deflated_sharpe_ratio(n, config.num_trials, sharpe, out.skew, out.kurtosis, *trial_variance);
    out.passed = out.deflated_sharpe >= 0.95;
    out.method = "dsr";
  } else {
    // psr may already be set here, while the deflated ratio stays 0 and passed stays false.
    out.method = "unavailable_not_trial_variance";
  }
  return out;
}

}  // namespace zir::robustness
