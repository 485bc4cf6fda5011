#pragma once
// The verdict of a protocol run (a primary label, the flags that caused it and
// the checks that could not be made) and the robust score (a bounded sum of
// named reward and penalty terms).
//
// Texts: "robust", "partial", "low_significance", "overfit", "cost_fragile",
// "regime_dependent" (primary and flags); "overfit_not_evaluated",
// "cost_fragile", "regime_dependent", "unvalidated" (suppressed checks).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "zir/toolserver/robustness/config.h"

namespace zir::robustness {

struct VerdictInputs {
  std::optional<double> edge_retention;
  std::optional<double> cost_sharpe_ratio;  // Sharpe at twice the cost over Sharpe at the base cost
  std::optional<double> worst_regime_sharpe;
  std::uint64_t num_trades = 0;
  std::uint64_t min_trades = 0;
  bool overfit_evaluated = false;
  bool cost_evaluated = false;
  bool regime_evaluated = false;
  bool validated = false;
};

struct VerdictThresholds {
  double overfit = 0.5;
  double cost = 0.5;
  double regime = 0.0;
};

struct Verdict {
  std::string primary;
  std::vector<std::string> flags;
  std::vector<std::string> suppressed_checks;

  QUENLOR_RECORD(Verdict, QUENLOR_FIELD(primary, "primary"), QUENLOR_FIELD(flags, "flags"),
                 QUENLOR_FIELD(suppressed_checks, "suppressed_checks"))
  bool operator==(const Verdict&) const = default;
};

// The cross-validation figures the score is made of.
struct ScoreInputs {
  std::optional<double> cv_test_losing_fold_share;
  std::optional<double> worst_regime_cv_test_sharpe;
  std::optional<double> cv_test_cost_fragility;  // 1 - cost Sharpe ratio, within [0, 1]
  double cv_test_sharpe_mean = 0;
  double walk_forward_efficiency = 0;
  double cv_test_car_mean = 0;  // compound annual return as a fraction
  double cv_test_max_dd = 0;    // maximum drawdown as a fraction
  std::uint64_t cv_test_num_trades = 0;
  std::uint64_t min_trades = 0;
  std::uint64_t num_trials = 0;
};

// How much of `reference` survives out of sample in `observed`, within [0, 1]:
// 0 when the reference is not finite or the observed value is not a finite
// number above 0; 1 when observed is at least the reference; else the ratio.
double edge_retention(double reference, double observed);

// Flags in the order low_significance, overfit, cost_fragile,
// regime_dependent; a comparison with NaN raises none. The primary is the first
// flag in that priority, else "partial" when a check was suppressed, else
// "robust".
Verdict compute_verdict(const VerdictInputs& inputs, const VerdictThresholds& thresholds);

// The eight terms by name: "cost", "cv", "drawdown", "folds", "regime",
// "return", "trades", "walk_forward". Penalties negate the clamped amount
// before weighting, so nothing to penalise gives -0.0.
std::map<std::string, double> robust_score_terms(const ScoreInputs& inputs, const RobustScoreWeights& weights);

// The terms summed in name order from -0.0; 0 when the sum is not finite. With
// the default weights within [-2.55, 1.0].
double compute_robust_score(const ScoreInputs& inputs, const RobustScoreWeights& weights);

}  // namespace zir::robustness
