/*
 * Checks, describes and repairs the UTF-8 of received frames. The functions build on the shared
 * codec helpers: whole-text validity decides the simple cases, and a byte walk by sequence length
 * finds or replaces the bad spots.
 */
#include "zir/bridge/text_frames.h"

#include "common/codec/utf8.h"
#include "zir/market/text_rules.h"

namespace zir::bridge {
std::string_view trim_unicode_space(std::string_view text) noexcept { return instruments_text::trim(text); }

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
    // The bytes 0x80 to 0xC1 and 0xF5 to 0xFF can begin no valid sequence, so they keep 0 and are
    // reported as invalid.
    if (*p >= 0xC2 && *p <= 0xDF) expected = 2;
    else if (*p >= 0xE0 && *p <= 0xEF) expected = 3;
    else if (*p >= 0xF0 && *p <= 0xF4) expected = 4;
    // The bytes E2 82 at the end of the text are incomplete: three are expected, two are left, and
    // the second is a continuation byte. E2 41 is invalid instead, because 41 could not continue
    // the sequence.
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
      // Advancing by a single byte gives each undecodable byte its own mark, so a trailing E2 82
      // becomes two U+FFFD.
      ++p;
    }
  }
  return out;
}

}  // namespace zir::bridge
