#pragma once
// What a model reply becomes on its way to the turn loop:
//
//   StreamResponse   the status and headers of a 2xx reply and its body as a
//                    ByteStream, read by one parser thread; open_stream
//                    sends a Request through an HttpTransport on a thread of
//                    its own and returns once the head is in (a status
//                    outside 200-299, or a failure before the head, throws
//                    TransportError as the transport does)
//   ResponseEvent    one event of a model response (created, items added
//                    and done, text and reasoning deltas, rate limits,
//                    completed with the usage)
//   ResponseStream   the receiving end of the parser's queue of 1600
//                    results, each a ResponseEvent or an ApiError
//
// A ByteStream's next() waits at most until the deadline; dropping the
// stream abandons the rest of the body (the sending thread stops at its
// next chunk).

#include <chrono>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>  // the items carry JSON values

#include "ordano/model/api_transport.h"
#include "ordano/model/event_queue.h"
#include "ordano/records/response_item.h"
#include "ordano/records/usage.h"

namespace ordano::api {

struct ByteItem {
  enum class Kind { Chunk, Error, End, Timeout } kind = Kind::End;
  std::string chunk;
  std::optional<TransportError> error;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // No deadline: wait as long as it takes.
  virtual ByteItem next(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
};

// Chunks from memory, then the end (or the given error); never times out.
class MemoryByteStream final : public ByteStream {
 public:
  explicit MemoryByteStream(std::vector<std::string> chunks, std::optional<TransportError> error = std::nullopt)
      : chunks_(std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end())), error_(std::move(error)) {}
  ByteItem next(std::optional<std::chrono::steady_clock::time_point> deadline) override;

 private:
  std::deque<std::string> chunks_;
  std::optional<TransportError> error_;
};

struct StreamResponse {
  std::uint16_t status = 0;
  HeaderList headers;
  std::unique_ptr<ByteStream> bytes;
};

// When a wait of `timeout` from now ends; none when that cannot be held
// (the wait then has no limit).
std::optional<std::chrono::steady_clock::time_point> idle_deadline(std::chrono::milliseconds timeout);

StreamResponse open_stream(std::shared_ptr<const HttpTransport> transport, Request request);

struct ResponseEvent {
  enum class Kind {
    Created,
    OutputItemDone,
    OutputItemAdded,
    Completed,
    OutputTextDelta,
    ReasoningSummaryDelta,
    ReasoningContentDelta,
    ReasoningSummaryPartAdded,
    RateLimits,
  };
  Kind kind = Kind::Created;
  HeapOptional<ResponseItem> item;         // OutputItemAdded, OutputItemDone
  std::string response_id;                 // Completed
  HeapOptional<TokenUsage> token_usage;    // Completed
  std::string delta;                       // the three deltas
  std::int64_t index = 0;                  // summary_index or content_index
  HeapOptional<RateLimitSnapshot> rate_limits;

  static ResponseEvent created() { return {}; }
  static ResponseEvent item_event(Kind kind, ResponseItem item) {
    ResponseEvent e;
    e.kind = kind;
    e.item = std::move(item);
    return e;
  }
  static ResponseEvent completed(std::string id, std::optional<TokenUsage> usage) {
    ResponseEvent e;
    e.kind = Kind::Completed;
    e.response_id = std::move(id);
    e.token_usage = std::move(usage);
    return e;
  }
  static ResponseEvent text_delta(Kind kind, std::string delta, std::int64_t index = 0) {
    ResponseEvent e;
    e.kind = kind;
    e.delta = std::move(delta);
    e.index = index;
    return e;
  }
  static ResponseEvent rate_limit_event(RateLimitSnapshot snapshot) {
    ResponseEvent e;
    e.kind = Kind::RateLimits;
    e.rate_limits = std::move(snapshot);
    return e;
  }
};

// "created", "output_item_done", ... "rate_limits".
std::string_view response_event_name(ResponseEvent::Kind kind) noexcept;

using ApiResult = std::variant<ResponseEvent, ApiError>;
using ResponseSender = EventSender<ApiResult>;
using ResponseStream = EventReceiver<ApiResult>;

}  // namespace ordano::api
