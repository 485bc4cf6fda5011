/*
 * Builds the text that identifies a corporate action and supplies the white-space trimming it
 * needs. An action with an id skips all of that: the id is returned untouched. Otherwise the key
 * grows left to right in one string, and the source is trimmed as a view, one character at a time
 * from each end, so no copy is made before its letters are lowered.
 */
#include "zir/replay/corporate_action_key.h"

#include <charconv>
#include <cmath>

#include "zir/replay/event_keys.h"

namespace zir {
namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at `p`,
// or U+FFFF (no white space) when it is not one.
char32_t decode_at(const unsigned char* p, std::size_t length) noexcept {
  switch (length) {
    case 1: return p[0] < 0x80 ? p[0] : 0xffff;
    case 2: {
      if ((p[0] & 0xe0) != 0xc0 || (p[1] & 0xc0) != 0x80) return 0xffff;
      const char32_t c = ((p[0] & 0x1fu) << 6) | (p[1] & 0x3fu);
      return c >= 0x80 ? c : 0xffff;  // no overlong forms
    }
    case 3: {
      if ((p[0] & 0xf0) != 0xe0 || (p[1] & 0xc0) != 0x80 || (p[2] & 0xc0) != 0x80) return 0xffff;
      const char32_t c = ((p[0] & 0x0fu) << 12) | ((p[1] & 0x3fu) << 6) | (p[2] & 0x3fu);
      return c >= 0x800 ? c : 0xffff;
    }
    default: return 0xffff;
  }
}

// Length of the white-space character that begins (ends) `text`, or 0.
std::size_t white_space_at_front(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Three bytes are enough, because the highest white-space code point, U+3000, takes three in
  // UTF-8.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (is_white_space(decode_at(p, length))) return length;
  }
  return 0;
}

std::size_t white_space_at_back(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    // The start of the last character is unknown, so each length is tried: for E2 80 89 the last
    // one and two bytes do not decode, and three give U+2009.
    const char32_t c = decode_at(p + text.size() - length, length);
    if (c != 0xffff && is_white_space(c)) return length;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  while (const std::size_t n = white_space_at_front(text)) text.remove_prefix(n);
  while (const std::size_t n = white_space_at_back(text)) text.remove_suffix(n);
  return text;
}

std::string corporate_action_identity_key(const CorporateAction& action) {
  if (action.id) return *action.id;
  std::string key = stable_ticker_key(action.ticker);
  key.push_back('|');
  append_replay_key_time(key, action.effective_at);
  key.push_back('|');
  if (std::isnan(action.factor)) {
    key.append("NaN");
  } else if (std::isinf(action.factor)) {
    key.append(action.factor < 0 ? "-inf" : "inf");
  } else {
    char buffer[400];
    // The longest finite double needs 309 digits, a sign, a point and 12 decimals, 323 characters
    // in all, so the buffer cannot run out.
    key.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, action.factor, std::chars_format::fixed, 12).ptr);
  }
  key.push_back('|');
  for (const char c : trim_unicode_white_space(action.source)) {
    // Only A to Z change, whatever the locale; the bytes of multi-byte characters pass through.
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

}  // namespace zir
