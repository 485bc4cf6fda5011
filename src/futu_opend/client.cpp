/*
 * Runs many requests and a stream of pushes over one TCP connection. A request registers a reply
 * slot under its serial, writes its frame while holding the writer lock, and then waits for the
 * slot or a time-out. One reader coroutine cuts the incoming bytes into frames and gives each to
 * the slot with its serial, or to the push queue when there is none. Socket work stays on the
 * client's strand, while the slots and the push queue have mutexes of their own. When the reader
 * ends, it closes the push queue and then signals its end.
 */
#include "futu_opend/client.h"

#include <google/protobuf/message.h>

#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "common/async/async_mutex.h"
#include "common/async/cancel.h"
#include "common/async/channel.h"
#include "common/async/wait_list.h"
#include "common/log/log.h"
#include "futu_opend/messages.h"

namespace futu_opend {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace detail {

// Queue shared by one sending and one receiving end. Its mutex guards the events, counters and
// flags; waiters are completed outside it. quote_pushes must equal the number of quote events in
// `queue`, as the bound is checked against it.
struct PushQueue {
  explicit PushQueue(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  quenlor::async::detail::WaitList waiters;
  std::deque<PushEvent> queue;
  std::size_t capacity;
  std::size_t quote_pushes = 0;  // of the queued events
  bool sender_closed = false;
  bool receiver_closed = false;
  std::uint64_t dropped = 0;
  std::uint64_t dropped_unreported = 0;
  std::chrono::steady_clock::time_point last_warning{};

  // The waiters are taken under the lock but completed after it is released: a receiver resumed on
  // the spot would lock the same mutex again.
  void wake() {
    std::vector<std::unique_ptr<quenlor::async::detail::WaitList::Entry>> woken;
    {
      std::lock_guard held(mutex);
      woken = waiters.take_all();
    }
    quenlor::async::detail::complete_all(std::move(woken));
  }

  // From one sender at a time (the reader, or a PushSender's owner). Never
  // waits; false once the receiver has closed.
  bool push(PushEvent event) {
    const bool quote = is_quote_push(event.frame.header.proto_id);
    std::uint64_t report = 0;
    {
      std::lock_guard held(mutex);
      if (receiver_closed) return false;
      // Only quote pushes are bounded, and the newest is the one dropped. With capacity 2 and two
      // quotes queued, a third quote is lost, while a frame of another kind is still queued,
      // however long the queue is.
      if (quote && quote_pushes >= capacity) {
        ++dropped;
        ++dropped_unreported;
        const auto now = std::chrono::steady_clock::now();
        // At most one warning a second, carrying all drops since the last one: after a warning at
        // 0 s, 40 drops by 0.9 s log nothing, and the next at 1.2 s reports 41.
        if (now - last_warning >= std::chrono::seconds(1)) {
          report = dropped_unreported;
          dropped_unreported = 0;
          last_warning = now;
        }
      } else {
        if (quote) ++quote_pushes;
        queue.push_back(std::move(event));
      }
    }
    if (report > 0) {
      quenlor::log::warn("push queue full; dropped " + std::to_string(report) + " quote pushes",
                         {{"target", "futu_opend::client"}});
      return true;
    }
    wake();
    return true;
  }

  void close_sender() {
    {
      std::lock_guard held(mutex);
      sender_closed = true;
    }
    wake();
  }

  // Under the lock.
  std::optional<PushEvent> take() {
    if (queue.empty()) return std::nullopt;
    PushEvent event = std::move(queue.front());
    queue.pop_front();
    if (is_quote_push(event.frame.header.proto_id)) --quote_pushes;
    return event;
  }
};

// Whether a receiver has something to look at (named, not a lambda: the
// waiting coroutine's frame keeps it).
struct PushReady {
  // A plain pointer is enough because recv() holds a shared_ptr to the queue in its frame
  // throughout the wait.
  PushQueue* queue;
  bool operator()() const { return !queue->queue.empty() || queue->sender_closed || queue->receiver_closed; }
};

using ReplySender = quenlor::async::Channel<RawFrame>::Sender;

// What the client, its requests in flight and the reader share by shared_ptr. The reader's frame
// holds a reference, so this lives at least until reading ends.
struct ClientInner {
  ClientInner(asio::ip::tcp::socket s, ClientOptions o)
      : options(o),
        strand(asio::make_strand(s.get_executor())),
        socket(std::move(s)),
        push(std::make_shared<PushQueue>(o.push_capacity)) {}

  ClientOptions options;
  asio::strand<asio::any_io_executor> strand;
  asio::ip::tcp::socket socket;  // used on the strand only
  // Held for one whole frame at a time, since the bytes of two writes at once could mix on the
  // stream.
  quenlor::async::AsyncMutex writer;
  std::mutex pending_mutex;
  std::unordered_map<std::uint32_t, ReplySender> pending;
  std::atomic<std::uint64_t> conn_id{0};
  std::atomic<std::uint32_t> next_serial{1};
  std::shared_ptr<PushQueue> push;
  quenlor::async::CancellationToken reader_done;  // cancelled once the reader has ended
};

}  // namespace detail

namespace {

using detail::ClientInner;

void log_reader(quenlor::log::Level level, const std::string& message) {
  quenlor::log::write(level, message, {{"target", "futu_opend::client"}});
}

// Hands a received frame to its waiting request, or on as a push.
asio::awaitable<void> dispatch(ClientInner& inner, RawFrame frame) {
  std::optional<detail::ReplySender> slot;
  {
    std::lock_guard held(inner.pending_mutex);
    if (auto it = inner.pending.find(frame.header.serial); it != inner.pending.end()) {
      slot.emplace(std::move(it->second));
      // Erased under the same lock as the look-up, so a second frame with this serial finds no
      // slot and goes on as a push.
      inner.pending.erase(it);
    }
  }
  if (slot) {
    // A waiter that has gone (timed out, abandoned) takes nothing: the frame
    // is dropped, not pushed.
    co_await slot->send(std::move(frame));
    co_return;
  }
  // The result is ignored: once the receiver has closed, pushes are discarded, but the reader must
  // go on serving replies.
  inner.push->push(PushEvent{std::move(frame)});
}

// Reads and hands on frames until the stream ends or breaks.
asio::awaitable<void> read_frames(ClientInner& inner) {
  FrameReader reader;
  std::array<std::uint8_t, 8192> scratch;
  for (;;) {
    // One read can bring several frames or only part of one, so every complete frame is handed on
    // before the socket is read again.
    for (;;) {
      auto next = reader.next();
      if (!next) {
        log_reader(quenlor::log::Level::error, "futu reader: invalid header: " + next.error().text());
        // After a bad header there is no telling where the next frame starts, so reading stops for
        // good.
        co_return;
      }
      if (!*next) break;
      co_await dispatch(inner, std::move(**next));
    }
    auto [ec, n] = co_await inner.socket.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof || (!ec && n == 0)) {
      log_reader(quenlor::log::Level::warn, "futu reader: connection closed");
      co_return;
    }
    if (ec) {
      log_reader(quenlor::log::Level::error, "futu reader IO error: " + ec.message());
      co_return;
    }
    reader.append(std::span<const std::uint8_t>(scratch.data(), n));
  }
}

// The reader task: whenever it ends, the push channel closes (after what
// was queued) and waiters on the reader's end are told.
asio::awaitable<void> read_loop(std::shared_ptr<ClientInner> inner) {
  try {
    co_await read_frames(*inner);
  } catch (const std::exception& error) {
    log_reader(quenlor::log::Level::error, std::string("futu reader IO error: ") + error.what());
  }
  // Placed after the try block to run on a normal end and on a caught exception alike. The queue
  // closes first, so whoever is told that the reader ended finds the push side already closed.
  inner->push->close_sender();
  inner->reader_done.cancel();
}

struct WriteOutcome {
  bool timed_out = false;
  boost::system::error_code ec;
};

// The whole frame, bounded by the time-out (on the strand, as every request).
asio::awaitable<WriteOutcome> write_frame(std::shared_ptr<ClientInner> inner, std::string frame) {
  asio::steady_timer timer(inner->strand, inner->options.request_timeout);
  // `||` waits for the first operation that does not throw and cancels the other. as_tuple makes
  // an I/O error a plain value; thrown, it would be held back until the timer ran out. `frame` is
  // this coroutine's own parameter, so the buffer outlives the write.
  auto done = co_await (asio::async_write(inner->socket, asio::buffer(frame), asio::as_tuple(asio::use_awaitable)) ||
                        timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (done.index() == 1) co_return WriteOutcome{true, {}};
  // The outer get picks the write's branch, the inner one its error code. The byte count is not
  // needed: async_write ends with the whole buffer sent or with an error.
  co_return WriteOutcome{false, std::get<0>(std::get<0>(done))};
}

// `framed` must start with kFrameHeaderSize spare bytes, followed by the body. The header is
// filled in here because the serial is not known earlier.
asio::awaitable<Result<RawFrame>> send_and_wait(std::shared_ptr<ClientInner> inner, std::uint32_t proto_id,
                                                std::string framed) {
  const std::uint32_t serial = inner->next_serial.fetch_add(1, std::memory_order_relaxed);
  auto [reply_tx, reply_rx] = quenlor::async::make_channel<RawFrame>(1);
  {
    // A slot left under this serial (only after the counter wrapped) is
    // dropped: its waiter sees the connection closed.
    std::lock_guard held(inner->pending_mutex);
    // Registered before the write: otherwise a quick reply could arrive with no slot to match and
    // be taken for a push.
    inner->pending.insert_or_assign(serial, std::move(reply_tx));
  }
  const std::string_view body(framed.data() + kFrameHeaderSize, framed.size() - kFrameHeaderSize);
  FrameHeader::for_body(proto_id, serial, body).write(reinterpret_cast<std::uint8_t*>(framed.data()));
  {
    // The lock goes at the end of this block, before the wait for the reply, so other requests can
    // be written while this one is still unanswered.
    auto held = co_await inner->writer.lock();
    const WriteOutcome written = co_await write_frame(inner, std::move(framed));
    if (written.timed_out) co_return Error::timeout("write request");
    if (written.ec) co_return Error::io(written.ec);
  }
  // A second, full time-out: with a limit of 5 s the write may take 5 s and the reply another 5 s,
  // and the wait for the writer lock comes on top.
  asio::steady_timer timer(co_await asio::this_coro::executor, inner->options.request_timeout);
  auto outcome = co_await (reply_rx.recv() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // The slot stays in `pending`, so that a late reply is still recognised as one and not handed on
  // as a push.
  if (outcome.index() == 1) co_return Error::timeout("await response");
  auto frame = std::get<0>(std::move(outcome));
  if (!frame) co_return Error::connection_closed();
  co_return std::move(*frame);
}

}  // namespace

PushReceiver& PushReceiver::operator=(PushReceiver&& other) noexcept {
  if (this != &other) {
    // Closed rather than just let go: the sender also holds the old queue and would go on filling
    // it.
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

PushReceiver::~PushReceiver() { close(); }

asio::awaitable<std::optional<PushEvent>> PushReceiver::recv() {
  // An own reference, so the queue stays alive and the same even if the receiver is moved from or
  // reassigned during the wait.
  const std::shared_ptr<detail::PushQueue> queue = queue_;
  if (!queue) co_return std::nullopt;
  for (;;) {
    {
      std::lock_guard held(queue->mutex);
      // Taken before the flags are looked at, so events queued before the sender closed are still
      // delivered.
      if (auto event = queue->take()) co_return event;
      if (queue->sender_closed || queue->receiver_closed) co_return std::nullopt;
    }
    // Being woken does not promise an event, as another call may have taken it first; the loop
    // looks again under the lock.
    const bool woken = co_await quenlor::async::detail::wait_on(queue, detail::PushReady{queue.get()});
    if (!woken) co_return std::nullopt;
  }
}

std::optional<PushEvent> PushReceiver::try_recv() {
  if (!queue_) return std::nullopt;
  std::lock_guard held(queue_->mutex);
  return queue_->take();
}

std::uint64_t PushReceiver::dropped() const {
  if (!queue_) return 0;
  std::lock_guard held(queue_->mutex);
  return queue_->dropped;
}

void PushReceiver::close() noexcept {
  if (!queue_) return;
  {
    std::lock_guard held(queue_->mutex);
    queue_->receiver_closed = true;
    queue_->queue.clear();
    // Reset together with the queue, to keep the count equal to the quotes held.
    queue_->quote_pushes = 0;
  }
  // Outside the block above, because wake() locks the same mutex.
  queue_->wake();
}

PushSender& PushSender::operator=(PushSender&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

PushSender::~PushSender() { close(); }

bool PushSender::push(PushEvent event) const { return queue_ && queue_->push(std::move(event)); }

void PushSender::close() noexcept {
  // The exchange empties queue_, so a second close(), or the destructor after one, does nothing.
  if (queue_) std::exchange(queue_, nullptr)->close_sender();
}

std::pair<PushSender, PushReceiver> make_push_channel(std::size_t quote_capacity) {
  auto queue = std::make_shared<detail::PushQueue>(quote_capacity);
  return {PushSender(queue), PushReceiver(queue)};
}

std::pair<FutuClient, PushReceiver> FutuClient::start(asio::ip::tcp::socket socket, ClientOptions options) {
  auto inner = std::make_shared<ClientInner>(std::move(socket), options);
  // Made before `inner` is moved into the client below, which leaves it null.
  PushReceiver receiver(inner->push);
  asio::co_spawn(inner->strand, read_loop(inner), asio::detached);
  return {FutuClient(std::move(inner)), std::move(receiver)};
}

std::string FutuClient::encode_request(const google::protobuf::Message& message) {
  const std::size_t size = message.ByteSizeLong();
  std::string framed(kFrameHeaderSize + size, '\0');
  // The partial form does not check for required fields that are unset.
  message.SerializePartialToArray(framed.data() + kFrameHeaderSize, static_cast<int>(size));
  return framed;
}

asio::awaitable<Result<RawFrame>> FutuClient::exchange(std::uint32_t proto_id, std::string framed) const {
  // This function is not a coroutine itself, so the error comes from a small one; the lambda
  // captures nothing that could go before it is awaited.
  if (!inner_) return []() -> asio::awaitable<Result<RawFrame>> { co_return Error::connection_closed(); }();
  // On the client's strand: the request's waits race a timer, and those
  // races must not complete on two threads at once.
  return asio::co_spawn(inner_->strand, send_and_wait(inner_, proto_id, std::move(framed)), asio::use_awaitable);
}

asio::awaitable<Result<RawFrame>> FutuClient::exchange_body(std::uint32_t proto_id, std::string_view body) const {
  std::string framed(kFrameHeaderSize, '\0');
  framed.append(body);
  return exchange(proto_id, std::move(framed));
}

// Uses a number up rather than peeking: requests draw from the same counter, so the next one gets
// the number after it.
std::uint32_t FutuClient::next_serial() const { return inner_->next_serial.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t FutuClient::conn_id() const { return inner_->conn_id.load(std::memory_order_relaxed); }

void FutuClient::set_conn_id(std::uint64_t id) const { inner_->conn_id.store(id, std::memory_order_relaxed); }

void FutuClient::close() const {
  if (!inner_) return;
  // Posted because the socket is used on the strand only; the captured pointer keeps it alive
  // until then. Shutting down ends the reader's pending read, and the reader then does its own
  // closing steps.
  asio::post(inner_->strand, [inner = inner_] {
    boost::system::error_code ignored;
    inner->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  });
}

// A client without a connection counts as ended, and wait_reader_ended() agrees by giving true at
// once.
bool FutuClient::reader_ended() const { return inner_ == nullptr || inner_->reader_done.is_cancelled(); }

asio::awaitable<bool> FutuClient::wait_reader_ended() const {
  if (!inner_) return []() -> asio::awaitable<bool> { co_return true; }();
  return inner_->reader_done.cancelled();
}

std::chrono::milliseconds FutuClient::request_timeout() const { return inner_->options.request_timeout; }

}  // namespace futu_opend
