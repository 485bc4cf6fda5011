#pragma once
// The move sizes (in percent) at which opportunity capture measures a run:
// 1 to 5 levels, ascending, without repeats, each above 0 and at most 1000.
// Default 5, 10, 20.
//
// Nothing here throws: the parser reports a refused text as its message.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zir {

inline const std::vector<double>& default_opportunity_levels() {
  static const std::vector<double> levels = {5, 10, 20};
  return levels;
}

// Comma-separated percents ("5, 10%, 20"): pieces trimmed, empty ones
// skipped, trailing "%" removed. The levels sorted and without repeats, or
// the message: "OpportunityLevels: '{piece}' is not a number",
// "OpportunityLevels: {piece} must be above 0 and at most 1000 (percent)",
// "OpportunityLevels expects 1 to 5 comma-separated percents, e.g. \"1,2,5\"".
std::variant<std::vector<double>, std::string> parse_opportunity_levels(std::string_view text);

// The level as the shortest plain decimal: 5, 10, 2.5.
std::string opportunity_level_label(double level);

}  // namespace zir
