#include "ordano/common/name_pattern.h"

#include <cstddef>

#include "common/ascii_case.h"

namespace ordano {

namespace {

// The length of the UTF-8 sequence that starts at text[i] (1 for a byte
// that starts none, so that broken text still advances).
std::size_t sequence_length(std::string_view text, std::size_t i) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 1;
  if (lead >= 0xF0 && lead < 0xF8) n = 4;
  else if (lead >= 0xE0) n = 3;
  else if (lead >= 0xC0) n = 2;
  if (i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// The name split into folded characters.
std::vector<std::string_view> characters(std::string_view text, std::string& folded) {
  folded = quenlor::ascii_lower(text);
  std::vector<std::string_view> out;
  out.reserve(folded.size());
  const std::string_view view(folded);
  for (std::size_t i = 0; i < view.size();) {
    const std::size_t n = sequence_length(view, i);
    out.push_back(view.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

NamePattern::NamePattern(std::string_view pattern) : text_(pattern) {
  std::string folded;
  for (std::string_view c : characters(pattern, folded)) {
    tokens_.emplace_back(c);
    star_.push_back(c == "*");
    question_.push_back(c == "?");
  }
}

bool NamePattern::matches(std::string_view name) const noexcept {
  try {
    std::string folded;
    const std::vector<std::string_view> chars = characters(name, folded);
    // The greedy match with one backtrack point: the last "*" seen and the
    // name position it was tried from. A later "*" supersedes an earlier
    // one, which is why this never needs more than one point.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star_p = std::string::npos;
    std::size_t star_n = 0;
    const std::size_t tokens = tokens_.size();
    while (n < chars.size()) {
      if (p < tokens && !star_[p] && (question_[p] || tokens_[p] == chars[n])) {
        ++p;
        ++n;
      } else if (p < tokens && star_[p]) {
        star_p = p++;
        star_n = n;
      } else if (star_p != std::string::npos) {
        p = star_p + 1;
        n = ++star_n;
      } else {
        return false;
      }
    }
    while (p < tokens && star_[p]) ++p;
    return p == tokens;
  } catch (...) {
    return false;  // only allocation can fail here
  }
}

bool matches_any(const std::vector<NamePattern>& patterns, std::string_view name) noexcept {
  for (const NamePattern& pattern : patterns)
    if (pattern.matches(name)) return true;
  return false;
}

}  // namespace ordano
