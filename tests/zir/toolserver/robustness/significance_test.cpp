// The significance section: moments, bootstrap interval, gate, PSR and DSR.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zir/toolserver/robustness/significance.h"
#include "zir/toolserver/robustness/stats.h"

namespace {

using namespace zir::robustness;

// Zero minimums let samples of a few values through the gate, so moments, PSR and DSR can be
// checked on figures small enough to work out by hand. Other settings keep their defaults, among
// them a single trial.
ValidationConfig open_gate() {
  ValidationConfig config;
  config.min_trades = 0;
  config.min_return_samples = 0;
  return config;
}

// Returns with the leading 0 of per-bar returns in front.
std::vector<double> with_lead(std::vector<double> sample) {
  // build_significance does not count the first entry: five values behind this zero give n_returns
  // 5.
  sample.insert(sample.begin(), 0.0);
  return sample;
}

// Gains stay between 0.002 and 0.006: never a loss, yet with enough spread that the deviation is
// not zero, which makes the Sharpe ratio per observation high.
std::vector<double> steady_gains(std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(0.004 + 0.002 * std::sin(1.3 * static_cast<double>(i)));
  return out;
}

TEST(Significance, EmptyReturns) {
  ValidationConfig config;
  // An empty sample misses this minimum although 100 trades clear theirs. As there is no interval
  // either, the method is insufficient_sample, not bootstrap_only.
  config.min_return_samples = 1;
  const Significance s = build_significance(config, {}, 100);
  EXPECT_EQ(s.n_returns, 0u);
  EXPECT_EQ(s.observed_sharpe_per_observation, 0);
  EXPECT_EQ(s.skew, 0);
  EXPECT_EQ(s.kurtosis, 3);
  EXPECT_FALSE(s.sharpe_ci95.has_value());
  EXPECT_EQ(s.method, "insufficient_sample");
  EXPECT_FALSE(s.passed);
  EXPECT_EQ(s.psr, 0);
  EXPECT_EQ(s.deflated_sharpe, 0);
  // A lone leading zero is no sample either.
  EXPECT_EQ(build_significance(config, std::vector<double>{0.0}, 100).n_returns, 0u);
}

TEST(Significance, PopulationMoments) {
  const std::vector<double> sample{0.01, -0.02, 0.03, 0.05, -0.01};
  const Significance s = build_significance(open_gate(), with_lead(sample), 10);
  const double m = mean(sample);
  // The moments divide by n = 5, not n - 1. The mean is 0.012 and the squared deviations add up to
  // 0.00328, so m2 = 0.000656 and the Sharpe ratio is about 0.012 / 0.0256 = 0.47. Kurtosis is the
  // plain quotient, without 3 taken off.
  double m2 = 0, m3 = 0, m4 = 0;
  for (double x : sample) {
    m2 += (x - m) * (x - m) / 5;
    m3 += std::pow(x - m, 3) / 5;
    m4 += std::pow(x - m, 4) / 5;
  }
  EXPECT_EQ(s.n_returns, 5u);
  EXPECT_DOUBLE_EQ(s.observed_sharpe_per_observation, m / std::sqrt(m2));
  EXPECT_NEAR(s.skew, m3 / std::pow(m2, 1.5), 1e-12);
  EXPECT_NEAR(s.kurtosis, m4 / (m2 * m2), 1e-12);
}

// The fourth-moment quotient of three values that are not all equal is 1.5, so a result of 3 shows
// that the fallback is used.
TEST(Significance, ThreeValuesHaveSkewButNoKurtosis) {
  const Significance s = build_significance(open_gate(), with_lead({0.01, 0.02, 0.06}), 10);
  EXPECT_NE(s.skew, 0);
  EXPECT_EQ(s.kurtosis, 3);
}

// Without spread the ratio is set to 0 instead of being divided by zero. A ratio of 0 against a
// benchmark of 0 gives a probability of one half, up to the error of the normal approximation.
TEST(Significance, ConstantSampleIsAFairCoin) {
  const Significance s = build_significance(open_gate(), with_lead(std::vector<double>(12, 0.002)), 10);
  EXPECT_EQ(s.observed_sharpe_per_observation, 0);
  EXPECT_EQ(s.skew, 0);
  EXPECT_EQ(s.kurtosis, 3);
  EXPECT_NEAR(s.psr, 0.5, 2e-8);
  EXPECT_EQ(s.method, "dsr");  // one trial: variance 0 counts as known
  EXPECT_NEAR(s.deflated_sharpe, 0.5, 2e-8);
  EXPECT_FALSE(s.passed);
  ASSERT_TRUE(s.sharpe_ci95.has_value());
  EXPECT_EQ(*s.sharpe_ci95, (std::vector<double>{0, 0}));
}

// q = 1 - skew x SR + ((kurtosis - 1) / 4) x SR^2, the quotient times the
// square; the expected figure is worked out independently in that order.
TEST(Significance, ProbabilisticSharpeToTheLastBit) {
  // The returns add up to -0.043, a mean of -0.0086, so the Sharpe ratio is negative and the
  // probability falls below one half.
  const Significance s = build_significance(open_gate(), with_lead({0.038, -0.02, -0.029, -0.029, -0.003}), 10);
  EXPECT_EQ(s.method, "dsr");
  EXPECT_EQ(s.psr, 0.28176085832533615);
  EXPECT_EQ(s.deflated_sharpe, 0.28176085832533615);  // one trial: against a zero benchmark
}

TEST(Significance, StrongStrategyPasses) {
  ValidationConfig config;  // 30 trades, 30 returns
  const std::vector<double> sample = steady_gains(200);
  const Significance s = build_significance(config, with_lead(sample), 40);
  EXPECT_EQ(s.method, "dsr");
  EXPECT_TRUE(s.passed);
  EXPECT_GE(s.deflated_sharpe, 0.95);
  EXPECT_GT(s.psr, 0.999);
  EXPECT_EQ(s.min_trades, 30u);
  EXPECT_EQ(s.num_trials, 1u);
  // Computed on the sample without its leading zero, since one more value would change the draws
  // and with them the interval.
  const auto interval = block_bootstrap_sharpe_ci(sample, 5, 1000, 2591, 0.95);
  EXPECT_EQ(s.sharpe_ci95, (std::vector<double>{interval->first, interval->second}));
}

TEST(Significance, TrialVarianceMustBeComplete) {
  const std::vector<double> returns = with_lead(steady_gains(200));
  struct Row {
    const char* name;
    std::uint64_t trials;
    std::optional<std::vector<double>> sharpes;
    const char* method;
  };
  // With more than one trial the list must hold one finite value per trial: four values for five
  // trials fail, and so does one infinity among three.
  const Row rows[] = {
      {"one trial without list", 1, std::nullopt, "dsr"},
      {"five trials four values", 5, std::vector<double>{0.1, 0.2, 0.3, 0.4}, "unavailable_not_trial_variance"},
      {"a non-finite value", 3, std::vector<double>{0.1, std::numeric_limits<double>::infinity(), 0.3},
       "unavailable_not_trial_variance"},
      {"no list", 3, std::nullopt, "unavailable_not_trial_variance"},
      {"complete", 3, std::vector<double>{0.1, 0.2, 0.3}, "dsr"},
  };
  for (const Row& row : rows) {
    ValidationConfig config;
    config.num_trials = row.trials;
    config.trial_sharpes_per_observation = row.sharpes;
    const Significance s = build_significance(config, returns, 40);
    EXPECT_EQ(s.method, row.method) << row.name;
    if (std::string(row.method) != "dsr") {
      EXPECT_FALSE(s.passed) << row.name;
      EXPECT_EQ(s.deflated_sharpe, 0) << row.name;
      EXPECT_GT(s.psr, 0.999) << row.name;  // the PSR does not need the trials
    }
  }
  // The variance is the population variance of the trials' Sharpe ratios.
  ValidationConfig config;
  config.num_trials = 3;
  config.trial_sharpes_per_observation = std::vector<double>{0.1, 0.2, 0.3};
  const Significance s = build_significance(config, returns, 40);
  // The mean is 0.2, so the squared deviations are 0.01, 0 and 0.01.
  const double variance = (0.01 + 0.0 + 0.01) / 3;
  EXPECT_NEAR(s.deflated_sharpe,
              deflated_sharpe_ratio(200, 3, s.observed_sharpe_per_observation, s.skew, s.kurtosis, variance), 1e-15);
}

TEST(Significance, GateKeepsTheIntervalButDropsTheTests) {
  ValidationConfig config;
  const std::vector<double> returns = with_lead(steady_gains(200));
  // One trade below the default minimum of 30, with plenty of returns, so the trade count alone
  // closes the gate.
  const Significance few_trades = build_significance(config, returns, 29);
  EXPECT_EQ(few_trades.method, "bootstrap_only");
  EXPECT_TRUE(few_trades.sharpe_ci95.has_value());
  EXPECT_EQ(few_trades.psr, 0);
  EXPECT_EQ(few_trades.deflated_sharpe, 0);
  EXPECT_FALSE(few_trades.passed);
  EXPECT_GT(few_trades.observed_sharpe_per_observation, 0);  // still filled

  // The vector has 201 entries but 200 returns behind the leading zero, so a minimum of 201 fails;
  // counting the zero would let it pass. A minimum of 200 is met exactly.
  config.min_return_samples = 201;
  EXPECT_EQ(build_significance(config, returns, 40).method, "bootstrap_only");
  config.min_return_samples = 200;
  EXPECT_EQ(build_significance(config, returns, 40).method, "dsr");

  // Seven returns miss this minimum and are also too few for the bootstrap, so no interval is left
  // and the method drops from bootstrap_only to insufficient_sample.
  config.min_return_samples = 10;
  EXPECT_EQ(build_significance(config, with_lead(steady_gains(7)), 40).method, "insufficient_sample");
}

}  // namespace
