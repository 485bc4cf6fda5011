#pragma once
// The workspace's resources as context material for the web view's agent
// panel: a search over the document book, and the readable content of one
// resource named by a URI.
//
//   search_context {"request": {"query", "workspace"?, "project"?, "resourceType"?}}
//     -> {"success", "items": [{"uri","name","description","resourceType"}], "error"}
//   get_context_content {"request": {"uri"}}
//     -> {"success", "content", "name", "error"}
//
// URIs: "app://<type>/<id>" (type "scanner", "explorer" or "strategy",
// exactly) is the dashboard's data with its chart data under "chart_data",
// as markdown (dashboard_markdown.h), named "<Type> Dashboard: <id>";
// "doc://<id>" is the document as markdown with its watchlists
// (document_markdown.h), named by the id; "excalidraw://<id>" the diagram's
// JSON, named by the id; any other URI the book resolves, as it resolves
// it, named "Resource". The search passes the query and filters on
// unchanged; "resourceType" "doc" or "excalidraw" narrows it, another type
// finds nothing.
//
// Errors: once the request reads, every failure is in the reply ("success"
// false, the text in "error", the other members null): "Database not
// connected" (the search, the book not open), the book's own texts
// ("SQLite database not connected", "Resource not found: <uri>",
// "Failed to get resource content: ..."), "Invalid app URI format.
// Expected: app://<dashboard-type>/<dashboard-id>", "Unsupported dashboard
// type: <type>. Supported types: explorer, scanner, strategy", "Failed to
// get dashboard data: ...". A dashboard whose chart data cannot be had is
// shown without it. A request that does not read fails the command with
// the argument text ("... missing field `query`").

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"

namespace quenlor::uimcp {
struct PluginState;
}

namespace quenlor::app {
class App;
class CommandRegistry;
}

namespace quenlor::app::context {

struct SearchContextRequest {
  std::string query;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  std::optional<std::string> resource_type;
  static constexpr std::size_t positional_minimum = 4;
  QUENLOR_RECORD(SearchContextRequest, QUENLOR_FIELD(query, "query"), QUENLOR_FIELD(workspace, "workspace"),
                 QUENLOR_FIELD(project, "project"), QUENLOR_FIELD(resource_type, "resourceType"))
};

struct GetContextContentRequest {
  std::string uri;
  QUENLOR_RECORD(GetContextContentRequest, QUENLOR_FIELD(uri, "uri"))
};

struct ContextItem {
  std::string uri;
  std::string name;
  std::string description;
  std::string resource_type;
  QUENLOR_RECORD(ContextItem, QUENLOR_FIELD(uri, "uri"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(description, "description"), QUENLOR_FIELD(resource_type, "resourceType"))
};

struct SearchContextResponse {
  bool success = false;
  std::vector<ContextItem> items;
  std::optional<std::string> error;
  QUENLOR_RECORD(SearchContextResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(items, "items"),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

struct GetContextContentResponse {
  bool success = false;
  std::optional<std::string> content;
  std::optional<std::string> name;
  std::optional<std::string> error;
  QUENLOR_RECORD(GetContextContentResponse, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(content, "content").null_when_absent(), QUENLOR_FIELD(name, "name").null_when_absent(),
                 QUENLOR_FIELD(error, "error").null_when_absent())
};

boost::asio::awaitable<SearchContextResponse> search_context(uimcp::PluginState& book, SearchContextRequest request);
boost::asio::awaitable<GetContextContentResponse> get_context_content(App& app, uimcp::PluginState& book,
                                                                      GetContextContentRequest request);

void install_context_commands(CommandRegistry& commands);

}  // namespace quenlor::app::context
