/*
 * Carries server-sent events from the code that makes them to the connection that writes them.
 * push() queues pieces under a mutex and wakes next(), which hands them out in order, waits while
 * there are none and ends once the queue is closed and drained. OutboxStream puts this behind the
 * ResponseStream interface and turns a wait that ran out into a keep-alive comment.
 */
#include "common/jsonrpc/http/event_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quenlor::jsonrpc::http {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// With the name "m", "a\nb" becomes "event: m\ndata: a\ndata: b\n\n"; empty data still gets one
// empty data line.
std::string sse_event(std::string_view name, std::string_view data) {
  std::string out = "event: ";
  out.append(name);
  out.push_back('\n');
  std::size_t start = 0;
  for (;;) {
    const auto end = data.find('\n', start);
    out.append("data: ");
    out.append(data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    out.push_back('\n');
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out.push_back('\n');
  return out;
}

bool EventOutbox::push(std::string piece) {
  {
    std::lock_guard held(mutex_);
    if (closed_) return false;
    if (bytes_ + piece.size() > max_bytes_) {
      // With a bound of 10 and 6 bytes queued, 4 more fit but 5 close the outbox, and what was
      // queued is discarded too.
      closed_ = true;
      overflowed_ = true;
      pieces_.clear();
      bytes_ = 0;
    } else {
      bytes_ += piece.size();
      pieces_.push_back(std::move(piece));
    }
  }
  changed_.notify_waiters();
  return !overflowed();
}

boost::asio::awaitable<std::optional<std::string>> EventOutbox::next(std::optional<std::chrono::milliseconds> wait) {
  // Set once before the loop, so a wake-up that finds no piece does not extend the wait.
  std::optional<asio::steady_timer> timer;
  if (wait) {
    timer.emplace(co_await asio::this_coro::executor);
    timer->expires_after(*wait);
  }
  for (;;) {
    async::Notify::Ticket ticket;
    {
      std::lock_guard held(mutex_);
      if (!pieces_.empty()) {
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        bytes_ -= piece.size();
        co_return piece;
      }
      if (closed_) co_return std::nullopt;
      // Taken under the same lock as the empty check, so a push or close that the check missed
      // comes after the ticket.
      ticket = changed_.prepare();
    }
    if (!timer) {
      co_await changed_.wait(ticket);
      continue;
    }
    auto woken = co_await (changed_.wait(ticket) || timer->async_wait(asio::as_tuple(asio::use_awaitable)));
    if (woken.index() == 1) co_return std::string();
  }
}

void EventOutbox::close() {
  {
    std::lock_guard held(mutex_);
    closed_ = true;
  }
  changed_.notify_waiters();
}

bool EventOutbox::is_closed() const {
  std::lock_guard held(mutex_);
  return closed_;
}

bool EventOutbox::overflowed() const {
  std::lock_guard held(mutex_);
  return overflowed_;
}

std::size_t EventOutbox::queued_bytes() const {
  std::lock_guard held(mutex_);
  return bytes_;
}

boost::asio::awaitable<std::optional<std::string>> OutboxStream::next() {
  auto piece = co_await outbox_->next(keep_alive_);
  if (piece && piece->empty()) co_return std::string(": keep-alive\n\n");
  co_return piece;
}

void OutboxStream::ended() {
  outbox_->close();
  // The exchange clears on_end_ before the call, so a second ended() does not run it again.
  if (on_end_) std::exchange(on_end_, nullptr)();
}

}  // namespace quenlor::jsonrpc::http
