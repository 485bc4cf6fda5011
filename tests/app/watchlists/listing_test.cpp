// The watchlist listing over documents: filters, titles, sections and
// their order, previews, the ungrouped section and item symbols.
#include "app/watchlists/listing.h"

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "app/watchlists/watchlist_fixture.h"

namespace watchlist_listing_test {

using namespace watchlist_testing;
using namespace quenlor::app::watchlists;

// Runs the listing on literal JSON and hands back the "data" member of the serialised response, so
// the tests below check the JSON a caller would receive, including which keys are left out.
JsonValue listed(const char* document, WatchlistListRequest request = {}) {
  WatchlistListResponse response;
  response.data = list_watchlist_document(Document(j(document)), request);
  return quenlor::codec::to_json_value(response)["data"];
}

// Keeps the listing's order, so comparing the result checks order as well as membership.
std::vector<std::string> ids(const JsonValue& data) {
  std::vector<std::string> out;
  for (const auto& info : data) out.push_back(info["id"]);
  return out;
}

// Comparing the whole text pins that "error" is written as null rather than omitted.
TEST(WatchlistListing, NoDocumentIsAnEmptySuccess) {
  WatchlistListResponse response;
  response.data = list_watchlist_document(std::nullopt, {});
  EXPECT_EQ(quenlor::codec::to_json_text(response), R"({"success":true,"data":[],"error":null})");
}

TEST(WatchlistListing, FiltersByTitleWorkspaceAndProject) {
  // List 4 has no title, only a name, so finding it by "tech" shows that the filter uses the same
  // fallback as the displayed title.
  const char* doc = R"({"watchlists":[
    {"id":"1","title":"Big TECH names","workspace":"w1","project":"p1"},
    {"id":"2","title":"Energy","workspace":"w1"},
    {"id":"3","title":"biotech"},
    {"id":"4","name":"Tech by name","workspace":"w2","project":"p1"}]})";
  // Each request is query, workspace, project, and the filters combine. " Tech " is trimmed and
  // matched without regard to case anywhere in the title, giving 1, 3 and 4; a blank query filters
  // nothing. "tech" with w1 leaves 1, because 2 fails the title and 3 has no workspace.
  const struct {
    WatchlistListRequest request;
    std::vector<std::string> expected;
  } cases[] = {
      {{" Tech ", {}, {}}, {"1", "3", "4"}},
      {{"   ", {}, {}}, {"1", "2", "3", "4"}},
      {{"", "w1", {}}, {"1", "2"}},
      {{"tech", "w1", {}}, {"1"}},
      {{"", {}, "p1"}, {"1", "4"}},
      {{"", "w3", {}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(listed(doc, c.request)), c.expected) << c.request.query;
}

TEST(WatchlistListing, ReadsTitleTypeAndPlaceTolerantly) {
  // A field of the wrong type never fails the listing. The numeric title still counts as present,
  // so it becomes empty and "name" is not tried; the fallback needs the title to be absent.
  const JsonValue data = listed(R"({"watchlists":[
    {"id":5,"title":5,"name":"ignored","type":7},
    {"id":"n","name":"From name","type":"day_trading","workspace":"w","project":3}]})");
  EXPECT_EQ(data[0].dump(), R"({"id":"","title":"","type":"custom","items":[],"sections":[]})");
  // The numeric project is left out, while the string workspace is kept.
  EXPECT_EQ(data[1].dump(),
            R"({"id":"n","title":"From name","type":"day_trading","items":[],"sections":[],"workspace":"w"})");
}

TEST(WatchlistListing, SectionsAreOrderedThenListedWithCountsAndPreviews) {
  const JsonValue data = listed(R"({"watchlists":[{"id":"a","title":"A",
    "sections":[{"id":"s2","title":"Zeta","order":2},{"id":"s1","title":"One","order":1},
                {"id":"s3","title":"Alpha"},{"id":"","title":"no id"},{"title":"none"},
                {"id":"s4","order":1.5},{"id":"s2","title":"again","order":0},{"id":"empty","order":-1}],
    "items":[{"symbol":"A1","sectionId":"s1"},{"symbol":"B1","sectionId":"s2"},{"symbol":"B2","sectionId":"s2"},
             {"symbol":"C1","sectionId":"s3"},{"symbol":"C2","sectionId":"s3"},{"symbol":"C3","sectionId":"s3"},
             {"symbol":"C4","sectionId":"s3"},{"symbol":"C5","sectionId":"s3"},{"symbol":"C6","sectionId":"s3"},
             {"symbol":"D1","sectionId":"s4"},{"symbol":"U1"},{"symbol":"X1","sectionId":"nowhere"},{"symbol":"U2"}]}]})");
  // s4's 1.5 and s3's missing order count their places (2 and 3 among the
  // kept sections); s3 (order 2, "Alpha") goes before s2 ("Zeta"); the
  // second s2 (order 0) comes first but takes s2's items, so the first s2
  // lists none; "empty" has no items.
  std::vector<std::string> order;
  // Sections with an empty or missing id are dropped before places are counted, which is why s4
  // has place 3 and not 5.
  for (const auto& section : data[0]["sections"]) order.push_back(section["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"s2", "s1", "s3", "s4", "__ungrouped__"})) << data.dump();
  const JsonValue& sections = data[0]["sections"];
  EXPECT_EQ(sections[0].dump(),
            R"({"id":"s2","title":"again","order":0,"item_count":2,"preview_symbols":["B1","B2"]})");
  // The count covers all six items, while the preview stops at the first four.
  EXPECT_EQ(sections[2]["item_count"], 6);
  EXPECT_EQ(sections[2]["preview_symbols"], j(R"(["C1","C2","C3","C4"])"));
  EXPECT_EQ(sections[3]["order"], 3) << "the fourth kept section";
  EXPECT_EQ(sections[3]["title"], "Group");
  // The ungrouped section carries the largest signed 64-bit order, which places it after the
  // stored sections.
  EXPECT_EQ(sections[4].dump(), R"({"id":"__ungrouped__","title":"Ungrouped","order":9223372036854775807,)"
                                R"("item_count":2,"preview_symbols":["U1","U2"]})");
  // The section counts add up to 12 (2 + 1 + 6 + 1 + 2); the thirteenth item is X1.
  EXPECT_EQ(data[0]["items"].size(), 13u) << "X1 names no section: listed, in no section";
}

TEST(WatchlistListing, SectionOrderTiesGoByTitleThenStoredOrder) {
  // x is stored before z, so z coming first shows that the title is compared before the stored
  // position.
  const JsonValue data = listed(R"({"watchlists":[{"id":"a",
    "sections":[{"id":"x","title":"b","order":2},{"id":"y","title":"a","order":1},{"id":"z","title":"a"}],
    "items":[{"symbol":"X","sectionId":"x"},{"symbol":"Y","sectionId":"y"},{"symbol":"Z","sectionId":"z"}]}]})");
  std::vector<std::string> order;
  for (const auto& section : data[0]["sections"]) order.push_back(section["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"y", "z", "x"})) << "z's place (2) ties x; its title is smaller";
}

TEST(WatchlistListing, ItemSymbolsComeFromDataAndAreTrimmed) {
  // A "data" member, when present, replaces the item as the source of the symbol, even when it is
  // null, so NODATA is dropped. The section id still comes from the outer item: "s1", not "inner".
  // A blank string symbol ends the search and drops the item, but a numeric one falls through to
  // the ticker.
  const JsonValue data = listed(R"({"watchlists":[{"id":"a","items":[
    {"data":{"symbol":"  AAPL ","name":"Apple","exchange":"NASDAQ","sectionId":"inner"},"sectionId":"s1"},
    {"symbol":"   ","ticker":"SKIP"},
    {"symbol":7,"ticker":" MSFT"},
    {"data":null,"symbol":"NODATA"},
    {"name":"no symbol"}]}]})");
  EXPECT_EQ(data[0]["items"].dump(),
            R"([{"symbol":"AAPL","name":"Apple","exchange":"NASDAQ","section_id":"s1"},)"
            R"({"symbol":"MSFT","name":"","exchange":""}])");
  EXPECT_EQ(watchlist_item_symbol(j(R"({"ticker":"T"})")), "T");
  // A value that is not an object yields an empty symbol instead of throwing.
  EXPECT_EQ(watchlist_item_symbol(j("[]")), "");
}

TEST(WatchlistListing, TheRequestReadsAsObjectOrThreeValues) {
  using quenlor::codec::read_json_value;
  // The array form is positional: query, workspace, project. A null leaves the optional field
  // unset.
  const auto from_array = read_json_value<WatchlistListRequest>(j(R"(["q","w",null])"));
  EXPECT_EQ(from_array.query, "q");
  EXPECT_EQ(from_array.workspace, "w");
  EXPECT_FALSE(from_array.project);
  // The query is required and must be a string, even though an empty one is allowed; unknown keys
  // are ignored.
  EXPECT_THROW(read_json_value<WatchlistListRequest>(j(R"({"workspace":"w"})")), quenlor::codec::CodecError);
  EXPECT_THROW(read_json_value<WatchlistListRequest>(j(R"({"query":1})")), quenlor::codec::CodecError);
  EXPECT_EQ(read_json_value<WatchlistListRequest>(j(R"({"query":"x","other":1})")).query, "x");
}

}  // namespace watchlist_listing_test
