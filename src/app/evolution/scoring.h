#pragma once
// Backtests of a session's candidate winner outside the search, through
// the in-process tool server's "zir_backtest" with the session's user:
//   build_scoring_args        the tool's arguments for one script and window;
//   final_holdout_comparison  the finalized winner (and a buy-and-hold run of
//                             the settings' "benchmark_symbol") on the
//                             held-out window;
//   full_tier_report_cached   the candidate on the fit window with the full
//                             validation, cost sensitivity and the session's
//                             trial count: the run's robustness report, kept
//                             in the session's cache by "<id>:<trials>".
//
// Errors are values: "Finalized winner scoring failed: " and "Finalized
// benchmark scoring failed: " + the tool's text. A full-tier run that fails
// (logged as a warning) or has no report gives nothing and caches nothing.
// The cache's lock is held across its backtest, so two requests for one key
// run one backtest.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/evolution/evaluation_config.h"
#include "app/evolution/sessions.h"
#include "common/result.h"

namespace quenlor::app::evolution {

inline constexpr std::string_view kBenchmarkScript =
    "Buy = 1.0; Sell = 0.0; Short = 0.0; Cover = 0.0; PositionScore = 1.0;";
inline constexpr std::string_view kWinnerTitle = "VazozIzuvir finalized winner";
inline constexpr std::string_view kBenchmarkTitle = "VazozIzuvir held-out benchmark";
inline constexpr std::string_view kFullTierTitle = "VazozIzuvir full-tier report";

JsonValue build_scoring_args(const ZirTradingConfig& config, std::string_view script, std::string_view title,
                             std::string_view start_date, std::string_view end_date);

// The session's validation with "cost_sensitivity" true, "num_trials"
// max(trials, 1) and the evaluated programs' "fit_sharpe_per_observation"
// values (a validation that is not an object: unchanged).
std::optional<JsonValue> full_tier_validation(const std::optional<JsonValue>& validation, std::uint64_t trials,
                                              std::vector<double> trial_sharpes);

// "<id>:<trials>".
std::string report_cache_key(std::string_view candidate_id, std::uint64_t trials);

boost::asio::awaitable<quenlor::Result<JsonValue, std::string>> final_holdout_comparison(
    const VazozIzuvirSession& session, const HoldoutPlan& window, std::string winner_code);

boost::asio::awaitable<std::optional<JsonValue>> full_tier_report_cached(VazozIzuvirSession& session,
                                                                         std::string candidate_id,
                                                                         std::string candidate_code,
                                                                         std::uint64_t trials);

}  // namespace quenlor::app::evolution
