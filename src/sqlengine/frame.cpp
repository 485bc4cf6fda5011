/*
 * Packs payloads into length-prefixed frames and cuts an incoming byte stream back into payloads.
 * Bytes passed to feed collect in one buffer, and next moves a read offset past each frame it
 * returns, so feed can later reclaim that space.
 */
#include "sqlengine/frame.h"

#include <unistd.h>

#include <cerrno>

namespace quenlor::sqlengine {

void append_frame_header(std::string& out, std::size_t length) {
  // The cast keeps the low 32 bits, so a payload must stay under 4 GiB; a length of 258 goes out
  // as 0, 0, 1, 2.
  const auto n = static_cast<std::uint32_t>(length);
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A pipe may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string encode_frame(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  append_frame_header(out, payload.size());
  out.append(payload);
  return out;
}

void FrameReader::feed(std::string_view bytes) {
  if (failed()) return;
  // Drop what was handed out before growing, so the buffer holds at most
  // one frame and the bytes after it.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > (std::size_t{1} << 20) && start_ * 2 > buffer_.size()) {
    // The bytes moved down here are fewer than those dropped, which keeps the copying in
    // proportion to what was consumed.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::string> FrameReader::next() {
  if (failed() || buffer_.size() - start_ < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  const std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
  // Checked before the payload has arrived, so an oversized frame is refused without being
  // collected.
  if (length > max_frame_) {
    error_ = "frame of " + std::to_string(length) + " bytes exceeds the limit of " + std::to_string(max_frame_);
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  if (buffer_.size() - start_ - 4 < length) return std::nullopt;
  std::string frame = buffer_.substr(start_ + 4, length);
  start_ += 4 + length;
  return frame;
}

}  // namespace quenlor::sqlengine
