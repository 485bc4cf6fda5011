#pragma once
// TarvikClient: the client of one tool server, an asynchronous JSON-RPC 2.0
// peer over a transport (stdio or streamable HTTP, transport.h).
//
//   auto client = TarvikClient::new_stdio_client(executor, "zirserve", {}, env, {}, std::nullopt);
//   auto init = co_await client->initialize(params, 10s, elicitation_sender, progress_sender);
//   auto tools = co_await client->list_tools(std::nullopt, 10s);
//   auto result = co_await client->call_tool("zir_doctor", args, "call-1", 60s);
//
// After initialize one reader task owns the transport's incoming side: it
// routes answers to their requests by id, hands server requests to the
// client handler (each in a task of its own, ended when the connection
// ends) and notifications to it in order. Requests may be sent from any
// number of coroutines at once.
//
// States: built (holding its transport) -> initialize takes the transport
// -> ready. A request before that fails with "MCP client not initialized";
// initialize again fails with "client already initializing" (after a
// failed handshake, too) or "client already initialized". Dropping the
// last reference to the client ends its connection (a stdio server is
// stopped, see stdio_transport.h).
//
// Errors (McpError; the texts the server's answers give are theirs):
//   "timed out awaiting tools/call after 60s" (cause "deadline has elapsed")
//   "tools/call failed: JSON-RPC error -32001: auth check failed: ..."
//   "tools/call failed: transport closed"
//   "tools/call failed: malformed JSON-RPC answer: it has neither a result nor an error"
//   "timed out handshaking with MCP server after 10s"
//   "handshaking with MCP server failed: ..."
//   "failed to convert call tool result" (cause: the reader's message)

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/codec/json_data.h"
#include "ordano/config/config_types.h"
#include "ordano/mcp/client_handler.h"
#include "ordano/mcp/elicitation.h"
#include "ordano/mcp/http_transport.h"
#include "ordano/mcp/transport.h"
#include "ordano/records/mcp_calls.h"
#include "ordano/records/mcp_init.h"
#include "ordano/records/mcp_resources.h"
#include "ordano/records/mcp_tools.h"

namespace ordano {

using McpTimeout = std::optional<std::chrono::nanoseconds>;

// How deep a server's messages may nest arrays and objects: a tool's input
// schema of 62 object levels is about 125 JSON levels. An answer nested
// deeper fails its request at once ("... failed: the answer nests N levels
// of arrays and objects, deeper than the 256 this client reads"), as does
// any other answer that is not JSON but still names its request's id.
inline constexpr int kMcpMaxJsonDepth = 256;

class TarvikClient {
 public:
  struct Peer;

  // A client over any transport (tests use in-memory ones).
  TarvikClient(boost::asio::any_io_executor executor, std::shared_ptr<McpTransport> transport);
  ~TarvikClient();
  TarvikClient(const TarvikClient&) = delete;
  TarvikClient& operator=(const TarvikClient&) = delete;

  // `write_timeout`: how long a message once begun may take to reach the
  // server (see stdio_transport.h). Throws McpError when the process cannot
  // be started.
  static std::shared_ptr<TarvikClient> new_stdio_client(
      boost::asio::any_io_executor executor, const std::string& program, const std::vector<std::string>& args,
      const std::optional<std::map<std::string, std::string>>& env, const std::vector<std::string>& env_vars,
      const std::optional<std::filesystem::path>& cwd, McpTimeout write_timeout = std::nullopt);
  // `oauth` gives the token source of a server without a bearer token
  // (nothing stored: none); a configured bearer token wins and the token
  // store is not read. Throws McpError.
  static std::shared_ptr<TarvikClient> new_streamable_http_client(
      boost::asio::any_io_executor executor, const std::string& server_name, const std::string& url,
      const std::optional<std::string>& bearer_token,
      const std::optional<std::map<std::string, std::string>>& http_headers,
      const std::optional<std::map<std::string, std::string>>& env_http_headers, OAuthCredentialsStoreMode store_mode,
      const McpHttpEnvironment& http);

  boost::asio::awaitable<mcp::InitializeResult> initialize(mcp::InitializeRequestParams params, McpTimeout timeout,
                                                           ElicitationRequestSender send_elicitation,
                                                           ToolProgressSender progress_sender);

  boost::asio::awaitable<mcp::ListToolsResult> list_tools(std::optional<mcp::ListToolsRequestParams> params,
                                                          McpTimeout timeout);
  boost::asio::awaitable<mcp::ListResourcesResult> list_resources(std::optional<mcp::ListResourcesRequestParams> params,
                                                                  McpTimeout timeout);
  boost::asio::awaitable<mcp::ListResourceTemplatesResult> list_resource_templates(
      std::optional<mcp::ListResourceTemplatesRequestParams> params, McpTimeout timeout);
  boost::asio::awaitable<mcp::ReadResourceResult> read_resource(mcp::ReadResourceRequestParams params,
                                                                McpTimeout timeout);
  boost::asio::awaitable<mcp::CallToolResult> call_tool(std::string name,
                                                        std::optional<quenlor::codec::JsonData> arguments,
                                                        std::optional<std::string> progress_token, McpTimeout timeout);

  // `timeout` bounds the transport's wait to hand the notification over.
  boost::asio::awaitable<void> send_custom_notification(std::string method,
                                                        std::optional<quenlor::codec::JsonData> params,
                                                        McpTimeout timeout = std::nullopt);
  // The server's result. `timeout` bounds the wait ("timed out awaiting METHOD after ...").
  boost::asio::awaitable<quenlor::codec::JsonData> send_custom_request(std::string method,
                                                                       std::optional<quenlor::codec::JsonData> params,
                                                                       McpTimeout timeout = std::nullopt);

  // The raw result of one request under run_with_timeout's texts (label = method).
  boost::asio::awaitable<quenlor::codec::JsonValue> request(std::string method,
                                                            std::optional<quenlor::codec::JsonValue> params,
                                                            McpTimeout timeout);

 private:
  std::shared_ptr<Peer> ready_peer() const;

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::shared_ptr<McpTransport> pending_transport_;  // until initialize takes it
  std::shared_ptr<McpTransport> transport_;          // for closing on drop
  std::shared_ptr<Peer> peer_;                       // once ready
};

}  // namespace ordano
