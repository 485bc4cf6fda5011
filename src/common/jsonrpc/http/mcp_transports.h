#pragma once
// The MCP transports over HTTP, each an HTTP handler behind a RequestGuard:
//
// SseTransport (HTTP+SSE, protocol 2024-11-05):
//   GET  <sse path>      an event stream for one new connection: first
//                        "event: endpoint" with "data: <post path>?sessionId=<uuid>",
//                        then "event: message" with each message to the client
//   POST <post path>?sessionId=ID
//                        one message from the client: 202 ("Accepted"), its
//                        answer on the stream; 404 "Session not found"; 400
//                        with the -32700 (or -32600 for a batch) reply as body
//   The connection (and everything it has in flight) ends with its stream.
//
// StreamableHttpTransport (protocol 2025-03-26, stateful), at one path:
//   POST  a message; a request answered 200 application/json, a
//         notification 202. Without "Mcp-Session-Id" only an initialize
//         request is taken: it opens a session, whose id comes back in that
//         header (anything else: 400); an unknown id: 404.
//   GET   the session's event stream for messages the server sends on its
//         own, with ": keep-alive" every `keep_alive` (one stream a session:
//         409 for a second)
//   DELETE ends the session.
//   A session idle for `session_idle` (no request and no open stream)
//   ends; so does one whose stream's client falls too far behind.
//
// Both: at most `max_sessions` sessions and `max_streams` open streams
// (503 beyond); a client more than `max_queued_bytes` behind on a stream is
// dropped. Each session is served by a handler of its own from the factory.
// close_all() ends every session (the transport's stop).
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/jsonrpc/http/event_stream.h"
#include "common/jsonrpc/http/http_server.h"
#include "common/jsonrpc/mcp_session.h"

namespace quenlor::jsonrpc::http {

struct McpHttpBounds {
  std::size_t max_sessions = 64;
  std::size_t max_streams = 64;
  std::size_t max_queued_bytes = std::size_t{32} << 20;
};

struct SseTransportSettings {
  std::string sse_path = "/sse";
  std::string post_path = "/message";
  McpHttpBounds bounds;
};

class SseTransport : public std::enable_shared_from_this<SseTransport> {
 public:
  SseTransport(boost::asio::any_io_executor executor, McpHandlerFactory factory, SseTransportSettings settings);

  boost::asio::awaitable<HttpReply> handle(HttpRequest& request);
  std::size_t session_count() const;
  void close_all();

 private:
  struct Session;
  HttpReply open_stream();
  boost::asio::awaitable<HttpReply> post(HttpRequest& request);
  void end(const std::string& id);

  boost::asio::any_io_executor executor_;
  McpHandlerFactory factory_;
  SseTransportSettings settings_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  bool closed_ = false;
};

struct StreamableHttpSettings {
  std::string path = "/mcp";
  std::chrono::milliseconds keep_alive{15'000};
  std::chrono::milliseconds session_idle{30 * 60 * 1000};
  McpHttpBounds bounds;
};

class StreamableHttpTransport : public std::enable_shared_from_this<StreamableHttpTransport> {
 public:
  StreamableHttpTransport(boost::asio::any_io_executor executor, McpHandlerFactory factory,
                          StreamableHttpSettings settings);

  boost::asio::awaitable<HttpReply> handle(HttpRequest& request);
  std::size_t session_count() const;
  // Ends the sessions idle for longer than the setting; how many.
  std::size_t end_idle_sessions();
  void close_all();
  // Ends idle sessions every so often until close_all().
  void start_idle_sweep();

 private:
  struct Session;
  boost::asio::awaitable<HttpReply> post(HttpRequest& request);
  HttpReply get(HttpRequest& request);
  HttpReply remove(HttpRequest& request);
  std::shared_ptr<Session> find(const HttpRequest& request, std::optional<HttpReply>& refusal);
  void end(const std::string& id);

  boost::asio::any_io_executor executor_;
  McpHandlerFactory factory_;
  StreamableHttpSettings settings_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::size_t streams_ = 0;
  bool closed_ = false;
  async::CancellationToken stop_;
};

}  // namespace quenlor::jsonrpc::http
