#pragma once
// The session day a bar belongs to, for rules that work per trading day
// (the backtester's daily loss limit).
//
// Nothing here fails: an unknown zone name counts as UTC.
#include <cstdint>
#include <string_view>

#include "zir/market/utc_time.h"

namespace zir {

// The calendar day of `time` as seen in `zone`, counted in days from
// 1970-01-01. With `futures` the time is moved 7 hours later first, so that
// a futures session rolls at 17:00 local time. Equal keys, same session day.
std::int64_t session_day_key_with(std::string_view zone, bool futures, UtcDateTime time);

}  // namespace zir
