// The workspace search: the hit of each kind of source record, the
// ticker-to-project index, and the command over a real book, a signed-in
// user's watchlist store and the sample symbol index.
#include <gtest/gtest.h>

#include "app/financial/symbol_search.h"
#include "app/watchlists/listing.h"
#include "app/workspace/search/workspace_search.h"
#include "uimcp/plugin/book_records.h"
#include "workspace_sources.h"

namespace workspace_testing {
namespace {

namespace search = quenlor::app::search;
using quenlor::app::financial::SymbolSearchResult;
using quenlor::app::watchlists::WatchlistInfo;
using quenlor::app::watchlists::WatchlistItemInfo;
using quenlor::app::watchlists::WatchlistSectionInfo;
using Strings = std::vector<std::string>;

// The two bytes are the UTF-8 form of the middle dot. Together with the blanks around it, it joins
// the parts of a preview text.
const std::string kMiddleDot = " \xC2\xB7 ";

// The id comes from the title, Tech giving w-Tech, and the type is fixed. The matching test uses
// both as queries that must find nothing.
WatchlistInfo watchlist(std::string title, std::vector<WatchlistItemInfo> items = {},
                        std::vector<WatchlistSectionInfo> sections = {}) {
  WatchlistInfo w;
  w.id = "w-" + title;
  w.title = std::move(title);
  w.type = "custom";
  w.items = std::move(items);
  w.sections = std::move(sections);
  return w;
}

WatchlistItemInfo item(std::string symbol, std::string name = "", std::string exchange = "") {
  return {std::move(symbol), std::move(name), std::move(exchange), std::nullopt};
}

// Everything but the symbol is fixed, so the cases can share one expected preview start. The
// fields not set here appear as null for ib and futu in the JSON below.
SymbolSearchResult symbol(std::string name) {
  SymbolSearchResult r;
  r.symbol = std::move(name);
  r.name = "Nvidia Corp";
  r.exchange = "NASDAQ";
  r.category = "stock";
  return r;
}

// Symbols that differ just in case or outer blanks share one entry, a project is listed once per
// symbol, and a blank symbol adds no entry.
TEST(WorkspaceSearchHits, TheTickerIndexKeysTrimmedUpperCasedSymbols) {
  search::TickerProjects index;
  search::push_ticker_project(index, "  aapl ", "p1");
  search::push_ticker_project(index, "AAPL", "p1");
  search::push_ticker_project(index, "aapl", "p2");
  search::push_ticker_project(index, "   ", "p3");
  // Upper-casing follows Unicode, so the sharp s becomes SS and the key grows by one letter. The
  // literal is split because the e after \x9F would be read as a hex digit.
  search::push_ticker_project(index, "stra\xC3\x9F" "e", "p1");
  EXPECT_EQ(index, (search::TickerProjects{{"AAPL", {"p1", "p2"}}, {"STRASSE", {"p1"}}}));
}

// The query is trimmed and looked for as a substring without regard to case, in the title and in
// the symbol, name and exchange of the items. A blank query matches.
TEST(WorkspaceSearchHits, AWatchlistMatchesByTitleOrItem) {
  const WatchlistInfo tech = watchlist("Tech", {item("nvda", "Nvidia", "NASDAQ")});
  const struct {
    const char* query;
    bool matches;
  } cases[] = {{"  ", true}, {"NVD", true}, {"nasdaq", true}, {"nvidia", true}, {" tECH ", true},
               {"custom", false},  // the type is not compared
               {"w-Tech", false}};
  for (const auto& c : cases) EXPECT_EQ(search::watchlist_matches_query(tech, c.query), c.matches) << c.query;
  // Case is ignored beyond ASCII too: the title starts with a capital A umlaut, the query with the
  // small one.
  EXPECT_TRUE(search::watchlist_matches_query(watchlist("\xC3\x84PFEL"), "\xC3\xA4pf"));
}

// The index narrows the requested projects. One match makes it the project of the hit, several
// leave project_id empty, and none leaves all requested projects as candidates with the hint to
// choose. With no projects requested, the preview ends at the category.
TEST(WorkspaceSearchHits, ATickerNamesTheProjectsWhoseWatchlistsHoldIt) {
  const search::TickerProjects index{{"NVDA", {"p2"}}, {"AAPL", {"p1", "p2"}}};
  const struct {
    std::string symbol;
    Strings projects;
    Strings candidates;
    std::string project;
    Strings matched;
    std::string last_part;
  } cases[] = {
      {"nvda", {"p1", "p2"}, {"p2"}, "p2", {"p2"}, "1 matching project"},
      {"AAPL", {"p2", "p1"}, {"p2", "p1"}, "", {"p1", "p2"}, "2 matching projects"},
      {"MSFT", {"p1", "p2"}, {"p1", "p2"}, "", {}, "choose project"},
      {"MSFT", {}, {}, "", {}, "stock"},
  };
  for (const auto& c : cases) {
    const search::WorkspaceSearchResult hit = search::map_ticker(symbol(c.symbol), "ws", c.projects, index);
    // The id and the title keep the symbol as the index wrote it; upper case is used just for the
    // lookup, so nvda still finds the NVDA entry.
    EXPECT_EQ(hit.id, "ticker:" + c.symbol);
    EXPECT_EQ(hit.title, c.symbol);
    EXPECT_EQ(hit.content_type, "tickers");
    EXPECT_EQ(hit.group_key, "tickers");
    EXPECT_EQ(hit.group_label, "Tickers");
    EXPECT_EQ(hit.project_id, c.project) << c.symbol;
    // Candidates follow the order of the request, p2 before p1 in the AAPL row, while the matched
    // ids on the next line follow the order of the index.
    EXPECT_EQ(hit.meta["projectIds"].get<Strings>(), c.candidates) << c.symbol;
    EXPECT_EQ(hit.meta["matchedProjectIds"].get<Strings>(), c.matched) << c.symbol;
    EXPECT_EQ(hit.meta["matchedViaWatchlists"], !c.matched.empty());
    // The lines below dereference the optional, so the test has to stop here if it is empty.
    ASSERT_TRUE(hit.preview_text.has_value());
    EXPECT_TRUE(hit.preview_text->starts_with("Nvidia Corp (NASDAQ)" + kMiddleDot + "stock")) << *hit.preview_text;
    EXPECT_TRUE(hit.preview_text->ends_with(c.last_part)) << *hit.preview_text;
  }
  const auto hit = search::map_ticker(symbol("nvda"), "ws", {"p2"}, index);
  // Fixes the whole wire form, including the member order and the nulls that are written out
  // instead of left out.
  EXPECT_EQ(quenlor::codec::to_json_text(hit),
            R"({"id":"ticker:nvda","contentType":"tickers","title":"nvda","groupKey":"tickers","groupLabel":"Tickers",)"
            R"("projectId":"p2","workspaceId":"ws","previewText":"Nvidia Corp (NASDAQ))" + kMiddleDot + "stock" +
                kMiddleDot + R"(1 matching project",)"
            R"("meta":{"symbol":"nvda","name":"Nvidia Corp","exchange":"NASDAQ","category":"stock","ib":null,)"
            R"("futu":null,"projectIds":["p2"],"matchedProjectIds":["p2"],"matchedViaWatchlists":true}})");
}

// The id is the uri without its scheme. The types doc and excalidraw are renamed to documents and
// diagrams, and another type passes through as its own content type.
TEST(WorkspaceSearchHits, ResourcesKeepTheirBareIdsAndKinds) {
  using quenlor::uimcp::SqliteResourceItem;
  const auto doc = search::map_resource(SqliteResourceItem{"doc://abc", "Plan", "Document: Plan", "text/markdown", "doc",
                                                           std::nullopt},
                                        "p1", "ws");
  EXPECT_EQ(quenlor::codec::to_json_text(doc),
            R"({"id":"abc","contentType":"documents","title":"Plan","groupKey":"p1","groupLabel":"","projectId":"p1",)"
            R"("workspaceId":"ws","previewText":"Document: Plan","meta":{"uri":"doc://abc","resourceType":"doc"}})");
  // A diagram adds its bare id and the document it belongs to, here abc, to the meta; the plain
  // document above has neither member.
  const auto diagram = search::map_resource(
      SqliteResourceItem{"excalidraw://d1", "Flow", "d", "application/json", "excalidraw", "abc"}, "p1", "ws");
  EXPECT_EQ(diagram.id, "d1");
  EXPECT_EQ(diagram.content_type, "diagrams");
  EXPECT_EQ(diagram.meta.dump(),
            R"({"uri":"excalidraw://d1","resourceType":"excalidraw","excalidrawId":"d1","docId":"abc"})");
  // A uri without a scheme has nothing to strip and becomes the id unchanged.
  const auto other = search::map_resource(SqliteResourceItem{"note-7", "N", "", "text/plain", "note", std::nullopt}, "p1", "ws");
  EXPECT_EQ(other.id, "note-7");
  EXPECT_EQ(other.content_type, "note");
}

// With no items the preview says so even if sections exist. With sections it gives the totals and
// the first three groups, so Spare is left out although it counts in "4 groups". Without sections
// it lists the first five symbols, S0 to S4 out of seven.
TEST(WorkspaceSearchHits, WatchlistPreviewsSummariseItemsOrSections) {
  std::vector<WatchlistItemInfo> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(item("S" + std::to_string(i)));
  // The number in a group's preview is the stored item count, not the number of preview symbols:
  // Growth says 3 but names two. Value has no symbols, so its part ends without a colon.
  std::vector<WatchlistSectionInfo> four = {{"a", "Growth", 1, 3, {"S0", "S1"}},
                                            {"b", "Value", 2, 3, {}},
                                            {"c", "Cash", 3, 3, {"S6"}},
                                            {"d", "Spare", 4, 3, {"S9"}}};
  const struct {
    WatchlistInfo watchlist;
    std::string preview;
  } cases[] = {
      {watchlist("Empty", {}, four), "Empty watchlist"},
      {watchlist("Grouped", twelve, four),
       "12 items" + kMiddleDot + "4 groups" + kMiddleDot + "Growth (3): S0, S1" + kMiddleDot + "Value (3)" + kMiddleDot +
           "Cash (3): S6"},
      {watchlist("Flat", {twelve.begin(), twelve.begin() + 7}), "S0, S1, S2, S3, S4"},
  };
  for (const auto& c : cases) {
    const auto hit = search::map_watchlist(c.watchlist, "p1", "ws");
    EXPECT_EQ(hit.preview_text, c.preview) << c.watchlist.title;
    EXPECT_EQ(hit.content_type, "watchlists");
    EXPECT_EQ(hit.group_key, "p1");
  }
  const auto hit = search::map_watchlist(watchlist("Flat", {item("A")}, {{"a", "G", 1, 1, {"A"}}}), "p1", "ws");
  // The sections in the meta keep their own member spelling, item_count, beside the camel-case
  // itemCount.
  EXPECT_EQ(hit.meta.dump(), R"({"watchlistId":"w-Flat","watchlistType":"custom","itemCount":1,)"
                             R"("sections":[{"id":"a","title":"G","order":1,"item_count":1,"preview_symbols":["A"]}]})");
}

// Seeds two projects of one workspace with documents and watchlists that mention ACME, so that
// each test can tell hits apart by kind, title and project.
struct WorkspaceSearch : WorkspaceSources {
  void install(quenlor::app::CommandRegistry& registry) override { search::install_workspace_search(registry); }

  void SetUp() override {
    // The base has to run first: it makes the app and signs the user in, and the book must be open
    // before documents can be created.
    WorkspaceSources::SetUp();
    open_book();
    create_document("ACME notes", "<p>Why ACME</p>", kProject);
    create_document("Other", "<p>nothing</p>", kProject);
    create_document("ACME in the other project", "<p>x</p>", kOtherProject);
    // Elsewhere shares a project and a symbol with Core but names another workspace, so it must
    // not turn up in any result. Movers spells acme in lower case, which the ticker index has to
    // bring together with ACME. The first literal is wrapped in a std::string because two
    // character pointers cannot be added.
    store_watchlists(JsonValue::parse(std::string(R"({"watchlists": [
        {"id": "w1", "title": "Core", "workspace": ")") + kWorkspace + R"(", "project": ")" + kProject +
                                      R"(", "items": [{"data": {"symbol": "ACME"}}]},
        {"id": "w2", "title": "Movers", "workspace": ")" + kWorkspace + R"(", "project": ")" + kOtherProject +
                                      R"(", "items": [{"data": {"symbol": "acme"}}, {"data": {"symbol": "BOLT"}}]},
        {"id": "w3", "title": "Elsewhere", "workspace": "another", "project": ")" + kProject +
                                      R"(", "items": [{"data": {"symbol": "ACME"}}]}]})"));
  }
  // Members of extra are written over the base request, so a case can add an option or replace a
  // default. The envelope is checked here, and the tests get just the results array.
  JsonValue run(std::string query, Strings projects, JsonValue extra = JsonValue::object()) {
    JsonValue request = JsonValue::object();
    request["query"] = std::move(query);
    request["workspaceId"] = kWorkspace;
    request["projectIds"] = projects;
    for (auto it = extra.begin(); it != extra.end(); ++it) request[it.key()] = it.value();
    const JsonValue reply = ok("search_workspace_content", request_args(std::move(request)));
    EXPECT_EQ(reply["success"], true);
    EXPECT_TRUE(reply["error"].is_null());
    return reply["results"];
  }
  // "<contentType>:<title>@<projectId>" of each hit, in order.
  static Strings hits(const JsonValue& results) {
    Strings out;
    for (const JsonValue& hit : results) {
      out.push_back(hit["contentType"].get<std::string>() + ":" + hit["title"].get<std::string>() + "@" +
                    hit["projectId"].get<std::string>());
    }
    return out;
  }
};

// Copies as std::string, so that a literal such as "watchlists:Core@" can be joined to them with a
// plus.
const std::string P1 = kProject;
const std::string P2 = kOtherProject;

// Hits are grouped by project in the order of the request, documents before watchlists within
// each, and tickers come last. ACME is held by watchlists of both projects, so its hit has no
// single project and its line ends at the @ sign.
TEST_F(WorkspaceSearch, EachProjectsDocumentsAndWatchlistsThenTheTickers) {
  const JsonValue results = run("acme", {P1, P2});
  EXPECT_EQ(hits(results), (Strings{"documents:ACME notes@" + P1, "watchlists:Core@" + P1,
                                    "documents:ACME in the other project@" + P2, "watchlists:Movers@" + P2,
                                    "tickers:ACME@"}));
  const JsonValue& ticker = results.back();
  EXPECT_EQ(ticker["id"], "ticker:ACME");
  EXPECT_EQ(ticker["meta"]["matchedProjectIds"], JsonValue({P1, P2}));
  EXPECT_EQ(ticker["meta"]["projectIds"], JsonValue({P1, P2}));
  EXPECT_EQ(ticker["meta"]["matchedViaWatchlists"], true);
  EXPECT_EQ(ticker["previewText"], "Acme Sample Corp (NYSE)" + kMiddleDot + "stock" + kMiddleDot + "2 matching projects");
  // The sample index has broker data for this symbol, unlike the hand-made one above whose ib is
  // null.
  EXPECT_TRUE(ticker["meta"]["ib"].is_object());

  // Without projects, only the ticker, with no project at all.
  const JsonValue alone = run("acme", {});
  EXPECT_EQ(hits(alone), (Strings{"tickers:ACME@"}));
  EXPECT_EQ(alone[0]["meta"]["projectIds"], JsonValue::array());
  EXPECT_EQ(alone[0]["previewText"], "Acme Sample Corp (NYSE)" + kMiddleDot + "stock");
  // A project listed twice is searched twice.
  EXPECT_EQ(hits(run("core", {P1, P1})), (Strings{"watchlists:Core@" + P1, "watchlists:Core@" + P1}));
}

// A category is compared exactly, so Documents with a capital finds nothing, and null counts as no
// category. A limit of 0 silences documents and tickers but not watchlists. A blank query lists
// the watchlists of the workspace, and BOLT, held by Movers alone, is tied to the second project.
TEST_F(WorkspaceSearch, CategoriesChooseTheSources) {
  const struct {
    std::string query;
    JsonValue extra;
    Strings hits;
  } cases[] = {
      {"   ", {{"category", "watchlists"}}, {"watchlists:Core@" + P1, "watchlists:Movers@" + P2}},
      {"acme", {{"category", "tickers"}}, {"tickers:ACME@"}},
      {"acme", {{"category", "documents"}}, {"documents:ACME notes@" + P1, "documents:ACME in the other project@" + P2}},
      {"acme", {{"category", "Documents"}}, {}},
      {"acme", {{"category", "diagrams"}}, {}},
      {"acme", {{"maxResultsPerProject", 0}}, {"watchlists:Core@" + P1, "watchlists:Movers@" + P2}},
      {"bolt", {{"category", nullptr}}, {"watchlists:Movers@" + P2, "tickers:BOLT@" + P2}},
  };
  for (const auto& c : cases) EXPECT_EQ(hits(run(c.query, {P1, P2}, c.extra)), c.hits) << c.extra.dump();
}

TEST_F(WorkspaceSearch, TheLimitIsPerProjectAndTickersStopAtTwenty) {
  // Three documents match and the limit is 2, so a limit that was ignored would show as a third
  // hit.
  for (int i = 0; i < 3; ++i) create_document("Plan " + std::to_string(i), "<p>plan</p>", kProject);
  EXPECT_EQ(run("plan", {P1}, {{"maxResultsPerProject", 2}, {"category", "documents"}}).size(), 2u);
  // 24 instruments of the index answer this query.
  const JsonValue tickers = run("sample continuous", {}, {{"maxResultsPerProject", 50}, {"category", "tickers"}});
  EXPECT_EQ(tickers.size(), 20u);
  // Below the cap the requested limit applies to tickers as well, here without a category or a
  // project.
  EXPECT_EQ(run("sample continuous", {}, {{"maxResultsPerProject", 3}}).size(), 3u);
}

// The command still reports success, which run checks. With no watchlists to read, the ticker
// index is empty, so both projects stay candidates and the preview asks for a choice.
TEST_F(WorkspaceSearch, AnUnreadableStoreLeavesTheOtherSources) {
  damage_watchlist_store();
  const JsonValue results = run("acme", {P1, P2});
  EXPECT_EQ(hits(results), (Strings{"documents:ACME notes@" + P1, "documents:ACME in the other project@" + P2,
                                    "tickers:ACME@"}));
  EXPECT_EQ(results.back()["meta"]["projectIds"], JsonValue({P1, P2}));
  EXPECT_EQ(results.back()["meta"]["matchedViaWatchlists"], false);
  EXPECT_TRUE(results.back()["previewText"].get<std::string>().ends_with("choose project"));
}

// A bad request fails before any search, with an error naming the argument and the command. The
// limit is unsigned, so -1 is refused instead of being taken as none, and a lone string is not
// accepted as a list of one.
TEST_F(WorkspaceSearch, RequestsThatDoNotReadFailTheCommand) {
  const struct {
    const char* request;
    std::string reason;
  } cases[] = {
      {R"({"query": "a", "projectIds": []})", "missing field `workspaceId`"},
      {R"({"query": "a", "workspaceId": "w", "projectIds": [], "maxResultsPerProject": -1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"query": "a", "workspaceId": "w", "projectIds": "p"})", "invalid type: string \"p\", expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("search_workspace_content", request_args(j(c.request))),
              "invalid args `request` for command `search_workspace_content`: " + c.reason);
  }
}

}  // namespace
}  // namespace workspace_testing
