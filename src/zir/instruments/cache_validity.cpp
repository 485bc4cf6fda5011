/*
 * Works out until when cached bars of a ticker stay valid. resolve_cache_valid_until first asks
 * the published trading sessions and, when they give no usable answer, computes one from the
 * ticker's inferred time zone and trading hours. Daily and longer bars last until the close of a
 * later session; intraday bars last for a short extension capped at the end of trading, or until
 * the next start when the market is shut. The functions share no state.
 */
#include "zir/instruments/cache_validity.h"

#include <algorithm>
#include <string>

#include "zir/error/interpreter_error.h"
#include "zir/instruments/market_calendar.h"

namespace zir {
namespace {

// The last date of the largest representable year has no successor, so callers get nothing and
// must raise their own error.
std::optional<TradingDate> validity_next_day(TradingDate date) {
  if (date == TradingDate{std::chrono::year::max(), std::chrono::December, std::chrono::day{31}}) {
    return std::nullopt;
  }
  return TradingDate{std::chrono::sys_days{date} + std::chrono::days{1}};
}

TradingDate utc_date_of(UtcDateTime t) {
  // Flooring, unlike truncation, also puts instants before 1970 on the right day.
  return TradingDate{std::chrono::floor<std::chrono::days>(t)};
}

// The market of the ticker's calendar in the cache-validity snapshot, or
// null; `holder` keeps the snapshot alive.
const TradingHoursMarket* validity_market(const Ticker& ticker, SharedTradingHoursSnapshot& holder) {
  const std::optional<std::string_view> calendar = infer_market_calendar(ticker);
  if (!calendar) return nullptr;
  holder = cache_validity_snapshot(*calendar);
  if (!holder) return nullptr;
  return find_trading_hours_market(*holder, *calendar);
}

}  // namespace

UtcDateTime resolve_cache_valid_until(const Ticker& ticker, std::optional<std::string_view> zone, BarSize bar_size,
                                      UtcDateTime t) {
  // Declared out here because the market pointer used below points into the snapshot, which must
  // outlive it.
  SharedTradingHoursSnapshot snapshot;
  if (!bar_size.is_intraday()) {
    if (const TradingHoursMarket* market = validity_market(ticker, snapshot)) {
      if (const std::optional<UtcDateTime> close = next_market_close_from_sessions(market->sessions, t)) return *close;
    }
    return fallback_next_market_close(ticker, zone, t);
  }
  const std::chrono::seconds extension = intraday_bar_extension(bar_size);
  if (const TradingHoursMarket* market = validity_market(ticker, snapshot)) {
    if (const std::optional<UtcDateTime> until = intraday_valid_until_from_sessions(market->sessions, t, extension)) {
      return *until;
    }
  }
  return fallback_intraday_cache_valid_until(ticker, zone, t, extension);
}

// Picks the close of the earliest session dated after the UTC date of t. Sessions may come in any
// order, and of two with the same date the first listed wins.
std::optional<UtcDateTime> next_market_close_from_sessions(std::span<const TradingHoursSession> sessions,
                                                           UtcDateTime t) {
  const TradingDate day = utc_date_of(t);
  std::optional<TradingDate> best_date;
  std::optional<UtcDateTime> best_close;
  for (const TradingHoursSession& session : sessions) {
    const std::optional<TradingDate> date = parse_session_date(session.session_date);
    // The session of t's own date is passed over even when its close is still ahead: at 15:00 UTC
    // on Tuesday the answer is Wednesday's close.
    if (!date || std::chrono::sys_days{*date} <= std::chrono::sys_days{day}) continue;
    const std::optional<UtcDateTime> close = parse_session_timestamp(session.close_utc);
    // A session without a readable close cannot become the best date, so a later readable one can
    // still be chosen.
    if (!close) continue;
    if (!best_date || std::chrono::sys_days{*date} < std::chrono::sys_days{*best_date}) {
      best_date = date;
      best_close = close;
    }
  }
  if (!best_date) return std::nullopt;
  constexpr std::chrono::days kPublishedLookAhead{15};
  // A session 14 days ahead is accepted and one 15 days ahead is not, which leaves the caller to
  // its fallback instead of trusting a gap in the published list.
  if (std::chrono::sys_days{*best_date} - std::chrono::sys_days{day} < kPublishedLookAhead) return best_close;
  return std::nullopt;
}

std::optional<UtcDateTime> intraday_valid_until_from_sessions(std::span<const TradingHoursSession> sessions,
                                                              UtcDateTime t, std::chrono::seconds extension) {
  std::optional<UtcDateTime> next_start;
  for (const TradingHoursSession& session : sessions) {
    const std::optional<UtcDateTime> open = parse_session_timestamp(session.open_utc);
    const std::optional<UtcDateTime> close = parse_session_timestamp(session.close_utc);
    // A session that closes at or before it opens is malformed: its "next
    // start" would hold bars valid through the real session.
    if (!open || !close || !(*open < *close)) continue;
    const std::vector<TradingSegment> segments =
        trading_segments(*open, parse_session_timestamp(session.break_start_utc),
                         parse_session_timestamp(session.break_end_utc), *close);
    for (const TradingSegment& segment : segments) {
      // Segments include their start but not their end. In a segment ending at 20:00 with a
      // 5-minute extension, 14:32 gives 14:37 and 19:58 gives 20:00. This returns at once,
      // whatever next start was noted before.
      if (segment.start <= t && t < segment.end) return std::min(segment.end, t + extension);
      if (t >= segment.end) continue;
      // Only segments still ahead get here, so between two segments of one day the later segment's
      // start can win over the next day's open.
      if (!next_start || segment.start < *next_start) next_start = segment.start;
    }
  }
  constexpr std::chrono::days kPublishedLookAhead{7};
  // A start exactly seven days ahead still counts.
  if (next_start && *next_start <= t + kPublishedLookAhead) return next_start;
  return std::nullopt;
}

UtcDateTime fallback_next_market_close(const Ticker& ticker, std::optional<std::string_view> zone, UtcDateTime t) {
  const std::string zone_name = infer_market_timezone(ticker, zone);
  // Counts from the local date, not the UTC one, and starts a day later even if today's close is
  // still to come. A Friday therefore leads to Monday's close; only weekends are skipped, as
  // holidays are not known here.
  std::optional<TradingDate> date = validity_next_day(local_date_in_zone(zone_name, t));
  if (!date) throw InterpreterError::runtime("Failed to advance cache session date");
  while (!is_weekday(*date)) {
    date = validity_next_day(*date);
    if (!date) throw InterpreterError::runtime("Failed to advance weekend cache session date");
  }
  return resolve_local_market_time(zone_name, *date, infer_market_close_time(ticker), ticker, "close");
}

UtcDateTime fallback_intraday_cache_valid_until(const Ticker& ticker, std::optional<std::string_view> zone,
                                                UtcDateTime t, std::chrono::seconds extension) {
  const std::string zone_name = infer_market_timezone(ticker, zone);
  const std::int64_t open_time = infer_market_open_time(ticker);
  const std::int64_t close_time = infer_market_close_time(ticker);
  // Bounds the search. It normally ends much sooner: Friday after the close examines Friday,
  // Saturday and Sunday and returns Monday's open.
  constexpr int kDatesExamined = 14;
  TradingDate date = local_date_in_zone(zone_name, t);
  for (int examined = 0; examined < kDatesExamined; ++examined) {
    if (is_weekday(date)) {
      const UtcDateTime open = resolve_local_market_time(zone_name, date, open_time, ticker, "open");
      const UtcDateTime close = resolve_local_market_time(zone_name, date, close_time, ticker, "close");
      // On a later date t is before the open, so this returns that day's open; the next test
      // matters only for the date t falls on.
      if (t < open) return open;
      if (t < close) return std::min(close, t + extension);
    }
    const std::optional<TradingDate> next = validity_next_day(date);
    if (!next) throw InterpreterError::runtime("Failed to advance cache session date");
    date = *next;
  }
  throw InterpreterError::runtime("Failed to resolve fallback intraday cache validity for " + ticker.to_string() +
                                  " at " + format_rfc3339_utc(t));
}

}  // namespace zir
