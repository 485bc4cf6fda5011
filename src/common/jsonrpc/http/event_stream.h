#pragma once
// EventOutbox: the server-sent events waiting for one client, bounded by
// their bytes: a client that falls more than `max_bytes` behind is dropped
// (the outbox closes, and its stream ends) rather than let memory grow.
// OutboxStream writes an outbox as the body of an event stream, with a
// comment line (": keep-alive") after each quiet `keep_alive` when one is set.
//
//   auto outbox = std::make_shared<EventOutbox>(32 << 20);
//   outbox->push(sse_event("message", line));   // false: closed (or just dropped)
//
// Thread-safe.
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/notify.h"
#include "common/jsonrpc/http/http_server.h"

namespace quenlor::jsonrpc::http {

// "event: NAME\ndata: DATA\n\n", each line of DATA on a "data:" line of its own.
std::string sse_event(std::string_view name, std::string_view data);

class EventOutbox {
 public:
  explicit EventOutbox(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Queues one piece; false when the outbox is closed or this piece would
  // put it over its bound (it then closes).
  bool push(std::string piece);
  // The next piece, waiting at most `wait` (nothing: without limit); an
  // empty text when the wait ran out, nothing once closed and drained.
  boost::asio::awaitable<std::optional<std::string>> next(std::optional<std::chrono::milliseconds> wait);
  void close();
  bool is_closed() const;
  // Whether the outbox closed because its client fell behind.
  bool overflowed() const;
  std::size_t queued_bytes() const;

 private:
  mutable std::mutex mutex_;
  async::Notify changed_;
  std::deque<std::string> pieces_;
  std::size_t bytes_ = 0;
  std::size_t max_bytes_;
  bool closed_ = false;
  bool overflowed_ = false;
};

class OutboxStream final : public ResponseStream {
 public:
  OutboxStream(std::shared_ptr<EventOutbox> outbox, std::optional<std::chrono::milliseconds> keep_alive,
               std::function<void()> on_end)
      : outbox_(std::move(outbox)), keep_alive_(keep_alive), on_end_(std::move(on_end)) {}
  boost::asio::awaitable<std::optional<std::string>> next() override;
  void ended() override;

 private:
  std::shared_ptr<EventOutbox> outbox_;
  std::optional<std::chrono::milliseconds> keep_alive_;
  std::function<void()> on_end_;
};

}  // namespace quenlor::jsonrpc::http
