// The built-in market calendars: venue, calendar, zone and hours per ticker,
// local-time resolution across clock changes, bar extensions, the masks
// (also over the bundled five-minute bars) and the Globex reopening.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "market_hours_fixture.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/market_calendar.h"

namespace zir {
namespace {

using testing_support::ny;
using testing_support::ymd;

// The currency is fixed at USD, even for the Hong Kong and Singapore contracts in the table, so
// the zones and hours expected there cannot have come from the currency. The contract converts to
// a Ticker on return.
Ticker calendar_ib(const char* symbol, const char* type, const char* exchange) {
  return IbContract{symbol, 1, type, exchange, "USD", std::nullopt};
}

// One table drives six separate lookups, because the answers do not follow from one another:
// 7203.T has the venue UnknownUs and yet the Tokyo calendar, zone and hours. Code that needs a
// ticker's zone therefore cannot derive it from the venue key.
TEST(MarketCalendar, VenueCalendarZoneAndHoursPerTicker) {
  struct Case {
    Ticker ticker;
    VenueKey venue;
    // Empty means that no calendar is inferred, which is a different answer from the XNYS
    // fallback. NASDAQ and GLOBEX contracts expect it and still get a zone and hours.
    std::optional<std::string_view> calendar;
    const char* zone;
    std::int64_t open;
    std::int64_t close;
    AuctionRealization realization;
  };
  // Seconds after local midnight, not UTC: 09:30 is 9 * 3600 + 1800 = 34200 and 16:00 is 16 * 3600
  // = 57600. The same number therefore serves on both sides of a clock change.
  constexpr std::int64_t k0930 = 34200, k1600 = 57600, k0900 = 32400, k1500 = 54000;
  const AuctionRealization off = AuctionRealization::Disabled;
  // The suffix is matched with its case and its dot: 0700.HK is Hong Kong while 0700.hk falls back
  // to New York, and .T is Tokyo while plain T is a US symbol. Two spellings can share a calendar,
  // as .SS and .SH do.
  const Case cases[] = {
      {Ticker::symbol("0700.HK"), VenueKey::Hkex, "XHKG", "Asia/Hong_Kong", k0930, k1600, off},
      {Ticker::symbol("0700.hk"), VenueKey::UnknownUs, "XNYS", "US/Eastern", k0930, k1600, off},
      {Ticker::symbol("7203.T"), VenueKey::UnknownUs, "XTKS", "Asia/Tokyo", k0900, k1500, off},
      {Ticker::symbol(".T"), VenueKey::UnknownUs, "XTKS", "Asia/Tokyo", k0900, k1500, off},
      {Ticker::symbol("T"), VenueKey::UnknownUs, "XNYS", "US/Eastern", k0930, k1600, off},
      {Ticker::symbol("6758.JP"), VenueKey::UnknownUs, "XTKS", "Asia/Tokyo", k0900, k1500, off},
      {Ticker::symbol("600519.SS"), VenueKey::UnknownUs, "XSHG", "Asia/Shanghai", k0930, k1600, off},
      {Ticker::symbol("600519.SH"), VenueKey::UnknownUs, "XSHG", "Asia/Shanghai", k0930, k1600, off},
      {Ticker::symbol("000001.SZ"), VenueKey::UnknownUs, "XSHE", "Asia/Shanghai", k0930, k1600, off},
      {Ticker::symbol("D05.SI"), VenueKey::UnknownUs, "XSES", "Asia/Singapore", k0900, k1500, off},
      {Ticker::symbol("D05.SG"), VenueKey::UnknownUs, "XSES", "Asia/Singapore", k0900, k1500, off},
      {Ticker::symbol(""), VenueKey::UnknownUs, "XNYS", "US/Eastern", k0930, k1600, off},
      {Ticker::custom("0005.HK"), VenueKey::Hkex, "XHKG", "Asia/Hong_Kong", k0930, k1600, off},
      // The venue trims and upper-cases the exchange; the calendar compares it as stored.
      {calendar_ib("AAPL", "STK", " nasdaq "), VenueKey::Nasdaq, std::nullopt, "US/Eastern", k0930, k1600,
       AuctionRealization::NativeMoc},
      {calendar_ib("AAPL", "STK", "SMART"), VenueKey::UnknownUs, "XNYS", "US/Eastern", k0930, k1600,
       AuctionRealization::NativeMoc},
      {calendar_ib("IBM", "STK", "NYSE"), VenueKey::Nyse, "XNYS", "US/Eastern", k0930, k1600,
       AuctionRealization::NativeMoc},
      {calendar_ib("SPY", "STK", "ARCA"), VenueKey::Nyse, "XNYS", "US/Eastern", k0930, k1600,
       AuctionRealization::NativeMoc},
      {calendar_ib("MSFT", "STK", "ISLAND"), VenueKey::Nasdaq, std::nullopt, "US/Eastern", k0930, k1600,
       AuctionRealization::NativeMoc},
      {calendar_ib("700", "STK", "HKSE"), VenueKey::Hkex, "XHKG", "Asia/Hong_Kong", k0930, k1600,
       AuctionRealization::NativeMoc},
      // The contract zone answers before the built-in one (SGX: Asia/Singapore).
      {calendar_ib("CN", "FUT", "SGX"), VenueKey::UnknownUs, "XSES", "Asia/Singapore", k0900, k1500,
       AuctionRealization::NativeMoc},
      {calendar_ib("ES", "FUT", "GLOBEX"), VenueKey::UnknownUs, std::nullopt, "US/Eastern", k0930, k1600,
       AuctionRealization::NativeMoc},
      {FutuSecurity{FutuMarket::US, "AAPL", std::nullopt}, VenueKey::UnknownUs, "XNYS", "US/Eastern", k0930, k1600,
       AuctionRealization::TimedMarketNearClose},
      {FutuSecurity{FutuMarket::SG, "D05", std::nullopt}, VenueKey::UnknownUs, "XSES", "Asia/Singapore", k0900,
       k1500, off},
      {FutuSecurity{FutuMarket::HK, "00700", std::nullopt}, VenueKey::Hkex, "XHKG", "Asia/Hong_Kong", k0930, k1600,
       AuctionRealization::HkAuction},
      {FutuSecurity{FutuMarket::CNSZ, "000001", std::nullopt}, VenueKey::UnknownUs, "XSHE", "Asia/Shanghai", k0930,
       k1600, off},
      {FutuSecurity{FutuMarket::JP, "7203", std::nullopt}, VenueKey::UnknownUs, "XTKS", "Asia/Tokyo", k0900, k1500,
       off},
  };
  for (const Case& c : cases) {
    // All rows share the expectations below, so the trace is what tells which ticker failed.
    SCOPED_TRACE(c.ticker.diagnostic());
    EXPECT_EQ(infer_venue_key(c.ticker), c.venue);
    EXPECT_EQ(infer_market_calendar(c.ticker), c.calendar);
    // With no caller zone, the answer has to come from the ticker itself; CallerZoneWinsWhenValid
    // covers the other case.
    EXPECT_EQ(infer_market_timezone(c.ticker, std::nullopt), c.zone);
    EXPECT_EQ(infer_market_open_time(c.ticker), c.open);
    EXPECT_EQ(infer_market_close_time(c.ticker), c.close);
    EXPECT_EQ(infer_auction_realization(c.ticker), c.realization);
  }
}

TEST(MarketCalendar, CallerZoneWinsWhenValid) {
  // ES=F has the contract zone US/Eastern; a valid caller zone wins over it.
  EXPECT_EQ(infer_market_timezone(Ticker::symbol("ES=F"), "Europe/London"), "Europe/London");
  EXPECT_EQ(infer_market_timezone(Ticker::symbol("ZB=F"), std::nullopt), "US/Central");
  // An unknown zone name is passed over without an error, and the ticker's own zone answers as if
  // the caller had given none.
  EXPECT_EQ(infer_market_timezone(Ticker::symbol("ZB=F"), "Not/AZone"), "US/Central");
  EXPECT_EQ(infer_market_timezone(Ticker::symbol("0700.HK"), ""), "Asia/Hong_Kong");
}

TEST(MarketCalendar, TextsOfVenuesAndRealizations) {
  EXPECT_EQ(to_string(VenueKey::UnknownUs), "unknown_us");
  EXPECT_EQ(to_string(VenueKey::Hkex), "hkex");
  EXPECT_EQ(to_string(AuctionRealization::TimedMarketNearClose), "timed_market_near_close");
  EXPECT_EQ(to_string(AuctionRealization::NativeMoc), "native_moc");
  EXPECT_EQ(to_string(ymd(2024, 3, 8)), "2024-03-08");
}

TEST(MarketCalendar, NewYorkRegularSessionOnBothSidesOfTheSpringClockChange) {
  const Ticker aapl = Ticker::symbol("AAPL");
  // The zone is looked up once and holds a name, not an offset. The offset is chosen per date when
  // the local time is resolved, so one zone and one opening time give different UTC instants
  // below.
  const std::string zone = infer_market_timezone(aapl, std::nullopt);
  struct Case {
    TradingDate date;
    UtcDateTime open;
    UtcDateTime close;
  };
  // The local hours stay the same and only the offset moves: 09:30 plus 5 hours is 14:30 UTC on 8
  // March, and 09:30 plus 4 hours is 13:30 UTC on 11 March.
  const Case cases[] = {
      // Friday before the change: EST, UTC-5.
      {ymd(2024, 3, 8), make_utc(2024, 3, 8, 14, 30), make_utc(2024, 3, 8, 21, 0)},
      // Monday after it: EDT, UTC-4.
      {ymd(2024, 3, 11), make_utc(2024, 3, 11, 13, 30), make_utc(2024, 3, 11, 20, 0)},
      // And back in the autumn.
      {ymd(2024, 11, 1), make_utc(2024, 11, 1, 13, 30), make_utc(2024, 11, 1, 20, 0)},
      {ymd(2024, 11, 4), make_utc(2024, 11, 4, 14, 30), make_utc(2024, 11, 4, 21, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.date));
    // The ticker and the last argument do not affect the expected instant; they supply the wording
    // of the error when a time cannot be resolved, as the next test shows.
    EXPECT_EQ(resolve_local_market_time(zone, c.date, infer_market_open_time(aapl), aapl, "open"), c.open);
    EXPECT_EQ(resolve_local_market_time(zone, c.date, infer_market_close_time(aapl), aapl, "close"), c.close);
  }
}

// A skipped local time is an error, while a repeated one resolves to its first occurrence. For
// 01:30 on 3 November that is 05:30 UTC at UTC-4; the second occurrence, at UTC-5, would be 06:30
// UTC.
TEST(MarketCalendar, LocalTimesSkippedOrRepeatedByTheClocks) {
  const Ticker aapl = Ticker::symbol("AAPL");
  try {
    // 2 * 3600 + 1800 is 02:30, inside the hour lost when New York clocks jump from 02:00 to
    // 03:00.
    resolve_local_market_time("US/Eastern", ymd(2024, 3, 10), 2 * 3600 + 1800, aapl, "open");
    // Reached only if nothing was thrown. FAIL also returns from the test, so the repeated-hour
    // check below would not run.
    FAIL() << "02:30 does not exist on 10 March 2024 in New York";
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.text(), "Runtime error: Failed to resolve fallback market open for AAPL on 2024-03-10");
  }
  // 01:30 happens twice on 3 November 2024: the earlier (EDT) instant.
  EXPECT_EQ(resolve_local_market_time("US/Eastern", ymd(2024, 11, 3), 3600 + 1800, aapl, "close"),
            make_utc(2024, 11, 3, 5, 30));
}

TEST(MarketCalendar, BuiltInCalendarKnowsWeekendsButNoHolidays) {
  EXPECT_TRUE(is_weekday(ymd(2024, 3, 8)));    // Friday
  EXPECT_FALSE(is_weekday(ymd(2024, 3, 9)));   // Saturday
  EXPECT_FALSE(is_weekday(ymd(2024, 3, 10)));  // Sunday
  // Christmas Day and New Year's Day are weekdays like any other here; the
  // trading-hours service is what knows holidays.
  EXPECT_TRUE(is_weekday(ymd(2024, 12, 25)));
  EXPECT_TRUE(is_weekday(ymd(2025, 1, 1)));
  EXPECT_EQ(local_date_in_zone("Asia/Hong_Kong", make_utc(2024, 3, 8, 17, 0)), ymd(2024, 3, 9));
  EXPECT_EQ(local_date_in_zone("US/Eastern", make_utc(2024, 3, 9, 3, 0)), ymd(2024, 3, 8));
  EXPECT_EQ(utc_midnight(ymd(2024, 3, 8)), make_utc(2024, 3, 8));
}

// Intraday sizes extend by their own length in seconds, for example 7 * 60 = 420. Daily, weekly
// and monthly bars give zero.
TEST(MarketCalendar, IntradayBarExtension) {
  struct Case {
    BarSize size;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {BarSize::Kind::Minute1, 60},   {BarSize::Kind::Minute5, 300},   {BarSize::Kind::Minute15, 900},
      {BarSize::Kind::Minute30, 1800}, {BarSize::minutes(7), 420},     {BarSize::Kind::Hour1, 3600},
      {BarSize::Kind::Hour4, 14400},  {BarSize::hours(2), 7200},       {BarSize::Kind::Daily, 0},
      {BarSize::Kind::Weekly, 0},     {BarSize::Kind::Monthly, 0},     {BarSize::minutes(255), 15300},
  };
  for (const Case& c : cases) EXPECT_EQ(intraday_bar_extension(c.size).count(), c.seconds) << c.size.diagnostic();
}

TEST(MarketCalendar, MasksAtTheirEdges) {
  const auto stamp = [](UtcDateTime t) { return unix_seconds(t); };
  // The stamps are deliberately out of time order, so each entry of the mask has to depend on its
  // own stamp and not on its neighbours.
  const std::vector<std::int64_t> rth_stamps = {0, stamp(ny(2024, 3, 8, 16, 0)), stamp(ny(2024, 3, 8, 15, 59)),
                                                stamp(ny(2024, 3, 8, 9, 30)), stamp(ny(2024, 3, 8, 9, 29, 59))};
  // The opening second is inside the session and the closing second is outside: 09:30:00 and 15:59
  // give 1, while 16:00 and 09:29:59 give 0.
  EXPECT_EQ(rth_mask(rth_stamps, "US/Eastern", 34200, 57600), (std::vector<double>{0, 0, 1, 1, 0}));
  // A zero stamp is no bar even when midnight lies inside the hours.
  EXPECT_EQ(rth_mask(std::vector<std::int64_t>{0}, "UTC", 0, 86400), std::vector<double>{0.0});

  const std::vector<std::int64_t> exit_stamps = {stamp(ny(2024, 3, 8, 15, 50)), stamp(ny(2024, 3, 8, 15, 49, 59)), 0};
  // The test is on the end of the bar, stamp plus 300 seconds, against 15:55. The 15:50 bar ends
  // exactly at 15:55 and is flagged; one starting at 15:49:59 ends a second too early. The zero
  // stamp stays unflagged.
  EXPECT_EQ(force_exit_mask(exit_stamps, "US/Eastern", 300, 15 * 3600 + 55 * 60), (std::vector<double>{1, 0, 0}));
}

// Bar times of a bundled five-minute CSV ("2024-02-26T09:30:00-0500,...").
std::vector<std::int64_t> bundled_bar_times(const std::string& name) {
  std::ifstream in(std::string(QUENLOR_SOURCE_DIR) + "/data/market/5_mins/" + name);
  // This check does not stop the function: a file that cannot be opened yields an empty vector,
  // and the caller's size assertion ends the test.
  EXPECT_TRUE(in) << name;
  std::vector<std::int64_t> out;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const std::string stamp = line.substr(0, line.find(','));
    // The first 22 characters run through the offset's hours, as in 2024-02-26T09:30:00-05, and
    // the remainder is its minutes. The first column must be at least 22 characters long, since
    // substr throws when it starts past the end.
    std::string rfc = stamp.substr(0, 22) + ":" + stamp.substr(22);  // -0500 -> -05:00
    const std::optional<UtcDateTime> t = parse_rfc3339(rfc);
    EXPECT_TRUE(t) << stamp;
    if (t) out.push_back(unix_seconds(*t));
  }
  return out;
}

TEST(MarketCalendar, MasksOverTheBundledFiveMinuteBars) {
  // Four weeks of New York five-minute bars, 09:30 to 15:55 each day, across
  // the clock change of 10 March 2024.
  const std::vector<std::int64_t> stamps = bundled_bar_times("ACME.csv");
  // 20 days of 78 bars, as 09:30 to 16:00 holds 6.5 * 12 five-minute bars. This must be a fatal
  // assertion, because the counts and the index arithmetic below rely on complete days.
  ASSERT_EQ(stamps.size(), 1560u);
  const Ticker acme = Ticker::symbol("ACME");
  const std::string zone = infer_market_timezone(acme, std::nullopt);

  const std::vector<double> rth = rth_mask(stamps, zone, infer_market_open_time(acme), infer_market_close_time(acme));
  EXPECT_EQ(std::count(rth.begin(), rth.end(), 1.0), 1560);

  // Force exit ten minutes before the close flags the bars that end at or
  // after 15:50: those of 15:45, 15:50 and 15:55 on each of the 20 days, on
  // both sides of the clock change.
  const std::vector<double> exit =
      force_exit_mask(stamps, zone, 300, infer_market_close_time(acme) - 10 * 60);
  EXPECT_EQ(std::count(exit.begin(), exit.end(), 1.0), 60);
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    // The bar's place within its day comes from its index, so the file must be in time order with
    // no gaps. Place 75 starts 75 * 5 = 375 minutes after 09:30, which is 15:45.
    const bool last_three_of_day = (i % 78) >= 75;
    EXPECT_EQ(exit[i], last_three_of_day ? 1.0 : 0.0) << i;
  }

  // Read in a zone that ignores the clock change, the bars of the ten days
  // after it fall an hour early: their first twelve (08:30 to 09:25) leave
  // the session.
  const std::vector<double> fixed = rth_mask(stamps, "Etc/GMT+5", 34200, 57600);
  // Etc names carry the reversed POSIX sign, so Etc/GMT+5 is UTC-5 all year. Ten days of twelve
  // early bars make 120; the days before the change match New York and lose none.
  EXPECT_EQ(std::count(fixed.begin(), fixed.end(), 0.0), 120);
}

TEST(MarketCalendar, GlobexReopening) {
  const Ticker es = calendar_ib("ES", "FUT", "CME");
  // Times are given in Chicago wall-clock time, so the rows read the same before and after the
  // clock change. Friday 18:00 is at UTC-6 and Sunday 17:00 at UTC-5, which puts them 46 real
  // hours apart, not 47.
  const auto chicago = [](unsigned day, unsigned hour, unsigned minute) {
    return testing_support::local_time("America/Chicago", 2024, 3, day, hour, minute);
  };
  struct Case {
    const char* what;
    Ticker ticker;
    UtcDateTime at;
    // Empty covers two situations: the market is not in a halt at that instant, including exactly
    // 17:00 when it reopens, or the ticker does not follow the Globex schedule. The stock and Hong
    // Kong rows use the Saturday instant that gives ES a reopening, so their empty result is due
    // to the ticker.
    std::optional<UtcDateTime> reopen;
  };
  // 2024-03-05 is a Tuesday, 03-08 a Friday, 03-09 a Saturday, 03-10 a Sunday
  // (the day US clocks move forward; 17:00 exists).
  const Case cases[] = {
      {"Tuesday in the halt", es, chicago(5, 16, 30), chicago(5, 17, 0)},
      {"Tuesday before the halt", es, chicago(5, 15, 0), std::nullopt},
      {"Tuesday after the reopening", es, chicago(5, 17, 0), std::nullopt},
      {"Friday evening", es, chicago(8, 18, 0), chicago(10, 17, 0)},
      {"Friday morning", es, chicago(8, 10, 0), std::nullopt},
      {"Saturday", es, chicago(9, 12, 0), chicago(10, 17, 0)},
      {"Sunday before the reopening", es, chicago(10, 9, 0), chicago(10, 17, 0)},
      {"Sunday at the reopening", es, chicago(10, 17, 0), std::nullopt},
      {"continuous symbol", Ticker::symbol("ZB=F"), chicago(5, 16, 30), chicago(5, 17, 0)},
      {"stock", calendar_ib("AAPL", "STK", "SMART"), chicago(9, 12, 0), std::nullopt},
      {"Hong Kong futures", Ticker::symbol("HSImain.HK"), chicago(9, 12, 0), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(globex_futures_reopen_after(c.ticker, c.at), c.reopen) << c.what;
}

}  // namespace
}  // namespace zir
