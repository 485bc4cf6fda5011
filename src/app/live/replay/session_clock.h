#pragma once
// The time and naming rules of a replay: the UTC boundaries of a session
// range, local session dates, the typical opening and closing time of a
// venue and session bounds made from it, bar durations, the warm-up start,
// the market source of replay bars and the reference series a script reads
// beside its traded instruments.
//
// A replay of the sessions S to E covers the instants from the UTC boundary
// of S (00:00:00 of S taken as UTC, inclusive) to that of the day after E
// (exclusive).
//
// Errors: AppError with the texts
//   "invalid replay contract timezone {zone}"
//   "invalid replay bundle timezone {zone}"          (replay_local_trading_date)
//   "replay session {date} has no local time {HH:MM:SS[.fraction]} in {zone}"
//   "replay session {date} resolved a non-positive session window"
// A reference symbol the provider cannot resolve is logged at warning
// level ("replay could not resolve a script reference symbol for this
// provider", fields symbol and error) and left out.

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/live/replay/replay_records.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/replay/replay_records.h"

namespace quenlor::app {

struct ReplayTickerContext;

using ReplayTimeOfDay = std::chrono::nanoseconds;  // since local midnight

struct ReplaySessionClock {
  ReplayTimeOfDay open{};
  ReplayTimeOfDay close{};
  bool operator==(const ReplaySessionClock&) const = default;
};

// Local session date to the (start, end) instants of its observed trading.
using ReplaySessionBounds = std::map<zir::TradingDate, std::pair<zir::UtcDateTime, zir::UtcDateTime>>;

// "HH:MM:SS", with the fraction of the second when it is not zero (3, 6 or
// 9 digits, the fewest that hold it).
std::string replay_time_of_day_text(ReplayTimeOfDay time);

zir::UtcDateTime utc_session_boundary(zir::TradingDate date) noexcept;
zir::TradingDate replay_local_session_date(zir::UtcDateTime instant, std::string_view time_zone);
zir::TradingDate replay_local_trading_date(zir::UtcDateTime instant, std::string_view time_zone);

// The most frequent (opening, closing) pair, ties to the earlier opening,
// then the earlier closing; nothing for an empty map.
std::optional<ReplaySessionClock> typical_session_clock(const ReplaySessionBounds& bounds, std::string_view time_zone);
// The clock's times on `date` in the zone; a repeated local time takes the
// earlier instant.
std::pair<zir::UtcDateTime, zir::UtcDateTime> synthesized_session_bounds(zir::TradingDate date,
                                                                         const ReplaySessionClock& clock,
                                                                         std::string_view time_zone);

// Minute1 60 s ... Daily 86 400 s, Weekly 604 800 s, Monthly 2 678 400 s.
std::chrono::seconds replay_bar_duration(zir::BarSize size) noexcept;
// Intraday: max((7 d + 4) / 5, 2) + 3 calendar days before `start`, d the
// script's intraday warm-up in trading days; daily and longer: 365 days.
zir::UtcDateTime replay_warmup_start(zir::UtcDateTime start, std::string_view script, zir::BarSize size);

// The bundle store's provider of a replay provider (tws is ib).
zir::ReplayProvider bundle_provider(ReplayProvider provider) noexcept;
zir::ReplayFidelity bundle_fidelity(ReplayFidelity fidelity) noexcept;
zir::ReplaySourceType bundle_source_type(ReplayDatasetSource source) noexcept;
zir::ReplayMarketSource core_market_source(ReplayProvider provider, ReplayDatasetSource source);

// The instruments the script reads through Foreign() and SetForeign() and
// does not trade, resolved for the provider, ordered by ticker text.
std::vector<zir::Ticker> resolve_reference_symbols(ReplayProvider provider, std::string_view script,
                                                   std::span<const ReplayTickerContext> contexts);

}  // namespace quenlor::app
