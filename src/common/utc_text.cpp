#include "common/utc_text.h"

#include <cstdint>

namespace quenlor {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

void append_digits(std::string& out, std::int64_t value, int width) {
  char buffer[20];
  for (int i = width - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, static_cast<std::size_t>(width));
}

// The text up to its zone.
void append_local_part(std::string& out, UtcNanos time) {
  // Split in whole numbers rather than through chrono's floor to days: the
  // start of the first day of the span (1677-09-21T00:00:00Z) lies before
  // the earliest instant, so converting it back to nanoseconds overflows.
  const std::int64_t nanos = time.time_since_epoch().count();
  std::int64_t whole = nanos / kNanosPerSecond;
  std::int64_t fraction = nanos % kNanosPerSecond;
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --whole;
  }
  std::int64_t day_number = whole / 86'400;
  std::int64_t second_of_day = whole % 86'400;
  if (second_of_day < 0) {
    second_of_day += 86'400;
    --day_number;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(day_number))};
  append_digits(out, static_cast<int>(date.year()), 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  append_digits(out, second_of_day / 3600, 2);
  out.push_back(':');
  append_digits(out, second_of_day / 60 % 60, 2);
  out.push_back(':');
  append_digits(out, second_of_day % 60, 2);
  if (fraction != 0) {
    out.push_back('.');
    if (fraction % 1'000'000 == 0) {
      append_digits(out, fraction / 1'000'000, 3);
    } else if (fraction % 1'000 == 0) {
      append_digits(out, fraction / 1'000, 6);
    } else {
      append_digits(out, fraction, 9);
    }
  }
}

}  // namespace

void append_rfc3339_utc(std::string& out, UtcNanos time) {
  append_local_part(out, time);
  out.push_back('Z');
}

std::string rfc3339_with_offset(UtcNanos time) {
  std::string out;
  append_rfc3339_with_offset(out, time);
  return out;
}

void append_rfc3339_with_offset(std::string& out, UtcNanos time) {
  append_local_part(out, time);
  out.append("+00:00");
}

std::string rfc3339_now_with_offset() {
  return rfc3339_with_offset(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace quenlor
