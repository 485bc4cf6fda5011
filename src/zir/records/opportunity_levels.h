#pragma once
// The move sizes, in percent, that the backtester's opportunity capture
// measures: the text form a script gives with the option
// "OpportunityLevels" (for example "1, 2.5%, 5"), its parser and the label
// of one level.
//
// Errors are values: the parser returns the levels or the message that
// tells what is wrong; nothing here throws except std::bad_alloc.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zir {

inline constexpr std::size_t kMaxOpportunityLevels = 5;

// The levels used when a script sets none: 5, 10 and 20 percent.
std::vector<double> default_opportunity_levels();

// Splits the text at ",", trims each piece and skips empty ones; a piece is
// a decimal number with any trailing "%" signs, above 0 and at most 1000.
// The levels come back sorted and without repeats, 1 to 5 of them.
// Messages (the first failing piece decides):
//   "OpportunityLevels: '{piece}' is not a number"
//   "OpportunityLevels: {piece} must be above 0 and at most 1000 (percent)"
//   "OpportunityLevels expects 1 to 5 comma-separated percents, e.g. \"1,2,5\""
std::variant<std::vector<double>, std::string> parse_opportunity_levels(std::string_view text);

// The shortest plain decimal text of a level: 5, 10, 2.5.
std::string opportunity_level_label(double level);

}  // namespace zir
