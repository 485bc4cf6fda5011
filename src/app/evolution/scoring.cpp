/*
 * Turns a session's configuration and a script into backtest requests and reads the answers. Both
 * coroutines start from build_scoring_args and then adjust its result: the holdout comparison
 * swaps the tickers for the benchmark run, and the full-tier report replaces the reduced
 * validation block. They take the session by reference and use it after suspending, so it must
 * outlive them. Holdout failures come back as error text, while a failed full-tier report is
 * logged and yields nothing.
 */
#include "app/evolution/scoring.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "vesko/evolution/domains/zir_trading/mcp_client.h"

namespace quenlor::app::evolution {
namespace {

namespace zt = vesko::evolution::domains::zir_trading;

// Absent settings, settings that are not an object and a missing key all give null, so callers
// need a single check.
JsonValue validation_member(const std::optional<JsonValue>& object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? JsonValue(nullptr) : *found;
}

JsonValue result_metrics(const JsonValue& result) {
  if (!result.is_object()) return nullptr;
  const auto found = result.find("metrics");
  return found == result.end() ? JsonValue(nullptr) : *found;
}

}  // namespace

JsonValue build_scoring_args(const ZirTradingConfig& config, std::string_view script, std::string_view title,
                             std::string_view start_date, std::string_view end_date) {
  JsonValue args = JsonValue::object();
  args["script"] = std::string(script);
  args["title"] = std::string(title);
  args["start_date"] = std::string(start_date);
  args["end_date"] = std::string(end_date);
  args["timeframe"] = config.timeframe;
  args["provider"] = config.provider;
  args["initial_capital"] = config.initial_capital;
  // Exactly one of the two keys is sent, and a configured watchlist wins over the tickers.
  if (config.watchlist) {
    args["watchlist"] = *config.watchlist;
  } else {
    args["tickers"] = config.tickers;
  }
  if (config.data_dir) args["data_dir"] = codec::lossy_utf8(config.data_dir->native());
  // Builds a cheaper block instead of copying the saved one: no holdout, regime split or cost
  // sensitivity. Only the two cost settings carry over, as null when not configured.
  if (config.validation) {
    const std::optional<std::string> objective = zt::fitness_objective(config.validation);
    JsonValue validation = JsonValue::object();
    validation["validation_mode"] = "single";
    validation["fitness_objective"] = "robust_score";
    validation["holdout_fraction"] = 0.0;
    validation["regime_segmentation"] = false;
    validation["cost_sensitivity"] = false;
    validation["benchmark_mode"] = "none_with_reason";
    validation["commission_bps"] = validation_member(config.validation, "commission_bps");
    validation["slippage_bps"] = validation_member(config.validation, "slippage_bps");
    // The first operand guards the dereference when there is no objective. Warmup is on for the
    // two benchmark-relative objectives and off otherwise.
    validation["indicator_warmup"] =
        objective && (*objective == "benchmark_relative" || *objective == "benchmark_relative_v2");
    args["validation"] = std::move(validation);
  }
  // Receives the original validation settings, because the reduced block above no longer holds the
  // benchmark members.
  zt::apply_benchmark_execution_constraints(args, config.validation);
  return args;
}

// Adds the trial statistics to a copy, leaving the session's settings as they were. Zero trials
// count as 1. Absent or non-object settings come back unchanged, without the statistics.
std::optional<JsonValue> full_tier_validation(const std::optional<JsonValue>& validation, std::uint64_t trials,
                                              std::vector<double> trial_sharpes) {
  if (!validation || !validation->is_object()) return validation;
  JsonValue out = *validation;
  out["cost_sensitivity"] = true;
  out["num_trials"] = std::max<std::uint64_t>(trials, 1);
  out["trial_sharpes_per_observation"] = std::move(trial_sharpes);
  return out;
}

// Candidate "c7" after 12 trials gives "c7:12". The trial count is part of the key because it
// changes the report's input, so more trials mean a new report.
std::string report_cache_key(std::string_view candidate_id, std::uint64_t trials) {
  return std::string(candidate_id) + ":" + std::to_string(trials);
}

// Scores the winner first, and its failure ends the comparison before any benchmark run. Without a
// textual benchmark symbol both benchmark members stay null and the comparison still succeeds.
boost::asio::awaitable<quenlor::Result<JsonValue, std::string>> final_holdout_comparison(
    const VazozIzuvirSession& session, const HoldoutPlan& window, std::string winner_code) {
  const zt::InProcessZirMcpClient client = zt::InProcessZirMcpClient::with_credentials(session.config, session.credentials);
  auto winner = co_await client.backtest(
      build_scoring_args(session.config, winner_code, kWinnerTitle, window.start, window.end));
  if (!winner) co_return "Finalized winner scoring failed: " + winner.error();

  JsonValue benchmark_symbol = nullptr;
  JsonValue benchmark_metrics = nullptr;
  const JsonValue symbol = validation_member(session.config.validation, "benchmark_symbol");
  if (symbol.is_string()) {
    JsonValue args = build_scoring_args(session.config, kBenchmarkScript, kBenchmarkTitle, window.start, window.end);
    // The shared builder may have set a watchlist; it has to go so that the request names the
    // benchmark symbol alone.
    args.erase("watchlist");
    args["tickers"] = JsonValue::array({symbol});
    auto benchmark = co_await client.backtest(std::move(args));
    if (!benchmark) co_return "Finalized benchmark scoring failed: " + benchmark.error();
    benchmark_symbol = symbol;
    benchmark_metrics = result_metrics(benchmark.value());
  }
  JsonValue comparison = JsonValue::object();
  comparison["start"] = window.start;
  comparison["end"] = window.end;
  comparison["strategy_metrics"] = result_metrics(winner.value());
  comparison["benchmark_symbol"] = std::move(benchmark_symbol);
  comparison["benchmark_metrics"] = std::move(benchmark_metrics);
  comparison["scope"] = "withheld_from_this_session_search";
  comparison["independence_from_prior_research"] = "not_established";
  co_return comparison;
}

boost::asio::awaitable<std::optional<JsonValue>> full_tier_report_cached(VazozIzuvirSession& session,
                                                                         std::string candidate_id,
                                                                         std::string candidate_code,
                                                                         std::uint64_t trials) {
  const std::string key = report_cache_key(candidate_id, trials);
  // The guard lives until the coroutine returns, backtest included. A second caller with the same
  // key therefore waits and finds the stored report instead of running the backtest again; callers
  // with other keys wait too.
  auto cache = co_await session.report_cache->lock();
  if (const auto found = cache->find(key); found != cache->end()) co_return found->second;
  JsonValue args = build_scoring_args(session.config, candidate_code, kFullTierTitle, session.config.start_date,
                                      session.config.end_date);
  const std::optional<JsonValue> validation = full_tier_validation(
      session.config.validation, trials, session.controller.evaluated_metric_values("fit_sharpe_per_observation"));
  // Overwrites the reduced block, so this run uses the session's own validation settings. Without
  // any, the key is sent as null.
  args["validation"] = validation ? *validation : JsonValue(nullptr);
  const zt::InProcessZirMcpClient client = zt::InProcessZirMcpClient::with_credentials(session.config, session.credentials);
  auto result = co_await client.backtest(std::move(args));
  if (!result) {
    kEvolutionLog.warn("full-tier final report failed: " + result.error());
    co_return std::nullopt;
  }
  if (!result.value().is_object()) co_return std::nullopt;
  const auto report = result.value().find("robustness");
  if (report == result.value().end() || report->is_null()) co_return std::nullopt;
  // Reached only with a report that is not null. Failures and empty answers are not stored, so a
  // later call tries again.
  cache->emplace(key, *report);
  co_return *report;
}

}  // namespace quenlor::app::evolution
