#pragma once
// Watchlists embedded in book documents, as markdown for the agent.
//
// The stored records: the watchlist store's document as this area reads it
// (unknown keys skipped; absent lists empty; the array form of a record
// holds its members in the order declared, optional ones that no default
// covers included; a wrong type, a missing "id",
// "title" of a section or "key" of a column, an "order" that is no 64-bit
// signed integer (2.5 included) makes the whole document unreadable).
//
// replace_watchlist_nodes_with_tokens: each watchlist node of the HTML
// (watchlist_nodes.h), numbered from 0, becomes
// "<p>QUENLORWATCHLISTTOKEN<i>PLACEHOLDER</p>" and gets its rendering:
//
//   **Watchlist: <title>**
//
//   Type: `<type>`  \nItems: <n>  \nGroups: <g>      (Groups only when g > 0)
//
//   **<section> (<count>)**                          (sections by "order")
//
//   | Ticker | Price |
//   | --- | --- |
//   | AAPL | $189.50 |
//
//   **Ungrouped Items (<count>)**  or **Items** without sections
//
// A node naming no stored watchlist (its "data-id" exactly) renders
// "**Watchlist: <title>**\n\n`[Watchlist data unavailable: <id>]`". The
// title is the stored one, else the node's data-title, else "Watchlist"
// (blank ones passed over); the type the stored one, else the node's
// data-watchlist-type, else "watchlist". Items and sections sort stably by
// "order", a missing one last. Columns: the configured ones without
// "trend_chart" and "volume_chart" ones, else the first item's data keys
// (symbol, ticker, name, title, price first, the rest in byte order), else
// one "name" column. Pure; nothing fails.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app::context {

struct StoredWatchlistColumn {
  std::string key;
  std::optional<std::string> title;
  std::optional<std::string> type;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(StoredWatchlistColumn, QUENLOR_FIELD(key, "key"), QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(type, "type"))
};

struct StoredWatchlistConfig {
  std::vector<StoredWatchlistColumn> columns;
  QUENLOR_RECORD(StoredWatchlistConfig, QUENLOR_FIELD(columns, "columns").with_default())
};

struct StoredWatchlistItem {
  std::optional<std::string> section_id;
  std::optional<std::int64_t> order;
  std::map<std::string, codec::JsonValue> data;
  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(StoredWatchlistItem, QUENLOR_FIELD(section_id, "sectionId"), QUENLOR_FIELD(order, "order"),
                 QUENLOR_FIELD(data, "data").with_default())
};

struct StoredWatchlistSection {
  std::string id;
  std::string title;
  std::optional<std::int64_t> order;
  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(StoredWatchlistSection, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(order, "order"))
};

struct StoredWatchlist {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> type;
  std::vector<StoredWatchlistItem> items;
  std::vector<StoredWatchlistSection> sections;
  std::optional<StoredWatchlistConfig> config;
  static constexpr std::size_t positional_minimum = 6;
  QUENLOR_RECORD(StoredWatchlist, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(type, "type"),
                 QUENLOR_FIELD(items, "items").with_default(), QUENLOR_FIELD(sections, "sections").with_default(),
                 QUENLOR_FIELD(config, "config"))
};

struct StoredWatchlistsPayload {
  std::vector<StoredWatchlist> watchlists;
  QUENLOR_RECORD(StoredWatchlistsPayload, QUENLOR_FIELD(watchlists, "watchlists").with_default())
};

using WatchlistsById = std::map<std::string, StoredWatchlist, std::less<>>;

struct RenderColumn {
  std::string key;
  std::string title;
  std::string column_type;
  bool operator==(const RenderColumn&) const = default;
};

// "QUENLORWATCHLISTTOKEN" + index + "PLACEHOLDER".
std::string watchlist_token(std::size_t index);

struct TokenizedDocument {
  std::string html;
  std::vector<std::pair<std::string, std::string>> blocks;  // token, its markdown
};
TokenizedDocument replace_watchlist_nodes_with_tokens(std::string_view html, const WatchlistsById& watchlists);

std::string render_watchlist_markdown(const StoredWatchlist& watchlist, std::string_view title, std::string_view type);
std::vector<RenderColumn> build_render_columns(const StoredWatchlist& watchlist);
std::string render_watchlist_table(const std::vector<RenderColumn>& columns,
                                   const std::vector<const StoredWatchlistItem*>& items);
std::string titleize_key(std::string_view key);

}  // namespace quenlor::app::context
