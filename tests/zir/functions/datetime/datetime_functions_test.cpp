// The date and time built-ins: calendar fields in UTC, the number forms of
// dates and times, the clock, the bar interval, Lookup, BeginValue and
// EndValue, and date-time arithmetic, each with its errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <regex>

#include "../builtin_call_fixture.h"
#include "zir/functions/datetime/civil_time.h"
#include "zir/functions/datetime/datetime_handlers.h"

namespace zir::testing {
namespace {

using namespace datetime_fns;

// 2024-03-15 14:30:45 UTC, a Friday.
constexpr std::int64_t kFriday = 1710513045;
constexpr std::int64_t kDay = 86400;

// Builds a Unix time from calendar fields. For 2024-03-15 14:30:45 that is 19797 days * 86400 +
// 52245 = 1710513045, which is kFriday.
std::int64_t utc(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                 unsigned second = 0) {
  return civil::days_from_civil(year, month, day) * kDay + hour * 3600 + minute * 60 + second;
}

// Records a failure for a value of another kind and returns -999, so the test goes on to its
// comparison instead of dereferencing a null pointer.
std::int64_t integer_of(const Value& value) {
  const std::int64_t* integer = value.get_if<std::int64_t>();
  EXPECT_NE(integer, nullptr) << value.debug_string();
  return integer != nullptr ? *integer : -999;
}

TEST(CivilTime, RoundTripsEveryDayOfFourCenturiesAndKnowsTheCalendarsEdges) {
  // Converted once and then only incremented in step with the calendar loops. One wrong month
  // length or leap year would shift every later day and show up at once.
  std::int64_t days = civil::days_from_civil(1800, 1, 1);
  for (int year = 1800; year < 2200; ++year) {
    for (unsigned month = 1; month <= 12; ++month) {
      for (unsigned day = 1; day <= civil::days_in_month(year, month); ++day, ++days) {
        const civil::Date date = civil::civil_from_days(days);
        // ASSERT stops at the first mismatch; EXPECT could report well over a hundred thousand of
        // them.
        ASSERT_TRUE(date.year == year && date.month == month && date.day == day) << days;
      }
    }
  }
  EXPECT_EQ(utc(1970, 1, 1), 0);
  EXPECT_EQ(utc(1900, 1, 1), -2208988800);
  // The limits are inclusive: each converts, while one second beyond it yields nothing. The
  // smallest 64-bit value is tried too, where careless arithmetic would overflow.
  EXPECT_TRUE(civil::to_civil(civil::kMaxSeconds));
  EXPECT_FALSE(civil::to_civil(civil::kMaxSeconds + 1));
  EXPECT_TRUE(civil::to_civil(civil::kMinSeconds));
  EXPECT_FALSE(civil::to_civil(civil::kMinSeconds - 1));
  EXPECT_FALSE(civil::to_civil(std::numeric_limits<std::int64_t>::min()));
  // Far years take the calendar's own conversion: the same dates.
  const civil::DateTime last = *civil::to_civil(civil::kMaxSeconds);
  EXPECT_TRUE(last.date.year == 262143 && last.date.month == 12 && last.date.day == 31 && last.hour() == 23);
  const civil::DateTime first = *civil::to_civil(civil::kMinSeconds);
  EXPECT_TRUE(first.date.year == -262144 && first.date.month == 1 && first.date.day == 1);
  // Years on both sides of the 16-bit range, and one far beyond it, where a narrow year type would
  // break.
  for (const int year : {-32768, -32767, 32767, 32768, 100000}) {
    // Picks February 29 when the year divides by 4 and the 28th otherwise. That short rule is
    // enough here because the only century year in the list, 100000, also divides by 400.
    const civil::DateTime t = *civil::to_civil(utc(year, 2, 29 - (year % 4 != 0), 6));
    EXPECT_TRUE(t.date.year == year && t.date.month == 2 && t.date.day == (year % 4 != 0 ? 28u : 29u)) << year;
  }
  // One second before the epoch must fall on the previous day at 23:59:59, so the division into
  // days has to round down, not toward zero.
  const civil::DateTime before_epoch = *civil::to_civil(-1);
  EXPECT_EQ(before_epoch.date.year, 1969);
  EXPECT_EQ(before_epoch.second_of_day, 86399);
  EXPECT_EQ(before_epoch.weekday(), 3u) << "1969-12-31 was a Wednesday";
}

// One real bar sits behind two empty slots, and each field must give 0 for the slots. The day of
// the year is 31 + 29 + 15 = 75, and the days since 1900 are 19797 + 25567 = 45364.
TEST(CalendarFunctions, GiveEveryFieldOfABarInUtcAndZeroForEmptySlots) {
  struct Case {
    BuiltinHandler handler;
    std::int64_t expected;
  };
  const Case cases[] = {
      {handle_day, 15},         {handle_month, 3},         {handle_year, 2024},        {handle_hour, 14},
      {handle_minute, 30},      {handle_second, 45},       {handle_millisec, 0},       {handle_microsec, 0},
      {handle_datenum, 240315}, {handle_date, 240315},     {handle_timenum, 143045},   {handle_dayofweek, 5},
      {handle_dayofyear, 75},   {handle_dayssince1900, 45364},
  };
  HandlerCall call(bars_at({0, 0, kFriday}));
  for (const Case& c : cases) {
    const Value result = call(c.handler, {});
    EXPECT_EQ(i64_elements(result), (std::vector<std::int64_t>{0, 0, c.expected})) << result.debug_string();
  }
  // A bar at midnight has time number 0, not an empty slot's 0 by accident.
  HandlerCall midnight(bars_at({utc(2024, 3, 15)}));
  // Time number 0 alone would not distinguish midnight from an empty slot, so the day is checked
  // as well: 15 shows that the bar was read.
  EXPECT_EQ(i64_elements(midnight(handle_timenum, {})), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(i64_elements(midnight(handle_day, {})), (std::vector<std::int64_t>{15}));
}

// The date number keeps two digits of the year, so 2000-01-01 is 0 * 10000 + 1 * 100 + 1 = 101,
// smaller than 991231 for the day before. Date numbers therefore do not sort across a century.
TEST(CalendarFunctions, NumberFormsAcrossCenturiesWeekdaysAndDayCounts) {
  struct Case {
    std::int64_t time;
    BuiltinHandler handler;
    std::int64_t expected;
  };
  const Case cases[] = {
      {utc(1999, 12, 31), handle_datenum, 991231},
      {utc(2000, 1, 1), handle_datenum, 101},
      {utc(2024, 3, 17), handle_dayofweek, 0},  // Sunday
      {utc(2024, 3, 16), handle_dayofweek, 6},  // Saturday
      {utc(2024, 12, 31), handle_dayofyear, 366},
      {utc(2023, 12, 31), handle_dayofyear, 365},
      {utc(1900, 1, 1), handle_dayssince1900, 0},
      {utc(1970, 1, 1, 12), handle_dayssince1900, 25567},
      {utc(1899, 12, 31, 12), handle_dayssince1900, 0},  // truncated toward zero
      {utc(1899, 12, 31), handle_dayssince1900, -1},
      {utc(1969, 12, 31, 23, 59, 59), handle_hour, 23},
      {utc(1969, 12, 31, 23, 59, 59), handle_year, 1969},
      {utc(9, 7, 4, 9, 30), handle_timenum, 93000},
      {utc(1905, 6, 1), handle_datenum, 50601},
  };
  for (const Case& c : cases) {
    HandlerCall call(bars_at({c.time}));
    EXPECT_EQ(i64_elements(call(c.handler, {})), (std::vector<std::int64_t>{c.expected})) << c.time;
  }
}

// The expected lists hold the rows one after the other. The position restarts at 0 in the second
// row and counts the empty slot at the start of the first.
TEST(CalendarFunctions, KeepTheShapeOfATickerBatchAndCountBarsPerRow) {
  HandlerCall call(batch_at({{0, kFriday, kFriday + kDay}, {kFriday, kFriday + kDay, kFriday + 2 * kDay}}));
  const Value days = call(handle_day, {});
  EXPECT_EQ(days.get_if<Array>()->shape(), (Shape{2, 3}));
  EXPECT_EQ(i64_elements(days), (std::vector<std::int64_t>{0, 15, 16, 15, 16, 17}));
  const Value index = call(handle_barindex, {});
  EXPECT_EQ(index.get_if<Array>()->shape(), (Shape{2, 3}));
  EXPECT_EQ(i64_elements(index), (std::vector<std::int64_t>{0, 1, 2, 0, 1, 2}));

  HandlerCall single(bars_at({kFriday, kFriday + 60, 0}));
  // An empty slot at the end has a position like any other bar.
  EXPECT_EQ(i64_elements(single(handle_barindex, {})), (std::vector<std::int64_t>{0, 1, 2}));
  const Value dates = single(handle_datetime, {});
  // Equal addresses show that no copy is made, so the result shares its storage with the context's
  // dates.
  EXPECT_EQ(dates.get_if<Array>()->raw_data(), single.context().data().current_data()->dates.raw_data())
      << "DateTime hands out the bar dates themselves";
}

// Covers three refusals: no bars at all, an argument where none is taken, and a bar date the
// calendar cannot hold.
TEST(DateAndTimeFunctions, ThatReadTheBarsNeedThemAndTakeNoArguments) {
  const BuiltinHandler reading_bars[] = {
      handle_day,      handle_month,    handle_year,      handle_hour,      handle_minute,
      handle_second,   handle_millisec, handle_microsec,  handle_datenum,   handle_date,
      handle_timenum,  handle_dayofweek, handle_dayofyear, handle_dayssince1900, handle_datetime,
      handle_barindex, handle_interval,
  };
  HandlerCall none;
  for (const BuiltinHandler handler : reading_bars)
    EXPECT_EQ(error_text([&] { return none(handler, {}); }), "Runtime error: No current ticker data");
  // Tested apart from the list because Lookup takes an argument; without one it would not show the
  // missing bars.
  EXPECT_EQ(error_text([&] { return none(handle_lookup, {Value(5)}); }), "Runtime error: No current ticker data");

  struct Named {
    BuiltinHandler handler;
    const char* name;
  };
  // The printed name belongs to the handler and can differ from the handler's own: handle_date
  // reports itself as DateNum.
  const Named named[] = {{handle_dayofweek, "DayOfWeek"}, {handle_date, "DateNum"}, {handle_millisec, "MilliSec"},
                         {handle_datetime, "DateTime"},   {handle_barindex, "BarIndex"}, {handle_dayssince1900, "DaysSince1900"}};
  HandlerCall call(bars_at({kFriday}));
  for (const Named& n : named) {
    EXPECT_EQ(error_text([&] { return call(n.handler, {Value(1)}); }),
              std::string("Invalid arguments for function ") + n.name + ": Expected no arguments");
  }
  // A bar date outside the calendar is not a date.
  for (const std::int64_t outside : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    // The first bar is valid, so this also shows that one bad date fails the whole call instead of
    // yielding a partial array.
    HandlerCall far(bars_at({kFriday, outside}));
    for (const BuiltinHandler handler : {handle_year, handle_hour, handle_dayssince1900, handle_timenum})
      EXPECT_EQ(error_text([&] { return far(handler, {}); }), "Runtime error: Invalid timestamp") << outside;
  }
}

// A month counts as 30 days: 30 * 86400 = 2592000. The second call passes numbers and a string,
// none of which is looked at.
TEST(Interval, GivesTheBarSizeInSecondsAndIgnoresItsArguments) {
  struct Case {
    BarSize size;
    std::int64_t seconds;
  };
  const Case cases[] = {{BarSize::minutes(3), 180},         {BarSize(BarSize::Kind::Minute30), 1800},
                        {BarSize::hours(2), 7200},          {BarSize(BarSize::Kind::Hour4), 14400},
                        {BarSize(BarSize::Kind::Daily), 86400}, {BarSize(BarSize::Kind::Weekly), 604800},
                        {BarSize(BarSize::Kind::Monthly), 2592000}};
  for (const Case& c : cases) {
    HandlerCall call(bars_at({kFriday}, c.size));
    EXPECT_EQ(integer_of(call(handle_interval, {})), c.seconds) << c.size.diagnostic();
    EXPECT_EQ(integer_of(call(handle_interval, {Value(1), Value(2), Value("x")})), c.seconds);
  }
}

TEST(Now, GivesTheClockInEveryModeAndRefusesOthers) {
  HandlerCall call;
  // Dereferences the string without a check, so it suits only modes 0 to 2, which return text; the
  // other modes tested return integers.
  const auto text = [&](std::int64_t mode) { return *call(handle_now, {Value(mode)}).get_if<std::string>(); };
  EXPECT_TRUE(std::regex_match(*call(handle_now, {}).get_if<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(text(0), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(text(1), std::regex(R"(\d{4}-\d\d-\d\d)")));
  EXPECT_TRUE(std::regex_match(text(2), std::regex(R"(\d\d:\d\d:\d\d)")));
  EXPECT_TRUE(call(handle_now, {Value(0), Value(99)}).is(ValueKind::String)) << "further arguments are ignored";

  // The clock is read first, so the stamp cannot be earlier; the upper bound leaves five seconds
  // for a slow machine.
  const std::int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t stamp = integer_of(call(handle_now, {Value(5)}));
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, before + 5);
  const civil::DateTime t = *civil::to_civil(stamp);
  // Fields of a second call agree unless the day turned in between.
  if (t.second_of_day < 86390) {
    EXPECT_EQ(integer_of(call(handle_now, {Value(8)})), t.date.year);
    EXPECT_EQ(integer_of(call(handle_now, {Value(7)})), t.date.month);
    EXPECT_EQ(integer_of(call(handle_now, {Value(6)})), t.date.day);
    EXPECT_EQ(integer_of(call(handle_now, {Value(9)})), t.weekday() + 1) << "Sunday is 1";
    EXPECT_EQ(integer_of(call(handle_now, {Value(10)})), t.day_of_year());
    // Mode 3 gives a date number, from which the month is taken: 240315 / 100 = 2403, and 2403 %
    // 100 = 3.
    EXPECT_EQ(integer_of(call(handle_now, {Value(3)})) / 100 % 100, t.date.month);
  }
  // The values just outside the accepted range at either end.
  for (const std::int64_t bad : {11, -1})
    EXPECT_EQ(error_text([&] { return call(handle_now, {Value(bad)}); }),
              "Invalid arguments for function Now: Invalid format parameter (must be 0-10)");
  EXPECT_EQ(error_text([&] { return call(handle_now, {Value("0")}); }),
            "Invalid arguments for function Now: Expected integer format parameter");
}

// With bars at 100, 200 and 300, a time of 250 gives 2 for modes 1 and 2 and 1 for modes -1 and
// -2. The pairs part outside the bars: for 50, mode 1 gives the first bar but mode 2 gives Null,
// and for 350, mode -1 gives the last bar but mode -2 gives Null.
TEST(Lookup, FindsABarPositionByDateInEveryMode) {
  struct Case {
    std::int64_t time;
    std::optional<Value> mode;
    std::optional<std::int64_t> expected;  // nothing: Null
  };
  const Case cases[] = {
      {200, std::nullopt, 1}, {250, std::nullopt, std::nullopt}, {250, Value(1), 2},  {250, Value(-1), 1},
      {50, Value(1), 0},      {50, Value(2), std::nullopt},      {350, Value(-1), 2}, {350, Value(-2), std::nullopt},
      {350, Value(1), std::nullopt}, {250, Value(2), 2}, {250, Value(-2), 1}, {50, Value(-1), std::nullopt},
      {200, Value(7), 1},  // an exact match wins whatever the mode
      {250, Value(1.0), std::nullopt}, {250, Value("1"), std::nullopt},  // a mode of another kind: exact only
  };
  HandlerCall call(bars_at({100, 200, 300}));
  for (const Case& c : cases) {
    std::vector<Value> arguments{Value(c.time)};
    if (c.mode) arguments.push_back(*c.mode);
    const Value result = call(handle_lookup, arguments);
    if (c.expected) {
      EXPECT_EQ(integer_of(result), *c.expected) << c.time;
    } else {
      EXPECT_TRUE(result.is_null()) << c.time << " " << result.debug_string();
    }
  }
  // Mode 7 is refused here because 250 has no exact match; with 200 the same mode passes, as the
  // table shows.
  EXPECT_EQ(error_text([&] { return call(handle_lookup, {Value(250), Value(7)}); }),
            "Invalid arguments for function Lookup: Invalid mode (must be -2, -1, 0, 1, or 2)");
  EXPECT_TRUE(call.protocol(handle_lookup, {Value(250), Value(7)}).is_null())
      << "the retry offers the mode as an array, which means an exact match";
  EXPECT_EQ(error_text([&] { return call(handle_lookup, {}); }),
            "Invalid arguments for function Lookup: Expected (datetime, [mode])");
  EXPECT_EQ(error_text([&] { return call(handle_lookup, {Value(1.5)}); }),
            "Invalid arguments for function Lookup: datetime must be a whole number, got 1.5");
  EXPECT_EQ(error_text([&] { return call(handle_lookup, {Value("2024")}); }),
            "Invalid arguments for function Lookup: DateTime must be integer timestamp");

  // Positions are counted from the first real bar, so 100 is at 0 although it sits in slot 2.
  // BarIndex counts the empty slots, so the two do not agree on padded data.
  HandlerCall padded(bars_at({0, 0, 100, 200}));
  EXPECT_EQ(integer_of(padded(handle_lookup, {Value(100)})), 0) << "empty slots do not count";
  HandlerCall empty(bars_at({0, 0}));
  EXPECT_TRUE(empty(handle_lookup, {Value(100), Value(1)}).is_null());
  // The mode is checked even when there is no bar to find, so a bad one is not hidden behind Null.
  EXPECT_EQ(error_text([&] { return empty(handle_lookup, {Value(100), Value(3)}); }),
            "Invalid arguments for function Lookup: Invalid mode (must be -2, -1, 0, 1, or 2)");
}

// Neither function needs bars, so the call has none. Comparing debug text checks the kind as well
// as the value: integer and U8 elements come back as Integer, float elements as Double.
TEST(BeginAndEndValue, TakeTheFirstOrLastElementOrTheNumberItself) {
  HandlerCall call;
  EXPECT_EQ(call(handle_beginvalue, {Value(5)}).debug_string(), "Integer(5)");
  EXPECT_EQ(call(handle_endvalue, {Value(2.5)}).debug_string(), "Double(2.5)");
  const double nan = std::nan("");
  const Value floats(Array::from_list<double>({1.5, 2.5, nan}));
  EXPECT_EQ(call(handle_beginvalue, {floats}).debug_string(), "Double(1.5)");
  EXPECT_TRUE(std::isnan(*call(handle_endvalue, {floats}).get_if<double>())) << "null bars are not skipped";
  EXPECT_EQ(call(handle_beginvalue, {Value(Array::from_list<std::int64_t>({7, 8}))}).debug_string(), "Integer(7)");
  EXPECT_EQ(call(handle_endvalue, {Value(Array::from_list<std::uint8_t>({1, 0}))}).debug_string(), "Integer(0)");
  EXPECT_EQ(call(handle_endvalue, {Value(Array::from_list<float>({1.0F, 0.25F}))}).debug_string(), "Double(0.25)");
  // An empty array has no last element and gives Null instead of an error; an array without
  // dimensions does the same, although it holds a value.
  EXPECT_TRUE(call(handle_endvalue, {Value(Array::zeros(Shape::vector(0), DType::F64))}).is_null());
  EXPECT_TRUE(call(handle_beginvalue, {Value(Array::scalar(1.0))}).is_null());

  EXPECT_EQ(error_text([&] { return call(handle_beginvalue, {Value("x")}); }),
            "Invalid arguments for function BeginValue: Expected array or number");
  EXPECT_EQ(error_text([&] { return call(handle_endvalue, {}); }),
            "Invalid arguments for function EndValue: Expected (array)");
  EXPECT_EQ(error_text([&] { return call(handle_endvalue, {Value(Array::from_list<std::uint32_t>({1}))}); }),
            "Type error: Unsupported array type");
}

TEST(DateTimeAdd, AddsSecondsWeeksAndCalendarMonthsQuartersAndYears) {
  // These codes select calendar steps and are not lengths in seconds: one kWeekly step adds
  // 604800. Codes outside the special set are plain seconds, so 2 times 120 adds 240.
  constexpr std::int64_t kMonthly = 2160001, kQuarterly = 6048001, kYearly = 22896001, kWeekly = 432001;
  struct Case {
    std::int64_t from;
    Value amount;
    std::int64_t code;
    std::int64_t expected;
  };
  const std::int64_t d = kFriday;
  // Month and quarter steps fall back to the last day of a shorter month: January 31 plus one
  // month is February 29 in 2024 and February 28 in 2023, and November 30 plus a quarter is
  // February 28. The time of day is kept. Amounts are cut toward zero, so 1.9 adds one day and
  // -2.9 takes two, and NaN adds nothing.
  const Case cases[] = {
      {1706693400, Value(1), kMonthly, 1709199000},  // 2024-01-31 09:30 -> 2024-02-29 09:30
      {utc(2023, 1, 31, 8), Value(1), kMonthly, utc(2023, 2, 28, 8)},
      {utc(2024, 3, 31), Value(-1), kMonthly, utc(2024, 2, 29)},
      {utc(2024, 3, 15), Value(-3), kMonthly, utc(2023, 12, 15)},
      {utc(2024, 1, 15), Value(-13), kMonthly, utc(2022, 12, 15)},
      {utc(2024, 11, 30), Value(1), kQuarterly, utc(2025, 2, 28)},
      {utc(2024, 2, 29, 12), Value(4), kYearly, utc(2028, 2, 29, 12)},
      {utc(2024, 2, 28), Value(-1), kYearly, utc(2023, 2, 28)},
      {d, Value(1), kWeekly, d + 604800},
      {d, Value(2), 120, d + 240},
      {d, Value(1.9), 86400, d + kDay},
      {d, Value(-2.9), 86400, d - 2 * kDay},
      {d, Value(std::nan("")), 86400, d},
      {d, Value(5), 0, d},
      {0, Value(1), 86400, 86400},  // 0 is the instant 1970-01-01, not an empty slot
  };
  HandlerCall call;
  for (const Case& c : cases)
    EXPECT_EQ(integer_of(call(handle_datetimeadd, {Value(c.from), c.amount, Value(c.code)})), c.expected)
        << c.from << " " << c.amount.debug_string() << " " << c.code;

  // An array is handled element by element, and 0 in it is again the instant 1970-01-01, unlike in
  // the calendar fields, where it marks an empty slot.
  const Value over_array = call(handle_datetimeadd, {Value(Array::from_list<std::int64_t>({0, d})), Value(1), Value(86400)});
  EXPECT_EQ(i64_elements(over_array), (std::vector<std::int64_t>{86400, d + kDay}));
}

// Year steps do not fall back as month steps do: February 29 plus one year is an error. Amounts
// near the 64-bit limit must give the same kind of error instead of wrapping; max / 2 quarters
// would already overflow when turned into months.
TEST(DateTimeAdd, RefusesBadArgumentsAndSumsOutsideTheCalendar) {
  constexpr std::int64_t kMonthly = 2160001, kQuarterly = 6048001, kYearly = 22896001;
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<Value> arguments;
    std::string error;
  };
  const std::string prefix = "Invalid arguments for function DateTimeAdd: ";
  const Case cases[] = {
      {{Value(1), Value(1)}, prefix + "Expected (datetime, amount, interval)"},
      {{Value(1), Value("1"), Value(60)}, prefix + "Amount must be number"},
      {{Value(1), Value(1), Value(60.0)},
       prefix + "Interval must be one of the following: in1Second, in1Minute, in5Minute, in15Minute, inHourly, "
                "inDaily, inWeekly, inMonthly, inQuarterly, inYearly"},
      {{Value("2024"), Value(1), Value(60)}, prefix + "First argument must be datetime or array"},
      {{Value(utc(2024, 2, 29)), Value(1), Value(kYearly)}, "Runtime error: Invalid date after adding years"},
      {{Value(utc(2024, 2, 29)), Value(max), Value(kYearly)}, "Runtime error: Invalid date after adding years"},
      {{Value(utc(2024, 1, 1)), Value(max), Value(kMonthly)}, "Runtime error: Invalid date after adding months"},
      {{Value(utc(2024, 1, 1)), Value(max / 2), Value(kQuarterly)}, "Runtime error: Invalid date after adding quarters"},
      {{Value(utc(2024, 1, 1)), Value(max), Value(60)}, "Runtime error: Invalid date after adding seconds"},
      {{Value(utc(2024, 1, 1)), Value(1e300), Value(1)}, "Runtime error: Invalid date after adding seconds"},
      {{Value(max), Value(1), Value(60)}, "Runtime error: Invalid timestamp"},
  };
  HandlerCall call;
  for (const Case& c : cases)
    EXPECT_EQ(error_text([&] { return call(handle_datetimeadd, c.arguments); }), c.error);

  // Arrays: one-dimensional 64-bit integers only; the first bad element ends the call.
  EXPECT_NE(error_text([&] {
              return call(handle_datetimeadd, {Value(Array::from_list<double>({1.0})), Value(1), Value(60)});
            }).find("dtype mismatch"), std::string::npos);
  EXPECT_NE(error_text([&] {
              return call(handle_datetimeadd, {Value(Array::zeros(Shape{2, 2}, DType::I64)), Value(1), Value(60)});
            }).find("one-dimensional"), std::string::npos);
  // The first element, 0, would convert, but the second lies outside the calendar, so the call
  // gives an error and no partial array.
  EXPECT_EQ(error_text([&] {
              return call(handle_datetimeadd,
                          {Value(Array::from_list<std::int64_t>({0, max})), Value(1), Value(60)});
            }), "Runtime error: Invalid timestamp");
  // Through the call protocol a whole Double code becomes an Integer.
  EXPECT_EQ(integer_of(call.protocol(handle_datetimeadd, {Value(kFriday), Value(1), Value(86400.0)})), kFriday + kDay);
}

// The difference is the first argument minus the second, in seconds, and a scalar on either side
// is paired with every element of the array. Swapping the scalar and the dates therefore turns
// {kDay, 0} into {0, kDay}.
TEST(DateTimeDiffAndConvert, SubtractAndConvertScalarsAndArrays) {
  HandlerCall call(bars_at({kFriday, kFriday + kDay}));
  const Value dates = call(handle_datetime, {});
  EXPECT_EQ(integer_of(call(handle_datetimediff, {Value(kFriday + kDay), Value(kFriday)})), kDay);
  EXPECT_EQ(i64_elements(call(handle_datetimediff, {Value(kFriday + kDay), dates})),
            (std::vector<std::int64_t>{kDay, 0}));
  EXPECT_EQ(i64_elements(call(handle_datetimediff, {dates, Value(kFriday)})), (std::vector<std::int64_t>{0, kDay}));
  EXPECT_EQ(i64_elements(call(handle_datetimediff, {dates, dates})), (std::vector<std::int64_t>{0, 0}));
  // Lengths 10 and 11 must be refused, not cut to the shorter one.
  const Value ten(Array::zeros(Shape::vector(10), DType::I64));
  const Value eleven(Array::zeros(Shape::vector(11), DType::I64));
  EXPECT_EQ(error_text([&] { return call(handle_datetimediff, {ten, eleven}); }),
            "Runtime error: DateTime arrays must have the same length");
  EXPECT_EQ(error_text([&] { return call(handle_datetimediff, {Value(Array::from_list<double>({1.0})), Value("x")}); }),
            "Invalid arguments for function DateTimeDiff: Arguments must be datetime values or arrays")
      << "both kinds are looked at before an array is read";
  EXPECT_EQ(error_text([&] { return call(handle_datetimediff, {Value(1)}); }),
            "Invalid arguments for function DateTimeDiff: Expected (datetime1, datetime2)");

  struct Case {
    std::int64_t mode;
    std::int64_t expected;
  };
  // Modes 0 and 1 leave the time as it is. Mode 2 cuts it to midnight, 1710460800, and mode 3
  // keeps the rest, 14 * 3600 + 30 * 60 + 45 = 52245; the two parts add up to kFriday.
  for (const Case& c : {Case{0, kFriday}, Case{1, kFriday}, Case{2, 1710460800}, Case{3, 52245}})
    EXPECT_EQ(integer_of(call(handle_datetimeconvert, {Value(c.mode), Value(kFriday)})), c.expected);
  // Midnight before -1 is -86400. Rounding toward zero would give 0, which is the following day.
  EXPECT_EQ(integer_of(call(handle_datetimeconvert, {Value(2), Value(std::int64_t{-1})})), -kDay);
  EXPECT_EQ(i64_elements(call(handle_datetimeconvert, {Value(3), dates})), (std::vector<std::int64_t>{52245, 52245}));
  EXPECT_EQ(error_text([&] { return call(handle_datetimeconvert, {Value(4), Value(kFriday)}); }),
            "Invalid arguments for function DateTimeConvert: Invalid mode (must be 0-3)");
  EXPECT_TRUE(i64_elements(call(handle_datetimeconvert, {Value(4), Value(Array::zeros(Shape::vector(0), DType::I64))}))
                  .empty())
      << "the mode is only looked at per element";
  // The nearest midnight below the smallest 64-bit value cannot be represented, so this has to end
  // in an error before any such subtraction.
  EXPECT_EQ(error_text([&] { return call(handle_datetimeconvert, {Value(2), Value(std::numeric_limits<std::int64_t>::min())}); }),
            "Runtime error: Invalid timestamp");
  EXPECT_EQ(error_text([&] { return call(handle_datetimeconvert, {Value(2), Value("x")}); }),
            "Invalid arguments for function DateTimeConvert: Second argument must be datetime or array");
  EXPECT_EQ(error_text([&] { return call(handle_datetimeconvert, {Value(2)}); }),
            "Invalid arguments for function DateTimeConvert: Expected (mode, datetime)");
  // A whole Double mode with an array: the retry first turns the dates into
  // floats, which the array form does not read, so the first error stands.
  EXPECT_EQ(error_text([&] { return call.protocol(handle_datetimeconvert, {Value(2.0), dates}); }),
            "Invalid arguments for function DateTimeConvert: Mode must be integer");
  // An Integer mode succeeds at once through the same protocol, so the failure above comes from
  // the Double mode and not from the dates.
  EXPECT_EQ(i64_elements(call.protocol(handle_datetimeconvert, {Value(2), dates})),
            (std::vector<std::int64_t>{1710460800, 1710460800 + kDay}));
}

// Runs the built-ins from script text, which also covers names in mixed, lower and upper case and
// the interval names such as inMonthly. The two bars are a day apart at the same time, so the span
// is 86400 and the weekly step gives 1710426645 + 604800 = 1711031445 for the first.
TEST(DateAndTimeScripts, RunEndToEndWithTheShippedBuiltins) {
  const ScriptOutcome outcome = run_with_builtins(
      "d = Day(); dn = date(); t = TIMENUM(); n = BarCount;\n"
      "next = DateTimeAdd(1706693400, 1, inMonthly);\n"
      "weekly = DateTimeAdd(DateTime(), 1, inWeekly);\n"
      "pos = Lookup(1710513045);\n"
      "last = EndValue(Hour());\n"
      "span = DateTimeDiff(EndValue(DateTime()), BeginValue(DateTime()));\n",
      bars_at({kFriday - kDay, kFriday}));
  ASSERT_TRUE(outcome.ok()) << outcome.error->text();
  EXPECT_EQ(variable(outcome, "d"), "Array(Array[i64; [2]](14, 15))");
  EXPECT_EQ(variable(outcome, "dn"), "Array(Array[i64; [2]](240314, 240315))");
  EXPECT_EQ(variable(outcome, "next"), "Integer(1709199000)");
  EXPECT_EQ(variable(outcome, "weekly"), "Array(Array[i64; [2]](1711031445, 1711117845))");
  // The time looked up is kFriday, the second bar, hence position 1.
  EXPECT_EQ(variable(outcome, "pos"), "Integer(1)");
  EXPECT_EQ(variable(outcome, "last"), "Integer(14)");
  EXPECT_EQ(variable(outcome, "span"), "Integer(86400)");

  // DateTimeAdd works from its arguments alone, so no bars are given. The time is noon on
  // 2024-02-29, a date that 2025 does not have.
  const ScriptOutcome leap = run_with_builtins("x = DateTimeAdd(1709208000, 1, inYearly);", nullptr);
  // Must stop the test if the script succeeds, because the next statement dereferences the error.
  ASSERT_FALSE(leap.ok());
  EXPECT_NE(leap.error->text().find("Invalid date after adding years"), std::string::npos)
      << leap.error->text();
}

}  // namespace
}  // namespace zir::testing
