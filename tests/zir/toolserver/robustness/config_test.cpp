// ValidationConfig: defaults, the flat JSON form with the weights beside the
// keyed settings, exact reader failures, and the settings checks of a run.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "table_support.h"
#include "common/codec/json_value_codec.h"
#include "zir/toolserver/robustness/benchmark.h"
#include "zir/toolserver/robustness/config.h"

namespace {

using robustness_test::kInf;
using robustness_test::kNan;
using robustness_test::row_name;

using namespace zir::robustness;
using quenlor::codec::CodecError;

// Checks the route from JSON text to a ValidationConfig and back, then the rules a finished
// configuration must meet before a run. The reading tests pass text through JsonValue::parse and
// read_validation_config; read unwraps the optional result, so it suits only JSON that yields a
// configuration, while read_error turns a CodecError into its message for exact comparison. The
// settings tests skip JSON and change a ValidationConfig in C++, which lets them use NaN and
// infinities. They start from a benchmark-relative configuration that passes, so a row need only
// break the rule it is about.
ValidationConfig read(const std::string& json) { return read_validation_config(JsonValue::parse(json)).value(); }

// The "no error" result makes an unexpected success show up as a text mismatch. Only CodecError is
// caught; another exception type leaves the helper and fails the test by itself.
std::string read_error(const std::string& json) {
  try {
    read_validation_config(JsonValue::parse(json));
  } catch (const CodecError& error) {
    return error.message();
  }
  return "no error";
}

TEST(ValidationConfigJson, EmptyObjectGivesEveryDefault) {
  const ValidationConfig config = read("{}");
  EXPECT_EQ(config.validation_mode, ValidationMode::WalkForward);
  EXPECT_EQ(config.wf_folds, 5u);
  EXPECT_EQ(config.wf_scheme, WfScheme::Rolling);
  EXPECT_EQ(config.holdout_fraction, 0.3);
  EXPECT_TRUE(config.regime_segmentation);
  EXPECT_TRUE(config.cost_sensitivity);
  EXPECT_EQ(config.benchmark_mode, BenchmarkMode::Spy);
  EXPECT_EQ(config.fitness_objective, FitnessObjective::RobustScore);
  EXPECT_EQ(config.min_trades, 30u);
  EXPECT_EQ(config.min_return_samples, 30u);
  EXPECT_EQ(config.num_trials, 1u);
  EXPECT_FALSE(config.indicator_warmup);
  EXPECT_EQ(config.weights, RobustScoreWeights{});
  // Comparing the whole struct also reaches settings not named above, such as the unset costs, so
  // the reader's defaults and the struct's own initial values have to agree.
  EXPECT_EQ(config, ValidationConfig{});
  const RobustScoreWeights& w = config.weights;
  // 0.35 + 0.25 + 0.25 + 0.15 makes 1.0. The sum is compared with a small tolerance because these
  // decimals have no exact binary form. The p_ weights are penalties and stay outside it.
  EXPECT_DOUBLE_EQ(w.w_cv + w.w_wf + w.w_regime + w.w_return, 1.0);
}

TEST(ValidationConfigJson, NullIsNoConfigurationAndOtherKindsFail) {
  // A JSON null gives an empty optional and no error, unlike an empty object, which gives a full
  // default configuration. Callers can therefore tell "not configured" from "configured with
  // defaults".
  EXPECT_FALSE(read_validation_config(JsonValue()).has_value());
  EXPECT_EQ(read_error("[]"), "invalid type: sequence, expected struct ValidationConfig");
  EXPECT_EQ(read_error("\"walk_forward\""), "invalid type: string \"walk_forward\", expected struct ValidationConfig");
  EXPECT_EQ(read_error("3"), "invalid type: integer `3`, expected struct ValidationConfig");
}

TEST(ValidationConfigJson, WeightsSitBesideTheSettings) {
  // One object covers four rules: the integer 1 is accepted for a floating point weight, settings
  // and weights mix in any order, an unknown key is skipped whatever its value, and a weight that
  // is left out (w_wf) keeps its default.
  const ValidationConfig config = read(R"({"w_cv":1,"validation_mode":"holdout","p_folds":0.1,"unknown":[1]})");
  EXPECT_EQ(config.weights.w_cv, 1.0);
  EXPECT_EQ(config.weights.p_folds, 0.1);
  EXPECT_EQ(config.weights.w_wf, 0.25);
  EXPECT_EQ(config.validation_mode, ValidationMode::Holdout);
}

TEST(ValidationConfigJson, ReadsEveryKind) {
  // Enumerations are accepted as plain text or as an object with a single key whose value is null,
  // so {"single": null} reads the same as "single". Nearly all values differ from the defaults, so
  // a setting that was ignored would be noticed.
  const ValidationConfig config = read(R"({
    "fitness_objective": "benchmark_relative_v2", "indicator_warmup": true, "benchmark_symbol": "QQQ",
    "validation_mode": {"single": null}, "holdout_fraction": 1, "wf_folds": 7, "wf_scheme": {"anchored": null},
    "regime_segmentation": false, "benchmark_mode": "none_with_reason", "benchmark_reason": "intraday",
    "min_trades": 0, "cost_sensitivity": false, "commission_bps": 2, "slippage_bps": 1.5, "num_trials": 3,
    "trial_sharpes_per_observation": [0.1, 0, -2], "min_return_samples": 12})");
  EXPECT_EQ(config.fitness_objective, FitnessObjective::BenchmarkRelativeV2);
  EXPECT_TRUE(config.indicator_warmup);
  EXPECT_EQ(config.benchmark_symbol, "QQQ");
  EXPECT_EQ(config.validation_mode, ValidationMode::Single);
  EXPECT_EQ(config.holdout_fraction, 1.0);
  EXPECT_EQ(config.wf_folds, 7u);
  EXPECT_EQ(config.wf_scheme, WfScheme::Anchored);
  EXPECT_FALSE(config.regime_segmentation);
  EXPECT_EQ(config.benchmark_mode, BenchmarkMode::NoneWithReason);
  EXPECT_EQ(config.benchmark_reason, "intraday");
  EXPECT_EQ(config.min_trades, 0u);
  EXPECT_FALSE(config.cost_sensitivity);
  EXPECT_EQ(config.commission_bps, 2.0);
  EXPECT_EQ(config.slippage_bps, 1.5);
  EXPECT_EQ(config.num_trials, 3u);
  EXPECT_EQ(config.trial_sharpes_per_observation, (std::vector<double>{0.1, 0, -2}));
  EXPECT_EQ(config.min_return_samples, 12u);
}

// One failing input: the label of the row, the JSON to read and the complete message expected. The
// text is compared in full, so rewording a reader message means changing its row.
struct ErrorRow {
  const char* name;
  const char* json;
  const char* error;
};

// The wording follows the number of choices: two are joined with "or", three are listed after "one
// of". A float such as 5.0 is refused for a count even though it is whole. In the last row both
// w_cv and wf_folds are bad and w_cv comes first in the text, yet the wf_folds error is reported,
// because settings are read before weights.
const ErrorRow kErrorRows[] = {
    {"weight null", R"({"w_cv":null})", "invalid type: null, expected f64"},
    {"weight text", R"({"w_cv":"1"})", "invalid type: string \"1\", expected f64"},
    {"mode texts are case sensitive", R"({"validation_mode":"Holdout"})",
     "unknown variant `Holdout`, expected one of `single`, `holdout`, `walk_forward`"},
    {"scheme of two names", R"({"wf_scheme":"rolling_x"})",
     "unknown variant `rolling_x`, expected `anchored` or `rolling`"},
    {"folds as a float", R"({"wf_folds":5.0})", "invalid type: floating point `5.0`, expected u64"},
    {"folds negative", R"({"wf_folds":-1})", "invalid value: integer `-1`, expected u64"},
    {"boolean as a number", R"({"cost_sensitivity":1})", "invalid type: integer `1`, expected a boolean"},
    {"boolean null", R"({"regime_segmentation":null})", "invalid type: null, expected a boolean"},
    {"enumeration object of two keys", R"({"wf_scheme":{"anchored":null,"rolling":null}})",
     "invalid value: map, expected map with a single key"},
    {"objective unknown", R"({"fitness_objective":"sharpe"})",
     "unknown variant `sharpe`, expected one of `robust_score`, `benchmark_relative`, `benchmark_relative_v2`"},
    {"list of texts", R"({"trial_sharpes_per_observation":["a"]})", "invalid type: string \"a\", expected f64"},
    {"settings fail before weights", R"({"w_cv":null,"wf_folds":true})", "invalid type: boolean `true`, expected u64"},
};

class ValidationConfigErrors : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ValidationConfigErrors, FailWithTheReaderMessage) { EXPECT_EQ(read_error(GetParam().json), GetParam().error); }

// row_name supplies the suffix of the test names. gtest wants these unique within a suite, so a
// new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Rows, ValidationConfigErrors, ::testing::ValuesIn(kErrorRows), row_name);

TEST(ValidationConfigJson, RepeatedKeysFailInJsonText) {
  // (A parsed JSON value has already kept only one of them.)
  const auto text_error = [](const char* json) {
    try {
      // Reading straight from text is what lets the reader see both copies of a key, and it also
      // adds the line and column to the message.
      quenlor::codec::read_json_text<ValidationConfig>(json);
    } catch (const CodecError& error) {
      return error.message();
    }
    return std::string("no error");
  };
  // The reported column is that of the closing brace, not of the second key: this text is 31
  // characters long and the next one 19.
  EXPECT_EQ(text_error(R"({"min_trades":1,"min_trades":2})"), "duplicate field `min_trades` at line 1 column 31");
  EXPECT_EQ(text_error(R"({"p_dd":1,"p_dd":2})"), "duplicate field `p_dd` at line 1 column 19");
  EXPECT_EQ(quenlor::codec::read_json_text<ValidationConfig>(R"({"wf_folds":9,"p_dd":0.1})").wf_folds, 9u);
}

TEST(ValidationConfigJson, WritesTwentySixKeysInOrderWithNulls) {
  const std::string text = validation_config_json(read("{}")).dump();
  // The text is compared byte for byte, so key order is part of the format: 17 settings first,
  // then the 9 weights. Optional settings without a value are written as null and not left out.
  EXPECT_EQ(text, R"({"fitness_objective":"robust_score","indicator_warmup":false,"benchmark_symbol":null,)"
                  R"("validation_mode":"walk_forward","holdout_fraction":0.3,"wf_folds":5,"wf_scheme":"rolling",)"
                  R"("regime_segmentation":true,"benchmark_mode":"spy","benchmark_reason":null,"min_trades":30,)"
                  R"("cost_sensitivity":true,"commission_bps":null,"slippage_bps":null,"num_trials":1,)"
                  R"("trial_sharpes_per_observation":null,"min_return_samples":30,"w_cv":0.35,"w_wf":0.25,)"
                  R"("w_regime":0.25,"w_return":0.15,"p_dd":0.5,"p_trades":0.5,"p_cost":0.5,"p_deflate":0.5,)"
                  R"("p_folds":0.3})");
  EXPECT_EQ(validation_config_json(read("{}")).size(), 26u);
}

TEST(ValidationConfigJson, WrittenFormReadsBackEqual) {
  // The input sets some optional settings and leaves others empty, so the round trip also shows
  // that a written null, such as benchmark_symbol, reads back as unset.
  const ValidationConfig config = read(R"({"benchmark_mode":"static_ticker_equal_weight","wf_scheme":"anchored",
      "commission_bps":3,"trial_sharpes_per_observation":[1,2],"num_trials":2,"p_cost":0.7})");
  EXPECT_EQ(read_validation_config(validation_config_json(config)), config);
}

TEST(ValidationConfigEnums, DisplayNamesAndTexts) {
  // enum_display gives the spelling of the C++ enumerator, while enum_text gives the snake_case
  // spelling used in JSON.
  EXPECT_EQ(enum_display(WfScheme::Anchored), "Anchored");
  EXPECT_EQ(enum_display(BenchmarkMode::PointInTimeEqualWeight), "PointInTimeEqualWeight");
  EXPECT_EQ(enum_display(BenchmarkMode::NoneWithReason), "NoneWithReason");
  EXPECT_EQ(enum_text(ValidationMode::WalkForward), "walk_forward");
  EXPECT_EQ(enum_text(BenchmarkMode::StaticTickerEqualWeight), "static_ticker_equal_weight");
}

// The settings checks of a run, in their order.
struct CheckRow {
  const char* name;
  // Edits the configuration from relative_config in place. A row about the general checks first
  // assigns a default ValidationConfig, since the relative rules would otherwise apply as well.
  std::function<void(ValidationConfig&)> change;
  const char* error;  // nullptr: passes
};

// Passes all the relative checks as it stands, as the row "relative passes" shows. The
// walk-forward mode and the penalties come from the defaults; only the objective, symbol and costs
// have to be set.
ValidationConfig relative_config() {
  ValidationConfig config;
  config.fitness_objective = FitnessObjective::BenchmarkRelative;
  config.benchmark_symbol = "SPY";
  config.commission_bps = 1;
  config.slippage_bps = 1;
  return config;
}


// Also the text for NaN and for both infinities, although it speaks only of negative values.
const char* const kNegative = "commission_bps and slippage_bps cannot be negative";
const char* const kExplicit = "benchmark_relative requires explicit finite nonnegative commission_bps and slippage_bps";

const CheckRow kCheckRows[] = {
    {"defaults pass", [](ValidationConfig& c) { c = ValidationConfig{}; }, nullptr},
    {"fifty folds pass",
     [](ValidationConfig& c) {
       c = ValidationConfig{};
       c.wf_folds = 50;
     },
     nullptr},
    {"fifty one folds fail",
     [](ValidationConfig& c) {
       c = ValidationConfig{};
       c.wf_folds = 51;
     },
     "wf_folds must be at most 50 (got 51)"},
    {"huge folds fail",
     [](ValidationConfig& c) {
       c = ValidationConfig{};
       // 2 to the power 62 is 4611686018427387904. The message has to print it in full, so the
       // count may not be narrowed on the way.
       c.wf_folds = 1ULL << 62;
     },
     "wf_folds must be at most 50 (got 4611686018427387904)"},
    {"negative commission",
     [](ValidationConfig& c) {
       c = ValidationConfig{};
       c.commission_bps = -1;
     },
     kNegative},
    {"NaN commission",
     [](ValidationConfig& c) {
       c = ValidationConfig{};
       // NaN compares false with every number, so a plain "less than zero" test would let it
       // through; this row requires it to be refused.
       c.commission_bps = kNan;
     },
     kNegative},
    {"infinite slippage",
     [](ValidationConfig& c) {
       c = ValidationConfig{};
       c.slippage_bps = kInf;
     },
     kNegative},
    {"minus infinite slippage",
     [](ValidationConfig& c) {
       c = ValidationConfig{};
       c.slippage_bps = -kInf;
     },
     kNegative},
    {"zero costs pass",
     [](ValidationConfig& c) {
       c = ValidationConfig{};
       c.commission_bps = 0;
       c.slippage_bps = 0;
     },
     nullptr},
    {"robust score ignores relative settings",
     [](ValidationConfig& c) {
       c = ValidationConfig{};
       c.validation_mode = ValidationMode::Holdout;
       // With the default robust score objective neither the walk-forward rule nor the penalty
       // check applies, so a holdout run with a NaN penalty still passes.
       c.weights.p_dd = kNan;
     },
     nullptr},
    {"relative passes", [](ValidationConfig&) {}, nullptr},
    {"relative needs walk forward before the symbol",
     [](ValidationConfig& c) {
       // Two rules are broken at once, and the expected text fixes which comes first: the mode is
       // checked before the symbol.
       c.validation_mode = ValidationMode::Holdout;
       c.benchmark_symbol.reset();
     },
     "benchmark_relative requires walk_forward validation"},
    {"relative needs a symbol", [](ValidationConfig& c) { c.benchmark_symbol.reset(); },
     "benchmark_relative requires benchmark_symbol"},
    {"relative blank symbol", [](ValidationConfig& c) { c.benchmark_symbol = " \t "; },
     "benchmark_relative requires benchmark_symbol"},
    {"relative needs commission", [](ValidationConfig& c) { c.commission_bps.reset(); }, kExplicit},
    {"relative slippage of 10000", [](ValidationConfig& c) { c.slippage_bps = 10000; }, kExplicit},
    {"relative total 9999 plus 1",
     [](ValidationConfig& c) {
       // Both costs are below 10000 and pass one by one, but 9999 + 1 = 10000 and the total must
       // be strictly below that. A single cost of 10000, as in the row above, fails earlier with
       // the other text.
       c.commission_bps = 9999;
       c.slippage_bps = 1;
     },
     "benchmark_relative total per-side costs must be below 10000 bps"},
    {"relative NaN penalty", [](ValidationConfig& c) { c.weights.p_trades = kNan; },
     "benchmark_relative penalties must be finite and nonnegative"},
    {"relative negative penalty", [](ValidationConfig& c) { c.weights.p_cost = -0.1; },
     "benchmark_relative penalties must be finite and nonnegative"},
    {"relative NaN costs fail as negatives", [](ValidationConfig& c) { c.commission_bps = kNan; }, kNegative},
};

class ProtocolSettingsChecks : public ::testing::TestWithParam<CheckRow> {};

TEST_P(ProtocolSettingsChecks, GiveTheFirstFailingText) {
  ValidationConfig config = relative_config();
  GetParam().change(config);
  const std::optional<std::string> error = validate_protocol_config(config);
  if (GetParam().error == nullptr) {
    // gtest evaluates the streamed part only when the expectation fails, so the optional is read
    // only when it holds a text.
    EXPECT_FALSE(error.has_value()) << *error;
  } else {
    EXPECT_EQ(error.value_or("passed"), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProtocolSettingsChecks, ::testing::ValuesIn(kCheckRows), row_name);

TEST(RelativeConfig, NonFiniteCostsStillFailTheRelativeCheckOnItsOwn) {
  // The relative check keeps its own text when called alone (as the backtest
  // tool may before its main run).
  ValidationConfig config = relative_config();
  // Through validate_protocol_config the same value gives the negative-cost text, because that
  // check runs before the relative one.
  config.commission_bps = kInf;
  EXPECT_EQ(validate_relative_config(config), kExplicit);
  config.commission_bps = -0.5;
  EXPECT_EQ(validate_relative_config(config), kExplicit);
}

}  // namespace
