#pragma once
// The window of bar times a command reads (both ends inclusive).
//
// --from and --to take a calendar date "YYYY-MM-DD", meaning that whole day
// in UTC (from its first instant, to its last), or an exact RFC 3339 time
// ("2024-03-01T09:30:00-05:00", "2024-03-01T14:30:00Z"). Without them the
// window spans every time a bar can carry, so the whole file is read.
#include <optional>
#include <string_view>

#include "zir/market/utc_time.h"

namespace zir_tool {

struct DateWindow {
  zir::UtcDateTime start;
  zir::UtcDateTime end;
};

// From 1677-09-22 to the last whole second that UtcDateTime can hold.
DateWindow whole_history();

// Nothing when the text is neither form, names an impossible date or lies
// outside the years UtcDateTime can hold (1678 to 2261 in full).
std::optional<zir::UtcDateTime> parse_window_start(std::string_view text);
std::optional<zir::UtcDateTime> parse_window_end(std::string_view text);

}  // namespace zir_tool
