#pragma once
// The watchlist listing: compact summaries of the stored watchlists for the
// view's pickers and overviews, filtered by a title query, a workspace and
// a project. It only reads the store.
//
// Per watchlist (stored order): its id, title ("title", else "name"; empty
// when not a text), type ("custom" when not a text), the items that have a
// symbol (read from the item's "data" when it has that key; "symbol", else
// "ticker", trimmed), and its sections: those with a non-empty text id,
// ordered by "order" (an integer written as one, else the section's place
// among those kept) then title, each listed only when it gets items (its
// count and first four symbols); items without a section gather last in
// "__ungrouped__" ("Ungrouped", order 2^63-1).
//
// Errors: the store's texts (store.h); malformed entries never fail it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/watchlists/store.h"
#include "common/codec/field_table.h"

namespace quenlor::app::watchlists {

struct WatchlistListRequest {
  std::string query;
  std::optional<std::string> workspace;
  std::optional<std::string> project;

  QUENLOR_RECORD(WatchlistListRequest, QUENLOR_FIELD(query, "query"), QUENLOR_FIELD(workspace, "workspace"),
                 QUENLOR_FIELD(project, "project"))
};

struct WatchlistItemInfo {
  std::string symbol;
  std::string name;
  std::string exchange;
  std::optional<std::string> section_id;

  QUENLOR_RECORD(WatchlistItemInfo, QUENLOR_FIELD(symbol, "symbol"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(exchange, "exchange"), QUENLOR_FIELD(section_id, "section_id"))
};

struct WatchlistSectionInfo {
  std::string id;
  std::string title;
  std::int64_t order = 0;
  std::uint64_t item_count = 0;
  std::vector<std::string> preview_symbols;

  QUENLOR_RECORD(WatchlistSectionInfo, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(order, "order"), QUENLOR_FIELD(item_count, "item_count"),
                 QUENLOR_FIELD(preview_symbols, "preview_symbols"))
};

struct WatchlistInfo {
  std::string id;
  std::string title;
  std::string type;
  std::vector<WatchlistItemInfo> items;
  std::vector<WatchlistSectionInfo> sections;
  std::optional<std::string> workspace;
  std::optional<std::string> project;

  QUENLOR_RECORD(WatchlistInfo, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(type, "type"),
                 QUENLOR_FIELD(items, "items"), QUENLOR_FIELD(sections, "sections"),
                 QUENLOR_FIELD(workspace, "workspace"), QUENLOR_FIELD(project, "project"))
};

// `error` is always null: failures fail the command instead.
struct WatchlistListResponse {
  bool success = true;
  std::vector<WatchlistInfo> data;
  std::optional<std::string> error;

  QUENLOR_RECORD(WatchlistListResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(data, "data"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

inline constexpr std::string_view kUngroupedSectionId = "__ungrouped__";

// An instrument object's symbol: "symbol" when it is a text, else
// "ticker", trimmed (possibly empty).
std::string watchlist_item_symbol(const JsonValue& instrument);

// The listing of a document (nothing: none).
std::vector<WatchlistInfo> list_watchlist_document(const Document& document, const WatchlistListRequest& request);

// The listing of the signed-in user's store.
inline std::vector<WatchlistInfo> list_watchlists(const App& app, const WatchlistListRequest& request) {
  return list_watchlist_document(read_watchlists_json(app), request);
}

}  // namespace quenlor::app::watchlists
