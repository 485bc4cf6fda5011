#pragma once
// ASCII-only letter case: the one set of case helpers of the code base.
// Names of functions, options and fields match in any ASCII letter case;
// every other byte (UTF-8 included) must match exactly, so no locale is
// consulted. Full Unicode upper-casing, where a rule asks for it, is
// zir::unicode::to_ascii_upper.
#include <cstddef>
#include <string>
#include <string_view>

namespace quenlor {

constexpr char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal ignoring ASCII letter case (and so of equal length).
constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// True when upper-casing would change nothing: no byte a to z and no byte
// outside ASCII.
constexpr bool is_upper_ascii_text(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z')) return false;
  }
  return true;
}

}  // namespace quenlor
