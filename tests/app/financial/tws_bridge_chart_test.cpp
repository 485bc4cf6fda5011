// The chart commands over the real TWS provider and the fake bridge: the
// TWS chart asks for its fixed window, and an overnight stock chart merges
// the bars the bridge answers per primary exchange.
#include <gtest/gtest.h>

#include "../../zir/bridge/bridge_fixtures.h"
#include "app/financial/chart_data.h"
#include "app/financial/combined_sessions.h"
#include "app/tws/chart_data.h"
#include "zir/scripts/scripts.h"

namespace zir::bridge_test {
namespace {

using quenlor::codec::JsonValue;

// The close sets the other prices: 10 gives open 10, high 11 and low 9. Different closes let a
// test tell which rule a bar came from.
json hist_bar(const std::string& date, double close) {
  return {{"Date", date}, {"Open", close}, {"High", close + 1}, {"Low", close - 1}, {"Close", close}, {"Volume", 100}};
}

// Bars for requests whose contract has `exchange` as primary exchange (a
// stock routed to SMART carries none: empty matches any bar request).
json bars_for(const std::string& exchange, const json& bars) {
  json on = {{"type", "ReqHistoricalBars"}};
  // The condition is added just for a named exchange. Matching on an empty string would ask for
  // something else than leaving the field out.
  if (!exchange.empty()) on["contract.primary_exchange"] = exchange;
  return {{"on", on}, {"publish", {{{"topic", "ibtws:hist:${req_id}"}, {"json", bars}}}}};
}

class TwsBridgeChart : public BridgeTest {
 protected:
  zir::Scripts scripts;
  // Gives the chart code access to the scripts by calling it back with them; true tells it that
  // the library was there. The callable points to the fixture and may not outlive it.
  auto library() {
    return [this](const std::function<void(const zir::Scripts&)>& body) {
      body(scripts);
      return true;
    };
  }
};

TEST_F(TwsBridgeChart, TheTwsChartAsksForItsFixedWindow) {
  const auto bridge = start_bridge({{"bridge", "tws"},
                                    {"rules", {bars_for("", json::array({hist_bar("20240301", 10),
                                                                               hist_bar("20240304", 11)}))}}});
  std::shared_ptr<DataProvider> provider = connected_provider(*bridge);
  // The lambda refers to the local `provider`, which therefore has to live as long as `sources` is
  // used.
  quenlor::app::tws::TwsChartSources sources{library(), [&] { return provider; }};
  quenlor::app::tws::TwsChartRequest request;
  request.contract = JsonValue::parse(
      R"({"symbol": "AAPL", "conId": 265598, "secType": "STK", "currency": "USD", "primaryExchange": "NASDAQ"})");
  request.bar_size = "1 day";
  request.series = "Candles";
  request.indicators = JsonValue::object();
  const JsonValue payload = JsonValue::parse(quenlor::app::tws::tws_chart_data(request, sources));
  ASSERT_EQ(payload["data"].size(), 2u) << payload.dump();
  EXPECT_EQ(payload["data"][1]["Date"], "20240304");
  const auto log = command_log(*bridge);
  // Asserted, not just expected, because the lines below read the last entry of the log.
  ASSERT_FALSE(log.empty());
  // The end of the window is fixed at 1 December 2024. The bars are from March, so it is taken
  // neither from them nor from today's date.
  EXPECT_EQ(log.back()["historical_bars"]["end_date_time"], "20241201-00:00:00") << log.back().dump();
  EXPECT_EQ(log.back()["contract"]["conid"], 265598);
}

TEST_F(TwsBridgeChart, OvernightBarsMergeWithSmartsThroughTheChart) {
  // The rule without an exchange matches the OVERNIGHT request too, so the specific rule is listed
  // ahead of it. Both rules have a bar at 09:30, with closes 51 and 100, to show which one the
  // merge keeps.
  const auto bridge = start_bridge(
      {{"bridge", "tws"},
       {"rules",
        {bars_for("OVERNIGHT", json::array({hist_bar("20240301 02:00:00 US/Eastern", 50),
                                            hist_bar("20240301 09:30:00 US/Eastern", 51)})),
         bars_for("", json::array({hist_bar("20240301 09:30:00 US/Eastern", 100),
                                   hist_bar("20240301 10:00:00 US/Eastern", 101)}))}}});
  std::shared_ptr<DataProvider> provider = connected_provider(*bridge);
  quenlor::app::financial::ChartSources sources;
  sources.with_scripts = library();
  sources.tws = [&] { return provider; };
  sources.tws_connected = [] { return true; };
  sources.cache_base = cache_.path();
  // The sample index has ACME together with its broker contract.
  sources.index_file = QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json";
  // A fixed clock, one day after the requested date, keeps the whole range in the past whenever
  // the test runs.
  sources.now = [] { return make_utc(2024, 3, 2); };
  quenlor::app::financial::GrafynRequest request;
  request.provider = "tws";
  request.symbol = "ACME";
  request.bar_size = "30 mins";
  request.series = "Candles";
  request.indicators = JsonValue::object();
  request.use_rth = false;
  request.overnight = true;
  request.start = "2024-03-01";
  request.end = "2024-03-01";
  const JsonValue payload = JsonValue::parse(quenlor::app::financial::financial_chart_data(request, sources));
  std::vector<std::string> rows;
  for (const auto& row : payload["data"]) rows.push_back(row["Date"].get<std::string>() + " " + row["Close"].dump());
  // The 02:00 bar exists overnight alone and is kept. At 09:30 the SMART bar wins, 100 over 51,
  // and the rows come out in time order.
  EXPECT_EQ(rows, (std::vector<std::string>{"20240301 02:00:00 US/Eastern 50.0", "20240301 09:30:00 US/Eastern 100.0",
                                            "20240301 10:00:00 US/Eastern 101.0"}))
      << payload.dump().substr(0, 400);
  std::vector<std::string> exchanges;
  for (const auto& line : command_log(*bridge)) {
    // The log also holds other commands, which are passed over. A contract without a primary
    // exchange is shown as (SMART).
    if (line.contains("historical_bars")) exchanges.push_back(line["contract"].value("primary_exchange", "(SMART)"));
  }
  EXPECT_EQ(exchanges, (std::vector<std::string>{"(SMART)", "OVERNIGHT"})) << "SMART first, then OVERNIGHT";
}

}  // namespace
}  // namespace zir::bridge_test
