/*
 * Turns one backtest result into the metrics, features, artifacts and primary score of a
 * candidate. fitness_metrics first settles whether a usable robust score exists, then requires
 * statistics and at least one ticker, then fills what both regimes share. Last, it either scores
 * by the Sharpe ratio or hands the half-filled metrics to add_robust_fitness, which may still
 * fail. The small lookup helpers treat missing members and wrong types as absent, so each rule
 * decides for itself between a default and a failure.
 */
#include "vesko/evolution/domains/zir_trading/fitness.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "vesko/evolution/domains/zir_trading/tool_call.h"

namespace vesko::evolution::domains::zir_trading {
namespace {

using traits::EvaluationMetrics;

constexpr double kEvaluationEngineVersion = 5.0;
// A drawdown this small divides nothing: the Calmar ratio is then 0.
constexpr double kNoDrawdown = 1e-12;

// The score inputs of the robustness report, each 0 when absent.
constexpr std::string_view kScoreInputs[] = {
    "cv_test_sharpe_mean",       "walk_forward_efficiency",   "worst_regime_cv_test_sharpe", "cv_test_car_mean",
    "cv_test_losing_fold_share", "cv_test_max_dd",            "cv_test_num_trades"};

// Accepts a null object so that lookups can be chained: a missing parent simply makes its child
// absent. The pointer refers into the caller's document and is valid only while that lives
// unchanged. A member that is present but JSON null gives a non-null pointer, so callers that care
// must test for it.
const JsonValue* member(const JsonValue* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto found = object->find(std::string(key));
  return found == object->end() ? nullptr : &*found;
}

// A JSON number as a double (integers converted); anything else is absent.
std::optional<double> number(const JsonValue* object, std::string_view key) {
  const JsonValue* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// For values where NaN or infinity must count as absent; number lets both through.
std::optional<double> finite_number(const JsonValue* object, std::string_view key) {
  const std::optional<double> value = number(object, key);
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

error::EvalError failed(std::string text) { return error::EvalError::failed(std::move(text)); }

// Closed trades per symbol, keys in byte order: without a watchlist every
// configured ticker is listed, with 0 when it did not trade.
std::string closed_trades_by_symbol(const JsonValue* trades, const ZirTradingConfig& config) {
  std::map<std::string, std::uint64_t> counts;
  if (!config.watchlist) {
    // Seeding with 0 keeps idle tickers visible: AAPL and MSFT with two AAPL trades give
    // {"AAPL":2,"MSFT":0}. A ticker listed twice is seeded once, and a traded symbol outside the
    // list is still added. Trades without a text Symbol are skipped, so the counts can add up to
    // less than num_trades.
    for (const std::string& ticker : config.tickers) counts.emplace(ticker, 0);
  }
  if (trades != nullptr && trades->is_array()) {
    for (const JsonValue& trade : *trades) {
      const JsonValue* symbol = member(&trade, "Symbol");
      if (symbol != nullptr && symbol->is_string()) ++counts[symbol->get<std::string>()];
    }
  }
  JsonValue object = JsonValue::object();
  for (const auto& [symbol, count] : counts) object[symbol] = count;
  return compact_json(object);
}


// The robust regime's metrics, features and artifacts of `report`, whose
// robust score is `robust_score`; a benchmark metric the objective needs
// and the report lacks fails.
std::optional<error::EvalError> add_robust_fitness(EvaluationMetrics& out, const JsonValue& report,
                                                   double robust_score, const ZirTradingConfig& config) {
  const JsonValue* inputs = member(&report, "score_inputs");
  std::map<std::string_view, double> input_values;
  // The keys are views of the string literals in kScoreInputs, so they outlive the map.
  for (const std::string_view name : kScoreInputs) input_values[name] = number(inputs, name).value_or(0.0);
  const std::optional<double> holdout = number(member(&report, "headline"), "final_holdout_sharpe");

  const std::optional<double> version = relative_fitness_version(config.validation);
  // 1.0 marks a robust score without a benchmark objective.
  out.metrics["fitness_version"] = version.value_or(1.0);
  if (version) {
    // May be null; the first lookup below then fails with its own text. Failing after some metrics
    // were written is harmless, as the caller drops the half-filled result.
    const JsonValue* benchmark = member(&report, "benchmark_relative");
    const std::optional<double> excess = finite_number(benchmark, "cv_excess_cagr_mean");
    if (!excess) return failed("Missing benchmark relative metric: cv_excess_cagr_mean");
    out.metrics["benchmark_cv_excess_cagr"] = *excess;
    const std::optional<double> information = finite_number(benchmark, "cv_information_ratio_mean");
    if (!information) return failed("Missing benchmark relative metric: cv_information_ratio_mean");
    out.metrics["benchmark_cv_information_ratio"] = *information;
    // Exact comparison is sound here, because the version is one of two literals and not a
    // computed number.
    if (*version == 3.0) {
      const JsonValue* qualifies = member(benchmark, "qualifies");
      if (qualifies == nullptr || !qualifies->is_boolean()) return failed("Missing benchmark qualification status");
      const std::optional<double> drawdown = finite_number(benchmark, "benchmark_cv_max_dd");
      if (!drawdown) return failed("Missing benchmark CV drawdown");
      // Not qualifying is no failure: it is recorded as 0.0 and the primary score stays the robust
      // score.
      out.metrics["qualifies_enhancement"] = qualifies->get<bool>() ? 1.0 : 0.0;
      out.metrics["benchmark_cv_max_dd"] = *drawdown;
      const JsonValue* failures = member(benchmark, "qualification_failures");
      // Only a missing key fails. An empty list or a null is accepted and stored as it is.
      if (failures == nullptr) return failed("Missing qualification failures");
      out.artifacts["qualification_failures"] = compact_json(*failures);
    }
  }
  // Optional, unlike the benchmark metrics: when it is absent or not finite, the metric is left
  // out and not set to 0.
  if (const auto per_observation =
          finite_number(member(&report, "significance"), "observed_sharpe_per_observation")) {
    out.metrics["fit_sharpe_per_observation"] = *per_observation;
  }
  if (const JsonValue* terms = member(&report, "score_terms"); terms != nullptr && terms->is_object()) {
    for (const auto& [name, value] : terms->items()) {
      // Terms that are not finite numbers are skipped one by one. A term named x becomes
      // score_term_x, and the prefix keeps it from overwriting a metric such as sharpe.
      if (value.is_number() && std::isfinite(value.get<double>())) {
        out.metrics["score_term_" + name] = value.get<double>();
      }
    }
  }
  out.metrics["robust_score"] = robust_score;
  for (const auto& [name, value] : input_values) out.metrics[std::string(name)] = value;
  if (holdout) out.metrics["final_holdout_sharpe"] = *holdout;
  // Both dimension names must also stand in kScoreInputs; otherwise operator[] would quietly
  // insert a 0 and every candidate would land on the same value.
  out.features[std::string(kRobustDimensions[0])] = input_values["worst_regime_cv_test_sharpe"];
  out.features[std::string(kRobustDimensions[1])] = input_values["walk_forward_efficiency"];
  out.artifacts["robustness_report"] = compact_json(report);
  out.primary_score = robust_score;
  return std::nullopt;
}

}  // namespace

std::string evaluation_context(const ZirTradingConfig& config) {
  JsonValue context = JsonValue::object();
  context["tickers"] = config.tickers;
  // An absent setting is written as null, not left out, so the set of keys is the same for every
  // configuration. Both arms are spelled as JsonValue because the conditional needs one common
  // type.
  context["watchlist"] = config.watchlist ? JsonValue(*config.watchlist) : JsonValue(nullptr);
  context["fit_start"] = config.start_date;
  context["fit_end"] = config.end_date;
  context["timeframe"] = config.timeframe;
  context["initial_capital"] = config.initial_capital;
  context["provider"] = config.provider;
  context["validation"] = config.validation ? *config.validation : JsonValue(nullptr);
  return compact_json(context);
}

error::Result<EvaluationMetrics, error::EvalError> fitness_metrics(const JsonValue& result,
                                                                   const ZirTradingConfig& config,
                                                                   const content::EvolveBlockScript& candidate,
                                                                   double doctor_missing_stop_loss) {
  // With robustness settings the report decides the fitness: it must be
  // there before anything else is looked at.
  const JsonValue* report = nullptr;
  double robust_score = 0.0;
  if (config.validation) {
    // A null robustness_error counts as no error. A real one wins even when a report is also
    // present.
    if (const JsonValue* error = member(&result, "robustness_error"); error != nullptr && !error->is_null()) {
      return failed("Required robust_score evaluation failed: " + compact_json(*error) +
                    ". No comparable fitness score was produced; Sharpe fallback is disabled.");
    }
    report = member(&result, "robustness");
    if (report == nullptr || !report->is_object()) {
      return failed(
          "Required robust_score report is missing. No comparable fitness score was produced; Sharpe fallback is "
          "disabled.");
    }
    const std::optional<double> score = finite_number(report, "robust_score");
    if (!score) {
      return failed(
          "Required robust_score report has no finite numeric robust_score; refusing to substitute zero or Sharpe.");
    }
    robust_score = *score;
  }
  const JsonValue* statistics = member(&result, "metrics");
  if (statistics == nullptr || !statistics->is_object()) return failed("zir_backtest returned no metrics");
  // NaN resolves nothing either.
  const std::optional<double> ticker_count = number(&result, "ticker_count");
  if (!ticker_count || !(*ticker_count > 0)) {
    return failed("backtest resolved 0 tickers for the configured universe/window (empty or stale watchlist?)");
  }

  EvaluationMetrics out;
  // Missing statistics become 0 here and do not fail, so a result without SharpeRatio scores 0 in
  // the in-sample regime.
  const double sharpe = number(statistics, "SharpeRatio").value_or(0.0);
  const double total_return = number(statistics, "NetProfitPercent").value_or(0.0) / 100.0;
  // The sign in the statistics does not matter: -20 and 20 both give 0.2, which is stored below as
  // -0.2.
  const double drawdown = std::fabs(number(statistics, "MaxSystemDrawdownPercent").value_or(0.0) / 100.0);
  const double cagr = number(statistics, "CAR").value_or(0.0) / 100.0;
  const std::optional<double> given_calmar = number(statistics, "CAR/MDD");
  // A given ratio is used even when it is 0. Otherwise a CAR of 15 with a drawdown of 20 percent
  // gives 0.15 / 0.2 = 0.75.
  const double calmar = given_calmar ? *given_calmar : (drawdown > kNoDrawdown ? cagr / drawdown : 0.0);
  const JsonValue* trades = member(&result, "trades");
  const double num_trades = trades != nullptr && trades->is_array() ? static_cast<double>(trades->size()) : 0.0;

  out.metrics["evaluation_engine_version"] = kEvaluationEngineVersion;
  out.metrics["sharpe"] = sharpe;
  out.metrics["total_return"] = total_return;
  out.metrics["max_drawdown"] = -drawdown;
  out.metrics["cagr"] = cagr;
  out.metrics["calmar"] = calmar;
  out.metrics["num_trades"] = num_trades;
  out.metrics["ticker_count"] = *ticker_count;
  out.metrics["doctor_missing_stop_loss"] = doctor_missing_stop_loss;
  // This assignment replaces the whole feature map, so it must come before the two dimension
  // features are added below.
  out.features = candidate.extract_features();
  out.artifacts["closed_trades_by_symbol"] = closed_trades_by_symbol(trades, config);
  if (const auto exposure = finite_number(statistics, "ExposurePercent")) out.metrics["exposure_percent"] = *exposure;
  out.artifacts["evaluation_context"] = evaluation_context(config);

  // Null exactly when there are no robustness settings, since a missing report has already failed
  // above.
  if (report == nullptr) {
    out.features[std::string(kInSampleDimensions[0])] = sharpe;
    out.features[std::string(kInSampleDimensions[1])] = -drawdown;
    out.primary_score = sharpe;
  } else if (auto failure = add_robust_fitness(out, *report, robust_score, config)) {
    return std::move(*failure);
  }
  // Set last, after the final step that can fail.
  out.success = true;
  return out;
}

}  // namespace vesko::evolution::domains::zir_trading
