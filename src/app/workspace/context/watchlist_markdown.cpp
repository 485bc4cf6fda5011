/*
 * Finds watchlist nodes in a document's HTML, puts a token in place of each and keeps the rendered
 * markdown beside it for the caller to swap back in. A node's attributes give the id to look up
 * and the texts to fall back on. Rendering settles the columns once, sorts items and sections by
 * their order, and writes a table for each group that has items. The tables share those columns,
 * so groups of one watchlist line up.
 */
#include "app/workspace/context/watchlist_markdown.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "app/workspace/context/markdown_cells.h"
#include "app/workspace/context/watchlist_nodes.h"
#include "common/codec/utf8.h"

namespace quenlor::app::context {

namespace {

// Stands for a missing order, so that such entries sort last.
constexpr std::int64_t kLastOrder = std::numeric_limits<std::int64_t>::max();

bool blank(std::string_view text) { return codec::trim_unicode_white_space(text).empty(); }

// Returns pointers into the given vector, which must stay alive and unchanged while they are used.
// The sort is stable: with orders 2, none, 1, none the result is the third, first, second and
// fourth entry.
template <class T>
std::vector<const T*> sorted_by_order(const std::vector<T>& entries) {
  std::vector<const T*> out;
  out.reserve(entries.size());
  for (const T& entry : entries) out.push_back(&entry);
  std::stable_sort(out.begin(), out.end(),
                   [](const T* a, const T* b) { return a->order.value_or(kLastOrder) < b->order.value_or(kLastOrder); });
  return out;
}

std::string unavailable_block(std::string_view title, std::string_view id) {
  return "**Watchlist: " + escape_markdown_text(title) + "**\n\n`[Watchlist data unavailable: " +
         escape_markdown_text(id) + "]`";
}

// Null means the attribute is missing, which differs from one that is present and empty. The
// pointer leads into the map, so the map must outlive it.
const std::string* attribute(const std::map<std::string, std::string>& attributes, const char* name) {
  const auto found = attributes.find(name);
  return found == attributes.end() ? nullptr : &found->second;
}

std::string node_markdown(std::string_view node, const WatchlistsById& watchlists) {
  const auto attributes = read_node_attributes(node);
  const std::string* id = attribute(attributes, "data-id");
  const std::string* fallback_title = attribute(attributes, "data-title");
  const std::string* fallback_type = attribute(attributes, "data-watchlist-type");
  const auto found = watchlists.find(id ? std::string_view(*id) : std::string_view());
  const StoredWatchlist* watchlist = found == watchlists.end() ? nullptr : &found->second;
  // The stored title wins unless it is blank, then the node's own title, then this default. It is
  // settled before the check for a missing watchlist because the unavailable block shows it too.
  std::string title = "Watchlist";
  if (watchlist && watchlist->title && !blank(*watchlist->title)) {
    title = *watchlist->title;
  } else if (fallback_title && !blank(*fallback_title)) {
    title = *fallback_title;
  }
  if (!watchlist) return unavailable_block(title, id ? *id : std::string());
  // Unlike the title, a stored type counts as soon as it is present, even when blank.
  const std::string type = watchlist->type ? *watchlist->type : fallback_type ? *fallback_type : "watchlist";
  return render_watchlist_markdown(*watchlist, title, type);
}

}  // namespace

// Only letters and digits, so the markdown conversion finds nothing in it to escape.
std::string watchlist_token(std::size_t index) {
  return "QUENLORWATCHLISTTOKEN" + std::to_string(index) + "PLACEHOLDER";
}

TokenizedDocument replace_watchlist_nodes_with_tokens(std::string_view html, const WatchlistsById& watchlists) {
  TokenizedDocument out;
  WatchlistNodeScanner scanner(html);
  // End of the last node in the source. Text between nodes is copied from here, so "A", a node and
  // "B" become "A<p>token</p>B".
  std::size_t copied = 0;
  while (const auto node = scanner.next()) {
    if (out.html.empty()) out.html.reserve(html.size() + 64);
    out.html.append(html.substr(copied, node->begin - copied));
    // The index is the number of blocks so far, which numbers the tokens from 0 in document order.
    std::string token = watchlist_token(out.blocks.size());
    out.html += "<p>";
    out.html += token;
    out.html += "</p>";
    out.blocks.emplace_back(std::move(token), node_markdown(html.substr(node->begin, node->end - node->begin), watchlists));
    copied = node->end;
  }
  // Copies the tail after the last node, or the whole HTML when there was none.
  out.html.append(html.substr(copied));
  return out;
}

// Exact names come from the table; other keys get a capital first letter and a space before each
// later ASCII capital, so "marketCap" reads "Market Cap". The table is needed for keys such as
// "change5D", which the general rule would turn into "Change5 D".
std::string titleize_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kFixed = {{
      {"symbol", "Ticker"},
      {"ticker", "Ticker"},
      {"name", "Name"},
      {"price", "Price"},
      {"change1D", "1D%"},
      {"change5D", "5D%"},
      {"change20D", "20D%"},
      {"relativeStrength5D", "5D RS"},
      {"cs", "C/S"},
      {"sm", "S/M"},
      {"ml", "M/L"},
  }};
  for (const auto& [name, heading] : kFixed) {
    if (key == name) return std::string(heading);
  }
  std::string out;
  out.reserve(key.size() + 4);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (i == 0) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    } else {
      if (c >= 'A' && c <= 'Z') out += ' ';
      out += c;
    }
  }
  return out;
}

std::vector<RenderColumn> build_render_columns(const StoredWatchlist& watchlist) {
  std::vector<RenderColumn> columns;
  if (watchlist.config) {
    for (const StoredWatchlistColumn& column : watchlist.config->columns) {
      // Both chart types are left out. A configuration holding nothing else leaves the list empty,
      // and the columns are then taken from the item data below.
      if (column.type && (*column.type == "trend_chart" || *column.type == "volume_chart")) continue;
      columns.push_back({column.key, column.title && !blank(*column.title) ? *column.title : titleize_key(column.key),
                         column.type.value_or("text")});
    }
  }
  // Only the first stored item is looked at, so a key found solely in later items gets no column.
  // Known keys come first in this list's order, then the rest: price, beta and symbol give Ticker,
  // Price, Beta.
  if (columns.empty() && !watchlist.items.empty()) {
    static constexpr std::array<std::string_view, 5> kFirst = {"symbol", "ticker", "name", "title", "price"};
    const auto& data = watchlist.items.front().data;
    for (const std::string_view key : kFirst) {
      if (data.count(std::string(key))) columns.push_back({std::string(key), titleize_key(key), "text"});
    }
    // The data map holds its keys in byte order already.
    for (const auto& [key, value] : data) {
      if (std::find(kFirst.begin(), kFirst.end(), key) != kFirst.end()) continue;
      columns.push_back({key, titleize_key(key), "text"});
    }
  }
  // Guarantees at least one column, for instance when there is neither a configuration nor an
  // item.
  if (columns.empty()) columns.push_back({"name", "Name", "text"});
  return columns;
}

std::string render_watchlist_table(const std::vector<RenderColumn>& given,
                                   const std::vector<const StoredWatchlistItem*>& items) {
  const std::vector<RenderColumn> fallback = {{"name", "Name", "text"}};
  // Binds to one of the two vectors without a copy, so the fallback has to be declared outside
  // this expression to stay alive.
  const std::vector<RenderColumn>& columns = given.empty() ? fallback : given;
  std::string out = "| ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += " | ";
    out += escape_markdown_text(columns[i].title);
  }
  out += " |\n| ";
  // Markdown recognises a table only when this row has as many cells as the heading; two columns
  // give "| --- | --- |".
  for (std::size_t i = 0; i < columns.size(); ++i) out += i ? " | ---" : "---";
  out += " |";
  // The line break comes before the row, so the table ends without one and the caller decides the
  // spacing.
  for (const StoredWatchlistItem* item : items) {
    out += "\n| ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) out += " | ";
      const auto found = item->data.find(columns[i].key);
      // A key the item lacks passes null and gives an empty cell, which keeps the row's cell
      // count.
      out += format_watchlist_value(found == item->data.end() ? nullptr : &found->second, columns[i].column_type);
    }
    out += " |";
  }
  return out;
}

std::string render_watchlist_markdown(const StoredWatchlist& watchlist, std::string_view title, std::string_view type) {
  const std::vector<RenderColumn> columns = build_render_columns(watchlist);
  const auto items = sorted_by_order(watchlist.items);
  const auto sections = sorted_by_order(watchlist.sections);
  std::set<std::string, std::less<>> known;
  for (const StoredWatchlistSection& section : watchlist.sections) known.insert(section.id);
  // An item whose section id names no stored section counts as ungrouped too; otherwise it would
  // appear in no table.
  const auto ungrouped = [&](const StoredWatchlistItem* item) {
    return !item->section_id || item->section_id->empty() || !known.count(*item->section_id);
  };
  const auto in_section = [](const StoredWatchlistItem* item, const StoredWatchlistSection* section) {
    return item->section_id && *item->section_id == section->id;
  };

  // Counts only groups that will be written, adding 0 or 1 for each. With two items in section A,
  // none in B and one without a section, the result is 2.
  std::size_t groups = 0;
  for (const StoredWatchlistSection* section : sections) {
    groups += std::any_of(items.begin(), items.end(), [&](const auto* item) { return in_section(item, section); });
  }
  const bool any_ungrouped = std::any_of(items.begin(), items.end(), ungrouped);
  groups += any_ungrouped;

  // The two spaces before a line feed are markdown's hard line break; without them the lines would
  // run together in one paragraph.
  std::string out = "**Watchlist: " + escape_markdown_text(title) + "**\n\nType: `" + escape_markdown_text(type) +
                    "`  \nItems: " + std::to_string(items.size());
  if (groups > 0) out += "  \nGroups: " + std::to_string(groups);
  out += "\n\n";
  if (items.empty()) return out + "_No items._";

  for (const StoredWatchlistSection* section : sections) {
    std::vector<const StoredWatchlistItem*> members;
    for (const StoredWatchlistItem* item : items) {
      if (in_section(item, section)) members.push_back(item);
    }
    // Matches the count above: a section without items gets neither a heading nor a table.
    if (members.empty()) continue;
    out += "**" + escape_markdown_text(section->title) + " (" + std::to_string(members.size()) + ")**\n\n";
    out += render_watchlist_table(columns, members);
    out += "\n\n";
  }
  if (any_ungrouped) {
    std::vector<const StoredWatchlistItem*> rest;
    for (const StoredWatchlistItem* item : items) {
      if (ungrouped(item)) rest.push_back(item);
    }
    // With no sections stored the plain label is enough; otherwise it carries the count, as in
    // "Ungrouped Items (1)".
    const std::string label =
        watchlist.sections.empty() ? "Items" : "Ungrouped Items (" + std::to_string(rest.size()) + ")";
    out += "**" + escape_markdown_text(label) + "**\n\n" + render_watchlist_table(columns, rest) + "\n";
  }
  // Removes the line breaks left after the last group.
  return std::string(codec::trim_unicode_white_space(out));
}

}  // namespace quenlor::app::context
