#pragma once
// ASCII-only letter-case helpers shared by the analyses. Names of calls and
// options match in any ASCII letter case; other bytes (UTF-8 included) must
// match exactly, so no locale-dependent folding is used.
#include <cstddef>
#include <string>
#include <string_view>

namespace zir::analysis_detail {

constexpr char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

}  // namespace zir::analysis_detail
