#pragma once
// HttpServer: the small HTTP/1.1 server under the MCP transports (SSE and
// streamable HTTP): a TCP listener, one coroutine per connection, requests
// read whole within bounds and handed to one handler, answered whole or as
// a stream (server-sent events).
//
//   auto server = HttpServer::start(executor, parse_socket_address("127.0.0.1:0"), handler, {}, stop);
//   server->local_address().port;      // the port bound
//
// Bounds and time-outs (HttpServerSettings): a body over max_body_bytes is
// answered 413 and the connection closed; a head over max_header_bytes 431;
// a request not read within read_timeout, or a connection idle for
// idle_timeout between requests, is closed; a write that takes longer than
// write_timeout closes the connection; more than max_connections open at
// once are answered 503 and closed.
//
// Each request carries a token (`gone`) that fires when its client's
// connection ends (the peer closed it, or the server stops), so that a
// handler waiting for something else can give up; a stream's next piece is
// waited for under the same token, and ResponseStream::ended is called
// once however the stream ends.
//
// Errors: parse_socket_address throws std::invalid_argument ("invalid socket
// address syntax"); start throws std::system_error with the system's text of
// a failed bind ("Address already in use"). Beast stays inside the .cpp.
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"

namespace quenlor::jsonrpc::http {

struct SocketAddress {
  std::string host;  // the address as written, without brackets
  std::uint16_t port = 0;
  bool v6 = false;

  // "127.0.0.1:8000", "[::1]:8000".
  std::string text() const;
  // 127.0.0.0/8 or ::1.
  bool is_loopback() const;
};

// An IPv4 address and port, or an IPv6 address in brackets and port; a host
// name does not parse.
SocketAddress parse_socket_address(std::string_view text);

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent, with the query
  std::string path;    // the target before "?"
  std::string query;   // after "?", undecoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Fires when the client's connection ends.
  async::CancellationToken gone;

  // The first header of that name (any case), or null.
  const std::string* header(std::string_view name) const;
  // The first query parameter of that name, percent-decoded.
  std::optional<std::string> query_value(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;  // none when empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static HttpResponse text(int status, std::string body);
  static HttpResponse json(int status, std::string body);
};

// The body of a response written piece by piece as it comes.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  // The next piece; nothing ends the response.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
  // The response ended (its pieces ran out, the client went, a write
  // failed, the server stopped). Called once.
  virtual void ended() = 0;
};

struct HttpReply {
  HttpResponse head;  // with a stream: its status and headers, then the pieces
  std::shared_ptr<ResponseStream> stream;
};

using HttpHandler = std::function<boost::asio::awaitable<HttpReply>(HttpRequest& request)>;

struct HttpServerSettings {
  std::size_t max_body_bytes = std::size_t{16} << 20;
  std::size_t max_header_bytes = std::size_t{64} << 10;
  std::size_t max_connections = 256;
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::milliseconds idle_timeout{60'000};
  std::chrono::milliseconds write_timeout{30'000};
};

// Reads one whole request from `bytes` as a connection reads it (the same
// bounds); nothing when the bytes hold no complete, valid request within
// them. For checking the reader from outside (fuzzing).
std::optional<HttpRequest> parse_http_request(std::string_view bytes, const HttpServerSettings& settings = {});

class HttpServer {
 public:
  struct Impl;

  // Binds `address`, listens and serves until `stop` fires or stop() is
  // called. Throws std::system_error when it cannot bind.
  static std::shared_ptr<HttpServer> start(boost::asio::any_io_executor executor, const SocketAddress& address,
                                           HttpHandler handler, HttpServerSettings settings,
                                           async::CancellationToken stop);
  ~HttpServer();

  // The address bound (the port the system chose for port 0).
  SocketAddress local_address() const;
  // Stops accepting and ends every connection; idempotent.
  void stop();
  std::size_t open_connections() const;

  explicit HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quenlor::jsonrpc::http
