#pragma once
// The workspace's search box: one query over the projects of a workspace,
// answered as one flat list of uniform hits.
//
//   search_workspace_content {"request": {"query", "workspaceId", "projectIds",
//                                         "category"?, "maxResultsPerProject"?}}
//     -> {"success": true, "results": [WorkspaceSearchResult], "error": null}
//
// Sources: the document book (uimcp/plugin/book_commands.h), the signed-in
// user's watchlist store (app/watchlists/listing.h, the watchlists of the
// workspace and project exactly) and the application's symbol index
// (~/.quenlor/symbol_search_index.json, app/financial/symbol_search.h).
//
// Per project, in the order given (twice when listed twice): its documents
// and diagrams from the book (the first maxResultsPerProject, 10 by
// default), then its watchlists matching the query (all of them). Last,
// once, the tickers of the local symbol index for the trimmed query (at
// most min(limit, 20); none for a blank query), each naming the requested
// projects whose watchlists hold it (all of them when none does).
//
// "category" (exact): absent all kinds; "watchlists" watchlists only;
// "tickers" tickers (and the book's "tickers" resources, of which there are
// none); "documents", "strategies", "scanners", "explorers" the book's
// "doc" resources; "diagrams" its "excalidraw" ones; any other text the
// book's resources of that type (none).
//
// Errors: a source that cannot be read adds no hits and is not reported
// (an unreadable watchlist store also leaves every ticker with every
// requested project as its candidates). A request that does not read fails
// the command with the argument text (a negative limit, a key given twice).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::uimcp {
struct PluginState;
struct SqliteResourceItem;
}

namespace quenlor::app {
class App;
class CommandRegistry;
namespace financial {
struct SymbolSearchResult;
}
namespace watchlists {
struct WatchlistInfo;
}
}  // namespace quenlor::app

namespace quenlor::app::search {

struct SearchWorkspaceRequest {
  std::string query;
  std::string workspace_id;
  std::vector<std::string> project_ids;
  std::optional<std::string> category;
  std::optional<std::uint64_t> max_results_per_project;
  static constexpr std::size_t positional_minimum = 5;
  QUENLOR_RECORD(SearchWorkspaceRequest, QUENLOR_FIELD(query, "query"), QUENLOR_FIELD(workspace_id, "workspaceId"),
                 QUENLOR_FIELD(project_ids, "projectIds"), QUENLOR_FIELD(category, "category"),
                 QUENLOR_FIELD(max_results_per_project, "maxResultsPerProject"))
};

struct WorkspaceSearchResult {
  std::string id;
  std::string content_type;
  std::string title;
  std::string group_key;
  std::string group_label;
  std::string project_id;
  std::string workspace_id;
  std::optional<std::string> preview_text;
  codec::JsonValue meta = codec::JsonValue::object();
  QUENLOR_RECORD(WorkspaceSearchResult, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(content_type, "contentType"),
                 QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(group_key, "groupKey"),
                 QUENLOR_FIELD(group_label, "groupLabel"), QUENLOR_FIELD(project_id, "projectId"),
                 QUENLOR_FIELD(workspace_id, "workspaceId"), QUENLOR_FIELD(preview_text, "previewText").null_when_absent(),
                 QUENLOR_FIELD(meta, "meta"))
};

struct SearchWorkspaceResponse {
  bool success = true;
  std::vector<WorkspaceSearchResult> results;
  std::optional<std::string> error;
  QUENLOR_RECORD(SearchWorkspaceResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(results, "results"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

// Upper-cased symbol to the projects whose watchlists hold it, each once,
// in the order first seen.
using TickerProjects = std::map<std::string, std::vector<std::string>, std::less<>>;

// The symbol trimmed and upper-cased (full Unicode); a blank one adds nothing.
void push_ticker_project(TickerProjects& index, std::string_view symbol, const std::string& project_id);
// The trimmed, lower-cased query is empty or found in the lower-cased
// title, or in an item's symbol, name or exchange.
bool watchlist_matches_query(const watchlists::WatchlistInfo& watchlist, std::string_view query);

WorkspaceSearchResult map_resource(uimcp::SqliteResourceItem item, const std::string& project_id,
                                   const std::string& workspace_id);
WorkspaceSearchResult map_watchlist(watchlists::WatchlistInfo watchlist, const std::string& project_id,
                                    const std::string& workspace_id);
// "ticker:" and the symbol as found; its projects are looked up by the
// symbol upper-cased.
WorkspaceSearchResult map_ticker(financial::SymbolSearchResult result, const std::string& workspace_id,
                                 const std::vector<std::string>& project_ids, const TickerProjects& index);

boost::asio::awaitable<SearchWorkspaceResponse> search_workspace_content(App& app, uimcp::PluginState& book,
                                                                         SearchWorkspaceRequest request);

void install_workspace_search(CommandRegistry& commands);

}  // namespace quenlor::app::search
