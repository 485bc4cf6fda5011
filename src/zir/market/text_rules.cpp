/*
 * Trims and compares text byte by byte, with no use of the locale. Two helpers measure the
 * white-space character at either end of a UTF-8 text, and trim calls them until both report 0.
 * The case functions touch ASCII letters only, so bytes of multi-byte characters pass through
 * unchanged.
 */
#include "zir/market/text_rules.h"

namespace zir::instruments_text {
namespace {

// Length of the Unicode white-space character at the start of `text`, or 0.
std::size_t text_rules_leading_space(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
  // The size checks here and below keep the reads in range; a sequence cut short counts as
  // ordinary text.
  if (text.size() >= 2 && b0 == 0xc2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 == 0x85 || b1 == 0xa0) return 2;  // U+0085, U+00A0
  }
  if (text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xe2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;  // U+205F
    if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the Unicode white-space character at the end of `text`, or 0.
std::size_t text_rules_trailing_space(std::string_view text) noexcept {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    // The match must fill the whole suffix. For a text ending in C2 A0, n = 1 sees only A0 and
    // gives 0, then n = 2 gives 2.
    if (text_rules_leading_space(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

// Returns a view into the caller's text, which must outlive it. Each pass removes at least one
// byte, so the loops end, on an empty text at the latest.
std::string_view trim(std::string_view text) noexcept {
  while (const std::size_t n = text_rules_leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = text_rules_trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  // Also keeps b[i] in range in the loop, which counts by the length of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace zir::instruments_text
