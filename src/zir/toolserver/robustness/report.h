/*
 * Holds the result of a protocol run as nested plain records that the JSON codec can write. Each
 * record pairs its members with a QUENLOR_RECORD list, which gives the codec the keys and the
 * treatment of absent values, so members and list must be changed together. RobustnessReport
 * gathers these records with sections declared in the benchmark, regime, significance and verdict
 * headers. Apart from copying the score inputs, nothing is computed here, and a member the
 * producer leaves unset is reported with its default.
 */
#pragma once
// RobustnessReport: everything a protocol run found, in the JSON form agents
// and the application read ("schema_version" "1.2").
//
// Every record is written with its keys in the order declared here. A number
// that is not finite is written as null; "or null" values are written as null
// when absent; only `benchmark_relative` of the report and the last three keys
// of BenchmarkRelative are left out when absent. 16 keys, 17 with
// `benchmark_relative` (between `cv_regimes` and `score_inputs`).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "zir/toolserver/robustness/benchmark.h"
#include "zir/toolserver/robustness/regime_analysis.h"
#include "zir/toolserver/robustness/significance.h"
#include "zir/toolserver/robustness/verdict.h"

namespace zir::robustness {

// Initialises schema_version in each new RobustnessReport, so the producer need not set it.
inline constexpr const char* kReportSchemaVersion = "1.2";

// ScoreInputs as reported (without min_trades).
struct ScoreInputsReport {
  double cv_test_sharpe_mean = 0;
  double walk_forward_efficiency = 0;
  double cv_test_car_mean = 0;
  std::optional<double> cv_test_losing_fold_share;
  std::optional<double> worst_regime_cv_test_sharpe;
  double cv_test_max_dd = 0;
  std::uint64_t cv_test_num_trades = 0;
  std::optional<double> cv_test_cost_fragility;
  std::uint64_t num_trials = 0;

  // Carries optionals over as they are, so an absent input is reported as null and stays distinct
  // from a measured 0.
  static ScoreInputsReport from(const ScoreInputs& inputs);

  QUENLOR_RECORD(ScoreInputsReport, QUENLOR_FIELD(cv_test_sharpe_mean, "cv_test_sharpe_mean"),
                 QUENLOR_FIELD(walk_forward_efficiency, "walk_forward_efficiency"),
                 QUENLOR_FIELD(cv_test_car_mean, "cv_test_car_mean"),
                 QUENLOR_FIELD(cv_test_losing_fold_share, "cv_test_losing_fold_share").null_when_absent(),
                 QUENLOR_FIELD(worst_regime_cv_test_sharpe, "worst_regime_cv_test_sharpe").null_when_absent(),
                 QUENLOR_FIELD(cv_test_max_dd, "cv_test_max_dd"),
                 QUENLOR_FIELD(cv_test_num_trades, "cv_test_num_trades"),
                 QUENLOR_FIELD(cv_test_cost_fragility, "cv_test_cost_fragility").null_when_absent(),
                 QUENLOR_FIELD(num_trials, "num_trials"))
  bool operator==(const ScoreInputsReport&) const = default;
};

// Summary figures of the run. The four optional members keep "no value" apart from a real 0, while
// car, max_dd_pct and num_trades are plain numbers that read 0 when unset.
struct Headline {
  std::optional<double> train_sharpe;
  std::optional<double> cv_test_sharpe_mean;
  std::optional<double> final_holdout_sharpe;
  std::optional<double> holdout_cv_ratio;
  double car = 0;
  double max_dd_pct = 0;
  std::uint64_t num_trades = 0;

  QUENLOR_RECORD(Headline, QUENLOR_FIELD(train_sharpe, "train_sharpe").null_when_absent(),
                 QUENLOR_FIELD(cv_test_sharpe_mean, "cv_test_sharpe_mean").null_when_absent(),
                 QUENLOR_FIELD(final_holdout_sharpe, "final_holdout_sharpe").null_when_absent(),
                 QUENLOR_FIELD(holdout_cv_ratio, "holdout_cv_ratio").null_when_absent(), QUENLOR_FIELD(car, "car"),
                 QUENLOR_FIELD(max_dd_pct, "max_dd_pct"), QUENLOR_FIELD(num_trades, "num_trades"))
  bool operator==(const Headline&) const = default;
};

// One walk-forward fold, dated by its test window.
struct FoldMetrics {
  // Held as text, so a Date has to be converted first; format_date gives this form, for example
  // 2021-03-05.
  std::string start_date;  // YYYY-MM-DD
  std::string end_date;
  double train_sharpe = 0;
  double test_sharpe = 0;
  double test_car = 0;
  double max_dd = 0;
  std::uint64_t num_trades = 0;
  std::uint64_t num_returns = 0;
  // A missing comparison has to be left empty and not set to 0, since 0 is a valid result for this
  // and for the ratio below.
  std::optional<double> excess_car;
  std::optional<double> information_ratio;

  QUENLOR_RECORD(FoldMetrics, QUENLOR_FIELD(start_date, "start_date"), QUENLOR_FIELD(end_date, "end_date"),
                 QUENLOR_FIELD(train_sharpe, "train_sharpe"), QUENLOR_FIELD(test_sharpe, "test_sharpe"),
                 QUENLOR_FIELD(test_car, "test_car"), QUENLOR_FIELD(max_dd, "max_dd"),
                 QUENLOR_FIELD(num_trades, "num_trades"), QUENLOR_FIELD(num_returns, "num_returns"),
                 QUENLOR_FIELD(excess_car, "excess_car").null_when_absent(),
                 QUENLOR_FIELD(information_ratio, "information_ratio").null_when_absent())
  bool operator==(const FoldMetrics&) const = default;
};

// The walk-forward section: the single folds together with figures that condense them.
struct WalkForward {
  std::string scheme;  // "anchored" or "rolling"
  // Stored apart from fold_metrics. Nothing in the record ties it to the vector's size, so whoever
  // fills the section must keep both in step.
  std::uint64_t folds = 0;
  std::vector<FoldMetrics> fold_metrics;
  double test_sharpe_mean = 0;
  double test_sharpe_std = 0;
  double worst_fold_sharpe = 0;
  double efficiency = 0;
  // Null in the JSON when empty. A number that is not finite is written as null too, so the JSON
  // alone does not tell the two cases apart.
  std::optional<double> raw_test_train_ratio;

  QUENLOR_RECORD(WalkForward, QUENLOR_FIELD(scheme, "scheme"), QUENLOR_FIELD(folds, "folds"),
                 QUENLOR_FIELD(fold_metrics, "fold_metrics"), QUENLOR_FIELD(test_sharpe_mean, "test_sharpe_mean"),
                 QUENLOR_FIELD(test_sharpe_std, "test_sharpe_std"),
                 QUENLOR_FIELD(worst_fold_sharpe, "worst_fold_sharpe"), QUENLOR_FIELD(efficiency, "efficiency"),
                 QUENLOR_FIELD(raw_test_train_ratio, "raw_test_train_ratio").null_when_absent())
  bool operator==(const WalkForward&) const = default;
};

struct CostPoint {
  double mult = 0;  // the cost multiple
  double sharpe = 0;

  QUENLOR_RECORD(CostPoint, QUENLOR_FIELD(mult, "mult"), QUENLOR_FIELD(sharpe, "sharpe"))
  bool operator==(const CostPoint&) const = default;
};

// The cost section. A fresh record says it was not evaluated and has an empty sweep, so a reader
// must look at `evaluated` before taking an empty sweep as a result.
struct CostSensitivity {
  std::optional<std::int64_t> commission_mode;
  std::optional<double> commission_amount;
  std::optional<std::string> commission_unit;
  bool evaluated = false;
  std::optional<std::string> reason;
  double base_bps = 0;
  std::string base_source;
  std::vector<CostPoint> sweep;

  QUENLOR_RECORD(CostSensitivity, QUENLOR_FIELD(commission_mode, "commission_mode").null_when_absent(),
                 QUENLOR_FIELD(commission_amount, "commission_amount").null_when_absent(),
                 QUENLOR_FIELD(commission_unit, "commission_unit").null_when_absent(),
                 QUENLOR_FIELD(evaluated, "evaluated"), QUENLOR_FIELD(reason, "reason").null_when_absent(),
                 QUENLOR_FIELD(base_bps, "base_bps"), QUENLOR_FIELD(base_source, "base_source"),
                 QUENLOR_FIELD(sweep, "sweep"))
  bool operator==(const CostSensitivity&) const = default;
};

// An empty future_fn_flags and a false missing_stop_loss are also the defaults, so these members
// must be filled from the run; otherwise a run that was not checked looks the same as one without
// findings.
struct Hygiene {
  bool final_holdout_withheld = false;
  bool rth_enforced = false;
  std::vector<std::string> future_fn_flags;
  bool missing_stop_loss = false;
  std::string provider;

  QUENLOR_RECORD(Hygiene, QUENLOR_FIELD(final_holdout_withheld, "final_holdout_withheld"),
                 QUENLOR_FIELD(rth_enforced, "rth_enforced"), QUENLOR_FIELD(future_fn_flags, "future_fn_flags"),
                 QUENLOR_FIELD(missing_stop_loss, "missing_stop_loss"), QUENLOR_FIELD(provider, "provider"))
  bool operator==(const Hygiene&) const = default;
};

// The whole result. Nested records are written through their own lists, so a section's keys are
// changed in that section's type and not here. Unlike the records above, it declares no equality
// operator.
struct RobustnessReport {
  std::string schema_version = kReportSchemaVersion;
  Verdict verdict;
  double robust_score = 0;
  // The map sorts its keys, so the JSON does not depend on the order in which terms are added: "b"
  // added before "a" is still written second.
  std::map<std::string, double> score_terms;  // ascending byte order of the names
  double selection_bias_penalty = 0;
  std::vector<CvRegimeMetrics> cv_regimes;
  // Its entry in the list has no null_when_absent(), unlike that of walk_forward; adding it would
  // turn the missing key into a null one.
  std::optional<BenchmarkRelative> benchmark_relative;  // left out when absent
  ScoreInputsReport score_inputs;
  Headline headline;
  std::optional<WalkForward> walk_forward;
  RegimeProxy regime_proxy;
  std::vector<RegimeMetrics> regimes;
  Benchmark benchmark;
  Significance significance;
  CostSensitivity cost_sensitivity;
  Hygiene hygiene;
  JsonValue config;  // the written settings the run was handed

  QUENLOR_RECORD(RobustnessReport, QUENLOR_FIELD(schema_version, "schema_version"),
                 QUENLOR_FIELD(verdict, "verdict"), QUENLOR_FIELD(robust_score, "robust_score"),
                 QUENLOR_FIELD(score_terms, "score_terms"),
                 QUENLOR_FIELD(selection_bias_penalty, "selection_bias_penalty"),
                 QUENLOR_FIELD(cv_regimes, "cv_regimes"), QUENLOR_FIELD(benchmark_relative, "benchmark_relative"),
                 QUENLOR_FIELD(score_inputs, "score_inputs"), QUENLOR_FIELD(headline, "headline"),
                 QUENLOR_FIELD(walk_forward, "walk_forward").null_when_absent(),
                 QUENLOR_FIELD(regime_proxy, "regime_proxy"), QUENLOR_FIELD(regimes, "regimes"),
                 QUENLOR_FIELD(benchmark, "benchmark"), QUENLOR_FIELD(significance, "significance"),
                 QUENLOR_FIELD(cost_sensitivity, "cost_sensitivity"), QUENLOR_FIELD(hygiene, "hygiene"),
                 QUENLOR_FIELD(config, "config"))
};

// The report as a JSON value (for a tool result) and as compact JSON text.
JsonValue report_json(const RobustnessReport& report);
// Goes through the same record lists as report_json, so both forms carry the same keys.
std::string report_json_text(const RobustnessReport& report);

}  // namespace zir::robustness
