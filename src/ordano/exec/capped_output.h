#pragma once
// The captured bytes of one stream (or of the combined output) under a cap:
// the first `head` bytes and the last `tail` bytes are kept, what lies
// between is counted and dropped, so a command that prints without end
// costs bounded memory while its start and its end stay readable. The
// text puts "… {n} bytes dropped …" where the bytes were taken out, each
// side decoded on its own (output_decoding.h), a character cut in two at a
// seam dropped with the bytes.
//
// Bytes come in by append(), or are read straight into the capture: window()
// gives where the next bytes belong (the head's free room, else the tail's
// next stretch, overwriting its oldest bytes once it is full; empty when
// nothing is kept), and commit(n) takes the first n bytes written there.
// Storage for each side is reserved at its cap on first use and only the
// pages written are ever touched.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ordano {

inline constexpr std::size_t kCaptureHeadBytes = 8u << 20;
inline constexpr std::size_t kCaptureTailBytes = 8u << 20;

class CappedOutput {
 public:
  explicit CappedOutput(std::size_t head = kCaptureHeadBytes, std::size_t tail = kCaptureTailBytes)
      : head_cap_(head), tail_cap_(tail) {}
  CappedOutput(const CappedOutput& other);
  CappedOutput& operator=(const CappedOutput& other);
  CappedOutput(CappedOutput&&) noexcept = default;
  CappedOutput& operator=(CappedOutput&&) noexcept = default;

  void append(std::string_view bytes);

  // At most `most` bytes of room; `commit` must follow before any other
  // call, with what was written (zero is fine).
  std::span<char> window(std::size_t most);
  void commit(std::size_t written) noexcept;

  std::size_t dropped() const noexcept { return dropped_; }
  std::size_t size() const noexcept { return head_len_ + tail_len_; }

  // The kept bytes decoded, with the marker where bytes were dropped.
  std::string text() const;

 private:
  enum class Window { None, Head, Tail };
  std::string tail_in_order() const;

  std::size_t head_cap_, tail_cap_;
  std::unique_ptr<char[]> head_, tail_;
  std::size_t head_len_ = 0;
  std::size_t tail_len_ = 0;    // bytes in the ring
  std::size_t tail_start_ = 0;  // once full: where the oldest byte is
  std::size_t dropped_ = 0;
  Window open_ = Window::None;
};

}  // namespace ordano
