#pragma once
// The report's significance section: the observed per-observation Sharpe
// ratio with the sample's skew and kurtosis, a block-bootstrap 95% interval
// (blocks of 5, 1000 resamples, seed 2591), the probabilistic Sharpe ratio and
// the deflated Sharpe ratio for the number of strategy variants tried.
//
// Methods: "dsr", "unavailable_not_trial_variance", "bootstrap_only",
// "insufficient_sample".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "zir/toolserver/robustness/config.h"

namespace zir::robustness {

inline constexpr std::uint64_t kBootstrapBlockLength = 5;
inline constexpr std::uint64_t kBootstrapResamples = 1000;
inline constexpr std::uint64_t kBootstrapSeed = 2591;
inline constexpr double kBootstrapConfidence = 0.95;

struct Significance {
  std::uint64_t min_trades = 0;
  bool passed = false;  // the deflated Sharpe ratio was computed and is at least 0.95
  double deflated_sharpe = 0;
  double observed_sharpe_per_observation = 0;
  double psr = 0;
  std::optional<std::vector<double>> sharpe_ci95;  // [low, high]
  std::uint64_t num_trials = 0;
  std::uint64_t n_returns = 0;
  double skew = 0;
  double kurtosis = 3;  // not excess
  std::string method;

  QUENLOR_RECORD(Significance, QUENLOR_FIELD(min_trades, "min_trades"), QUENLOR_FIELD(passed, "passed"),
                 QUENLOR_FIELD(deflated_sharpe, "deflated_sharpe"),
                 QUENLOR_FIELD(observed_sharpe_per_observation, "observed_sharpe_per_observation"),
                 QUENLOR_FIELD(psr, "psr"), QUENLOR_FIELD(sharpe_ci95, "sharpe_ci95").null_when_absent(),
                 QUENLOR_FIELD(num_trials, "num_trials"), QUENLOR_FIELD(n_returns, "n_returns"),
                 QUENLOR_FIELD(skew, "skew"), QUENLOR_FIELD(kurtosis, "kurtosis"), QUENLOR_FIELD(method, "method"))
  bool operator==(const Significance&) const = default;
};

// `returns` start with the 0 of per_bar_returns, which is left out: the sample
// is everything after it. `num_trades` is the trade count of the validated
// period. Too few trades or returns give the bootstrap's method with psr and
// the deflated ratio 0.
Significance build_significance(const ValidationConfig& config, std::span<const double> returns,
                                std::uint64_t num_trades);

}  // namespace zir::robustness
