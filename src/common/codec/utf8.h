#pragma once
// UTF-8 validation shared by the readers of outside input: text that is not
// valid UTF-8 never enters a record, so every writer can copy text as it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlor::codec {

// Length (2 to 4) of the valid multi-byte sequence that starts at `p`, or 0
// when the bytes there are not one (overlong forms, surrogates, values above
// U+10FFFF and truncated sequences are refused).
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

// `text` with each maximal ill-formed subsequence (the longest start of a
// valid sequence, else one byte) replaced by one U+FFFD, as the Unicode
// standard recommends, for showing text of unknown origin (paths, command
// output).
std::string lossy_utf8(std::string_view text);

// `text` without Unicode white space at either end: the ASCII tab, line
// feed, vertical tab, form feed, carriage return and space, and U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. Bytes that are not valid UTF-8 are never taken away.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

// The length in bytes of the Unicode white space character (as above) that
// `text` starts with; 0 when it starts with anything else.
std::size_t unicode_white_space_length(std::string_view text) noexcept;

// The longest start of valid UTF-8 `text` that is at most `max` bytes long
// and does not end inside a character.
inline std::string_view utf8_prefix(std::string_view text, std::size_t max) noexcept {
  if (text.size() <= max) return text;
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// The start of `text` holding its first `count` characters (a UTF-8
// sequence counts as one; a stray continuation byte goes with the
// character before it).
inline std::string_view utf8_first_characters(std::string_view text, std::size_t count) noexcept {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace quenlor::codec
