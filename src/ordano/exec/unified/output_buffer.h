#pragma once
// The bounded byte stores of a terminal session and the cutting of its
// output into deltas.
//
//   OutputBufferState: the session's output not yet collected, oldest chunk
//   first, never more than 1 MiB (1,048,576 bytes): a push past the cap drops
//   the oldest bytes, byte-exactly, whole chunks first, then the front of
//   the oldest one.
//   CommandTranscript: the bytes sent as deltas for one command, keeping
//   exactly the last 1 MiB (a cut may fall inside a character).
//   split_valid_utf8_prefix: the next delta to send from the pending bytes:
//   the longest prefix among the whole and the whole less one to five
//   bytes that is valid UTF-8, else the first byte alone.
//   generate_chunk_id: six lowercase hexadecimal digits from a thread-local
//   uniform generator (repeats are possible).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ordano {

inline constexpr std::size_t kUnifiedExecOutputMaxBytes = 1024 * 1024;

struct OutputBufferState {
  std::deque<std::string> chunks;
  std::size_t buffered_bytes = 0;

  void push_chunk(std::string chunk);
  // Every chunk in order; the buffer is left empty.
  std::vector<std::string> drain();
  // Appends every chunk to `out`, leaving the buffer empty.
  void drain_into(std::string& out);
  std::string snapshot() const;
};

class CommandTranscript {
 public:
  void append(std::string_view bytes);
  std::string bytes() const;
  std::size_t size() const noexcept { return data_.size() - start_; }
  bool empty() const noexcept { return size() == 0; }

 private:
  // The kept bytes are data_[start_..]; the dropped front is compacted away
  // once it outgrows the cap, so an append costs its own length on average.
  std::string data_;
  std::size_t start_ = 0;
};

// What one call collects: every byte while there are at most 2 MiB,
// beyond that the first and the last MiB and the count of bytes and line
// feeds left out between them, so that a command printing without pause
// for a whole yield time costs bounded memory.
class CollectedOutput {
 public:
  static constexpr std::size_t kKeptBytes = kUnifiedExecOutputMaxBytes;

  void append(std::string_view bytes);
  // Everything kept: the head, then the tail.
  std::string bytes() const;
  const std::string& head() const noexcept { return head_; }
  std::string_view tail() const noexcept { return std::string_view(tail_).substr(tail_start_); }
  std::uint64_t omitted_bytes() const noexcept { return omitted_bytes_; }
  std::uint64_t omitted_line_feeds() const noexcept { return omitted_line_feeds_; }

 private:
  std::string head_;
  // The kept tail is tail_[tail_start_..]; the front is compacted away once
  // it outgrows the cap.
  std::string tail_;
  std::size_t tail_start_ = 0;
  std::uint64_t omitted_bytes_ = 0;
  std::uint64_t omitted_line_feeds_ = 0;
};

// The number of leading bytes of `bytes` that are whole, valid UTF-8
// characters.
std::size_t utf8_valid_prefix_length(std::string_view bytes) noexcept;

std::optional<std::string> split_valid_utf8_prefix(std::string& pending);

std::string generate_chunk_id();

}  // namespace ordano
