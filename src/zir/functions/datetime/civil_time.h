#pragma once
// Unix seconds and the proleptic Gregorian calendar in UTC, for the date and
// time built-ins: conversion both ways, the calendar's range, calendar
// arithmetic by months and years. No time zone is ever applied.
//
// The calendar spans the years -262144 to 262143; an instant outside it has
// no calendar date (to_civil gives nothing).
//
// Nothing here fails or allocates.
#include <chrono>
#include <cstdint>
#include <optional>

namespace zir::civil {

inline constexpr std::int64_t kMinYear = -262144;
inline constexpr std::int64_t kMaxYear = 262143;
inline constexpr std::int64_t kSecondsPerDay = 86400;

constexpr bool is_leap_year(std::int64_t year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29u : kDays[month - 1];
}

// Days from 1970-01-01 to the date (negative before it).
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Date {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Valid for every day of the calendar's range (whose day numbers fit in 32
// bits, which keeps the divisions cheap).
constexpr Date civil_from_days(std::int64_t days) noexcept {
  const std::int32_t z = static_cast<std::int32_t>(days) + 719468;
  const std::int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int32_t doe = z - era * 146097;
  const std::int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int32_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {std::int64_t{yoe} + std::int64_t{era} * 400 + (month <= 2 ? 1 : 0), month, day};
}

inline constexpr std::int64_t kMinSeconds = days_from_civil(kMinYear, 1, 1) * kSecondsPerDay;
inline constexpr std::int64_t kMaxSeconds = days_from_civil(kMaxYear, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;

constexpr bool in_range(std::int64_t seconds) noexcept { return seconds >= kMinSeconds && seconds <= kMaxSeconds; }

// Floor division of an instant into days and the seconds of its day.
constexpr std::int64_t day_number(std::int64_t seconds) noexcept {
  const std::int64_t q = seconds / kSecondsPerDay;
  return q * kSecondsPerDay > seconds ? q - 1 : q;
}

struct DateTime {
  Date date;
  std::int64_t days;            // since 1970-01-01
  std::int64_t second_of_day;   // 0 to 86399

  unsigned hour() const noexcept { return static_cast<unsigned>(second_of_day / 3600); }
  unsigned minute() const noexcept { return static_cast<unsigned>(second_of_day / 60 % 60); }
  unsigned second() const noexcept { return static_cast<unsigned>(second_of_day % 60); }
  // Sunday 0 to Saturday 6 (1970-01-01 was a Thursday).
  unsigned weekday() const noexcept {
    const std::int64_t w = (days + 4) % 7;
    return static_cast<unsigned>(w < 0 ? w + 7 : w);
  }
  // 1 January is 1.
  unsigned day_of_year() const noexcept {
    return static_cast<unsigned>(days - days_from_civil(date.year, 1, 1) + 1);
  }
};

// The days of the years -32767 to 32767, which the standard library's
// calendar covers with a faster conversion.
inline constexpr std::int64_t kFirstStandardDay = days_from_civil(-32767, 1, 1);
inline constexpr std::int64_t kLastStandardDay = days_from_civil(32767, 12, 31);

// The calendar date and time of an instant; nothing outside the calendar.
inline std::optional<DateTime> to_civil(std::int64_t seconds) noexcept {
  if (!in_range(seconds)) return std::nullopt;
  const std::int64_t days = day_number(seconds);
  if (days >= kFirstStandardDay && days <= kLastStandardDay) {
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
    return DateTime{{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day())},
                    days, seconds - days * kSecondsPerDay};
  }
  return DateTime{civil_from_days(days), days, seconds - days * kSecondsPerDay};
}

// The instant of a calendar date and time of day; nothing when the year lies
// outside the calendar (the date itself must be valid).
constexpr std::optional<std::int64_t> from_civil(std::int64_t year, unsigned month, unsigned day,
                                                 std::int64_t second_of_day) noexcept {
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  return days_from_civil(year, month, day) * kSecondsPerDay + second_of_day;
}

// The same day and time `months` calendar months later (earlier when
// negative), the day clamped to the target month's length; nothing when the
// target year lies outside the calendar.
std::optional<std::int64_t> add_months(const DateTime& from, std::int64_t months) noexcept;

// The same month, day and time `years` later; nothing when that date does
// not exist (29 February into a common year) or lies outside the calendar.
std::optional<std::int64_t> add_years(const DateTime& from, std::int64_t years) noexcept;

}  // namespace zir::civil
