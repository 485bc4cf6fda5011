// The financial chart data over fake sources: the checks before any
// attempt, the attempt order and the payload of the first source that
// serves.
#include "app/financial/chart_data.h"

#include <gtest/gtest.h>

#include "app/shell/app_error.h"
#include "recording_provider.h"
#include "support/captured_log.h"
#include "support/temp_folder.h"
#include "zir/scripts/scripts.h"

namespace {

using namespace quenlor::app::financial;
using chart_testing::bars_at;
using chart_testing::RecordingProvider;
using quenlor::codec::JsonValue;

// Runs financial_chart_data over recording fakes and checks either the error text or the JSON
// payload it returns. The fixture's ChartSources callbacks read the fixture's own fields, so a
// test sets those fields first and makes the call afterwards. A request has to pass the checks on
// its arguments before it goes to one source after another until one serves. When none does, the
// failures are joined into a single message in attempt order. The daily source works from the
// start, while both broker slots begin empty.
constexpr std::int64_t kMar1 = 1'709'251'200;  // 2024-03-01 00:00 UTC

struct ChartData : ::testing::Test {
  test_support::TempFolder folder;
  zir::Scripts scripts;
  std::shared_ptr<RecordingProvider> vesko = std::make_shared<RecordingProvider>();
  // A null tws or futu is a broker that was never set up. Whether TWS is connected is a separate
  // answer, so a test that wants TWS used sets tws_connected as well.
  std::shared_ptr<RecordingProvider> tws;
  std::shared_ptr<RecordingProvider> futu;
  bool tws_connected = false;
  // Non-empty text makes the vesko callback throw it as an AppError instead of returning the
  // provider.
  std::string vesko_failure;
  ChartSources sources;

  // The callbacks capture this and look at the fields when called, not when built, so a test may
  // replace vesko, tws or futu after the constructor has run.
  ChartData() {
    sources.with_scripts = [this](const std::function<void(const zir::Scripts&)>& body) {
      body(scripts);
      return true;
    };
    sources.tws = [this] { return tws; };
    sources.tws_connected = [this] { return tws_connected; };
    sources.futu = [this] { return futu; };
    sources.credentials = [] { return std::optional<Credentials>(); };
    sources.vesko = [this](const std::filesystem::path&) -> std::shared_ptr<zir::DataProvider> {
      if (!vesko_failure.empty()) throw quenlor::app::AppError(vesko_failure);
      return vesko;
    };
    sources.cache_base = folder.path();
    sources.index_file = QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json";
    // A fixed clock keeps requests without dates from depending on the day the tests run.
    sources.now = [] { return zir::make_utc(2025, 6, 2, 12); };
    // Offsets of 0, 1 and 4 days put the three bars on 1, 2 and 5 March 2024.
    vesko->answer_all(bars_at({kMar1, kMar1 + 86'400, kMar1 + 4 * 86'400}, 100));
  }

  static GrafynRequest request(std::string symbol, std::string bar_size = "1 day") {
    GrafynRequest r;
    r.symbol = std::move(symbol);
    r.bar_size = std::move(bar_size);
    r.series = "Candles";
    r.indicators = JsonValue::object();
    return r;
  }
  // Only AppError becomes text; an exception of another type escapes and fails the test. When the
  // result is "no error" the chart has really run, so the fakes have recorded its requests.
  std::string failure(const GrafynRequest& r) {
    try {
      financial_chart_data(r, sources);
    } catch (const quenlor::app::AppError& e) {
      return e.what();
    }
    return "no error";
  }
  JsonValue chart(const GrafynRequest& r) { return JsonValue::parse(financial_chart_data(r, sources)); }
};

// One request is repaired a field at a time. Each message therefore shows that the check before it
// now passes, and the faults still left in the request show which check comes first.
TEST_F(ChartData, ChecksBeforeAnyAttemptInTheirOrder) {
  GrafynRequest r = request("   ", "1 Day");
  EXPECT_EQ(failure(r), "Unsupported bar size") << "the bar size before the symbol";
  r.bar_size = "1 day";
  // The symbol is still blank here, so a date error proves that the dates are checked before the
  // symbol.
  r.start = "2024/01/01";
  r.end = "2024-02-01";
  EXPECT_EQ(failure(r), "Invalid date format '2024/01/01': input contains invalid characters");
  r.start.reset();
  EXPECT_EQ(failure(r), "Missing symbol") << "one date alone is ignored";
  r.symbol = "ACME";
  r.indicators = nullptr;
  EXPECT_EQ(failure(r), "Invalid indicators object");
  r.custom_zir_script = "x = 1;";
  EXPECT_EQ(chart(r)["provider"], "vesko") << "with a custom script the overlays may be missing";
  // The custom script is still set: it excuses missing overlays but not malformed ones.
  r.indicators = JsonValue::parse(R"({"a": [{"id": 3}]})");
  EXPECT_EQ(failure(r).rfind("Invalid indicator instance: ", 0), 0u);
  GrafynRequest k = request("ACME");
  // The name is trimmed and put in lower case before it is looked up, as the message shows.
  k.provider = " Kraken";
  EXPECT_EQ(failure(k), "Unsupported provider: kraken");
  EXPECT_TRUE(vesko->requests().size() == 1u) << "only the custom-script chart ran";
}

TEST_F(ChartData, IntradayNeedsABrokerAndNamedBrokersNeedTheirSlot) {
  GrafynRequest r = request("ACME", "5 mins");
  EXPECT_EQ(failure(r), "Intraday bar sizes require IB TWS or Futu OpenD to be connected");
  // Naming a broker gets past the general intraday message and reaches that broker's empty slot,
  // and only its own error is listed.
  r.provider = "tws";
  EXPECT_EQ(failure(r), "No provider could serve the request. Errors: Tws: TWS provider not initialized");
  r.provider = "futu";
  EXPECT_EQ(failure(r), "No provider could serve the request. Errors: Futu: Futu provider not initialized");
  vesko_failure = "not signed in";
  GrafynRequest daily = request("ACME");
  EXPECT_EQ(failure(daily), "No provider could serve the request. Errors: Vesko: not signed in");
  // vesko_failure is still set, yet the folder message wins, because the cache folder is checked
  // before the vesko callback is called.
  sources.cache_base.reset();
  EXPECT_EQ(failure(daily),
            "No provider could serve the request. Errors: Vesko: no cache folder (home and working directory unknown)");
}

TEST_F(ChartData, TheIntradayWindowIsClamped) {
  CapturedLog log;
  tws = std::make_shared<RecordingProvider>();
  tws_connected = true;
  GrafynRequest r = request("ACME", "1 min");
  // The end date counts as a whole day, so the window closes at 2024-03-02 00:00. One-minute bars
  // are held to 7 days, which moves the start from 1 January to 24 February.
  r.start = "2024-01-01";
  r.end = "2024-03-01";
  // The bar is at 14:30 UTC, which is 09:30 in US/Eastern on that date (UTC-5).
  tws->answer_all(bars_at({kMar1 + 14 * 3600 + 1800}, 10, zir::BarSize::Kind::Minute1));
  const JsonValue payload = chart(r);
  const auto lines = log.containing("Grafyn request: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("symbol='ACME' bar_size='1 min' intraday=true tws_connected=true futu_connected=false "
                          "start=2024-02-24 00:00:00 UTC end=2024-03-02 00:00:00 UTC"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(payload["provider"], "tws");
  EXPECT_EQ(payload["timezone"], "US/Eastern");
  EXPECT_EQ(payload["data"][0]["Date"], "20240301 09:30:00 US/Eastern");
  EXPECT_EQ(payload["contract"]["ib"]["conId"], 900002);
  EXPECT_EQ(payload["contract"]["ib"]["primaryExchange"], "SMART");

  // The two instants are passed in reverse order and come back with the earlier one first.
  const auto clamped = clamp_intraday_date_range(zir::BarSize::hours(1), zir::make_utc(2024, 3, 1),
                                                 zir::make_utc(2023, 1, 1));
  EXPECT_EQ(clamped.first, zir::make_utc(2023, 9, 3)) << "180 days before the later instant";
  EXPECT_EQ(clamped.second, zir::make_utc(2024, 3, 1));
  // These instants are only 10 days apart, within what 45-minute bars allow, so nothing is cut.
  const auto close = clamp_intraday_date_range(zir::BarSize::minutes(45), zir::make_utc(2024, 3, 1),
                                               zir::make_utc(2024, 2, 20));
  EXPECT_EQ(close.first, zir::make_utc(2024, 2, 20)) << "never earlier than the earlier instant";
}

TEST_F(ChartData, HongKongSymbolsTryFutuFirst) {
  CapturedLog log;
  tws = std::make_shared<RecordingProvider>();
  futu = std::make_shared<RecordingProvider>();
  tws_connected = true;
  // Futu reads the text before the dot as a market, and 0700 is none; TWS finds no index entry.
  // Neither fake is asked for bars.
  EXPECT_EQ(failure(request("0700.HK", "5 mins")),
            "No provider could serve the request. Errors: Futu: Unsupported futu market prefix: 0700 | "
            "Tws: Unable to resolve IB contract from local symbol index");
  // Both attempts are logged although neither got as far as a ticker.
  const auto attempts = log.containing("Grafyn provider attempt: ");
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_NE(attempts[0].find("Grafyn provider attempt: Futu"), std::string::npos);
  EXPECT_NE(attempts[1].find("Grafyn provider attempt: Tws"), std::string::npos);
}

TEST_F(ChartData, AFailedRunFallsToTheNextSource) {
  // The callback returns this new fake because it reads the field on each call.
  vesko = std::make_shared<RecordingProvider>();  // answers nothing: the run fails
  tws = std::make_shared<RecordingProvider>();
  tws->answer_all(bars_at({kMar1}, 5));
  tws_connected = true;
  GrafynRequest r = request("ACME");
  r.provider = "Yahoo";
  const JsonValue payload = chart(r);
  EXPECT_EQ(payload["provider"], "tws");
  EXPECT_EQ(vesko->requests().size(), 1u) << "the data service was tried first";
}

TEST_F(ChartData, ADailyChartOverTheDataService) {
  GrafynRequest r = request("ACME");
  r.start = "2024-03-01";
  r.end = "2024-03-05";
  r.indicators = JsonValue::parse(R"({"main": [{"id": "EMA1", "instanceKey": "e", "params": {}}]})");
  const JsonValue payload = chart(r);
  // The keys are compared as a list, so their order in the payload is part of the check.
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "config", "provider", "timezone", "contract"}));
  EXPECT_EQ(payload["provider"], "vesko");
  EXPECT_EQ(payload["timezone"], "US/Eastern");
  EXPECT_TRUE(payload["contract"].is_null());
  ASSERT_EQ(payload["data"].size(), 3u);
  EXPECT_EQ(payload["data"][0]["Date"], "20240301");
  EXPECT_EQ(payload["data"][0]["Close"], 100.0);
  EXPECT_GE(payload["config"]["plots"].size(), 3u) << "candles, volume and the EMA";
  const auto requests = vesko->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].ticker, zir::Ticker::symbol("ACME"));
  EXPECT_TRUE(requests[0].use_rth) << "regular hours unless asked otherwise for a stock";
}

}  // namespace
