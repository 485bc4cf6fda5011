// Watchlists embedded in documents: the node and attribute scanners, the
// stored records, the rendering, and the export of a document as markdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/workspace/context/document_markdown.h"
#include "app/workspace/context/watchlist_markdown.h"
#include "app/workspace/context/watchlist_nodes.h"

namespace quenlor::app::context {
namespace {

using codec::JsonValue;

// Drains the scanner and cuts each hit out of the input by its begin and end offsets. The cases
// therefore compare exact source text, and a boundary that is off by one character fails just as a
// missed node does.
std::vector<std::string> nodes_of(std::string_view html) {
  std::vector<std::string> out;
  WatchlistNodeScanner scanner(html);
  while (auto node = scanner.next()) out.emplace_back(html.substr(node->begin, node->end - node->begin));
  return out;
}

// Goes through the same two decoding steps as stored data instead of filling the struct by hand,
// so fields left out of the JSON take the values the decoder gives them.
StoredWatchlist watchlist_of(const char* json) {
  return codec::read_json_value<StoredWatchlist>(codec::read_json_text<JsonValue>(json));
}

// The accepted form is narrow: div and watchlist match in either case, the value needs quotes
// though the two quote marks may differ, and just white space may stand between the tags. The
// closing tag has to be written without a space before its bracket. The literals split after \xA0
// because the d that follows would otherwise be read as another hex digit of the escape.
TEST(WatchlistNodes, ExactlyTheNodesThePatternMatches) {
  const std::string node = R"(<div data-type="watchlist" data-id="w1"></div>)";
  const struct {
    std::string html;
    std::vector<std::string> nodes;
  } cases[] = {
      {node, {node}},
      {"<DIV data-type='WATCHLIST'></DIV>", {"<DIV data-type='WATCHLIST'></DIV>"}},
      {R"(<div data-type="watchlist">text</div>)", {}},
      {R"(<divx data-type="watchlist"></div>)", {}},
      {"<div\xC3\xA9 data-type=\"watchlist\"></div>", {}},  // é is a word character: no div
      {"<div\xC2\xA0" "data-type=\"watchlist\"></div>", {"<div\xC2\xA0" "data-type=\"watchlist\"></div>"}},
      {"<div data-type=\"watchlist\"> \n\t </div>", {"<div data-type=\"watchlist\"> \n\t </div>"}},
      {R"(<div class="a" data-type = "watchlist" id=x></div>)", {R"(<div class="a" data-type = "watchlist" id=x></div>)"}},
      {R"(<div data-type="watchlist'></div>)", {R"(<div data-type="watchlist'></div>)"}},
      {"<div data-type=\"watchli\xC5\xBFt\"></div>", {"<div data-type=\"watchli\xC5\xBFt\"></div>"}},
      {R"(<div data-type=watchlist></div>)", {}},
      {R"(<div title="a>b" data-type="watchlist"></div>)", {}},  // the tag ends at its first ">"
      {R"(<div data-type="watchlist"></span>)", {}},
      {R"(<div data-type="watchlist"></div >)", {}},
      {R"(<div data-type="x" data-type="watchlist"></div>)", {R"(<div data-type="x" data-type="watchlist"></div>)"}},
      // A second "<div" inside the first tag: the match starts at the first.
      {R"(<p><div <div data-type="watchlist"></div>)", {R"(<div <div data-type="watchlist"></div>)"}},
      // The outer div holds the inner one, so only the inner is a node.
      {R"(<div data-type="watchlist"><div data-type="watchlist"></div></div>)",
       {R"(<div data-type="watchlist"></div>)"}},
      {node + "<p>x</p>" + node, {node, node}},
      {R"(<div data-type="watchlist")", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nodes_of(c.html), c.nodes) << c.html;
}

// Names keep their case, so data-ID is not data-id, and entities such as &amp; stay undecoded. An
// unquoted value such as data-title=Tech yields no entry at all, while an empty quoted one yields
// an empty string.
TEST(WatchlistNodes, AttributesAsWrittenTheLaterOfARepeatWinning) {
  using Attributes = std::map<std::string, std::string>;
  const struct {
    std::string node;
    Attributes attributes;
  } cases[] = {
      {R"(<div data-type="watchlist" data-id="a" data-id='b'></div>)",
       {{"data-type", "watchlist"}, {"data-id", "b"}}},
      {R"(<div data-ID="x" data-title = "a &amp; b"></div>)", {{"data-ID", "x"}, {"data-title", "a &amp; b"}}},
      {R"(<div data-title=Tech data-id=""></div>)", {{"data-id", ""}}},
      // An unclosed value is no attribute; scanning goes on after its name.
      {R"(<div a="x y='z'></div>)", {{"y", "z"}}},
  };
  // Both sides are maps, so the order of the attributes in the tag plays no part in the
  // comparison.
  for (const auto& c : cases) EXPECT_EQ(read_node_attributes(c.node), c.attributes) << c.node;
}

// One record that does not decode fails the read of the whole payload with a CodecError; the
// reader does not skip it and return the rest.
TEST(StoredWatchlists, TheStoreDecodesWholeOrNotAtAll) {
  const auto read = [](const char* json) {
    return codec::read_json_value<StoredWatchlistsPayload>(codec::read_json_text<JsonValue>(json));
  };
  // A missing list reads as an empty one, unlike the explicit null for items in the table below,
  // which is refused.
  EXPECT_TRUE(read("{}").watchlists.empty());
  // Records may also come as arrays, read by field position: in a watchlist the second slot is the
  // title and the fourth the items, and in an item the second slot is the order.
  const auto positional = read(R"({"watchlists": [["w1", "Tech", null, [[null, 2, {"symbol": "A"}]], [], null]]})");
  // Stops the test here on a wrong count, because the next lines index the first element.
  ASSERT_EQ(positional.watchlists.size(), 1u);
  EXPECT_EQ(positional.watchlists[0].title, "Tech");
  EXPECT_EQ(positional.watchlists[0].items[0].order, 2);
  // Each row breaks a single rule. The order 9223372036854775808 is 2 to the power 63, one more
  // than a signed 64-bit integer holds, so it must be refused and not wrapped or rounded. The last
  // row has a column with a title but no key.
  const char* unreadable[] = {
      R"({"watchlists": [{"items": []}]})",                               // no id
      R"({"watchlists": [{"id": "w", "items": [{"order": 2.5}]}]})",      // not an integer
      R"({"watchlists": [{"id": "w", "items": [{"order": 9223372036854775808}]}]})",
      R"({"watchlists": [{"id": "w", "items": null}]})",
      R"({"watchlists": [{"id": "w", "sections": [{"id": "s"}]}]})",      // a section without title
      R"({"watchlists": [{"id": "w", "config": {"columns": [{"title": "T"}]}}]})",
  };
  for (const char* json : unreadable) EXPECT_THROW(read(json), codec::CodecError) << json;
}

// Section b has order 1 and so comes before a with order 2, although a is listed first. The item
// whose section is "gone" is kept and lands in the ungrouped block at the end.
TEST(WatchlistMarkdown, SectionsInOrderThenTheUngroupedItems) {
  const StoredWatchlist w = watchlist_of(R"({
    "id": "w1", "title": "Tech", "type": "custom",
    "sections": [{"id": "a", "title": "A", "order": 2}, {"id": "b", "title": "B", "order": 1}],
    "config": {"columns": [{"key": "symbol"}, {"key": "price", "title": " ", "type": "currency"},
                           {"key": "spark", "type": "trend_chart"}, {"key": "chg", "title": "Chg %", "type": "percentage"}]},
    "items": [
      {"sectionId": "a", "order": 1, "data": {"symbol": "AAPL", "price": 189.5, "chg": 1.234}},
      {"sectionId": "b", "data": {"symbol": "MS|FT", "price": 410, "chg": -0.5}},
      {"sectionId": "gone", "order": 3, "data": {"symbol": "NVDA"}}
    ]})");
  // Groups is 3 because the ungrouped block counts beside the two sections. The trend_chart column
  // is dropped, the blank title of price falls back to a heading made from its key, and the pipe
  // in MS|FT is escaped so that it does not split the cell. A percentage carries its sign and two
  // decimals, 1.234 becoming +1.23%, and values missing from NVDA leave empty cells.
  EXPECT_EQ(render_watchlist_markdown(w, "Tech", "custom"),
            "**Watchlist: Tech**\n\n"
            "Type: `custom`  \nItems: 3  \nGroups: 3\n\n"
            "**B (1)**\n\n"
            "| Ticker | Price | Chg % |\n| --- | --- | --- |\n| MS\\|FT | $410.00 | -0.50% |\n\n"
            "**A (1)**\n\n"
            "| Ticker | Price | Chg % |\n| --- | --- | --- |\n| AAPL | $189.50 | +1.23% |\n\n"
            "**Ungrouped Items (1)**\n\n"
            "| Ticker | Price | Chg % |\n| --- | --- | --- |\n| NVDA |  |  |");
}

// Items are sorted by order, and one without an order goes last: 5, none, 1 comes out as one,
// five, none.
TEST(WatchlistMarkdown, WithoutSectionsTheItemsFollowTheirOwnLabel) {
  const StoredWatchlist w = watchlist_of(R"({"id": "w", "items": [
      {"order": 5, "data": {"name": "five"}}, {"data": {"name": "none"}}, {"order": 1, "data": {"name": "one"}}]})");
  EXPECT_EQ(render_watchlist_markdown(w, "W", "watchlist"),
            "**Watchlist: W**\n\nType: `watchlist`  \nItems: 3  \nGroups: 1\n\n"
            "**Items**\n\n| Name |\n| --- |\n| one |\n| five |\n| none |");
  // A section with no items makes no group: the Groups line disappears and a single note replaces
  // the tables.
  EXPECT_EQ(render_watchlist_markdown(watchlist_of(R"({"id": "w", "sections": [{"id": "s", "title": "S"}]})"), "W", "t"),
            "**Watchlist: W**\n\nType: `t`  \nItems: 0\n\n_No items._");
}

// Three sources are tried in turn: the configured columns, the keys of the first item, and a lone
// Name column.
TEST(WatchlistMarkdown, ColumnsComeFromTheConfigElseTheFirstItem) {
  const auto titles = [](const char* json) {
    std::vector<std::string> out;
    for (const RenderColumn& column : build_render_columns(watchlist_of(json))) out.push_back(column.title);
    return out;
  };
  using Titles = std::vector<std::string>;
  // Known keys lead, symbol before price whatever their order in the data, and the others follow
  // by name. The key "other" occurs in the second item alone and gets no column.
  EXPECT_EQ(titles(R"({"id": "w", "items": [{"data": {"price": 1, "symbol": "A", "zeta": 2, "Alpha": 3}},
                                            {"data": {"other": 1}}]})"),
            (Titles{"Ticker", "Price", "Alpha", "Zeta"}));
  // Both configured columns are charts, which a table cannot show. With none left, the result is
  // the same as without a config, and the first item decides.
  EXPECT_EQ(titles(R"({"id": "w", "config": {"columns": [{"key": "v", "type": "volume_chart"},
                                                          {"key": "t", "type": "trend_chart"}]},
                       "items": [{"data": {"ticker": "A", "name": "N"}}]})"),
            (Titles{"Ticker", "Name"}));
  EXPECT_EQ(titles(R"({"id": "w"})"), (Titles{"Name"}));
}

// The general rule raises the first letter and puts a space before each later capital, so change1W
// gives Change1 W and an underscore stays. A few keys have fixed headings that win over the rule:
// change1D would otherwise end as Change1 D, but gives 1D%.
TEST(WatchlistMarkdown, KeysBecomeHeadings) {
  const struct {
    std::string key;
    std::string heading;
  } cases[] = {
      {"marketCap", "Market Cap"}, {"peRatio", "Pe Ratio"}, {"volume_usd", "Volume_usd"}, {"change1W", "Change1 W"},
      {"title", "Title"},          {"change1D", "1D%"},     {"relativeStrength5D", "5D RS"}, {"cs", "C/S"},
      {"Alpha", "Alpha"},          {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(titleize_key(c.key), c.heading) << c.key;
}

TEST(WatchlistMarkdown, NodesBecomeNumberedTokensWithTheirBlocks) {
  // Two records share the id w1. The later one replaces the earlier, which is why the first block
  // below is titled Later.
  WatchlistsById stored =
      load_watchlists_by_id({watchlist_of(R"({"id": "w1", "title": "  "})"), watchlist_of(R"({"id": "w1", "title": "Later"})")});
  // The three nodes cover a stored id, an unknown id with a title of its own, and a node with
  // neither id nor title.
  const std::string html = R"(<h1>Plan</h1><div data-type="watchlist" data-id="w1" data-title="Fallback"></div>)"
                           R"(<p>mid</p><div data-type="watchlist" data-id="w9" data-title=" Tech "></div>)"
                           R"(<div data-type="watchlist"></div><p>end</p>)";
  const TokenizedDocument out = replace_watchlist_nodes_with_tokens(html, stored);
  // Each token sits in its own paragraph, numbered from 0 in document order, and the surrounding
  // html is left as it was.
  EXPECT_EQ(out.html,
            "<h1>Plan</h1><p>QUENLORWATCHLISTTOKEN0PLACEHOLDER</p><p>mid</p><p>QUENLORWATCHLISTTOKEN1PLACEHOLDER</p>"
            "<p>QUENLORWATCHLISTTOKEN2PLACEHOLDER</p><p>end</p>");
  ASSERT_EQ(out.blocks.size(), 3u);
  // The stored title wins over the data-title of the node, and a record without a type is shown as
  // watchlist.
  EXPECT_EQ(out.blocks[0].second, "**Watchlist: Later**\n\nType: `watchlist`  \nItems: 0\n\n_No items._");
  // With no stored record the trimmed data-title heads the block, and the id is named in the
  // notice.
  EXPECT_EQ(out.blocks[1].second, "**Watchlist: Tech**\n\n`[Watchlist data unavailable: w9]`");
  // Without a data-title the heading falls back to the word Watchlist, and the missing id leaves
  // its place in the notice empty.
  EXPECT_EQ(out.blocks[2].second, "**Watchlist: Watchlist**\n\n`[Watchlist data unavailable: ]`");
  EXPECT_EQ(replace_watchlist_nodes_with_tokens("<p>none</p>", stored).html, "<p>none</p>");
}

TEST(DocumentMarkdown, EachTokenGivesWayToItsWatchlist) {
  std::string html = "<h2>Desk</h2>";
  // Eleven nodes are the fewest that give a token number of two digits, since numbering starts at
  // 0.
  for (int i = 0; i < 11; ++i) {
    html += R"(<div data-type="watchlist" data-id="w)" + std::to_string(i) + R"("></div>)";
  }
  html += "<p>Notes</p>";
  WatchlistsById stored;
  for (int i = 0; i < 11; ++i) {
    const std::string id = "w" + std::to_string(i);
    stored.emplace(id, watchlist_of((R"({"id": ")" + id + R"(", "title": "L)" + std::to_string(i) + R"("})").c_str()));
  }
  const std::string markdown = export_document_html_as_markdown(html, stored);
  EXPECT_TRUE(markdown.starts_with("## Desk\n\n**Watchlist: L0**")) << markdown;
  EXPECT_TRUE(markdown.ends_with("_No items._\n\nNotes")) << markdown;
  // No token text may survive in the export, whichever node it came from.
  EXPECT_EQ(markdown.find("QUENLOR"), std::string::npos) << markdown;
  // Token 1 is not a part of token 10: each title appears once, in order.
  std::size_t at = 0;
  // Each search starts just past the previous hit, which proves the order as well as the presence.
  // The closing asterisks keep L1 from matching inside L10.
  for (int i = 0; i < 11; ++i) {
    const std::size_t found = markdown.find("**Watchlist: L" + std::to_string(i) + "**", at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found + 1;
  }
  // The loop has already asserted that L1 occurs, so the inner find cannot return npos here and
  // the outer search really starts after the first hit.
  EXPECT_EQ(markdown.find("**Watchlist: L1**", markdown.find("**Watchlist: L1**") + 1), std::string::npos);
  // A document without nodes goes through the same export, and the white space around it is
  // trimmed.
  EXPECT_EQ(export_document_html_as_markdown("  <p>Plain <b>text</b></p>  ", {}), "Plain **text**");
}

}  // namespace
}  // namespace quenlor::app::context
