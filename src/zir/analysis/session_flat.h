#pragma once
// Utilities that the formula run modes apply around a signal run:
//
// - Session-flat exits for runs over a per-day universe: a ticker may trade
//   only on the local dates it belongs to the universe, and every position
//   opened on such a day is closed at that day's last bar by a synthetic exit,
//   so the ticker is flat at every session end.
// - Trimming the signals that fall on bars loaded only for indicator warm-up.
//
// Local dates are counted in the ticker's session time zone. Nothing here
// fails (except by running out of memory).
#include <chrono>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "zir/analysis/signal_records.h"
#include "zir/market/utc_time.h"
#include "zir/ta/session_boundaries.h"

namespace zir::session_signals {

// Local calendar dates on which a ticker may trade.
using LocalDateSet = std::set<std::chrono::year_month_day>;

// The bars of one ticker: bar times (UTC, ascending) and close prices, one
// per bar (the closes may be fewer than the bars).
struct TickerBars {
  std::span<const UtcDateTime> times;
  std::span<const double> closes;
};

// The last bar seen while walking a ticker's bars.
struct SessionBar {
  std::chrono::year_month_day local_date;
  UtcDateTime time;
  // The last known close at or before this bar; NaN when none is known yet.
  double close = std::numeric_limits<double>::quiet_NaN();
};

// The zone in which a ticker's sessions are counted: the contract's IANA zone
// (as the instrument reference data names it), or UTC when there is no name
// or the name is not a known zone.
ta::TimeZone session_timezone(std::optional<std::string_view> contract_zone);

// The local date of a UTC time in the zone.
std::chrono::year_month_day local_date_in(UtcDateTime time, const ta::TimeZone& zone);

// True when the entry signal leaves a long position: Buy is long, Short is
// short, and any other entry (ScaleIn) carries the side in is_long.
bool entry_is_long(const TradeSignal& entry) noexcept;

// Walks the bars in order and closes, at the last bar of every allowed local
// date, the position the script left open that day (see force_flat_session).
// Signals on dates that are not allowed are not looked at. A ScaleOut only
// reduces a position, so the rest is still closed at the session end.
void synthesize_session_flat_exits(const TickerBars& bars, const LocalDateSet& allowed_dates,
                                   const ta::TimeZone& zone, SignalMap& signals);

// Stores at the last bar a synthetic exit of the open entry: Cover for a
// short position, Sell for a long one, priced at the bar's close, pending,
// with the entry's position score, size and size method. Does nothing
// without an open entry or a last bar, when the last bar's date is not
// allowed, or when a Sell, Cover, StopSell or StopCover is already there;
// any other signal at that bar is replaced.
void force_flat_session(const LocalDateSet& allowed_dates, const std::optional<TradeSignal>& open_entry,
                        const std::optional<SessionBar>& last_bar, SignalMap& signals);

// Removes from `signals` and `same_bar_exits` every entry earlier than the
// cut-off, keeping the order of the rest; an entry exactly at the cut-off stays.
void trim_ticker_signals_before(TickerSignals& ticker_signals, UtcDateTime cutoff);

}  // namespace zir::session_signals
