// The Yahoo history provider against a local fake of the chart endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "history_test_support.h"
#include "support/fake_http_server.h"
#include "zir/history/yahoo_data_provider.h"

namespace zir {
namespace {

using history_testing::EnvOverride;
using history_testing::thrown_text;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;
using namespace std::chrono_literals;

// These three are defined ahead of kChart because kChart is put together from them at start-up,
// and variables at namespace scope in one file are initialised in order of definition. kMar1 is
// 1709303400, the same number that later tests spell out in their JSON.
const std::int64_t kMar1 = unix_seconds(make_utc(2024, 3, 1, 14, 30));
const std::int64_t kMar4 = unix_seconds(make_utc(2024, 3, 4, 14, 30));
const std::int64_t kMar5 = unix_seconds(make_utc(2024, 3, 5, 14, 30));

// A chart answer of three daily quotes with a 2-for-1 split on 4 March.
const std::string kChart = R"({"chart":{"result":[{"meta":{"symbol":"AAPL"},"timestamp":[)" + std::to_string(kMar1) + "," +
                           std::to_string(kMar4) + "," + std::to_string(kMar5) +
                           R"(],"events":{"splits":{")" + std::to_string(kMar4) + R"(":{"date":)" +
                           std::to_string(kMar4) +
                           R"(,"numerator":2,"denominator":1,"splitRatio":"2:1"}}},"indicators":{"quote":[{)"
                           R"("open":[10,5,6],"high":[11,6,7],"low":[9,4,5],"close":[10,5,6],"volume":[3,100,null]}],)"
                           R"("adjclose":[{"adjclose":[4.5,5,null]}]}}],"error":null}})";

// The status is separate from the body so that a case can send a JSON error body with a 404. The
// body is taken by value and moved into the reply.
FakeReply chart_reply(std::string body, int status = 200) {
  return FakeReply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

// The default window, midnight on 1 March to midnight on 6 March, covers the three quotes of
// kChart, so a test names only what it varies.
DataRequest yahoo_request(std::string symbol, AdjustType adjust = AdjustType::Split, BarSize size = BarSize::Kind::Daily,
                          UtcDateTime end = make_utc(2024, 3, 6)) {
  return DataRequest{Ticker::symbol(std::move(symbol)), make_utc(2024, 3, 1), end, size, adjust, false, std::nullopt};
}

// Returns the first value under the name. The marker "<absent>" keeps a parameter that was not
// sent apart from one sent with an empty value, and shows up readably in a failed comparison.
std::string param(const RecordedRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.query) {
    if (key == name) return value;
  }
  return "<absent>";
}

// GoogleTest builds a new fixture for each test, so routes and recorded requests do not carry
// over. Tests that need a different reply per case on the same path create their own server
// instead of using server_.
class YahooProvider : public ::testing::Test {
 protected:
  // Points the provider at the given fake, which has to stay alive as long as the provider is
  // asked for data.
  YahooDataProvider make(const FakeHttpServer& server) {
    YahooProviderSettings settings;
    settings.base_url = server.base_url();
    settings.http.request_timeout = 1500ms;  // generous for loaded sanitizer runs, still well under the slow reply
    return YahooDataProvider(settings);
  }
  FakeHttpServer server_;
};

// One answer is read under three adjustments. The delivered prices are already split-adjusted, so
// Split passes them through, None undoes the split for bars before 4 March (10 * 2 = 20, while the
// bar of 4 March stays 5), and SplitAndDividend scales by adjusted close over close (4.5 / 10 on
// the first bar, open included). The null volume of the last bar becomes 0 and the bar is kept.
TEST_F(YahooProvider, AdjustmentsOfTheAnswer) {
  server_.route("GET", "/v8/finance/chart/AAPL", chart_reply(kChart));
  const YahooDataProvider provider = make(server_);
  struct Case {
    AdjustType adjust;
    std::vector<double> close;
    std::vector<double> open;
    std::vector<std::int64_t> volume;
  };
  const std::vector<Case> cases = {
      // Before the split: prices doubled, volume halved (3 / 2 = 1.5 -> 2).
      {AdjustType::None, {20, 5, 6}, {20, 5, 6}, {2, 100, 0}},
      {AdjustType::Split, {10, 5, 6}, {10, 5, 6}, {3, 100, 0}},
      // adjclose / close; a missing adjusted close keeps the price.
      {AdjustType::SplitAndDividend, {4.5, 5, 6}, {4.5, 5, 6}, {3, 100, 0}},
  };
  for (const Case& c : cases) {
    const SharedTickerData data = provider.get_ticker_data(yahoo_request("AAPL", c.adjust));
    // Vectors of doubles are compared exactly, without a tolerance, so a change in the order of
    // the arithmetic can show up here.
    EXPECT_EQ(data->close.to_f64_vector(), c.close);
    EXPECT_EQ(data->open.to_f64_vector(), c.open);
    EXPECT_EQ(data->volume.to_i64_vector(), c.volume);
    // The times stay those of the answer, in whole seconds since the epoch, whatever the
    // adjustment.
    EXPECT_EQ(data->dates.to_i64_vector(), (std::vector<std::int64_t>{kMar1, kMar4, kMar5}));
    EXPECT_EQ(data->adjust_type, c.adjust);
  }
  // Fetched afresh every time.
  EXPECT_EQ(server_.request_count(), 3U);
  const RecordedRequest request = server_.requests()[0];
  EXPECT_EQ(param(request, "interval"), "1d");
  // period1 is the start of the requested window, midnight on 1 March (1709251200), not the time
  // of the first quote.
  EXPECT_EQ(param(request, "period1"), std::to_string(unix_seconds(make_utc(2024, 3, 1))));
  EXPECT_EQ(param(request, "events"), "div|split|capitalGains");
  EXPECT_FALSE(request.has_header("Authorization"));
}

// The first bar has close 0 and adjusted close 7, so no ratio can be formed and open 1 and close 0
// stay as delivered. The second has 1 / 2 = 0.5, which turns open 2 into 1 and close 2 into 1. The
// two equal opens thus come about in different ways.
TEST_F(YahooProvider, ZeroOrMissingCloseKeepsDeliveredPrices) {
  server_.route("GET", "/v8/finance/chart/Z", chart_reply(
      R"({"chart":{"result":[{"timestamp":[1709303400,1709389800],"indicators":{"quote":[{"open":[1,2],"high":[1,2],)"
      R"("low":[1,2],"close":[0,2],"volume":[1,1]}],"adjclose":[{"adjclose":[7,1]}]}}],"error":null}})"));
  const SharedTickerData data = make(server_).get_ticker_data(yahoo_request("Z", AdjustType::SplitAndDividend));
  EXPECT_EQ(data->open.to_f64_vector(), (std::vector<double>{1, 1}));
  EXPECT_EQ(data->close.to_f64_vector(), (std::vector<double>{0, 1}));
}

TEST_F(YahooProvider, IntervalsAndWindow) {
  struct Case {
    BarSize size;
    const char* interval;
  };
  // Sizes given as a kind and as a count of minutes must agree. The sizes here without an interval
  // of their own, 10 minutes, 3 hours and 4 hours, are asked for as "1h", so for 10 minutes the
  // request is coarser than the size wanted.
  const std::vector<Case> cases = {
      {BarSize::Kind::Minute1, "1m"},  {BarSize::Kind::Minute5, "5m"},  {BarSize::Kind::Minute15, "15m"},
      {BarSize::Kind::Minute30, "30m"}, {BarSize::minutes(1), "1m"},     {BarSize::minutes(15), "15m"},
      {BarSize::minutes(10), "1h"},     {BarSize::Kind::Hour1, "1h"},    {BarSize::Kind::Hour4, "1h"},
      {BarSize::hours(3), "1h"},        {BarSize::Kind::Daily, "1d"},    {BarSize::Kind::Weekly, "1wk"},
      {BarSize::Kind::Monthly, "1mo"},
  };
  server_.route("GET", "/v8/finance/chart/AAPL", chart_reply(kChart));
  const YahooDataProvider provider = make(server_);
  for (const Case& c : cases) {
    // The same daily answer serves every size, since only the query is under test and the returned
    // bars are ignored.
    provider.get_ticker_data(yahoo_request("AAPL", AdjustType::Split, c.size));
    EXPECT_EQ(param(server_.requests().back(), "interval"), c.interval) << c.size.diagnostic();
  }
  // Start and end are both midnight on 1 March, which would leave an empty window, so period2 goes
  // out one day later, as 1709337600. The request after it ends at 16:00 the same day and its end
  // is sent unchanged, as 1709308800.
  provider.get_ticker_data(yahoo_request("AAPL", AdjustType::Split, BarSize::Kind::Daily, make_utc(2024, 3, 1)));
  EXPECT_EQ(param(server_.requests().back(), "period2"), std::to_string(unix_seconds(make_utc(2024, 3, 2))));
  provider.get_ticker_data(yahoo_request("AAPL", AdjustType::Split, BarSize::Kind::Daily, make_utc(2024, 3, 1, 16)));
  EXPECT_EQ(param(server_.requests().back(), "period2"), std::to_string(unix_seconds(make_utc(2024, 3, 1, 16))));
}

TEST_F(YahooProvider, RepliesOfTheService) {
  struct Case {
    const char* name;
    FakeReply reply;
    // Only the beginning of the expected text, so that endings which vary, such as the detail
    // after "not JSON: ", are not pinned down.
    std::string error;
  };
  // A result is present but has no timestamps and an empty quote object. That counts as no data
  // for the symbol, not as a parse failure.
  const std::string no_quotes = R"({"chart":{"result":[{"meta":{},"indicators":{"quote":[{}]}}],"error":null}})";
  const std::vector<Case> cases = {
      {"empty", chart_reply(no_quotes), "Runtime error: No data available for symbol: AAPL"},
      {"no result", chart_reply(R"({"chart":{"result":[],"error":null}})"), "Runtime error: No data available for symbol: AAPL"},
      {"404", chart_reply(R"({"chart":{"result":null,"error":{"code":"Not Found","description":"No data found, symbol may be delisted"}}})", 404),
       "Runtime error: Failed to get quote history: Yahoo Finance answered 404 Not Found: Not Found: No data found, symbol may be delisted"},
      {"500", FakeReply{.status = 500, .body = "upstream"},
       "Runtime error: Failed to get quote history: Yahoo Finance answered 500 Internal Server Error: upstream"},
      {"slow", FakeReply{.status = 200, .body = kChart, .delay = 3s},
       "Runtime error: Failed to get quote history: HTTP request to 127.0.0.1"},
      {"not JSON", chart_reply("<html>"), "Runtime error: Failed to get quote history: Yahoo Finance sent an answer that is not JSON: "},
      {"error in a 200", chart_reply(R"({"chart":{"result":null,"error":{"code":"Bad Request","description":"Invalid interval"}}})"),
       "Runtime error: Failed to get quote history: Yahoo Finance reported an error: Bad Request: Invalid interval"},
      {"short list", chart_reply(R"({"chart":{"result":[{"timestamp":[1,2],"indicators":{"quote":[{"open":[1],"high":[1,1],"low":[1,1],"close":[1,1],"volume":[1,1]}]}}],"error":null}})"),
       "Runtime error: Failed to parse quotes: the open list has 1 entries for 2 timestamps"},
      {"bad split", chart_reply(R"({"chart":{"result":[{"timestamp":[1],"events":{"splits":{"5":{"numerator":2}}},"indicators":{"quote":[{"open":[1],"high":[1],"low":[1],"close":[1],"volume":[1]}]}}],"error":null}})"),
       "Runtime error: Failed to parse splits: split 5 needs an integer date, a numerator and a denominator"},
  };
  for (const Case& c : cases) {
    // Each case needs its own server because they all answer on the same path and the request
    // count has to start from zero.
    FakeHttpServer server;
    server.route("GET", "/v8/finance/chart/AAPL", c.reply);
    const YahooDataProvider provider = make(server);
    const std::string error = thrown_text([&] { provider.get_ticker_data(yahoo_request("AAPL")); });
    // Cuts the message to the length of the expected text before comparing. A message shorter than
    // that is left whole and fails the comparison.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
    // One request per case also for the 500 and the slow reply: a failure is reported at once and
    // not retried.
    EXPECT_EQ(server.request_count(), 1U) << c.name;
  }
}

// The middle quote is null in every list and its bar is dropped, leaving closes 1 and 3. This
// differs from a null volume beside valid prices, which becomes 0. The answer also has no adjclose
// list, which the Split adjustment does without.
TEST_F(YahooProvider, GapsInTheAnswerAreLeftOut) {
  server_.route("GET", "/v8/finance/chart/G", chart_reply(
      R"({"chart":{"result":[{"timestamp":[1709303400,1709389800,1709476200],"indicators":{"quote":[{"open":[1,null,3],)"
      R"("high":[1,null,3],"low":[1,null,3],"close":[1,null,3],"volume":[1,null,3]}]}}],"error":null}})"));
  EXPECT_EQ(make(server_).get_ticker_data(yahoo_request("G"))->close.to_f64_vector(), (std::vector<double>{1, 3}));
}

// An answer whose quotes are out of time order or repeat a time (the
// current day's quote sent twice) becomes a series in ascending time with
// one bar per time, the later quote of a repeated time.
TEST_F(YahooProvider, QuotesComeInTimeOrderOncePerTime) {
  server_.route(
      "GET", "/v8/finance/chart/R",
      chart_reply(
          R"({"chart":{"result":[{"timestamp":[1709476200,1709303400,1709476200,1709389800],"indicators":{"quote":[{)"
          R"("open":[3,1,4,2],"high":[3,1,4,2],"low":[3,1,4,2],"close":[3,1,4,2],"volume":[3,1,4,2]}]}}],"error":null}})"));
  const SharedTickerData data = make(server_).get_ticker_data(yahoo_request("R"));
  // Time 1709476200 arrives first with 3 and then with 4, and "later" means later in the list, so
  // 4 stays. Prices and volumes must move together with their times: closes 3, 1, 4, 2 end up as
  // 1, 2, 4.
  EXPECT_EQ(data->dates.to_i64_vector(), (std::vector<std::int64_t>{1709303400, 1709389800, 1709476200}));
  EXPECT_EQ(data->close.to_f64_vector(), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(data->volume.to_i64_vector(), (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(data->bar_count, 3U);
}

// Left as they are, the slash would add a path segment and the question mark would begin the
// query.
TEST_F(YahooProvider, SymbolsArePercentEncodedAndOthersRefused) {
  server_.route("GET", "/v8/finance/chart/A/B?", chart_reply(kChart));
  const YahooDataProvider provider = make(server_);
  EXPECT_EQ(provider.get_ticker_data(yahoo_request("A/B?"))->bar_count, 3U);
  // rfind with position 0 tests for a prefix. The target is recorded as sent, still encoded, and
  // the last "?" in the expected text is the real start of the query.
  EXPECT_EQ(server_.requests()[0].target.rfind("/v8/finance/chart/A%2FB%3F?", 0), 0U) << server_.requests()[0].target;
  const Ticker contract = IbContract{"ES", 1, "FUT", "CME", "USD", {}};
  EXPECT_EQ(thrown_text([&] {
              provider.get_ticker_data(DataRequest{contract, make_utc(2024, 3, 1), make_utc(2024, 3, 6),
                                                   BarSize::Kind::Daily, AdjustType::None, false, std::nullopt});
            }),
            "Runtime error: Unsupported ticker type for Yahoo Finance provider");
  // The presence check answers false for a contract where the data request throws.
  EXPECT_FALSE(provider.has_ticker_data(contract, BarSize::Kind::Daily));
  // Still the single request for "A/B?", so both calls with the contract were turned down before
  // anything was sent.
  EXPECT_EQ(server_.request_count(), 1U);
}

// The check is made with a five-minute size, yet the query always asks for one day of daily
// quotes. An error status, an unreadable body and a timeout all give false and do not throw.
TEST_F(YahooProvider, PresenceCheckAsksForTheLatestQuotes) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool present;
  };
  const std::vector<Case> cases = {
      {"quotes", chart_reply(kChart), true},
      {"404", chart_reply(R"({"chart":{"result":null,"error":{"code":"Not Found","description":"x"}}})", 404), false},
      {"garbage", chart_reply("nope"), false},
      {"slow", FakeReply{.status = 200, .body = kChart, .delay = 3s}, false},
  };
  for (const Case& c : cases) {
    FakeHttpServer server;
    server.route("GET", "/v8/finance/chart/AAPL", c.reply);
    EXPECT_EQ(make(server).has_ticker_data(Ticker::symbol("AAPL"), BarSize::Kind::Minute5), c.present) << c.name;
    // ASSERT rather than EXPECT, because the next lines index the first request and must not run
    // if there is none.
    ASSERT_EQ(server.request_count(), 1U);
    EXPECT_EQ(param(server.requests()[0], "interval"), "1d");
    EXPECT_EQ(param(server.requests()[0], "range"), "1d");
  }
}

TEST_F(YahooProvider, ListsAndRange) {
  YahooDataProvider provider = make(server_);
  EXPECT_EQ(thrown_text([&] { provider.get_index_tickers(MarketIndex::Kind::NASDAQ100); }),
            "Runtime error: Index not found: NASDAQ100");
  provider.load_index(MarketIndex::Kind::NASDAQ100, {"AAPL", "MSFT"});
  // A second load replaces the list instead of adding to it, so only NVDA is left below.
  provider.load_index(MarketIndex::Kind::NASDAQ100, {"NVDA"});
  EXPECT_EQ(provider.get_index_tickers(MarketIndex::Kind::NASDAQ100), (std::vector<Ticker>{Ticker::symbol("NVDA")}));
  EXPECT_EQ(provider.get_available_indices(), (std::vector<MarketIndex>{MarketIndex::Kind::NASDAQ100}));
  EXPECT_TRUE(provider.get_available_watchlists().empty());
  EXPECT_EQ(thrown_text([&] { provider.get_watchlist_tickers("any"); }), "Runtime error: Watchlist not found: any");
  const auto [start, end] = provider.get_ticker_date_range(Ticker::symbol("AAPL"));
  // 1825 days is 5 * 365, so leap days are not added. The integer division drops any part of a
  // day.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(end - start).count() / 86400, 1825);
  EXPECT_EQ(thrown_text([&] { provider.futures_margin(Ticker::symbol("ES=H25"), std::nullopt); }),
            "Runtime error: This data provider does not support a futures margin preview");
}

// The inner block ends the first override before the second one starts, as both act on the same
// variable.
TEST(YahooProviderSettingsTest, BaseAddressSettingAndBadClientSettings) {
  {
    EnvOverride url("QUENLOR_YAHOO_BASE_URL", " http://127.0.0.1:1/ ");
    // The blanks on both sides and the closing slash are removed from the setting.
    EXPECT_EQ(YahooDataProvider().base_url(), "http://127.0.0.1:1");
  }
  // Unsets the variable so that a value from the environment running the tests cannot replace the
  // default address.
  EnvOverride unset("QUENLOR_YAHOO_BASE_URL", std::nullopt);
  EXPECT_EQ(YahooDataProvider().base_url(), kDefaultYahooUrl);
  YahooProviderSettings bad;
  // A zero timeout is refused when the provider is constructed, before any data is asked for.
  bad.http.request_timeout = 0ms;
  EXPECT_EQ(thrown_text([&] { YahooDataProvider{bad}; }).rfind("Runtime error: Failed to create Yahoo provider: ", 0), 0U);
}

}  // namespace
}  // namespace zir
