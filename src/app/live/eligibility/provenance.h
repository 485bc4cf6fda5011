#pragma once
// The proof a Live start demands that its baseline is the application's own
// artifact of this very script, provider, timeframe, date range, universe
// and initial capital. Read from the eligibility backtest configuration
// (eligibility_backtest_config of the session's configuration):
//   reference  "backtestRef", else "backtest_ref" (trimmed, required)
//   artifact   "confidenceBaselinePath", "confidence_baseline_path",
//              "strategyBaselinePath", "strategy_baseline_path"
// Failures, in order of the checks:
//   "Live requires a non-empty backtestRef"
//   "backtestRef does not match this exact script, provider, timeframe, date range, universe, and initial capital"
//   "Live requires a backend-owned baseline artifact; inline metrics are not authoritative"
//   "failed to resolve baseline artifact P: E"
//   "trusted backtest artifact directory does not exist: D"
//   "baseline artifact must be under the backend-owned directory D"
//   "failed to resolve expected baseline artifact for REF: E"
//   "baseline artifact path does not match backtestRef"
//   "failed to read baseline artifact P: E"
//   "trusted baseline key unavailable: E", "baseline artifact is not authenticated by this application"
//   "invalid baseline artifact P: E"
// then those of eligibility_max_age_days and validate_artifact_value (the
// window rule in force). Paths are compared in their canonical forms
// (links followed), so a link inside the folder to the reference's own file
// passes and a copy elsewhere does not.
//
// Errors: AppError with those texts.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/live/eligibility/trusted_artifact.h"
#include "common/codec/json_value_codec.h"
#include "zir/accounting/confidence.h"

namespace quenlor::app {

using TrustedBaselineKeySource = std::function<TrustedBaselineKey()>;

zir::StrategyBaseline validate_live_baseline_provenance(const TrustedBaselineKeySource& key,
                                                        const codec::JsonValue& cfg, std::string_view script,
                                                        const std::vector<std::string>& tickers);

// The sequence a Live start or arm runs: provenance, then the rules; the
// proven baseline on success, else "strategy is not live-eligible: " + the
// failure or the reasons joined with "; ".
zir::StrategyBaseline prove_live_eligibility(const TrustedBaselineKeySource& key, const codec::JsonValue& cfg,
                                             std::string_view script, const std::vector<std::string>& tickers);

}  // namespace quenlor::app
