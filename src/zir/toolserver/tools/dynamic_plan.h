#pragma once
// Backtests over a day-trading watchlist: each in-play stock takes part
// only in the sessions of the days it was in play (the plan), and the
// robustness validation of such a run on intraday bars is narrowed to a
// single window without folds, regimes, benchmark or cost reruns (date-only
// windows would cut through the per-session membership).
//
// Errors: dynamic_plan_for_provider passes on the ToolError of the ticker
// resolution; entries whose symbol has no ticker are dropped. The
// normalisation cannot fail.

#include <string_view>

#include "zir/runs/day_universe.h"
#include "zir/toolserver/robustness/config.h"
#include "zir/toolserver/watchlist_resolver.h"

namespace zir::toolserver {

inline constexpr std::string_view kDynamicIntradayValidationReason =
    "dynamic intraday day-trading watchlists use per-session in-play membership; date-only walk-forward/holdout/cost "
    "reruns would collapse intraday folds into repeated whole-day runs and have no buy-and-hold benchmark analog";

DynamicBacktestPlan dynamic_plan_for_provider(std::string_view provider, const DayUniverse& universe);

// Sets single-window validation without folds, regimes, benchmark or cost
// reruns; true when anything changed (then the reason is replaced too).
bool normalize_dynamic_intraday_validation(robustness::ValidationConfig& config);

}  // namespace zir::toolserver
