#pragma once
// Whether a strategy may trade Live: the rules held against the baseline of
// its exact backtest, their options, the allowed age of the evidence, and
// the baseline derived from an exact backtest's metrics dashboard.
//
// Options (camelCase, else the snake_case alias):
//   "eligibilityMinTrades"      whole number (integer >= 0, or "+digits")   10
//   "eligibilityMinExpectancy"  any JSON number                            0.0
//   "eligibilityMaxDrawdown"    any JSON number, a fraction in [0, 1]      0.5
//   "eligibilityMaxAgeDays"     whole number                               30
// A value of another form counts as absent.
//
// Reasons, in order (check_live_eligibility never fails):
//   "no backtest baseline for this script version (cannot validate)"  (alone)
//   "eligibilityMinTrades must be greater than zero"
//   "eligibilityMinExpectancy must be finite"
//   "eligibilityMaxDrawdown must be between 0 and 1"
//   "only N backtest trades (need >= M)"
//   "expectancy 0.0000 below bar (0.0000)"          (the mean must beat the bar)
//   "max drawdown 62.0% exceeds ceiling 50.0%"
// eligibility_max_age_days: "eligibilityMaxAgeDays must be greater than zero",
// and above kMaxEligibilityAgeDays "eligibilityMaxAgeDays must be at most 36500".
// baseline_from_dashboard_metrics:
//   "exact backend backtest is missing required metric NAME"
//   "exact backend backtest is missing required drawdown metrics"
//
// Errors: AppError with those texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/accounting/confidence.h"

namespace quenlor::app {

struct LiveEligibility {
  std::vector<std::string> reasons;
  bool eligible = false;
};

LiveEligibility check_live_eligibility(const codec::JsonValue& cfg, const std::optional<zir::StrategyBaseline>& baseline);
std::uint64_t eligibility_max_age_days(const codec::JsonValue& cfg);

// The finite value of the first row named `name` (a number, or a text that
// is a whole decimal literal); nothing otherwise.
std::optional<double> dashboard_metric(const codec::JsonValue& dashboard, std::string_view name);
zir::StrategyBaseline baseline_from_dashboard_metrics(const codec::JsonValue& dashboard, std::string recent_window);

}  // namespace quenlor::app
