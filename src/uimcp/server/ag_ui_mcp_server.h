#pragma once
// AgUiMcpServer: the UI-control server, the agents' hand on the web view.
// A cheap handle: copies share the state, the two channels and the book
// store; a per-connection copy (for_connection) has a connection token of
// its own; every copy has its own copy of the tool router.
//
//   AgUiMcpServer server(store);
//   auto events = co_await server.subscribe_events();          // AG-UI events for the web view
//   auto calls = co_await server.subscribe_tool_executions();  // UI actions to perform
//   JsonValue result = co_await server.call_tool("list_ui_actions", args, context);
//   bool delivered = co_await server.deliver_tool_result(execution_id, value);
//
// The state (AgUiMcpServerState) sits behind one asynchronous reader-writer
// lock. Lock order, everywhere: the book store's lock, then the state lock,
// then a channel's sender lock; none is held while an action is awaited.
// The session-scope table has a short lock of its own, never held across a
// wait, so that a scope binding can end from any thread.
//
// Tools (fourteen, routed in this order; all callable, the first five
// listed to agents):
// register_ui_action, trigger_ui_action, send_ag_ui_event,
// update_agent_state, list_ui_actions, and the nine book tools
// (book_tools.cpp): vesko_book_create_document, _update_document,
// _delete_document, _search_documents, _create_zir_action,
// _execute_zir_action, _update_zir_prompt, _view_zir_results and
// _create_zir_dashboard; their failures are -32602 with a fixed message and
// {"error": the book's text} ("Database not connected" without data).
//
// Bounds: at most 1024 registered UI actions (-32602 "UI action registry is
// full (1024 actions)" beyond, a name already there may be replaced), at
// most 256 trigger_ui_action calls waiting for the interface (-32603 "Too
// many UI actions are waiting for the interface (256)", nothing emitted),
// channels of 1024 items. A triggered action waits QUENLOR_UI_ACTION_TIMEOUT_MS
// (1 to 300000, default 300000) milliseconds.
//
// Errors: tool bodies and resource reads throw McpError (mcp_error.h); the
// texts are the protocol's: -32602 "UI action not found" {"action_name"},
// -32002 "resource_not_found" {"uri"}, -32603 "Could not read document
// resource" {"error"}, "failed to deserialize parameters: <reader text>".

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/async_mutex.h"
#include "common/async/broadcast.h"
#include "common/async/one_shot.h"
#include "common/async/rw_lock.h"
#include "common/jsonrpc/mcp_session.h"
#include "uimcp/book/sqlite_resource_manager.h"
#include "uimcp/models/ag_ui_event.h"
#include "uimcp/models/tool_params.h"
#include "uimcp/models/ui_records.h"
#include "uimcp/server/mcp_error.h"
#include "uimcp/server/tool_router.h"

namespace quenlor::uimcp {

inline constexpr std::size_t kChannelCapacity = 1024;
inline constexpr std::size_t kMaxUiActions = 1024;
inline constexpr std::size_t kMaxWaitingActions = 256;
inline constexpr std::chrono::milliseconds kDefaultUiActionTimeout{300'000};

// The wait of a triggered action: QUENLOR_UI_ACTION_TIMEOUT_MS when it holds
// 1 to 300000, else 300 s.
std::chrono::milliseconds ui_action_timeout();

// Whether `uri` begins "doc://", "docs://", "excalidraw://" or "excalidraws://".
bool is_vesko_book_uri(std::string_view uri);

// One registered resource.
struct ResourceEntry {
  Resource resource;
  std::string content;
  std::optional<std::string> blob;
  std::optional<std::string> blob_mime_type;
};

struct PromptEntry {
  Prompt prompt;
  std::string template_text;
};

struct AgUiMcpServerState {
  SharedBookStore store;
  std::map<std::string, AgUiTool> actions;
  std::map<std::string, ToolCall> pending_calls;
  std::map<std::string, async::OneShot<JsonValue>::Sender> waiters;
  JsonValue agent_state = JsonValue::object();
  std::map<std::string, ResourceEntry> resources;
  std::map<std::string, PromptEntry> prompts;
};

// A conversation's hold on its session's scope: while it lives, MCP
// connections that name the token see the book of that workspace and
// project. Ending it removes the entry (unless a later binding of the same
// token replaced it).
class ScopeBinding {
 public:
  ScopeBinding() = default;
  ScopeBinding(ScopeBinding&& other) noexcept : release_(std::move(other.release_)) { other.release_ = nullptr; }
  ScopeBinding& operator=(ScopeBinding&& other) noexcept {
    if (this != &other) {
      end();
      release_ = std::move(other.release_);
      other.release_ = nullptr;
    }
    return *this;
  }
  ScopeBinding(const ScopeBinding&) = delete;
  ScopeBinding& operator=(const ScopeBinding&) = delete;
  ~ScopeBinding() { end(); }
  void end() {
    if (release_) std::exchange(release_, nullptr)();
  }

 private:
  friend class AgUiMcpServer;
  explicit ScopeBinding(std::function<void()> release) : release_(std::move(release)) {}
  std::function<void()> release_;
};

class AgUiMcpServer {
 public:
  struct Shared;

  explicit AgUiMcpServer(SharedBookStore store);

  // A copy that shares everything but the connection token and the router.
  AgUiMcpServer for_connection() const;

  // ---- the connection's agent session
  std::optional<std::string> connection_token() const;
  void store_connection_token(std::string token) const;
  boost::asio::awaitable<std::optional<BookScope>> connection_scope() const;
  ScopeBinding bind_session_scope(std::string token, std::string workspace, std::string project) const;

  // ---- state and channels
  boost::asio::awaitable<async::RwLock::Guard> read_state() const;
  boost::asio::awaitable<async::RwLock::Guard> write_state() const;
  // The state; only while a guard of read_state()/write_state() is held.
  AgUiMcpServerState& state() const;
  const SharedBookStore& store() const;

  boost::asio::awaitable<void> emit_event(AgUiEvent event) const;
  boost::asio::awaitable<void> publish_tool_call(ToolCall call) const;
  boost::asio::awaitable<async::Broadcast<AgUiEvent>::Subscriber> subscribe_events() const;
  boost::asio::awaitable<async::Broadcast<ToolCall>::Subscriber> subscribe_tool_executions() const;
  // For the application's stop, once no runtime thread runs: ends both
  // channels, so that a subscriber still waiting is woken while the
  // runtime's context exists and goes with it (left waiting, its wait and
  // the channel would keep each other for ever).
  void close_channels() const;

  // ---- tools
  const ToolRouter& router() const { return router_; }
  // The tool's answer ({"content":[...],"isError":false}); throws McpError
  // (-32602 "tool not found" for a name not routed).
  boost::asio::awaitable<JsonValue> call_tool(std::string_view name, JsonValue arguments,
                                              const jsonrpc::McpRequestContext& context) const;

  // The tool bodies; also what the plugin's commands run.
  boost::asio::awaitable<JsonValue> register_ui_action(RegisterUiActionParams params) const;
  boost::asio::awaitable<JsonValue> list_ui_actions(ListUiActionsParams params) const;
  boost::asio::awaitable<JsonValue> trigger_ui_action(TriggerUiActionParams params,
                                                      async::CancellationToken cancelled) const;
  boost::asio::awaitable<JsonValue> send_ag_ui_event(SendAgUiEventParams params) const;
  boost::asio::awaitable<JsonValue> update_agent_state(UpdateStateParams params) const;
  // Hands the interface's result to the call waiting for `execution_id`;
  // whether one was waiting. Both of its entries go.
  boost::asio::awaitable<bool> deliver_tool_result(const std::string& execution_id, JsonValue result) const;

  // ---- resources
  boost::asio::awaitable<RegisterResourceResponse> register_resource(RegisterResourceRequest request) const;
  boost::asio::awaitable<std::optional<ResourceEntry>> unregister_resource(const std::string& uri) const;
  boost::asio::awaitable<std::vector<Resource>> list_all_resources() const;
  // Registry first: the content and MIME type, or nothing when not registered.
  boost::asio::awaitable<std::optional<std::pair<std::string, std::optional<std::string>>>> read_resource(
      const std::string& uri) const;
  // The MCP "resources/read" result ({"contents":[...]}); throws McpError.
  boost::asio::awaitable<JsonValue> read_protocol_resource(const std::string& uri) const;
  // The MCP "resources/list" entries for this connection's scope.
  boost::asio::awaitable<std::vector<JsonValue>> list_protocol_resources() const;

  // ---- prompts
  boost::asio::awaitable<std::string> register_prompt(RegisterPromptRequest request) const;
  boost::asio::awaitable<std::vector<Prompt>> list_all_prompts() const;
  // The filled template, or nothing when no prompt has that name.
  boost::asio::awaitable<std::optional<std::string>> get_prompt(const std::string& name,
                                                                const std::optional<JsonValue>& arguments) const;

  // The result of "initialize".
  static JsonValue get_info();

 private:
  struct TokenSlot {
    mutable std::shared_mutex mutex;
    std::optional<std::string> token;
  };
  AgUiMcpServer(std::shared_ptr<Shared> shared, std::shared_ptr<TokenSlot> token, ToolRouter router)
      : shared_(std::move(shared)), token_(std::move(token)), router_(std::move(router)) {}

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<TokenSlot> token_;
  ToolRouter router_;
};

// {"content":[{"type":"text","text":text}],"isError":false}
JsonValue text_tool_result(std::string text);

// Fills `template_text`: each argument's "{{name}}" by its value (a string
// as its text, anything else as compact JSON), in the arguments' order.
std::string fill_prompt_template(std::string template_text, const std::optional<JsonValue>& arguments);

}  // namespace quenlor::uimcp
