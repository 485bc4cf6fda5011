#pragma once
// White space at the ends of settings and file contents: the ASCII space,
// tab, line feed, carriage return, form feed and vertical tab.
#include <string_view>

namespace ordano {

constexpr bool is_white_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// Empty or white space only.
constexpr bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

}  // namespace ordano
