/*
 * Moves a civil date by whole months or years and turns it back into Unix seconds, keeping the
 * time of day. A missing day is clamped by months but refused by years, and overflow or a year
 * outside the calendar gives nothing.
 */
#include "zir/functions/datetime/civil_time.h"

namespace zir::civil {

std::optional<std::int64_t> add_months(const DateTime& from, std::int64_t months) noexcept {
  // Months counted from year 0, so that whole years carry in one division.
  std::int64_t index = 0;
  if (__builtin_mul_overflow(from.date.year, std::int64_t{12}, &index) ||
      __builtin_add_overflow(index, static_cast<std::int64_t>(from.date.month - 1), &index) ||
      __builtin_add_overflow(index, months, &index)) {
    return std::nullopt;
  }
  std::int64_t year = index / 12;
  std::int64_t month0 = index % 12;
  // Division truncates toward zero, so a negative index is borrowed from the year before: -1
  // becomes December of year -1.
  if (month0 < 0) {
    month0 += 12;
    year -= 1;
  }
  const unsigned month = static_cast<unsigned>(month0 + 1);
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  const unsigned length = days_in_month(year, month);
  // 31 January 2024 plus one month gives 29 February.
  const unsigned day = from.date.day < length ? from.date.day : length;
  return from_civil(year, month, day, from.second_of_day);
}

std::optional<std::int64_t> add_years(const DateTime& from, std::int64_t years) noexcept {
  std::int64_t year = 0;
  if (__builtin_add_overflow(from.date.year, years, &year)) return std::nullopt;
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  if (from.date.day > days_in_month(year, from.date.month)) return std::nullopt;
  return from_civil(year, from.date.month, from.date.day, from.second_of_day);
}

}  // namespace zir::civil
