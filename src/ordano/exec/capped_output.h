#pragma once
// The captured bytes of one stream (or of the combined output) under a cap:
// the first `head` bytes and the last `tail` bytes are kept, what lies
// between is counted and dropped, so a command that prints without end
// costs bounded memory while its start and its end stay readable. The
// text puts "… {n} bytes dropped …" where the bytes were taken out, each
// side decoded on its own (output_decoding.h), a character cut in two at a
// seam dropped with the bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace ordano {

inline constexpr std::size_t kCaptureHeadBytes = 8u << 20;
inline constexpr std::size_t kCaptureTailBytes = 8u << 20;

class CappedOutput {
 public:
  explicit CappedOutput(std::size_t head = kCaptureHeadBytes, std::size_t tail = kCaptureTailBytes)
      : head_cap_(head), tail_cap_(tail) {}

  void append(std::string_view bytes);
  std::size_t dropped() const noexcept { return dropped_; }
  std::size_t size() const noexcept { return head_.size() + tail_filled_; }

  // The kept bytes decoded, with the marker where bytes were dropped.
  std::string text() const;

 private:
  std::string tail_in_order() const;

  std::size_t head_cap_, tail_cap_;
  std::string head_;
  std::string tail_;  // a ring once full: the oldest byte at tail_start_
  std::size_t tail_start_ = 0;
  std::size_t tail_filled_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace ordano
