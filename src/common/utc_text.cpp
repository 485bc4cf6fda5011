#include "common/utc_text.h"

#include <cstdint>
#include <cstring>

namespace quenlor {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// `width` decimal digits of `value` (leading zeros included), the last
// digit first.
char* put_digits(char* out, std::uint64_t value, int width) noexcept {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// The text up to its zone, written at `out` (at most 29 characters);
// returns its end.
char* put_local_part(char* out, UtcNanos time) noexcept {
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
  // Every year of the span has four digits.
  char* o = put_digits(out, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  *o++ = '-';
  o = put_digits(o, static_cast<unsigned>(date.month()), 2);
  *o++ = '-';
  o = put_digits(o, static_cast<unsigned>(date.day()), 2);
  *o++ = 'T';
  const auto seconds = static_cast<std::uint64_t>(second_of_day);
  o = put_digits(o, seconds / 3600, 2);
  *o++ = ':';
  o = put_digits(o, seconds / 60 % 60, 2);
  *o++ = ':';
  o = put_digits(o, seconds % 60, 2);
  if (fraction != 0) {
    const auto part = static_cast<std::uint64_t>(fraction);
    *o++ = '.';
    if (part % 1'000'000 == 0) {
      o = put_digits(o, part / 1'000'000, 3);
    } else if (part % 1'000 == 0) {
      o = put_digits(o, part / 1'000, 6);
    } else {
      o = put_digits(o, part, 9);
    }
  }
  return o;
}

}  // namespace

void append_rfc3339_utc(std::string& out, UtcNanos time) {
  char text[32];
  char* end = put_local_part(text, time);
  *end++ = 'Z';
  out.append(text, end);
}

std::string rfc3339_with_offset(UtcNanos time) {
  std::string out;
  append_rfc3339_with_offset(out, time);
  return out;
}

void append_rfc3339_with_offset(std::string& out, UtcNanos time) {
  char text[kRfc3339Capacity];
  out.append(text, write_rfc3339_with_offset(text, time));
}

std::size_t write_rfc3339_with_offset(char* out, UtcNanos time) noexcept {
  char* end = put_local_part(out, time);
  std::memcpy(end, "+00:00", 6);
  return static_cast<std::size_t>(end + 6 - out);
}

std::string rfc3339_now_with_offset() {
  return rfc3339_with_offset(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace quenlor
