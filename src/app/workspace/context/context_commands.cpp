/*
 * Answers the two context commands, turning each request into a reply value that carries either
 * the data or an error text. A content request is routed by its URI's prefix: a dashboard is built
 * here from the app's own data, and other URIs are resolved by the book first. A document then
 * needs a second step, in which the stored watchlists are read on the blocking pool and merged
 * into its markdown. The install step binds both coroutines to their command names and hands them
 * the shared book state.
 */
#include "app/workspace/context/context_commands.h"

#include <exception>
#include <string_view>

#include "app/charts/chart_commands.h"
#include "app/charts/chart_data.h"
#include "app/commands/binder.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "app/watchlists/store.h"
#include "app/workspace/context/dashboard_markdown.h"
#include "app/workspace/context/document_markdown.h"
#include "common/codec/json_pretty_writer.h"
#include "uimcp/book/sqlite_resource_manager.h"
#include "uimcp/plugin/book_commands.h"
#include "uimcp/plugin/plugin_state.h"

namespace quenlor::app::context {

namespace {

namespace asio = boost::asio;
using codec::JsonValue;

constexpr std::string_view kAppScheme = "app://";
constexpr std::string_view kDocScheme = "doc://";
constexpr std::string_view kDiagramScheme = "excalidraw://";
constexpr std::string_view kInvalidAppUri =
    "Invalid app URI format. Expected: app://<dashboard-type>/<dashboard-id>";

// Success stays false and content and name stay unset, which the reply record writes as null.
GetContextContentResponse content_failure(std::string error) {
  GetContextContentResponse reply;
  reply.error = std::move(error);
  return reply;
}

GetContextContentResponse content_success(std::string content, std::string name) {
  GetContextContentResponse reply;
  reply.success = true;
  reply.content = std::move(content);
  reply.name = std::move(name);
  return reply;
}

// Only the codec's own error means "not JSON"; another exception passes through to the caller.
std::optional<JsonValue> parsed(const std::string& text) {
  try {
    return codec::read_json_text<JsonValue>(text);
  } catch (const codec::CodecError&) {
    return std::nullopt;
  }
}

// The dashboard's data with its chart data under "chart_data" (an object
// only), written indented; the data as it came when the chart data cannot
// be had or either text is no JSON.
std::string dashboard_with_chart_data(App& app, std::string dashboard, std::string_view id) {
  const TextAnswer chart = get_chart_data(*app_run_caches(app), id, JsonValue::object(), std::nullopt);
  if (!chart.ok) return dashboard;
  auto dashboard_value = parsed(dashboard);
  auto chart_value = parsed(chart.text);
  // Both texts are parsed before anything is changed, so a failure in either one returns the
  // dashboard text byte for byte.
  if (!dashboard_value || !chart_value) return dashboard;
  // An existing "chart_data" member is replaced. A dashboard that is an array or a plain value
  // gets no member but is still rewritten with indentation below.
  if (dashboard_value->is_object()) (*dashboard_value)["chart_data"] = std::move(*chart_value);
  std::string out;
  codec::JsonPrettyWriter writer(out, 2);
  codec::ValueCodec<JsonValue>::write(writer, *dashboard_value);
  return out;
}

// Takes the URI after its scheme and requires exactly one slash: "scanner/42" splits at 7 into
// type "scanner" and id "42", while "scanner" and "scanner/a/b" are refused.
GetContextContentResponse dashboard_content(App& app, std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) {
    return content_failure(std::string(kInvalidAppUri));
  }
  const std::string type(rest.substr(0, slash));
  const std::string id(rest.substr(slash + 1));
  if (type != "scanner" && type != "explorer" && type != "strategy") {
    return content_failure("Unsupported dashboard type: " + type + ". Supported types: explorer, scanner, strategy");
  }
  TextAnswer dashboard = get_dashboard_data(type, id);
  // On failure the answer's text is the error message, not data, so it is appended to the reply's
  // error.
  if (!dashboard.ok) return content_failure("Failed to get dashboard data: " + dashboard.text);
  // The text is moved out here; from this point only the merged copy may be used.
  const std::string data = dashboard_with_chart_data(app, std::move(dashboard.text), id);
  return content_success(format_zir_data_as_markdown(data, type, id),
                         capitalize_first_letter(type) + " Dashboard: " + id);
}

// The signed-in user's watchlists by id; none when signed out, when the
// store does not open or when it does not decode as the stored records (the
// document is still shown, its watchlists as unavailable). Blocks: the
// store's lock and a file.
WatchlistsById read_stored_watchlists(const App& app) {
  // The try covers the read and the decoding alike, so a failure in either ends as an empty map
  // and the document export goes on.
  try {
    watchlists::Document document = watchlists::read_watchlists_json(app);
    if (!document) return {};
    return load_watchlists_by_id(codec::read_json_value<StoredWatchlistsPayload>(std::move(*document)).watchlists);
  } catch (const std::exception&) {
    return {};
  }
}

// The store's read on the blocking pool (a named type: g++ 12 mishandles
// lambdas kept in a coroutine's frame).
struct ReadStoredWatchlists {
  // Not owned: the app must outlive the pool's run. The caller awaits that run, and its own app
  // reference has to hold for as long.
  const App* app;
  WatchlistsById operator()() const { return read_stored_watchlists(*app); }
};

}  // namespace

asio::awaitable<SearchContextResponse> search_context(uimcp::PluginState& book, SearchContextRequest request) {
  SearchContextResponse reply;
  {
    // The guard lives only in this block, so the lock is released before the search below is
    // awaited. The connection may change in between, which is why the search's own failures are
    // still handled.
    auto held = co_await book.sqlite_manager->lock();
    if (!held->is_connected()) {
      reply.error = std::string(uimcp::kNotConnected);
      co_return reply;
    }
  }
  // The fields are filled by position, and this order differs from SearchContextRequest, where the
  // resource type comes last. The three filters share one type, so swapping them would compile and
  // filter by the wrong field.
  uimcp::SearchSqliteResourcesRequest search{std::move(request.query), std::move(request.resource_type),
                                             std::move(request.workspace), std::move(request.project)};
  uimcp::SearchSqliteResourcesResponse found;
  // The message is copied out of the exception, whose text does not outlive the handler, and the
  // reply is finished after it.
  std::optional<std::string> failure;
  try {
    found = co_await uimcp::search_sqlite_resources(book, std::move(search));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    reply.error = std::move(failure);
    co_return reply;
  }
  // The search can also report failure without throwing; its error then moves into the reply as it
  // is.
  if (!found.success) {
    reply.error = std::move(found.error);
    co_return reply;
  }
  reply.success = true;
  reply.items.reserve(found.resources.size());
  // Items are taken by mutable reference so that their strings can be moved; the order of the
  // results is kept.
  for (uimcp::SqliteResourceItem& item : found.resources) {
    reply.items.push_back({std::move(item.uri), std::move(item.name), std::move(item.description),
                           std::move(item.resource_type)});
  }
  co_return reply;
}

asio::awaitable<GetContextContentResponse> get_context_content(App& app, uimcp::PluginState& book,
                                                               GetContextContentRequest request) {
  // The request is a by-value parameter and so lives in the coroutine's frame, which keeps this
  // reference valid across the awaits below. The app and the book are plain references that the
  // caller must keep alive.
  const std::string& uri = request.uri;
  // Dashboards are answered before the book is asked, so they do not depend on its database being
  // open.
  if (uri.starts_with(kAppScheme)) co_return dashboard_content(app, std::string_view(uri).substr(kAppScheme.size()));
  // Every argument of an awaited call is named first: g++ 12 destroys a
  // temporary argument of an awaited call twice.
  uimcp::GetSqliteResourceContentRequest lookup{uri};
  uimcp::GetSqliteResourceContentResponse resolved =
      co_await uimcp::get_sqlite_resource_content(book, std::move(lookup));
  // A missing error text becomes an empty string, so "error" is present in a failed reply rather
  // than null.
  if (!resolved.success) co_return content_failure(resolved.error.value_or(""));
  std::string content = resolved.content.value_or("");
  if (uri.starts_with(kDocScheme)) {
    ReadStoredWatchlists read{&app};
    const WatchlistsById watchlists = co_await app.runtime().blocking().run(std::move(read));
    std::string markdown = export_document_html_as_markdown(content, watchlists);
    co_return content_success(std::move(markdown), uri.substr(kDocScheme.size()));
  }
  if (uri.starts_with(kDiagramScheme)) co_return content_success(std::move(content), uri.substr(kDiagramScheme.size()));
  co_return content_success(std::move(content), "Resource");
}

void install_context_commands(CommandRegistry& commands) {
  // The shared pointer is a by-value parameter, so the coroutine's frame keeps the book alive
  // while search_context works on a bare reference. The lambda captures nothing, since captures
  // would live in the closure and not in the frame. The binders at the end supply the parameters
  // after the context, in the same order.
  bind_async(
      commands, "search_context",
      [](CommandContext&, std::shared_ptr<uimcp::PluginState> book,
         SearchContextRequest request) -> asio::awaitable<SearchContextResponse> {
        co_return co_await search_context(*book, std::move(request));
      },
      managed<uimcp::PluginState>("state"), arg<SearchContextRequest>("request"));
  bind_async(
      commands, "get_context_content",
      [](CommandContext& call, std::shared_ptr<uimcp::PluginState> book, GetContextContentRequest request)
          -> asio::awaitable<GetContextContentResponse> {
        co_return co_await get_context_content(call.app(), *book, std::move(request));
      },
      managed<uimcp::PluginState>("state"), arg<GetContextContentRequest>("request"));
}

}  // namespace quenlor::app::context
