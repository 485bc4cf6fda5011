// The replay session clock: UTC boundaries, local dates, the typical
// session clock and synthesized bounds across clock changes, bar
// durations, the warm-up start, market sources and reference symbols.
#include <gtest/gtest.h>

#include "app/live/replay/session_clock.h"
#include "zir/analysis/static_options.h"
#include "app/shell/app_error.h"
#include "replay_fixtures.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"

namespace {

using namespace replay_testing;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Checks the time arithmetic behind replay sessions with fixed UTC instants, so each expected
// value can be worked out by hand. Stored UTC bounds are turned into a local opening and closing
// pair, and such a pair is turned back into UTC for a given date; the dates sit around the 2024
// New York clock changes so that a fixed offset would fail. Refused input is compared by its exact
// message. The later tests cover how far back history must start and which symbols a script needs
// beyond the traded ones.
TEST(ReplaySessionClock, BoundariesAndLocalDates) {
  EXPECT_EQ(utc_session_boundary(date("2024-03-11")), instant("2024-03-11T00:00:00Z"));
  const auto late = instant("2024-03-11T23:30:00Z");
  EXPECT_EQ(replay_local_session_date(late, "Asia/Hong_Kong"), date("2024-03-12"));
  EXPECT_EQ(replay_local_session_date(late, "America/New_York"), date("2024-03-11"));
  EXPECT_EQ(failure([&] { (void)replay_local_session_date(late, "Mars/Olympus"); }),
            "invalid replay contract timezone Mars/Olympus");
  EXPECT_EQ(failure([&] { (void)replay_local_trading_date(late, "Mars/Olympus"); }),
            "invalid replay bundle timezone Mars/Olympus");
}

// Both values are offsets from local midnight. The order is not checked, so a test can also build
// a clock that closes before it opens.
ReplaySessionClock clock_of(int open_h, int open_m, int close_h, int close_m) {
  return {hours(open_h) + minutes(open_m), hours(close_h) + minutes(close_m)};
}

// Pairs are counted in local time and the highest count wins; a tie goes to the earlier opening or
// closing.
TEST(ReplaySessionClock, TypicalClockIsTheMostFrequentPair) {
  const std::string ny = "America/New_York";
  ReplaySessionBounds bounds;
  // Two sessions in standard time, one after the spring change: the local
  // clock is the same although the UTC times differ.
  bounds[date("2024-03-07")] = {instant("2024-03-07T14:30:00Z"), instant("2024-03-07T21:00:00Z")};
  bounds[date("2024-03-08")] = {instant("2024-03-08T14:30:00Z"), instant("2024-03-08T21:00:00Z")};
  bounds[date("2024-03-11")] = {instant("2024-03-11T13:30:00Z"), instant("2024-03-11T20:00:00Z")};
  // Closes at 13:00 local time, a pair seen once against three sessions of 09:30 to 16:00, so one
  // short day does not change the typical clock.
  bounds[date("2024-03-12")] = {instant("2024-03-12T13:30:00Z"), instant("2024-03-12T17:00:00Z")};
  EXPECT_EQ(typical_session_clock(bounds, ny), clock_of(9, 30, 16, 0));

  ReplaySessionBounds tie;
  tie[date("2024-03-11")] = {instant("2024-03-11T13:30:00Z"), instant("2024-03-11T20:00:00Z")};
  tie[date("2024-03-12")] = {instant("2024-03-12T13:30:00Z"), instant("2024-03-12T17:00:00Z")};
  EXPECT_EQ(typical_session_clock(tie, ny), clock_of(9, 30, 13, 0)) << "equal counts: earlier closing";
  // With the next two lines the counts become two for 09:00 to 16:00, two for 09:30 to 16:00 and
  // one for 09:30 to 13:00. The leaders share a closing, so only the opening can break the tie.
  tie[date("2024-03-13")] = {instant("2024-03-13T13:00:00Z"), instant("2024-03-13T20:00:00Z")};
  tie[date("2024-03-14")] = {instant("2024-03-14T13:00:00Z"), instant("2024-03-14T20:00:00Z")};
  tie[date("2024-03-15")] = {instant("2024-03-15T13:30:00Z"), instant("2024-03-15T20:00:00Z")};
  EXPECT_EQ(typical_session_clock(tie, ny), clock_of(9, 0, 16, 0)) << "equal counts: earlier opening";

  // Without sessions there is no clock to report, which is an empty result and not a failure.
  EXPECT_EQ(typical_session_clock({}, ny), std::nullopt);
  EXPECT_EQ(failure([&] { (void)typical_session_clock(bounds, "Nowhere"); }),
            "invalid replay contract timezone Nowhere");
}

TEST(ReplaySessionClock, SynthesizedBoundsAcrossClockChanges) {
  const std::string ny = "America/New_York";
  EXPECT_EQ(synthesized_session_bounds(date("2024-03-11"), clock_of(9, 30, 16, 0), ny),
            std::pair(instant("2024-03-11T13:30:00Z"), instant("2024-03-11T20:00:00Z")));
  // New York clocks jump from 02:00 to 03:00 on this date, so 02:30 does not exist. The call fails
  // instead of moving the opening to a nearby time.
  EXPECT_EQ(failure([&] { (void)synthesized_session_bounds(date("2024-03-10"), clock_of(2, 30, 16, 0), ny); }),
            "replay session 2024-03-10 has no local time 02:30:00 in America/New_York");
  // The half second must show up in the message as .500, while whole seconds are printed without a
  // fraction.
  ReplaySessionClock fractional{hours(2) + minutes(30) + std::chrono::milliseconds(500), hours(16)};
  EXPECT_EQ(failure([&] { (void)synthesized_session_bounds(date("2024-03-10"), fractional, ny); }),
            "replay session 2024-03-10 has no local time 02:30:00.500 in America/New_York");
  // 01:30 happens twice on the autumn date: the first, still daylight time.
  EXPECT_EQ(synthesized_session_bounds(date("2024-11-03"), clock_of(1, 30, 16, 0), ny).first,
            instant("2024-11-03T05:30:00Z"));
  // Both times exist on this date, but the closing falls one hour before the opening.
  EXPECT_EQ(failure([&] { (void)synthesized_session_bounds(date("2024-03-11"), clock_of(18, 0, 17, 0), ny); }),
            "replay session 2024-03-11 resolved a non-positive session window");
}

TEST(ReplaySessionClock, BarDurationsAndWarmup) {
  // Lengths are calendar time, not trading time: a daily bar counts 24 hours, a weekly bar 7 days
  // and a monthly bar a fixed 31 days (31 * 86400 = 2678400).
  const std::vector<std::pair<zir::BarSize, std::int64_t>> durations = {
      {zir::BarSize::Kind::Minute1, 60},     {zir::BarSize::Kind::Minute30, 1800},
      {zir::BarSize::minutes(3), 180},       {zir::BarSize::hours(2), 7200},
      {zir::BarSize::Kind::Hour4, 14400},    {zir::BarSize::Kind::Daily, 86400},
      {zir::BarSize::Kind::Weekly, 604800},  {zir::BarSize::Kind::Monthly, 2678400},
  };
  for (const auto& [size, secs] : durations) EXPECT_EQ(replay_bar_duration(size).count(), secs) << size.diagnostic();

  const auto start = instant("2024-03-11T00:00:00Z");
  EXPECT_EQ(replay_warmup_start(start, "Buy = C > O;", zir::BarSize::Kind::Daily), start - hours(24 * 365));
  // A script that cannot be parsed does not throw here. It gets 5 days, the same as a warm-up of 0
  // in the table below.
  EXPECT_EQ(replay_warmup_start(start, "not a script ((", zir::BarSize::Kind::Minute5), start - hours(24 * 5));
}

TEST(ReplaySessionClock, WarmupDaysTable) {
  // Warm-up of d trading days: max((7d + 4) / 5, 2) + 3 calendar days.
  const auto start = instant("2024-03-11T00:00:00Z");
  // The division drops the remainder: for 5 days, 39 / 5 gives 7, plus 3 is 10. For 0 and 1 the
  // quotients are 0 and 2, so the minimum of 2 gives 5 days in both rows.
  const std::vector<std::pair<int, int>> table = {{0, 5}, {1, 5}, {2, 6}, {5, 10}, {10, 17}, {20, 31}};
  for (const auto& [warmup, days] : table) {
    const std::string script = "SetOption(\"IntradayLookbackDays\", " + std::to_string(warmup) +
                               ");\nBuy = C > O;\nSell = C < O;\n";
    // Confirms that the script really asks for this many days; otherwise the next check would test
    // the formula with the wrong input.
    ASSERT_EQ(zir::script_intraday_warmup_days(script, zir::BarSize::Kind::Minute5), static_cast<unsigned>(warmup));
    EXPECT_EQ(replay_warmup_start(start, script, zir::BarSize::Kind::Minute5), start - hours(24 * days)) << warmup;
  }
}

TEST(ReplaySessionClock, MarketSources) {
  const auto source = core_market_source(ReplayProvider::Tws, ReplayDatasetSource::IbHistoricalBars);
  EXPECT_EQ(source.provider, zir::ReplayProvider::Ib);
  EXPECT_EQ(source.source_type, zir::ReplaySourceType::HistoricalBars);
  EXPECT_EQ(source.label, "IB Historical Intraday Bars");
  EXPECT_EQ(source.venue, std::nullopt);
  const auto futu = core_market_source(ReplayProvider::Futu, ReplayDatasetSource::FutuHistoricalMinuteBars);
  EXPECT_EQ(futu.provider, zir::ReplayProvider::Futu);
  EXPECT_EQ(futu.source_type, zir::ReplaySourceType::HistoricalBars);
  EXPECT_EQ(futu.label, "Futu Historical Intraday Bars");
  // The ticker cache holds trades, so it must not be classed as historical bars like the two
  // sources above.
  EXPECT_EQ(bundle_source_type(ReplayDatasetSource::FutuRecentTickerCache), zir::ReplaySourceType::RecentTrades);
}

TEST(ReplaySessionClock, ReferenceSymbolsOfAScript) {
  test_support::ScopedEnv index("QUENLOR_SYMBOL_INDEX_FILE", QUENLOR_SOURCE_DIR "/tests/fixtures/replay/symbol_index.json");
  // Has to exist before the symbols are resolved, since the warning checked below is logged during
  // that call.
  CapturedLog log(quenlor::log::Level::warn);
  // The padded lower-case text must still match the script's "qqq", so that a traded symbol is not
  // returned as a reference.
  const std::vector<ReplayTickerContext> traded = {{" qqq ", zir::Ticker::symbol("QQQ")}};
  const std::string script =
      "A = Foreign(\" spy\", \"C\");\nB = Foreign(\"SPY\", \"C\");\nD = Foreign(\"qqq\", \"C\");\n"
      "E = Foreign(\"zzzz\", \"C\");\nF = Foreign(\"aapl\", \"C\");\nBuy = C > A + D + E + F;\nSell = C < B;\n";
  const auto symbols = resolve_reference_symbols(ReplayProvider::Tws, script, traded);
  std::vector<std::string> texts;
  for (const auto& ticker : symbols) texts.push_back(zir::to_string(ticker));
  EXPECT_EQ(texts, (std::vector<std::string>{"AAPL", "SPY"})) << "by ticker text, SPY once, QQQ traded";
  // ZZZZ is left out with a warning and the other symbols are still returned, so one unknown name
  // does not fail the whole script.
  EXPECT_TRUE(log.has("replay could not resolve a script reference symbol for this provider"));
  EXPECT_TRUE(log.has("ZZZZ"));

  EXPECT_TRUE(resolve_reference_symbols(ReplayProvider::Tws, "((", traded).empty());
}

}  // namespace
