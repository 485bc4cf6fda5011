#pragma once
// SseClientTransport: the client side of MCP's HTTP transport with
// server-sent events, towards a local server, on Boost.Beast over the
// caller's executor (one thread: nothing here is thread-safe).
//
//   start()   GET `sse_url` with "Accept: text/event-stream"; the answer
//             must be 2xx with a content type beginning with
//             "text/event-stream"; the first event named "endpoint" names
//             the message address: "/path?query" on the SSE URL's origin,
//             "?query" on its path, or an absolute URL of the same scheme,
//             host and port. All of it within `connect_timeout`.
//   send()    one POST of a message's JSON text to that address over a
//             kept-alive connection, answered with a 2xx status within
//             `post_timeout`. A message is never sent twice: a POST that
//             failed after it was written is an error, not a retry.
//   receive() each later "message" event whose data is a JSON-RPC message
//             of the server side, in order, as its compact text (the
//             server's text without the white space between its tokens:
//             compact_json.h); an event that is not one is skipped with a
//             warning. Events of other names are ignored; a later
//             "endpoint" event moves the message address.
//
// Reconnection: when the stream breaks (it ends, fails, or an event grows
// past `max_event_bytes`), the transport connects again every
// `reconnect_interval`, with "Last-Event-Id" once an event carried an id;
// each new stream names its endpoint again. After `reconnect_for` of
// failed attempts the stream has ended for good: receive() gives nothing
// once the queued messages are taken.
//
// Every request carries "Authorization: Bearer <token>" when a token is
// set, and "Host: host:port". Received messages wait in a queue of at most
// `max_queued_messages` (and the events of one read beyond it); the stream
// is not read while it is full.
//
// Errors: start() and send() throw BridgeError (bridge.h) with the cause
// as its text ("connection to 127.0.0.1:8805 failed: Connection refused",
// "the SSE endpoint answered 404 Not Found", "timed out after 5 s", ...).
// This header brings in Boost.Asio, not Beast.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/notify.h"

namespace quenlor::app::bridge {

struct SseClientSettings {
  std::string sse_url;
  std::optional<std::string> bearer_token;
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds post_timeout{30'000};
  std::chrono::milliseconds reconnect_interval{1'000};
  std::chrono::milliseconds reconnect_for{60'000};
  std::size_t max_event_bytes = std::size_t{16} << 20;
  std::size_t max_queued_messages = 1024;
};

class SseClientTransport {
 public:
  // `changed` is notified whenever a message is queued or the stream ends.
  SseClientTransport(boost::asio::any_io_executor executor, SseClientSettings settings,
                     async::Notify changed = {});
  ~SseClientTransport();
  SseClientTransport(const SseClientTransport&) = delete;
  SseClientTransport& operator=(const SseClientTransport&) = delete;

  boost::asio::awaitable<void> start();
  boost::asio::awaitable<void> send(std::string message);

  // A queued message, without waiting.
  std::optional<std::string> try_receive();
  // True once nothing more will come and the queue is empty.
  bool ended() const;
  // A message is queued, or ended().
  bool ready() const;
  // The next message; nothing once ended().
  boost::asio::awaitable<std::optional<std::string>> receive();

  // The request target POSTs go to ("/message?sessionId=1").
  std::string message_target() const;

  // Ends the stream and the POST connection; receive() then ends. Safe to
  // call more than once.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quenlor::app::bridge
