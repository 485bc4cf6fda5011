// The portfolio chart: the request's settings, the series a backtest
// leaves, a whole run over the bundled daily bars, and its price chart.
#include "app/charts/portfolio_chart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../support/captured_log.h"
#include "app/charts/price_chart.h"
#include "app/shell/app_error.h"
#include "common/codec/record.h"
#include "zir/context/zir_context.h"
#include "zir/history/csv_data_provider.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// Buys when the 5 bar average crosses over the 20 bar average and sells on the opposite cross.
// Each position takes 50 percent of the equity, so the two tickers used below can be held at the
// same time.
constexpr const char* kCrossover =
    "Buy = Cross(MA(C, 5), MA(C, 20));\nSell = Cross(MA(C, 20), MA(C, 5));\nSetPositionSize(50, spsPercentOfEquity);\n";

// A fixed present, so results that depend on the current date do not change with the clock.
const zir::UtcDateTime kNow = zir::make_utc(2026, 1, 15);

// Gives the message of the AppError that reading raises. When nothing is raised it gives a text
// that no expectation matches, so a reading that wrongly succeeds is seen.
std::string settings_error(const JsonValue& params) {
  try {
    read_portfolio_chart_settings(params, kNow);
  } catch (const AppError& e) {
    return e.what();
  }
  return "no error";
}

TEST(PortfolioChartSettings, FlagsWindowAndCapital) {
  // Only the tickers and a start date are given; the rest of the checks show the defaults that
  // fill in the end, bar size, capital and watchlist.
  const auto s = read_portfolio_chart_settings(JsonValue::parse(R"({"tickers":["ACME"],"dateRange":{"start":"2023-01-01"}})"), kNow);
  EXPECT_EQ(s.start, zir::make_utc(2023, 1, 1));
  EXPECT_EQ(s.end, zir::make_utc(2024, 12, 31)) << "params themselves hold the settings";
  EXPECT_EQ(s.bar_size, zir::BarSize(zir::BarSize::Kind::Daily));
  EXPECT_EQ(s.initial_capital, 100000.0);
  EXPECT_EQ(s.watchlist, "default_financial");
  EXPECT_FALSE(s.provider);
  EXPECT_FALSE(s.extend_to_current_date);
  EXPECT_FALSE(s.keep_open_positions);

  // The camel case spelling decides before the snake case one, even when it is false. A value that
  // is no boolean, such as "yes", is passed over and the next spelling is read. For open positions
  // the live trading flag comes before keepOpenPositions, whether it is true or false.
  struct Case {
    const char* params;
    bool extend, keep_open;
  } flags[] = {
      {R"({"extendToCurrentDate": false, "extend_to_current_date": true})", false, false},
      {R"({"extendToCurrentDate": "yes", "extend_to_current_date": true})", true, false},
      {R"({"liveTrading": false, "keepOpenPositions": true})", false, false},
      {R"({"keepOpenPositions": true})", false, true},
      {R"({"live_trading": true, "keep_open_positions": false})", false, true},
  };
  for (const Case& c : flags) {
    const auto read = read_portfolio_chart_settings(JsonValue::parse(c.params), kNow);
    EXPECT_EQ(read.extend_to_current_date, c.extend) << c.params;
    EXPECT_EQ(read.keep_open_positions, c.keep_open) << c.params;
    // The end is checked only for the extended cases, where now takes the place of the default.
    if (c.extend) {
      EXPECT_EQ(read.end, kNow) << "extended to now";
    }
  }

  // Settings may also sit under dataSourceConfig; the same reader finds them there.
  const auto nested = read_portfolio_chart_settings(JsonValue::parse(R"({"dataSourceConfig":
      {"dateRange": {"start": "2024-03-01T09:30:00-05:00", "end": "2024-03-02"}, "timeframe": "1h",
       "provider": "tws", "watchlistId": "w", "initialCapital": 0, "initial_capital": 5}})"), kNow);
  // 09:30 at an offset of -05:00 is 14:30 in UTC.
  EXPECT_EQ(nested.start, zir::make_utc(2024, 3, 1, 14, 30));
  EXPECT_EQ(nested.bar_size, zir::BarSize(zir::BarSize::Kind::Hour1));
  EXPECT_EQ(nested.provider, "tws");
  EXPECT_EQ(nested.watchlist, "w");
  EXPECT_EQ(nested.initial_capital, 100000.0) << "the first number decides, and 0 is no capital";
  // The text "9" is not a number, so it is skipped and the second spelling gives 5. In the nested
  // case above, 0 is a number: it ends the search and leaves the default of 100000.
  EXPECT_EQ(read_portfolio_chart_settings(JsonValue::parse(R"({"initialCapital": "9", "initial_capital": 5})"), kNow)
                .initial_capital,
            5.0);

  // Month 13 is refused with the date quoted in the message.
  EXPECT_EQ(settings_error(JsonValue::parse(R"({"dateRange": {"start": "2024-13-01"}})")),
            "Invalid date '2024-13-01': input is out of range");
  EXPECT_NE(settings_error(JsonValue::parse(R"({"timeframe": "2 weeks"})")).find("Invalid timeframe"), std::string::npos);
}

TEST(PortfolioChartSeries, FittedEquityPeakDrawdownAndCash) {
  // A short series is extended with its last value, a long one is cut, and an empty one becomes
  // zeros. This gives each series one value per date.
  EXPECT_EQ(fit_series({1, 2, 3}, 5), (std::vector<double>{1, 2, 3, 3, 3}));
  EXPECT_EQ(fit_series({1, 2, 3}, 2), (std::vector<double>{1, 2}));
  EXPECT_EQ(fit_series({}, 2), (std::vector<double>{0, 0}));

  // Wraps plain numbers as the array value a script variable holds.
  const auto series = [](std::vector<double> values) { return zir::Value(zir::Array::from_vector(std::move(values))); };
  std::vector<zir::UtcDateTime> dates;
  for (unsigned d = 0; d < 3; ++d) dates.push_back(zir::make_utc(2024, 1, 2 + d));
  zir::ZirContext context;
  // The peak is the running maximum 100, 120, 120, and the drawdown is the distance from it as a
  // fraction: 90 / 120 - 1 = -0.25.
  context.set_variable("~~~Equity", series({100, 120, 90}));
  // Two values for three dates: the last one is repeated before the collateral is added.
  context.set_variable("~~~Cash", series({10, 10}));
  // Four values for three dates, so the last is cut. Cash is written as the sum, 10 + 5 = 15 on
  // each date.
  context.set_variable("~~~Collateral", series({5, 5, 5, 5}));
  // Market values are stored per symbol under the name after the colon. ACME has none and is
  // missing from perTicker, while BOLT's four values are cut to three.
  context.set_variable("~~~MarketValue:BOLT", series({1, 2, 3, 4}));
  const JsonValue written = codec::to_json_value(portfolio_timeseries(context, dates, {"ACME", "BOLT"}));
  EXPECT_EQ(codec::to_json_text(written),
            R"({"dates":["2024-01-02T00:00:00+00:00","2024-01-03T00:00:00+00:00","2024-01-04T00:00:00+00:00"],)"
            R"("equityTotal":[100.0,120.0,90.0],"equityPeak":[100.0,120.0,120.0],"drawdownPct":[0.0,0.0,-0.25],)"
            R"("cash":[15.0,15.0,15.0],"borrowing":[0.0,0.0,0.0],"perTicker":[{"symbol":"BOLT","equity":[1.0,2.0,3.0]}]})");

  // A context without any variables gives zeros. The drawdown must also be 0 when the peak is 0; a
  // division there would give NaN, which is written as null.
  zir::ZirContext empty;
  const JsonValue none = codec::to_json_value(portfolio_timeseries(empty, dates, {"ACME"}));
  EXPECT_EQ(none["equityTotal"], JsonValue::parse("[0.0,0.0,0.0]"));
  EXPECT_EQ(none["drawdownPct"], JsonValue::parse("[0.0,0.0,0.0]"));
  EXPECT_FALSE(none.contains("perTicker")) << "no market value: no member";
  EXPECT_FALSE(none.contains("marginUsed"));
  EXPECT_FALSE(none.contains("leverage"));
}

// The bars come from the source tree, so the runs below are repeatable and need no network.
std::shared_ptr<zir::DataProvider> sample_bars() {
  return std::make_shared<zir::CsvDataProvider>(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "market");
}

// A complete run that works, from which the failure tests each change one member. The config, the
// tickers and the symbols name the same two, in the same order. Now lies well after the window,
// which the price chart's last bar depends on.
PortfolioChartRun acme_bolt_2020() {
  PortfolioChartRun run;
  run.script = kCrossover;
  run.config = JsonValue::parse(R"({"tickers":["ACME","BOLT"]})");
  run.settings.start = zir::make_utc(2020, 1, 1);
  run.settings.end = zir::make_utc(2020, 12, 31);
  run.tickers = {zir::Ticker::symbol("ACME"), zir::Ticker::symbol("BOLT")};
  run.symbols = {"ACME", "BOLT"};
  run.provider = sample_bars();
  run.candle_script = zir::Scripts().get("charts/Candles");
  run.now = kNow;
  return run;
}

TEST(PortfolioChartRun, ACrossoverOverTwoTickers) {
  // Must be created before the run, since it holds what is logged while it exists.
  CapturedLog log;
  const JsonValue payload = run_portfolio_chart(acme_bolt_2020());
  EXPECT_TRUE(log.has("get_portfolio_chart_data: running backtest keep_open_positions=false "
                      "extend_to_current_date=false ticker_count=2"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  // The order of the members is part of the expectation, with the price chart last.
  EXPECT_EQ(keys, (std::vector<std::string>{"timeseries", "graph", "trades", "price"}));
  const JsonValue& ts = payload["timeseries"];
  const std::size_t n = ts["dates"].size();
  // One date per weekday of 2020, which is 52 * 5 + 2 = 262.
  EXPECT_EQ(n, 262u);
  EXPECT_EQ(ts["dates"][0], "2020-01-01T00:00:00+00:00");
  // The series are drawn against the dates by position, so their lengths have to agree.
  for (const char* series : {"equityTotal", "equityPeak", "drawdownPct", "cash"}) EXPECT_EQ(ts[series].size(), n) << series;
  EXPECT_EQ(ts["equityTotal"][0], 100000.0);
  EXPECT_EQ(ts["perTicker"].size(), 2u);
  const JsonValue& trades = payload["trades"];
  ASSERT_GE(trades.size(), 4u);
  // Positions are not kept open in this run, so each opening event has its closing one and the
  // count is even.
  EXPECT_EQ(trades.size() % 2, 0u);
  EXPECT_EQ(payload["graph"]["lanes"].size(), 3u);
  // The price chart: the last trade's symbol with the library's candles.
  const JsonValue& price = payload["price"];
  EXPECT_EQ(price["symbol"], trades.back()["symbol"]);
  EXPECT_EQ(price["config"]["plots"][0]["name"], "OHLC");
  EXPECT_EQ(price["data"].back()["Date"], "20241231") << "a daily chart analysed to the present";
}

TEST(PortfolioChartRun, NoPriceChartLeavesTheOtherMembers) {
  // A price chart whose analysis fails (here through a broken candle
  // script) is left out; the backtest's members stay.
  PortfolioChartRun run = acme_bolt_2020();
  // Only the price chart uses this script; the strategy itself is unchanged and its backtest
  // succeeds.
  run.candle_script = "x = ;";
  CapturedLog log(log::Level::warn);
  const JsonValue payload = run_portfolio_chart(run);
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  // The price member is absent, not null.
  EXPECT_EQ(keys, (std::vector<std::string>{"timeseries", "graph", "trades"}));
  EXPECT_TRUE(log.has("Skipping single-ticker price chart: run_analysis failed"));
}

TEST(PortfolioChartRun, FailuresOfTheRun) {
  PortfolioChartRun broken = acme_bolt_2020();
  // Here the strategy's own script is broken. Unlike a failed price chart, this ends the whole run
  // with an error.
  broken.script = "Buy = ;";
  try {
    run_portfolio_chart(broken);
    // Reached only when nothing was thrown; without it the test would pass on a run that wrongly
    // succeeds.
    ADD_FAILURE() << "a script that does not parse fails the chart";
  } catch (const AppError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to parse script"), std::string::npos) << e.what();
  }
  PortfolioChartRun replay = acme_bolt_2020();
  // The script is valid and the failure comes from the config: leverage has to be a number, not
  // text.
  replay.config = JsonValue::parse(R"({"tickers":["ACME"],"leverage":"x"})");
  try {
    run_portfolio_chart(replay);
    ADD_FAILURE() << "a replay setting that does not read fails the chart";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "leverage must be a number");
  }
}

// Inputs for a daily chart of the first half of 2020. The events are passed as a pointer and not
// copied, so the vector has to outlive the inputs; null stands for a run without events.
PriceChartInputs price_inputs(std::vector<TradeEventJson>* events) {
  PriceChartInputs in;
  in.events = events;
  in.tickers = {zir::Ticker::symbol("ACME"), zir::Ticker::symbol("BOLT")};
  in.symbols = {"ACME", "BOLT"};
  in.provider = sample_bars();
  in.script = "x = C;";
  in.start = zir::make_utc(2020, 1, 1);
  in.end = zir::make_utc(2020, 6, 30);
  in.now = kNow;
  return in;
}

TEST(PortfolioPriceChart, WhichSymbolAndWhichRoute) {
  std::vector<TradeEventJson> events(2);
  events[0].symbol = "ACME";
  events[1].symbol = "BOLT";
  // The symbol is chosen in steps: the requested one, then that of the last event, then the first
  // of the list, and none when all are empty. Neither a requested symbol nor an event's has to be
  // in the list.
  EXPECT_EQ(price_chart_symbol(std::nullopt, {}, {"ACME", "BOLT"}), "ACME");
  EXPECT_EQ(price_chart_symbol(std::nullopt, events, {"ACME"}), "BOLT") << "the last trade's";
  EXPECT_EQ(price_chart_symbol(std::string("ACME"), events, {"BOLT"}), "ACME");
  EXPECT_FALSE(price_chart_symbol(std::nullopt, {}, {}));

  PriceChartInputs live = price_inputs(&events);
  // The script is broken on purpose: if the live bars did not bypass the analysis, no chart would
  // come back.
  live.script = "this would not parse";
  // The second bar has no high. It is written as null and the bar stays in the data.
  live.live_bars = {LiveChartBar{1, 2, 0.5, 1.5, 7, zir::make_utc(2024, 3, 11, 13, 30)},
                    LiveChartBar{1.5, NAN, 1, 2, 9, zir::make_utc(2024, 3, 11, 13, 35)}};
  const auto candles = portfolio_price_chart(live);
  ASSERT_TRUE(candles) << "no script runs with live bars";
  EXPECT_EQ(codec::to_json_text(*candles),
            R"({"symbol":"BOLT","data":[{"Date":"2024-03-11T13:30:00+00:00","Open":1.0,"High":2.0,"Low":0.5,)"
            R"("Close":1.5,"Volume":7},{"Date":"2024-03-11T13:35:00+00:00","Open":1.5,"High":null,"Low":1.0,)"
            R"("Close":2.0,"Volume":9}],"config":{"plots":[{"data":["Open","High","Low","Close"],"name":"OHLC",)"
            R"("colorHex":null,"color":null,"styles":["Candle"],"xShift":0,"zOrder":0,"width":1}]}})");

  // No events and no live bars, so the first ticker is charted through the analysis.
  const auto daily = portfolio_price_chart(price_inputs(nullptr));
  ASSERT_TRUE(daily);
  EXPECT_EQ((*daily)["symbol"], "ACME");
  // The window ends in June 2020 and now is in 2026; the last bar of 2024 shows that the window's
  // end was not used.
  EXPECT_EQ((*daily)["data"].back()["Date"], "20241231") << "a past daily window runs to now";
  EXPECT_EQ((*daily)["timezone"], "UTC");

  // The same inputs with five minute bars over two days of March 2024, to show the other rule for
  // the end.
  PriceChartInputs intraday = price_inputs(nullptr);
  intraday.bar_size = zir::BarSize::Kind::Minute5;
  intraday.start = zir::make_utc(2024, 3, 4);
  intraday.end = zir::make_utc(2024, 3, 6);
  const auto five = portfolio_price_chart(intraday);
  ASSERT_TRUE(five);
  // The end is midnight at the start of 6 March, so the last bar belongs to the 5th. The first
  // eight characters are the day without the time.
  EXPECT_EQ((*five)["data"].back()["Date"].get<std::string>().substr(0, 8), "20240305") << "intraday: the window's end";
}

TEST(PortfolioPriceChart, ZoneOfTheMatchingTickerAndAFailedAnalysis) {
  // A full contract with an exchange, from which a zone can be derived; a ticker made of a symbol
  // alone gives UTC.
  const zir::Ticker apple = zir::IbContract{"AAPL", 265598, "STK", "NASDAQ", "USD", std::nullopt};
  // The ticker is matched without regard to case.
  EXPECT_EQ(price_chart_timezone({zir::Ticker::symbol("MSFT"), apple}, "aapl"), "US/Eastern");
  // The plain AAPL comes first and gives UTC; the contract behind it, which has a zone, is not
  // considered.
  EXPECT_EQ(price_chart_timezone({zir::Ticker::symbol("AAPL"), apple}, "aapl"), "UTC") << "only the first match is asked";
  // No ticker matches, so UTC is used.
  EXPECT_EQ(price_chart_timezone({apple}, "MSFT"), "UTC");

  CapturedLog log(log::Level::warn);
  PriceChartInputs broken = price_inputs(nullptr);
  broken.script = "x = ;";
  // A failed analysis gives an empty result and a warning instead of an exception, which lets
  // run_portfolio_chart leave the price member out.
  EXPECT_FALSE(portfolio_price_chart(broken));
  EXPECT_TRUE(log.has("Skipping single-ticker price chart: run_analysis failed symbol=ACME bar_size=\"1 day\""))
      << (log.lines.empty() ? "" : log.lines[0]);
}

}  // namespace
}  // namespace quenlor::app
