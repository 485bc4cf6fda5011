// Exchange session resolution: the latest completed session, the live
// session and timed-order release instants, from published sessions of a
// local fake service and from the built-in calendar when it is silent.
#include <gtest/gtest.h>

#include "market_hours_fixture.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/session_resolution.h"

namespace zir {
namespace {

using testing_support::CapturedWarnings;
using testing_support::FakeTradingHoursService;
using testing_support::hk;
using testing_support::ny;
using testing_support::ny_session_json;
using testing_support::session_json;
using testing_support::ymd;

const Ticker kAapl = Ticker::symbol("AAPL");
const Ticker kTencent = Ticker::symbol("0700.HK");

std::string runtime_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const InterpreterError& error) {
    return error.text();
  }
  return "(no error)";
}

TEST(LatestCompletedSession, BuiltInCalendar) {
  struct Case {
    const char* what;
    Ticker ticker;
    UtcDateTime now;
    TradingDate expected;
  };
  // 2024-03-05 is a Tuesday; 03-10 a Sunday; 03-11 the Monday after the
  // spring clock change.
  const Case cases[] = {
      {"US, Tuesday 15:00", kAapl, ny(2024, 3, 5, 15, 0), ymd(2024, 3, 4)},
      {"US, Tuesday at the close", kAapl, ny(2024, 3, 5, 16, 0), ymd(2024, 3, 5)},
      {"US, Sunday", kAapl, ny(2024, 3, 10, 12, 0), ymd(2024, 3, 8)},
      {"US, Monday morning after the clock change", kAapl, ny(2024, 3, 11, 9, 0), ymd(2024, 3, 8)},
      {"HK, 16:05 (closing auction running)", kTencent, hk(2024, 3, 5, 16, 5), ymd(2024, 3, 4)},
      {"HK, 16:10", kTencent, hk(2024, 3, 5, 16, 10), ymd(2024, 3, 5)},
      // The built-in calendar has no holidays: Christmas Day counts.
      {"US, the day after Christmas", kAapl, ny(2024, 12, 26, 9, 0), ymd(2024, 12, 25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fallback_latest_completed_session(c.ticker, infer_venue_key(c.ticker), c.now), c.expected);
    // The service is unreachable: the same answer, and the log says why.
    const CapturedWarnings warnings;
    EXPECT_EQ(fetch_latest_completed_session(c.ticker, c.now), c.expected);
    ASSERT_EQ(warnings.lines().size(), 1u);
    EXPECT_TRUE(warnings.lines()[0].starts_with("Failed to fetch replay capability trading hours: "))
        << warnings.lines()[0];
  }
}

TEST(LatestCompletedSession, PublishedSessions) {
  FakeTradingHoursService service;
  // Out of date order, a holiday (Monday 2024-02-19) left out, one session
  // without a close.
  service.publish("XNYS", {ny_session_json(2024, 2, 20), ny_session_json(2024, 2, 16),
                           session_json("2024-02-21", ny(2024, 2, 21, 9, 30), std::nullopt)});
  // Tuesday 20 February before the close: the Friday before the holiday.
  EXPECT_EQ(fetch_latest_completed_session(kAapl, ny(2024, 2, 20, 12, 0)), ymd(2024, 2, 16));
  EXPECT_EQ(fetch_latest_completed_session(kAapl, ny(2024, 2, 20, 16, 0)), ymd(2024, 2, 20));
  // Nothing published has completed yet: the built-in calendar answers.
  EXPECT_EQ(fetch_latest_completed_session(kAapl, ny(2024, 2, 16, 12, 0)), ymd(2024, 2, 15));
  // Another calendar is not published: the built-in calendar answers.
  EXPECT_EQ(fetch_latest_completed_session(kTencent, hk(2024, 2, 20, 17, 0)), ymd(2024, 2, 20));
}

TEST(LatestCompletedSession, FromSnapshotRules) {
  const std::vector<TradingHoursSession> sessions = {
      testing_support::parsed_session(session_json("2024-03-05", std::nullopt, make_utc(2024, 3, 5, 21))),
      testing_support::parsed_session(session_json("2024-03-04", std::nullopt, make_utc(2024, 3, 4, 21))),
      testing_support::parsed_session(session_json("bad date", std::nullopt, make_utc(2024, 3, 6, 21))),
      // An equal close: the later one in the list wins.
      testing_support::parsed_session(session_json("2024-03-07", std::nullopt, make_utc(2024, 3, 5, 21))),
  };
  EXPECT_EQ(latest_completed_session_from_snapshot(sessions, make_utc(2024, 3, 10), std::chrono::seconds(0)),
            ymd(2024, 3, 7));
  EXPECT_EQ(latest_completed_session_from_snapshot(sessions, make_utc(2024, 3, 5, 21), std::chrono::seconds(600)),
            ymd(2024, 3, 4));
  EXPECT_EQ(latest_completed_session_from_snapshot(sessions, make_utc(2024, 3, 1), std::chrono::seconds(0)),
            std::nullopt);
}

TEST(LiveSession, BuiltInCalendar) {
  // Hong Kong at 16:05: still that day (the closing auction runs to 16:10),
  // with the lunch break.
  const ResolvedExchangeSession tencent = fallback_resolved_live_session(kTencent, VenueKey::Hkex, hk(2024, 3, 5, 16, 5));
  EXPECT_EQ(tencent.session, (SessionKey{VenueKey::Hkex, ymd(2024, 3, 5)}));
  EXPECT_EQ(tencent.segments, (std::vector<TradingSegment>{{hk(2024, 3, 5, 9, 30), hk(2024, 3, 5, 12, 0)},
                                                           {hk(2024, 3, 5, 13, 0), hk(2024, 3, 5, 16, 0)}}));
  EXPECT_EQ(tencent.session_open, hk(2024, 3, 5, 9, 30));
  EXPECT_EQ(tencent.session_close, hk(2024, 3, 5, 16, 0));
  EXPECT_EQ(tencent.completed_at, hk(2024, 3, 5, 16, 10));
  EXPECT_EQ(tencent.canonical_daily_timestamp, make_utc(2024, 3, 5));
  // At 16:10 the next weekday.
  EXPECT_EQ(fallback_resolved_live_session(kTencent, VenueKey::Hkex, hk(2024, 3, 8, 16, 10)).session.trading_date,
            ymd(2024, 3, 11));

  struct Case {
    const char* what;
    UtcDateTime now;
    TradingDate date;
    UtcDateTime open;
    UtcDateTime close;
  };
  // New York on both sides of the spring clock change: 09:30 to 16:00 local.
  const Case cases[] = {
      {"Friday before the change", ny(2024, 3, 8, 10, 0), ymd(2024, 3, 8), make_utc(2024, 3, 8, 14, 30),
       make_utc(2024, 3, 8, 21, 0)},
      {"Saturday", ny(2024, 3, 9, 10, 0), ymd(2024, 3, 11), make_utc(2024, 3, 11, 13, 30),
       make_utc(2024, 3, 11, 20, 0)},
      {"Friday after the close", ny(2024, 3, 8, 16, 0), ymd(2024, 3, 11), make_utc(2024, 3, 11, 13, 30),
       make_utc(2024, 3, 11, 20, 0)},
      {"Christmas Day", ny(2024, 12, 25, 8, 0), ymd(2024, 12, 25), make_utc(2024, 12, 25, 14, 30),
       make_utc(2024, 12, 25, 21, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ResolvedExchangeSession session = resolve_live_session(kAapl, c.now);
    EXPECT_EQ(session.session, (SessionKey{VenueKey::UnknownUs, c.date}));
    EXPECT_EQ(session.segments, (std::vector<TradingSegment>{{c.open, c.close}}));
    EXPECT_EQ(session.completed_at, c.close);
    EXPECT_EQ(session.canonical_daily_timestamp, utc_midnight(c.date));
  }
}

TEST(LiveSession, PublishedSessions) {
  FakeTradingHoursService service;
  service.publish("XHKG", {session_json("2024-03-06", hk(2024, 3, 6, 9, 30), hk(2024, 3, 6, 16, 0),
                                        hk(2024, 3, 6, 12, 0), hk(2024, 3, 6, 13, 0)),
                           session_json("2024-03-05", hk(2024, 3, 5, 9, 30), hk(2024, 3, 5, 12, 0)),  // half day
                           session_json("2024-03-07", std::nullopt, hk(2024, 3, 7, 16, 0))});
  // Out of date order: the earliest-opening session that has not completed.
  const ResolvedExchangeSession half_day = resolve_live_session(kTencent, hk(2024, 3, 5, 11, 0));
  EXPECT_EQ(half_day.session.trading_date, ymd(2024, 3, 5));
  EXPECT_EQ(half_day.segments, (std::vector<TradingSegment>{{hk(2024, 3, 5, 9, 30), hk(2024, 3, 5, 12, 0)}}));
  EXPECT_EQ(half_day.completed_at, hk(2024, 3, 5, 12, 10));

  const ResolvedExchangeSession next = resolve_live_session(kTencent, hk(2024, 3, 5, 12, 10));
  EXPECT_EQ(next.session, (SessionKey{VenueKey::Hkex, ymd(2024, 3, 6)}));
  EXPECT_EQ(next.segments, (std::vector<TradingSegment>{{hk(2024, 3, 6, 9, 30), hk(2024, 3, 6, 12, 0)},
                                                        {hk(2024, 3, 6, 13, 0), hk(2024, 3, 6, 16, 0)}}));
  EXPECT_EQ(next.canonical_daily_timestamp, make_utc(2024, 3, 6));

  // Past everything usable (the 7 March entry has no open): built-in calendar.
  const ResolvedExchangeSession fallback = resolve_live_session(kTencent, hk(2024, 3, 6, 17, 0));
  EXPECT_EQ(fallback.session.trading_date, ymd(2024, 3, 7));
  EXPECT_EQ(fallback.segments.size(), 2u);
}

TEST(LiveSession, SessionsWithoutClosesAreLikeASilentService) {
  FakeTradingHoursService service;
  service.publish("XNYS", {session_json("2024-03-05", ny(2024, 3, 5, 9, 30), std::nullopt)});
  const UtcDateTime now = ny(2024, 3, 5, 10, 0);
  EXPECT_EQ(resolve_live_session(kAapl, now), fallback_resolved_live_session(kAapl, VenueKey::UnknownUs, now));
  EXPECT_EQ(fetch_latest_completed_session(kAapl, now), ymd(2024, 3, 4));
}

// The service's data is outside input: a session whose trading date no
// instant can name (the daily bar's stamp is its midnight) is skipped like
// any other unusable session, never an error of the live session.
TEST(LiveSession, SessionsWithADateNoInstantCanNameAreSkipped) {
  const std::vector<TradingHoursSession> sessions = {
      TradingHoursSession{"2300-01-02", format_rfc3339_utc(ny(2024, 3, 5, 9, 30)), std::nullopt, std::nullopt,
                          format_rfc3339_utc(ny(2024, 3, 5, 16, 0))},
      TradingHoursSession{"2024-03-06", format_rfc3339_utc(ny(2024, 3, 6, 9, 30)), std::nullopt, std::nullopt,
                          format_rfc3339_utc(ny(2024, 3, 6, 16, 0))},
  };
  std::optional<ResolvedExchangeSession> session;
  ASSERT_NO_THROW(session = live_session_from_snapshot(sessions, VenueKey::UnknownUs, ny(2024, 3, 5, 10, 0)));
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->session.trading_date, ymd(2024, 3, 6));

  // Nothing else usable: the service counts as silent for the calendar.
  ASSERT_NO_THROW(
      session = live_session_from_snapshot(std::span(sessions).first(1), VenueKey::UnknownUs, ny(2024, 3, 5, 10, 0)));
  EXPECT_FALSE(session.has_value());
}

// A published session that closes at or before it opens cannot be traded
// (the session clock refuses such a record): it is skipped, and the next
// usable session or the built-in calendar answers.
TEST(LiveSession, SessionsClosingBeforeTheyOpenAreSkipped) {
  const auto published = [](std::string date, UtcDateTime open, UtcDateTime close) {
    return TradingHoursSession{std::move(date), format_rfc3339_utc(open), std::nullopt, std::nullopt,
                               format_rfc3339_utc(close)};
  };
  const UtcDateTime now = ny(2024, 3, 5, 8, 0);
  const std::vector<TradingHoursSession> sessions = {
      published("2024-03-05", ny(2024, 3, 5, 16, 0), ny(2024, 3, 5, 9, 30)),  // open and close swapped
      published("2024-03-05", ny(2024, 3, 5, 9, 30), ny(2024, 3, 5, 9, 30)),  // opens and closes at once
      published("2024-03-06", ny(2024, 3, 6, 9, 30), ny(2024, 3, 6, 16, 0)),
  };
  const std::optional<ResolvedExchangeSession> session = live_session_from_snapshot(sessions, VenueKey::UnknownUs, now);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->session.trading_date, ymd(2024, 3, 6));
  EXPECT_EQ(session->segments, (std::vector<TradingSegment>{{ny(2024, 3, 6, 9, 30), ny(2024, 3, 6, 16, 0)}}));

  EXPECT_FALSE(live_session_from_snapshot(std::span(sessions).first(2), VenueKey::UnknownUs, now).has_value());
}

TEST(TimedOrderRelease, PublishedSessions) {
  FakeTradingHoursService service;
  // Friday 8 March and Monday 11 March (after the clock change); a pair
  // whose open equals its close is ignored.
  service.publish("XNYS", {ny_session_json(2024, 3, 11),
                           session_json("2024-03-09", ny(2024, 3, 9, 9, 30), ny(2024, 3, 9, 9, 30)),
                           ny_session_json(2024, 3, 8)});
  struct Case {
    const char* what;
    MarketSessionEdge edge;
    UtcDateTime now;
    std::optional<UtcDateTime> release;
    const char* error;
  };
  const MarketSessionEdge close = MarketSessionEdge::Close;
  const MarketSessionEdge open = MarketSessionEdge::Open;
  const Case cases[] = {
      {"close, before the open", close, ny(2024, 3, 8, 8, 0), ny(2024, 3, 8, 15, 59, 58), nullptr},
      {"close, 15:59:57", close, ny(2024, 3, 8, 15, 59, 57), ny(2024, 3, 8, 15, 59, 58), nullptr},
      {"close, 15:59:58", close, ny(2024, 3, 8, 15, 59, 58), std::nullopt,
       "Runtime error: today's XNYS closing release cutoff has already passed"},
      {"close, at the close", close, ny(2024, 3, 8, 16, 0), ny(2024, 3, 11, 15, 59, 58), nullptr},
      {"open, before the open", open, ny(2024, 3, 8, 9, 29), ny(2024, 3, 8, 9, 30, 1), nullptr},
      {"open, during the session", open, ny(2024, 3, 8, 9, 30), std::nullopt,
       "Runtime error: today's XNYS opening release has already passed"},
      {"open, after the close", open, ny(2024, 3, 8, 16, 0), ny(2024, 3, 11, 9, 30, 1), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error != nullptr) {
      EXPECT_EQ(runtime_text([&] { fetch_market_session_edge(kAapl, c.edge, c.now); }), c.error);
    } else {
      EXPECT_EQ(fetch_market_session_edge(kAapl, c.edge, c.now), c.release);
    }
  }
  // After the last published close: the built-in calendar (Tuesday 12 March).
  EXPECT_EQ(fetch_market_session_edge(kAapl, close, ny(2024, 3, 11, 17, 0)), ny(2024, 3, 12, 15, 59, 58));
}

TEST(TimedOrderRelease, BuiltInCalendar) {
  struct Case {
    const char* what;
    MarketSessionEdge edge;
    UtcDateTime now;
    std::optional<UtcDateTime> release;
    const char* error;
  };
  const MarketSessionEdge close = MarketSessionEdge::Close;
  const MarketSessionEdge open = MarketSessionEdge::Open;
  const Case cases[] = {
      {"open, Saturday", open, ny(2024, 3, 9, 12, 0), ny(2024, 3, 11, 9, 30, 1), nullptr},
      {"close, Saturday", close, ny(2024, 3, 9, 12, 0), ny(2024, 3, 11, 15, 59, 58), nullptr},
      {"open, before the open", open, ny(2024, 3, 5, 9, 0), ny(2024, 3, 5, 9, 30, 1), nullptr},
      {"open, during the session", open, ny(2024, 3, 5, 10, 0), std::nullopt,
       "Runtime error: today's opening release has already passed"},
      {"close, during the session", close, ny(2024, 3, 5, 10, 0), ny(2024, 3, 5, 15, 59, 58), nullptr},
      {"close, in the last two seconds", close, ny(2024, 3, 5, 15, 59, 59), std::nullopt,
       "Runtime error: today's closing release cutoff has already passed"},
      {"close, Friday after the close", close, ny(2024, 3, 8, 16, 30), ny(2024, 3, 11, 15, 59, 58), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error != nullptr) {
      EXPECT_EQ(runtime_text([&] { fallback_market_session_edge(kAapl, c.edge, c.now); }), c.error);
      EXPECT_EQ(runtime_text([&] { fetch_market_session_edge(kAapl, c.edge, c.now); }), c.error);
    } else {
      EXPECT_EQ(fallback_market_session_edge(kAapl, c.edge, c.now), c.release);
      EXPECT_EQ(fetch_market_session_edge(kAapl, c.edge, c.now), c.release);
    }
  }
}

TEST(TimedOrderRelease, SelectionAmongPairs) {
  EXPECT_EQ(select_market_session_edge("XNYS", MarketSessionEdge::Close, make_utc(2024, 3, 8), {}), std::nullopt);
  const std::vector<TradingSegment> pairs = {{make_utc(2024, 3, 8, 14, 30), make_utc(2024, 3, 8, 21)}};
  EXPECT_EQ(select_market_session_edge("XNYS", MarketSessionEdge::Open, make_utc(2024, 3, 8, 21), pairs),
            std::nullopt);
}

}  // namespace
}  // namespace zir
