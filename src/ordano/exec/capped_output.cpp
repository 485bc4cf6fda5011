#include "ordano/exec/capped_output.h"

#include <algorithm>
#include <string_view>

#include "common/codec/utf8.h"
#include "ordano/exec/output_decoding.h"

namespace ordano {

namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes at the end of `head` that begin a UTF-8 character the cut left
// incomplete, when taking them off makes the head valid UTF-8.
std::size_t cut_character_at_end(std::string_view head) {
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

void CappedOutput::append(std::string_view bytes) {
  std::size_t taken = std::min(bytes.size(), head_cap_ - head_.size());
  head_.append(bytes.data(), taken);
  bytes.remove_prefix(taken);
  if (bytes.empty() || tail_cap_ == 0) {
    dropped_ += bytes.size();
    return;
  }
  // Whatever the tail cannot hold of this chunk falls out of the middle.
  if (bytes.size() > tail_cap_) {
    dropped_ += tail_filled_ + (bytes.size() - tail_cap_);
    bytes.remove_prefix(bytes.size() - tail_cap_);
    tail_.assign(bytes);
    tail_start_ = 0;
    tail_filled_ = tail_.size();
    return;
  }
  if (tail_.size() < tail_cap_) {
    // Still growing: a plain append until the ring reaches its size.
    taken = std::min(bytes.size(), tail_cap_ - tail_.size());
    tail_.append(bytes.data(), taken);
    tail_filled_ = tail_.size();
    bytes.remove_prefix(taken);
  }
  // Full: each new byte pushes the oldest one out.
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), tail_cap_ - tail_start_);
    std::copy_n(bytes.data(), n, tail_.data() + tail_start_);
    tail_start_ = (tail_start_ + n) % tail_cap_;
    dropped_ += n;
    bytes.remove_prefix(n);
  }
}

std::string CappedOutput::tail_in_order() const {
  if (tail_start_ == 0) return tail_;
  std::string out;
  out.reserve(tail_.size());
  out.append(tail_, tail_start_, std::string::npos);
  out.append(tail_, 0, tail_start_);
  return out;
}

std::string CappedOutput::text() const {
  if (dropped_ == 0) {
    if (tail_.empty()) return bytes_to_string_smart(head_);
    return bytes_to_string_smart(head_ + tail_in_order());
  }
  const std::string tail = tail_in_order();
  const std::size_t head_cut = cut_character_at_end(head_);
  const std::size_t tail_cut = cut_character_at_start(tail);
  const std::string_view head_kept = std::string_view(head_).substr(0, head_.size() - head_cut);
  const std::string_view tail_kept = std::string_view(tail).substr(tail_cut);
  return bytes_to_string_smart(head_kept) + "\xE2\x80\xA6 " + std::to_string(dropped_ + head_cut + tail_cut) +
         " bytes dropped \xE2\x80\xA6" + bytes_to_string_smart(tail_kept);
}

}  // namespace ordano
