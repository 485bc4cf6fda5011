// Interval codes, period keys, and compressing and expanding over periods.
#include "zir/functions/time_frames/time_frame_periods.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zir/error/interpreter_error.h"
#include "zir/market/utc_time.h"

namespace zir {
namespace {

std::int64_t at(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0) {
  return unix_seconds(make_utc(year, month, day, hour, minute));
}

TEST(Periods, IntervalsToBarSizes) {
  struct Case {
    std::int64_t interval;
    BarSize size;
  };
  const Case cases[] = {
      {60, BarSize::Kind::Minute1},   {300, BarSize::Kind::Minute5},   {900, BarSize::Kind::Minute15},
      {1800, BarSize::minutes(30)},   {120, BarSize::minutes(2)},      {3600, BarSize::Kind::Hour1},
      {14'400, BarSize::hours(4)},    {7200, BarSize::hours(2)},       {86'400, BarSize::Kind::Daily},
      {432'001, BarSize::Kind::Weekly}, {2'160'001, BarSize::Kind::Monthly},
  };
  for (const Case& c : cases) EXPECT_EQ(interval_to_bar_size(c.interval, "F"), c.size) << c.interval;
  EXPECT_EQ(interval_to_bar_size(1800, "F").kind(), BarSize::Kind::Minutes);  // kept as given

  struct Refusal {
    std::int64_t interval;
    const char* message;
  };
  const Refusal refusals[] = {
      {90, "Interval must be a multiple of 60 seconds (1 minute)"},
      {1, "Interval must be a multiple of 60 seconds (1 minute)"},
      {5400, "Interval must be a multiple of 3600 seconds (1 hour)"},
      {0, "Invalid interval value"},
      {-60, "Invalid interval value"},
      {86'401, "Invalid interval value"},
      {6'048'001, "Invalid interval value"},
      {22'896'001, "Invalid interval value"},
  };
  for (const Refusal& r : refusals) {
    try {
      interval_to_bar_size(r.interval, "TimeFrameSet");
      ADD_FAILURE() << r.interval;
    } catch (const InterpreterError& error) {
      EXPECT_EQ(error.text(), std::string("Invalid arguments for function TimeFrameSet: ") + r.message) << r.interval;
    }
  }
}

TEST(Periods, KeysAreAlignedToTheEpochInUtc) {
  struct Case {
    std::int64_t time;
    BarSize size;
    std::int64_t key;
  };
  const Case cases[] = {
      {at(2024, 1, 2, 9, 35), BarSize::Kind::Hour1, at(2024, 1, 2, 9)},
      {at(2024, 1, 2, 9, 35), BarSize::Kind::Minute15, at(2024, 1, 2, 9, 30)},
      {1000, BarSize::minutes(7), 840},  // multiples of 420 s since 1970
      {at(2024, 1, 2, 5, 30), BarSize::hours(4), at(2024, 1, 2, 4)},
      {at(2024, 1, 2, 15), BarSize::Kind::Daily, at(2024, 1, 2)},
      // 2024-01-02 is a Tuesday: its week ends on Saturday the 6th.
      {at(2024, 1, 2, 15), BarSize::Kind::Weekly, at(2024, 1, 6)},
      {at(2024, 1, 6, 10), BarSize::Kind::Weekly, at(2024, 1, 6)},  // a Saturday is its own key
      {at(2024, 1, 7), BarSize::Kind::Weekly, at(2024, 1, 13)},     // a Sunday starts the next week
      {at(2024, 2, 29, 23), BarSize::Kind::Monthly, at(2024, 2, 1)},
      {at(2024, 3, 1), BarSize::Kind::Monthly, at(2024, 3, 1)},
      {-1, BarSize::Kind::Daily, -86'400},
      {-1, BarSize::Kind::Hour1, 0},  // intraday keys truncate toward zero
  };
  for (const Case& c : cases) EXPECT_EQ(calculate_bar_key(c.time, c.size), c.key) << c.time << " " << c.size.diagnostic();
}

std::vector<std::int64_t> every(std::int64_t first, std::int64_t step, std::size_t count) {
  std::vector<std::int64_t> dates(count);
  for (std::size_t i = 0; i < count; ++i) dates[i] = first + static_cast<std::int64_t>(i) * step;
  return dates;
}

// Five-minute bars from 09:35 to 10:55 UTC: the 09:00 hour began before the
// first bar and forms no period; the 10:00 hour holds bars 5 to 16.
TEST(Periods, CompressionModes) {
  const std::vector<std::int64_t> dates = every(at(2024, 1, 2, 9, 35), 300, 17);
  std::vector<double> values(17);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i + 1);
  struct Case {
    std::int64_t mode;
    double value;
  };
  const Case cases[] = {{0, 17}, {1, 6}, {2, 17}, {3, 6}, {4, 138}};
  for (const Case& c : cases) {
    const std::vector<double> out = compress_to_periods(dates, values, BarSize::Kind::Hour1, c.mode);
    ASSERT_EQ(out.size(), 17u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(std::isnan(out[i])) << c.mode;
    EXPECT_EQ(out[16], c.value) << c.mode;
  }
  EXPECT_TRUE(std::isnan(compress_to_periods(dates, values, BarSize::Kind::Hour1, 7)[16]));

  values[16] = std::nan("");  // a null is left out by every mode
  EXPECT_EQ(compress_to_periods(dates, values, BarSize::Kind::Hour1, 0)[16], 16);
  EXPECT_EQ(compress_to_periods(dates, values, BarSize::Kind::Hour1, 4)[16], 138 - 17);
  for (std::size_t i = 5; i < 17; ++i) values[i] = std::nan("");  // a period of nulls forms none
  const std::vector<double> none = compress_to_periods(dates, values, BarSize::Kind::Hour1, 0);
  for (const double v : none) EXPECT_TRUE(std::isnan(v));
}

TEST(Periods, WeeksRunSundayToSaturday) {
  // Daily bars at 00:00 UTC from Monday 2024-01-01 to Saturday 2024-01-20.
  std::vector<std::int64_t> dates = every(at(2024, 1, 1), 86'400, 20);
  const std::vector<double> ones(20, 1.0);
  std::vector<double> weeks = compress_to_periods(dates, ones, BarSize::Kind::Weekly, 4);
  EXPECT_EQ(std::vector<double>(weeks.end() - 3, weeks.end()), (std::vector<double>{6, 7, 7}));
  EXPECT_TRUE(std::isnan(weeks[16]));
  // Ending on Friday the 19th, the last week has not reached its Saturday.
  dates.pop_back();
  weeks = compress_to_periods(dates, std::vector<double>(19, 1.0), BarSize::Kind::Weekly, 4);
  EXPECT_EQ(std::vector<double>(weeks.end() - 2, weeks.end()), (std::vector<double>{6, 7}));
  EXPECT_TRUE(std::isnan(weeks[16]));
}

// Five-minute bars 09:00 to 10:40: the 09:00 hour is complete, the 10:00
// hour is not (10:45 is before 11:00).
TEST(Periods, ExpansionModesAndTheUnfinishedLastPeriod) {
  const std::vector<std::int64_t> dates = every(at(2024, 1, 2, 9), 300, 21);
  const PeriodGroups groups = group_by_period(dates, BarSize::Kind::Hour1);
  ASSERT_EQ(groups.size(), 2u);
  const bool unfinished = unfinished_last_period(groups, dates.back(), BarSize::Kind::Minute5, BarSize::Kind::Hour1);
  EXPECT_TRUE(unfinished);
  const std::vector<double> values = {9, 10};

  const std::vector<double> first = expand_groups(groups, values, 21, 0, unfinished);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(first[i], 9) << i;
  for (std::size_t i = 12; i < 21; ++i) EXPECT_EQ(first[i], 10) << i;  // mode 0 writes the open hour too

  const std::vector<double> last = expand_groups(groups, values, 21, 1, unfinished);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_TRUE(std::isnan(last[i])) << i;
  for (std::size_t i = 11; i < 21; ++i) EXPECT_EQ(last[i], 9) << i;  // carried on, 10 not written

  const std::vector<double> point = expand_groups(groups, values, 21, 2, unfinished);
  for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(std::isnan(point[i]), i != 11) << i;

  // The hour counts as finished once a bar reaches its end, or for daily
  // base bars.
  EXPECT_FALSE(unfinished_last_period(groups, at(2024, 1, 2, 10, 55), BarSize::Kind::Minute5, BarSize::Kind::Hour1));
  EXPECT_FALSE(unfinished_last_period(groups, dates.back(), BarSize::Kind::Daily, BarSize::Kind::Hour1));
  EXPECT_FALSE(unfinished_last_period(groups, dates.back(), BarSize::Kind::Minute5, BarSize::Kind::Daily));

  EXPECT_THROW(expand_groups(groups, values, 21, 5, unfinished), InterpreterError);
  const std::vector<double> nulls = {std::nan(""), std::nan("")};
  for (const double v : expand_groups(groups, nulls, 21, 5, unfinished)) EXPECT_TRUE(std::isnan(v));
}

TEST(Periods, PerPeriodValuesByPosition) {
  const std::vector<double> compressed = {0, 0, 0, 7, 8};
  EXPECT_EQ(period_values_by_position(compressed, 5, 2), (std::vector<double>{7, 8}));
  const std::vector<double> short_values = {7, 8, 9};
  EXPECT_EQ(period_values_by_position(short_values, 5, 2), (std::vector<double>{7, 8, 9}));
}

}  // namespace
}  // namespace zir
