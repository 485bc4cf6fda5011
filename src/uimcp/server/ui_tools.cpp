// The tool table of the UI-control server: the fourteen routes in the order
// the server registers them and the five interface tools' adapters.
#include "uimcp/server/ag_ui_mcp_server.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;

// Copies the shared schema into the result. input_schema must not be null here; make_route fills
// it from the tool's parameter record.
JsonValue Route::definition() const {
  JsonValue out = JsonValue::object();
  out["name"] = name;
  out["description"] = description;
  out["inputSchema"] = *input_schema;
  return out;
}

namespace server_detail {

// Reaches clients word for word through definition(), so the group names in it are what an agent
// sees as the accepted values.
constexpr const char* kListUiActionsDescription =
    "List registered UI actions available for agent interaction.\n\nOptional filter: pass {\"group\": \"...\"} where "
    "group is one of: all | vesko_book_document | vesko_book_watchlist | vesko_book_evolve_code | workbench | "
    "context_aware. The legacy alias vesko_book_razuruvozo is also accepted.";

// The nine book tools (book_tools.cpp).
void add_book_tools(ToolRouter& router);

// The five adapters share the signature that the handler of make_route awaits. They get an already
// decoded record, so none of them runs when decoding fails. The server is held by reference and
// must outlive the call.
asio::awaitable<JsonValue> run_register(const AgUiMcpServer& server, RegisterUiActionParams params,
                                        const jsonrpc::McpRequestContext&) {
  co_return co_await server.register_ui_action(std::move(params));
}
asio::awaitable<JsonValue> run_trigger(const AgUiMcpServer& server, TriggerUiActionParams params,
                                       const jsonrpc::McpRequestContext& context) {
  // The one adapter here that uses the request context: it passes the call's cancellation on to
  // the server.
  co_return co_await server.trigger_ui_action(std::move(params), context.cancelled);
}
asio::awaitable<JsonValue> run_send(const AgUiMcpServer& server, SendAgUiEventParams params,
                                    const jsonrpc::McpRequestContext&) {
  co_return co_await server.send_ag_ui_event(std::move(params));
}
asio::awaitable<JsonValue> run_update(const AgUiMcpServer& server, UpdateStateParams params,
                                      const jsonrpc::McpRequestContext&) {
  co_return co_await server.update_agent_state(std::move(params));
}
asio::awaitable<JsonValue> run_list(const AgUiMcpServer& server, ListUiActionsParams params,
                                    const jsonrpc::McpRequestContext&) {
  co_return co_await server.list_ui_actions(std::move(params));
}

// The order of the add calls is the order of routes(), and so of tools/list. The book tools come
// last; if one reused an interface tool's name, it would take over that tool's place in the list.
ToolRouter make_router() {
  ToolRouter router;
  router.add(make_route<RegisterUiActionParams>(
      "register_ui_action",
      "Register a UI action that can be called by agents. Actions define how agents can interact with the frontend "
      "UI components.",
      &run_register));
  router.add(make_route<TriggerUiActionParams>(
      "trigger_ui_action",
      "Trigger a UI action. This will send AG-UI protocol events and delegate execution to the frontend.", &run_trigger));
  router.add(make_route<SendAgUiEventParams>("send_ag_ui_event", "Send a custom AG-UI event to the frontend", &run_send));
  router.add(make_route<UpdateStateParams>("update_agent_state", "Update the agent state using AG-UI state management",
                                           &run_update));
  router.add(make_route<ListUiActionsParams>("list_ui_actions", kListUiActionsDescription, &run_list));
  add_book_tools(router);
  return router;
}

// Built once: every server copy starts from a copy of this map.
ToolRouter build_router() {
  // Initialising a local static is thread-safe, so concurrent first calls still build one router.
  // The returned copy has its own index and list but points to the same Route objects, so adding a
  // route to one copy leaves the others unchanged.
  static const ToolRouter router = make_router();
  return router;
}

}  // namespace server_detail

}  // namespace quenlor::uimcp
