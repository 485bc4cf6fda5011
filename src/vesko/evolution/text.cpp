/*
 * Splits text into lines and formats numbers; the lines are views into the caller's text, which
 * must outlive them.
 */
#include "vesko/evolution/text.h"

#include <charconv>
#include <cmath>

namespace vesko::evolution::text {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, feed - at);
    // Takes off one carriage return at most; a last line without a line feed keeps its own.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = feed + 1;
  }
  return lines;
}

std::string fixed(double value, int decimals, bool sign) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : (sign ? "+inf" : "inf");
  // The largest double has 309 digits before the point.
  char buffer[400];
  std::size_t at = 0;
  if (sign && !std::signbit(value)) buffer[at++] = '+';
  // Sign, 309 digits and point leave room for 89 decimals whatever the value. Negative zero keeps
  // its minus.
  const auto result = std::to_chars(buffer + at, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace vesko::evolution::text
