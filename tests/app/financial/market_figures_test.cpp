// The watchlist figures, daily data and upcoming events against
// fake-hosted's data service, in process.
#include <gtest/gtest.h>

#include "../account/account_fixture.h"
#include "../app_test_support.h"
#include "app/financial/daily_data.h"
#include "app/financial/providers.h"
#include "app/financial/watchlist_exploration.h"
#include "app/financial/workspace_events.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/codec_error.h"
#include "common/codec/record.h"
#include "common/uuid.h"
#include "recording_provider.h"
#include "zir/history/vesko_data_provider.h"

namespace {

using namespace quenlor::app::financial;
using quenlor::codec::JsonValue;

// ---- the window and the texts, without the service

std::int64_t day_of(int y, unsigned m, unsigned d) {
  // Whole days since the Unix epoch, the form in which upcoming_events_window takes today's date.
  return std::chrono::floor<std::chrono::days>(zir::make_utc(y, m, d)).time_since_epoch().count();
}

// Today is fixed at Wednesday 5 June 2024. A start on Saturday 1 or Sunday 2 June moves to Monday
// 3 June, and a given end moves by the same two days: 1..5 June becomes 3..7 June. Without an end
// the window covers seven days, counting both ends. The limit counts both ends too: 3 June to 4
// July is exactly 32 days, and 5 July is one too many.
TEST(UpcomingEventsWindow, WeekendsAndLimits) {
  struct Case {
    std::optional<std::string> start, end;
    const char* expected;  // "start end", or the error
  } cases[] = {
      {"2024-06-01", std::nullopt, "2024-06-03 2024-06-09"},
      {"2024-06-02", std::nullopt, "2024-06-03 2024-06-09"},
      {"2024-06-01", "2024-06-05", "2024-06-03 2024-06-07"},
      {"2024-06-03", "2024-07-04", "2024-06-03 2024-07-04"},
      {"2024-06-03", "2024-07-05", "date range cannot exceed 32 calendar days"},
      {"2024-06-05", "2024-06-04", "end_date must be on or after start_date"},
      {"2024-06-05", "2024-06-05", "2024-06-05 2024-06-05"},
      {"2024-13-01", "junk", "Invalid date '2024-13-01': input is out of range"},
      {"2024-06-03", "2024/06/09", "Invalid date '2024/06/09': input contains invalid characters"},
      {std::nullopt, std::nullopt, "2024-06-05 2024-06-11"},
  };
  for (const auto& c : cases) {
    UpcomingWorkspaceEventsRequest request;
    request.start_date = c.start;
    request.end_date = c.end;
    std::string got;
    try {
      // Today is passed in rather than read from a clock, so the row without dates gives the same
      // window on every run.
      const EventWindow w = upcoming_events_window(request, day_of(2024, 6, 5));
      got = w.start + " " + w.end;
    } catch (const quenlor::app::AppError& e) {
      // The error takes the place of the window text, so one expected column serves both outcomes.
      // In the row with two bad dates it also shows that the start is checked first.
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.start.value_or("-") << " " << c.end.value_or("-");
  }
}

TEST(UpcomingEventsTexts, TickersAndWarnings) {
  // Trimming and upper-casing come before the duplicate check, so " aapl " and "AAPL" collapse
  // into one; a blank entry disappears.
  EXPECT_EQ(normalize_event_tickers({" aapl ", "AAPL", "msft", "  "}), (std::vector<std::string>{"AAPL", "MSFT"}));
  EXPECT_EQ(format_calendar_api_error("equity calendar", "a", "b", VeskoDataApiError{"E1", "busy", std::nullopt}),
            "equity calendar request failed for a..b: busy (E1)");
  // Details made only of spaces count as absent and add no colon. Details with any text are
  // appended as they came, with their own spaces, as the next check shows.
  EXPECT_EQ(format_calendar_api_error("x", "a", "b", VeskoDataApiError{"E", "m", std::string("   ")}),
            "x request failed for a..b: m (E)");
  EXPECT_EQ(format_calendar_api_error("x", "a", "b", VeskoDataApiError{"E", "m", std::string(" x ")}),
            "x request failed for a..b: m (E):  x ");
  EXPECT_EQ(format_calendar_api_error("x", "a", "b", std::nullopt), "x request failed for a..b: unknown API error");
  // Longer than the 240 bytes of a response body that the message keeps before it adds the dots.
  const std::string long_body(300, 'z');
  EXPECT_EQ(format_calendar_http_error("economic calendar", 404, "a", "b", long_body),
            "Failed to fetch economic calendar for a..b: HTTP 404 Not Found " + std::string(240, 'z') + "...");
  // A blank body leaves nothing after the status, so the message ends in the separating space.
  EXPECT_EQ(format_calendar_http_error("x", 599, "a", "b", "  "), "Failed to fetch x for a..b: HTTP 599 <unknown status code> ");
  // A cut inside a two-byte character backs off to its start.
  const std::string accents = std::string(239, 'a') + "\xC3\xA9" + "tail";
  // The accented letter fills bytes 240 and 241, so a plain cut at 240 would keep half of it and
  // yield invalid UTF-8. Only the 239 letters before it remain.
  EXPECT_EQ(format_calendar_http_error("x", 500, "a", "b", accents),
            "Failed to fetch x for a..b: HTTP 500 Internal Server Error " + std::string(239, 'a') + "...");
}

TEST(UpcomingEventsRecords, PositionalAndMissingKeys) {
  // Array elements are taken in field order: tickers, start, end, importance. Null stands for a
  // date not given.
  const auto request = quenlor::codec::read_json_text<UpcomingWorkspaceEventsRequest>(R"([["AAPL"], null, null, 1])");
  EXPECT_EQ(request.tickers, std::vector<std::string>{"AAPL"});
  EXPECT_EQ(request.economic_importance_min, 1);
  try {
    quenlor::codec::read_json_text<UpcomingWorkspaceEventsRequest>("{}");
    FAIL();
  } catch (const quenlor::codec::CodecError& e) {
    EXPECT_NE(e.message().find("missing field `tickers`"), std::string::npos) << e.message();
  }
  try {
    // Four elements are too few here; the message must name the record and its full length.
    quenlor::codec::read_json_text<GrafynRequest>(R"([null, "A", null, "1 day"])");
    FAIL();
  } catch (const quenlor::codec::CodecError& e) {
    EXPECT_NE(e.message().find("struct GrafynRequest with 11 elements"), std::string::npos) << e.message();
  }
}

// ---- against fake-hosted

struct MarketFigures : account_testing::AccountFixture {
  // Declared before app, because members are built in order: HOME already points into the
  // temporary folder when the app is constructed, and still does while it is torn down.
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  app_testing::TestApp app;
  std::shared_ptr<quenlor::app::AppState> state = std::make_shared<quenlor::app::AppState>();
  // The app state shares the fixture's sign-in manager, so a later sign_in() takes effect for the
  // app's own requests.
  MarketFigures() { state->auth = auth; }

  // Through block_on: its failure is freed on this thread, where the
  // caller reads it (a future's state may free it on a runtime thread).
  template <class T>
  T on_app(boost::asio::awaitable<T> task) {
    return app.app.runtime().block_on(std::move(task));
  }
  template <class T>
  std::string app_error(boost::asio::awaitable<T> task) {
    // Reduces a task to its error text. Any standard exception counts, so it serves app errors and
    // sign-in errors alike.
    try {
      on_app(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  std::vector<std::string> server_events() {
    std::vector<std::string> out;
    // The prefix matches both the plain status event and its ":activity" variant. Each is
    // flattened to its name and payload, so a test can compare them as text.
    for (const auto& e : app.sink->events()) {
      if (e.event.rfind("app-status:server", 0) == 0) out.push_back(e.event + " " + e.payload.dump());
    }
    return out;
  }
  // Counts only what reached the data service; sign-in traffic goes into the same log under other
  // paths.
  std::size_t data_requests() {
    std::size_t n = 0;
    for (const auto& line : hosted.log()) {
      if (line["path"].get<std::string>().rfind("/data/", 0) == 0) ++n;
    }
    return n;
  }
  // The provider is built only when the exploration calls the function, so a missing session shows
  // up as an error from inside watchlist_exploration. The function captures the fixture, so the
  // sources must not outlive the test.
  ExplorationSources exploration_sources() {
    ExplorationSources sources;
    sources.cache_base = home.path();
    sources.index_file = QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json";
    sources.vesko = [this](const std::filesystem::path& cache) -> std::shared_ptr<zir::DataProvider> {
      return run(build_vesko_data_provider(*auth, cache));
    };
    return sources;
  }
};

TEST_F(MarketFigures, DailyData) {
  // The expected text is taken from the sign-in manager itself, so the test holds whatever its
  // wording is.
  const std::string signed_out = error_of(auth->require_context());
  EXPECT_EQ(app_error(get_vesko_daily_data(app.app, state, {"ACME", "2024-12-30", "2024-12-31"})), signed_out);
  EXPECT_EQ(data_requests(), 0u);
  // The begin event is matched by an end event even though the call failed before any request was
  // sent; without it a listener would go on showing the activity as running.
  EXPECT_EQ(server_events(), (std::vector<std::string>{R"(app-status:server:activity {"stage":"begin","kind":"vesko_daily"})",
                                                       R"(app-status:server:activity {"stage":"end","kind":"vesko_daily"})"}));
  sign_in();
  app.sink->clear();
  const JsonValue body = JsonValue::parse(on_app(get_vesko_daily_data(app.app, state, {"ACME", "2024-12-30", "2024-12-31"})));
  EXPECT_EQ(body["symbol"], "ACME");
  ASSERT_EQ(body["rows"].size(), 2u);
  EXPECT_EQ(body["rows"][1]["close"], 492.19);
  // The daily request is the latest thing the service logged, so its headers show how the app
  // identifies itself and the signed-in user.
  const JsonValue last = hosted.log().back();
  EXPECT_EQ(last["headers"]["user-agent"], "Quenlor/1.0");
  EXPECT_EQ(last["headers"]["x-quenlor-email"], "ann@example.com");

  EXPECT_EQ(daily_data_url("B", {"BRK.B", "s", "e"}), "B/api/v1/symbols/BRK.B/daily?start_date=s&end_date=e");
  // A slash inside the symbol must be escaped, or it would split the path into another segment:
  // "A/B C" becomes "A%2FB%20C".
  EXPECT_EQ(daily_data_url("B", {"A/B C", "2024-01-01", "x y"}),
            "B/api/v1/symbols/A%2FB%20C/daily?start_date=2024-01-01&end_date=x y");

  app.sink->clear();
  // An unknown symbol makes the service answer 404. The caller gets an error, and listeners are
  // told separately that the service is degraded.
  EXPECT_EQ(app_error(get_vesko_daily_data(app.app, state, {"NOPE", "2024-01-01", "2024-01-02"})),
            "API returned error status: 404 Not Found");
  const auto events = server_events();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      R"(app-status:server {"status":"degraded","detail":"Vesko data API status 404 Not Found"})"),
            events.end())
      << events.size();

  // Replaces the route's answer with an empty 200. The body is handed on as text without being
  // parsed, so an empty one is no error, and the status event still says connected.
  hosted.script({{"routes", {{"GET /data/api/v1/symbols/{symbol}/daily", {{{"status", 200}, {"body", ""}}}}}}});
  app.sink->clear();
  EXPECT_EQ(on_app(get_vesko_daily_data(app.app, state, {"ACME", "a", "b"})), "");
  const auto good = server_events();
  EXPECT_NE(std::find(good.begin(), good.end(), R"(app-status:server {"status":"connected"})"), good.end());
}

// Leaves open only what filtering and sorting look at. No market cap is set, so the test can check
// that the key is missing from the written reply.
JsonValue equity(const char* ticker, const char* calendar, const char* at) {
  return {{"calendar", calendar}, {"ticker", ticker}, {"company", "C"}, {"date", "2024-06-04"},
          {"event_datetime", at}, {"eps_estimate", 1.5}};
}
// The null actual figure stands for a release that is not out yet; it must be read without error
// and left out again on writing.
JsonValue economic(const char* event, int importance, const char* at) {
  return {{"ticker", "US"}, {"event", event}, {"category", "c"}, {"date", "2024-06-05"}, {"event_datetime", at},
          {"actual", nullptr}, {"importance", importance}, {"is_higher_positive", -1}, {"all_day", false}};
}

TEST_F(MarketFigures, UpcomingEvents) {
  sign_in();
  // The rows are out of order on purpose, and TSLA is there although it is not asked for. CPI and
  // GDP share a time, so only their importance can order them.
  hosted.merge_state({{"data",
                       {{"calendar",
                         {{"equity",
                           {equity("MSFT", "earnings", "2024-06-04T20:00"), equity("AAPL", "earnings", "2024-06-04T20:00"),
                            equity("AAPL", "dividends", "2024-06-04T20:00"), equity("AAPL", "earnings", "2024-06-04T08:00"),
                            equity("TSLA", "earnings", "2024-06-04T08:00")}},
                          {"economic",
                           {economic("CPI", 2, "2024-06-05T12:30"), economic("GDP", 3, "2024-06-05T12:30"),
                            economic("Minor", 1, "2024-06-05T10:00")}}}}}}});
  UpcomingWorkspaceEventsRequest request;
  request.tickers = {" aapl ", "msft"};
  // A Saturday, so the window moves to Monday 3 June and, with no end given, closes on 9 June.
  request.start_date = "2024-06-01";
  auto reply = on_app(get_upcoming_workspace_events(app.app, state, request));
  EXPECT_EQ(reply.start_date, "2024-06-03");
  EXPECT_EQ(reply.end_date, "2024-06-09");
  EXPECT_TRUE(reply.warnings.empty());
  std::vector<std::string> order;
  // Dropping 11 characters removes the date and the T: "2024-06-04T20:00" becomes "20:00".
  for (const auto& e : reply.equity_events) order.push_back(e.event_datetime.substr(11) + " " + e.ticker + " " + e.calendar);
  // Equity events sort by time, then ticker, then calendar name, which puts AAPL's dividends
  // before its earnings at 20:00. TSLA is gone.
  EXPECT_EQ(order, (std::vector<std::string>{"08:00 AAPL earnings", "20:00 AAPL dividends", "20:00 AAPL earnings",
                                             "20:00 MSFT earnings"}));
  ASSERT_EQ(reply.economic_events.size(), 2u) << "importance 1 is below the default threshold";
  EXPECT_EQ(reply.economic_events[0].event, "GDP") << "the more important release first";
  const JsonValue written = quenlor::codec::to_json_value(reply);
  EXPECT_FALSE(written["equity_events"][0].contains("market_cap")) << "absent figures are left out";
  EXPECT_EQ(written["equity_events"][0]["eps_estimate"], 1.5);
  EXPECT_FALSE(written["economic_events"][0].contains("actual"));
  // What was sent.
  JsonValue post;
  // Keeps the last match, which is the equity request just made. Its body must hold the tidied
  // tickers and the moved start date rather than what the caller passed.
  for (const auto& line : hosted.log()) {
    if (line["path"] == "/data/api/v1/equity/calendar/events") post = line;
  }
  EXPECT_EQ(post["body"].dump(),
            R"({"tickers":["AAPL","MSFT"],"start_date":"2024-06-03","end_date":"2024-06-09","calendars":["earnings","dividends"]})");

  // Zero lowers the threshold enough to let the release of importance 1 through, so three events
  // come back instead of two.
  request.economic_importance_min = 0;
  // A blank ticker is dropped in normalizing and leaves an empty list. The equity request is then
  // skipped, and the log grows by the economic one alone.
  request.tickers = {"  "};
  const std::size_t before = hosted.log().size();
  reply = on_app(get_upcoming_workspace_events(app.app, state, request));
  EXPECT_TRUE(reply.equity_events.empty());
  EXPECT_EQ(reply.economic_events.size(), 3u);
  EXPECT_EQ(hosted.log().size(), before + 1) << "no equity request for no tickers";
}

// Three kinds of failure in turn: refused by the service, unreadable, and no answer. Each becomes
// a warning naming its calendar and window, and the call still returns a reply.
TEST_F(MarketFigures, CalendarFailuresAreWarnings) {
  sign_in();
  // The 500 carries a JSON error, so its message and code are shown instead of the bare HTTP
  // status. The economic answer is a 200 that reports failure without saying why, which gives the
  // "unknown API error" text.
  hosted.script({{"routes",
                  {{"POST /data/api/v1/equity/calendar/events",
                    {{{"status", 500}, {"body", {{"success", false}, {"error", {{"code", "E1"}, {"message", "busy"}}}}}}}},
                   {"GET /data/api/v1/economy/calendar", {{{"status", 200}, {"body", {{"success", false}}}}}}}}});
  UpcomingWorkspaceEventsRequest request;
  request.tickers = {"AAPL"};
  request.start_date = "2024-06-03";
  auto reply = on_app(get_upcoming_workspace_events(app.app, state, request));
  EXPECT_EQ(reply.warnings, (std::vector<std::string>{
                                "equity calendar request failed for 2024-06-03..2024-06-09: busy (E1)",
                                "economic calendar request failed for 2024-06-03..2024-06-09: unknown API error"}));
  // Success with null data means no events and gives no warning. The economic answer holds an
  // event that cannot be read as a record, so it alone is reported, as a parse failure.
  hosted.script({{"routes",
                  {{"POST /data/api/v1/equity/calendar/events", {{{"status", 200}, {"body", {{"success", true}, {"data", nullptr}}}}}},
                   {"GET /data/api/v1/economy/calendar",
                    {{{"status", 200}, {"body", {{"success", true}, {"data", {{"events", {{{"ticker", 1}}}}}}}}}}}}}});
  reply = on_app(get_upcoming_workspace_events(app.app, state, request));
  ASSERT_EQ(reply.warnings.size(), 1u);
  EXPECT_EQ(reply.warnings[0].rfind("Failed to parse economic calendar response for 2024-06-03..2024-06-09: ", 0), 0u)
      << reply.warnings[0];
  // The connection is dropped without a response, so the text comes from the transport. Only the
  // part before it is compared.
  hosted.script({{"routes",
                  {{"POST /data/api/v1/equity/calendar/events", {{{"drop", true}}}},
                   {"GET /data/api/v1/economy/calendar", {{{"drop", true}}}}}}});
  reply = on_app(get_upcoming_workspace_events(app.app, state, request));
  ASSERT_EQ(reply.warnings.size(), 2u) << "both down: still a reply";
  EXPECT_EQ(reply.warnings[0].rfind("Failed to fetch equity calendar for 2024-06-03..2024-06-09: ", 0), 0u);
  EXPECT_EQ(reply.warnings[1].rfind("Failed to fetch economic calendar for 2024-06-03..2024-06-09: ", 0), 0u);
}

// The request is completed step by step, and each failure shows which check comes next: symbols,
// dates, then the data provider. Those failures are thrown. Once the exploration itself runs, a
// failure comes back inside the reply instead.
TEST_F(MarketFigures, WatchlistExploration) {
  WatchlistExplorationRequest request;
  auto failure = [&](const WatchlistExplorationRequest& r) -> std::string {
    try {
      watchlist_exploration(r, exploration_sources());
    } catch (const quenlor::app::AppError& e) {
      return e.what();
    }
    return "no error";
  };
  request.date_range = DateRange{"2024/01/01", "2024/06/28"};
  EXPECT_EQ(failure(request), "Symbol list cannot be empty") << "before the dates";
  request.symbols = {"ACME", "BOLT", "ZZZZ"};
  // The start is now valid, so the error must name the end date.
  request.date_range = DateRange{"2024-01-01", "2024/06/28"};
  EXPECT_EQ(failure(request), "Invalid date format '2024/06/28': input contains invalid characters");
  // Everything in the request is valid now. Nobody is signed in, so building the provider fails,
  // and the sign-in text is carried at the end of the message.
  request.date_range = DateRange{"2024-01-01", "2025-01-01"};
  EXPECT_EQ(failure(request), "Failed to initialize ZIR interpreter: Failed to create Vesko data provider: " +
                                  error_of(auth->require_context()));
  ExplorationSources none = exploration_sources();
  none.cache_base.reset();
  try {
    watchlist_exploration(request, none);
  } catch (const quenlor::app::AppError& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize ZIR interpreter: no cache folder (home and application data directory unknown)");
  }

  sign_in();
  // The service answers for SPY with the bars of SYM. Relative strength is measured against SPY,
  // so without this there would be no figure to check.
  hosted.merge_state({{"data", {{"aliases", {{"SPY", "SYM"}}}}}});
  const auto reply = watchlist_exploration(request, exploration_sources());
  EXPECT_TRUE(reply.success) << reply.error.value_or("");
  EXPECT_EQ(reply.metadata.symbols_requested, 3u);
  // ZZZZ drops out without failing the run: three symbols requested, two processed.
  EXPECT_EQ(reply.metadata.symbols_processed, 2u);
  EXPECT_EQ(reply.metadata.data_source, "computed");
  ASSERT_TRUE(reply.data.contains("ACME"));
  const auto& acme = reply.data.at("ACME");
  EXPECT_EQ(acme.name, "Acme Sample Corp");
  EXPECT_EQ(acme.price, 492.19) << "the last close";
  // A figure that could not be computed stays empty in memory but is written as null, unlike the
  // calendar events, whose empty figures lose their key.
  EXPECT_FALSE(acme.rsi);
  ASSERT_TRUE(acme.trend_60d);
  EXPECT_EQ(acme.trend_60d->size(), 60u);
  EXPECT_TRUE(acme.relative_strength_5d) << "SPY answered by the alias";
  const JsonValue written = quenlor::codec::to_json_value(reply);
  EXPECT_TRUE(written["data"]["ACME"]["rsi"].is_null()) << "written as null";
  EXPECT_TRUE(written["error"].is_null());
  EXPECT_TRUE(quenlor::is_uuid_v4_text(reply.metadata.request_id));

  WatchlistExplorationRequest broken = request;
  hosted.merge_state({{"data", {{"aliases", {{"SPY", "NOPE"}}}}}});
  // The earlier run left bars on disk. They have to go, or SPY could be answered from the cache
  // and the broken alias would never be met.
  std::filesystem::remove_all(home.path() / ".quenlor" / "zir_data");
  const auto failed = watchlist_exploration(broken, exploration_sources());
  EXPECT_FALSE(failed.success);
  EXPECT_TRUE(failed.data.empty());
  ASSERT_EQ(failed.metadata.errors.size(), 1u);
  // The reply's error repeats the single entry in the metadata, so a reader of either field sees
  // the same text.
  EXPECT_EQ(failed.error, failed.metadata.errors[0]);
  EXPECT_EQ(failed.metadata.errors[0].rfind("ZIR exploration failed: ", 0), 0u);
}

TEST(WatchlistExplorationTable, ParsingRows) {
  // Each cell wraps its value as text, and a list is itself JSON inside that text. The rows cover
  // a repeated ticker, a ticker that is not text, and one in the wrong case.
  const JsonValue table = JsonValue::parse(R"([
    {"Ticker": "AAA", "price": {"data": "1.50"}, "trend60D": {"data": "[\"1\", \"x\", \"2.5\"]"}},
    {"Ticker": "AAA", "price": {"data": "n/a"}, "cs": {"data": "3"}, "volume60D": {"data": "nope"}},
    {"Ticker": 5},
    {"Ticker": "aaa", "price": {"data": "9"}}
  ])");
  const auto items = parse_zir_exploration_result(table, {"AAA", "BBB"});
  // Only AAA remains: BBB has no row, the number 5 is no ticker, and "aaa" does not match because
  // case counts.
  ASSERT_EQ(items.size(), 1u);
  const auto& a = items.at("AAA");
  EXPECT_FALSE(a.price) << "the last row's unreadable price";
  EXPECT_EQ(a.cs, 3.0);
  // The later AAA row replaces the earlier one whole, so neither the price 1.50 nor the trend list
  // is carried over from the first.
  EXPECT_FALSE(a.trend_60d);
  EXPECT_FALSE(a.volume_60d);
  // With the first row alone its list is kept. The unreadable "x" is skipped, which leaves 1 and
  // 2.5 rather than no list.
  const auto first_only = parse_zir_exploration_result(JsonValue::parse(R"([{"Ticker": "AAA", "trend60D": {"data": "[\"1\", \"x\", \"2.5\"]"}}])"), {"AAA"});
  EXPECT_EQ(first_only.at("AAA").trend_60d, (std::vector<double>{1, 2.5}));
  // A table that is not an array gives an empty result rather than an error.
  EXPECT_TRUE(parse_zir_exploration_result(JsonValue::object(), {"AAA"}).empty());
}

}  // namespace
