/*
 * Measures a strategy's walk-forward test runs against buy-and-hold runs of one symbol and
 * averages the comparisons. Each fold takes its window from the strategy's own bar dates, gets a
 * benchmark run for it from the runner and passes both runs to relative_fold. The first failure
 * leaves the function at once, so a report always covers all the folds it was given.
 */
#include "zir/toolserver/robustness/relative_cv.h"

#include <cmath>
#include <vector>

#include "zir/toolserver/robustness/stats.h"

namespace zir::robustness {

Fallible<BenchmarkRelative> relative_cv_report(std::span<const RunOutcome> cv_outcomes, const ValidationConfig& config,
                                               BacktestRunner& runner) {
  if (cv_outcomes.empty()) return Failure{"benchmark_relative requires nonempty CV folds"};
  const bool v2 = config.fitness_objective == FitnessObjective::BenchmarkRelativeV2;
  const std::string symbol = trim_white_space(config.benchmark_symbol.value_or(""));

  std::vector<double> excess_growth;
  std::vector<double> information_ratios;
  double benchmark_dd = 0;
  for (const RunOutcome& outcome : cv_outcomes) {
    // front() and back() below need at least one date.
    if (outcome.dates.empty()) return Failure{"empty CV dates"};
    const Date first = outcome.dates.front();
    const Date last = outcome.dates.back();
    Fallible<RunOutcome> benchmark = runner.run_benchmark_window(symbol, first, last);
    if (!benchmark) return Failure{benchmark.error()};
    if (benchmark->num_trades == 0) {
      return Failure{"benchmark_relative benchmark " + symbol + " did not invest in CV window " + format_date(first) +
                     ".." + format_date(last)};
    }
    Fallible<std::pair<double, double>> fold = relative_fold(outcome, benchmark.value());
    if (!fold) return Failure{fold.error()};
    if (v2) {
      const double dd = benchmark->max_dd;
      // Must come before fmax, which ignores a NaN operand and would hide a bad drawdown.
      if (!std::isfinite(dd) || dd < 0) return Failure{"benchmark_relative_v2 requires finite benchmark drawdown"};
      // The worst fold counts, not the average: 0.10, 0.25 and 0.15 give 0.25.
      benchmark_dd = std::fmax(benchmark_dd, dd);
    }
    excess_growth.push_back(fold->first);
    information_ratios.push_back(fold->second);
  }

  BenchmarkRelative out;
  out.version = v2 ? "benchmark_relative_v2" : "benchmark_relative_v1";
  out.symbol = symbol;
  out.folds = cv_outcomes.size();
  out.cv_excess_cagr_mean = mean(excess_growth);
  out.cv_information_ratio_mean = mean(information_ratios);
  // Judged on the mean, so folds of 0.04 and -0.02 still give true with 0.01, while exactly 0
  // gives false.
  out.positive_excess_cagr = out.cv_excess_cagr_mean > 0;
  out.benchmark_exposure = 1.0;
  out.cost_bps_per_side = config.commission_bps.value_or(0.0) + config.slippage_bps.value_or(0.0);
  if (v2) out.benchmark_cv_max_dd = benchmark_dd;
  return out;
}

}  // namespace zir::robustness
