// The universe tools against a local fake of the data service, with the
// watchlist resolver, providers by source name and universe resolution
// they rest on.
#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "toolserver_test_support.h"
#include "universe_test_support.h"
#include "zir/toolserver/custom_index_store.h"
#include "zir/toolserver/data_providers.h"
#include "zir/toolserver/tool_error.h"
#include "zir/toolserver/tools/universe_tools.h"
#include "zir/toolserver/universe.h"

namespace zir::toolserver {
namespace {

using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using toolserver_testing::parse;
using toolserver_testing::run_to_end;
using universe_testing::TemporaryHome;

// Runs the work to its end, drops its result and returns the outermost ToolError message, or "" on
// success. Exceptions of other types pass through and fail the test.
template <class T>
std::string error_of(boost::asio::awaitable<T> work) {
  try {
    run_to_end(std::move(work));
  } catch (const ToolError& error) {
    return error.what();
  }
  return "";
}

// The counterpart for plain calls that return no awaitable.
template <class F>
std::string error_of_call(F call) {
  try {
    call();
  } catch (const ToolError& error) {
    return error.what();
  }
  return "";
}

// The order of the members matters. home comes first, so the environment already points into the
// temporary folder when the server and the resolver are made; resolver comes last, so it is
// destroyed while both are still there. The resolver is built in the constructor's body, after the
// symbol index has been written.
class UniverseTools : public ::testing::Test {
 protected:
  UniverseTools() {
    // The last entry lets tests look for the bare number 700 and expect 0700.HK; the other two
    // have nothing but a symbol.
    home.write_symbol_index(R"([{"symbol": "AAPL"}, {"symbol": "MSFT"}, {"symbol": "0700.HK", "futu":
        {"market": "HK", "code": "00700", "name": "Tencent"}}])");
    resolver = std::make_unique<WatchlistResolver>(home.root() / ".quenlor" / "watchlists.json", settings());
  }
  // The timeout of 1.5 seconds leaves the local fake ample time to answer and is still well short
  // of the 5 seconds a stalled reply takes below.
  WatchlistResolverSettings settings() const {
    WatchlistResolverSettings s;
    s.base_url = server.base_url();
    s.request_timeout = std::chrono::milliseconds(1'500);
    return s;
  }
  // Lets a refusal out as an exception, so it suits definitions that should succeed; the refusals
  // are read through error_of.
  Json call_define(const std::string& arguments) { return run_to_end(define_index(*resolver, parse(arguments))); }
  void serve_plates(const std::string& market, const std::string& body) {
    server.route("GET", "/api/v1/plates/" + market, FakeReply{.body = body, .content_type = "application/json"});
  }
  void serve(const std::string& path, const std::string& body) {
    server.route("GET", path, FakeReply{.body = body, .content_type = "application/json"});
  }

  TemporaryHome home;
  FakeHttpServer server;
  std::unique_ptr<WatchlistResolver> resolver;
};

TEST_F(UniverseTools, ListPlatesNormalisesTheMarketAndFiltersByName) {
  // Three uneven entries: an unknown key, a number where the name should be, and no name or count.
  // The unknown key is dropped, missing values come back as null, and none of the entries is
  // thrown away, so the count is 3.
  serve_plates("HK", R"({"success": true, "data": {"plates": [
      {"plate_name": "Regional Banks", "plate_slug": "regional-banks", "count": 12, "x": 1},
      {"plate_name": 42, "plate_slug": "n"}, {"plate_slug": "only-slug"}]}})");
  // Only the route for HK is served, so the market must be trimmed and put in capitals before the
  // address is built.
  const Json all = run_to_end(list_plates(*resolver, parse(R"({"market": " hk "})")));
  EXPECT_EQ(all["market"], "HK");
  EXPECT_EQ(all["count"], 3);
  EXPECT_EQ(all["plates"][0].dump(), R"({"plate_name":"Regional Banks","plate_slug":"regional-banks","count":12})");
  EXPECT_EQ(all["plates"][2].dump(), R"({"plate_name":null,"plate_slug":"only-slug","count":null})");
  EXPECT_EQ(all["standard_indices"].dump(), R"(["sp500","nasdaq100","dow30","russell2000"])");
  EXPECT_TRUE(all["hint"].get<std::string>().starts_with("Pass plate_name or plate_slug"));
  // The filter is trimmed and ignores case, so " BANK " finds Regional Banks, and the entries
  // without a textual name do not match. A null filter, tried next, is the same as none.
  const Json banks = run_to_end(list_plates(*resolver, parse(R"({"market": "hk", "contains": " BANK "})")));
  EXPECT_EQ(banks["count"], 1);
  EXPECT_EQ(run_to_end(list_plates(*resolver, parse(R"({"market": "hk", "contains": null})")))["count"], 3);
}

TEST_F(UniverseTools, ListPlatesDefaultsToUsAndReadsRepliesLeniently) {
  // The reply has neither a success flag nor plates and is read as an empty list, not as a
  // failure. An explicit false is what makes it one, as the next test shows.
  serve_plates("US", R"({"data": {}})");
  const Json us = run_to_end(list_plates(*resolver, parse("{}")));
  EXPECT_EQ(us["market"], "US");
  EXPECT_EQ(us["count"], 0);
  EXPECT_EQ(server.request_count("/api/v1/plates/US"), 1u);
}

TEST_F(UniverseTools, ListPlatesFailuresAndUnsafeMarkets) {
  serve_plates("US", R"({"success": false, "error": "plain text"})");
  serve_plates("JP", R"({"success": false, "error": {"message": "market closed"}})");
  serve_plates("SG", "not json");
  server.route("GET", "/api/v1/plates/CN", FakeReply{.status = 500, .body = "boom"});
  const std::string base = server.base_url();
  // The first four are refused over the argument itself, the last four over the reply. A null
  // market is an error although a missing one means US. When the service reports a failure, its
  // text is shown if error is an object with a message; the plain string sent for US gives the
  // general wording instead.
  const struct {
    const char* arguments;
    std::string message;
  } cases[] = {
      {R"({"market": "  "})", "market must not be empty"},
      {R"({"market": null})", "Invalid arguments for zir_list_plates"},
      {R"({"market": "US/../x"})", "market 'US/../X' is not a market code: use 2 to 8 letters, e.g. US or HK"},
      {R"({"market": "U"})", "market 'U' is not a market code: use 2 to 8 letters, e.g. US or HK"},
      {R"({"market": "US"})", "request not successful (" + base + "/api/v1/plates/US)"},
      {R"({"market": "JP"})", "market closed (" + base + "/api/v1/plates/JP)"},
      {R"({"market": "SG"})", "invalid JSON from " + base + "/api/v1/plates/SG"},
      {R"({"market": "CN"})", "non-success status from " + base + "/api/v1/plates/CN"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(list_plates(*resolver, parse(c.arguments))), c.message) << c.arguments;
  // The market becomes part of the address, so a malformed code has to be turned down before a
  // request goes out.
  EXPECT_EQ(server.request_count("/api/v1/plates/U"), 0u);
}

TEST_F(UniverseTools, AStalledServiceTimesOutInsteadOfHoldingTheServer) {
  // The reply is held back for 5 seconds against a timeout of 1.5. Finishing in under 4.5 shows
  // that the timeout released the caller and not the reply, with 3 seconds to spare for a slow
  // machine.
  server.route("GET", "/api/v1/plates/US", FakeReply{.body = "{}", .delay = std::chrono::milliseconds(5'000)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(list_plates(*resolver, parse("{}"))), "request to " + server.url("/api/v1/plates/US") + " failed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4'500));
}

TEST_F(UniverseTools, RequestsCarryTheCredentialsAndEncodeTheQuery) {
  // Set after the fixture has built the resolver, so the credentials must be read later than that.
  // The token is also trimmed before it goes into the header.
  home.env().set("QUENLOR_ACCESS_TOKEN", " tok ");
  home.env().set("QUENLOR_EMAIL", "a+b@example.com");
  serve("/api/v1/symbols/search", R"({"success": true, "data": [{"symbol": "NVDA"}, {"x": 1}, {"symbol": "AMD"}]})");
  // The blank category is left out of the query and the missing limit becomes 50. The ampersand
  // has to be encoded as %26, or it would start a new parameter in the middle of the text.
  const Json defined = call_define(R"({"name": "q", "symbol_query": {"q": "ai & chips", "category": "  ",
      "exchange": "NASDAQ"}})");
  EXPECT_EQ(defined["count"], 2);
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("X-Quenlor-Email"), "a+b@example.com");
  EXPECT_EQ(sent.target, "/api/v1/symbols/search?q=ai%20%26%20chips&limit=50&exchange=NASDAQ");
  // 5000 decodes as a number and then breaks the tool's own limit, so the message is specific. A
  // limit of -1 already fails the decoding and gets the general one.
  EXPECT_EQ(error_of(define_index(*resolver, parse(R"({"name": "q", "symbol_query": {"q": "x", "limit": 5000}})"))),
            "symbol_query.limit must be at most 1000");
  EXPECT_EQ(error_of(define_index(*resolver, parse(R"({"name": "q", "symbol_query": {"q": "x", "limit": -1}})"))),
            "Invalid arguments for zir_define_index");
}

TEST_F(UniverseTools, DefineIndexUnitesSourcesInOrderAndStoresTheResult) {
  // Adds two symbols: NVDA is trimmed, and the entries with an empty or missing symbol are passed
  // over. The plate is asked for by its name "AI Chips", which has to become ai-chips in the
  // address.
  serve("/api/v1/plates/US/ai-chips",
        R"({"success": true, "data": {"plate_name": "AI Chips", "securities": [{"symbol": " NVDA "}, {"symbol": "AMD"}, {"symbol": ""}, {}]}})");
  // 0700.HK and 9988.hk are kept as written, while 700 and AMD make up the two under
  // dropped_unmapped.
  serve("/api/v1/plates/HK/semis", R"({"success": true, "data": {"securities": [{"symbol": "0700.HK"}, {"symbol": "700"}, {"symbol": "9988.hk"}, {"symbol": "AMD"}]}})");
  // Adds AAPL alone, since NVDA is already there from the first plate.
  serve("/api/v1/indices/dow30/constituents", R"({"success": true, "data": {"constituents": [{"symbol": "AAPL"}, {"symbol": "NVDA"}]}})");
  // The sources give seven distinct symbols: NVDA, AMD, 0700.HK, 9988.hk, AAPL, MSFT and aapl. The
  // last is known to the index whatever its case, but is kept as typed and so counts beside AAPL.
  // Excluding " AMD " removes one after trimming; "nvda" removes nothing because exclusion minds
  // case. Six are left.
  const Json payload = call_define(R"({"name": " chips ", "label": "AI chip names ",
      "plates": [{"plate": "AI Chips"}, {"market": "hk", "plate": "semis"}],
      "indices": [" DOW30 "], "tickers": ["MSFT", "nope", " ", "aapl"], "exclude": [" AMD ", "nvda"]})");
  // The name is trimmed before it is used, whereas the label keeps its trailing space.
  EXPECT_EQ(payload["index"], "chips");
  EXPECT_EQ(payload["label"], "AI chip names ");
  EXPECT_EQ(payload["count"], 6);
  EXPECT_EQ(payload["excluded"], 1);
  EXPECT_EQ(payload["sample"].dump(), R"(["NVDA","0700.HK","9988.hk","AAPL","MSFT","aapl"])");
  EXPECT_EQ(payload["sources"].dump(),
            R"([{"type":"plate","market":"US","plate":"AI Chips","added":2},)"
            R"({"type":"plate","market":"HK","plate":"semis","added":2,"dropped_unmapped":2},)"
            R"({"type":"index","index":"dow30","added":1},)"
            R"({"type":"tickers","added":2,"dropped_unknown":["nope"," "]}])");
  EXPECT_EQ(payload["usage"], "Pass index=\"chips\" to zir_backtest / zir_scan / zir_explore to use these 6 tickers.");
  // Reads through a newly opened store, so the definition must have been saved and not just
  // returned.
  const std::optional<CustomIndex> stored = CustomIndexStore::open_default().get("chips");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->symbols.size(), 6u);
  // One entry for each source in the order of the request, which is why plate appears twice.
  EXPECT_EQ(stored->sources, (std::vector<std::string>{"plate", "plate", "index", "tickers"}));
  EXPECT_TRUE(stored->created_at && stored->created_at->ends_with("+00:00"));

  const Json listed = list_indices();
  EXPECT_EQ(listed["custom_indices"][0]["index"], "chips");
  EXPECT_EQ(listed["custom_indices"][0]["count"], 6);
  EXPECT_EQ(listed["custom_indices"][0]["label"], "AI chip names ");
}

TEST_F(UniverseTools, DefineIndexRefusalsStoreNothing) {
  serve("/api/v1/indices/sp500/constituents", R"({"success": true, "data": {"constituents": [{"symbol": "AAPL"}]}})");
  serve("/api/v1/plates/US/gone", R"({"success": false, "error": {"message": "no such plate"}})");
  // Reserved ids are compared without regard to case, so SP500 clashes with sp500. An index name
  // under indices must be a standard one; custom names are not looked up there. For the failed
  // plate, the message names the plate and market as requested, and the service's own text does
  // not appear at this outermost level.
  const struct {
    const char* arguments;
    std::string message;
  } cases[] = {
      {R"({"name": "SP500", "indices": ["sp500"]})", "'SP500' is a reserved standard-index id; choose another index name"},
      {R"({"name": "  ", "tickers": ["AAPL"]})", "'name' must not be empty"},
      {R"({"name": "x"})", "resolved index is empty \xE2\x80\x94 no symbols matched the requested sources"},
      {R"({"name": "x", "indices": ["mytech"]})", "unknown standard index 'mytech' (known: sp500, nasdaq100, dow30, russell2000)"},
      {R"({"name": "x", "plates": [{"plate": "Gone"}]})", "plate 'Gone' in market 'US'"},
      {R"({"name": "x", "plates": [{"market": "US"}]})", "Invalid arguments for zir_define_index"},
      {R"({"label": "x"})", "Invalid arguments for zir_define_index"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(define_index(*resolver, parse(c.arguments))), c.message) << c.arguments;
  // The file itself must be missing: a refusal may not even leave an empty store behind.
  EXPECT_FALSE(std::filesystem::exists(CustomIndexStore::default_store_path()));
  // The one request belongs to the first case, so the reserved name is refused after its sources
  // have been fetched. Moving that check forward would change this count.
  EXPECT_EQ(server.request_count("/api/v1/indices/sp500/constituents"), 1u);
}

TEST_F(UniverseTools, ListIndicesShowsStandardIdsAndTwelveSamples) {
  EXPECT_EQ(list_indices()["custom_indices"].dump(), "[]");
  // Put into the store directly, without define_index, so label and created_at are never filled in
  // and must be listed as null. The count tells the full 30 although the sample stops at 12.
  CustomIndex big;
  for (int i = 0; i < 30; ++i) big.symbols.push_back("S" + std::to_string(i));
  CustomIndexStore::open_default().put("big", big);
  const Json listed = list_indices();
  EXPECT_EQ(listed["standard_indices"].size(), 4u);
  EXPECT_EQ(listed["custom_indices"][0]["count"], 30);
  EXPECT_EQ(listed["custom_indices"][0]["sample"].size(), 12u);
  EXPECT_TRUE(listed["custom_indices"][0]["label"].is_null());
  EXPECT_TRUE(listed["custom_indices"][0]["created_at"].is_null());
}

TEST_F(UniverseTools, AlignTickersAnswersEveryInputInOrder) {
  // An input that cannot be resolved does not fail the call. It is answered in its place with a
  // null symbol, so results can be matched to inputs by position, and the unknown key "other" is
  // ignored.
  const Json payload = align_tickers(parse(R"({"tickers": ["700", "nope", "aapl"], "other": 1})"));
  EXPECT_EQ(payload["count"], 3);
  EXPECT_EQ(payload["unresolved"], 1);
  EXPECT_EQ(payload["results"][0].dump(),
            R"({"input":"700","symbol":"0700.HK","status":"normalized","name":"Tencent"})");
  EXPECT_EQ(payload["results"][1].dump(), R"({"input":"nope","symbol":null,"status":"unresolved"})");
  // A difference of case still counts as exact; "normalized" is for an input that had to be
  // rewritten, as 700 was. No name is given here because the index entry has none.
  EXPECT_EQ(payload["results"][2].dump(), R"({"input":"aapl","symbol":"AAPL","status":"exact"})");
  EXPECT_EQ(error_of_call([] { align_tickers(parse(R"({"tickers": []})")); }), "'tickers' must not be empty");
  EXPECT_EQ(error_of_call([] { align_tickers(parse("{}")); }), "Invalid arguments for zir_align_tickers");
  // Lookups have already succeeded in this test, so the error shows that a changed index setting
  // is noticed and not answered from what was loaded before.
  home.env().set("QUENLOR_SYMBOL_INDEX_FILE", (home.root() / "none.json").string());
  EXPECT_EQ(error_of_call([] { align_tickers(parse(R"({"tickers": ["A"]})")); }),
            "Symbol index not found: " + (home.root() / "none.json").string());
}

TEST_F(UniverseTools, StandardIndicesAreFetchedOncePerKeyWithTheirDate) {
  serve("/api/v1/indices/sp500/constituents", R"({"success": true, "data": {"constituents": [{"symbol": "A"}]}})");
  serve("/api/v1/indices/dow30/constituents", R"({"success": false})");
  // Success with null data is a different failure from an explicit false, and each has its own
  // message below.
  serve("/api/v1/indices/nasdaq100/constituents", R"({"success": true, "data": null})");
  EXPECT_EQ(run_to_end(resolver->resolve_symbols("sp500", std::nullopt)), std::vector<std::string>{"A"});
  EXPECT_EQ(run_to_end(resolver->resolve_symbols("sp500", std::nullopt)), std::vector<std::string>{"A"});
  // Two calls and one request: the second undated call was answered from the cache.
  EXPECT_EQ(server.request_count("/api/v1/indices/sp500/constituents"), 1u);
  // The date is part of the cache key, so the same index with a date goes to the service again,
  // this time with the date in its query.
  run_to_end(resolver->resolve_symbols("sp500", parse_calendar_date("2024-03-01")));
  EXPECT_EQ(server.requests().back().query, (std::vector<std::pair<std::string, std::string>>{{"date", "2024-03-01"}}));
  EXPECT_EQ(error_of(resolver->resolve_symbols("dow30", std::nullopt)), "Failed to load standard index 'dow30'");
  EXPECT_EQ(error_of(resolver->resolve_symbols("nasdaq100", std::nullopt)),
            "No data returned for standard index 'nasdaq100'");
}

TEST_F(UniverseTools, TheResolverCacheIsBounded) {
  WatchlistResolverSettings small = settings();
  // With room for one entry, sp500 is fetched, dow30 pushes it out, and the third call must fetch
  // sp500 again. A cache without a limit would leave the count at 1.
  small.cache_capacity = 1;
  WatchlistResolver bounded(home.root() / "w.json", small);
  serve("/api/v1/indices/sp500/constituents", R"({"success": true, "data": {"constituents": []}})");
  serve("/api/v1/indices/dow30/constituents", R"({"success": true, "data": {"constituents": []}})");
  for (const char* id : {"sp500", "dow30", "sp500"}) run_to_end(bounded.resolve_symbols(id, std::nullopt));
  EXPECT_EQ(server.request_count("/api/v1/indices/sp500/constituents"), 2u);
}

TEST_F(UniverseTools, WatchlistsAreReadFromTheConfiguredStoreAndTheUsersOwnFolders) {
  // The items try the order in which fields are read. In tech, the symbol inside data wins over
  // the one outside, and an item with nothing but a ticker is passed over. In the day-trading list
  // ticker is read, and goes before symbol, so the first item is A and not Z. The item whose
  // sectionId is no date is dropped.
  home.write(home.quenlor() / "watchlists.json", R"({"watchlists": [
      {"id": "tech", "items": [{"data": {"symbol": "AAPL"}, "symbol": "X"}, {"symbol": "MSFT"}, {"ticker": "T"}]},
      {"id": "day", "type": "day_trading", "items": [
        {"sectionId": "2024-01-03", "data": {"ticker": "A", "symbol": "Z", "direction": "Bullish ", "in_play_score": 7}},
        {"sectionId": "2024-01-03", "symbol": "B", "direction": "neutral", "in_play_score": "7"},
        {"sectionId": "2024-01-02", "symbol": "B"}, {"sectionId": "2024-01-02", "symbol": "C"},
        {"sectionId": "bad", "symbol": "D"}]},
      {"id": "empty", "items": [{"ticker": "T"}]}]})");
  home.write(home.quenlor() / "watchlists.zir.json", R"([{"id": "second", "items": [{"symbol": "S"}]}])");
  home.write(home.root() / "xdg" / "quenlor" / "watchlists.zir.json", R"([{"id": "third", "items": [{"symbol": "T3"}]}])");
  const auto store = home.quenlor() / "watchlists.json";
  EXPECT_EQ(load_custom_watchlist_from_store("tech", store, std::nullopt).symbols(),
            (std::vector<std::string>{"AAPL", "MSFT"}));
  const ResolvedUniverse day = load_custom_watchlist_from_store("day", store, std::nullopt);
  // Days are taken in order of date, not of the file: 2 January gives B and C, then 3 January
  // gives A and again B, which is listed once.
  EXPECT_EQ(day.symbols(), (std::vector<std::string>{"B", "C", "A"}));
  const DayUniverse& days = std::get<DayUniverse>(day.value);
  const auto& third = days.days.at(*parse_calendar_date("2024-01-03"));
  // "Bullish " is trimmed and read as Long. The second item's "neutral" gives no direction, and
  // its score is left empty because it is text and not a number.
  EXPECT_EQ(third[0].direction, InplayDirection::Long);
  EXPECT_EQ(third[0].in_play_score, 7.0);
  EXPECT_FALSE(third[1].direction);
  EXPECT_FALSE(third[1].in_play_score);
  // Start and end are the same day and that day's symbols are returned, so both ends of a range
  // are included.
  const DateRange one_day{*parse_calendar_date("2024-01-02"), *parse_calendar_date("2024-01-02")};
  EXPECT_EQ(load_custom_watchlist_from_store("day", store, one_day).symbols(), (std::vector<std::string>{"B", "C"}));
  // These two ids are not in the store that was asked for. They are found in watchlists.zir.json
  // next to it and in the user's data folder.
  EXPECT_EQ(load_custom_watchlist_from_store("second", store, std::nullopt).symbols(), std::vector<std::string>{"S"});
  EXPECT_EQ(load_custom_watchlist_from_store("third", store, std::nullopt).symbols(), std::vector<std::string>{"T3"});
  // The _from_file form reads the one file it is given, while _from_store also tries the other
  // places. The list fails because its single item has a ticker but no symbol.
  EXPECT_EQ(error_of_call([&] { load_custom_watchlist_from_file("empty", store, std::nullopt); }),
            "Watchlist 'empty' has no symbols (or watchlist schema changed)");
  // Every candidate exists and lacks it: the last one's error.
  EXPECT_EQ(error_of_call([&] { load_custom_watchlist_from_store("TECH", store, std::nullopt); }),
            "Watchlist 'TECH' not found");
  // Sessions exist, but none within the range; the error is the same as for a list whose dates
  // cannot be read.
  const DateRange later{*parse_calendar_date("2025-01-01"), *parse_calendar_date("2025-01-02")};
  EXPECT_EQ(error_of_call([&] { load_custom_watchlist_from_file("day", store, later); }),
            "Day-trading watchlist 'day' has no parseable in-play sessions");
  home.write(home.root() / "bad.json", R"({"watchlists": 1})");
  EXPECT_EQ(error_of_call([&] { load_custom_watchlist_from_file("x", home.root() / "bad.json", std::nullopt); }),
            "No watchlists found (expected top-level 'watchlists' array or root array)");
}

TEST_F(UniverseTools, OtherUsersFoldersAreNeverSearched) {
  const std::filesystem::path other = home.root() / "other-user";
  home.write(other / ".quenlor" / "watchlists.zir.json", R"([{"id": "theirs", "items": [{"symbol": "X"}]}])");
  home.write(home.root() / "xdg" / "quenlor" / "users" / "bob" / "watchlists.json",
             R"([{"id": "theirs", "items": [{"symbol": "X"}]}])");
  // The id exists in two places close by: next to the file asked for, and below users in the data
  // folder. Failing to locate a store, and not "not found", means that neither file was taken as a
  // candidate.
  EXPECT_EQ(error_of_call([&] {
              load_custom_watchlist_from_store("theirs", other / ".quenlor" / "missing.json", std::nullopt);
            }),
            "Failed to locate a watchlist store for 'theirs' starting from " +
                (other / ".quenlor" / "missing.json").string());
}

TEST_F(UniverseTools, ProvidersByNameAndTheFoldersTheyMayUse) {
  const std::filesystem::path cache = home.quenlor() / "zir_data";
  // Provider names are matched as they stand: a capital or a leading space is enough to be
  // refused, and so is an empty name.
  for (const char* name : {"Vesko", " vesko", "futu", ""}) {
    EXPECT_EQ(error_of_call([&] { create_data_provider(ProviderOpts{.provider = name, .default_cache_dir = cache}); }),
              "Invalid provider '" + std::string(name) + "'. Expected one of: csv, yahoo, tws, vesko");
  }
  EXPECT_NE(create_data_provider(ProviderOpts{.provider = "yahoo", .default_cache_dir = cache}), nullptr);
  // Neither folder exists yet; the provider makes them on the way.
  const auto inside = home.quenlor() / "mine" / "bars";
  EXPECT_NE(create_data_provider(ProviderOpts{.provider = "vesko", .default_cache_dir = cache, .data_dir = inside}),
            nullptr);
  // The check is on the parent folder, so folders made along the way must be closed to other users
  // too. The mask leaves just the permission bits to compare.
  EXPECT_EQ(std::filesystem::status(home.quenlor() / "mine").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::create_directory_symlink("/etc", home.quenlor() / "escape");
  // Three ways of leaving the allowed folders: an absolute path, one that climbs out with "..",
  // and a link that lies inside but leads elsewhere. The last two begin with an allowed folder, so
  // comparing the text of the paths would let them pass.
  for (const std::filesystem::path& outside : {std::filesystem::path("/etc"), home.quenlor() / ".." / "x",
                                               home.quenlor() / "escape" / "y"}) {
    const std::string error = error_of_call([&] {
      create_data_provider(ProviderOpts{.provider = "vesko", .default_cache_dir = cache, .data_dir = outside});
    });
    EXPECT_TRUE(error.starts_with("data_dir '" + outside.string() + "' is outside the folders")) << error;
  }
  // A refused folder is refused before any is made: none at a link's far end.
  const std::filesystem::path elsewhere = home.root() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, home.quenlor() / "away");
  EXPECT_TRUE(error_of_call([&] {
                create_data_provider(ProviderOpts{.provider = "vesko",
                                                  .default_cache_dir = cache,
                                                  .data_dir = home.quenlor() / "away" / "made" / "here"});
              }).starts_with("data_dir '"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(error_of_call([&] {
                create_data_provider(ProviderOpts{.provider = "tws", .default_cache_dir = cache, .tws_cache_dir = "/tmp"});
              }).starts_with("tws_cache_dir '/tmp' is outside"));
  // A private network address is still not loopback, so it needs the explicit setting like any
  // other host.
  EXPECT_EQ(error_of_call([&] {
              create_data_provider(ProviderOpts{.provider = "tws", .default_cache_dir = cache, .tws_host = "10.0.0.5"});
            }),
            "TWS bridge host '10.0.0.5' is not a loopback address; set QUENLOR_TWS_ALLOW_REMOTE_HOST=1 to allow other "
            "hosts");
  // Without a bridge the provider serves its cache only; that is no error.
  EXPECT_NE(create_data_provider(ProviderOpts{.provider = "tws", .default_cache_dir = cache}), nullptr);
}

TEST_F(UniverseTools, TwsEndpointRules) {
  // The file does not exist yet and the variables below are cleared, so the first call finds no
  // ports and settings of the machine cannot supply them.
  home.env().set("QUENLOR_TWS_BRIDGE_FILE", (home.root() / "bridge.json").string());
  for (const char* name : {"QUENLOR_TWS_HOST", "QUENLOR_TWS_PUB_PORT", "QUENLOR_TWS_CMD_PORT"}) home.env().set(name, std::nullopt);
  EXPECT_EQ(error_of_call([] { resolve_tws_connection(std::nullopt, std::nullopt, std::nullopt); }),
            "TWS provider requires the sidecar bridge pub/cmd ports. Pass tws_pub_port/tws_cmd_port or connect TWS in "
            "Quenlor first.");
  home.write(home.root() / "bridge.json", R"({"cmd_port": 4002, "pub_port": 4001, "bridge_host": null, "x": 1})");
  // The file lists the command port first, but the settings hold host, pub and cmd in that order:
  // 4001 comes before 4002. A null host falls back to the loopback address.
  EXPECT_EQ(resolve_tws_connection(std::nullopt, std::nullopt, std::nullopt),
            (TwsConnectionSettings{"127.0.0.1", 4001, 4002}));
  // Each value is filled in on its own: the host and pub port come from the arguments, the missing
  // cmd port from the file.
  EXPECT_EQ(resolve_tws_connection(" localhost ", 5001, std::nullopt), (TwsConnectionSettings{"localhost", 5001, 4002}));
  EXPECT_TRUE(error_of_call([] { resolve_tws_connection("example.com", 1, 2); }).starts_with("TWS bridge host"));
  // Refused in turn for text after the object, for a missing port and for a port above 65535.
  for (const char* bad : {R"({"pub_port": 1, "cmd_port": 2} x)", R"({"pub_port": 1})", R"({"pub_port": 1, "cmd_port": 70000})"}) {
    EXPECT_FALSE(parse_tws_bridge_metadata(bad)) << bad;
  }
  for (const char* bad : {"70000", "-1", "12a"}) {
    home.env().set("QUENLOR_TWS_PUB_PORT", bad);
    // Both ports are passed as arguments, yet a malformed variable is still an error and is not
    // quietly passed over.
    EXPECT_EQ(error_of_call([] { resolve_tws_connection(std::nullopt, 1, 2); }),
              "Invalid QUENLOR_TWS_PUB_PORT value '" + std::string(bad) + "'");
  }
  // Surrounding spaces and a plus sign are accepted, unlike the trailing letter in "12a" above.
  home.env().set("QUENLOR_TWS_PUB_PORT", " +4001 ");
  EXPECT_EQ(parse_port_env("QUENLOR_TWS_PUB_PORT"), 4001);
}

TEST_F(UniverseTools, UniversesResolveToAProviderAndTickers) {
  // A blank index and an empty list of tickers count as not given. That is why the first two cases
  // select a universe, while the third, with a real ticker next to the index, is refused for
  // giving two.
  const struct {
    std::optional<std::string> index, watchlist;
    std::optional<std::vector<std::string>> tickers;
    std::string outcome;
  } cases[] = {
      {"   ", "tech", std::nullopt, "watchlist"},
      {"sp500", std::nullopt, std::vector<std::string>{}, "index"},
      {"sp500", std::nullopt, std::vector<std::string>{"AAPL"}, "Provide exactly one of 'index', 'watchlist', or 'tickers'"},
      {std::nullopt, std::nullopt, std::nullopt, "Must provide one of 'index', 'watchlist', or 'tickers'"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    try {
      const Universe u = select_universe(c.index, c.watchlist, c.tickers);
      outcome = std::holds_alternative<IndexUniverse>(u.value) ? "index" : std::holds_alternative<WatchlistUniverse>(u.value) ? "watchlist" : "tickers";
    } catch (const ToolError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  // Standard names are recognised whatever their case, while a custom name keeps the spelling it
  // was given.
  EXPECT_EQ(parse_market_index("SP500"), MarketIndex(MarketIndex::Kind::SP500));
  EXPECT_EQ(parse_market_index("MyTech"), MarketIndex::custom("MyTech"));

  CustomIndexStore::open_default().put("mytech", CustomIndex{{"AAPL", "MSFT"}, {}, {}, {}});
  CustomIndexStore::open_default().put("hollow", CustomIndex{});
  const CalendarDate today = *parse_calendar_date("2024-03-01");
  ProviderOpts opts{.provider = "yahoo"};
  auto [provider, tickers] = run_to_end(resolve_universe_and_provider(Universe{IndexUniverse{"mytech"}}, opts, *resolver, today));
  EXPECT_EQ(tickers, (std::vector<Ticker>{Ticker::symbol("AAPL"), Ticker::symbol("MSFT")}));
  // Stored as mytech above: custom names are looked up with their case, so this spelling finds
  // nothing.
  EXPECT_EQ(error_of(resolve_universe_and_provider(Universe{IndexUniverse{"MyTech"}}, opts, *resolver, today)),
            "unknown index 'MyTech': not a standard index and no custom index by that name (define one with "
            "zir_define_index)");
  // An index without members is an error here, so a caller is not handed an empty list of tickers.
  EXPECT_EQ(error_of(resolve_universe_and_provider(Universe{IndexUniverse{"hollow"}}, opts, *resolver, today)),
            "custom index 'hollow' has no members");
  serve("/api/v1/indices/sp500/constituents", R"({"success": false})");
  // The message quotes the index as the caller spelled it, although the request went to the
  // lower-case address, where it was counted once.
  EXPECT_EQ(error_of(resolve_universe_and_provider(Universe{IndexUniverse{"SP500"}}, opts, *resolver, today)),
            "failed to resolve standard index 'SP500'");
  EXPECT_EQ(server.request_count("/api/v1/indices/sp500/constituents"), 1u);
  // Tickers given outright are taken as they are: " x " is neither trimmed nor required to be in
  // the symbol index.
  auto listed = run_to_end(resolve_universe_and_provider(Universe{TickersUniverse{{" x "}}}, opts, *resolver, today));
  EXPECT_EQ(listed.second, std::vector<Ticker>{Ticker::symbol(" x ")});
}

}  // namespace
}  // namespace zir::toolserver
