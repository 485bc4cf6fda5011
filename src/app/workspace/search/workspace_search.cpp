/*
 * Runs one query over the documents, watchlists and ticker symbols of a workspace and maps the
 * hits to one common result shape. search_workspace_content lets kinds_of choose the sources from
 * the category, then goes through the projects in the request's order, adding resources and then
 * watchlists. On the way it fills an index from symbol to the projects whose watchlists hold it.
 * Tickers come last because map_ticker needs that index complete. A source that throws only leaves
 * out its own results, and the watchlist and symbol reads run on the blocking pool.
 */
#include "app/workspace/search/workspace_search.h"

#include <algorithm>
#include <exception>

#include "app/commands/binder.h"
#include "app/financial/symbol_search.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/watchlists/listing.h"
#include "common/codec/utf8.h"
#include "common/unicode_case.h"
#include "uimcp/plugin/book_commands.h"
#include "uimcp/plugin/plugin_state.h"

namespace quenlor::app::search {

namespace {

namespace asio = boost::asio;
using codec::JsonValue;

// The space after the escape also ends it; a hex digit placed there would be read as part of the
// escape.
constexpr std::string_view kSeparator = " \xC2\xB7 ";  // " · "
// Has the type of the request's limit because std::min needs both arguments to be of one type.
constexpr std::uint64_t kMaxTickers = 20;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string_view trimmed(std::string_view text) { return codec::trim_unicode_white_space(text); }

std::string_view without_prefix(std::string_view uri) {
  for (const std::string_view prefix : {std::string_view("doc://"), std::string_view("excalidraw://")}) {
    if (uri.starts_with(prefix)) return uri.substr(prefix.size());
  }
  return uri;
}

// What a category searches.
struct Kinds {
  bool resources = false;
  bool watchlists = false;
  bool tickers = false;
  std::optional<std::string> resource_type;
};

// No category means all sources with no filter on the resource type. Several categories share the
// type "doc", so a search for "strategies" gives the same resources as one for "documents".
Kinds kinds_of(const std::optional<std::string>& category) {
  if (!category) return {true, true, true, std::nullopt};
  const std::string& c = *category;
  if (c == "watchlists") return {false, true, false, std::nullopt};
  // Asks for stored resources of type "tickers" as well as the symbol search.
  if (c == "tickers") return {true, false, true, std::string("tickers")};
  if (c == "documents" || c == "strategies" || c == "scanners" || c == "explorers") {
    return {true, false, false, std::string("doc")};
  }
  if (c == "diagrams") return {true, false, false, std::string("excalidraw")};
  // Any other category is passed on as the resource type itself.
  return {true, false, false, c};
}

// Writes an explicit null for an empty optional, so the key is present in the reply either way.
JsonValue json_or_null(const auto& record) {
  return record ? codec::to_json_value(*record) : JsonValue(nullptr);
}

JsonValue string_list(const std::vector<std::string>& list) {
  JsonValue out = JsonValue::array();
  for (const std::string& item : list) out.push_back(item);
  return out;
}

// The blocking reads, as the blocking pool runs them (named types: g++ 12
// mishandles lambdas kept in a coroutine's frame).
struct ListProjectWatchlists {
  // A plain pointer, so the App must outlive the job. The request is held by value, as the job
  // runs on another thread.
  const App* app;
  watchlists::WatchlistListRequest request;
  std::vector<watchlists::WatchlistInfo> operator()() const { return watchlists::list_watchlists(*app, request); }
};
struct SearchSymbols {
  financial::SymbolSearchRequest request;
  financial::SymbolSearchResponse operator()() const { return financial::search_financial_symbols(request); }
};

}  // namespace

void push_ticker_project(TickerProjects& index, std::string_view symbol, const std::string& project_id) {
  // Upper case is also the form map_ticker looks up, so "abc" and "ABC" share one entry. The two
  // must change together.
  std::string key = unicode_upper(trimmed(symbol));
  // Must come before the index is touched, since operator[] would create an entry for the blank
  // symbol.
  if (key.empty()) return;
  std::vector<std::string>& projects = index[std::move(key)];
  // A symbol held by several watchlists of one project lists that project once; map_ticker shows
  // the size of this list as the number of matching projects.
  if (std::find(projects.begin(), projects.end(), project_id) == projects.end()) projects.push_back(project_id);
}

bool watchlist_matches_query(const watchlists::WatchlistInfo& watchlist, std::string_view query) {
  const std::string wanted = unicode_lower(trimmed(query));
  // A blank query matches every watchlist.
  if (wanted.empty()) return true;
  // Finds the query anywhere in the text, whatever the case: "ab" is found in "Lab Tools".
  const auto holds = [&](const std::string& text) { return unicode_lower(text).find(wanted) != std::string::npos; };
  if (holds(watchlist.title)) return true;
  return std::any_of(watchlist.items.begin(), watchlist.items.end(), [&](const watchlists::WatchlistItemInfo& item) {
    return holds(item.symbol) || holds(item.name) || holds(item.exchange);
  });
}

WorkspaceSearchResult map_resource(uimcp::SqliteResourceItem item, const std::string& project_id,
                                   const std::string& workspace_id) {
  // Copied into a string of its own, as without_prefix returns only a view into item.uri.
  const std::string id(without_prefix(item.uri));
  WorkspaceSearchResult out;
  // Turns the stored type into the category name that kinds_of accepts; types without a name of
  // their own pass through.
  out.content_type = item.resource_type == "excalidraw" ? "diagrams"
                     : item.resource_type == "doc"      ? "documents"
                                                        : item.resource_type;
  // The full uri stays here, while the result's id has lost its scheme.
  out.meta["uri"] = item.uri;
  out.meta["resourceType"] = item.resource_type;
  if (item.resource_type == "excalidraw") {
    out.meta["excalidrawId"] = id;
    if (item.doc_id) out.meta["docId"] = *item.doc_id;
  }
  out.id = id;
  out.title = std::move(item.name);
  out.group_key = project_id;
  out.project_id = project_id;
  out.workspace_id = workspace_id;
  out.preview_text = std::move(item.description);
  return out;
}

// Takes the watchlist by value and moves its id and title out at the end, so the preview and the
// metadata must be built before that.
WorkspaceSearchResult map_watchlist(watchlists::WatchlistInfo watchlist, const std::string& project_id,
                                    const std::string& workspace_id) {
  std::string preview;
  if (watchlist.items.empty()) {
    preview = "Empty watchlist";
  } else if (!watchlist.sections.empty()) {
    std::vector<std::string> labels;
    // Names at most 3 sections, though the totals count all: 12 items in 4 sections give "12 items
    // · 4 groups" and then three labels such as "Energy (5): X, Y".
    for (std::size_t i = 0; i < watchlist.sections.size() && i < 3; ++i) {
      const watchlists::WatchlistSectionInfo& section = watchlist.sections[i];
      std::string label = section.title + " (" + std::to_string(section.item_count) + ")";
      if (!section.preview_symbols.empty()) label += ": " + joined(section.preview_symbols, ", ");
      labels.push_back(std::move(label));
    }
    preview = std::to_string(watchlist.items.size()) + " items" + std::string(kSeparator) +
              std::to_string(watchlist.sections.size()) + " groups" + std::string(kSeparator) +
              joined(labels, kSeparator);
  } else {
    std::vector<std::string> symbols;
    // Without sections the preview is the first 5 symbols at most, in list order.
    for (std::size_t i = 0; i < watchlist.items.size() && i < 5; ++i) symbols.push_back(watchlist.items[i].symbol);
    preview = joined(symbols, ", ");
  }
  WorkspaceSearchResult out;
  out.meta["watchlistId"] = watchlist.id;
  out.meta["watchlistType"] = watchlist.type;
  out.meta["itemCount"] = static_cast<std::uint64_t>(watchlist.items.size());
  out.meta["sections"] = codec::to_json_value(watchlist.sections);
  out.id = std::move(watchlist.id);
  out.content_type = "watchlists";
  out.title = std::move(watchlist.title);
  out.group_key = project_id;
  out.project_id = project_id;
  out.workspace_id = workspace_id;
  out.preview_text = std::move(preview);
  return out;
}

// Ties a symbol to projects through the index. If requested projects hold it in a watchlist, only
// those are candidates; otherwise every requested project is. For projects P1, P2 and P3 with the
// symbol in P2 alone, the candidate is P2 and the preview says "1 matching project"; with no match
// all three are candidates and it says "choose project".
WorkspaceSearchResult map_ticker(financial::SymbolSearchResult result, const std::string& workspace_id,
                                 const std::vector<std::string>& project_ids, const TickerProjects& index) {
  const std::string key = unicode_upper(result.symbol);
  std::vector<std::string> matched;
  if (const auto found = index.find(key); found != index.end()) matched = found->second;
  std::vector<std::string> candidates;
  if (matched.empty()) {
    candidates = project_ids;
  } else {
    // Loops over the request's projects, not the matches, so candidates keep the request's order.
    for (const std::string& project : project_ids) {
      if (std::find(matched.begin(), matched.end(), project) != matched.end()) candidates.push_back(project);
    }
  }
  std::vector<std::string> parts{result.name + " (" + result.exchange + ")"};
  if (!result.category.empty()) parts.push_back(result.category);
  if (!matched.empty()) {
    parts.push_back(std::to_string(matched.size()) + " matching " + (matched.size() == 1 ? "project" : "projects"));
  } else if (!candidates.empty()) {
    parts.push_back("choose project");
  }
  WorkspaceSearchResult out;
  out.meta["symbol"] = result.symbol;
  out.meta["name"] = result.name;
  out.meta["exchange"] = result.exchange;
  out.meta["category"] = result.category;
  out.meta["ib"] = json_or_null(result.ib);
  out.meta["futu"] = json_or_null(result.futu);
  out.meta["projectIds"] = string_list(candidates);
  out.meta["matchedProjectIds"] = string_list(matched);
  out.meta["matchedViaWatchlists"] = !matched.empty();
  out.id = "ticker:" + result.symbol;
  out.content_type = "tickers";
  // Moves the symbol away, so it must stay below the metadata and the id, which read it.
  out.title = std::move(result.symbol);
  out.group_key = "tickers";
  out.group_label = "Tickers";
  // Set only when the project is beyond doubt; with several candidates or none it is empty, and
  // projectIds holds the choices.
  out.project_id = candidates.size() == 1 ? candidates.front() : std::string();
  out.workspace_id = workspace_id;
  out.preview_text = joined(parts, kSeparator);
  return out;
}

// The request is taken by value and so lives in the coroutine's frame; app and book are references
// that must stay valid until the search ends.
asio::awaitable<SearchWorkspaceResponse> search_workspace_content(App& app, uimcp::PluginState& book,
                                                                  SearchWorkspaceRequest request) {
  const std::uint64_t limit = request.max_results_per_project.value_or(10);
  const Kinds kinds = kinds_of(request.category);
  SearchWorkspaceResponse reply;
  TickerProjects index;
  for (const std::string& project : request.project_ids) {
    if (kinds.resources) {
      uimcp::SearchSqliteResourcesResponse found;
      // Arguments of awaited calls are named first: g++ 12 destroys a
      // temporary argument of an awaited call twice.
      uimcp::SearchSqliteResourcesRequest search{request.query, kinds.resource_type, request.workspace_id, project};
      try {
        found = co_await uimcp::search_sqlite_resources(book, std::move(search));
      } catch (const std::exception&) {
        found.success = false;  // the book's failure: no documents for this project
      }
      if (found.success) {
        // No larger than the list, so the loop stays in range even for a huge limit.
        const std::size_t taken = std::min<std::uint64_t>(limit, found.resources.size());
        for (std::size_t i = 0; i < taken; ++i) {
          reply.results.push_back(map_resource(std::move(found.resources[i]), project, request.workspace_id));
        }
      }
    }
    // A search for tickers alone reads the watchlists too, to fill the index, but returns none of
    // them.
    if (kinds.watchlists || kinds.tickers) {
      ListProjectWatchlists list{&app, watchlists::WatchlistListRequest{"", request.workspace_id, project}};
      std::optional<std::vector<watchlists::WatchlistInfo>> listed;
      try {
        listed = co_await app.runtime().blocking().run(std::move(list));
      } catch (const std::exception&) {
        listed.reset();  // an unreadable store: nothing from it for this project
      }
      // Goes on to the next project, so a step added after this block would be skipped whenever
      // the read fails.
      if (!listed) continue;
      for (watchlists::WatchlistInfo& watchlist : *listed) {
        // Runs for every watchlist, whether it matches the query or not, and before the move below
        // takes its items. A ticker can thus be tied to a project through a watchlist that is not
        // itself a result.
        for (const watchlists::WatchlistItemInfo& item : watchlist.items) push_ticker_project(index, item.symbol, project);
        if (kinds.watchlists && watchlist_matches_query(watchlist, request.query)) {
          reply.results.push_back(map_watchlist(std::move(watchlist), project, request.workspace_id));
        }
      }
    }
  }
  // Stands after the loop so that the index covers all projects. A blank query gives no tickers,
  // though it matches every watchlist.
  if (kinds.tickers && !trimmed(request.query).empty()) {
    // A limit of 10 asks for 10 symbols, one of 50 for 20. Capping before the cast keeps a large
    // 64-bit limit from being cut to a wrong 32-bit value.
    SearchSymbols symbols{financial::SymbolSearchRequest{request.query, std::nullopt,
                                                          static_cast<std::uint32_t>(std::min(limit, kMaxTickers))}};
    std::optional<financial::SymbolSearchResponse> found;
    try {
      found = co_await app.runtime().blocking().run(std::move(symbols));
    } catch (const std::exception&) {
      found.reset();  // no symbol index: no tickers
    }
    if (found) {
      for (financial::SymbolSearchResult& result : found->data) {
        reply.results.push_back(map_ticker(std::move(result), request.workspace_id, request.project_ids, index));
      }
    }
  }
  co_return reply;
}

void install_workspace_search(CommandRegistry& commands) {
  bind_async(
      commands, "search_workspace_content",
      [](CommandContext& call, std::shared_ptr<uimcp::PluginState> book,
         SearchWorkspaceRequest request) -> asio::awaitable<SearchWorkspaceResponse> {
        co_return co_await search_workspace_content(call.app(), *book, std::move(request));
      },
      managed<uimcp::PluginState>("state"), arg<SearchWorkspaceRequest>("request"));
}

}  // namespace quenlor::app::search
