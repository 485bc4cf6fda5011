#pragma once
// McpConnectionManager: a session's tool servers. initialize() starts every
// enabled server (each in a task of its own, under its start-up time-out
// and the session's start-up cancellation token) and returns as soon as
// every start-up exists; each server's outcome is kept in one shared
// start-up future that every later caller waits for and then sees for good.
//
//   auto connections = std::make_shared<SessionMcpConnections>(environment);
//   {
//     auto held = co_await connections->lock.write();
//     co_await connections->manager.initialize(servers, mode, statuses, events, token, sandbox);
//   }
//   auto held = co_await connections->lock.read();
//   auto tools = co_await connections->manager.list_all_tools();     // waits for the start-ups
//   auto result = co_await connections->manager.call_tool("zir", "zir_doctor", args, call_id);
//
// Start-up events (Event id ""): "mcp_startup_update" starting, then ready
// or failed (the text of mcp_init_error_display) per server, then one
// "mcp_startup_complete" with the ready, failed (raw start-up error) and
// cancelled names in the order the start-ups ended. A server whose token
// was cancelled sends no update and is listed as cancelled.
//
// A streamable HTTP server without a bearer token has its stored OAuth
// tokens looked for and its token source set up on a blocking thread (the
// token store, the server's metadata over HTTP), within the start-up time-out
// (counted apart from the handshake's) and the cancellation token.
//
// Start-up failures (StartupOutcomeError::Failed): "Invalid MCP server name
// 'my.server': must match pattern ^[a-zA-Z0-9_-]+$", "Environment variable
// T for MCP server 's' is not set" (is empty, contains invalid Unicode),
// "timed out handshaking with MCP server after 10s" (also for the OAuth
// setup), "timed out awaiting tools/list after 10s", the transport's start
// failure.
//
// Per-server requests fail with McpError under a context: "tool call failed
// for `s/t`", "resources/read failed for `s` (uri)", "resources/list failed
// for `s`", "resources/templates/list failed for `s`"; looking a server up
// fails with "unknown MCP server 'x'" or "failed to get client" over the
// start-up error; a filtered tool with "tool 't' is disabled for MCP server
// 's'" before anything is sent.
//
// Listing every server's resources follows each server's pages; a cursor
// already seen in that listing ends it with "resources/list returned
// duplicate cursor", and so does a listing past 1000 pages
// ("resources/list returned too many pages"); a failed server is left out
// with a warning.
//
// The sandbox-state request to a server that declared "ordano/sandbox-state"
// waits at most the server's tool time-out.
//
// Thread-safe under the session's lock discipline: initialize under the
// write side, everything else under the read side.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"
#include "common/async/rw_lock.h"
#include "common/async/shared_one_shot.h"
#include "ordano/config/config_types.h"
#include "ordano/mcp/elicitation.h"
#include "ordano/mcp/http_transport.h"
#include "ordano/mcp/mcp_error.h"
#include "ordano/mcp/mcp_records.h"
#include "ordano/mcp/tarvik_client.h"
#include "ordano/records/mcp_events.h"
#include "ordano/records/mcp_resources.h"

namespace ordano {

inline constexpr std::chrono::seconds kDefaultStartupTimeout{10};
inline constexpr std::chrono::seconds kDefaultToolTimeout{60};
inline constexpr std::size_t kMaxResourcePages = 1000;
inline constexpr const char* kSandboxStateCapability = "ordano/sandbox-state";
inline constexpr const char* kSandboxStateMethod = "ordano/sandbox-state/update";
// Settings of the implementation: GitHub's hosted Copilot endpoint and its
// token page, named in the start-up hint for that server.
inline constexpr const char* kGithubCopilotMcpUrl = "https://api.githubcopilot.com/mcp/";
inline constexpr const char* kGithubPersonalAccessTokenUrl = "https://github.com/settings/personal-access-tokens";

struct ManagedClient {
  std::shared_ptr<TarvikClient> client;
  std::vector<ToolInfo> tools;  // as the server listed them at start-up, unfiltered
  ToolFilter tool_filter;
  std::optional<std::chrono::nanoseconds> tool_timeout;
  bool server_supports_sandbox_state = false;
};

struct StartupOutcomeError {
  struct Cancelled {};
  struct Failed {
    std::string error;
  };
  std::variant<Cancelled, Failed> value;

  bool cancelled() const { return std::holds_alternative<Cancelled>(value); }
  // "MCP startup cancelled" / "MCP startup failed: ERROR"
  std::string display() const;
  McpError to_error() const { return McpError(display()); }
};

using StartupOutcome = std::variant<ManagedClient, StartupOutcomeError>;

// Where the clients run and reach HTTP servers.
struct McpClientEnvironment {
  boost::asio::any_io_executor executor;
  McpHttpEnvironment http;
};

class AsyncManagedClient {
 public:
  AsyncManagedClient(std::string server_name, McpServerConfig config, OAuthCredentialsStoreMode store_mode,
                     quenlor::async::CancellationToken token, McpEventSink events,
                     ElicitationRequestManager elicitation, McpClientEnvironment environment);

  // Waits for the start-up (driving it when nobody else does).
  boost::asio::awaitable<StartupOutcome> client() const;
  // Throws McpError: the start-up error, or the request's.
  boost::asio::awaitable<void> notify_sandbox_state_change(SandboxState state) const;

 private:
  quenlor::async::SharedOneShot<StartupOutcome> startup_;
};

// The text a failed start-up shows the user.
std::string mcp_init_error_display(const std::string& server_name, const McpAuthStatusEntry* entry,
                                   const StartupOutcomeError& error);

// Throws McpError when the variable is unset, empty or not UTF-8.
std::optional<std::string> resolve_bearer_token(const std::string& server_name,
                                                const std::optional<std::string>& env_var);

bool is_valid_mcp_server_name(const std::string& name);

class McpConnectionManager {
 public:
  explicit McpConnectionManager(McpClientEnvironment environment);

  // Returns once every enabled server's start-up exists and its "starting"
  // event went out. A token already cancelled: nothing happens.
  boost::asio::awaitable<void> initialize(std::map<std::string, McpServerConfig> servers,
                                          OAuthCredentialsStoreMode store_mode,
                                          std::map<std::string, McpAuthStatusEntry> auth_entries,
                                          McpEventSink events, quenlor::async::CancellationToken cancel,
                                          SandboxState sandbox_state);

  // Qualified name to tool, of every server that started; never fails.
  boost::asio::awaitable<std::unordered_map<std::string, ToolInfo>> list_all_tools() const;

  boost::asio::awaitable<ManagedClient> client_by_name(std::string server_name) const;
  boost::asio::awaitable<mcp::CallToolResult> call_tool(std::string server, std::string tool,
                                                        std::optional<quenlor::codec::JsonData> arguments,
                                                        std::string call_id) const;
  boost::asio::awaitable<mcp::ReadResourceResult> read_resource(std::string server,
                                                                mcp::ReadResourceRequestParams params) const;
  boost::asio::awaitable<mcp::ListResourcesResult> list_resources(
      std::string server, std::optional<mcp::ListResourcesRequestParams> params) const;
  boost::asio::awaitable<mcp::ListResourceTemplatesResult> list_resource_templates(
      std::string server, std::optional<mcp::ListResourceTemplatesRequestParams> params) const;

  // Every page of every started server; failed servers left out.
  boost::asio::awaitable<mcp::ResourceMap> list_all_resources() const;
  boost::asio::awaitable<mcp::ResourceTemplateMap> list_all_resource_templates() const;

  boost::asio::awaitable<void> send_custom_notification(std::string server, std::string method,
                                                        std::optional<quenlor::codec::JsonData> params) const;
  boost::asio::awaitable<void> notify_sandbox_state_change(SandboxState state) const;
  // Throws McpError "elicitation request not found".
  void resolve_elicitation(const std::string& server_name, const mcp::RequestId& id,
                           ElicitationResponse response) const;

  const ElicitationRequestManager& elicitation_requests() const { return elicitation_requests_; }
  std::vector<std::string> server_names() const;

 private:
  McpClientEnvironment environment_;
  std::map<std::string, AsyncManagedClient> clients_;
  ElicitationRequestManager elicitation_requests_;
};

// The session's manager behind its lock.
struct SessionMcpConnections {
  explicit SessionMcpConnections(McpClientEnvironment environment) : manager(std::move(environment)) {}
  quenlor::async::RwLock lock;
  McpConnectionManager manager;
};

// The tool-list snapshot: every tool, resource and template, and the given
// sign-in statuses.
boost::asio::awaitable<McpListToolsResponseEvent> collect_mcp_snapshot_from_manager(
    const McpConnectionManager& manager, std::map<std::string, McpAuthStatusEntry> auth_statuses);

}  // namespace ordano
