/*
 * Copies the score inputs into their reported form and turns a finished report into JSON through
 * the codec's record support.
 */
#include "zir/toolserver/robustness/report.h"

namespace zir::robustness {

// Copies member by member, so a field added to ScoreInputsReport keeps its default in the report
// until it is also assigned here.
ScoreInputsReport ScoreInputsReport::from(const ScoreInputs& inputs) {
  ScoreInputsReport out;
  out.cv_test_sharpe_mean = inputs.cv_test_sharpe_mean;
  out.walk_forward_efficiency = inputs.walk_forward_efficiency;
  out.cv_test_car_mean = inputs.cv_test_car_mean;
  out.cv_test_losing_fold_share = inputs.cv_test_losing_fold_share;
  out.worst_regime_cv_test_sharpe = inputs.worst_regime_cv_test_sharpe;
  out.cv_test_max_dd = inputs.cv_test_max_dd;
  out.cv_test_num_trades = inputs.cv_test_num_trades;
  out.cv_test_cost_fragility = inputs.cv_test_cost_fragility;
  out.num_trials = inputs.num_trials;
  return out;
}

JsonValue report_json(const RobustnessReport& report) { return quenlor::codec::to_json_value(report); }

std::string report_json_text(const RobustnessReport& report) { return quenlor::codec::to_json_text(report); }

}  // namespace zir::robustness
