/*
 * Turns the text of a bar file's fields into UTC seconds, doubles and 64-bit integers, refusing
 * text that does not fit the accepted form to its last byte. The free parsers judge a field
 * strictly and put the reason in `error` when they return nothing. The BarFieldParser methods sit
 * on top of them: numbers go through a quicker attempt first and reach the strict parsers when
 * that does not settle them. A time that parses with a time of day also leaves its bytes and its
 * month in the parser's members, so one parser carries state from field to field.
 */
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
  // Text that is too short gives the same -1 as a character that is no digit, so callers can ask
  // for digits at fixed positions without checking the length first.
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
  // Refuses "." and "e5", while "5." and ".5" pass: the digits may stand on either side of the
  // point.
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // An exponent mark needs a digit after it, so "1e" and "1e+" are refused.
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
  // Only the form is settled here: "2024-02-30" comes back as a value whose ok() is false, which
  // lets the caller report "no such date" rather than a wrong form.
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
    // Days since 1970 times 86,400: 2024-03-01 is day 19,783, so its midnight is 1,709,251,200.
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
  // The order matters: `second` is non-negative only when the text has at least 19 bytes, so the
  // separators are indexed only after the digit tests have proved the length. The size test at the
  // end makes sure that at least one byte of offset follows.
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
  // The offset is either +HHMM or +HH:MM. Any other length leaves the minutes at -1 and is refused
  // below, so a time that gets through has exactly 24 or 25 bytes.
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
  // Checked before the conversion to sys_days, which gives a meaningful day count only for a real
  // month.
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
  // The offset is subtracted to reach UTC. For 09:30:00-0500 the sign is -1, so 34,200 + 18,000 =
  // 52,200 seconds, which is 14:30 UTC.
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
    // from_chars alone would be too lenient, since it also takes a minus sign and forms such as
    // "nan(x)". With the literal checked first, "+-5" is already refused and a failure here means
    // a value a double cannot hold, such as 1e400.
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
  // Also catches a second sign, as in "+-5", which from_chars would otherwise read as -5.
  for (const char c : digits) {
    if (!is_digit(c)) {
      error = "invalid digit found in string";
      return std::nullopt;
    }
  }
  // Parsed with the sign so that the most negative value fits.
  std::string_view signed_text = negative ? text : digits;
  std::int64_t value = 0;
  // from_chars takes a minus but no plus, hence the plus is left off. Every character is a known
  // digit by now, so a failure can only be one of range.
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) {
    error = negative ? "number too small to fit in target type" : "number too large to fit in target type";
    return std::nullopt;
  }
  return value;
}

bool BarFieldParser::seconds_in_full(std::string_view text, std::int64_t& utc, std::string& error) {
  const std::optional<UtcDateTime> time = parse_bar_time(text, error, bare_dates_);
  // A time that fails to parse returns before any member changes, so the one remembered earlier
  // stays in force.
  if (!time) return false;
  utc = unix_seconds(*time);
  // A time with a time of day (24 or 25 bytes with its offset) becomes the
  // one the next ones are read against.
  if (text.size() == 24 || text.size() == 25) {
    const int day = read_digits(text, 8, 2);
    const int time_of_day = read_digits(text, 11, 2) * 3600 + read_digits(text, 14, 2) * 60 + read_digits(text, 17, 2);
    const std::chrono::year_month_day_last last{std::chrono::year{read_digits(text, 0, 4)} /
                                                std::chrono::month{static_cast<unsigned>(read_digits(text, 5, 2))} /
                                                std::chrono::last};
    // The UTC instant of local midnight on the first of the month, with the offset already in it.
    // For 2024-03-15T09:30:00-0500, taking away 34,200 seconds and 14 days leaves 2024-03-01T05:00
    // UTC.
    month_start_ = utc - time_of_day - std::int64_t{day - 1} * 86'400;
    days_in_month_ = static_cast<int>(static_cast<unsigned>(last.day()));
    // True when both the first and the last second of this month convert, and so every second
    // between them at this offset lies in the supported range.
    known_ = utc_from_unix_seconds(month_start_).has_value() &&
             utc_from_unix_seconds(month_start_ + std::int64_t{days_in_month_} * 86'400 - 1).has_value();
    size_ = text.size();
    // Three words cover bytes 0 to 23. `end_` is the last eight bytes: the same as `tail_` for 24
    // bytes, one byte further on for 25.
    head_ = load8(text.data());
    middle_ = load8(text.data() + 8);
    tail_ = load8(text.data() + 16);
    end_ = load8(text.data() + size_ - 8);
    // The seconds' digits are bytes 17 and 18: bytes 1-2 of the last word
    // of 24 bytes, 0-1 of one of 25.
    end_fixed_ = size_ == 24 ? kTailFixed : 0xFFFFFFFFFFFF0000ULL;
    // Bytes 10 to 17, from the "T" to the first digit of the seconds. Together with `clock_end_`
    // they hold the whole time of day and offset, without the date.
    clock_ = load8(text.data() + 10);
    clock_end_ = end_;
    time_of_day_ = time_of_day;
  }
  return true;
}

bool BarFieldParser::price_in_full(std::string_view text, double& value, std::string& error) {
  // A number that starts with a digit or a point (after a minus) and that
  // from_chars reads to its end is a decimal literal, and parse_decimal_float
  // would give the same value; everything else goes there.
  if (!text.empty()) {
    const char first = text[0];
    const bool plain = is_digit(first) || first == '.' ||
                       (first == '-' && text.size() > 1 && (is_digit(text[1]) || text[1] == '.'));
    if (plain) {
      // On false, `value` may still have been written: "1.5x" stores 1.5 before the leftover "x"
      // is noticed. It counts only when the result is true.
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size()) return true;
    }
  }
  const std::optional<double> parsed = parse_decimal_float(text, error);
  if (parsed) value = *parsed;
  return parsed.has_value();
}

bool BarFieldParser::price_taking_form(std::string_view text, double& value, std::string& error, PriceForm& form) {
  // The form is taken only from text that plain_price accepts. A price that needs the full route
  // leaves `form` as it was.
  if (!plain_price(text, value)) return price_in_full(text, value, error);
  take_form(text, form);
  return true;
}

bool BarFieldParser::volume_taking_form(std::string_view text, std::int64_t& value, std::string& error,
                                        VolumeForm& form) {
  if (!plain_count(text, value)) return volume_in_full(text, value, error);
  take_form(text, form);
  return true;
}

bool BarFieldParser::volume_in_full(std::string_view text, std::int64_t& value, std::string& error) {
  // A leading plus, an empty field or a stray character goes on to parse_signed_integer, which
  // accepts "+100" and words the error for the rest.
  if (!text.empty() && (is_digit(text[0]) || (text[0] == '-' && text.size() > 1 && is_digit(text[1])))) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) return true;
  }
  const std::optional<std::int64_t> parsed = parse_signed_integer(text, error);
  if (parsed) value = *parsed;
  return parsed.has_value();
}

}  // namespace zir::history
