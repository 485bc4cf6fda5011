/*
 * Parses a comma-separated list of percentages into a sorted list without repeats, and formats one
 * level back to text. Each piece is trimmed, stripped of percent signs, read by decimal and
 * range-checked; the first bad piece ends the parse with a message that quotes it. The count is
 * checked last, on what remains.
 */
#include "zir/records/opportunity_levels.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "common/float_text.h"

namespace zir {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A whole decimal number (one leading sign allowed), or nothing.
std::optional<double> decimal(std::string_view text) {
  // std::from_chars does not accept a leading plus, so one is removed here; the next line refuses
  // a second, as in "++5".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requires the number to use up the whole piece, so "5x" is refused, as is a value too large for
  // a double.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<double> default_opportunity_levels() { return {5.0, 10.0, 20.0}; }

std::variant<std::vector<double>, std::string> parse_opportunity_levels(std::string_view text) {
  std::vector<double> levels;
  std::size_t start = 0;
  // The bound is inclusive so that empty text and the empty piece after a final comma still take
  // one harmless pass; start then moves beyond the size and the loop ends.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t stop = comma == std::string_view::npos ? text.size() : comma;
    const std::string_view piece = trimmed(text.substr(start, stop - start));
    start = stop + 1;
    if (piece.empty()) continue;
    std::string_view number = piece;
    while (!number.empty() && number.back() == '%') number.remove_suffix(1);
    // Trimmed again because removing the sign from "5 %" leaves a space. A lone "%" leaves nothing
    // and is reported as not a number.
    const std::optional<double> value = decimal(trimmed(number));
    if (!value) return "OpportunityLevels: '" + std::string(piece) + "' is not a number";
    // std::from_chars also reads "inf" and "nan", hence the test for finite values.
    if (!std::isfinite(*value) || !(*value > 0.0) || *value > 1000.0)
      return "OpportunityLevels: " + std::string(piece) + " must be above 0 and at most 1000 (percent)";
    levels.push_back(*value);
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  // Counted after repeats are gone: "5,5%,5.0,1,2,3" has six pieces but gives the four levels 1,
  // 2, 3, 5.
  if (levels.empty() || levels.size() > kMaxOpportunityLevels)
    return "OpportunityLevels expects 1 to " + std::to_string(kMaxOpportunityLevels) +
           " comma-separated percents, e.g. \"1,2,5\"";
  return levels;
}

std::string opportunity_level_label(double level) {
  std::string text;
  quenlor::append_plain_float_text(text, level);
  return text;
}

}  // namespace zir
