/*
 * Runs the plugin's commands: starts and stops transports, forwards the server's events and tool
 * calls to the windows, and turns server answers into reply records. An action triggered through
 * MCP travels over the server's tool-call channel to the action forwarder, which emits it to the
 * windows; the web view's answer comes back through complete_tool_execution, which wakes the
 * waiting call. The transport slot and the two forwarder flags live in PluginState, each behind
 * its own lock, and no command here holds two of these at once. Without a started action
 * forwarder, triggered calls reach no window through that channel.
 */
#include "uimcp/plugin/server_commands.h"

#include <utility>

#include "app/shell/app.h"
#include "app/shell/process_stdio.h"
#include "app/shell/runtime.h"
#include "common/log/log.h"
#include "common/utc_text.h"
#include "common/uuid.h"
#include "uimcp/transport/transport_manager.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;

namespace {

// These names must stay in step with the comparisons and the error text in list_ui_actions: a name
// added here alone would be advertised in replies and then refused as invalid.
constexpr std::string_view kGroups[] = {"all", "vesko_book_document", "vesko_book_watchlist", "workbench",
                                        "context_aware"};

JsonValue available_groups() {
  JsonValue out = JsonValue::array();
  for (std::string_view group : kGroups) out.push_back(std::string(group));
  return out;
}

// The reply keeps an empty "actions" array, so a reader can walk it without testing "success"
// first.
JsonValue group_failure(std::string error) {
  JsonValue out = JsonValue::object();
  out["success"] = false;
  out["error"] = std::move(error);
  out["available_groups"] = available_groups();
  out["actions"] = JsonValue::array();
  return out;
}

// The first text item of a tool result, read as JSON; [] when there is none.
JsonValue first_text_as_json(const JsonValue& result) {
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array() || content->empty()) return JsonValue::array();
  const JsonValue& item = content->front();
  const auto text = item.is_object() ? item.find("text") : item.end();
  if (!item.is_object() || text == item.end() || !text->is_string()) return JsonValue::array();
  // Text that is not JSON gives [] instead of an exception, so the command still answers. A text
  // of "[1,2]" comes back as an array of two numbers, a text of "done" as [].
  try {
    return JsonValue::parse(text->get<std::string>());
  } catch (const std::exception&) {
    return JsonValue::array();
  }
}

// The primary template has no body, so a forwarder for an item type without a specialisation fails
// to compile.
template <class Item>
struct ForwarderKind;

template <>
struct ForwarderKind<AgUiEvent> {
  static constexpr const char* event = "ag-ui-event";
  static constexpr const char* received = "Received AG-UI event: ";
  static constexpr const char* task = "AG-UI event forwarder";
  static asio::awaitable<async::Broadcast<AgUiEvent>::Subscriber> subscribe(const AgUiMcpServer& server) {
    return server.subscribe_events();
  }
};

template <>
struct ForwarderKind<ToolCall> {
  // execute_action emits under this same name by hand; change both together, or calls from one of
  // the two paths stop reaching the web view's listener.
  static constexpr const char* event = "execute-ui-action";
  static constexpr const char* received = "Received tool execution request: ";
  static constexpr const char* task = "AG-UI action forwarder";
  static asio::awaitable<async::Broadcast<ToolCall>::Subscriber> subscribe(const AgUiMcpServer& server) {
    return server.subscribe_tool_executions();
  }
};

// Emits every item of `items` to every window until `stop` fires or the
// channel closes. Falling behind loses the items skipped, never the
// forwarder.
template <class Item>
asio::awaitable<void> forward(app::App& app, typename async::Broadcast<Item>::Subscriber items,
                              async::CancellationToken stop) {
  using Kind = ForwarderKind<Item>;
  using Result = typename async::Broadcast<Item>::Subscriber::Result;
  for (;;) {
    // Declared outside the try block because the checks below read it after the block has ended.
    Result got;
    try {
      auto next = items.recv();
      got = co_await async::or_cancel(std::move(next), stop);
    } catch (const async::CancelErr&) {
      // Cancellation is the normal way to stop a forwarder, so it ends the coroutine quietly
      // instead of letting the exception leave the spawned task.
      co_return;
    }
    // A lag is a notice and not an item: with 7 items lost it logs 7 and goes back to recv with
    // the same subscription.
    if (const auto* lagged = std::get_if<async::Lagged>(&got)) {
      log::warn("AG-UI forwarder skipped " + std::to_string(lagged->skipped) + " items");
      continue;
    }
    auto* item = std::get_if<Item>(&got);
    if (item == nullptr) co_return;  // closed
    log::info(Kind::received + codec::debug_text(*item));
    if (auto failure = app.emit(Kind::event, codec::to_json_value(*item))) {
      log::error(std::string("Failed to emit ") + Kind::event + " event: " + *failure);
    }
  }
}

template <class Item>
asio::awaitable<void> start_forwarder(app::App& app, const AgUiMcpServer& server,
                                      async::AsyncLocked<ForwarderSlot>& flag) {
  // The lock is held until the forwarder is spawned. Two starts at once therefore cannot both see
  // the flag clear, and a clear_forwarder that comes in between waits and then finds the token it
  // has to cancel.
  auto held = co_await flag.lock();
  if (held->active) co_return;
  held->active = true;
  // Subscribing before the spawn means the receiver exists when the command returns, so items sent
  // from then on are not missed while the task waits for its first turn.
  auto items = co_await ForwarderKind<Item>::subscribe(server);
  // The slot, the stop hook and the forwarder each get a copy of this token; cancelling through
  // the slot or the hook must reach the forwarder, so they have to be copies of one token.
  async::CancellationToken stop;
  held->task = stop;
  // A forwarder still waiting when the application stops ends with the
  // runtime, not after it (its wait would outlive the context it wakes on).
  app.runtime().at_stop([stop, server]() mutable {
    stop.cancel();
    server.close_channels();
  });
  if constexpr (std::is_same_v<Item, ToolCall>) log::info("======== Starting AG-UI action listener =========");
  app.runtime().spawn(ForwarderKind<Item>::task, forward<Item>(app, std::move(items), stop));
}

// The token is taken out of the slot before it is cancelled, so clearing twice does nothing the
// second time. This signals the forwarder but does not wait for it to finish.
asio::awaitable<void> clear_forwarder(async::AsyncLocked<ForwarderSlot>& flag) {
  auto held = co_await flag.lock();
  held->active = false;
  if (held->task) std::exchange(held->task, std::nullopt)->cancel();
}

}  // namespace

// ---- transports

asio::awaitable<McpServerStartResponse> start_mcp_server(app::App& app, PluginState& state,
                                                         McpServerStartRequest request) {
  const McpServerConfig config = request.config ? *request.config : McpServerConfig::defaults();
  // The new manager stays out of the slot until its transport has started, so a failed start
  // leaves the transport already in the slot running.
  auto manager = std::make_shared<AgUiMcpTransportManager>(app.runtime().executor(), state.server);
  // Each case sets this prefix before its first step that can throw, so the handler below can tell
  // which transport failed.
  std::string lead;
  std::string url;
  std::optional<std::string> failure;
  try {
    switch (config.transport) {
      case TransportType::sse:
        lead = "Failed to start SSE server: ";
        url = co_await manager->start_sse_server(config);
        break;
      case TransportType::streamable_http:
        lead = "Failed to start StreamableHTTP server: ";
        url = co_await manager->start_streamable_http_server(config);
        break;
      case TransportType::stdio: {
        lead = "Failed to start stdio server: ";
        const auto streams = app.try_state<app::ProcessStdio>();
        // Thrown inside the try block to pick up the prefix: the caller reads "Failed to start
        // stdio server: standard input and output carry the IPC stream".
        if (streams && streams->taken_by_ipc) throw std::runtime_error(std::string(kStdioTaken));
        // Without a registered ProcessStdio the endpoints keep their default values.
        StdioEndpoints endpoints;
        if (streams) endpoints = StdioEndpoints{streams->input_fd, streams->output_fd};
        url = co_await manager->start_stdio_server(endpoints);
        break;
      }
    }
  } catch (const std::exception& error) {
    failure = lead + error.what();
  }
  // The manager is stopped before the error goes out, so nothing it may have opened is left behind
  // by a start that the caller sees as failed.
  if (failure) {
    manager->stop();
    throw std::runtime_error(*failure);
  }
  // The lock covers the swap alone. The old manager is stopped after the lock is released, so
  // another command that needs the slot does not wait for the shutdown.
  std::shared_ptr<AgUiMcpTransportManager> released;
  {
    auto slot = co_await state.transport_manager.lock();
    released = std::exchange(*slot, manager);
  }
  // A released manager's transports end with it: its ports are free again.
  if (released) released->stop();
  log::info("MCP server started: " + url);
  co_return McpServerStartResponse{true, std::move(url), config.transport, std::nullopt};
}

// Succeeds also when nothing is running: an empty slot is skipped, and clearing a flag that is not
// set changes nothing. Both forwarders end here too, so after a later start_mcp_server they must
// be started again.
asio::awaitable<McpServerStopResponse> stop_mcp_server(PluginState& state) {
  std::shared_ptr<AgUiMcpTransportManager> released;
  {
    auto slot = co_await state.transport_manager.lock();
    released = std::exchange(*slot, nullptr);
  }
  if (released) released->stop();
  co_await clear_forwarder(state.action_listener_active);
  co_await clear_forwarder(state.event_listener_active);
  co_return McpServerStopResponse{true, std::nullopt};
}

// ---- forwarders

asio::awaitable<void> start_ag_ui_event_listener(app::App& app, PluginState& state) {
  co_await start_forwarder<AgUiEvent>(app, state.server, state.event_listener_active);
}

asio::awaitable<void> start_ag_ui_action_listener(app::App& app, PluginState& state) {
  co_await start_forwarder<ToolCall>(app, state.server, state.action_listener_active);
}

// The transport stays up, unlike in stop_mcp_server. Clients can still trigger actions, but no
// forwarder carries them to a window, and a call that nobody answers ends with its time-out.
asio::awaitable<void> stop_ag_ui_listeners(PluginState& state) {
  co_await clear_forwarder(state.action_listener_active);
  co_await clear_forwarder(state.event_listener_active);
}

// ---- UI actions

asio::awaitable<JsonValue> list_ui_actions(PluginState& state, std::optional<std::string> group) {
  // An absent group, "" and "all" each leave params.group empty, which means no filter. The reply
  // repeats this text, so an absent group comes back as "all" and "" comes back as "".
  const std::string text = group.value_or("all");
  ListUiActionsParams params;
  if (!text.empty() && text != "all") {
    std::optional<UiActionGroup> chosen;
    if (text == "vesko_book_document") chosen = UiActionGroup::vesko_book_document;
    if (text == "vesko_book_watchlist") chosen = UiActionGroup::vesko_book_watchlist;
    if (text == "workbench") chosen = UiActionGroup::workbench;
    if (text == "context_aware") chosen = UiActionGroup::context_aware;
    // An unknown name is refused here, before the server is asked.
    if (!chosen) {
      co_return group_failure("Invalid group '" + text +
                              "'. Expected one of: all | vesko_book_document | vesko_book_watchlist | workbench | "
                              "context_aware");
    }
    params.group = chosen;
  }
  std::optional<std::string> failure;
  JsonValue result;
  try {
    result = co_await state.server.list_ui_actions(std::move(params));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) co_return group_failure(std::move(*failure));
  JsonValue out = JsonValue::object();
  out["success"] = true;
  out["group"] = text;
  out["available_groups"] = available_groups();
  // The server answers in tool-result form, with the list as JSON inside a text item; it is
  // unpacked here so that the web view gets a real array.
  out["actions"] = first_text_as_json(result);
  co_return out;
}

// A refusal, for instance by a full registry, is logged and answered with false and an empty id;
// its reason is not in the reply. The id of a success is made for the reply and is not passed to
// the server, which keys actions by name.
asio::awaitable<RegisterActionResponse> register_ui_action(PluginState& state, RegisterActionRequest request) {
  RegisterUiActionParams params{std::move(request.name), std::move(request.description),
                                std::move(request.parameters)};
  bool registered = true;
  try {
    co_await state.server.register_ui_action(std::move(params));
  } catch (const std::exception& error) {
    log::warn(std::string("UI action not registered: ") + error.what());
    registered = false;
  }
  if (!registered) co_return RegisterActionResponse{false, ""};
  co_return RegisterActionResponse{true, new_uuid_v4()};
}

asio::awaitable<CompleteToolExecutionResponse> complete_tool_execution(PluginState& state, std::string execution_id,
                                                                       JsonValue result) {
  // The result is needed twice, by the waiting call and by the ToolCallEnd event, so one copy is
  // made before either takes it.
  JsonValue delivered_value = result;
  const bool delivered = co_await state.server.deliver_tool_result(execution_id, std::move(delivered_value));
  // The end event goes out even when no call was waiting, so event listeners still see the
  // execution finish. The reply then has success true and delivered false.
  AgUiEvent end{ToolCallEnd{execution_id, std::move(result), rfc3339_now_with_offset()}};
  co_await state.server.emit_event(std::move(end));
  if (!delivered) log::info("Completed UI action after its direct waiter was gone: " + execution_id);
  co_return CompleteToolExecutionResponse{true, std::move(execution_id), delivered};
}

// This path goes straight to the windows and makes no pending call or waiter in the server.
// "dispatched" therefore means emitted, not carried out, and completing an id known only from here
// reports delivered as false.
ExecuteActionResponse execute_action(app::App& app, ExecuteActionRequest request) {
  const ToolCall call{request.execution_id, request.action_name, std::move(request.parameters), std::nullopt,
                      std::nullopt};
  if (auto failure = app.emit("execute-ui-action", codec::to_json_value(call))) {
    log::error("Failed to emit execute-ui-action event: " + *failure);
    return ExecuteActionResponse{false, std::nullopt, "Failed to emit action execution event: " + *failure};
  }
  JsonValue result = JsonValue::object();
  result["status"] = "dispatched";
  result["execution_id"] = request.execution_id;
  return ExecuteActionResponse{true, std::move(result), std::nullopt};
}

// ---- prompts

asio::awaitable<ListPromptsResponse> list_prompts(PluginState& state) {
  std::vector<Prompt> prompts = co_await state.server.list_all_prompts();
  co_return ListPromptsResponse{true, std::move(prompts), std::nullopt};
}

asio::awaitable<GetPromptResponse> get_prompt(PluginState& state, GetPromptRequest request) {
  // An unknown name comes back as an empty optional and becomes a failure reply, not an exception.
  std::optional<std::string> content = co_await state.server.get_prompt(request.name, request.arguments);
  if (!content) co_return GetPromptResponse{false, std::nullopt, "Prompt not found: " + request.name};
  co_return GetPromptResponse{true, std::move(content), std::nullopt};
}

asio::awaitable<RegisterPromptResponse> register_prompt(PluginState& state, RegisterPromptRequest request) {
  std::string name = co_await state.server.register_prompt(std::move(request));
  co_return RegisterPromptResponse{true, std::move(name), std::nullopt};
}

// ---- the resource registry

asio::awaitable<RegisterResourceResponse> register_resource(PluginState& state, RegisterResourceRequest request) {
  co_return co_await state.server.register_resource(std::move(request));
}

asio::awaitable<McpServerStopResponse> unregister_resource(PluginState& state, std::string uri) {
  // The removed entry is dropped here; whether there was one is all that decides the reply.
  const std::optional<ResourceEntry> removed = co_await state.server.unregister_resource(uri);
  if (!removed) {
    log::warn("Resource not found for unregister: " + uri);
    co_return McpServerStopResponse{false, "Resource not found: " + uri};
  }
  log::info("Unregistered resource: " + uri);
  co_return McpServerStopResponse{true, std::nullopt};
}

asio::awaitable<ListResourcesResponse> list_resources(PluginState& state) {
  std::vector<Resource> resources = co_await state.server.list_all_resources();
  co_return ListResourcesResponse{true, std::move(resources), std::nullopt};
}

asio::awaitable<ReadResourceResponse> read_resource(PluginState& state, ReadResourceRequest request) {
  auto found = co_await state.server.read_resource(request.uri);
  if (!found) co_return ReadResourceResponse{false, std::nullopt, std::nullopt, "Resource not found: " + request.uri};
  co_return ReadResourceResponse{true, std::move(found->first), std::move(found->second), std::nullopt};
}

asio::awaitable<ClearResourcesResponse> clear_all_resources(PluginState& state) {
  std::uint64_t count = 0;
  {
    // state() does no locking itself, so this write guard must live as long as the reference below
    // is used. The count is taken before the clear, which would make it 0. Documents in the book
    // are untouched, and list_all_resources goes on listing them while the book is connected.
    auto held = co_await state.server.write_state();
    auto& resources = state.server.state().resources;
    count = resources.size();
    resources.clear();
  }
  log::info("Cleared " + std::to_string(count) + " resources");
  co_return ClearResourcesResponse{true, count, std::nullopt};
}

}  // namespace quenlor::uimcp
