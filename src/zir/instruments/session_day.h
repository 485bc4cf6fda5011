#pragma once
// The session day of an instant, for rules that work per trading day: the
// live risk gate's daily loss and the backtester's daily loss limit.
//
// Nothing here fails: a zone or time that cannot be converted gives no key.
#include <cstdint>
#include <optional>
#include <string_view>

#include "zir/market/utc_time.h"

namespace zir {

// The calendar day of the local date and time of `time` in `time_zone` (an
// IANA name), counted from 0001-01-01 as day 1 (1970-01-01 is 719163). With
// `futures_session` the time is moved 7 hours later first, so that a
// futures session's day begins at 17:00 local time the evening before.
// Equal keys, same session day. Nothing when the zone is unknown or the
// time cannot be moved or converted.
std::optional<std::int64_t> session_day_key_with(std::string_view time_zone, bool futures_session,
                                                 UtcDateTime time);

}  // namespace zir
