#pragma once
// The plugin's commands around the server object: its transports, the two
// forwarders to the web view, the UI actions, prompts and resources.
//
//   auto started = co_await start_mcp_server(app, *state, request);   // {"serverUrl":"http://127.0.0.1:P",...}
//   co_await start_ag_ui_action_listener(app, *state);                 // "execute-ui-action" to every window
//   co_await start_ag_ui_event_listener(app, *state);                  // "ag-ui-event"
//   auto done = co_await complete_tool_execution(app, *state, id, result);
//
// Transports: a start builds a manager around a copy of the server; on
// success it takes the slot, and the manager it replaces is stopped (its
// ports freed, its streams ended); stop_mcp_server stops the one in the
// slot. The start-up's own transport is never in the slot. stdio uses the
// process's standard input and output (app/shell/process_stdio.h): while
// `quenlor ipc` carries its lines there, a stdio start fails.
//
// Forwarders: one per kind while its flag is set; each holds a receiver of
// its channel and emits every item to every window. One that falls behind
// logs "AG-UI forwarder skipped N items" and goes on; a failed emission is
// logged and the next item goes. Clearing a flag (stop_ag_ui_listeners,
// stop_mcp_server) ends its forwarder, so a later start never doubles a
// delivery.
//
// Errors: start_mcp_server throws std::runtime_error ("Failed to start SSE
// server: ...", "Failed to start StreamableHTTP server: ...", "Failed to
// start stdio server: ..."); the others report inside their replies.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "uimcp/models/ui_records.h"
#include "uimcp/plugin/plugin_state.h"

namespace quenlor::app {
class App;
}

namespace quenlor::uimcp {

inline constexpr std::string_view kStdioTaken = "standard input and output carry the IPC stream";

// ---- transports
boost::asio::awaitable<McpServerStartResponse> start_mcp_server(app::App& app, PluginState& state,
                                                                McpServerStartRequest request);
boost::asio::awaitable<McpServerStopResponse> stop_mcp_server(PluginState& state);

// ---- forwarders
boost::asio::awaitable<void> start_ag_ui_event_listener(app::App& app, PluginState& state);
boost::asio::awaitable<void> start_ag_ui_action_listener(app::App& app, PluginState& state);
boost::asio::awaitable<void> stop_ag_ui_listeners(PluginState& state);

// ---- UI actions
// {"success":true,"group":G,"available_groups":[...],"actions":[...]} or
// {"success":false,"error":E,"available_groups":[...],"actions":[]}.
boost::asio::awaitable<JsonValue> list_ui_actions(PluginState& state, std::optional<std::string> group);
boost::asio::awaitable<RegisterActionResponse> register_ui_action(PluginState& state, RegisterActionRequest request);
boost::asio::awaitable<CompleteToolExecutionResponse> complete_tool_execution(PluginState& state,
                                                                              std::string execution_id,
                                                                              JsonValue result);
ExecuteActionResponse execute_action(app::App& app, ExecuteActionRequest request);

// ---- prompts
boost::asio::awaitable<ListPromptsResponse> list_prompts(PluginState& state);
boost::asio::awaitable<GetPromptResponse> get_prompt(PluginState& state, GetPromptRequest request);
boost::asio::awaitable<RegisterPromptResponse> register_prompt(PluginState& state, RegisterPromptRequest request);

// ---- the resource registry
boost::asio::awaitable<RegisterResourceResponse> register_resource(PluginState& state, RegisterResourceRequest request);
boost::asio::awaitable<McpServerStopResponse> unregister_resource(PluginState& state, std::string uri);
boost::asio::awaitable<ListResourcesResponse> list_resources(PluginState& state);
boost::asio::awaitable<ReadResourceResponse> read_resource(PluginState& state, ReadResourceRequest request);
boost::asio::awaitable<ClearResourcesResponse> clear_all_resources(PluginState& state);

}  // namespace quenlor::uimcp
