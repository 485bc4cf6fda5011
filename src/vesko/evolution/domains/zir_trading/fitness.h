#pragma once
// The fitness rules of the formula trading domain: the last step of an
// evaluation, which turns the JSON result of one zir_backtest call into the
// EvaluationMetrics by which the evolution engine ranks, bins and describes
// a strategy.
//
// Without robustness settings (`validation` absent) the fitness is the
// backtest's in-sample Sharpe ratio. With them it is the robustness report's
// robust_score, and a missing or unusable robust score is an error, never
// replaced by the Sharpe ratio or by zero. Benchmark-relative objectives
// require the benchmark metrics too, their second version a qualification
// verdict.
//
// A number is a JSON number read as a double; a member of another type
// counts as absent. Metrics of every success: "evaluation_engine_version"
// 5.0, "sharpe", "total_return" (NetProfitPercent / 100), "max_drawdown"
// (-|MaxSystemDrawdownPercent| / 100), "cagr" (CAR / 100), "calmar" ("CAR/MDD"
// as given, else cagr / |drawdown| above 1e-12, else 0), "num_trades",
// "ticker_count", "doctor_missing_stop_loss", and "exposure_percent" when
// finite; artifacts "closed_trades_by_symbol" and "evaluation_context"
// (compact JSON). With robustness settings also "fitness_version" (1.0,
// 2.0 or 3.0), the score inputs, "robust_score", the benchmark metrics,
// "score_term_<name>", and the artifacts "robustness_report" and
// "qualification_failures".
//
// Texts of the failures (EvalError Failed), in the order they are checked:
//   "Required robust_score evaluation failed: " + JSON of "robustness_error"
//     + ". No comparable fitness score was produced; Sharpe fallback is disabled."
//   "Required robust_score report is missing. No comparable fitness score was
//     produced; Sharpe fallback is disabled."
//   "Required robust_score report has no finite numeric robust_score; refusing
//     to substitute zero or Sharpe."
//   "zir_backtest returned no metrics"
//   "backtest resolved 0 tickers for the configured universe/window (empty or
//     stale watchlist?)"
//   "Missing benchmark relative metric: cv_excess_cagr_mean" (or cv_information_ratio_mean)
//   "Missing benchmark qualification status", "Missing benchmark CV drawdown",
//   "Missing qualification failures"
// The first three only with robustness settings, which are checked before
// the metrics. Nothing else fails; nothing throws but std::bad_alloc.

#include <array>
#include <string_view>

#include "vesko/evolution/content/evolve_block_script.h"
#include "vesko/evolution/domains/zir_trading/config.h"
#include "vesko/evolution/error.h"
#include "vesko/evolution/metrics.h"

namespace vesko::evolution::domains::zir_trading {

// The feature names the program database bins by: the risk-adjusted return
// and the drawdown of the backtest, or, with robustness settings, the
// worst regime's cross-validated Sharpe ratio and the walk-forward
// efficiency.
inline constexpr std::array<std::string_view, 2> kInSampleDimensions = {"risk_adjusted", "drawdown"};
inline constexpr std::array<std::string_view, 2> kRobustDimensions = {"worst_regime_cv_test_sharpe",
                                                                       "walk_forward_efficiency"};

// The settings a fitness was computed under (the "evaluation_context"
// artifact): "tickers", "watchlist", "fit_start", "fit_end", "timeframe",
// "initial_capital", "provider", "validation", as compact JSON text.
std::string evaluation_context(const ZirTradingConfig& config);

// The metrics of `candidate` from the tool `result` under `config`;
// `doctor_missing_stop_loss` is 1.0 when the doctor found no stop loss.
error::Result<traits::EvaluationMetrics, error::EvalError> fitness_metrics(const JsonValue& result,
                                                                           const ZirTradingConfig& config,
                                                                           const content::EvolveBlockScript& candidate,
                                                                           double doctor_missing_stop_loss);

}  // namespace vesko::evolution::domains::zir_trading
