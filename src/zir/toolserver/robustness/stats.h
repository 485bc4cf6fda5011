#pragma once
// Numeric helpers of the robustness protocol over lists of doubles. Pure and
// deterministic: the bootstrap draws from a stream seeded by its caller.
// Sums run in plain order (no compensated summation), so results are
// reproducible to the bit.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace zir::robustness {

// A divisor, price or deviation of magnitude at most this counts as zero.
inline constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
inline constexpr double kTradingDaysPerYear = 252.0;

// 0 for an empty list.
double mean(std::span<const double> values);
// sqrt(sum (x - mean)^2 / n); 0 for fewer than 2 values.
double population_std(std::span<const double> values);
// Linear interpolation between order statistics of an ascending list at q
// (clamped to [0, 1]); the only value of a one-element list; 0 for none.
double percentile(std::span<const double> sorted, double q);

// The inverse standard normal distribution function by Acklam's rational
// approximation (no refinement step); p is first clamped to
// [1e-12, 0.999999999999].
double norm_ppf(double p);

// The complementary error function by the Chebyshev fit of Numerical Recipes
// (erfcc, fractional error below 1.2e-7), and the standard normal
// distribution function built on it: 0.5 x erfc(-z / sqrt(2)).
double erfc_chebyshev(double x);
double normal_cdf(double z);

// The probability that the true per-observation Sharpe ratio exceeds the
// expected maximum of `num_trials` trials with the given variance of their
// Sharpe ratios (0 for fewer than 2 trials or no variance). 0 for fewer than 2
// returns or a non-positive variance term.
double deflated_sharpe_ratio(std::uint64_t n_returns, std::uint64_t num_trials, double sharpe, double skew,
                             double kurtosis, double trial_sharpe_variance);

// A circular block bootstrap of the per-observation Sharpe ratio (mean over
// population deviation, 0 when the deviation is at most 2^-52): `resamples`
// samples of n returns built from blocks of `block_len` (0 acts as 1, more than
// n as n) starting at uniform indices of the ChaCha12 stream of `seed`; the
// interval is the (1 - confidence)/2 and (1 + confidence)/2 percentiles.
// Nothing for no resamples or fewer than 8 returns.
std::optional<std::pair<double, double>> block_bootstrap_sharpe_ci(std::span<const double> returns,
                                                                   std::uint64_t block_len,
                                                                   std::uint64_t resamples, std::uint64_t seed,
                                                                   double confidence);

}  // namespace zir::robustness
