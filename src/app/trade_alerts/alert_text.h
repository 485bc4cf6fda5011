#pragma once
// Text helpers of the alert wordings.

#include <string>
#include <string_view>

#include "common/codec/utf8.h"

namespace quenlor::app::trade_alerts::text {

// White space trimmed as Unicode defines it. Most texts have nothing to
// trim: a printable ASCII character at both ends settles it without reading
// the text as Unicode.
inline std::string_view trimmed(std::string_view text) {
  const auto plain = [](char c) { return c > ' ' && c < 0x7F; };
  if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
  return codec::trim_unicode_white_space(text);
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Every `from` replaced by `to`, left to right.
inline std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string_view::npos; at = found + from.size()) {
    out.append(text.substr(at, found - at));
    out.append(to);
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace quenlor::app::trade_alerts::text
