#include "zir/bridge/text_frames.h"

#include "common/codec/utf8.h"

namespace zir::bridge {
namespace {

// The length of the Unicode white-space character that `text` starts with
// (read from the front), or 0.
std::size_t space_at_front(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto b = static_cast<unsigned char>(text[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  auto starts = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80")) return 3;  // U+1680
  if (text.size() >= 3 && b == 0xE2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  if (starts("\xE3\x80\x80")) return 3;  // U+3000
  return 0;
}

// The same at the back.
std::size_t space_at_back(std::string_view text) noexcept {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view tail = text.substr(text.size() - length);
    if (space_at_front(tail) == length) return length;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) noexcept {
  while (const std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (const std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

std::string utf8_error(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  for (const unsigned char* p = begin; p < end;) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = quenlor::codec::utf8_sequence_length(p, end);
    if (length > 0) {
      p += length;
      continue;
    }
    const std::size_t index = static_cast<std::size_t>(p - begin);
    // A lead byte whose sequence runs past the end is incomplete; anything
    // else is one invalid byte.
    std::size_t expected = 0;
    if (*p >= 0xC2 && *p <= 0xDF) expected = 2;
    else if (*p >= 0xE0 && *p <= 0xEF) expected = 3;
    else if (*p >= 0xF0 && *p <= 0xF4) expected = 4;
    if (expected > 0 && static_cast<std::size_t>(end - p) < expected) {
      bool continuation = true;
      for (const unsigned char* q = p + 1; q < end; ++q) continuation = continuation && (*q & 0xC0) == 0x80;
      if (continuation) return "incomplete utf-8 byte sequence from index " + std::to_string(index);
    }
    return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(index);
  }
  return {};
}

std::string decode_ack(std::string_view frame) {
  if (!quenlor::codec::is_valid_utf8(frame)) return "ERR:INVALID_ACK";
  return std::string(trim_unicode_space(frame));
}

std::string utf8_lossy(std::string_view bytes) {
  if (quenlor::codec::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    const std::size_t length = quenlor::codec::utf8_sequence_length(p, end);
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++p;
    }
  }
  return out;
}

}  // namespace zir::bridge
