/*
 * Turns text into dates and times and converts dates to and from day counts. Both parsers hand
 * text and pattern to match, which walks the two together and collects the numbers it reads in
 * Fields without judging them. The parsers then require the fields they need and check their
 * ranges. The day-count functions are separate arithmetic and mirror each other: both count years
 * from 1 March, so that a leap day falls at the end of a year and cannot shift the months before
 * it.
 */
#include "zir/records/calendar_text.h"

#include <cstddef>

namespace zir {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to be 1..12, because it indexes the table directly.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

struct Fields {
  std::optional<std::int64_t> year;
  std::optional<std::int64_t> year_of_century;
  std::optional<unsigned> month, day, hour, minute, second;
};

// Reads `min_digits`..`max_digits` digits at `pos`; nothing when fewer are there.
std::optional<std::int64_t> read_number(std::string_view text, std::size_t& pos, std::size_t min_digits,
                                        std::size_t max_digits) {
  // Takes as many digits as it can and never gives any back: with "%d%m", "111" is day 11 and
  // month 1, while "12" is day 12 and then fails for lack of a month. The position moves only on
  // success.
  std::size_t count = 0;
  std::int64_t value = 0;
  while (pos + count < text.size() && count < max_digits && is_digit(text[pos + count])) {
    value = value * 10 + (text[pos + count] - '0');
    ++count;
  }
  if (count < min_digits) return std::nullopt;
  pos += count;
  return value;
}

std::optional<Fields> match(std::string_view text, std::string_view pattern) {
  Fields fields;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A "%" that ends the pattern has no letter after it and is matched as an ordinary character.
    // Elsewhere an unknown letter, including a second "%", makes the whole match fail.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      if (pos >= text.size() || text[pos] != pattern[i]) return std::nullopt;
      ++pos;
      continue;
    }
    const char spec = pattern[++i];
    std::optional<std::int64_t> value;
    switch (spec) {
      // Four digits, so that "31-01-24" is never read as the year 31.
      case 'Y': value = read_number(text, pos, 4, 4); break;
      case 'y': value = read_number(text, pos, 1, 2); break;
      case 'm':
      case 'd':
      case 'H':
      case 'M':
      case 'S': value = read_number(text, pos, 1, 2); break;
      default: return std::nullopt;
    }
    if (!value) return std::nullopt;
    const auto small = static_cast<unsigned>(*value);
    // A field given twice in the pattern keeps its last value.
    switch (spec) {
      case 'Y': fields.year = *value; break;
      case 'y': fields.year_of_century = *value; break;
      case 'm': fields.month = small; break;
      case 'd': fields.day = small; break;
      case 'H': fields.hour = small; break;
      case 'M': fields.minute = small; break;
      case 'S': fields.second = small; break;
      default: break;
    }
  }
  if (pos != text.size()) return std::nullopt;
  return fields;
}

}  // namespace

std::int64_t days_from_civil(const CivilDate& date) noexcept {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are shifted by 399 to round down: year -1
  // gives era -1 and year 399 of that era, which keeps yoe within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  // Day of the year counted from 1 March. For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306,
  // so doe is 135080 and 4 * 146097 + 135080 - 719468 gives 0.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) noexcept {
  // Whole 400-year eras first, so that shifting the epoch to 0000-03-01
  // cannot overflow at the ends of the range.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  // The remainder lies in 0..146096, so after the shift doe is positive and holds 4 or 5 further
  // whole eras, which the next two lines carry over.
  std::int64_t doe = days - era * 146097 + 719468;
  era += doe / 146097;
  doe %= 146097;
  // Removes the leap days counted so far, so that dividing by 365 also gives the right year on the
  // last day of a leap year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

std::optional<CivilDate> parse_date(std::string_view text, std::string_view pattern) {
  const std::optional<Fields> fields = match(text, pattern);
  if (!fields || !fields->month || !fields->day) return std::nullopt;
  std::int64_t year = 0;
  // A four-digit year wins when the pattern holds both kinds.
  if (fields->year) {
    year = *fields->year;
  } else if (fields->year_of_century) {
    year = *fields->year_of_century + (*fields->year_of_century < 69 ? 2000 : 1900);
  } else {
    return std::nullopt;
  }
  const unsigned month = *fields->month;
  const unsigned day = *fields->day;
  // The order matters: days_in_month is reached only once the month is known to be valid.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return CivilDate{year, month, day};
}

std::optional<TimeOfDay> parse_time_of_day(std::string_view text, std::string_view pattern) {
  const std::optional<Fields> fields = match(text, pattern);
  if (!fields || !fields->hour || !fields->minute || !fields->second) return std::nullopt;
  if (*fields->hour > 23 || *fields->minute > 59 || *fields->second > 59) return std::nullopt;
  return TimeOfDay{*fields->hour, *fields->minute, *fields->second};
}

}  // namespace zir
