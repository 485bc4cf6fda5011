/*
 * Turns backtest figures that are already measured into a label and a score. compute_verdict
 * compares them with thresholds, collects flags and skipped checks, and picks the label from both
 * lists; compute_robust_score adds up the weighted terms of robust_score_terms. No state is kept,
 * and an absent optional figure raises no flag and leaves the score unchanged.
 */
#include "zir/toolserver/robustness/verdict.h"

#include <algorithm>
#include <cmath>

namespace zir::robustness {

double edge_retention(double reference, double observed) {
  if (!std::isfinite(reference) || !(std::isfinite(observed) && observed > 0)) return 0;
  if (reference <= observed) return 1;
  // Here reference > observed > 0, so the divisor is positive; 2.0 against 1.0 gives 0.5. A
  // negative reference has already returned 1.
  return std::clamp(observed / reference, 0.0, 1.0);
}

Verdict compute_verdict(const VerdictInputs& inputs, const VerdictThresholds& thresholds) {
  Verdict out;
  if (inputs.num_trades < inputs.min_trades) out.flags.emplace_back("low_significance");
  // A check that ran but has no figure leaves neither a flag nor a suppressed entry, here and in
  // the two checks below.
  if (!inputs.overfit_evaluated) {
    out.suppressed_checks.emplace_back("overfit_not_evaluated");
  } else if (inputs.edge_retention && *inputs.edge_retention < thresholds.overfit) {
    out.flags.emplace_back("overfit");
  }
  if (!inputs.cost_evaluated) {
    out.suppressed_checks.emplace_back("cost_fragile");
  } else if (inputs.cost_sharpe_ratio && *inputs.cost_sharpe_ratio < thresholds.cost) {
    out.flags.emplace_back("cost_fragile");
  }
  if (!inputs.regime_evaluated) {
    out.suppressed_checks.emplace_back("regime_dependent");
  } else if (inputs.worst_regime_sharpe && *inputs.worst_regime_sharpe < thresholds.regime) {
    out.flags.emplace_back("regime_dependent");
  }
  if (!inputs.validated) out.suppressed_checks.emplace_back("unvalidated");

  // A raised flag outranks a suppressed check: overfit with the cost check skipped gives
  // "overfit", not "partial".
  for (const char* label : {"low_significance", "overfit", "cost_fragile", "regime_dependent"}) {
    if (std::find(out.flags.begin(), out.flags.end(), label) != out.flags.end()) {
      out.primary = label;
      return out;
    }
  }
  out.primary = out.suppressed_checks.empty() ? "robust" : "partial";
  return out;
}

namespace {

// Limits x to [0, 1]; NaN stays NaN.
double clamp01(double x) {
  if (x < 0) return 0;
  if (x > 1) return 1;
  return x;
}

}  // namespace

std::map<std::string, double> robust_score_terms(const ScoreInputs& inputs, const RobustScoreWeights& weights) {
  // tanh bounds the reward: a mean Sharpe of 2 gives tanh(1), about 0.76.
  const double t = std::tanh(inputs.cv_test_sharpe_mean / 2.0);
  std::map<std::string, double> terms;
  terms["cv"] = weights.w_cv * t;
  // fmax: a NaN Sharpe gives no walk-forward reward (the "cv" term carries the NaN).
  terms["walk_forward"] = weights.w_wf * clamp01(inputs.walk_forward_efficiency) * std::fmax(t, 0.0);
  terms["regime"] = inputs.worst_regime_cv_test_sharpe
                        ? weights.w_regime * std::tanh(*inputs.worst_regime_cv_test_sharpe / 2.0)
                        : 0.0;
  // A return that is not finite loses only this term; a NaN Sharpe instead reaches the sum and
  // makes the score 0.
  terms["return"] =
      std::isfinite(inputs.cv_test_car_mean) ? weights.w_return * std::tanh(4.0 * inputs.cv_test_car_mean) : 0.0;
  terms["drawdown"] = -clamp01(inputs.cv_test_max_dd) * weights.p_dd;
  double shortfall = 0.0;
  if (inputs.cv_test_num_trades < inputs.min_trades) {
    // The test above keeps the unsigned difference from wrapping and the divisor above 0: 15
    // trades of 20 needed give 5 / 20 = 0.25.
    shortfall =
        static_cast<double>(inputs.min_trades - inputs.cv_test_num_trades) / static_cast<double>(inputs.min_trades);
  }
  terms["trades"] = -shortfall * weights.p_trades;
  terms["cost"] = -clamp01(inputs.cv_test_cost_fragility.value_or(0.0)) * weights.p_cost;
  terms["folds"] = -clamp01(inputs.cv_test_losing_fold_share.value_or(0.0)) * weights.p_folds;
  return terms;
}

double compute_robust_score(const ScoreInputs& inputs, const RobustScoreWeights& weights) {
  double sum = -0.0;
  for (const auto& [name, value] : robust_score_terms(inputs, weights)) sum += value;
  return std::isfinite(sum) ? sum : 0.0;
}

}  // namespace zir::robustness
