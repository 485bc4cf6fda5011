#pragma once
// replay_child_execution_config: the execution handler's settings for one
// replay child: the defaults, then the child's run id, the bundle's
// tickers, no account, the allocated capital, the chart's bar size and
// timing flags, paper-live without live orders, the collateral policy
// frozen into the seed at the start, and the closing-auction realisation
// of the first ticker (an IB contract native_moc, a Futu HK security
// hk_auction, a Futu US security timed_market_near_close, anything else or
// no ticker disabled).
//
// The seed's collateral {"margins","full_notional","capital_currency"}:
// null logs the warning "replay seed carries no frozen collateral policy;
// futures size from the script/default basis" (field run_id) and sets
// nothing; a value that is not an object counts as {}; other keys are
// passed over. "capital_currency" is trimmed and upper-cased (a blank or
// non-string value sets none).
//
// Errors: AppError, the first in this order:
//   "invalid replay collateral margins: {decoder error}"
//   a margin snapshot's own check (in ticker order)
//   "invalid replay collateral full-notional set: {decoder error}"

#include <span>

#include "app/live/supervisor/replay_support.h"
#include "zir/live_state/execution_settings.h"
#include "zir/market/ticker.h"

namespace quenlor::app {

zir::LiveExecutionConfig replay_child_execution_config(const ReplayChildSessionSeed& seed,
                                                       std::span<const zir::Ticker> tickers, double capital);

}  // namespace quenlor::app
