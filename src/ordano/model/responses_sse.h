#pragma once
// The Responses form of a streamed model reply: server-sent events whose
// data is one JSON event each, turned into ResponseEvents on a parser
// thread of their own.
//
//   spawn_response_stream  the RateLimits snapshot of the headers first,
//                          then the events; returns the receiving end at once
//   process_sse            the parser loop: frames through SseParser, the
//                          idle time-out restarted per frame, failures
//                          ("response.failed", an unreadable completion)
//                          held until the end, where Completed wins
//   stream_from_fixture    the same events from a file whose every line is
//                          one frame (no RateLimits)
//   try_parse_retry_after  "try again in 1.5s" / "250ms" / "20 seconds" of a
//                          rate_limit_exceeded failure
//
// The final item of every stream is Completed or an ApiError; a stream
// whose consumer left stops at its next send (RateLimits and Created
// excepted). Texts: "idle timeout waiting for SSE", "stream closed before
// response.completed", "response.failed event received", "UTF8 error: ",
// "Parse error: ", "Transport error: ", "failed to parse ResponseCompleted: ".

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ordano/model/response_stream.h"

namespace quenlor::http {
class SseParser;
}

namespace ordano::api {

// One poll of a reply's event source and how long it waited.
struct SsePoll {
  enum class Outcome { Event, Error, End, Timeout } outcome = Outcome::Event;
  std::string text;  // the event's data, or the error's text
  std::string kind;  // the event's "event:" name ("message" when it gave none)
};

class SseTelemetry {
 public:
  virtual ~SseTelemetry() = default;
  virtual void on_sse_poll(const SsePoll& poll, std::chrono::nanoseconds waited) = 0;
};

// The "error" object of a "response.failed" event.
struct ResponseError {
  std::optional<std::string> type;
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::string> plan_type;
  std::optional<std::int64_t> resets_at;
};

std::optional<std::chrono::nanoseconds> try_parse_retry_after(const ResponseError& error);

void process_sse(ByteStream& bytes, ResponseSender& sender, std::chrono::milliseconds idle_timeout,
                 SseTelemetry* telemetry);

ResponseStream spawn_response_stream(StreamResponse response, std::chrono::milliseconds idle_timeout,
                                     std::shared_ptr<SseTelemetry> telemetry);

// Throws ApiError (Stream) when the file cannot be read as UTF-8 text.
ResponseStream stream_from_fixture(const std::filesystem::path& path, std::chrono::milliseconds idle_timeout);

// The longest an event may be, and the parser's message past it.
inline constexpr std::size_t kMaxSseEventBytes = 16u << 20;
// The deepest an event's JSON may nest arrays and objects inside each other
// (the event itself is level 1). Reading, copying and writing a value
// recurse once per level, so a reply nesting deeper would overflow the
// parser thread's stack; such an event is unreadable. Real events nest a
// few dozen levels.
inline constexpr std::size_t kMaxSseEventDepth = 512;
// Why such an event is unreadable.
inline std::string too_deep_event_text() {
  return "nested deeper than " + std::to_string(kMaxSseEventDepth) + " levels";
}

// Whether JSON text nests arrays and objects no deeper than `limit`, told
// from its brackets outside strings without building it: readers that
// recurse once per level refuse a deeper value before they see it. Text
// that is not JSON may give either answer; its parse fails anyway.
bool nests_within(std::string_view text, std::size_t limit);

// Feeds `parser` the chunks of `bytes` until `frame_ready()` holds (an Event
// poll with no text, for the caller to take the frame into), or the stream
// ends, fails, idles past `deadline` or sends an event over the limit.
SsePoll feed_until_frame(ByteStream& bytes, quenlor::http::SseParser& parser,
                         std::optional<std::chrono::steady_clock::time_point> deadline,
                         const std::function<bool()>& frame_ready);

}  // namespace ordano::api
