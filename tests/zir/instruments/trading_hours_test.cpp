// The trading-hours client against a local fake of the data service: its
// address setting, the reply reader, the four request purposes with their
// warnings, the time-out, the cache-validity snapshot and the session
// readers.
#include <gtest/gtest.h>

#include <thread>

#include "market_hours_fixture.h"
#include "zir/instruments/data_service.h"
#include "zir/instruments/trading_hours.h"

namespace zir {
namespace {

using testing_support::CapturedWarnings;
using testing_support::FakeTradingHoursService;
using testing_support::ny;
using testing_support::ScopedEnv;

// Two functions read two different variables but follow the same rules, so one table serves both:
// outer blanks go first, then trailing slashes, and an empty rest means the default address.
TEST(TradingHoursSettings, BaseAddressesAreTrimmedAndFallBackToTheDefault) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const std::string fallback(kDefaultDataServiceUrl);
  // Traced for the first row: the outer blanks go, leaving two slashes at the end, which are both
  // removed. For " / " the blanks leave "/", the slash goes too, and the empty rest selects the
  // fallback.
  const Case cases[] = {
      {" http://127.0.0.1:8080// ", "http://127.0.0.1:8080"},
      {"https://data.example", "https://data.example"},
      {std::nullopt, fallback},
      {"", fallback},
      {"   ", fallback},
      {" / ", fallback},
      {"///", fallback},
      // Trimming comes first, so a blank between slashes stays.
      {"/ /", "/ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    {
      // The inner block ends this setting before the second variable is set, so each function is
      // tested with its own variable alone.
      const ScopedEnv env("QUENLOR_DATA_URL", c.value);
      EXPECT_EQ(trading_hours_base_url(), c.expected);
    }
    const ScopedEnv env("QUENLOR_DATA_BASE_URL", c.value);
    EXPECT_EQ(data_service_base_url(), c.expected);
  }
  // The trailing slash is removed before the path is appended; otherwise the result would hold a
  // double slash before "api".
  const ScopedEnv env("QUENLOR_DATA_URL", "https://hours.example/");
  EXPECT_EQ(trading_hours_url(), "https://hours.example/api/v1/markets/trading-hours");
}

TEST(TradingHoursReply, ReaderRules) {
  // Unknown keys ignored, null optional values, a session with its date only.
  const TradingHoursResponse full = decode_trading_hours_response(
      R"({"success": true, "extra": 1, "data": {"markets": [{"calendar": "XNYS", "tz": "x", "sessions": [)"
      R"({"session_date": "2024-03-08", "open_utc": "2024-03-08T14:30:00Z", "break_start_utc": null,)"
      R"( "close_utc": "2024-03-08T21:00:00Z"}, {"session_date": "2024-03-11"}]}]}})");
  // Has to stop the test on failure, since the next lines dereference data.
  ASSERT_TRUE(full.data);
  ASSERT_EQ(full.data->markets.size(), 1u);
  const TradingHoursMarket& market = full.data->markets[0];
  EXPECT_EQ(market.calendar, "XNYS");
  ASSERT_EQ(market.sessions.size(), 2u);
  EXPECT_EQ(market.sessions[0].open_utc, "2024-03-08T14:30:00Z");
  EXPECT_EQ(market.sessions[0].break_start_utc, std::nullopt);
  // Only the date was given, so the four remaining fields are empty: an absent key reads the same
  // as the explicit null in the first session.
  EXPECT_EQ(market.sessions[1], (TradingHoursSession{"2024-03-11", {}, {}, {}, {}}));

  struct Bad {
    const char* body;
    const char* message_start;
  };
  // The required keys are success and, inside a market, sessions; a wrong type or a repeated key
  // is an error too. The expected text is searched for anywhere in the message, so the line and
  // column that follow it are left open here.
  const Bad bad[] = {
      {R"({"data": null})", "missing field `success`"},
      {R"({"success": true, "data": {"markets": [{"calendar": "XNYS"}]}})", "missing field `sessions`"},
      {R"({"success": true, "success": true})", "duplicate field `success`"},
      {R"({"success": "yes"})", "invalid type"},
      {R"({"success": true, "data": {"markets": [{"calendar": "XNYS", "sessions": [{"open_utc": 1}]}]}})",
       "invalid type"},
      {"", "EOF"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.body);
    try {
      decode_trading_hours_response(b.body);
      ADD_FAILURE() << "decoded";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(b.message_start), std::string::npos) << error.what();
    }
  }
}

TEST(TradingHoursClient, RepliesOfTheServiceAndTheirOutcome) {
  struct Case {
    const char* what;
    quenlor::testing::FakeReply reply;
    bool snapshot;
    std::vector<std::string> warnings;
  };
  const std::string good = testing_support::trading_hours_reply("XNYS", {testing_support::ny_session_json(2024, 3, 8)});
  // Three groups: a usable reply gives a snapshot; a well-formed reply without data, or with
  // success false, gives null and no warning; a bad status or unreadable body gives null and one
  // warning. The column in the decoder's text is where reading stopped: 0 for the empty body, and
  // 14 for {"data": null}, which is 14 characters long and only turns out to lack success at its
  // closing brace.
  const Case cases[] = {
      {"normal reply", {.status = 200, .body = good}, true, {}},
      {"success without data", {.status = 200, .body = R"({"success": true})"}, false, {}},
      {"null data", {.status = 200, .body = R"({"success": true, "data": null})"}, false, {}},
      {"service says no", {.status = 200, .body = R"({"success": false, "data": {"markets": []}})"}, false, {}},
      {"empty body",
       {.status = 200, .body = ""},
       false,
       {"Failed to decode trading hours snapshot: EOF while parsing a value at line 1 column 0 calendar=XNYS"}},
      {"server error",
       {.status = 500, .body = "boom"},
       false,
       {"Trading hours snapshot request returned non-success status calendar=XNYS status=500"}},
      {"unavailable",
       {.status = 503},
       false,
       {"Trading hours snapshot request returned non-success status calendar=XNYS status=503"}},
      {"missing success",
       {.status = 200, .body = R"({"data": null})"},
       false,
       {"Failed to decode trading hours snapshot: missing field `success` at line 1 column 14 calendar=XNYS"}},
  };
  FakeTradingHoursService service;
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service.reply(c.reply);
    // Created anew for each case, so the lines compared below belong to this one request.
    const CapturedWarnings warnings;
    const SharedTradingHoursSnapshot snapshot = fetch_trading_hours_snapshot("XNYS", trading_hours_url());
    EXPECT_EQ(snapshot != nullptr, c.snapshot);
    EXPECT_EQ(warnings.lines(), c.warnings);
    // The service lives through all cases, so the count is cumulative. Growing by exactly one per
    // case shows that a 500 or 503 isn't retried and that this function doesn't answer from an
    // earlier reply.
    EXPECT_EQ(service.requests(), ++requests);
    if (snapshot) {
      const TradingHoursMarket* market = find_trading_hours_market(*snapshot, "XNYS");
      ASSERT_NE(market, nullptr);
      EXPECT_EQ(market->sessions.size(), 1u);
    }
  }
}

TEST(TradingHoursClient, RequestCarriesNoCredentialsEvenWhenTheEnvironmentHasThem) {
  FakeTradingHoursService service;
  service.publish("XNYS", {});
  // Both variables are set while the request is made, so the absent headers below show that the
  // client leaves them out, not that there was nothing to send.
  const ScopedEnv token("QUENLOR_ACCESS_TOKEN", "secret-token");
  const ScopedEnv email("QUENLOR_EMAIL", "me@example.com");
  ASSERT_NE(fetch_trading_hours_snapshot("XNYS", trading_hours_url()), nullptr);
  const std::vector<quenlor::testing::RecordedRequest> requests = service.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/markets/trading-hours");
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_FALSE(requests[0].has_header("X-Quenlor-Email"));
}

TEST(TradingHoursClient, EachPurposeWarnsInItsOwnWords) {
  struct Case {
    TradingHoursPurpose purpose;
    const char* bad_status;
    const char* undecodable;
  };
  // The two texts differ by purpose, while the tail with calendar and status is the same for all
  // four and is appended in the checks below.
  const Case cases[] = {
      {TradingHoursPurpose::CacheValidity, "Trading hours snapshot request returned non-success status",
       "Failed to decode trading hours snapshot: "},
      {TradingHoursPurpose::LatestCompletedSession,
       "Replay capability trading-hours request returned non-success status",
       "Failed to decode replay capability trading hours: "},
      {TradingHoursPurpose::LiveSession, "Swing-live trading-hours request returned non-success status",
       "Failed to decode swing-live trading hours: "},
      {TradingHoursPurpose::TimedOrderEdge, "Timed-order trading-hours request returned non-success status",
       "Failed to decode timed-order trading hours: "},
  };
  FakeTradingHoursService service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad_status);
    const CapturedWarnings warnings;
    service.reply({.status = 404});
    EXPECT_EQ(request_trading_hours_snapshot(c.purpose, "XHKG", trading_hours_url()), nullptr);
    // An unclosed object gets past the status check and fails in the decoder, which brings out the
    // second kind of warning.
    service.reply({.status = 200, .body = "{"});
    EXPECT_EQ(request_trading_hours_snapshot(c.purpose, "XHKG", trading_hours_url()), nullptr);
    ASSERT_EQ(warnings.lines().size(), 2u);
    EXPECT_EQ(warnings.lines()[0], std::string(c.bad_status) + " calendar=XHKG status=404");
    EXPECT_TRUE(warnings.lines()[1].starts_with(c.undecodable)) << warnings.lines()[1];
  }
  // From here on the address points at a service that can't be reached, giving the third kind of
  // warning: no reply at all. Only its start and end are compared, because the network error in
  // between depends on the platform.
  const ScopedEnv url("QUENLOR_DATA_URL", testing_support::kUnreachableService);
  const CapturedWarnings warnings;
  EXPECT_EQ(request_trading_hours_snapshot(TradingHoursPurpose::LiveSession, "XNYS", trading_hours_url()), nullptr);
  ASSERT_EQ(warnings.lines().size(), 1u);
  EXPECT_TRUE(warnings.lines()[0].starts_with("Failed to fetch swing-live trading hours: ")) << warnings.lines()[0];
  EXPECT_TRUE(warnings.lines()[0].ends_with(" calendar=XNYS")) << warnings.lines()[0];
}

TEST(TradingHoursClient, SlowReplyEndsAtTheTimeOut) {
  FakeTradingHoursService service;
  // This body would give null without a warning even if it arrived, as the earlier table shows, so
  // the null result proves little here. The elapsed time and the "timed out" warning carry the
  // test.
  service.reply({.status = 200, .body = R"({"success": true})", .delay = std::chrono::seconds(20)});
  const CapturedWarnings warnings;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_trading_hours_snapshot("XNYS", trading_hours_url()), nullptr);
  const auto waited = std::chrono::steady_clock::now() - started;
  // Bounded by the client's 4-second limit, far below the reply's delay.
  EXPECT_LT(waited, std::chrono::seconds(15));
  ASSERT_EQ(warnings.lines().size(), 1u);
  EXPECT_TRUE(warnings.lines()[0].starts_with("Failed to fetch trading hours snapshot: ")) << warnings.lines()[0];
  EXPECT_NE(warnings.lines()[0].find("timed out"), std::string::npos) << warnings.lines()[0];
}

// Runs the snapshot cache on a hand-moved clock, so lifetimes of a minute or five seconds are
// tested to the millisecond without sleeping. Time stands still unless a test calls advance.
class CacheValiditySnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    trading_hours_testing::set_snapshot_clock([this] { return now_; });
  }
  // The installed clock captures this, so it must be removed before the fixture object is
  // destroyed; a later cache call would otherwise read a dead object.
  void TearDown() override { trading_hours_testing::set_snapshot_clock({}); }
  void advance(std::chrono::milliseconds by) { now_ += by; }

  // Starts at the clock's epoch in each test, because googletest builds a new fixture object for
  // each one.
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(CacheValiditySnapshot, GoodSnapshotLastsAMinute) {
  FakeTradingHoursService service;
  service.publish("XNYS", {testing_support::ny_session_json(2024, 3, 8)});
  const SharedTradingHoursSnapshot first = cache_validity_snapshot("XNYS");
  ASSERT_NE(first, nullptr);
  // At an age of 59,999 ms the snapshot is still used; one more millisecond makes 60,000 and leads
  // to a new request, so the limit itself already counts as expired.
  advance(std::chrono::milliseconds(59'999));
  EXPECT_EQ(cache_validity_snapshot("XHKG"), first);  // the same object, any calendar
  EXPECT_EQ(service.requests(), 1u);
  advance(std::chrono::milliseconds(1));
  const SharedTradingHoursSnapshot second = cache_validity_snapshot("XNYS");
  EXPECT_EQ(service.requests(), 2u);
  ASSERT_NE(second, nullptr);
  // Compares the pointers, while the next line compares the contents: the reply was fetched and
  // decoded again, though it says the same.
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, *first);
}

TEST_F(CacheValiditySnapshot, FailedFetchIsRememberedForFiveSeconds) {
  FakeTradingHoursService service;
  service.reply({.status = 503});
  const CapturedWarnings warnings;
  EXPECT_EQ(cache_validity_snapshot("XNYS"), nullptr);
  // Failures have their own shorter lifetime with the same kind of edge: 4,999 ms still answers
  // null from memory, 5,000 ms asks again. The remembered answer also stays quiet, hence the
  // single warning below.
  advance(std::chrono::milliseconds(4'999));
  EXPECT_EQ(cache_validity_snapshot("XNYS"), nullptr);
  EXPECT_EQ(service.requests(), 1u);
  EXPECT_EQ(warnings.lines().size(), 1u);
  // The service recovers while the failure is still remembered; the cache learns of it only once
  // the last millisecond has passed.
  service.publish("XNYS", {});
  advance(std::chrono::milliseconds(1));
  EXPECT_NE(cache_validity_snapshot("XNYS"), nullptr);
  EXPECT_EQ(service.requests(), 2u);
}

// The clock isn't moved in this test, so age can't be the reason for the second fetch; the changed
// address is.
TEST_F(CacheValiditySnapshot, AnotherAddressRefetchesAtOnce) {
  FakeTradingHoursService first_service;
  first_service.publish("XNYS", {});
  ASSERT_NE(cache_validity_snapshot("XNYS"), nullptr);
  {
    quenlor::testing::FakeHttpServer other;
    other.route("GET", std::string(kTradingHoursPath),
                {.status = 200, .body = testing_support::trading_hours_reply("XHKG", {})});
    const ScopedEnv url("QUENLOR_DATA_URL", other.base_url());
    const SharedTradingHoursSnapshot snapshot = cache_validity_snapshot("XHKG");
    ASSERT_NE(snapshot, nullptr);
    // XHKG is published by the second server only, so finding it shows that the snapshot didn't
    // come from the first.
    EXPECT_NE(find_trading_hours_market(*snapshot, "XHKG"), nullptr);
    EXPECT_EQ(other.request_count(), 1u);
  }
  EXPECT_EQ(first_service.requests(), 1u);
}

// Uses the real clock rather than the fixture's. The 300 ms delay keeps the first fetch under way
// while the other callers arrive, so they have to wait for it instead of sending their own
// request.
TEST(CacheValiditySnapshotSharing, ConcurrentCallersShareOneFetch) {
  FakeTradingHoursService service;
  service.reply({.status = 200,
                 .body = testing_support::trading_hours_reply("XNYS", {}),
                 .delay = std::chrono::milliseconds(300)});
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element. No lock is needed, as the results are read after all joins.
  std::vector<SharedTradingHoursSnapshot> results(6);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < results.size(); ++i) {
    callers.emplace_back([&results, i] { results[i] = cache_validity_snapshot("XNYS"); });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(service.requests(), 1u);
  ASSERT_NE(results[0], nullptr);
  for (const SharedTradingHoursSnapshot& result : results) EXPECT_EQ(result, results[0]);
}

TEST(TradingHoursSessions, MarketLookupTakesTheFirstExactMatch) {
  TradingHoursSnapshot snapshot;
  // The lower-case entry comes first to show that case matters. The two XNYS entries differ in
  // their session count, so the size of 1 below tells the first from the last.
  snapshot.markets = {{"xnys", {}}, {"XNYS", {{"2024-03-08", {}, {}, {}, {}}}}, {"XNYS", {}}};
  const TradingHoursMarket* market = find_trading_hours_market(snapshot, "XNYS");
  ASSERT_NE(market, nullptr);
  EXPECT_EQ(market->sessions.size(), 1u);
  EXPECT_EQ(find_trading_hours_market(snapshot, "XHKG"), nullptr);
}

TEST(TradingHoursSessions, TimestampsAndDates) {
  // 09:30 at five hours behind UTC is 14:30 UTC, the same instant as the next line's text with Z.
  EXPECT_EQ(parse_session_timestamp("2024-03-08T09:30:00-05:00"), make_utc(2024, 3, 8, 14, 30));
  EXPECT_EQ(parse_session_timestamp("2024-03-08T14:30:00Z"), make_utc(2024, 3, 8, 14, 30));
  EXPECT_EQ(parse_session_timestamp(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_session_timestamp("2024-03-08 14:30"), std::nullopt);

  struct DateCase {
    const char* text;
    std::optional<TradingDate> date;
  };
  // Month and day may have a single digit, but the date must exist: 29 February passes for 2024, a
  // leap year, and fails for 2023. The whole text has to be the date, so a leading blank or a time
  // after it gives no value.
  const DateCase dates[] = {
      {"2024-03-08", testing_support::ymd(2024, 3, 8)},
      {"2024-3-8", testing_support::ymd(2024, 3, 8)},
      {"2024-02-29", testing_support::ymd(2024, 2, 29)},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-03-08T00:00:00", std::nullopt},
      {" 2024-03-08", std::nullopt},
      {"20240308", std::nullopt},
      {"", std::nullopt},
  };
  for (const DateCase& c : dates) EXPECT_EQ(parse_session_date(c.text), c.date) << c.text;
}

TEST(TradingHoursSessions, TradingSegments) {
  const auto at = [](unsigned hour, unsigned minute) { return testing_support::hk(2024, 3, 8, hour, minute); };
  const UtcDateTime open = at(9, 30), lunch = at(12, 0), afternoon = at(13, 0), close = at(16, 0);
  struct Case {
    const char* what;
    std::optional<UtcDateTime> break_start;
    std::optional<UtcDateTime> break_end;
    std::vector<TradingSegment> segments;
  };
  // The expected result whenever the break is unusable: one segment from 09:30 to 16:00.
  const std::vector<TradingSegment> whole = {{open, close}};
  // With a proper lunch break the day becomes 09:30 to 12:00 and 13:00 to 16:00. A break is
  // ignored as a whole if one end is absent, if it starts right at the open, ends right at the
  // close, or ends before it starts; no half-open or empty segment is produced.
  const Case cases[] = {
      {"lunch break", lunch, afternoon, {{open, lunch}, {afternoon, close}}},
      {"no break", std::nullopt, std::nullopt, whole},
      {"break start only", lunch, std::nullopt, whole},
      {"break at the open", open, afternoon, whole},
      {"break end before its start", afternoon, lunch, whole},
      {"break reaching the close", lunch, close, whole},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trading_segments(open, c.break_start, c.break_end, close), c.segments) << c.what;
  }
  // The order of open and close is not checked.
  EXPECT_EQ(trading_segments(close, std::nullopt, std::nullopt, open), (std::vector<TradingSegment>{{close, open}}));
}

}  // namespace
}  // namespace zir
