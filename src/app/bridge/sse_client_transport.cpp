/*
 * Talks to the server over two connections: a long-lived GET that brings events, and a kept-alive
 * one for POSTs. start() opens the stream and waits until the server names the message address; a
 * detached coroutine then follows the stream and reconnects when it breaks. Good messages go into
 * a queue that try_receive and receive empty, while send posts to the address named last. The
 * coroutines share one state object without locks, so the executor must not run them, or the
 * transport's calls, at the same time.
 */
#include "app/bridge/sse_client_transport.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "app/bridge/bridge.h"
#include "app/bridge/compact_json.h"
#include "app/bridge/mcp_messages.h"
#include "app/bridge/sse_endpoint.h"
#include "common/ascii_case.h"
#include "common/http/sse_parser.h"
#include "common/log/log.h"

namespace quenlor::app::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace web = boost::beast::http;
using tcp = asio::ip::tcp;
using jsonrpc::Json;

// Errors come back as values instead of being thrown, so each step can word its own failure.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kChunkBytes = 64 * 1024;
// What a POST's answer may hold: the server says "Accepted", or an error.
constexpr std::size_t kMaxPostAnswerBytes = 1 << 20;
constexpr const char* kUserAgent = "quenlor-ui-mcp-bridge";

// Whole seconds are written as such: 10000 ms gives "10 s", 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// `limit` only words the message; the time-out itself is set on the socket or kept by the
// watchdog.
std::string failure_text(const boost::system::error_code& error, std::chrono::milliseconds limit) {
  if (error == beast::error::timeout) return "timed out after " + duration_text(limit);
  return error.message();
}

// Only loopback addresses are used and no name is looked up. For "localhost" IPv4 is tried before
// IPv6, since the server may listen on either.
std::vector<tcp::endpoint> endpoints_of(const SseOrigin& origin) {
  const auto v4 = tcp::endpoint(asio::ip::address_v4::loopback(), origin.port);
  const auto v6 = tcp::endpoint(asio::ip::address_v6::loopback(), origin.port);
  if (origin.host == "[::1]") return {v6};
  if (origin.host == "localhost") return {v4, v6};
  return {v4};
}

std::string status_text(unsigned status, std::string_view reason) {
  std::string text = std::to_string(status);
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

// A connection the server has closed, or that holds bytes nobody asked
// for, is not used again.
bool connection_is_idle(beast::tcp_stream& stream) {
  pollfd probe{stream.socket().native_handle(), POLLIN | POLLRDHUP, 0};
  // With a time-out of 0 poll answers at once. 0 means nothing to read and no hang-up; 1 (an
  // event) and -1 (an error) both count as not idle.
  return ::poll(&probe, 1, 0) == 0;
}

// Refuses control characters, among them the line breaks that would end a header and begin
// another. Bytes from 0x80 up pass, hence the unsigned cast.
bool header_safe(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

namespace sse_detail {

// One GET of the event stream. Its events are handled as the parser
// finds them (`on_event`); a failure stops the parser and is kept.
struct EventStream {
  // The parser's callback holds `this`, so the object must stay where it was made; new_stream
  // keeps it behind a shared_ptr. on_event is still empty here and must be set before the first
  // bytes are fed.
  EventStream(const asio::any_io_executor& executor, std::size_t max_event_bytes)
      : socket(executor), events([this](http::SseEvent& e) { return on_event(e); }, max_event_bytes) {
    // The stream has no natural length, so a limit on the whole body would cut it off in time.
    // Single events are bounded by max_event_bytes instead.
    answer.body_limit(boost::none);
    // Reads take what the buffer has room for (at least 512 bytes): a
    // stream of many small events is read in pieces of this size.
    buffer.reserve(kChunkBytes);
  }
  beast::tcp_stream socket;
  beast::flat_buffer buffer;
  web::response_parser<web::buffer_body> answer;
  std::function<bool(http::SseEvent&)> on_event;
  http::SseParser events;
  std::optional<std::string> failure;
  // Set by the endpoint event; open_stream reads until it is true.
  bool named = false;
  std::array<char, kChunkBytes> chunk;
};

}  // namespace sse_detail

using sse_detail::EventStream;

// The state of the transport. The detached coroutines hold it by shared_ptr, so it can outlive the
// SseClientTransport that made it.
struct SseClientTransport::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor ex, SseClientSettings s, async::Notify n)
      : executor(std::move(ex)),
        settings(std::move(s)),
        changed(std::move(n)),
        pause_timer(executor),
        watchdog(executor) {}

  asio::any_io_executor executor;
  SseClientSettings settings;
  async::Notify changed;
  // `changed` wakes whoever waits for messages; `space` wakes the reader held back by a full
  // queue.
  async::Notify space;
  asio::steady_timer pause_timer;
  SseOrigin origin;
  std::string message_target;
  std::deque<std::string> inbox;
  // Reused from event to event, which keeps the member list's storage; the text is moved out into
  // the queue.
  CompactJson reading;
  // Set for each queued message and cleared after the chunk is parsed, so a chunk with many
  // messages wakes the receiver once.
  bool queued = false;
  bool stream_ended = false;
  bool closed = false;
  bool started = false;
  bool sending = false;
  // Kept across streams, so that a reconnect can tell the server where the last one stopped.
  std::string last_event_id;
  // The stream being opened or read, kept so that close() can reach its socket.
  std::shared_ptr<EventStream> stream;
  std::unique_ptr<beast::tcp_stream> post;
  beast::flat_buffer post_buffer;
  // The POSTs' time-out: a watchdog looks at the deadline of the POST in
  // flight every so often and closes its connection once it has passed, so
  // that a POST itself arms no timer.
  asio::steady_timer watchdog;
  bool watching = false;
  std::optional<std::chrono::steady_clock::time_point> post_deadline;
  bool post_timed_out = false;

  template <class Request>
  void common_headers(Request& request) const {
    request.set(web::field::host, origin.authority());
    request.set(web::field::user_agent, kUserAgent);
    if (settings.bearer_token) request.set(web::field::authorization, "Bearer " + *settings.bearer_token);
  }

  asio::awaitable<void> connect(beast::tcp_stream& socket, std::chrono::milliseconds limit) {
    auto [error, endpoint] = co_await socket.async_connect(endpoints_of(origin), kAwait);
    if (error) throw BridgeError("connection to " + origin.authority() + " failed: " + failure_text(error, limit));
    // Requests and answers are small and awaited one by one.
    boost::system::error_code ignored;
    socket.socket().set_option(tcp::no_delay(true), ignored);
  }

  // Reads what the stream has next into its SSE parser; false at its end.
  asio::awaitable<bool> read_some(EventStream& s, std::chrono::milliseconds limit) {
    if (s.answer.is_done()) co_return false;
    auto& body = s.answer.get().body();
    // The parser writes the body into `chunk` and lowers `size` to the room left, so both are set
    // anew for each read. With 65036 of 65536 bytes left, `got` is 500.
    body.data = s.chunk.data();
    body.size = s.chunk.size();
    auto [error, n] = co_await web::async_read_some(s.socket, s.buffer, s.answer, kAwait);
    // Only says that the chunk is full; the bytes in it are good and the next read goes on.
    if (error == web::error::need_buffer) error = {};
    if (error == web::error::end_of_stream) co_return false;
    if (error) throw BridgeError("reading the event stream failed: " + failure_text(error, limit));
    const std::size_t got = s.chunk.size() - body.size;
    // A read may consume framing only and yield no body bytes, and then there is nothing to feed.
    const auto status = got > 0 ? s.events.feed(std::string_view(s.chunk.data(), got)) : http::SseParser::Status::more;
    // Done before the failures below are thrown, so messages queued earlier in the same chunk
    // still wake the receiver.
    if (queued) {
      queued = false;
      changed.notify_waiters();
    }
    if (s.failure) throw BridgeError(*s.failure);
    if (status == http::SseParser::Status::too_large) {
      throw BridgeError("an event of the SSE stream is larger than " + std::to_string(settings.max_event_bytes) +
                        " bytes");
    }
    co_return true;
  }

  // One event of `s`: an endpoint names the message address, a message
  // is queued; false (the failure kept) when the endpoint is unusable.
  bool take_event(EventStream& s, http::SseEvent& event) {
    // An event without an id leaves the last one standing.
    if (!event.id.empty() && event.id != last_event_id) last_event_id = event.id;
    if (event.type == "message") {
      auto problem = compact_json(event.data, reading);
      // The shape is looked at only when the text was good, as `reading` is complete only then.
      if (!problem) problem = mcp_message_problem(reading);
      if (problem) {
        // A bad message costs only itself: returning true lets the parser go on with the stream.
        log::warn("skipped an SSE event that is not an MCP server message", {{"error", *problem}});
        return true;
      }
      inbox.push_back(std::move(reading.text));
      queued = true;
    } else if (event.type == "endpoint") {
      auto target = resolve_message_endpoint(origin, event.data);
      // An address that does not resolve against the origin ends the stream: false stops the
      // parser, and read_some throws the kept text.
      if (!target) {
        s.failure = std::move(target.error().text);
        return false;
      }
      // A later endpoint event, on this stream or after a reconnect, replaces the address for the
      // POSTs that follow.
      message_target = std::move(target).value();
      s.named = true;
    }
    return true;
  }

  std::shared_ptr<EventStream> new_stream() {
    auto s = std::make_shared<EventStream>(executor, settings.max_event_bytes);
    // A plain pointer, because the callback is stored in the stream itself: a shared_ptr would
    // make the stream own itself and never be freed.
    EventStream* raw = s.get();
    s->on_event = [this, raw](http::SseEvent& event) { return take_event(*raw, event); };
    return s;
  }

  // Connects, asks for the stream and reads it until the server names its
  // message endpoint, all within the connect time-out.
  asio::awaitable<std::shared_ptr<EventStream>> open_stream() {
    const auto limit = settings.connect_timeout;
    auto s = new_stream();
    // Stored before the first wait, so that close() can break off a connection still being made.
    stream = s;
    // One deadline for connecting, the request, the answer's head and the events up to the
    // endpoint; it is not renewed between steps.
    s->socket.expires_after(limit);
    co_await connect(s->socket, limit);
    web::request<web::empty_body> request{web::verb::get, origin.sse_target, 11};
    common_headers(request);
    request.set(web::field::accept, "text/event-stream");
    request.set(web::field::cache_control, "no-cache");
    // An id the server chose may hold characters that a header cannot carry; it is then left out
    // and the stream is asked for without it.
    if (!last_event_id.empty() && header_safe(last_event_id)) request.set("Last-Event-Id", last_event_id);
    auto [write_error, written] = co_await web::async_write(s->socket, request, kAwait);
    if (write_error) throw BridgeError("sending the SSE request failed: " + failure_text(write_error, limit));
    auto [head_error, head] = co_await web::async_read_header(s->socket, s->buffer, s->answer, kAwait);
    if (head_error) throw BridgeError("reading the SSE answer failed: " + failure_text(head_error, limit));
    const auto& answer = s->answer.get();
    const unsigned status = answer.result_int();
    if (status < 200 || status > 299) {
      throw BridgeError("the SSE endpoint answered " + status_text(status, answer.reason()));
    }
    const std::string_view type = answer[web::field::content_type];
    constexpr std::string_view kEventStream = "text/event-stream";
    // Only the beginning is compared, without regard to case, so parameters such as ";
    // charset=utf-8" are allowed.
    if (type.size() < kEventStream.size() || !ascii_iequals(type.substr(0, kEventStream.size()), kEventStream)) {
      throw BridgeError("the SSE endpoint answered with content type \"" + std::string(type) +
                        "\", not text/event-stream");
    }
    // Messages that come before the endpoint are queued as usual.
    while (!s->named) {
      if (!co_await read_some(*s, limit)) {
        throw BridgeError("the event stream ended before the server named its message endpoint");
      }
    }
    // close() may have run while this coroutine was waiting.
    if (closed) throw BridgeError("the transport is closed");
    // From here on the stream may stay silent for as long as it likes; the connect deadline would
    // otherwise break it.
    s->socket.expires_never();
    co_return s;
  }

  // Reads the stream until it ends or breaks (which throws).
  asio::awaitable<void> follow(std::shared_ptr<EventStream> s) {
    for (;;) {
      // A full queue stops the reading, which in turn holds the server back through TCP. The bound
      // is looked at between reads, so one chunk with several messages can take the queue past it.
      while (!closed && inbox.size() >= settings.max_queued_messages) {
        const auto ticket = space.prepare();
        co_await space.wait(ticket);
      }
      if (closed || !co_await read_some(*s, settings.connect_timeout)) co_return;
    }
  }

  asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    pause_timer.expires_after(delay);
    // close() cancels the timer; the error is dropped because the caller looks at `closed` next.
    co_await pause_timer.async_wait(kAwait);
  }

  // Static, with the state passed by value, so the coroutine's frame keeps the state alive after
  // the transport is gone.
  static asio::awaitable<void> pump(std::shared_ptr<Impl> self, std::shared_ptr<EventStream> first) {
    std::shared_ptr<EventStream> current = std::move(first);
    while (!self->closed) {
      // Stands when follow() returns without throwing, which is the plain end of the stream.
      std::string why = "the server ended it";
      try {
        co_await self->follow(current);
      } catch (const std::exception& e) {
        why = e.what();
      }
      current.reset();
      if (self->closed) break;
      log::info("UI MCP event stream broke; reconnecting", {{"reason", why}});
      const auto broke = std::chrono::steady_clock::now();
      while (!self->closed && !current) {
        co_await self->pause(self->settings.reconnect_interval);
        if (self->closed) break;
        try {
          current = co_await self->open_stream();
          log::info("UI MCP event stream reconnected");
        } catch (const std::exception& e) {
          log::debug("UI MCP event stream reconnect failed", {{"reason", e.what()}});
          // Looked at only after a failed attempt, so even a very short span gets one try. The
          // last attempt may end later than the span, by its pause and connect time.
          if (std::chrono::steady_clock::now() - broke >= self->settings.reconnect_for) break;
        }
      }
      if (!current) break;
    }
    self->stream.reset();
    // Set once there is no stream and no further attempt; the wake-up lets a waiting receiver see
    // the end.
    self->stream_ended = true;
    self->changed.notify_waiters();
  }

  void drop_post() {
    if (post) {
      boost::system::error_code ignored;
      post->socket().shutdown(tcp::socket::shutdown_both, ignored);
      post->close();
    }
    post.reset();
    // Bytes left over belong to the old connection and must not be read as the start of the next
    // answer.
    post_buffer.clear();
  }

  static asio::awaitable<void> watch(std::shared_ptr<Impl> self) {
    // An eighth of the time-out, held between 10 ms and 1 s: 2 s gives 250 ms, 60 s gives 1 s
    // instead of 7.5 s. A POST can overrun its time-out by about one tick.
    const auto tick = std::clamp(self->settings.post_timeout / 8, std::chrono::milliseconds(10),
                                 std::chrono::milliseconds(1000));
    while (!self->closed) {
      self->watchdog.expires_after(tick);
      co_await self->watchdog.async_wait(kAwait);
      if (self->closed) break;
      if (self->post_deadline && std::chrono::steady_clock::now() >= *self->post_deadline && self->post) {
        // Closing the socket makes the waiting step fail with a mere cancellation; the flag lets
        // post_failed call it a time-out.
        self->post_timed_out = true;
        self->post_deadline.reset();
        boost::system::error_code ignored;
        // Only the socket is closed. The stream object and buffer stay, since send() is still
        // waiting on them and drops them itself.
        self->post->socket().close(ignored);
      }
    }
  }

  // A failed step of a POST: the connection is not used again.
  [[noreturn]] void post_failed(const std::string& step, const boost::system::error_code& error) {
    const bool timed_out = post_timed_out;
    drop_post();
    throw BridgeError(step + ": " + (timed_out ? "timed out after " + duration_text(settings.post_timeout)
                                               : failure_text(error, settings.post_timeout)));
  }

  asio::awaitable<void> send(std::string message) {
    if (closed) throw BridgeError("the transport is closed");
    if (!started) throw BridgeError("the transport has not started");
    // One POST at a time: the connection, its buffer and the deadline exist once.
    if (sending) throw BridgeError("a message is already being sent");
    sending = true;
    // Runs on each way out, exceptions included. Without the reset the watchdog would later close
    // a kept-alive connection that is merely idle.
    struct Done {
      Impl& impl;
      ~Done() {
        impl.sending = false;
        impl.post_deadline.reset();
      }
    } done{*this};
    // The first send starts the watchdog, which then runs until close().
    if (!watching) {
      watching = true;
      asio::co_spawn(executor, watch(shared_from_this()), asio::detached);
    }
    post_timed_out = false;
    // Covers connecting, writing and reading the answer together.
    post_deadline = std::chrono::steady_clock::now() + settings.post_timeout;
    // The server may have closed the kept-alive connection since its last
    // answer: a message written into it would be lost.
    if (post && (post_buffer.size() > 0 || !connection_is_idle(*post))) drop_post();
    if (!post) {
      post = std::make_unique<beast::tcp_stream>(executor);
      auto [error, endpoint] = co_await post->async_connect(endpoints_of(origin), kAwait);
      if (error) post_failed("connection to " + origin.authority() + " failed", error);
      boost::system::error_code ignored;
      post->socket().set_option(tcp::no_delay(true), ignored);
    }
    // Reads the address named last, so a POST after a reconnect goes to the new one.
    web::request<web::string_body> request{web::verb::post, message_target, 11};
    common_headers(request);
    request.set(web::field::content_type, "application/json");
    request.set(web::field::accept, "application/json, text/event-stream");
    request.keep_alive(true);
    request.body() = std::move(message);
    // Sets Content-Length from the body, so it has to follow the line that fills it.
    request.prepare_payload();
    auto [write_error, written] = co_await web::async_write(*post, request, kAwait);
    if (write_error) post_failed("sending the POST to " + message_target + " failed", write_error);
    web::response_parser<web::string_body> reader;
    reader.body_limit(kMaxPostAnswerBytes);
    auto [read_error, read] = co_await web::async_read(*post, post_buffer, reader, kAwait);
    if (read_error) post_failed("reading the answer to the POST failed", read_error);
    const auto& answer = reader.get();
    const unsigned status = answer.result_int();
    // The answer lives in `reader`, not in the connection, so it can still be read after the drop.
    if (!answer.keep_alive()) drop_post();
    if (status < 200 || status > 299) {
      std::string text = "the server answered " + status_text(status, answer.reason()) + " to the POST";
      // At most 200 bytes of the body go into the error text.
      if (!answer.body().empty()) text += ": " + answer.body().substr(0, 200);
      throw BridgeError(text);
    }
  }

  void close() {
    if (closed) return;
    // Set before anything is cancelled or woken, so that the coroutines find it true when they
    // resume and end.
    closed = true;
    boost::system::error_code ignored;
    if (stream) {
      stream->socket.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream->socket.close();
    }
    pause_timer.cancel();
    watchdog.cancel();
    drop_post();
    space.notify_waiters();
    changed.notify_waiters();
  }
};

SseClientTransport::SseClientTransport(asio::any_io_executor executor, SseClientSettings settings,
                                       async::Notify changed)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(settings), std::move(changed))) {}

// Only closes: the detached coroutines wake, see `closed` and let go of the state, and the last
// holder frees it.
SseClientTransport::~SseClientTransport() { close(); }

asio::awaitable<void> SseClientTransport::start() {
  auto self = impl_;
  if (self->started) throw BridgeError("the transport has started already");
  auto origin = parse_sse_url(self->settings.sse_url);
  if (!origin) throw BridgeError(origin.error().text);
  self->origin = std::move(origin).value();
  if (self->settings.bearer_token && !header_safe(*self->settings.bearer_token)) {
    throw BridgeError("QUENLOR_UI_MCP_TOKEN holds a character that a header cannot carry");
  }
  auto first = co_await self->open_stream();
  // Set only after the stream is open, so a start() that threw can be tried again, and send()
  // refuses until then.
  self->started = true;
  asio::co_spawn(self->executor, Impl::pump(self, std::move(first)), asio::detached);
}

asio::awaitable<void> SseClientTransport::send(std::string message) {
  // A copy of the pointer in the coroutine's frame, so the state survives if the transport is
  // destroyed during the wait.
  auto self = impl_;
  co_await self->send(std::move(message));
}

std::optional<std::string> SseClientTransport::try_receive() {
  auto& s = *impl_;
  if (s.inbox.empty()) return std::nullopt;
  std::string message = std::move(s.inbox.front());
  s.inbox.pop_front();
  // Wakes the reader only when the queue falls below its bound: with a bound of 4, taking one of 4
  // leaves 3 and notifies, while taking one of 6 leaves 5 and does not.
  if (s.inbox.size() + 1 == s.settings.max_queued_messages) s.space.notify_waiters();
  return message;
}

// Messages still queued are delivered first, even after close().
bool SseClientTransport::ended() const { return impl_->inbox.empty() && (impl_->stream_ended || impl_->closed); }

asio::awaitable<std::optional<std::string>> SseClientTransport::receive() {
  auto self = impl_;
  for (;;) {
    // The ticket is taken before the queue is looked at, so a notification between the look and
    // the wait is not lost.
    const auto ticket = self->changed.prepare();
    if (auto message = try_receive()) co_return message;
    if (ended()) co_return std::nullopt;
    co_await self->changed.wait(ticket);
  }
}

// True at the end as well, so that a waiter goes on to find out that nothing more will come.
bool SseClientTransport::ready() const { return !impl_->inbox.empty() || impl_->stream_ended || impl_->closed; }

std::string SseClientTransport::message_target() const { return impl_->message_target; }

void SseClientTransport::close() { impl_->close(); }

}  // namespace quenlor::app::bridge
