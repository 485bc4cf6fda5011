// A live chart's bars in a portfolio chart request: reading them, the
// simulation window, the universe they narrow and the provider over them.
#include "app/script_runs/live_chart_provider.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/data_provider.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// High and low are derived from the close, so bar_at(3000, 3) has open 3, high 4, low 2 and close
// 3. The time stays a JsonValue so that a test can pass an integer, a fraction, text or a boolean
// through the same helper.
JsonValue bar_at(JsonValue time, double close = 100) {
  return {{"t", std::move(time)}, {"o", close}, {"h", close + 1}, {"l", close - 1}, {"c", close}, {"v", 10}};
}

TEST(LiveChartBars, TheFirstKeyPresentDecides) {
  const JsonValue bars = JsonValue::array({bar_at(1704067200000)});
  EXPECT_EQ(live_chart_bars_from_params({{"liveBars", bars}}).size(), 1u);
  EXPECT_EQ(live_chart_bars_from_params({{"live_bars", bars}}).size(), 1u);
  EXPECT_TRUE(live_chart_bars_from_params({{"livePriceBars", JsonValue::object()}, {"liveBars", bars}}).empty())
      << "an object under the first key: no bars, the later key not read";
  // Parameters without a bars key, and parameters that are not an object, both give an empty list
  // instead of an exception.
  EXPECT_TRUE(live_chart_bars_from_params(JsonValue::object()).empty());
  EXPECT_TRUE(live_chart_bars_from_params(JsonValue::array()).empty());
}

TEST(LiveChartBars, SortedWithTheFirstOfEachTimeKept) {
  // Time 3000 comes first, out of order, and again with close 33, so the expected close of 3 tells
  // keeping the first from keeping the last. The text entry is skipped without failing the list:
  // five entries less one unreadable and one duplicate leave three.
  const JsonValue list = JsonValue::array({bar_at(3000, 3), bar_at(1000, 1), bar_at(3000, 33), "junk", bar_at(2000, 2)});
  const auto bars = live_chart_bars_from_params({{"livePriceBars", list}});
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].c, 1);
  EXPECT_EQ(bars[1].c, 2);
  EXPECT_EQ(bars[2].c, 3) << "of two bars at one time the first one supplied stays";
}

TEST(LiveChartBars, TimesOfEveryForm) {
  // In the rows below an integer counts milliseconds and a floating-point number counts seconds:
  // 1704067200000 and 1704067200.0 both reach this instant, and the integer -1000 is one second
  // before 1970. Text with an offset is converted to UTC, so 05:00 at +05:00 is midnight.
  // Booleans, month-first dates and numbers too large for a date reject the bar.
  const zir::UtcDateTime new_year = zir::make_utc(2024, 1, 1);
  struct Case {
    JsonValue time;
    std::optional<zir::UtcDateTime> want;
  } cases[] = {
      {1704067200000, new_year},
      {1704067200.0, new_year},
      {1704067200.0009, new_year},  // cut to the millisecond
      {-1000, zir::make_utc(1969, 12, 31, 23, 59, 59)},
      {"2024-01-01T05:00:00+05:00", new_year},
      {"2024-01-01", new_year},
      {"2024-1-1", new_year},
      {"01/01/2024", std::nullopt},
      {true, std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {1e300, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto bar = parse_live_chart_bar(bar_at(c.time));
    // Presence is compared first and fatally, so by the time the bar's time is checked below, the
    // expected value is known to exist too.
    ASSERT_EQ(bar.has_value(), c.want.has_value()) << c.time.dump();
    if (bar) {
      EXPECT_EQ(bar->t, *c.want) << c.time.dump();
    }
  }
  EXPECT_FALSE(parse_live_chart_bar({{"o", 1}, {"h", 1}, {"l", 1}, {"c", 1}})) << "no time";
  JsonValue both = bar_at("not a time");
  both["Date"] = 1704067200000;
  EXPECT_TRUE(parse_live_chart_bar(both)) << "\"Date\" comes before \"t\"";
}

TEST(LiveChartBars, PricesAndVolume) {
  // Starts from a valid bar and overwrites or adds the given keys, so a rejected bar can be blamed
  // on the changed keys alone. The base bar uses capitalised names and carries no volume.
  const auto with = [](std::initializer_list<std::pair<const char*, JsonValue>> changes) {
    JsonValue bar = {{"time", 1704067200000}, {"Open", 1}, {"High", 2}, {"Low", 0.5}, {"Close", 1.5}};
    for (const auto& [key, value] : changes) bar[key] = value;
    return parse_live_chart_bar(bar);
  };
  // Numeric text is accepted as a price. Text that is not a number, null, an array and an infinite
  // value reject the whole bar, unlike a bad volume further down.
  EXPECT_EQ(with({{"Close", "101.5"}})->c, 101.5);
  EXPECT_FALSE(with({{"Close", "n/a"}}));
  EXPECT_FALSE(with({{"Close", nullptr}, {"close", 3}})) << "the first key present decides";
  EXPECT_FALSE(with({{"Close", "inf"}}));
  EXPECT_FALSE(with({{"High", JsonValue::array()}}));
  EXPECT_EQ(with({{"Open", 7}})->o, 7.0) << "an integer is a price";
  // A bad volume does not cost the bar its place. Negative, unreadable, null and NaN volumes
  // become 0, fractions are cut (12.9 gives 12, as a number or as text), and 1e30 stops at the
  // largest 64-bit integer instead of overflowing.
  struct Case {
    JsonValue volume;
    std::int64_t want;
  } volumes[] = {{-5, 0}, {12.9, 12}, {"12.9", 12}, {"lots", 0}, {nullptr, 0}, {1e30, INT64_MAX}, {"nan", 0}};
  EXPECT_EQ(with({})->v, 0) << "no volume key";
  for (const Case& c : volumes) EXPECT_EQ(with({{"Volume", c.volume}})->v, c.want) << c.volume.dump();
}

// Both ends are included when the step lands on the last one: 14:00 to 15:00 by five minutes gives
// 13 bars. Weekends are not skipped, which matters to the warm-up test. Prices are a constant 1
// because the callers look at times and counts.
std::vector<LiveChartBar> bars_between(zir::UtcDateTime first, zir::UtcDateTime last, std::chrono::minutes step) {
  std::vector<LiveChartBar> bars;
  for (zir::UtcDateTime t = first; t <= last; t += step) bars.push_back(LiveChartBar{1, 1, 1, 1, 0, t});
  return bars;
}

TEST(LiveChartWindow, DailyBarsSetTheWindow) {
  const auto bars = bars_between(zir::make_utc(2024, 1, 2), zir::make_utc(2024, 3, 28), std::chrono::hours(24));
  // The request, from 2023 to 2025, is wider than the bars on both sides, so each end is pulled in
  // to the nearest bar.
  const auto w = live_chart_simulation_window(bars, "", zir::BarSize::Kind::Daily, zir::make_utc(2023, 1, 1),
                                              zir::make_utc(2025, 1, 1));
  EXPECT_EQ(w.start, zir::make_utc(2024, 1, 2));
  EXPECT_EQ(w.end, zir::make_utc(2024, 3, 28));
  EXPECT_EQ(w.bars.size(), bars.size());
  // This request ends in June 2023, before any bar exists. Limiting the end to the last bar would
  // leave it ahead of the start, so it is raised to the first bar's time.
  const auto early = live_chart_simulation_window(bars, "", zir::BarSize::Kind::Weekly, zir::make_utc(2023, 1, 1),
                                                  zir::make_utc(2023, 6, 1));
  EXPECT_EQ(early.end, zir::make_utc(2024, 1, 2)) << "never before the first bar";
  // With no bars there is nothing to fit the window to, and the requested start comes back as
  // given.
  const auto none = live_chart_simulation_window({}, "", zir::BarSize::Kind::Daily, zir::make_utc(2023, 1, 1),
                                                 zir::make_utc(2023, 6, 1));
  EXPECT_EQ(none.start, zir::make_utc(2023, 1, 1));
}

TEST(LiveChartWindow, IntradayKeepsTheScriptsWarmUp) {
  // Half-hour bars from Tuesday 2024-03-05 to Tuesday 2024-03-12; the window
  // asked from Monday 2024-03-11 14:30 UTC.
  const auto bars = bars_between(zir::make_utc(2024, 3, 5), zir::make_utc(2024, 3, 12, 23), std::chrono::minutes(30));
  // The look-back is read from the script's text and counts weekdays: from Monday 11 March, one
  // day back is Friday 8 and two are Thursday 7. Two calendar days would give Saturday 9, for
  // which these bars do exist, so it is the calendar and not the presence of bars that decides.
  const std::string script = "SetOption(\"IntradayLookbackDays\", 2);\nx = C;";
  const auto w = live_chart_simulation_window(bars, script, zir::BarSize::Kind::Minute30,
                                              zir::make_utc(2024, 3, 11, 14, 30), zir::make_utc(2024, 3, 20));
  ASSERT_FALSE(w.bars.empty());
  EXPECT_EQ(w.bars.front().t, zir::make_utc(2024, 3, 7, 14, 30)) << "the Thursday before, at the start's time";
  // The warm-up adds bars ahead of the window without moving its start, which stays the requested
  // Monday. The end drops from the requested 20 March to the last bar.
  EXPECT_EQ(w.start, zir::make_utc(2024, 3, 11, 14, 30));
  EXPECT_EQ(w.end, zir::make_utc(2024, 3, 12, 23));

  // The requested end lies inside the bars here, so it is kept as it is.
  const auto plain = live_chart_simulation_window(bars, "x = C;", zir::BarSize::Kind::Minute30,
                                                  zir::make_utc(2024, 3, 11, 14, 30), zir::make_utc(2024, 3, 12));
  EXPECT_EQ(plain.bars.front().t, zir::make_utc(2024, 3, 11, 14, 30)) << "no look-back: from the start";
  EXPECT_EQ(plain.end, zir::make_utc(2024, 3, 12));

  // Even with the look-back, a start on 1 April reaches no bar, as the last one is on 12 March. An
  // empty selection would leave nothing to simulate, so the window falls back to the full span of
  // the bars.
  const auto before = live_chart_simulation_window(bars, script, zir::BarSize::Kind::Minute30,
                                                   zir::make_utc(2024, 4, 1), zir::make_utc(2024, 4, 5));
  EXPECT_EQ(before.bars.size(), bars.size()) << "every bar before the start: all kept";
  EXPECT_EQ(before.start, bars.front().t);
  EXPECT_EQ(before.end, bars.back().t);
}

TEST(LiveChartUniverse, TheSelectedSymbolNarrowsIt) {
  // The two lists are matched by position: the symbol at an index belongs to the ticker at the
  // same index.
  const std::vector<zir::Ticker> tickers{zir::Ticker::symbol("AAPL"), zir::Ticker::symbol("MSFT")};
  const std::vector<std::string> symbols{"AAPL", " MSFT "};
  // Matching ignores case and surrounding blanks, but the narrowed list returns the symbol as it
  // was supplied, blanks included.
  const auto narrowed = live_chart_universe(tickers, symbols, std::string("msft"));
  EXPECT_EQ(narrowed.symbols, (std::vector<std::string>{" MSFT "}));
  EXPECT_EQ(narrowed.tickers, (std::vector<zir::Ticker>{zir::Ticker::symbol("MSFT")}));
  // A symbol outside the universe and a blank one both leave the two entries in place, so a
  // selection that matches nothing does not empty the universe.
  EXPECT_EQ(live_chart_universe(tickers, symbols, std::string("TSLA")).symbols.size(), 2u);
  EXPECT_EQ(live_chart_universe(tickers, symbols, std::string("  ")).symbols.size(), 2u);
  // MSFT is found at index 1, while the ticker list holds index 0 alone.
  EXPECT_EQ(live_chart_universe({tickers[0]}, symbols, std::string("MSFT")).symbols.size(), 2u)
      << "a position with no ticker keeps the whole universe";
}

TEST(LiveChartProvider, ServesTheOneSeriesToItsTickers) {
  EXPECT_THROW(
      {
        try {
          build_live_chart_data_provider({}, "AAPL", {}, zir::BarSize::Kind::Minute5);
        } catch (const AppError& e) {
          // The text is checked inside the block and the exception thrown again, because
          // EXPECT_THROW has to see it leave the statement.
          EXPECT_STREQ(e.what(), "No valid live chart bars supplied");
          throw;
        }
      },
      AppError);
  const auto bars = bars_between(zir::make_utc(2024, 3, 11, 14), zir::make_utc(2024, 3, 11, 15), std::chrono::minutes(5));
  // The ticker list names MSFT alone and the selected symbol has blanks around it. The requests
  // below succeed for both, so the symbol is trimmed and served along with the list.
  const auto provider =
      build_live_chart_data_provider({zir::Ticker::symbol("MSFT")}, " AAPL ", bars, zir::BarSize::Kind::Minute5);
  // Dates in 2000 and a daily bar size match nothing in the 2024 five-minute bars, which shows
  // that neither is used to filter the series.
  const zir::DataRequest any{zir::Ticker::symbol("AAPL"), zir::make_utc(2000, 1, 1), zir::make_utc(2000, 1, 2),
                             zir::BarSize::Kind::Daily};
  const auto series = provider->get_ticker_data(any);
  EXPECT_EQ(series->bar_count, bars.size()) << "whatever the request's dates and bar size";
  EXPECT_EQ(provider->get_ticker_data({zir::Ticker::symbol("MSFT"), any.start_date, any.end_date, any.bar_size}), series);
  EXPECT_EQ(provider->get_ticker_date_range(zir::Ticker::symbol("MSFT")),
            std::make_pair(bars.front().t, bars.back().t));
  try {
    provider->get_ticker_data({zir::Ticker::symbol("TSLA"), any.start_date, any.end_date, any.bar_size});
    ADD_FAILURE() << "an unlisted ticker must fail";
  } catch (const zir::InterpreterError& e) {
    EXPECT_EQ(e.text(), "Runtime error: No live chart data for TSLA");
  }
  // Asking whether a ticker has data answers false for an unlisted one, where fetching its data
  // throws.
  EXPECT_FALSE(provider->has_ticker_data(zir::Ticker::symbol("TSLA"), zir::BarSize::Kind::Minute5));
  EXPECT_EQ(provider->as_live_feed(), nullptr);
}

}  // namespace
}  // namespace quenlor::app
