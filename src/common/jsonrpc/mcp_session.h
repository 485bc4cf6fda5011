#pragma once
// The server side of one MCP connection, whatever carries it (standard
// input and output, an SSE stream with its message endpoint, a streamable
// HTTP session): the messages in flight and their cancellation.
//
//   auto connection = std::make_shared<McpConnection>(handler);
//   auto parsed = McpConnection::parse(body);         // a message, or the refusal to send back
//   std::optional<std::string> line = co_await connection->serve(std::move(*parsed.message));
//   connection->close();                               // the peer went: everything in flight stops
//
// A request is handed to the handler with a context whose token fires when
// the client cancels it ("notifications/cancelled" naming its id) or when
// the connection ends; a request whose token fired is left unanswered, as
// the protocol asks. Requests of one connection run at once, each as its
// own coroutine; a handler that throws answers -32603 ("Internal error: "
// and the text), CancelErr excepted (no answer).
//
// parse() refuses, with the reply to send, a text that is not one JSON value
// (-32700 "Parse error: ...") and a batch (-32600 "Invalid Request: batches
// are not supported"). Thread-safe.
// This header brings in Boost.Asio: include it only where coroutines live.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/async/cancel.h"
#include "common/jsonrpc/jsonrpc.h"

namespace quenlor::jsonrpc {

struct McpRequestContext {
  Json id;  // null for a notification
  async::CancellationToken cancelled;
};

// One connection's server: what a transport hands every message to.
class McpHandler {
 public:
  virtual ~McpHandler() = default;
  // The reply to a request; nothing for a notification.
  virtual boost::asio::awaitable<std::optional<Json>> handle(Incoming message, McpRequestContext context) = 0;
};

// A new handler for each new connection or session.
using McpHandlerFactory = std::function<std::shared_ptr<McpHandler>()>;

class McpConnection {
 public:
  explicit McpConnection(std::shared_ptr<McpHandler> handler);

  struct Parsed {
    std::optional<Incoming> message;
    std::optional<Json> refusal;  // the reply when there is no message
  };
  static Parsed parse(std::string_view text);

  // Serves one message; the reply's line, or nothing (a notification, a
  // cancelled request, a closed connection). `token` fires to abandon the
  // request from outside (the HTTP exchange that carries it went away).
  boost::asio::awaitable<std::optional<std::string>> serve(Incoming message,
                                                           async::CancellationToken token = async::CancellationToken());

  // Cancels every request in flight; later ones are cancelled at once.
  void close();
  bool is_closed() const;
  std::size_t in_flight() const;

  const std::shared_ptr<McpHandler>& handler() const { return handler_; }

 private:
  void cancel_request(const std::string& key);

  std::shared_ptr<McpHandler> handler_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::multimap<std::string, async::CancellationToken> in_flight_;
};

}  // namespace quenlor::jsonrpc
