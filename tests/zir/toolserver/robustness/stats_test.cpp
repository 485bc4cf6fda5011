// Numeric helpers: moments, percentiles, the inverse normal, the deflated
// Sharpe ratio and the block bootstrap.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zir/toolserver/robustness/stats.h"

namespace {

using namespace zir::robustness;

TEST(Moments, MeanAndPopulationDeviation) {
  EXPECT_EQ(mean(std::vector<double>{}), 0);
  EXPECT_EQ(mean(std::vector<double>{1, 2, 6}), 3);
  EXPECT_EQ(population_std(std::vector<double>{5}), 0);
  EXPECT_EQ(population_std(std::vector<double>{}), 0);
  EXPECT_EQ(population_std(std::vector<double>{1, 3}), 1);
  EXPECT_DOUBLE_EQ(population_std(std::vector<double>{2, 4, 4, 4, 5, 5, 7, 9}), 2.0);
}

TEST(Percentile, InterpolatesBetweenOrderStatistics) {
  const std::vector<double> four{1, 2, 3, 4};
  struct Row {
    double q;
    double expected;
  };
  for (const Row row : {Row{0.5, 2.5}, Row{-1, 1}, Row{2, 4}, Row{0, 1}, Row{1, 4}, Row{1.0 / 3, 2}, Row{0.25, 1.75}}) {
    EXPECT_DOUBLE_EQ(percentile(four, row.q), row.expected) << row.q;
  }
  EXPECT_EQ(percentile(std::vector<double>{7}, 0.9), 7);
  EXPECT_EQ(percentile(std::vector<double>{}, 0.5), 0);
  EXPECT_EQ(percentile(four, std::numeric_limits<double>::quiet_NaN()), 1);
}

TEST(NormPpf, AcklamWithinItsPublishedAccuracy) {
  EXPECT_EQ(norm_ppf(0.5), 0.0);
  struct Row {
    double p;
    double quantile;  // the exact inverse normal
  };
  const Row rows[] = {
      {0.975, 1.959963984540054},    {0.025, -1.959963984540054}, {0.01, -2.326347874040841},
      {0.999, 3.090232306167813},    {0.84134474606854293, 1.0},  {0.02425, -1.9729610513118845},
      {0.97575, 1.9729610513118847}, {1e-10, -6.361340902404056}, {0.8, 0.8416212335729143},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(norm_ppf(row.p), row.quantile, 1.2e-9 * std::fabs(row.quantile)) << row.p;
  }
  // Clamped to [1e-12, 1 - 1e-12].
  EXPECT_EQ(norm_ppf(0), norm_ppf(1e-12));
  EXPECT_EQ(norm_ppf(-3), norm_ppf(1e-12));
  EXPECT_EQ(norm_ppf(1), norm_ppf(0.999999999999));
  EXPECT_NEAR(norm_ppf(0.999999999999), 7.034484, 1e-5);
}

TEST(NormalCdf, ChebyshevErfcWithinItsAccuracy) {
  EXPECT_NEAR(normal_cdf(0), 0.5, 2e-8);
  EXPECT_NEAR(normal_cdf(1.959963984540054), 0.975, 1.2e-7);
  EXPECT_NEAR(normal_cdf(-1), 0.15865525393145707, 1.2e-7);
  EXPECT_NEAR(erfc_chebyshev(-0.5) + erfc_chebyshev(0.5), 2.0, 1e-15);
}

TEST(DeflatedSharpe, OneTrialIsTheProbabilisticSharpeAgainstZero) {
  EXPECT_NEAR(deflated_sharpe_ratio(100, 1, 0.0, 0.0, 3.0, 0.0), 0.5, 2e-8);
  // z = sqrt(99) x 0.1 / sqrt(1 + 0.5 x 0.01).
  const double z = std::sqrt(99.0) * 0.1 / std::sqrt(1.0 + 0.5 * 0.01);
  EXPECT_EQ(deflated_sharpe_ratio(100, 1, 0.1, 0.0, 3.0, 0.0), normal_cdf(z));
  // Trial variance is ignored for a single trial.
  EXPECT_EQ(deflated_sharpe_ratio(100, 1, 0.1, 0.0, 3.0, 4.0), normal_cdf(z));
}

TEST(DeflatedSharpe, MoreTrialsRaiseTheBar) {
  const double one = deflated_sharpe_ratio(250, 1, 0.1, 0.0, 3.0, 0.01);
  const double many = deflated_sharpe_ratio(250, 100, 0.1, 0.0, 3.0, 0.01);
  EXPECT_LT(many, one);
  const double n = 100;
  const double expected_max = std::sqrt(0.01) * (0.42278433509846713 * norm_ppf(1 - 1 / n) +
                                                 0.5772156649015329 * norm_ppf(1 - 1 / (n * 2.718281828459045)));
  const double z = std::sqrt(249.0) * (0.1 - expected_max) / std::sqrt(1.0 + 0.5 * 0.01);
  EXPECT_EQ(many, normal_cdf(z));
  // No variance across trials: nothing to deflate.
  EXPECT_EQ(deflated_sharpe_ratio(250, 100, 0.1, 0.0, 3.0, 0.0), one);
}

// d = 1 - skew x sharpe + ((kurtosis - 1) / 4) x sharpe^2: the quotient times
// the square, not (quotient x sharpe) x sharpe, which rounds differently in
// the last bit. The expected values are worked out independently in that order.
TEST(DeflatedSharpe, KurtosisTermMultipliesTheSquaredSharpe) {
  struct Row {
    std::uint64_t n;
    double sharpe;
    double skew;
    double kurtosis;
    double expected;
  };
  const Row rows[] = {
      {9, -0.38081326759412515, -0.3671036091656674, 6.406111730683526, 0.14730657414366394},
      {22, -0.4753802885366566, -1.6384936198589664, 5.720586027427802, 0.0009069050265493592},
      {35, 0.4222893236500579, -1.4616751358292661, 8.212309103495667, 0.9615042422135012},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(deflated_sharpe_ratio(row.n, 1, row.sharpe, row.skew, row.kurtosis, 0.0), row.expected) << row.n;
  }
}

TEST(DeflatedSharpe, DegenerateInputsGiveZero) {
  EXPECT_EQ(deflated_sharpe_ratio(1, 1, 0.5, 0, 3, 0), 0);
  EXPECT_EQ(deflated_sharpe_ratio(0, 1, 0.5, 0, 3, 0), 0);
  // d = 1 - skew x sharpe + ... <= 0.
  EXPECT_EQ(deflated_sharpe_ratio(100, 1, 1.0, 2.0, 1.0, 0), 0);
}

TEST(Bootstrap, TooFewReturnsOrNoResamplesGiveNoInterval) {
  EXPECT_FALSE(block_bootstrap_sharpe_ci(std::vector<double>(7, 0.01), 5, 1000, 2591, 0.95).has_value());
  EXPECT_FALSE(block_bootstrap_sharpe_ci(std::vector<double>(50, 0.01), 5, 0, 2591, 0.95).has_value());
}

TEST(Bootstrap, ConstantReturnsGiveZeroInterval) {
  for (double value : {0.0, 0.01, -0.3}) {
    const auto interval = block_bootstrap_sharpe_ci(std::vector<double>(8, value), 5, 1000, 2591, 0.95);
    ASSERT_TRUE(interval.has_value());
    EXPECT_EQ(*interval, (std::pair<double, double>{0.0, 0.0}));
  }
}

std::vector<double> wavy_returns(std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(0.001 + 0.01 * std::sin(0.7 * static_cast<double>(i)));
  return out;
}

TEST(Bootstrap, SameSeedSameInterval) {
  const std::vector<double> returns = wavy_returns(120);
  const auto a = block_bootstrap_sharpe_ci(returns, 5, 1000, 2591, 0.95);
  const auto b = block_bootstrap_sharpe_ci(returns, 5, 1000, 2591, 0.95);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_LT(a->first, a->second);
  const double observed = mean(returns) / population_std(returns);
  EXPECT_LT(a->first, observed);
  EXPECT_GT(a->second, observed);
  const auto other = block_bootstrap_sharpe_ci(returns, 5, 1000, 2592, 0.95);
  EXPECT_NE(*a, *other);
}

TEST(Bootstrap, BlockLengthEdges) {
  const std::vector<double> returns = wavy_returns(20);
  // Longer than n acts as n; 0 acts as 1.
  EXPECT_EQ(block_bootstrap_sharpe_ci(returns, 500, 200, 3, 0.9), block_bootstrap_sharpe_ci(returns, 20, 200, 3, 0.9));
  EXPECT_EQ(block_bootstrap_sharpe_ci(returns, 0, 200, 3, 0.9), block_bootstrap_sharpe_ci(returns, 1, 200, 3, 0.9));
  // A block of n is a rotation of the whole sample: every resample has the observed Sharpe ratio.
  const auto whole = block_bootstrap_sharpe_ci(returns, 20, 200, 3, 0.9);
  const double observed = mean(returns) / population_std(returns);
  EXPECT_NEAR(whole->first, observed, 1e-12);
  EXPECT_NEAR(whole->second, observed, 1e-12);
}

// The interval of the protocol's settings (blocks of 5, 1000 resamples, seed
// 2591) is part of the report: any change to the stream, the draws, the
// sort or the percentiles moves these bits.
TEST(Bootstrap, PinnedIntervalForTheProtocolSettings) {
  const std::vector<double> returns = wavy_returns(64);
  const auto interval = block_bootstrap_sharpe_ci(returns, 5, 1000, 2591, 0.95);
  ASSERT_TRUE(interval.has_value());
  EXPECT_EQ(interval->first, -0.18863376878492055);
  EXPECT_EQ(interval->second, 0.5132456223093913);
}

}  // namespace
