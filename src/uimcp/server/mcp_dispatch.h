#pragma once
// AgUiMcpHandler: what the UI-control server answers for each MCP method on
// one connection, served by that connection's server copy.
//
//   auto factory = connection_factory(server);   // one per-connection copy each
//   SseTransport sse(executor, factory, settings);
//
// Methods: ping; initialize (captures the agent-session token of
// capabilities.experimental["quenlor/agentSession"].token when it is a
// string, answers "2025-03-26" whatever was asked); tools/list (the five
// interface tools); tools/call (any of the fourteen); prompts/list,
// prompts/get; resources/list, resources/templates/list, resources/read.
// completion/complete, logging/setLevel, resources/subscribe,
// resources/unsubscribe and every other method: -32601 with the method as
// the message. "notifications/initialized" logs "client initialized".
// A key given twice: in the message itself -32600 "Invalid Request:
// duplicate key `K`"; in a tool's arguments -32602 "failed to deserialize
// parameters: duplicate field `K`"; elsewhere in the parameters -32602
// "Invalid params: duplicate key `K`".

#include <memory>
#include <optional>

#include "common/jsonrpc/mcp_session.h"
#include "uimcp/server/ag_ui_mcp_server.h"

namespace quenlor::uimcp {

class AgUiMcpHandler final : public jsonrpc::McpHandler {
 public:
  explicit AgUiMcpHandler(AgUiMcpServer server) : server_(std::move(server)) {}
  boost::asio::awaitable<std::optional<jsonrpc::Json>> handle(jsonrpc::Incoming message,
                                                              jsonrpc::McpRequestContext context) override;
  const AgUiMcpServer& server() const { return server_; }

 private:
  AgUiMcpServer server_;
};

// A handler over a new per-connection copy of `server` for each connection.
jsonrpc::McpHandlerFactory connection_factory(AgUiMcpServer server);

}  // namespace quenlor::uimcp
