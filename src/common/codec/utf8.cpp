#include "common/codec/utf8.h"

namespace quenlor::codec {

namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point of the valid sequence of `length` bytes at `p`.
char32_t decode(const unsigned char* p, std::size_t length) noexcept {
  if (length == 1) return p[0];
  char32_t c = p[0] & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3f);
  return c;
}

// The length of the white space character at the start (or, with
// `at_end`, the end) of the text; 0 when there is none there.
std::size_t white_space_length(std::string_view text, bool at_end) noexcept {
  if (text.empty()) return 0;
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const unsigned char* start = begin;
  if (at_end) {
    start = end - 1;
    // Back over at most three continuation bytes to the character's lead.
    while (start > begin && end - start < 4 && (*start & 0xc0) == 0x80) --start;
  }
  const std::size_t length = *start < 0x80 ? 1 : utf8_sequence_length(start, end);
  if (length == 0 || (at_end && start + length != end)) return 0;
  return is_white_space(decode(start, length)) ? length : 0;
}

}  // namespace

std::size_t unicode_white_space_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return (c >= 0x09 && c <= 0x0d) || c == 0x20 ? 1 : 0;
  // Every white space character above ASCII starts with one of these.
  if (c != 0xc2 && c != 0xe1 && c != 0xe2 && c != 0xe3) return 0;
  return white_space_length(text, false);
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  while (const std::size_t n = white_space_length(text, false)) text.remove_prefix(n);
  while (const std::size_t n = white_space_length(text, true)) text.remove_suffix(n);
  return text;
}

std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
  }
  return length;
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

namespace {

// How many bytes from `p` form the longest start of a valid sequence (at
// least one): one replacement character stands for all of them.
std::size_t ill_formed_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = *p;
  unsigned char low = 0x80, high = 0xbf;
  std::size_t continuations = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    continuations = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    continuations = 2;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    continuations = 3;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 1;
  }
  std::size_t n = 1;
  for (std::size_t i = 0; i < continuations && p + n < end; ++i, ++n) {
    const unsigned char c = p[n];
    if (c < (i == 0 ? low : 0x80) || c > (i == 0 ? high : 0xbf)) break;
  }
  return n;
}

}  // namespace

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      const auto* run = p;
      while (run < end && *run < 0x80) ++run;
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run - p));
      p = run;
      continue;
    }
    if (const std::size_t n = utf8_sequence_length(p, end); n != 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out.append("\xef\xbf\xbd");
      p += ill_formed_length(p, end);
    }
  }
  return out;
}

}  // namespace quenlor::codec
