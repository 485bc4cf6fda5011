#pragma once
// ValidationConfig: how a backtest is validated, and its JSON form.
//
// JSON: one flat object of 26 keys, written in this order: the 17 keys of
// ValidationConfigKeys, then the nine weights of RobustScoreWeights. Every key
// may be omitted and takes its default; absent optional values are written as
// null. Reading matches keys exactly, refuses a repeated key, ignores unknown
// keys, and fails with the record codec's messages:
//   "invalid type: floating point `5.0`, expected u64"     unsigned keys
//   "invalid value: integer `-1`, expected u64"
//   "invalid type: null, expected f64"                      weights
//   "unknown variant `Holdout`, expected one of `single`, `holdout`, `walk_forward`"
//   "invalid type: sequence, expected struct ValidationConfig"
// Enumerations are also read from an object with one key naming the value and
// null as its value ({"anchored": null}).
//
// Settings checks (validate_protocol_config) are separate from reading, so a
// stored configuration always reads back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/record.h"

namespace zir::robustness {

using quenlor::codec::JsonValue;

enum class ValidationMode : std::uint8_t { Single, Holdout, WalkForward };
enum class BenchmarkMode : std::uint8_t { Spy, PointInTimeEqualWeight, StaticTickerEqualWeight, NoneWithReason };
enum class FitnessObjective : std::uint8_t { RobustScore, BenchmarkRelative, BenchmarkRelativeV2 };
enum class WfScheme : std::uint8_t { Anchored, Rolling };

// Each value with its display name (capitalised words) and its text.
constexpr auto enum_table(ValidationMode) {
  return quenlor::codec::enumeration<ValidationMode>("ValidationMode",
                                                     {{ValidationMode::Single, "Single", "single"},
                                                      {ValidationMode::Holdout, "Holdout", "holdout"},
                                                      {ValidationMode::WalkForward, "WalkForward", "walk_forward"}});
}
constexpr auto enum_table(BenchmarkMode) {
  return quenlor::codec::enumeration<BenchmarkMode>(
      "BenchmarkMode",
      {{BenchmarkMode::Spy, "Spy", "spy"},
       {BenchmarkMode::PointInTimeEqualWeight, "PointInTimeEqualWeight", "point_in_time_equal_weight"},
       {BenchmarkMode::StaticTickerEqualWeight, "StaticTickerEqualWeight", "static_ticker_equal_weight"},
       {BenchmarkMode::NoneWithReason, "NoneWithReason", "none_with_reason"}});
}
constexpr auto enum_table(FitnessObjective) {
  return quenlor::codec::enumeration<FitnessObjective>(
      "FitnessObjective", {{FitnessObjective::RobustScore, "RobustScore", "robust_score"},
                           {FitnessObjective::BenchmarkRelative, "BenchmarkRelative", "benchmark_relative"},
                           {FitnessObjective::BenchmarkRelativeV2, "BenchmarkRelativeV2", "benchmark_relative_v2"}});
}
constexpr auto enum_table(WfScheme) {
  return quenlor::codec::enumeration<WfScheme>(
      "WfScheme", {{WfScheme::Anchored, "Anchored", "anchored"}, {WfScheme::Rolling, "Rolling", "rolling"}});
}

// The text of a value ("walk_forward") and its display name ("WalkForward").
template <class E>
constexpr std::string_view enum_text(E value) {
  for (const auto& entry : enum_table(value).entries) {
    if (entry.value == value) return entry.wire;
  }
  return {};
}
template <class E>
constexpr std::string_view enum_display(E value) {
  for (const auto& entry : enum_table(value).entries) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

// Weights of the robust score's terms. The four positive weights sum to 1.
struct RobustScoreWeights {
  double w_cv = 0.35;       // cross-validated test Sharpe term
  double w_wf = 0.25;       // walk-forward efficiency term
  double w_regime = 0.25;   // worst-regime term
  double w_return = 0.15;   // return term
  double p_dd = 0.5;        // drawdown penalty
  double p_trades = 0.5;    // trade-count shortfall penalty
  double p_cost = 0.5;      // cost fragility penalty
  double p_deflate = 0.5;   // selection-bias penalty
  double p_folds = 0.3;     // share of losing folds penalty

  QUENLOR_RECORD(RobustScoreWeights,
                 QUENLOR_FIELD(w_cv, "w_cv").with_default(),
                 QUENLOR_FIELD(w_wf, "w_wf").with_default(),
                 QUENLOR_FIELD(w_regime, "w_regime").with_default(),
                 QUENLOR_FIELD(w_return, "w_return").with_default(),
                 QUENLOR_FIELD(p_dd, "p_dd").with_default(),
                 QUENLOR_FIELD(p_trades, "p_trades").with_default(),
                 QUENLOR_FIELD(p_cost, "p_cost").with_default(),
                 QUENLOR_FIELD(p_deflate, "p_deflate").with_default(),
                 QUENLOR_FIELD(p_folds, "p_folds").with_default())
  bool operator==(const RobustScoreWeights&) const = default;
};

// The 17 keyed settings; ValidationConfig adds the weights at the same level.
struct ValidationConfigKeys {
  FitnessObjective fitness_objective = FitnessObjective::RobustScore;
  bool indicator_warmup = false;  // for the backtest tool; the protocol does not read it
  std::optional<std::string> benchmark_symbol;
  ValidationMode validation_mode = ValidationMode::WalkForward;
  double holdout_fraction = 0.3;  // 0 or less withholds nothing; above 0.9 acts as 0.9
  std::uint64_t wf_folds = 5;
  WfScheme wf_scheme = WfScheme::Rolling;
  bool regime_segmentation = true;
  BenchmarkMode benchmark_mode = BenchmarkMode::Spy;
  std::optional<std::string> benchmark_reason;
  std::uint64_t min_trades = 30;
  bool cost_sensitivity = true;
  std::optional<double> commission_bps;  // per side
  std::optional<double> slippage_bps;    // per side
  std::uint64_t num_trials = 1;
  std::optional<std::vector<double>> trial_sharpes_per_observation;
  std::uint64_t min_return_samples = 30;

  QUENLOR_RECORD(ValidationConfigKeys,
                 QUENLOR_FIELD(fitness_objective, "fitness_objective").with_default(),
                 QUENLOR_FIELD(indicator_warmup, "indicator_warmup").with_default(),
                 QUENLOR_FIELD(benchmark_symbol, "benchmark_symbol").null_when_absent(),
                 QUENLOR_FIELD(validation_mode, "validation_mode").with_default(),
                 QUENLOR_FIELD(holdout_fraction, "holdout_fraction").with_default(),
                 QUENLOR_FIELD(wf_folds, "wf_folds").with_default(),
                 QUENLOR_FIELD(wf_scheme, "wf_scheme").with_default(),
                 QUENLOR_FIELD(regime_segmentation, "regime_segmentation").with_default(),
                 QUENLOR_FIELD(benchmark_mode, "benchmark_mode").with_default(),
                 QUENLOR_FIELD(benchmark_reason, "benchmark_reason").null_when_absent(),
                 QUENLOR_FIELD(min_trades, "min_trades").with_default(),
                 QUENLOR_FIELD(cost_sensitivity, "cost_sensitivity").with_default(),
                 QUENLOR_FIELD(commission_bps, "commission_bps").null_when_absent(),
                 QUENLOR_FIELD(slippage_bps, "slippage_bps").null_when_absent(),
                 QUENLOR_FIELD(num_trials, "num_trials").with_default(),
                 QUENLOR_FIELD(trial_sharpes_per_observation, "trial_sharpes_per_observation").null_when_absent(),
                 QUENLOR_FIELD(min_return_samples, "min_return_samples").with_default())
  bool operator==(const ValidationConfigKeys&) const = default;
};

struct ValidationConfig : ValidationConfigKeys {
  RobustScoreWeights weights;

  bool operator==(const ValidationConfig&) const = default;
};

// The most walk-forward folds a run may ask for: each fold costs two full
// backtests.
inline constexpr std::uint64_t kMaxWalkForwardFolds = 50;

// (JsonValue is only declared here; include common/codec/json_value_codec.h
// to call these.)
// The optional form: null gives nothing, an object a configuration; anything
// else fails with "invalid type: ..., expected struct ValidationConfig".
// Throws quenlor::codec::CodecError.
std::optional<ValidationConfig> read_validation_config(JsonValue value);

// The written form: 26 keys in declared order.
JsonValue validation_config_json(const ValidationConfig& config);

// The settings checks of a protocol run, in this order; the first failing one
// gives its text:
//   "wf_folds must be at most 50 (got <n>)"
//   "commission_bps and slippage_bps cannot be negative"   a cost present and
//                                                          negative, NaN or infinite
//   then validate_relative_config (benchmark.h).
// The backtest tool runs it before its main run so that a bad setting fails
// before any work; run_protocol runs it again as its first step.
std::optional<std::string> validate_protocol_config(const ValidationConfig& config);

}  // namespace zir::robustness

namespace quenlor::codec {

// Flat: the keyed settings and the weights share one object.
template <>
struct ValueCodec<zir::robustness::ValidationConfig> {
  using Keys = ValueCodec<zir::robustness::ValidationConfigKeys>;
  using Weights = ValueCodec<zir::robustness::RobustScoreWeights>;

  template <class W>
  static void write(W& w, const zir::robustness::ValidationConfig& config) {
    w.begin_object();
    Keys::write_members(w, config);
    Weights::write_members(w, config.weights);
    w.end_object();
  }
  static void read(Content& c, zir::robustness::ValidationConfig& out, const ReadContext& ctx);
  static void debug(DebugWriter& d, const zir::robustness::ValidationConfig& config);
};

}  // namespace quenlor::codec
