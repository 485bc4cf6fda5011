#pragma once
// The sessions of a replay of a daily chart, derived from its sealed
// bundle: one auction schedule per session of the ticker's canonical daily
// bars, timed by the session's forming intraday observations (the earliest
// observation start to the latest observation time) or, without them, by
// its canonical session bars (logged at warning level, once per session:
// "replay schedule using canonical daily-bar bounds because sub-daily
// observations are missing", ticker and session); and the four scheduled
// edges of every session for the replay timeline.
//
// A session's spec: one window [start, end], open = start, close = end,
// final end = end + 600 s on hkex (its closing auction follows the close)
// and end elsewhere, the canonical daily bar's time; the ticker's auction
// realization (an IB contract native_moc, a Futu HK security hk_auction, a
// Futu US security timed_market_near_close, any other disabled) and no
// safety margin.
//
// The forming daily chart: each forming daily bar of a chart symbol is
// published under the replay's run (its date key the bar's local date in
// the bundle's zone, "%Y%m%d") and laid over that symbol's cached rows; when
// the rows of the symbol the view shows changed, "grafyn:series"
// {"sessionId","symbol","provider","timeframe","live":false,"price"} goes
// out once. A bar of a ticker not on the chart is passed over; a symbol
// without a cached payload is published only. The chart's payload cache is
// locked for the whole update, the forming-bar store inside it.
//
// Errors: AppError with the texts
//   "replay bundle has no session timing evidence for session {YYYY-MM-DD}"
//   "replay session {YYYY-MM-DD} resolved non-positive schedule bounds"
//   the auction schedule's own text
//   "invalid replay bundle timezone {zone}"     (forming chart)
//   "Grafyn payload has no data array"          (a cached payload's "data" is no array)

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/live/supervisor/replay_evidence.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/ticker.h"
#include "zir/replay/bundle_store.h"

namespace quenlor::app {

class App;
class GrafynChart;

// The forming (incomplete) daily bar of each ticker.
using ReplayFormingDailyBars = std::unordered_map<zir::Ticker, zir::Bar>;

ReplaySessionSchedules replay_daily_session_schedules(const zir::ReplaySealedBundle& bundle,
                                                      const zir::Ticker& ticker);

// Per schedule, by trading date (stable): open_reconcile, pre_close_decision,
// canonical_close and, when the schedule has one, auction_submit, numbered
// from 0. Not sorted by time: the timeline orders them.
std::vector<zir::ReplayScheduledSessionEdge> replay_scheduled_session_edges(const ReplaySessionSchedules& schedules);

// The shown symbol and a copy of its updated payload, when its rows changed.
std::optional<std::pair<std::string, codec::JsonValue>> update_replay_forming_daily_chart_cache(
    std::string_view session_id, GrafynChart& chart, const ReplayFormingDailyBars& forming,
    std::string_view time_zone);
void emit_replay_forming_daily_chart(App& app, std::string_view session_id, GrafynChart& chart,
                                     const ReplayFormingDailyBars& forming, std::string_view time_zone);

}  // namespace quenlor::app
