// Split histories against two loopback chart-data hosts: symbols, the
// request, retries over both hosts with their pauses, the body cap, the
// https rule, the parse rules, engine actions and point-in-time restores.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/live/corporate_actions/corporate_actions.h"
#include "support/captured_log.h"
#include "support/fake_http_server.h"

namespace quenlor::app {
namespace corporate_actions_test {

using namespace std::chrono_literals;
using codec::JsonValue;
using testing::FakeReply;
using testing::FakeHttpServer;
using testing::RecordedRequest;
using zir::Ticker;

const Ticker kAapl = Ticker::symbol("AAPL");
// These bounds reach the host as Unix seconds: 2020-01-01 is period1=1577836800 and 2021-01-01 is
// period2=1609459200.
const zir::UtcDateTime kFrom = zir::make_utc(2020, 1, 1);
const zir::UtcDateTime kTo = zir::make_utc(2021, 1, 1);

// The argument is pasted in unquoted, so it must itself be a JSON object of splits.
std::string chart_with_splits(const std::string& splits) {
  return R"({"chart":{"result":[{"events":{"splits":)" + splits + R"(}}],"error":null}})";
}
// AAPL's four-for-one split of 2020-08-31 (stamped 13:30 UTC).
const std::string kAaplSplit = chart_with_splits(R"({"1598880600":{"date":1598880600,"numerator":4,"denominator":1}})");

// Two local servers stand in for the primary and the fallback host. A path without a route is
// answered with 404, which the tests use as a ready-made failure.
struct SplitFixture : ::testing::Test {
  SplitFetchSettings settings() {
    SplitFetchSettings out;
    out.primary_url = primary.base_url();
    out.fallback_url = fallback.base_url();
    // Records the wait instead of sleeping, so the retry tests run without delay and can compare
    // the pauses. The lock is there because several tickers are fetched at once and may pause
    // together.
    out.pause = [this](std::chrono::milliseconds wait) {
      std::lock_guard held(mutex);
      pauses.push_back(wait);
    };
    return out;
  }
  // A fetch that succeeds returns "fetched", which matches none of the expected messages.
  std::string failure(const std::vector<Ticker>& tickers, SplitFetchSettings with) {
    try {
      (void)fetch_zir_actions(tickers, kFrom, kTo, with);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "fetched";
  }

  FakeHttpServer primary;
  FakeHttpServer fallback;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> pauses;
};

TEST(YahooSymbol, FollowsTheMarketRules) {
  // A dot in a US symbol becomes a dash. Hong Kong codes lose their leading zeros and are then
  // padded to four digits: 00005 becomes 5 and then 0005, 01810 becomes 1810, and a code of zeros
  // alone ends as 0000. Other markets keep their code and gain a suffix.
  const struct {
    Ticker ticker;
    const char* symbol;
  } cases[] = {
      {Ticker::symbol(" MSFT "), "MSFT"},
      {zir::IbContract{"BRK.B", 1, "STK", "NYSE", "USD", std::nullopt}, "BRK-B"},
      {zir::FutuSecurity{zir::FutuMarket::HK, "00005", std::nullopt}, "0005.HK"},
      {zir::FutuSecurity{zir::FutuMarket::HK, "01810", std::nullopt}, "1810.HK"},
      {zir::FutuSecurity{zir::FutuMarket::HK, "000", std::nullopt}, "0000.HK"},
      {zir::FutuSecurity{zir::FutuMarket::HK, "0", std::nullopt}, "0000.HK"},
      {zir::FutuSecurity{zir::FutuMarket::US, "BRK.B", std::nullopt}, "BRK-B"},
      {zir::FutuSecurity{zir::FutuMarket::CNSH, "600000", std::nullopt}, "600000.SS"},
      {zir::FutuSecurity{zir::FutuMarket::JP, "7203", std::nullopt}, "7203.T"},
  };
  for (const auto& c : cases) EXPECT_EQ(yahoo_symbol(c.ticker), c.symbol) << c.ticker.to_string();
  try {
    (void)yahoo_symbol(zir::IbContract{" ", 1, "STK", "NYSE", "USD", std::nullopt});
    ADD_FAILURE() << "an empty symbol resolved";
  } catch (const std::exception& e) {
    // The message ends in two blanks: the one after "for" and the blank symbol itself. An editor
    // that strips trailing space inside the string would break the comparison.
    EXPECT_STREQ(e.what(), "cannot resolve an empty Yahoo symbol for  ");
  }
}

TEST(ParseYahooSplits, RatiosFromEitherFormAndTheirRefusals) {
  const auto parse = [](const std::string& splits) {
    return parse_yahoo_splits(kAapl, JsonValue::parse(chart_with_splits(splits)));
  };
  // The ratio is new shares over old, so "3:2" gives 3 / 2 = 1.5, as a numerator of 3 over a
  // denominator of 2 would.
  const auto three_two = parse(R"({"a":{"date":100,"splitRatio":"3:2"}})");
  ASSERT_EQ(three_two.size(), 1u);
  EXPECT_EQ(three_two[0].ratio, 1.5);
  EXPECT_EQ(three_two[0].source, "yahoo_chart_splits");
  // A one-for-one split changes no price and is dropped without an error.
  EXPECT_TRUE(parse(R"({"a":{"date":100,"splitRatio":"1:1"}})").empty());
  const auto same = parse(R"({"a":{"date":100,"numerator":2,"denominator":1},"b":{"date":100,"splitRatio":"2:1"},)"
                          R"("c":{"date":100,"splitRatio":"3:1"}})");
  EXPECT_EQ(same.size(), 2u) << "equal date and ratio collapse, another ratio stays";
  // A malformed split fails the whole response; skipping it would leave prices unadjusted without
  // notice. The last date is a number but lies outside the accepted range, and the message repeats
  // it.
  const struct {
    const char* splits;
    const char* error;
  } refusals[] = {
      {R"({"a":{"date":100,"numerator":0,"denominator":1}})",
       "Yahoo split response for AAPL has no valid numerator/denominator"},
      {R"({"a":{"numerator":2,"denominator":1}})", "Yahoo split response for AAPL is missing its date"},
      {R"({"a":{"date":99999999999999,"numerator":2,"denominator":1}})",
       "Yahoo split response for AAPL has invalid date 99999999999999"},
  };
  for (const auto& r : refusals) {
    try {
      (void)parse(r.splits);
      ADD_FAILURE() << r.splits;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), r.error);
    }
  }
  try {
    (void)parse_yahoo_splits(kAapl, JsonValue::parse(R"({"chart":{"result":[]}})"));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Yahoo split response for AAPL has no chart result");
  }
  // A result without events means a ticker that had no splits, whereas the empty result list above
  // is an error.
  EXPECT_TRUE(parse_yahoo_splits(kAapl, JsonValue::parse(R"({"chart":{"result":[{}]}})")).empty());
}

TEST(ToZir, LocalMidnightOfTheSplitDay) {
  const Ticker futu_us = zir::FutuSecurity{zir::FutuMarket::US, "AAPL", std::nullopt};
  // The stamp is moved back to midnight of its day in the market's own zone. For the US security
  // 13:30 UTC becomes 04:00 UTC in June, when New York is four hours behind, and 05:00 UTC in
  // January, when it is five. The plain symbol is cut at midnight UTC.
  const struct {
    Ticker ticker;
    zir::UtcDateTime at;
    zir::UtcDateTime effective;
  } cases[] = {
      {futu_us, zir::make_utc(2024, 6, 10, 13, 30), zir::make_utc(2024, 6, 10, 4, 0)},
      {futu_us, zir::make_utc(2024, 1, 10, 13, 30), zir::make_utc(2024, 1, 10, 5, 0)},
      {kAapl, zir::make_utc(2020, 8, 31, 13, 30), zir::make_utc(2020, 8, 31)},
  };
  for (const auto& c : cases) {
    const auto action = DetectedSplit{c.ticker, c.at, 4, "yahoo_chart_splits"}.to_zir();
    EXPECT_EQ(action.effective_at, c.effective) << zir::format_rfc3339_utc(c.at);
    EXPECT_EQ(action.factor, 4);
  }
  const DetectedSplit aapl{kAapl, zir::make_utc(2020, 8, 31, 13, 30), 4, "yahoo_chart_splits"};
  // The id is made from the ticker, the effective midnight and the factor to twelve decimals, so
  // the 13:30 of the stamp does not show in it.
  EXPECT_EQ(aapl.to_zir().id, "AAPL:2020-08-31 00:00:00 UTC:4.000000000000");
}

TEST_F(SplitFixture, FetchesOneRequestPerTickerAndSkipsFutures) {
  primary.route("GET", "/v8/finance/chart/AAPL", FakeReply{.status = 200, .body = kAaplSplit});
  const Ticker future = zir::IbContract{"ES", 2, "FUT", "CME", "USD", std::nullopt};
  const auto actions = fetch_zir_actions({kAapl, future}, kFrom, kTo, settings());
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].id, "AAPL:2020-08-31 00:00:00 UTC:4.000000000000");
  // One request for two tickers: the FUT contract is left out before anything is sent, and since
  // the primary host answered, the fallback is not asked.
  ASSERT_EQ(primary.request_count(), 1u);
  const RecordedRequest request = primary.requests()[0];
  EXPECT_EQ(request.header("User-Agent"), "Quenlor/stock-adjustment");
  EXPECT_EQ(request.target, "/v8/finance/chart/AAPL?period1=1577836800&period2=1609459200&interval=1d&events=splits");
  EXPECT_EQ(fallback.request_count(), 0u);
}

TEST_F(SplitFixture, ThreeSweepsOverBothHostsThenTheLastError) {
  // Neither host has a route, so each sweep collects two 404s: three sweeps make three requests to
  // each host. The pause falls between sweeps, doubles from 500 to 1000 ms, and does not follow
  // the last one.
  const std::string error = failure({kAapl}, settings());
  EXPECT_EQ(error,
            "failed to load split history for AAPL after 3 attempts against both Yahoo hosts: HTTP 404 Not Found");
  EXPECT_EQ(primary.request_count(), 3u);
  EXPECT_EQ(fallback.request_count(), 3u);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
}

TEST_F(SplitFixture, ARecoveryInTheSecondSweepIsLogged) {
  CapturedLog log;
  // The primary host has no route and fails each time. The fallback answers 503 in the first sweep
  // and the split in the second, so the fetch recovers on its fourth request.
  std::atomic<int> calls{0};
  fallback.route("GET", "/v8/finance/chart/AAPL", [&](const RecordedRequest&) {
    return ++calls == 1 ? FakeReply{.status = 503, .body = "busy"} : FakeReply{.status = 200, .body = kAaplSplit};
  });
  EXPECT_EQ(fetch_zir_actions({kAapl}, kFrom, kTo, settings()).size(), 1u);
  const auto lines = log.containing("Yahoo split history recovered after a transient failure");
  ASSERT_EQ(lines.size(), 1u);
  // Sweeps are counted from zero in the log, so sweep=1 is the second.
  EXPECT_NE(lines[0].find("sweep=1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("symbol=AAPL"), std::string::npos) << lines[0];
}

TEST_F(SplitFixture, RefusalsBeforeAndDuringTheFetch) {
  // One byte over the cap is enough. Both hosts need the oversized body, because the final message
  // carries the last error and an unrouted fallback would put its 404 there.
  primary.route("GET", "/v8/finance/chart/BIG", FakeReply{.status = 200, .body = std::string(kMaxSplitResponseBytes + 1, ' ')});
  fallback.route("GET", "/v8/finance/chart/BIG", FakeReply{.status = 200, .body = std::string(kMaxSplitResponseBytes + 1, ' ')});
  EXPECT_EQ(failure({Ticker::symbol("BIG")}, settings()),
            "failed to load split history for BIG after 3 attempts against both Yahoo hosts: Yahoo split response for "
            "BIG exceeds 4 MiB");
  primary.route("GET", "/v8/finance/chart/BAD", FakeReply{.status = 200, .body = "not json"});
  // A 200 with an unreadable body ends the fetch at once: had the fallback been tried, its 404
  // would have produced the "after 3 attempts" text instead. Finding the text at position 0 checks
  // the prefix and leaves the JSON parser's own wording open.
  EXPECT_EQ(failure({Ticker::symbol("BAD")}, settings()).rfind("failed to decode Yahoo split history for BAD: ", 0), 0u);
  SplitFetchSettings plain = settings();
  // The primary URL is still good here. The refusal comes first all the same, so both hosts are
  // checked before either is contacted.
  plain.fallback_url = "http://chart.example.com";
  const std::size_t before = primary.request_count();
  EXPECT_EQ(failure({kAapl}, plain), "chart-data host must use https: chart.example.com");
  EXPECT_EQ(primary.request_count(), before) << "refused before any request";
}

TEST_F(SplitFixture, AtMostEightFetchesAtOnceAndResultsInTickerOrder) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  primary.fallback([&](const RecordedRequest& request) {
    const int now = ++running;
    // Raises most to this request's count unless another thread has already stored a higher one. A
    // failed exchange reloads seen, and the loop then compares again.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Holds each request open long enough for others to overlap with it; without the wait the peak
    // could stay low even if nothing limited the fetches.
    std::this_thread::sleep_for(50ms);
    --running;
    // Each ticker gets a date of its own: T7 yields a split seven days after the base stamp. A
    // result filed under the wrong ticker would therefore show.
    const std::string symbol = request.path.substr(request.path.rfind('/') + 1);
    const int day = std::stoi(symbol.substr(1));
    const std::int64_t at = 1598880600 + day * 86400;
    return FakeReply{.status = 200, .body = chart_with_splits(R"({"x":{"date":)" + std::to_string(at) +
                                                              R"(,"numerator":2,"denominator":1}})")};
  });
  std::vector<Ticker> tickers;
  // The tickers go in as T12 down to T1 and are more than the eight allowed at once, so some have
  // to wait for a free place.
  for (int i = 12; i > 0; --i) tickers.push_back(Ticker::symbol("T" + std::to_string(i)));
  const auto splits = fetch_splits_for_tickers(tickers, kFrom, kTo, settings());
  EXPECT_EQ(splits.size(), 12u);
  // An upper bound alone, because how many requests really overlap depends on scheduling.
  EXPECT_LE(most.load(), 8);
  for (int i = 1; i <= 12; ++i) {
    const auto& found = splits.at(Ticker::symbol("T" + std::to_string(i)));
    ASSERT_EQ(found.size(), 1u);
    // The detected split keeps the host's exact time; the move to local midnight happens later, in
    // to_zir.
    EXPECT_EQ(found[0].effective_at, zir::UtcDateTime(std::chrono::seconds(1598880600 + i * 86400)));
  }
}

TEST(RestorePointInTime, UndoesOnlySplitsAfterBothDays) {
  const zir::UtcDateTime split_day = zir::make_utc(2020, 8, 31, 13, 30);
  const std::vector<DetectedSplit> splits = {{kAapl, split_day, 4, "yahoo_chart_splits"}};
  std::vector<zir::Bar> bars;
  // Five daily bars, 27 to 31 August, each stamped midnight UTC: index 0 lies before the split and
  // index 4 is the split day.
  for (int d = 27; d <= 31; ++d) bars.push_back(zir::Bar{125, 130, 120, 128, 1000, zir::make_utc(2020, 8, d)});
  using std::chrono::August;
  using std::chrono::day;
  using std::chrono::year;
  {
    auto restored = bars;
    // Seen from 28 August the split has not happened yet, so earlier prices are multiplied back:
    // 128 * 4 = 512. The bar of the 31st stays at 128 although midnight UTC is still the evening
    // of the 30th in New York, so a daily bar goes by its own date and is not shifted into the
    // zone.
    restore_point_in_time_prices(restored, zir::TradingDate(year(2020), August, day(28)), zir::BarSize::Kind::Daily,
                                 "America/New_York", splits);
    EXPECT_EQ(restored[0].c, 512) << "before the split day";
    EXPECT_EQ(restored[0].v, 1000) << "volumes stay";
    EXPECT_EQ(restored[4].c, 128) << "the split day itself";
  }
  {
    auto restored = bars;
    restore_point_in_time_prices(restored, zir::TradingDate(year(2020), August, day(31)), zir::BarSize::Kind::Daily,
                                 "America/New_York", splits);
    EXPECT_EQ(restored, bars) << "a point on the split day undoes nothing";
  }
  auto untouched = bars;
  try {
    // The timezone is checked even when there are no splits to undo, and the refusal leaves the
    // bars as they were.
    restore_point_in_time_prices(untouched, zir::TradingDate(year(2020), August, day(1)), zir::BarSize::Kind::Daily,
                                 "Mars/Olympus", {});
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "invalid contract timezone Mars/Olympus");
  }
  EXPECT_EQ(untouched, bars);

  std::vector<zir::ReplayExecutionBar> execution(1);
  execution[0].ticker = kAapl;
  // This bar carries a time of day, 14:00 UTC on 28 August, which is still before the split day in
  // New York.
  execution[0].start_time = zir::make_utc(2020, 8, 28, 14, 0);
  execution[0].open = execution[0].low = execution[0].high = execution[0].close = 100;
  const std::vector<zir::CorporateAction> actions = {splits[0].to_zir(),
                                                     DetectedSplit{Ticker::symbol("MSFT"), split_day, 2}.to_zir()};
  // Both actions fall after the bar and after the chosen day, so the ticker alone separates them:
  // AAPL's factor gives 100 * 4 = 400, and applying MSFT's 2 as well would give 800.
  restore_point_in_time_execution_bars(execution, zir::TradingDate(year(2020), August, day(1)), "America/New_York",
                                       kAapl, actions);
  EXPECT_EQ(execution[0].close, 400) << "only AAPL's action";
}

}  // namespace corporate_actions_test
}  // namespace quenlor::app
