#pragma once
// Incremental parser of a server-sent event stream (text/event-stream).
//
// Bytes arrive in chunks that may split anywhere, even between the CR and LF
// of one line end. Lines end with CRLF, LF or CR. A line starting with ":" is
// a comment. "field: value" loses one blank after the colon; a line without
// a colon is a field with an empty value. Fields: "event" sets the type,
// "data" appends a line to the data (lines joined with "\n"), "id" sets the
// last event id (kept for later events; ignored when it holds NUL), "retry"
// sets the reconnection delay when it is all digits; others are ignored. A
// blank line dispatches the event, unless no data line came (the type is then
// forgotten). A byte-order mark at the very start is skipped.
//
// Bound: an event whose data, or a line, grows past `max_event_bytes` stops
// the parser with an error; the stream is then unusable.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quenlor::http {

struct SseEvent {
  std::string type = "message";  // the "event" field, "message" when absent
  std::string data;
  std::string id;                // the last event id seen so far in the stream
  std::optional<std::int64_t> retry_ms;
};

class SseParser {
 public:
  // Return false to stop: feed() then returns at once and ignores later input.
  // The event is the parser's own, dropped after the call: the callback may
  // take its texts.
  using Callback = std::function<bool(SseEvent&)>;

  explicit SseParser(Callback on_event, std::size_t max_event_bytes = 16u << 20);

  enum class Status { more, stopped, too_large };

  // Parses a chunk, dispatching each complete event.
  Status feed(std::string_view chunk);

  // End of stream: an event not yet ended by a blank line is dropped.
  Status status() const { return status_; }
  std::size_t max_event_bytes() const { return max_event_bytes_; }

 private:
  void line(std::string_view text);
  void dispatch();

  Callback on_event_;
  std::size_t max_event_bytes_;
  Status status_ = Status::more;
  bool started_ = false;
  bool after_cr_ = false;
  std::string partial_;  // the current line, not yet ended
  std::string type_;
  std::string data_;
  bool has_data_ = false;
  std::string last_id_;
  std::optional<std::int64_t> retry_ms_;
};

}  // namespace quenlor::http
