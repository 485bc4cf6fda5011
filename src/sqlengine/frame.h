#pragma once
// The frames between the application and its SQL engine program
// (quenlor-sqlcipher): a 4-byte big-endian length, then that many bytes of
// one JSON text. Requests go to the engine's standard input, replies come
// from its standard output, each reply naming the request id it answers.
//
// Both sides bound what they read: a request frame holds at most
// kMaxRequestFrame bytes (the statement and its bound values), a reply at
// most kMaxReplyFrame (a select's rows are refused above 64 MiB before they
// are framed, leaving room for the envelope). A length above the bound is a
// broken peer: the reader reports it and the stream is dropped.
//
//   FrameReader reader(kMaxRequestFrame);
//   reader.feed(bytes);                      // any split of the stream
//   while (auto frame = reader.next()) handle(*frame);
//   if (reader.failed()) ...                 // reader.error(): the text
//
// Errors: values (FrameReader::failed/error); no exceptions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlor::sqlengine {

inline constexpr std::size_t kMaxResultBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxRequestFrame = std::size_t{64} << 20;
inline constexpr std::size_t kMaxReplyFrame = kMaxResultBytes + (std::size_t{1} << 20);

// Writes every byte to `fd` (a pipe), going on after signals; false when
// the other end is gone or the write fails.
bool write_all(int fd, std::string_view bytes);

// The frame of `payload`: its length (big-endian, 4 bytes) and the bytes.
std::string encode_frame(std::string_view payload);
void append_frame_header(std::string& out, std::size_t length);

class FrameReader {
 public:
  explicit FrameReader(std::size_t max_frame) : max_frame_(max_frame) {}

  void feed(std::string_view bytes);
  // The next whole frame's payload, or nothing until more bytes arrive (or
  // after a failure).
  std::optional<std::string> next();
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Bytes held for a frame not yet whole.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::size_t max_frame_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::string error_;
};

}  // namespace quenlor::sqlengine
