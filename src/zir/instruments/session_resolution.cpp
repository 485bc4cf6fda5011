/*
 * Answers three questions about a ticker's exchange: which session was completed last, which one
 * is live or next, and when an order timed to the open or close is to be released. Each public
 * entry point first asks for the published trading hours and picks from them with a function that
 * takes the sessions and the current time as arguments. When there is no market or no fitting
 * session, a fallback works from the ticker's inferred zone, hours and weekdays. An exception from
 * either path goes straight to the caller.
 */
#include "zir/instruments/session_resolution.h"

#include <algorithm>
#include <string>

#include "zir/error/interpreter_error.h"
#include "zir/instruments/market_calendar.h"

namespace zir {
namespace {

constexpr std::string_view kAdvanceSessionDateError = "Failed to advance timed-order session date";

// The next calendar day, or nothing past the last day the calendar holds.
std::optional<TradingDate> resolution_next_day(TradingDate date) {
  // Stepping past the largest year would not give a valid date, so the limit is tested before the
  // addition.
  if (date == TradingDate{std::chrono::year::max(), std::chrono::December, std::chrono::day{31}}) {
    return std::nullopt;
  }
  return TradingDate{std::chrono::sys_days{date} + std::chrono::days{1}};
}

std::optional<TradingDate> resolution_previous_day(TradingDate date) {
  // The same guard at the other end, ahead of the subtraction.
  if (date == TradingDate{std::chrono::year::min(), std::chrono::January, std::chrono::day{1}}) {
    return std::nullopt;
  }
  return TradingDate{std::chrono::sys_days{date} - std::chrono::days{1}};
}

// The first weekday after the date.
TradingDate next_weekday_after(TradingDate date) {
  std::optional<TradingDate> next = resolution_next_day(date);
  while (next && !is_weekday(*next)) next = resolution_next_day(*next);
  // An empty value here means the calendar ran out before a weekday was found.
  if (!next) throw InterpreterError::runtime(std::string(kAdvanceSessionDateError));
  return *next;
}

// The market of the ticker's calendar in a snapshot fetched for the purpose,
// or null when the service is silent for it. `holder` keeps the snapshot.
const TradingHoursMarket* published_market(const Ticker& ticker, TradingHoursPurpose purpose,
                                           SharedTradingHoursSnapshot& holder) {
  const std::optional<std::string_view> calendar = infer_market_calendar(ticker);
  // Without a known calendar no request is made, and the caller goes on to its fallback.
  if (!calendar) return nullptr;
  holder = request_trading_hours_snapshot(purpose, *calendar, trading_hours_url());
  if (!holder) return nullptr;
  // The market found belongs to the snapshot, so the caller's holder must live as long as the
  // pointer is used.
  return find_trading_hours_market(*holder, *calendar);
}

}  // namespace

// The time a session stays live after its close. The completed and live lookups must use the same
// value: a session counts as completed from close plus grace on, and as live until just before it.
std::chrono::seconds session_completion_grace(VenueKey venue) noexcept {
  return venue == VenueKey::Hkex ? std::chrono::seconds(600) : std::chrono::seconds(0);
}

TradingDate fetch_latest_completed_session(const Ticker& ticker, UtcDateTime now) {
  const VenueKey venue = infer_venue_key(ticker);
  // Declared outside the if so that it outlives the use of the market pointer.
  SharedTradingHoursSnapshot snapshot;
  if (const TradingHoursMarket* market =
          published_market(ticker, TradingHoursPurpose::LatestCompletedSession, snapshot)) {
    if (const std::optional<TradingDate> date =
            latest_completed_session_from_snapshot(market->sessions, now, session_completion_grace(venue))) {
      return *date;
    }
  }
  // Also reached when the service answered but none of its sessions is completed yet.
  return fallback_latest_completed_session(ticker, venue, now);
}

std::optional<TradingDate> latest_completed_session_from_snapshot(std::span<const TradingHoursSession> sessions,
                                                                  UtcDateTime now, std::chrono::seconds grace) {
  std::optional<TradingDate> best_date;
  std::optional<UtcDateTime> best_close;
  for (const TradingHoursSession& session : sessions) {
    const std::optional<TradingDate> date = parse_session_date(session.session_date);
    // One unreadable entry is passed over and does not spoil the rest of the list.
    if (!date) continue;
    const std::optional<UtcDateTime> close = parse_session_timestamp(session.close_utc);
    // The bound is inclusive: with a grace of 600 seconds, a close at 08:00:00 counts from
    // 08:10:00 on and not at 08:09:59.
    if (!close || *close + grace > now) continue;
    // Keeps the latest close, so the list may come in any order. On equal closes the later entry
    // wins.
    if (!best_close || *close >= *best_close) {
      best_close = close;
      best_date = date;
    }
  }
  return best_date;
}

TradingDate fallback_latest_completed_session(const Ticker& ticker, VenueKey venue, UtcDateTime now) {
  const std::string zone = infer_market_timezone(ticker, std::nullopt);
  const std::int64_t close_time = infer_market_close_time(ticker);
  const std::chrono::seconds grace = session_completion_grace(venue);
  constexpr int kLookBackDays = 14;
  // Starts from the date in the exchange's zone, which can differ from the UTC date.
  TradingDate date = local_date_in_zone(zone, now);
  // Examines today and the 14 days before it, 15 dates in all.
  for (int examined = 0; examined <= kLookBackDays; ++examined) {
    if (is_weekday(date)) {
      const UtcDateTime close = resolve_local_market_time(zone, date, close_time, ticker, "close");
      // Going backwards, the first weekday whose close and grace have passed is the latest one.
      // Early on a Monday this passes over Monday, Sunday and Saturday and returns Friday.
      if (close + grace <= now) return date;
    }
    // Leaves before stepping to a date that would not be examined.
    if (examined == kLookBackDays) break;
    const std::optional<TradingDate> previous = resolution_previous_day(date);
    if (!previous) throw InterpreterError::runtime("latest completed exchange session date underflow");
    date = *previous;
  }
  throw InterpreterError::runtime("could not resolve a completed exchange session within " +
                                  std::to_string(kLookBackDays) + " days");
}

ResolvedExchangeSession resolve_live_session(const Ticker& ticker, UtcDateTime now) {
  const VenueKey venue = infer_venue_key(ticker);
  SharedTradingHoursSnapshot snapshot;
  if (const TradingHoursMarket* market = published_market(ticker, TradingHoursPurpose::LiveSession, snapshot)) {
    if (std::optional<ResolvedExchangeSession> session = live_session_from_snapshot(market->sessions, venue, now)) {
      return std::move(*session);
    }
  }
  // Used as well when the published sessions are all over or unusable.
  return fallback_resolved_live_session(ticker, venue, now);
}

std::optional<ResolvedExchangeSession> live_session_from_snapshot(std::span<const TradingHoursSession> sessions,
                                                                  VenueKey venue, UtcDateTime now) {
  struct Published {
    TradingDate date;
    UtcDateTime midnight;  // the stamp of the session's daily bar
    UtcDateTime open;
    UtcDateTime close;
    std::optional<UtcDateTime> break_start;
    std::optional<UtcDateTime> break_end;
  };
  std::vector<Published> usable;
  usable.reserve(sessions.size());
  for (const TradingHoursSession& session : sessions) {
    const std::optional<TradingDate> date = parse_session_date(session.session_date);
    const std::optional<UtcDateTime> open = parse_session_timestamp(session.open_utc);
    const std::optional<UtcDateTime> close = parse_session_timestamp(session.close_utc);
    // A session that closes at or before it opens cannot be traded; the
    // session model would refuse the record built from it.
    if (!date || !open || !close || !(*open < *close)) continue;
    // A date whose midnight no instant can name gives no daily bar stamp:
    // unusable like any other malformed published session.
    const std::optional<UtcDateTime> midnight =
        utc_from_unix_seconds(std::chrono::sys_days{*date}.time_since_epoch().count() * std::int64_t{86400});
    if (!midnight) continue;
    // The break times do not decide whether a session is kept; they go on as parsed to
    // trading_segments.
    usable.push_back(Published{*date, *midnight, *open, *close, parse_session_timestamp(session.break_start_utc),
                               parse_session_timestamp(session.break_end_utc)});
  }
  // The loop below takes the first match, so the order by opening time is what makes it the
  // current or nearest session.
  std::stable_sort(usable.begin(), usable.end(),
                   [](const Published& a, const Published& b) { return a.open < b.open; });
  const std::chrono::seconds grace = session_completion_grace(venue);
  for (const Published& session : usable) {
    // A session in its grace period still matches, and so does one that has not opened yet.
    if (!(now < session.close + grace)) continue;
    // The four instants after the key have the same type, so a swap would compile unnoticed. Their
    // order is open, close, close plus grace, and the daily bar's midnight, as in the fallback
    // below.
    return ResolvedExchangeSession{
        trading_segments(session.open, session.break_start, session.break_end, session.close),
        SessionKey{venue, session.date},
        session.open,
        session.close,
        session.close + grace,
        session.midnight,
    };
  }
  return std::nullopt;
}

ResolvedExchangeSession fallback_resolved_live_session(const Ticker& ticker, VenueKey venue, UtcDateTime now) {
  const std::string zone = infer_market_timezone(ticker, std::nullopt);
  const std::int64_t open_time = infer_market_open_time(ticker);
  const std::int64_t close_time = infer_market_close_time(ticker);
  const std::chrono::seconds grace = session_completion_grace(venue);

  TradingDate date = local_date_in_zone(zone, now);
  // At a weekend the search starts from the coming Monday.
  if (!is_weekday(date)) date = next_weekday_after(date);
  UtcDateTime close = resolve_local_market_time(zone, date, close_time, ticker, "close");
  // For a close at 16:00 with a grace of 600 seconds, Friday 16:09:59 still gives Friday and
  // 16:10:00 gives Monday. The close is worked out anew for each date because the zone's UTC
  // offset may change between them.
  while (now >= close + grace) {
    date = next_weekday_after(date);
    close = resolve_local_market_time(zone, date, close_time, ticker, "close");
  }
  // Resolved after the loop, once the date is settled, so that open and close belong to the same
  // day.
  const UtcDateTime open = resolve_local_market_time(zone, date, open_time, ticker, "open");

  std::vector<TradingSegment> segments;
  if (venue == VenueKey::Hkex) {
    const UtcDateTime lunch_start = resolve_local_market_time(zone, date, 12 * 3600, ticker, "lunch break");
    const UtcDateTime lunch_end = resolve_local_market_time(zone, date, 13 * 3600, ticker, "afternoon open");
    // The lunch break splits the day at 12:00 and 13:00 local time. Taking the smaller of each
    // time and the close keeps both segments from running past it.
    segments = {TradingSegment{open, std::min(lunch_start, close)}, TradingSegment{std::min(lunch_end, close), close}};
  } else {
    segments = {TradingSegment{open, close}};
  }
  return ResolvedExchangeSession{std::move(segments), SessionKey{venue, date}, open, close, close + grace,
                                 utc_midnight(date)};
}

UtcDateTime fetch_market_session_edge(const Ticker& ticker, MarketSessionEdge edge, UtcDateTime now) {
  SharedTradingHoursSnapshot snapshot;
  if (const TradingHoursMarket* market = published_market(ticker, TradingHoursPurpose::TimedOrderEdge, snapshot)) {
    std::vector<TradingSegment> pairs;
    pairs.reserve(market->sessions.size());
    for (const TradingHoursSession& session : market->sessions) {
      const std::optional<UtcDateTime> open = parse_session_timestamp(session.open_utc);
      const std::optional<UtcDateTime> close = parse_session_timestamp(session.close_utc);
      // Sessions with an unreadable time, or with a close not after the open, are left out before
      // an edge is chosen.
      if (open && close && *open < *close) pairs.push_back(TradingSegment{*open, *close});
    }
    // select_market_session_edge takes the first session still to end and does not sort, so the
    // pairs must be in order here.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const TradingSegment& a, const TradingSegment& b) { return a.start < b.start; });
    // An empty result leads to the fallback, but a passed cutoff is thrown and ends the call: the
    // fallback must not replace that refusal with another time.
    if (const std::optional<UtcDateTime> release = select_market_session_edge(market->calendar, edge, now, pairs)) {
      return *release;
    }
  }
  return fallback_market_session_edge(ticker, edge, now);
}

std::optional<UtcDateTime> select_market_session_edge(std::string_view calendar, MarketSessionEdge edge,
                                                      UtcDateTime now, std::span<const TradingSegment> sessions) {
  // The session in progress or the next one. No grace is added here: at the exact close the search
  // moves on to the following session.
  const auto session = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const TradingSegment& pair) { return now < pair.end; });
  if (session == sessions.end()) return std::nullopt;
  constexpr std::chrono::seconds kCloseLead{2};
  constexpr std::chrono::seconds kOpenLag{1};
  // Before the open both edges lie ahead. For a session from 13:30:00 to 20:00:00 the open is
  // released at 13:30:01 and the close at 19:59:58.
  if (now < session->start) {
    return edge == MarketSessionEdge::Close ? session->end - kCloseLead : session->start + kOpenLag;
  }
  if (edge == MarketSessionEdge::Close) {
    // In that session a request at 19:59:57 still gets the cutoff, while one from 19:59:58 until
    // the close is refused and not moved to the next day.
    if (now < session->end - kCloseLead) return session->end - kCloseLead;
    throw InterpreterError::runtime("today's " + std::string(calendar) + " closing release cutoff has already passed");
  }
  // Refused from the exact open until the close, which includes the one second before the release
  // time itself.
  throw InterpreterError::runtime("today's " + std::string(calendar) + " opening release has already passed");
}

UtcDateTime fallback_market_session_edge(const Ticker& ticker, MarketSessionEdge edge, UtcDateTime now) {
  const std::string zone = infer_market_timezone(ticker, std::nullopt);
  const std::int64_t open_time = infer_market_open_time(ticker);
  const std::int64_t close_time = infer_market_close_time(ticker);
  // These must match the lead and lag in select_market_session_edge, or the release time would
  // depend on which path answered.
  constexpr std::chrono::seconds kCloseLead{2};
  constexpr std::chrono::seconds kOpenLag{1};

  const TradingDate today = local_date_in_zone(zone, now);
  const UtcDateTime open = resolve_local_market_time(zone, today, open_time, ticker, "open");
  const UtcDateTime close = resolve_local_market_time(zone, today, close_time, ticker, "close");
  const bool trading_day = is_weekday(today);
  if (edge == MarketSessionEdge::Close) {
    // Holds before the open too, so an early request gets today's close.
    if (trading_day && now < close - kCloseLead) return close - kCloseLead;
    if (trading_day && now < close) throw InterpreterError::runtime("today's closing release cutoff has already passed");
    const TradingDate next = next_weekday_after(today);
    // Today is no weekday or its close has been reached, so the next weekday's close is used with
    // the same lead.
    return resolve_local_market_time(zone, next, close_time, ticker, "close") - kCloseLead;
  }
  // The same three cases for the open: ahead today, refused while the session runs, and after the
  // close or at a weekend the next weekday's open plus one second.
  if (trading_day && now < open) return open + kOpenLag;
  if (trading_day && now < close) throw InterpreterError::runtime("today's opening release has already passed");
  const TradingDate next = next_weekday_after(today);
  return resolve_local_market_time(zone, next, open_time, ticker, "open") + kOpenLag;
}

}  // namespace zir
