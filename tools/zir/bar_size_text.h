#pragma once
// The bar size a user types after --bar-size.
//
// Accepted: a count, then a unit, joined by "_", a space or nothing; units
// in any letter case, singular or plural:
//   N min / N minute    N from 1 to 255          "1_min", "5_mins", "5 mins"
//   N hour              N from 1 to 255          "1_hour", "4hours"
//   1 day               daily bars               "1_day", "1 day"
//   1 week              weekly bars              "1_week"
//   1 month             monthly bars             "1_month"
// and the words "daily", "weekly", "monthly" (any case) and the directory
// names "1W" and "1M" (exactly so: "1m" is too close to one minute to guess).
// So the name of every bar-size directory of the local data is accepted.
// Days, weeks and months take only a count of 1: there are no multi-day
// bar sizes. A lone letter unit ("5m", "1h") is refused as ambiguous.
// Spaces around the whole text are ignored.
#include <optional>
#include <string_view>

#include "zir/market/bar_size.h"

namespace zir_tool {

// The bar size, in its canonical spelling (5 minutes is Minute5), or nothing
// when the text is none of the forms above.
std::optional<zir::BarSize> parse_bar_size_text(std::string_view text);

// One line naming the accepted forms, for error messages.
inline constexpr std::string_view kBarSizeForms =
    "N_mins (1-255), N_hours (1-255), 1_day/daily, 1W/weekly, 1M/monthly";

}  // namespace zir_tool
