// The calendar fields of the bar dates, the bar dates themselves, the bar
// positions, the bar interval and the clock.
#include <chrono>
#include <cstdio>
#include <string>

#include "zir/context/bar_columns.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/datetime/civil_time.h"
#include "zir/functions/datetime/datetime_handlers.h"

namespace zir::datetime_fns {
namespace {

constexpr const char* kNoData = "No current ticker data";
// Unix seconds of 1900-01-01 00:00:00 UTC.
constexpr std::int64_t kEpoch1900 = -2208988800;

// Callers run this before require_data, so a stray argument is reported whatever the state of the
// bar data.
void expect_no_arguments(std::span<const Value> arguments, const char* name) {
  if (!arguments.empty()) throw InterpreterError::invalid_args(name, "Expected no arguments");
}

// One i64 array of the dates' shape, each non-zero date mapped by `field`;
// a slot holding 0 (no bar) gives 0.
template <class Field>
Value map_bar_dates(CallContext& call, std::span<const Value> arguments, const char* name, Field field) {
  expect_no_arguments(arguments, name);
  const Array& dates = call.data().require_data(kNoData).dates;
  const std::span<const std::int64_t> in = dates.values<std::int64_t>();
  ArrayBuilder<std::int64_t> out(dates.shape());
  std::int64_t* result = out.data();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::int64_t v = in[i];
    // The zero test must come before the conversion: to_civil would accept 0 as 1970-01-01, and an
    // empty slot would show up as day 1 of month 1.
    if (v == 0) {
      result[i] = 0;
      continue;
    }
    const std::optional<civil::DateTime> time = civil::to_civil(v);
    // The first date outside the calendar ends the call, and the fields worked out so far are
    // dropped.
    if (!time) throw InterpreterError::runtime("Invalid timestamp");
    result[i] = field(*time, v);
  }
  return Value(std::move(out).build());
}

// The same for members that need only the time of day (or the value
// itself): no calendar date is worked out, the range is still checked.
template <class Field>
Value map_bar_times(CallContext& call, std::span<const Value> arguments, const char* name, Field field) {
  expect_no_arguments(arguments, name);
  const Array& dates = call.data().require_data(kNoData).dates;
  const std::span<const std::int64_t> in = dates.values<std::int64_t>();
  ArrayBuilder<std::int64_t> out(dates.shape());
  std::int64_t* result = out.data();
  // Without a branch that leaves the loop, so that it vectorises; a date
  // outside the calendar is reported after it.
  bool outside = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::int64_t v = in[i];
    outside |= v != 0 && !civil::in_range(v);
    // The remainder takes the sign of v, so instants before 1970 need a day added: -1 becomes
    // 86399, which is 23:59:59 of the day before.
    std::int64_t second = v % civil::kSecondsPerDay;
    second += second < 0 ? civil::kSecondsPerDay : 0;
    // The field is worked out even for a date already found to be outside the calendar, so a field
    // passed here must be well defined for every i64 value and must not throw for a bad one.
    result[i] = v == 0 ? 0 : field(second, v);
  }
  if (outside) throw InterpreterError::runtime("Invalid timestamp");
  return Value(std::move(out).build());
}

// Packs a date as yymmdd in decimal: 2024-03-05 gives 240305. Leading zeros vanish, so 2000-01-02
// gives 102, and years a century apart give the same number.
std::int64_t date_number(const civil::DateTime& t) {
  // The year enters by its last two digits (1999 -> 99, 2000 -> 0).
  std::int64_t yy = t.date.year % 100;
  // The remainder of a negative year is negative; year -1 becomes 99. This keeps the number
  // non-negative, as the DATE and DATENUM rows of the family's table declare.
  if (yy < 0) yy += 100;
  return yy * 10000 + t.date.month * 100 + t.date.day;
}

// Packs a time of day as hhmmss in decimal: 34200 seconds, 09:30:00, gives 93000. Expects 0 to
// 86399, which both callers supply.
std::int64_t time_number(std::int64_t second_of_day) {
  return second_of_day / 3600 * 10000 + second_of_day / 60 % 60 * 100 + second_of_day % 60;
}

// The remainder by 100 holds the text to two characters, so it fits the buffer with its
// terminator.
std::string two_digits(unsigned value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
  return buffer;
}

// "%Y": at least four digits, a sign before negative years.
std::string year_text(std::int64_t year) {
  char buffer[24];
  // The sign is written apart from the digits because the width in %04lld would count it: -5 gives
  // -0005 here, where the plain format would give -005.
  std::snprintf(buffer, sizeof buffer, year < 0 ? "-%04lld" : "%04lld",
                static_cast<long long>(year < 0 ? -year : year));
  return buffer;
}

}  // namespace

Value handle_day(CallContext& call, std::span<const Value> arguments) {
  return map_bar_dates(call, arguments, "Day", [](const civil::DateTime& t, std::int64_t) -> std::int64_t {
    return t.date.day;
  });
}

Value handle_month(CallContext& call, std::span<const Value> arguments) {
  return map_bar_dates(call, arguments, "Month", [](const civil::DateTime& t, std::int64_t) -> std::int64_t {
    return t.date.month;
  });
}

Value handle_year(CallContext& call, std::span<const Value> arguments) {
  return map_bar_dates(call, arguments, "Year", [](const civil::DateTime& t, std::int64_t) { return t.date.year; });
}

Value handle_hour(CallContext& call, std::span<const Value> arguments) {
  return map_bar_times(call, arguments, "Hour", [](std::int64_t second, std::int64_t) { return second / 3600; });
}

// Dividing by 60 gives minutes since midnight, and the remainder takes the hours off: 34265 gives
// 571, then 31.
Value handle_minute(CallContext& call, std::span<const Value> arguments) {
  return map_bar_times(call, arguments, "Minute", [](std::int64_t second, std::int64_t) { return second / 60 % 60; });
}

Value handle_second(CallContext& call, std::span<const Value> arguments) {
  return map_bar_times(call, arguments, "Second", [](std::int64_t second, std::int64_t) { return second % 60; });
}

// A date-time value has no fraction of a second; the dates must still lie in
// the calendar like every other member's.
Value handle_millisec(CallContext& call, std::span<const Value> arguments) {
  return map_bar_times(call, arguments, "MilliSec", [](std::int64_t, std::int64_t) -> std::int64_t { return 0; });
}

// Zeros under the same date check as MilliSec; only the name in the errors differs.
Value handle_microsec(CallContext& call, std::span<const Value> arguments) {
  return map_bar_times(call, arguments, "MicroSec", [](std::int64_t, std::int64_t) -> std::int64_t { return 0; });
}

Value handle_datenum(CallContext& call, std::span<const Value> arguments) {
  return map_bar_dates(call, arguments, "DateNum",
                       [](const civil::DateTime& t, std::int64_t) { return date_number(t); });
}

// An alias in full: errors raised through it name DateNum, not Date.
Value handle_date(CallContext& call, std::span<const Value> arguments) { return handle_datenum(call, arguments); }

Value handle_timenum(CallContext& call, std::span<const Value> arguments) {
  return map_bar_times(call, arguments, "TimeNum", [](std::int64_t second, std::int64_t) { return time_number(second); });
}

// Sunday is 0 and Saturday 6, one less than the weekday that Now gives in mode 9.
Value handle_dayofweek(CallContext& call, std::span<const Value> arguments) {
  return map_bar_dates(call, arguments, "DayOfWeek", [](const civil::DateTime& t, std::int64_t) -> std::int64_t {
    return t.weekday();
  });
}

Value handle_dayofyear(CallContext& call, std::span<const Value> arguments) {
  return map_bar_dates(call, arguments, "DayOfYear", [](const civil::DateTime& t, std::int64_t) -> std::int64_t {
    return t.day_of_year();
  });
}

// Needs only the raw value, so it takes the loop without calendar dates. The instant 86400,
// 1970-01-02, gives 25568. Dates a day or more before 1900 give negative counts, and an empty slot
// gives 0 like the other fields.
Value handle_dayssince1900(CallContext& call, std::span<const Value> arguments) {
  // Whole days, truncated toward zero: noon of 1899-12-31 is day 0 too.
  return map_bar_times(call, arguments, "DaysSince1900", [](std::int64_t, std::int64_t v) {
    // Wrapping arithmetic: a value outside the calendar is refused after the
    // loop, and must not overflow on the way.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(kEpoch1900)) /
           civil::kSecondsPerDay;
  });
}

// Hands out the dates as stored: empty slots stay 0, and no date is checked against the calendar,
// unlike in the field handlers.
Value handle_datetime(CallContext& call, std::span<const Value> arguments) {
  expect_no_arguments(arguments, "DateTime");
  return Value(call.data().require_data(kNoData).dates);
}

// Numbers positions and does not look at the dates, so a slot without a bar still gets its index
// where the calendar fields give 0.
Value handle_barindex(CallContext& call, std::span<const Value> arguments) {
  expect_no_arguments(arguments, "BarIndex");
  const BarColumns& bars = call.data().require_data(kNoData);
  const Shape& shape = bars.dates.shape();
  const std::size_t bar_count = bars.bar_count();
  if (shape.rank() < 2) {
    ArrayBuilder<std::int64_t> out(Shape::vector(bar_count));
    for (std::size_t i = 0; i < bar_count; ++i) out.data()[i] = static_cast<std::int64_t>(i);
    return Value(std::move(out).build());
  }
  // Every row of a ticker batch counts its bars from 0.
  ArrayBuilder<std::int64_t> out(shape);
  // Relies on rows lying one after another, each bar_count long: two rows of three bars give 0, 1,
  // 2, 0, 1, 2. With no elements the loop does not run, so a zero bar_count is not divided by.
  for (std::size_t i = 0; i < out.size(); ++i) out.data()[i] = static_cast<std::int64_t>(i % bar_count);
  return Value(std::move(out).build());
}

// The arguments are not looked at: Interval(5) is Interval().
Value handle_interval(CallContext& call, std::span<const Value>) {
  const BarSize size = call.data().require_data(kNoData).bar_size;
  switch (size.kind()) {
    case BarSize::Kind::Minute1: return Value(std::int64_t{60});
    case BarSize::Kind::Minute5: return Value(std::int64_t{300});
    case BarSize::Kind::Minute15: return Value(std::int64_t{900});
    case BarSize::Kind::Minute30: return Value(std::int64_t{1800});
    // The sizes with a count scale their unit: a count of 10 minutes gives 600.
    case BarSize::Kind::Minutes: return Value(std::int64_t{60} * size.count());
    case BarSize::Kind::Hour1: return Value(std::int64_t{3600});
    case BarSize::Kind::Hour4: return Value(std::int64_t{14400});
    case BarSize::Kind::Hours: return Value(std::int64_t{3600} * size.count());
    case BarSize::Kind::Daily: return Value(std::int64_t{86400});
    case BarSize::Kind::Weekly: return Value(std::int64_t{604800});
    // A month is taken as a flat 30 days, whatever the real length of the months in the data.
    case BarSize::Kind::Monthly: return Value(std::int64_t{2592000});
  }
  // Reached only by a kind the switch does not list, which is treated as daily.
  return Value(std::int64_t{86400});
}

// The mode picks text, a packed number, raw seconds or a single field, so the type of the result
// depends on it. Without an argument mode 0 applies, and arguments after the first are not looked
// at.
Value handle_now(CallContext&, std::span<const Value> arguments) {
  std::int64_t mode = 0;
  if (!arguments.empty()) {
    (void)whole_number_argument(arguments[0], "Now", "format");
    const std::int64_t* given = arguments[0].get_if<std::int64_t>();
    if (given == nullptr) throw InterpreterError::invalid_args("Now", "Expected integer format parameter");
    mode = *given;
  }
  // This check lets the switch below use its default label for mode 10 alone.
  if (mode < 0 || mode > 10) throw InterpreterError::invalid_args("Now", "Invalid format parameter (must be 0-10)");

  // The clock is read once and every part is taken from this value, so date and time cannot fall
  // on different sides of midnight. Fractions of a second are dropped.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::int64_t seconds = now.time_since_epoch().count();
  const std::optional<civil::DateTime> t = civil::to_civil(seconds);
  if (!t) throw InterpreterError::runtime("Invalid timestamp");
  const std::string date = year_text(t->date.year) + "-" + two_digits(t->date.month) + "-" + two_digits(t->date.day);
  const std::string time = two_digits(t->hour()) + ":" + two_digits(t->minute()) + ":" + two_digits(t->second());
  switch (mode) {
    case 0: return Value(date + " " + time);
    case 1: return Value(date);
    case 2: return Value(time);
    // Modes 3 and 4 pack their numbers as DateNum and TimeNum do, so results can be compared
    // directly with those of the bars.
    case 3: return Value(date_number(*t));
    case 4: return Value(time_number(t->second_of_day));
    case 5: return Value(seconds);
    case 6: return Value(std::int64_t{t->date.day});
    case 7: return Value(std::int64_t{t->date.month});
    case 8: return Value(t->date.year);
    case 9: return Value(std::int64_t{t->weekday()} + 1);  // Sunday 1 to Saturday 7
    default: return Value(std::int64_t{t->day_of_year()});
  }
}

}  // namespace zir::datetime_fns
