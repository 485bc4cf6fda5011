#pragma once
// Characters of UTF-8 text for the string built-ins: splitting text into
// characters (Unicode scalar values; a byte that starts no valid sequence
// counts as one character of its own), white space (the Unicode White_Space
// property), full Unicode case mapping, and the iterative wildcard match.
//
// Case mapping and the White_Space property come from ICU, kept inside
// text_units.cpp.
//
// Nothing here fails except by std::bad_alloc.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zir::string_fns {

// One character: its code point (zir::unicode::kInvalid for a stray byte)
// and where its bytes are.
struct TextChar {
  char32_t code;
  std::size_t offset;
  std::size_t length;
};

std::vector<TextChar> split_chars(std::string_view text);
std::size_t char_count(std::string_view text);
// The byte offset after `count` characters from the start (the end when
// the text is shorter).
std::size_t offset_after_chars(std::string_view text, std::uint64_t count);

bool is_white_space(char32_t code);
// The text without white space at either end (or only at one).
std::string_view trim_white_space(std::string_view text);

// Full Unicode case mapping, independent of any locale ("straße" upper-cases
// to "STRASSE"; a final sigma lower-cases to "ς").
std::string to_upper_text(std::string_view text);
std::string to_lower_text(std::string_view text);

// Whether the whole text matches the whole pattern: "*" any run of
// characters (the empty run too), "?" exactly one character, every other
// character itself, case-sensitively. Time at most proportional to the
// product of the two lengths, memory to their sum.
bool wildcard_match(std::string_view text, std::string_view pattern);

// The text split at every occurrence of the separator, empty pieces kept.
// An empty separator matches before every character and at the end
// ("abc" gives "", "a", "b", "c", "").
std::vector<std::string_view> split_text(std::string_view text, std::string_view separator);

}  // namespace zir::string_fns
