/*
 * Runs a push-style HTTP transfer on a detached thread and hands its body to the caller as a
 * stream to pull from. The reply's head crosses over through a promise and the body through a
 * bounded queue; a failure takes the one that fits the moment it happens. open_stream blocks until
 * the promise is filled, then returns the queue's receiving end as a ByteStream. The rest serves
 * readers: a replay from memory, an idle deadline and event names.
 */
#include "ordano/model/response_stream.h"

#include <future>
#include <thread>

namespace ordano::api {

// The deadline is ignored because nothing here waits. std::exchange clears the error as it is
// handed out, so one chunk plus an error reads as Chunk, Error, End, and End from then on.
ByteItem MemoryByteStream::next(std::optional<std::chrono::steady_clock::time_point>) {
  if (!chunks_.empty()) {
    ByteItem item{ByteItem::Kind::Chunk, std::move(chunks_.front()), std::nullopt};
    chunks_.pop_front();
    return item;
  }
  if (error_) return ByteItem{ByteItem::Kind::Error, {}, std::exchange(error_, std::nullopt)};
  return ByteItem{};
}

namespace {

// A chunk, or the failure that ended the body.
using Piece = std::variant<std::string, TransportError>;

// Chunks handed over by the transfer thread.
constexpr std::size_t kChunkQueueCapacity = 64;

class QueueByteStream final : public ByteStream {
 public:
  explicit QueueByteStream(EventReceiver<Piece> rx) : rx_(std::move(rx)) {}
  ByteItem next(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    bool ended = false;
    std::optional<Piece> piece = deadline ? rx_.recv_until(*deadline, ended) : rx_.recv();
    if (!piece) {
      // An empty result while the queue has not ended means the deadline passed.
      if (deadline && !ended) return ByteItem{ByteItem::Kind::Timeout, {}, std::nullopt};
      return ByteItem{};
    }
    if (auto* chunk = std::get_if<std::string>(&*piece)) return ByteItem{ByteItem::Kind::Chunk, std::move(*chunk), std::nullopt};
    return ByteItem{ByteItem::Kind::Error, {}, std::get<TransportError>(std::move(*piece))};
  }

 private:
  EventReceiver<Piece> rx_;
};

}  // namespace

StreamResponse open_stream(std::shared_ptr<const HttpTransport> transport, Request request) {
  auto [tx, rx] = make_event_queue<Piece>(kChunkQueueCapacity);
  // The head, or the failure before it, handed over as a value: an
  // exception object is never shared between the threads.
  using Head = std::variant<StreamHead, TransportError>;
  auto head = std::make_shared<std::promise<Head>>();
  std::future<Head> head_future = head->get_future();
  std::thread([transport = std::move(transport), request = std::move(request), tx = std::move(tx), head]() mutable {
    bool head_sent = false;
    // The promise takes one value and a second set_value would throw, so head_sent picks the
    // route: the promise before the head, the queue after it.
    const auto fail = [&](TransportError error) {
      if (head_sent) {
        tx.send(std::move(error));
      } else {
        head_sent = true;
        head->set_value(Head(std::move(error)));
      }
    };
    try {
      transport->stream(
          request,
          [&](const StreamHead& h) {
            head_sent = true;
            head->set_value(Head(h));
          },
          [&](std::string_view chunk) { return tx.send(std::string(chunk)); });
      // A transport that returns without a head must still fill the promise. The caller's own
      // shared_ptr keeps that promise alive, so get() would otherwise wait forever.
      if (!head_sent) fail(TransportError::network("the reply ended before its head"));
    } catch (const TransportError& error) {
      fail(error);
    } catch (const std::exception& error) {
      fail(TransportError::network(error.what()));
    }
  }).detach();
  Head h = head_future.get();
  if (auto* error = std::get_if<TransportError>(&h)) throw std::move(*error);
  StreamHead& ok = std::get<StreamHead>(h);
  return StreamResponse{ok.status, std::move(ok.headers), std::make_unique<QueueByteStream>(std::move(rx))};
}

std::optional<std::chrono::steady_clock::time_point> idle_deadline(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // Compared before adding, since now + timeout could overflow the clock. Zero gives a deadline of
  // now; a negative value or milliseconds::max() gives none.
  if (timeout.count() < 0 || timeout > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
    return std::nullopt;
  }
  return now + timeout;
}

std::string_view response_event_name(ResponseEvent::Kind kind) noexcept {
  using K = ResponseEvent::Kind;
  switch (kind) {
    case K::Created: return "created";
    case K::OutputItemDone: return "output_item_done";
    case K::OutputItemAdded: return "output_item_added";
    case K::Completed: return "completed";
    case K::OutputTextDelta: return "output_text_delta";
    case K::ReasoningSummaryDelta: return "reasoning_summary_delta";
    case K::ReasoningContentDelta: return "reasoning_content_delta";
    case K::ReasoningSummaryPartAdded: return "reasoning_summary_part_added";
    case K::RateLimits: return "rate_limits";
  }
  return "created";
}

}  // namespace ordano::api
