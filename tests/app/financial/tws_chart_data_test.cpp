// The chart of one contract straight from the TWS provider.
#include "app/tws/chart_data.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"
#include "recording_provider.h"
#include "zir/scripts/scripts.h"

namespace {

using namespace quenlor::app::tws;
using chart_testing::bars_at;
using chart_testing::RecordingProvider;
using quenlor::codec::JsonValue;

// Midnight UTC on 1 March 2024, in seconds, plus 14 hours and 30 minutes.
constexpr std::int64_t kMar1At1430 = 1'709'251'200 + 14 * 3600 + 1800;

struct TwsChart : ::testing::Test {
  zir::Scripts scripts;
  std::shared_ptr<RecordingProvider> tws = std::make_shared<RecordingProvider>();
  TwsChartSources sources;

  // Both callbacks reach the fixture through `this`, so a test can replace `sources.tws` alone.
  // The provider answers with two five-minute bars at a price of 50, at 14:30 and 14:35 UTC.
  TwsChart() {
    sources.with_scripts = [this](const std::function<void(const zir::Scripts&)>& body) {
      body(scripts);
      return true;
    };
    sources.tws = [this]() -> std::shared_ptr<zir::DataProvider> { return tws; };
    tws->answer_all(bars_at({kMar1At1430, kMar1At1430 + 300}, 50, zir::BarSize::Kind::Minute5));
  }
  // A request that succeeds as it stands. Tests change single fields of it, so an error can be
  // traced to that change.
  static TwsChartRequest request() {
    TwsChartRequest r;
    r.contract = JsonValue::parse(
        R"({"symbol": "AAPL", "conId": 265598, "secType": "STK", "currency": "USD", "primaryExchange": "NASDAQ"})");
    r.bar_size = "5 mins";
    r.series = "Line";
    r.indicators = JsonValue::object();
    return r;
  }
  // Returns the message of an AppError, or "no error" when the chart is made, so a missing failure
  // shows up in the comparison.
  std::string failure(const TwsChartRequest& r) {
    try {
      tws_chart_data(r, sources);
    } catch (const quenlor::app::AppError& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(TwsChart, ErrorsInTheirOrder) {
  TwsChartRequest r = request();
  r.indicators = nullptr;
  r.contract = "not an object";
  EXPECT_EQ(failure(r), "Invalid indicators object") << "before the contract is looked at";
  r.indicators = JsonValue::object();
  EXPECT_EQ(failure(r), "Invalid contract object");
  // The fields are checked in the order symbol, conId, secType, currency, primaryExchange, and the
  // first one at fault is named. A conId has to be a JSON integer: 8314.0 and "8314" count as
  // missing.
  struct Case {
    const char* contract;
    const char* error;
  } cases[] = {
      {R"({"conId": 1})", "Missing symbol"},
      {R"({"symbol": "A", "conId": 8314.0})", "Missing conId"},
      {R"({"symbol": "A", "conId": "8314"})", "Missing conId"},
      {R"({"symbol": "A", "conId": 1})", "Missing secType"},
      {R"({"symbol": "A", "conId": 1, "secType": "STK", "primaryExchange": "X", "description": "d"})",
       "Missing currency"},
      {R"({"symbol": "A", "conId": 1, "secType": "STK", "currency": "USD"})", "Missing primaryExchange"},
  };
  for (const auto& c : cases) {
    r.contract = JsonValue::parse(c.contract);
    EXPECT_EQ(failure(r), c.error) << c.contract;
  }
  r = request();
  // Two faults at once, a bar size that is not the accepted "5 mins" and no provider, to show
  // which is reported first. The valid request after it then reaches the provider check.
  r.bar_size = "5 minutes";
  sources.tws = [] { return std::shared_ptr<zir::DataProvider>(); };
  EXPECT_EQ(failure(r), "Unsupported bar size") << "the bar size before the provider";
  EXPECT_EQ(failure(request()), "TWS provider not initialized");
}

TEST_F(TwsChart, TheContractTicker) {
  JsonValue contract = request().contract;
  // A description that is not a string is dropped without an error, unlike the required fields.
  contract["description"] = 42;
  const auto ticker = tws_contract_ticker(contract);
  const auto* ib = ticker.if_ib_contract();
  // Asserted because the pointer is null for a ticker of another kind, and the next lines read
  // through it.
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(ib->primary_exchange, "NASDAQ") << "taken as it is";
  EXPECT_FALSE(ib->description);
}

TEST_F(TwsChart, UtcClockTextsOverTheFixedWindow) {
  const JsonValue payload = JsonValue::parse(tws_chart_data(request(), sources));
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "config"}));
  ASSERT_EQ(payload["data"].size(), 2u);
  // 14:30 UTC is 09:30 in New York, but the hour is not converted: the text keeps 14:30 and adds
  // the zone name.
  EXPECT_EQ(payload["data"][0]["Date"], "20240301 14:30:00 US/Eastern") << "UTC clock, fixed name";
  const auto requests = tws->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().end_date, zir::make_utc(2024, 12, 1));
  // The start may lie before 1 January, but not after it; the end above is exact.
  EXPECT_LE(requests.back().start_date, zir::make_utc(2024, 1, 1));
  EXPECT_EQ(requests.back().ticker.if_ib_contract()->contract_id, 265598);

  TwsChartRequest daily = request();
  daily.bar_size = "1 day";
  // The bar still starts at 14:30, but a daily chart writes the date without a time.
  EXPECT_EQ(JsonValue::parse(tws_chart_data(daily, sources))["data"][0]["Date"], "20240301");
}

TEST_F(TwsChart, ACustomScriptReplacesTheOverlays) {
  TwsChartRequest r = request();
  // Not an object, which is refused without a custom script. With one, the indicators are not
  // looked at.
  r.indicators = "x";
  r.custom_zir_script = "Plot(Close * 2, \"Twice\", colorRed);";
  const JsonValue payload = JsonValue::parse(tws_chart_data(r, sources));
  std::vector<std::string> names;
  for (const auto& s : payload["config"]["plots"]) names.push_back(s["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "OHLC"), names.end()) << "the candle chart, though series is Line";
  EXPECT_NE(std::find(names.begin(), names.end(), "Twice"), names.end());
  // The script doubles the close of 50, and its result is a column of the row under the name of
  // the plot.
  EXPECT_EQ(payload["data"][0]["Twice"], 100.0);
}

}  // namespace
