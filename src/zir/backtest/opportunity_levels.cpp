/*
 * Reads a comma-separated text piece by piece, returning a message at the first bad piece; repeats
 * are dropped and the count checked only after the whole text is read.
 */
#include "zir/backtest/opportunity_levels.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "zir/value/value_text.h"

namespace zir {
namespace opportunity_levels_detail {

std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace opportunity_levels_detail

std::variant<std::vector<double>, std::string> parse_opportunity_levels(std::string_view text) {
  namespace old = opportunity_levels_detail;
  std::vector<double> levels;
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop; "5," still yields one empty piece,
  // skipped below.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = old::trim(text.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    std::string_view number = piece;
    while (!number.empty() && number.back() == '%') number.remove_suffix(1);
    // Trimmed again for a space before the sign: "10 %" becomes "10".
    number = old::trim(number);
    double value = 0;
    const char* first = number.data();
    const char* last = number.data() + number.size();
    // std::from_chars takes no leading plus.
    if (!number.empty() && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (number.empty() || error != std::errc() || end != last) {
      return "OpportunityLevels: '" + std::string(piece) + "' is not a number";
    }
    // std::from_chars also reads "inf" and "nan"; a NaN would pass both comparisons.
    if (!std::isfinite(value) || value <= 0 || value > 1000) {
      return "OpportunityLevels: " + std::string(piece) + " must be above 0 and at most 1000 (percent)";
    }
    levels.push_back(value);
  }
  std::sort(levels.begin(), levels.end());
  // std::unique drops only neighbouring repeats, hence the sort first; "1,1,2,3,4,5" counts as
  // five levels.
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  if (levels.empty() || levels.size() > 5) {
    return std::string("OpportunityLevels expects 1 to 5 comma-separated percents, e.g. \"1,2,5\"");
  }
  return levels;
}

std::string opportunity_level_label(double level) { return plain_float_text(level); }

}  // namespace zir
