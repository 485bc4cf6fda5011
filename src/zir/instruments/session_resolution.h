#pragma once
// Exchange sessions of a ticker, each first from the trading-hours service
// (trading_hours.h) and, when the service is silent for the ticker's
// calendar, from the built-in calendar (market_calendar.h):
//
//   - the trading date of the latest completed session (replay datasets);
//   - the live session: the current or next session not yet completed, with
//     its trading segments (the daily swing runtime, the auction scheduler);
//   - the instant at which a timed order is released at the next regular
//     open (open + 1 s) or close (close - 2 s).
//
// A session counts as completed once its close plus the completion grace
// has passed: 10 minutes on hkex (its closing auction follows the close),
// none elsewhere. Published sessions whose date or instants do not parse
// are skipped silently.
//
// Errors: InterpreterError (Runtime), besides the text of
// resolve_local_market_time:
//   "latest completed exchange session date underflow"
//   "could not resolve a completed exchange session within 14 days"
//   "Failed to advance timed-order session date"
//   "today's {calendar} closing release cutoff has already passed"
//   "today's {calendar} opening release has already passed"
//   "today's closing release cutoff has already passed"   (built-in calendar)
//   "today's opening release has already passed"          (built-in calendar)
// The release texts are ordinary answers (too late for today). Callers of
// the latest completed session report a failure as "failed to resolve
// latest completed replay session: " followed by the error.

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zir/instruments/session_types.h"
#include "zir/instruments/trading_hours.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// The live session handed to the swing runtime, the auction scheduler and
// the session model.
struct ResolvedExchangeSession {
  std::vector<TradingSegment> segments;  // one or two; the first starts at session_open
  SessionKey session;
  UtcDateTime session_open;
  UtcDateTime session_close;
  UtcDateTime completed_at;               // close plus the completion grace
  UtcDateTime canonical_daily_timestamp;  // the trading date at 00:00:00 UTC

  bool operator==(const ResolvedExchangeSession&) const = default;
};

// Which regular-session boundary a timed order is released at.
enum class MarketSessionEdge : std::uint8_t { Open, Close };

// 10 minutes for hkex, 0 elsewhere.
std::chrono::seconds session_completion_grace(VenueKey venue) noexcept;

TradingDate fetch_latest_completed_session(const Ticker& ticker, UtcDateTime now);

// Among the sessions whose date and close parse and whose close + grace <=
// now, the date of the one with the latest close (the later in the list on
// equal closes).
std::optional<TradingDate> latest_completed_session_from_snapshot(std::span<const TradingHoursSession> sessions,
                                                                  UtcDateTime now, std::chrono::seconds grace);

// The latest weekday, looking back from today's local date over 15 dates,
// whose close + grace <= now.
TradingDate fallback_latest_completed_session(const Ticker& ticker, VenueKey venue, UtcDateTime now);

ResolvedExchangeSession resolve_live_session(const Ticker& ticker, UtcDateTime now);

// The earliest-opening published session (date, open and close parse) with
// now < close + grace; nothing when none is left.
std::optional<ResolvedExchangeSession> live_session_from_snapshot(std::span<const TradingHoursSession> sessions,
                                                                  VenueKey venue, UtcDateTime now);

ResolvedExchangeSession fallback_resolved_live_session(const Ticker& ticker, VenueKey venue, UtcDateTime now);

UtcDateTime fetch_market_session_edge(const Ticker& ticker, MarketSessionEdge edge, UtcDateTime now);

// Among (open, close) pairs ordered by open: the first with now < close
// decides; nothing when none. Throws the release texts above.
std::optional<UtcDateTime> select_market_session_edge(std::string_view calendar, MarketSessionEdge edge,
                                                      UtcDateTime now, std::span<const TradingSegment> sessions);

UtcDateTime fallback_market_session_edge(const Ticker& ticker, MarketSessionEdge edge, UtcDateTime now);

}  // namespace zir
