#pragma once
// ToolRouter: the UI-control server's tools in the order they were added
// (a later route of the same name takes the earlier one's place), found by
// name byte for byte; each a route holding the tool's description and input schema and a shared
// handler that decodes the call's arguments into the tool's record and runs
// its body. Each server copy holds its own map; the routes are shared.
//
//   router.add(make_route<TriggerUiActionParams>("trigger_ui_action", "...", body));
//
// Decoding: an arguments object that does not read as the record fails with
// McpError -32602 "failed to deserialize parameters: <reader text>" before
// the body runs; absent arguments read as an empty object.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/jsonrpc/mcp_session.h"
#include "uimcp/models/tool_params.h"
#include "uimcp/server/mcp_error.h"

namespace quenlor::uimcp {

class AgUiMcpServer;

struct Route {
  std::string name;
  std::string description;
  std::shared_ptr<const JsonValue> input_schema;
  std::function<boost::asio::awaitable<JsonValue>(const AgUiMcpServer&, JsonValue arguments,
                                                  const jsonrpc::McpRequestContext&)>
      handler;

  // {"name","description","inputSchema"}
  JsonValue definition() const;
};

class ToolRouter {
 public:
  void add(std::shared_ptr<const Route> route) {
    const auto [at, added] = index_.try_emplace(route->name, routes_.size());
    if (added) {
      routes_.push_back(std::move(route));
    } else {
      routes_[at->second] = std::move(route);
    }
  }
  // The route of `name`, or null.
  std::shared_ptr<const Route> find(std::string_view name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : routes_[it->second];
  }
  const std::vector<std::shared_ptr<const Route>>& routes() const { return routes_; }

 private:
  std::vector<std::shared_ptr<const Route>> routes_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// Reads the tool's record from its arguments; throws McpError.
template <class Params>
Params decode_tool_params(JsonValue&& arguments) {
  if (arguments.is_null()) arguments = JsonValue::object();
  try {
    return codec::read_json_value<Params>(std::move(arguments));
  } catch (const codec::CodecError& error) {
    throw McpError(jsonrpc::kInvalidParams, "failed to deserialize parameters: " + error.message());
  }
}

template <class Params, class Body>
std::shared_ptr<const Route> make_route(std::string name, std::string description, Body body) {
  auto route = std::make_shared<Route>();
  route->name = std::move(name);
  route->description = std::move(description);
  route->input_schema = tool_input_schema<Params>();
  route->handler = [body = std::move(body)](const AgUiMcpServer& server, JsonValue arguments,
                                            const jsonrpc::McpRequestContext& context) -> boost::asio::awaitable<JsonValue> {
    Params params = decode_tool_params<Params>(std::move(arguments));
    co_return co_await body(server, std::move(params), context);
  };
  return route;
}

}  // namespace quenlor::uimcp
