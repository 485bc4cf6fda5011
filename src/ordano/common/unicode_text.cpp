/*
 * Decodes and encodes UTF-8 one code point at a time, and builds the white space test and the
 * trims on that decoder. The scanning loops pass next_code_point a running byte offset until it
 * reaches the end of the view. Malformed bytes come back as U+FFFD, which is not white space, so
 * the trims keep them.
 */
#include "ordano/common/unicode_text.h"

namespace ordano {

char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  // The caller must ensure i < s.size(), since this read is unchecked.
  const auto b = static_cast<unsigned char>(s[i]);
  const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) {
    // Stepping one byte keeps callers' loops moving and lets the next call try the following byte
    // as a lead.
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte. For E2 80 89 this gives 2, then 0x80, then 0x2009, a
  // white space code point.
  char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(length);
  return cp;
}

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_white_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool has_unicode_white_space(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_unicode_white_space(next_code_point(text, i))) return true;
  }
  return false;
}

std::string_view trim_unicode_white_space_end(std::string_view text) noexcept {
  // Walk forward, remembering where the last non-space code point ended.
  std::size_t i = 0, keep = 0;
  while (i < text.size()) {
    const char32_t cp = next_code_point(text, i);
    if (!is_unicode_white_space(cp)) keep = i;
  }
  return text.substr(0, keep);
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    // Decodes on a copy of the offset, so i still points at the first code point to keep when the
    // loop breaks.
    std::size_t next = i;
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    i = next;
  }
  return trim_unicode_white_space_end(text.substr(i));
}

}  // namespace ordano
