#include "zir/history/csv_fields.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>

#include "common/ascii_case.h"

namespace zir::history {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The value of `count` digits at `pos`, or -1.
int read_digits(std::string_view text, std::size_t pos, std::size_t count) noexcept {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view lower) noexcept {
  return quenlor::ascii_iequals(a, lower);
}

// digits [. digits] [(e|E) [sign] digits], with at least one mantissa digit.
bool is_decimal_literal(std::string_view text) noexcept {
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

constexpr std::string_view kBarTimeForm =
    "expected YYYY-MM-DDTHH:MM:SS followed by a UTC offset such as +0000 or +05:30";
constexpr std::string_view kBareDateRefused =
    "a date without a time of day is read only in files of daily, weekly or monthly bars; expected "
    "YYYY-MM-DDTHH:MM:SS followed by a UTC offset such as +0000 or +05:30";

// "YYYY-MM-DD" exactly: its year, month and day, or nothing.
std::optional<std::chrono::year_month_day> bare_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int year = read_digits(text, 0, 4);
  const int month = read_digits(text, 5, 2);
  const int day = read_digits(text, 8, 2);
  if (year < 0 || month < 0 || day < 0) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}};
}

}  // namespace

std::optional<UtcDateTime> parse_bar_time(std::string_view text, std::string& error, bool bare_dates) {
  if (const std::optional<std::chrono::year_month_day> date = bare_date(text)) {
    if (!bare_dates) {
      error = kBareDateRefused;
      return std::nullopt;
    }
    if (!date->ok()) {
      error = "no such date";
      return std::nullopt;
    }
    const std::optional<UtcDateTime> time =
        utc_from_unix_seconds(std::chrono::sys_days(*date).time_since_epoch().count() * std::int64_t{86'400});
    if (!time) error = "date out of the supported range";
    return time;
  }
  // YYYY-MM-DDTHH:MM:SS is 19 bytes; the offset follows.
  const int year = read_digits(text, 0, 4);
  const int month = read_digits(text, 5, 2);
  const int day = read_digits(text, 8, 2);
  const int hour = read_digits(text, 11, 2);
  const int minute = read_digits(text, 14, 2);
  const int second = read_digits(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || text[4] != '-' ||
      text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text.size() < 20) {
    error = kBarTimeForm;
    return std::nullopt;
  }
  const std::string_view offset = text.substr(19);
  if (offset[0] != '+' && offset[0] != '-') {
    error = kBarTimeForm;
    return std::nullopt;
  }
  const int offset_hours = read_digits(offset, 1, 2);
  int offset_minutes = -1;
  if (offset.size() == 5) {
    offset_minutes = read_digits(offset, 3, 2);
  } else if (offset.size() == 6 && offset[3] == ':') {
    offset_minutes = read_digits(offset, 4, 2);
  }
  if (offset_hours < 0 || offset_minutes < 0) {
    error = kBarTimeForm;
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) {
    error = "no such date";
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 59) {
    error = "time of day out of range";
    return std::nullopt;
  }
  if (offset_hours > 23 || offset_minutes > 59) {
    error = "UTC offset out of range";
    return std::nullopt;
  }
  const int sign = offset[0] == '-' ? -1 : 1;
  const std::int64_t seconds = std::chrono::sys_days(date).time_since_epoch().count() * std::int64_t{86'400} +
                               hour * 3600 + minute * 60 + second -
                               sign * (offset_hours * 3600 + offset_minutes * 60);
  const std::optional<UtcDateTime> time = utc_from_unix_seconds(seconds);
  if (!time) error = "date out of the supported range";
  return time;
}

std::optional<double> parse_decimal_float(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "cannot parse float from empty string";
    return std::nullopt;
  }
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double value = 0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_case(body, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal_literal(body)) {
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec != std::errc() || end != body.data() + body.size()) {
      error = "number out of range";
      return std::nullopt;
    }
  } else {
    error = "invalid float literal";
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::int64_t> parse_signed_integer(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return std::nullopt;
  }
  std::string_view digits = text;
  const bool negative = digits[0] == '-';
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) {
    error = "invalid digit found in string";
    return std::nullopt;
  }
  for (const char c : digits) {
    if (!is_digit(c)) {
      error = "invalid digit found in string";
      return std::nullopt;
    }
  }
  // Parsed with the sign so that the most negative value fits.
  std::string_view signed_text = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) {
    error = negative ? "number too small to fit in target type" : "number too large to fit in target type";
    return std::nullopt;
  }
  return value;
}

std::optional<UtcDateTime> BarFieldParser::time(std::string_view text, std::string& error) {
  // YYYY-MM-DDTHH:MM:SS then the offset: in the month and at the offset of
  // the last time parsed in full only the day and the time of day are new.
  if (known_ && text.size() == 19 + offset_size_ && std::memcmp(text.data(), month_, 8) == 0 &&
      std::memcmp(text.data() + 19, offset_, offset_size_) == 0 && text[10] == 'T' && text[13] == ':' &&
      text[16] == ':') {
    const int day = read_digits(text, 8, 2);
    const int hour = read_digits(text, 11, 2);
    const int minute = read_digits(text, 14, 2);
    const int second = read_digits(text, 17, 2);
    if (day >= 1 && day <= days_in_month_ && hour >= 0 && minute >= 0 && second >= 0 && hour <= 23 &&
        minute <= 59 && second <= 59) {
      if (const std::optional<UtcDateTime> time = utc_from_unix_seconds(
              month_start_ + std::int64_t{day - 1} * 86'400 + hour * 3600 + minute * 60 + second)) {
        return time;
      }
    }
  }
  const std::optional<UtcDateTime> time = parse_bar_time(text, error, bare_dates_);
  if (time && text.size() >= 19 && text.size() - 19 <= sizeof offset_) {
    std::memcpy(month_, text.data(), 8);
    offset_size_ = text.size() - 19;
    std::memcpy(offset_, text.data() + 19, offset_size_);
    const int day = read_digits(text, 8, 2);
    const int time_of_day = read_digits(text, 11, 2) * 3600 + read_digits(text, 14, 2) * 60 + read_digits(text, 17, 2);
    month_start_ = unix_seconds(*time) - time_of_day - std::int64_t{day - 1} * 86'400;
    const std::chrono::year_month_day_last last{std::chrono::year{read_digits(text, 0, 4)} /
                                                std::chrono::month{static_cast<unsigned>(read_digits(text, 5, 2))} /
                                                std::chrono::last};
    days_in_month_ = static_cast<int>(static_cast<unsigned>(last.day()));
    known_ = true;
  }
  return time;
}

std::optional<double> BarFieldParser::price(std::string_view text, std::string& error) {
  // Prices are mostly a few digits and a point. With at most 15 digits the
  // digits make an integer below 2^53 and the point a power of ten up to
  // 10^15, both exact doubles, so their quotient is the correctly rounded
  // value of the text: the value from_chars gives.
  {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    const bool negative = i == 1;
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t decimals = 0;
    bool point = false;
    bool plain = true;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (is_digit(c)) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        ++digits;
        if (point) ++decimals;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        plain = false;
        break;
      }
    }
    if (plain && digits > 0 && digits <= 15) {
      const double value = static_cast<double>(mantissa) / kPowers[decimals];
      return negative ? -value : value;
    }
  }
  // A number that starts with a digit or a point (after a minus) and that
  // from_chars reads to its end is a decimal literal, and parse_decimal_float
  // would give the same value; everything else goes there.
  if (!text.empty()) {
    const char first = text[0];
    const bool plain = is_digit(first) || first == '.' ||
                       (first == '-' && text.size() > 1 && (is_digit(text[1]) || text[1] == '.'));
    if (plain) {
      double value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size()) return value;
    }
  }
  return parse_decimal_float(text, error);
}

std::optional<std::int64_t> BarFieldParser::volume(std::string_view text, std::string& error) {
  if (!text.empty() && (is_digit(text[0]) || (text[0] == '-' && text.size() > 1 && is_digit(text[1])))) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) return value;
  }
  return parse_signed_integer(text, error);
}

}  // namespace zir::history
