#pragma once
// Text rules that the reference tables and the futures symbols share: keys
// are trimmed of Unicode white space and upper-cased in ASCII only, so that
// a table built on one machine answers the same lookups on every other.

#include <string>
#include <string_view>

namespace zir::instruments_text {

// The text without Unicode white space at either end.
std::string_view trim(std::string_view text) noexcept;

// Empty, or white space only.
inline bool is_blank(std::string_view text) noexcept { return trim(text).empty(); }

// a to z mapped to A to Z; every other byte kept.
std::string ascii_upper(std::string_view text);

// Same length and same bytes once A to Z are mapped to a to z; nothing else
// is folded and nothing trimmed.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

inline bool is_ascii_alnum(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace zir::instruments_text
