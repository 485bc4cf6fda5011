/*
 * Trims and lower-cases text by ASCII rules alone, so the locale plays no part and other bytes
 * pass unchanged.
 */
#pragma once
// The small text rules the evolution settings and commands share.

#include <string>
#include <string_view>

namespace quenlor::app::evolution {

inline constexpr std::string_view kAsciiWhiteSpace = " \t\r\n\f\v";

// Returns a view into the caller's text, which must outlive it; blank input gives an empty view.
inline std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(kAsciiWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kAsciiWhiteSpace) - first + 1);
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace quenlor::app::evolution
