#pragma once
// Benchmark-relative cross-validation: a buy-and-hold run of the configured
// benchmark over every walk-forward test window, compared with the
// strategy's run over that window.
//
// Error texts (every one ends the protocol run):
//   "benchmark_relative requires nonempty CV folds"
//   "empty CV dates"
//   "benchmark_relative benchmark <symbol> did not invest in CV window <first>..<last>"
//   "benchmark_relative_v2 requires finite benchmark drawdown"
//   the runner's own text, and those of relative_fold (benchmark.h)

#include <span>

#include "zir/toolserver/robustness/benchmark.h"
#include "zir/toolserver/robustness/config.h"
#include "zir/toolserver/robustness/run_records.h"

namespace zir::robustness {

// Runs the benchmark once per outcome, in fold order, and condenses the
// comparisons. Qualification (benchmark_relative_v2) is left to the caller.
Fallible<BenchmarkRelative> relative_cv_report(std::span<const RunOutcome> cv_outcomes,
                                               const ValidationConfig& config, BacktestRunner& runner);

}  // namespace zir::robustness
