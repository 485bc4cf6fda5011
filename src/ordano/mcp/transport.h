#pragma once
// How the tool-server client reaches its server: a transport carries whole
// JSON-RPC messages (one JSON text each) both ways. The client's one reader
// task calls receive() in a loop; send() may be called from several
// coroutines at once (each message goes out whole).
//
//   stdio_transport.h     a child process: JSON lines over its standard
//                         streams; dropping the transport ends the process
//   http_transport.h      streamable HTTP: every message a POST, answered
//                         as JSON or as a server-sent event stream
//
// McpTokenProvider is where a streamable HTTP transport gets the bearer
// token of each request when it has no fixed one: an OAuth token source
// that refreshes before expiry and saves refreshed tokens.
//
// Errors: send() throws McpError; a closed connection is "transport closed".

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace ordano {

class McpTransport {
 public:
  virtual ~McpTransport() = default;

  // `timeout` is how long the caller will wait for the answer to this
  // message (a transport that waits inside send, as HTTP does, bounds its
  // wait by it); nothing: no limit.
  virtual boost::asio::awaitable<void> send(std::string message,
                                            std::optional<std::chrono::nanoseconds> timeout) = 0;
  // The next message from the server; nothing once the connection ended.
  virtual boost::asio::awaitable<std::optional<std::string>> receive() = 0;
  // Ends the connection; receive() then ends. Safe to call more than once
  // and from any thread.
  virtual void close() noexcept = 0;
};

class McpTokenProvider {
 public:
  virtual ~McpTokenProvider() = default;
  // The access token for the next request, refreshed first when it is about
  // to expire; nothing: the request goes without one. Runs on a blocking
  // thread (it may do HTTP); never throws: failures are logged.
  virtual std::optional<std::string> access_token() = 0;
  // After a request whose answer was read: saves the tokens when they
  // changed. Never throws.
  virtual void persist_if_needed() {}
};

}  // namespace ordano
