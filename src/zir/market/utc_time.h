#pragma once
// Instants of market data: UTC date-times with nanosecond resolution, the
// whole-second form of bar-series date columns, and the RFC 3339 text of bar
// records.
//
// UtcDateTime counts nanoseconds in a signed 64-bit integer, so it spans the
// years 1677 to 2262; conversions from whole seconds outside that span fail
// (they never wrap).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zir {

using UtcDateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Whole seconds since 1970-01-01 UTC; the part below one second is dropped
// (rounded toward the past, so instants before 1970 give negative values).
std::int64_t unix_seconds(UtcDateTime time) noexcept;

// The instant `seconds` after 1970-01-01 UTC, or nothing when it lies outside
// the span UtcDateTime can hold.
std::optional<UtcDateTime> utc_from_unix_seconds(std::int64_t seconds) noexcept;

// Builds an instant from calendar fields, for tests and fixtures.
UtcDateTime make_utc(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                     unsigned second = 0, std::int64_t nanosecond = 0);

// "2024-03-01T14:30:00Z": the fraction of a second appears only when it is not
// zero, with 3, 6 or 9 digits, the fewest that hold it exactly.
std::string format_rfc3339_utc(UtcDateTime time);
void append_rfc3339_utc(std::string& out, UtcDateTime time);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" and converts it to
// UTC. The separator may also be "t" or a space and the zone "z"; the fraction
// has 1 to 9 digits. Nothing when the text is not of that form, names an
// impossible date or time, or lies outside the span of UtcDateTime.
std::optional<UtcDateTime> parse_rfc3339(std::string_view text) noexcept;

}  // namespace zir
