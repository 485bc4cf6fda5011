#include "ordano/exec/capped_output.h"

#include <algorithm>
#include <string_view>

#include "common/codec/utf8.h"
#include "ordano/exec/output_decoding.h"

namespace ordano {

namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes at the end of `head` that begin a UTF-8 character the cut left
// incomplete, when taking them off makes the head valid UTF-8. A head that
// is valid as it stands (its last character ends exactly at the cut) keeps
// everything.
std::size_t cut_character_at_end(std::string_view head) {
  if (quenlor::codec::is_valid_utf8(head)) return 0;
  for (std::size_t n = 1; n <= 3 && n <= head.size(); ++n) {
    const auto b = static_cast<unsigned char>(head[head.size() - n]);
    if (is_continuation(b)) continue;
    if (b < 0x80) return 0;
    return quenlor::codec::is_valid_utf8(head.substr(0, head.size() - n)) ? n : 0;
  }
  return 0;
}

// Continuation bytes at the start of `tail` left from a character the cut
// took the start of, when taking them off makes the tail valid UTF-8.
std::size_t cut_character_at_start(std::string_view tail) {
  std::size_t n = 0;
  while (n < 3 && n < tail.size() && is_continuation(static_cast<unsigned char>(tail[n]))) ++n;
  return n != 0 && quenlor::codec::is_valid_utf8(tail.substr(n)) ? n : 0;
}

}  // namespace

CappedOutput::CappedOutput(const CappedOutput& other)
    : head_cap_(other.head_cap_),
      tail_cap_(other.tail_cap_),
      head_len_(other.head_len_),
      tail_len_(other.tail_len_),
      tail_start_(other.tail_start_),
      dropped_(other.dropped_) {
  if (other.head_) {
    head_ = std::make_unique_for_overwrite<char[]>(head_cap_);
    std::copy_n(other.head_.get(), head_len_, head_.get());
  }
  if (other.tail_) {
    tail_ = std::make_unique_for_overwrite<char[]>(tail_cap_);
    std::copy_n(other.tail_.get(), tail_len_, tail_.get());
  }
}

CappedOutput& CappedOutput::operator=(const CappedOutput& other) {
  if (this != &other) *this = CappedOutput(other);
  return *this;
}

std::span<char> CappedOutput::window(std::size_t most) {
  if (head_len_ < head_cap_) {
    if (!head_) head_ = std::make_unique_for_overwrite<char[]>(head_cap_);
    open_ = Window::Head;
    return {head_.get() + head_len_, std::min(most, head_cap_ - head_len_)};
  }
  if (tail_cap_ == 0) {
    open_ = Window::None;
    return {};
  }
  if (!tail_) tail_ = std::make_unique_for_overwrite<char[]>(tail_cap_);
  open_ = Window::Tail;
  // Growing: after what is there; full: over the oldest bytes, up to the
  // ring's end.
  const std::size_t at = tail_len_ < tail_cap_ ? tail_len_ : tail_start_;
  return {tail_.get() + at, std::min(most, tail_cap_ - at)};
}

void CappedOutput::commit(std::size_t written) noexcept {
  switch (open_) {
    case Window::None:
      break;
    case Window::Head:
      head_len_ += written;
      break;
    case Window::Tail:
      if (tail_len_ < tail_cap_) {
        tail_len_ += written;
      } else {
        tail_start_ = (tail_start_ + written) % tail_cap_;
        dropped_ += written;
      }
      break;
  }
  open_ = Window::None;
}

void CappedOutput::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A chunk longer than the whole tail only leaves its last bytes there.
    if (head_len_ == head_cap_ && bytes.size() > tail_cap_) {
      dropped_ += bytes.size() - tail_cap_;
      bytes.remove_prefix(bytes.size() - tail_cap_);
    }
    const std::span<char> room = window(bytes.size());
    if (room.empty()) {
      commit(0);
      dropped_ += bytes.size();
      return;
    }
    std::copy_n(bytes.data(), room.size(), room.data());
    commit(room.size());
    bytes.remove_prefix(room.size());
  }
}

std::string CappedOutput::tail_in_order() const {
  if (tail_len_ == 0) return {};
  std::string out;
  out.reserve(tail_len_);
  out.append(tail_.get() + tail_start_, tail_len_ - tail_start_);
  out.append(tail_.get(), tail_start_);
  return out;
}

std::string CappedOutput::text() const {
  const std::string_view head(head_.get(), head_len_);
  if (dropped_ == 0) {
    if (tail_len_ == 0) return bytes_to_string_smart(head);
    return bytes_to_string_smart(std::string(head) + tail_in_order());
  }
  const std::string tail = tail_in_order();
  const std::size_t head_cut = cut_character_at_end(head);
  const std::size_t tail_cut = cut_character_at_start(tail);
  const std::string_view head_kept = head.substr(0, head.size() - head_cut);
  const std::string_view tail_kept = std::string_view(tail).substr(tail_cut);
  return bytes_to_string_smart(head_kept) + "\xE2\x80\xA6 " + std::to_string(dropped_ + head_cut + tail_cut) +
         " bytes dropped \xE2\x80\xA6" + bytes_to_string_smart(tail_kept);
}

}  // namespace ordano
