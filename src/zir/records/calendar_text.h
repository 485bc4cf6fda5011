#pragma once
// Dates and times of day read from text with small strftime-style patterns,
// and the proleptic Gregorian calendar arithmetic behind them. Used by the
// parameter records (dates and times typed by users) and by the parameter
// declarations of scripts.
//
// Patterns: %Y four-digit year, %y two-digit year (00-68 are 2000-2068, 69-99 are
// 1969-1999), %m month, %d day, %H hour, %M minute, %S second (1 or 2
// digits each); every other pattern character must appear as it stands. The
// whole text must match; dates and times are checked for validity (no 30
// February, no hour 24).
//
// Errors: nothing here fails; a text that does not match gives nothing.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zir {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

struct TimeOfDay {
  unsigned hour = 0;    // 0..23
  unsigned minute = 0;  // 0..59
  unsigned second = 0;  // 0..59
  bool operator==(const TimeOfDay&) const = default;
};

// Days since 1970-01-01 of a date (negative before it).
std::int64_t days_from_civil(const CivilDate& date) noexcept;
// The date of a day count since 1970-01-01. Exact for every day count whose
// year fits in 64 bits (|days| below about 3e18).
CivilDate civil_from_days(std::int64_t days) noexcept;

std::optional<CivilDate> parse_date(std::string_view text, std::string_view pattern);
std::optional<TimeOfDay> parse_time_of_day(std::string_view text, std::string_view pattern);

}  // namespace zir
