#pragma once
// Return arithmetic and benchmark comparisons: per-bar returns, annualised
// growth and Sharpe ratio, the as-of alignment of a daily market series to the
// strategy's dates, the report's benchmark section, the comparison of one
// cross-validation window with a buy-and-hold run, the two benchmark-relative
// scores and the settings check of the benchmark-relative objectives.
//
// Error texts (returned, never thrown):
//   "benchmark_relative requires identical ordered daily dates and finite positive equity"
//   "benchmark_relative produced nonfinite fold metrics"
//   "missing benchmark CV drawdown"
//   "benchmark_relative_v2 requires finite qualification inputs"
//   "benchmark_relative requires walk_forward validation"
//   "benchmark_relative requires benchmark_symbol"
//   "benchmark_relative requires explicit finite nonnegative commission_bps and slippage_bps"
//   "benchmark_relative total per-side costs must be below 10000 bps"
//   "benchmark_relative penalties must be finite and nonnegative"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/codec/record.h"
#include "zir/toolserver/robustness/config.h"
#include "zir/toolserver/robustness/run_records.h"
#include "zir/toolserver/robustness/verdict.h"

namespace zir::robustness {

// sqrt(252): Sharpe and information ratios are annualised by it.
inline constexpr double kAnnualisation = 15.874507866387544;

struct SpyReference {
  double car = 0;
  double sharpe = 0;
  bool informational_only = true;

  QUENLOR_RECORD(SpyReference, QUENLOR_FIELD(car, "car"), QUENLOR_FIELD(sharpe, "sharpe"),
                 QUENLOR_FIELD(informational_only, "informational_only"))
  bool operator==(const SpyReference&) const = default;
};

struct Benchmark {
  std::string mode;
  std::optional<std::string> reason;
  std::optional<double> excess_car;
  std::optional<double> information_ratio;
  std::optional<double> beta;
  std::uint64_t benchmark_bars_covered = 0;
  std::uint64_t strategy_bars = 0;
  std::uint64_t dates_intersected = 0;
  std::uint64_t forward_filled_bars = 0;
  std::optional<SpyReference> spy_reference;

  QUENLOR_RECORD(Benchmark, QUENLOR_FIELD(mode, "mode"), QUENLOR_FIELD(reason, "reason").null_when_absent(),
                 QUENLOR_FIELD(excess_car, "excess_car").null_when_absent(),
                 QUENLOR_FIELD(information_ratio, "information_ratio").null_when_absent(),
                 QUENLOR_FIELD(beta, "beta").null_when_absent(),
                 QUENLOR_FIELD(benchmark_bars_covered, "benchmark_bars_covered"),
                 QUENLOR_FIELD(strategy_bars, "strategy_bars"),
                 QUENLOR_FIELD(dates_intersected, "dates_intersected"),
                 QUENLOR_FIELD(forward_filled_bars, "forward_filled_bars"),
                 QUENLOR_FIELD(spy_reference, "spy_reference").null_when_absent())
  bool operator==(const Benchmark&) const = default;
};

// The strategy against buy-and-hold of a benchmark over the CV windows.
struct BenchmarkRelative {
  std::string version;
  std::string symbol;
  std::uint64_t folds = 0;
  double cv_excess_cagr_mean = 0;
  double cv_information_ratio_mean = 0;
  bool positive_excess_cagr = false;
  double benchmark_exposure = 1.0;
  double cost_bps_per_side = 0;
  std::optional<double> benchmark_cv_max_dd;                     // left out when absent
  std::optional<bool> qualifies;                                 // left out when absent
  std::optional<std::vector<std::string>> qualification_failures;  // left out when absent

  QUENLOR_RECORD(BenchmarkRelative, QUENLOR_FIELD(version, "version"), QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(folds, "folds"), QUENLOR_FIELD(cv_excess_cagr_mean, "cv_excess_cagr_mean"),
                 QUENLOR_FIELD(cv_information_ratio_mean, "cv_information_ratio_mean"),
                 QUENLOR_FIELD(positive_excess_cagr, "positive_excess_cagr"),
                 QUENLOR_FIELD(benchmark_exposure, "benchmark_exposure"),
                 QUENLOR_FIELD(cost_bps_per_side, "cost_bps_per_side"),
                 QUENLOR_FIELD(benchmark_cv_max_dd, "benchmark_cv_max_dd"),
                 QUENLOR_FIELD(qualifies, "qualifies"),
                 QUENLOR_FIELD(qualification_failures, "qualification_failures"))
  bool operator==(const BenchmarkRelative&) const = default;
};

// A market series carried over to the strategy's dates.
struct AlignedCloses {
  std::vector<double> closes;  // one per strategy date; NaN before the first series date
  std::uint64_t dates_intersected = 0;   // strategy dates equal to a series date
  std::uint64_t forward_filled_bars = 0; // strategy dates that took an earlier close
};

// Element 0 is 0; element i is equity[i] / equity[i-1] - 1, or 0 when
// |equity[i-1]| <= 2^-52. Same length as the curve.
std::vector<double> per_bar_returns(std::span<const double> equity);

// prod(1 + r)^(252 / n) - 1 over the n values given (a leading 0 counts);
// -1 when the product is at most 0; 0 for none.
double annualized_car(std::span<const double> returns);

// mean / population deviation x sqrt(252); 0 for fewer than 2 values or a
// deviation of at most 2^-52.
double annualized_sharpe(std::span<const double> returns);

// As-of join: each strategy date takes the close of the latest series date on
// or before it. Nothing when the series has no dates or its lists differ in
// length.
std::optional<AlignedCloses> align_market_closes(const MarketSeries& series, std::span<const Date> strategy_dates);

// The report's benchmark section for one window: `returns` are the strategy's
// per-bar returns (leading 0 included) of `outcome`, `strategy_bars` its number
// of dates. Never fails: missing data shows in `reason` and absent figures.
Benchmark build_benchmark(const ValidationConfig& config, std::span<const double> returns,
                          const RunOutcome& outcome, const AlignedCloses* aligned, std::uint64_t strategy_bars);

// (excess annual growth, information ratio within [-20, 20]) of a strategy
// window over the benchmark's buy-and-hold run of the same dates.
Fallible<std::pair<double, double>> relative_fold(const RunOutcome& strategy, const RunOutcome& benchmark);

// The fitness of the objective benchmark_relative.
double relative_score(const BenchmarkRelative& relative, const ScoreInputs& inputs,
                      const RobustScoreWeights& weights);

// Sets `qualifies` and `qualification_failures` ("nonpositive_cv_excess_cagr",
// "nonpositive_cv_information_ratio", "cv_drawdown_exceeds_benchmark",
// "insufficient_cv_trades", in that order); an error text when the inputs are
// missing or not finite.
std::optional<std::string> qualify_relative_v2(BenchmarkRelative& relative, const ScoreInputs& inputs);

// The fitness of the objective benchmark_relative_v2: at most -2 for
// non-positive excess growth, within [-0.99, 0.99] unqualified, 1 to 2
// qualified.
double relative_v2_score(const BenchmarkRelative& relative, const ScoreInputs& inputs);

// Success for robust_score; otherwise the first failing check's text.
std::optional<std::string> validate_relative_config(const ValidationConfig& config);

// The text without surrounding ASCII white space.
std::string trim_white_space(const std::string& text);

}  // namespace zir::robustness
