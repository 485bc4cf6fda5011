/*
 * Cuts a script into line views and hands out single lines by number, trimmed or raw, for quoting.
 * The views point into the caller's text, which must outlive the SourceLines object; the quoted
 * strings are copies.
 */
#include "zir/doctor/source_lines.h"

namespace zir::doctor {

std::string_view trim_whitespace(std::string_view text) {
  constexpr std::string_view kWhitespace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

SourceLines::SourceLines(std::string_view source) {
  while (!source.empty()) {
    const auto feed = source.find('\n');
    // Without a further line feed, find gives npos and substr takes all the rest, so "a\r\nb"
    // yields "a" and "b".
    std::string_view line = source.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.push_back(line);
    if (feed == std::string_view::npos) break;
    source.remove_prefix(feed + 1);
  }
}

namespace {

std::string quote(std::string_view text) {
  if (text.size() <= SourceLines::kMaxQuotedBytes) return std::string(text);
  std::size_t cut = SourceLines::kMaxQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace

std::string SourceLines::trimmed(std::size_t line) const {
  const std::size_t index = line == 0 ? 0 : line - 1;
  if (index >= lines_.size()) return {};
  return quote(trim_whitespace(lines_[index]));
}

std::string SourceLines::quoted_raw(std::size_t line) const { return quote(raw(line)); }

std::string_view SourceLines::raw(std::size_t line) const {
  if (line == 0 || line > lines_.size()) return {};
  return lines_[line - 1];
}

}  // namespace zir::doctor
