// Bar cache validity: daily and intraday rules over published sessions of a
// local fake service, and the built-in calendar when it is silent.
#include <gtest/gtest.h>

#include "market_hours_fixture.h"
#include "zir/instruments/cache_validity.h"

namespace zir {
namespace {

using testing_support::FakeTradingHoursService;
using testing_support::hk;
using testing_support::ny;
using testing_support::ny_session_json;
using testing_support::session_json;

// Its requests use the XNYS calendar, so the tests publish their sessions under that name.
const Ticker kValidityAapl = Ticker::symbol("AAPL");

// The New York sessions of every weekday from 4 to 15 March 2024.
std::vector<std::string> two_weeks_of_ny_sessions() {
  std::vector<std::string> sessions;
  // The 9th and 10th are a weekend. New York moves its clocks on 10 March 2024, so the two weeks
  // lie on either side of a change of UTC offset.
  for (unsigned day : {4u, 5u, 6u, 7u, 8u, 11u, 12u, 13u, 14u, 15u}) sessions.push_back(ny_session_json(2024, 3, day));
  return sessions;
}

// With published sessions a daily or longer bar stays valid until the close of the first session
// dated after the bar's UTC date. Weekly and monthly bars get no longer life than daily ones: a
// monthly bar of Friday 1 March expires at Monday's close.
TEST(CacheValidity, DailyBarsFromPublishedSessions) {
  FakeTradingHoursService service;
  // Sessions are published before the first lookup because the snapshot is fetched once and then
  // reused.
  service.publish("XNYS", two_weeks_of_ny_sessions());
  struct Case {
    const char* what;
    BarSize size;
    UtcDateTime last_bar;
    UtcDateTime valid_until;
  };
  const Case cases[] = {
      {"Tuesday 00:00 UTC", BarSize::Kind::Daily, make_utc(2024, 3, 5), ny(2024, 3, 6, 16, 0)},
      // Tuesday 21:00 in New York is Wednesday in UTC: the day is the UTC date.
      {"Tuesday 21:00 New York", BarSize::Kind::Daily, ny(2024, 3, 5, 21, 0), ny(2024, 3, 7, 16, 0)},
      {"Friday, weekly bars", BarSize::Kind::Weekly, make_utc(2024, 3, 8), ny(2024, 3, 11, 16, 0)},
      {"monthly bars", BarSize::Kind::Monthly, make_utc(2024, 3, 1), ny(2024, 3, 4, 16, 0)},
      // Nothing published after the 15th: the built-in rule (Monday 18th).
      {"past the published sessions", BarSize::Kind::Daily, make_utc(2024, 3, 15, 12), ny(2024, 3, 18, 16, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_cache_valid_until(kValidityAapl, std::nullopt, c.size, c.last_bar), c.valid_until) << c.what;
  }
  EXPECT_EQ(service.requests(), 1u);  // one snapshot served them all
}

TEST(CacheValidity, PublishedCloseMustBeLessThanFifteenDaysAway) {
  // The names give the distance in days from 1 March: the 15th is 14 days away and the 16th is 15.
  const std::vector<TradingHoursSession> fourteen = {
      testing_support::parsed_session(ny_session_json(2024, 3, 15))};
  const std::vector<TradingHoursSession> fifteen = {testing_support::parsed_session(ny_session_json(2024, 3, 16))};
  const UtcDateTime t = make_utc(2024, 3, 1, 12);
  EXPECT_EQ(next_market_close_from_sessions(fourteen, t), ny(2024, 3, 15, 16, 0));
  EXPECT_EQ(next_market_close_from_sessions(fifteen, t), std::nullopt);

  FakeTradingHoursService service;
  service.publish("XNYS", {ny_session_json(2024, 3, 16)});
  // The only published session is too far away, so the built-in rule answers: 1 March is a Friday
  // and the next weekday close is Monday the 4th.
  EXPECT_EQ(resolve_cache_valid_until(kValidityAapl, std::nullopt, BarSize::Kind::Daily, t), ny(2024, 3, 4, 16, 0));
}

TEST(CacheValidity, EarliestPublishedDateWinsAndBadSessionsAreSkipped) {
  // The 7th comes first in the list, so the expected 6th shows that list order does not decide
  // between dates. The second entry has no close and the third has an unreadable date. The last
  // repeats the 6th with a 13:00 close, which must not replace the 16:00 one before it.
  const std::vector<TradingHoursSession> sessions = {
      testing_support::parsed_session(ny_session_json(2024, 3, 7)),
      testing_support::parsed_session(session_json("2024-03-06", ny(2024, 3, 6, 9, 30), std::nullopt)),
      testing_support::parsed_session(session_json("2024-3-6x", std::nullopt, ny(2024, 3, 6, 16, 0))),
      testing_support::parsed_session(ny_session_json(2024, 3, 6)),
      testing_support::parsed_session(session_json("2024-03-06", std::nullopt, ny(2024, 3, 6, 13, 0))),
  };
  EXPECT_EQ(next_market_close_from_sessions(sessions, make_utc(2024, 3, 5, 12)), ny(2024, 3, 6, 16, 0));
}

TEST(CacheValidity, DailyBarsBuiltInCalendar) {
  struct Case {
    const char* what;
    Ticker ticker;
    // Overrides the zone that the ticker implies; nullopt leaves the choice to the ticker.
    std::optional<std::string_view> zone;
    UtcDateTime last_bar;
    UtcDateTime valid_until;
  };
  // The built-in rule takes the bar's date in the market's zone, not in UTC. Midnight of Friday 8
  // March in Hong Kong is still Thursday in UTC, yet Monday's close is expected and not Friday's.
  // The last case shows the caller's zone winning over the ticker's: 16:00 is then Hong Kong time.
  const Case cases[] = {
      {"Monday", kValidityAapl, std::nullopt, ny(2024, 3, 4, 0, 0), ny(2024, 3, 5, 16, 0)},
      {"Friday", kValidityAapl, std::nullopt, ny(2024, 3, 8, 0, 0), ny(2024, 3, 11, 16, 0)},
      {"Saturday", kValidityAapl, std::nullopt, ny(2024, 3, 9, 0, 0), ny(2024, 3, 11, 16, 0)},
      {"Hong Kong Friday", Ticker::symbol("0700.HK"), std::nullopt, hk(2024, 3, 8, 0, 0), hk(2024, 3, 11, 16, 0)},
      {"Tokyo Monday", Ticker::symbol("7203.T"), std::nullopt, testing_support::local_time("Asia/Tokyo", 2024, 3, 4, 0, 0),
       testing_support::local_time("Asia/Tokyo", 2024, 3, 5, 15, 0)},
      {"caller's zone", kValidityAapl, "Asia/Hong_Kong", hk(2024, 3, 4, 0, 0), hk(2024, 3, 5, 16, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fallback_next_market_close(c.ticker, c.zone, c.last_bar), c.valid_until);
    // The general lookup must give the same answer as the built-in rule called directly above.
    EXPECT_EQ(resolve_cache_valid_until(c.ticker, c.zone, BarSize::Kind::Daily, c.last_bar), c.valid_until);
  }
}

// Inside a session an intraday bar is valid for one more bar length, capped at the close; outside
// one it is valid until the next open. A five-minute bar at 15:58 would reach 16:03 and is cut to
// 16:00.
TEST(CacheValidity, IntradayBarsFromPublishedSessions) {
  FakeTradingHoursService service;
  service.publish("XNYS", two_weeks_of_ny_sessions());
  struct Case {
    const char* what;
    BarSize size;
    UtcDateTime last_bar;
    UtcDateTime valid_until;
  };
  // The open belongs to the session and the close does not: a bar at 09:30 gets its full hour,
  // while one at 16:00 waits for the next day's open.
  const Case cases[] = {
      {"10:00, five minutes", BarSize::Kind::Minute5, ny(2024, 3, 5, 10, 0), ny(2024, 3, 5, 10, 5)},
      {"15:58, five minutes", BarSize::Kind::Minute5, ny(2024, 3, 5, 15, 58), ny(2024, 3, 5, 16, 0)},
      {"Friday 17:00", BarSize::Kind::Minute5, ny(2024, 3, 8, 17, 0), ny(2024, 3, 11, 9, 30)},
      {"before the open", BarSize::Kind::Hour1, ny(2024, 3, 5, 8, 0), ny(2024, 3, 5, 9, 30)},
      {"at the open", BarSize::Kind::Hour1, ny(2024, 3, 5, 9, 30), ny(2024, 3, 5, 10, 30)},
      {"at the close", BarSize::Kind::Minute1, ny(2024, 3, 5, 16, 0), ny(2024, 3, 6, 9, 30)},
      // After the last published close: the built-in calendar.
      {"after the last session", BarSize::Kind::Minute5, ny(2024, 3, 15, 17, 0), ny(2024, 3, 18, 9, 30)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_cache_valid_until(kValidityAapl, std::nullopt, c.size, c.last_bar), c.valid_until) << c.what;
  }
}

TEST(CacheValidity, IntradayBreaksAndLookAhead) {
  // The break splits the day into two segments, 09:30 to 12:00 and 13:00 to 16:00, each with its
  // own open and end.
  const std::vector<TradingHoursSession> hong_kong = {testing_support::parsed_session(
      session_json("2024-03-05", hk(2024, 3, 5, 9, 30), hk(2024, 3, 5, 16, 0), hk(2024, 3, 5, 12, 0),
                   hk(2024, 3, 5, 13, 0)))};
  const std::chrono::seconds minute{60};
  // 12:30 falls in the break, so the afternoon open at 13:00 is the next start.
  EXPECT_EQ(intraday_valid_until_from_sessions(hong_kong, hk(2024, 3, 5, 12, 30), minute), hk(2024, 3, 5, 13, 0));
  // Half a minute before the break, one minute more would give 12:00:30, so the segment's end caps
  // it.
  EXPECT_EQ(intraday_valid_until_from_sessions(hong_kong, hk(2024, 3, 5, 11, 59, 30), minute), hk(2024, 3, 5, 12, 0));
  // A next segment more than 7 days away does not count; exactly 7 does.
  const std::vector<TradingHoursSession> far = {testing_support::parsed_session(ny_session_json(2024, 3, 19))};
  // From 09:29 on the 12th to 09:30 on the 19th is 7 days and 1 minute, just over the limit. One
  // minute later the distance is exactly 7 days.
  EXPECT_EQ(intraday_valid_until_from_sessions(far, ny(2024, 3, 12, 9, 29), minute), std::nullopt);
  EXPECT_EQ(intraday_valid_until_from_sessions(far, ny(2024, 3, 12, 9, 30), minute), ny(2024, 3, 19, 9, 30));
  // Sessions without an open are skipped.
  const std::vector<TradingHoursSession> no_open = {
      testing_support::parsed_session(session_json("2024-03-05", std::nullopt, ny(2024, 3, 5, 16, 0)))};
  EXPECT_EQ(intraday_valid_until_from_sessions(no_open, ny(2024, 3, 5, 10, 0), minute), std::nullopt);
  // So are sessions that close at or before they open: with the two swapped,
  // bars of 10:00 were held valid until 16:00, through the whole session.
  const std::vector<TradingHoursSession> swapped = {
      testing_support::parsed_session(session_json("2024-03-05", ny(2024, 3, 5, 16, 0), ny(2024, 3, 5, 9, 30))),
      testing_support::parsed_session(session_json("2024-03-05", ny(2024, 3, 5, 11, 0), ny(2024, 3, 5, 11, 0)))};
  // Neither session yields a segment, so their starts at 16:00 and 11:00 are not offered as a next
  // open either.
  EXPECT_EQ(intraday_valid_until_from_sessions(swapped, ny(2024, 3, 5, 10, 0), minute), std::nullopt);

  FakeTradingHoursService service;
  // The same Hong Kong day now goes through the service reply and its parsing, so the break times
  // must survive the whole path to the general lookup.
  service.reply({.status = 200,
                 .body = testing_support::trading_hours_reply("XHKG", {session_json(
                     "2024-03-05", hk(2024, 3, 5, 9, 30), hk(2024, 3, 5, 16, 0), hk(2024, 3, 5, 12, 0),
                     hk(2024, 3, 5, 13, 0))})});
  EXPECT_EQ(resolve_cache_valid_until(Ticker::symbol("0700.HK"), std::nullopt, BarSize::Kind::Minute1,
                                      hk(2024, 3, 5, 12, 30)),
            hk(2024, 3, 5, 13, 0));
}

TEST(CacheValidity, IntradayBarsBuiltInCalendar) {
  struct Case {
    const char* what;
    UtcDateTime last_bar;
    BarSize size;
    UtcDateTime valid_until;
  };
  // The built-in calendar follows the same rules as published sessions: an hourly bar at 15:30 is
  // cut from 16:30 to 16:00, and a bar exactly at Friday's close already waits for Monday's open.
  const Case cases[] = {
      {"Saturday", ny(2024, 3, 9, 12, 0), BarSize::Kind::Minute5, ny(2024, 3, 11, 9, 30)},
      {"weekday 08:00", ny(2024, 3, 5, 8, 0), BarSize::Kind::Minute5, ny(2024, 3, 5, 9, 30)},
      {"weekday 10:00", ny(2024, 3, 5, 10, 0), BarSize::Kind::Minute15, ny(2024, 3, 5, 10, 15)},
      {"weekday 15:30, hourly", ny(2024, 3, 5, 15, 30), BarSize::Kind::Hour1, ny(2024, 3, 5, 16, 0)},
      {"Friday after the close", ny(2024, 3, 8, 16, 0), BarSize::Kind::Minute5, ny(2024, 3, 11, 9, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This function takes a length of time, not a bar size, so the size is converted first.
    EXPECT_EQ(fallback_intraday_cache_valid_until(kValidityAapl, std::nullopt, c.last_bar, intraday_bar_extension(c.size)),
              c.valid_until);
    EXPECT_EQ(resolve_cache_valid_until(kValidityAapl, std::nullopt, c.size, c.last_bar), c.valid_until);
  }
}

TEST(CacheValidity, FailingServiceFallsBackAndSaysWhy) {
  FakeTradingHoursService service;
  service.reply({.status = 500});
  // Capturing has to begin before the first lookup, because that one reports the failure.
  const testing_support::CapturedWarnings warnings;
  EXPECT_EQ(resolve_cache_valid_until(kValidityAapl, std::nullopt, BarSize::Kind::Minute5, ny(2024, 3, 9, 12, 0)),
            ny(2024, 3, 11, 9, 30));
  EXPECT_EQ(warnings.lines(),
            std::vector<std::string>{"Trading hours snapshot request returned non-success status calendar=XNYS status=500"});
  // The failure is remembered: the next series asks nobody.
  EXPECT_EQ(resolve_cache_valid_until(kValidityAapl, std::nullopt, BarSize::Kind::Daily, ny(2024, 3, 8, 0, 0)),
            ny(2024, 3, 11, 16, 0));
  // Two lookups with different bar sizes led to one request: the remembered failure belongs to the
  // calendar, not to the kind of bar.
  EXPECT_EQ(service.requests(), 1u);
}

TEST(CacheValidity, TickerWithoutCalendarNeverAsksTheService) {
  FakeTradingHoursService service;
  // The published sessions would give the same two answers as the built-in calendar, so only the
  // request count at the end shows which of them was used.
  service.publish("XNYS", two_weeks_of_ny_sessions());
  const Ticker contract = IbContract{"ES", 1, "FUT", "GLOBEX", "USD", std::nullopt};
  EXPECT_EQ(resolve_cache_valid_until(contract, std::nullopt, BarSize::Kind::Daily, ny(2024, 3, 8, 0, 0)),
            ny(2024, 3, 11, 16, 0));
  EXPECT_EQ(resolve_cache_valid_until(contract, std::nullopt, BarSize::Kind::Minute5, ny(2024, 3, 9, 0, 0)),
            ny(2024, 3, 11, 9, 30));
  EXPECT_EQ(service.requests(), 0u);
}

}  // namespace
}  // namespace zir
