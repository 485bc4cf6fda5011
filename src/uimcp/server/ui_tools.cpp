// The tool table of the UI-control server: the fourteen routes in the order
// the server registers them, the five interface tools' adapters and the
// book tools' place holders.
#include "uimcp/server/ag_ui_mcp_server.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;

JsonValue Route::definition() const {
  JsonValue out = JsonValue::object();
  out["name"] = name;
  out["description"] = description;
  out["inputSchema"] = *input_schema;
  return out;
}

namespace server_detail {

constexpr const char* kListUiActionsDescription =
    "List registered UI actions available for agent interaction.\n\nOptional filter: pass {\"group\": \"...\"} where "
    "group is one of: all | vesko_book_document | vesko_book_watchlist | vesko_book_evolve_code | workbench | "
    "context_aware. The legacy alias vesko_book_razuruvozo is also accepted.";

// A book tool: its arguments are decoded; its body comes with the book.
template <class Params>
std::shared_ptr<const Route> book_route(std::string name, std::string description) {
  return make_route<Params>(name, std::move(description),
                            [name](const AgUiMcpServer&, Params, const jsonrpc::McpRequestContext&)
                                -> asio::awaitable<JsonValue> {
                              throw McpError(jsonrpc::kInternalError, name + " is not built yet");
                              co_return JsonValue();
                            });
}

asio::awaitable<JsonValue> run_register(const AgUiMcpServer& server, RegisterUiActionParams params,
                                        const jsonrpc::McpRequestContext&) {
  co_return co_await server.register_ui_action(std::move(params));
}
asio::awaitable<JsonValue> run_trigger(const AgUiMcpServer& server, TriggerUiActionParams params,
                                       const jsonrpc::McpRequestContext& context) {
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
  router.add(book_route<CreateDocumentParams>("vesko_book_create_document", "Create a new document in Vesko Book"));
  router.add(book_route<UpdateDocumentParams>("vesko_book_update_document", "Update an existing document"));
  router.add(book_route<DeleteDocumentParams>("vesko_book_delete_document", "Delete a document"));
  router.add(book_route<SearchDocumentsParams>("vesko_book_search_documents", "Search documents by title or content"));
  router.add(book_route<CreateZirActionParams>(
      "vesko_book_create_zir_action",
      "Create an ZIR action block in a document that generates and executes ZIR scripts from natural language"));
  router.add(book_route<ExecuteZirActionParams>("vesko_book_execute_zir_action",
                                                "Execute an ZIR action block and launch results in appropriate "
                                                "workbench app"));
  router.add(book_route<UpdateZirPromptParams>("vesko_book_update_zir_prompt", "Update the prompt of an ZIR action block"));
  router.add(book_route<ViewZirResultsParams>("vesko_book_view_zir_results",
                                              "View ZIR action block results in the appropriate workbench application"));
  router.add(book_route<CreateZirDashboardParams>(
      "vesko_book_create_zir_dashboard", "Create a multi-app dashboard showing results from multiple ZIR action blocks"));
  return router;
}

// Built once: every server copy starts from a copy of this map.
ToolRouter build_router() {
  static const ToolRouter router = make_router();
  return router;
}

}  // namespace server_detail

}  // namespace quenlor::uimcp
