#pragma once
// AgUiMcpTransportManager: puts the UI-control server on a transport MCP
// clients reach. Each start adds one serving task that runs on its own
// (for HTTP, one bound port); every HTTP+SSE connection and every
// streamable HTTP session is served by a per-connection copy of the
// server, standard input and output by a plain copy.
//
//   AgUiMcpTransportManager manager(executor, server);
//   std::string url = co_await manager.start_sse_server(config);   // "http://127.0.0.1:41234"
//   co_await manager.start_streamable_http_server(config);          // "http://127.0.0.1:41235/mcp"
//   co_await manager.start_stdio_server();                          // "stdio://ag-ui-mcp-server"
//
// The HTTP transports answer only requests that pass the RequestGuard
// (Host and Origin naming the loopback address and the bound port, and
// "Authorization: Bearer <token>"): the token is the process's per-launch
// token unless one is given. They bind only loopback addresses (127.0.0.0/8,
// ::1) unless QUENLOR_UI_MCP_ALLOW_REMOTE_BIND=1; the URL names the port
// actually bound (port 0 binds one the system picks). Streamable HTTP
// ignores ssePath and postPath; its path is always "/mcp".
//
// Releasing the manager leaves its transports serving; stop() ends them
// (the listeners close, streams end, requests in flight are cancelled, a
// stdio connection closes and answers no more).
//
// Errors: the starts throw std::runtime_error with the cause ("invalid
// socket address: localhost:8000", "bind address 0.0.0.0 is not a loopback
// address", "bind 127.0.0.1:8000: Address already in use", "the first
// message was not an initialize request (`tools/list`)"); callers add their
// lead-in.
// This header brings in Boost.Asio: include it only where coroutines live.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"
#include "uimcp/models/ui_records.h"
#include "uimcp/server/ag_ui_mcp_server.h"

namespace quenlor::uimcp {

// The process's per-launch token: 64 lower-case hex digits, made once.
const std::string& ui_mcp_launch_token();

// Settings of the HTTP transports beyond the configuration (tests narrow them).
struct TransportLimits {
  std::size_t max_sessions = 64;
  std::size_t max_streams = 64;
  std::size_t max_queued_bytes = std::size_t{32} << 20;
  std::size_t max_body_bytes = std::size_t{16} << 20;
  std::chrono::milliseconds session_idle{30 * 60 * 1000};
  std::chrono::milliseconds keep_alive{15'000};
};

// Where the stdio transport reads and writes.
struct StdioEndpoints {
  int input_fd = 0;
  int output_fd = 1;
};

class AgUiMcpTransportManager {
 public:
  AgUiMcpTransportManager(boost::asio::any_io_executor executor, AgUiMcpServer server,
                          std::optional<std::string> token = std::nullopt, TransportLimits limits = {});
  ~AgUiMcpTransportManager();
  AgUiMcpTransportManager(const AgUiMcpTransportManager&) = delete;
  AgUiMcpTransportManager& operator=(const AgUiMcpTransportManager&) = delete;

  boost::asio::awaitable<std::string> start_sse_server(McpServerConfig config);
  boost::asio::awaitable<std::string> start_streamable_http_server(McpServerConfig config);
  boost::asio::awaitable<std::string> start_stdio_server(StdioEndpoints endpoints = {});

  // The port the last HTTP start bound (0 before one).
  std::uint16_t last_port() const;
  const std::string& token() const { return token_; }
  const AgUiMcpServer& server() const { return server_; }
  // The stdio connections started here that are still being served (one
  // ends once its input has ended and its requests have wound down).
  std::size_t stdio_connections() const { return stdio_open_->load(); }
  // Ends every transport started here.
  void stop();

  struct Running;

 private:
  boost::asio::any_io_executor executor_;
  AgUiMcpServer server_;
  std::string token_;
  TransportLimits limits_;
  async::CancellationToken cancel_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Running>> running_;
  std::uint16_t last_port_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> stdio_open_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace quenlor::uimcp
