#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zir/history/csv_fields.h"

namespace zir::history {
namespace {

TEST(CsvBarTime, AcceptedForms) {
  struct Case {
    const char* text;
    UtcDateTime utc;
  };
  const Case cases[] = {
      {"2024-03-01T09:30:00-0500", make_utc(2024, 3, 1, 14, 30)},
      {"2024-03-01T09:30:00-05:00", make_utc(2024, 3, 1, 14, 30)},
      {"2024-03-01T20:00:00+05:30", make_utc(2024, 3, 1, 14, 30)},
      {"2024-03-01T20:00:00+0530", make_utc(2024, 3, 1, 14, 30)},
      {"2024-03-01T00:00:00+0000", make_utc(2024, 3, 1)},
      {"2024-01-01T00:30:00+0100", make_utc(2023, 12, 31, 23, 30)},
      {"1960-06-15T12:00:00+0000", make_utc(1960, 6, 15, 12)},
      {"2024-02-29T23:59:59-2359", make_utc(2024, 3, 1, 23, 58, 59)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(parse_bar_time(c.text, error), c.utc);
    EXPECT_EQ(error, "");
  }
}

TEST(CsvBarTime, Errors) {
  const std::string form = "expected YYYY-MM-DDTHH:MM:SS followed by a UTC offset such as +0000 or +05:30";
  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {"2024-03-01T14:30:00.500+0000", form},
      {"2024-03-01T14:30:00Z", form},
      {"2024-03-01T14:30:00", form},
      {"2024-03-01 14:30:00+0000", form},
      {" 2024-03-01T14:30:00+0000", form},
      {"2024-03-01T14:30:00+0000 ", form},
      {"2024-03-01T14:30:00+05", form},
      {"2024-03-01T14:30:00+05:3", form},
      {"2024-3-01T14:30:00+0000", form},
      {"", form},
      {"2024-02-30T14:30:00+0000", "no such date"},
      {"2024-03-01T24:00:00+0000", "time of day out of range"},
      {"2024-03-01T23:59:60+0000", "time of day out of range"},
      {"2024-03-01T14:30:00+2400", "UTC offset out of range"},
      {"2024-03-01T14:30:00+0060", "UTC offset out of range"},
      {"9999-03-01T14:30:00+0000", "date out of the supported range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(parse_bar_time(c.text, error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

// Daily, weekly and monthly files may stamp a bar with its date alone.
TEST(CsvBarTime, BareDates) {
  const std::string refused =
      "a date without a time of day is read only in files of daily, weekly or monthly bars; expected "
      "YYYY-MM-DDTHH:MM:SS followed by a UTC offset such as +0000 or +05:30";
  const std::string form = "expected YYYY-MM-DDTHH:MM:SS followed by a UTC offset such as +0000 or +05:30";
  struct Case {
    const char* text;
    bool bare_dates;
    std::optional<UtcDateTime> utc;
    std::string error;
  };
  const Case cases[] = {
      {"2024-03-01", true, make_utc(2024, 3, 1), ""},
      {"1960-02-29", true, make_utc(1960, 2, 29), ""},
      {"2024-03-01", false, std::nullopt, refused},
      {"2024-02-30", true, std::nullopt, "no such date"},
      {"2024-3-01", true, std::nullopt, form},
      {"2024-03-01 ", true, std::nullopt, form},
      {"2024/03/01", true, std::nullopt, form},
      {"9999-03-01", true, std::nullopt, "date out of the supported range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(parse_bar_time(c.text, error, c.bare_dates), c.utc);
    EXPECT_EQ(error, c.error);
  }
}

TEST(CsvNumbers, Floats) {
  struct Case {
    const char* text;
    std::optional<double> value;
    const char* error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"1.5", 1.5, ""},          {"-2", -2.0, ""},     {"+3.25", 3.25, ""},  {".5", 0.5, ""},
      {"5.", 5.0, ""},           {"1e3", 1000.0, ""},  {"1.5E-2", 0.015, ""}, {"inf", inf, ""},
      {"-Infinity", -inf, ""},   {"", std::nullopt, "cannot parse float from empty string"},
      {" 1.5", std::nullopt, "invalid float literal"}, {"1.5 ", std::nullopt, "invalid float literal"},
      {"1,5", std::nullopt, "invalid float literal"},  {"0x10", std::nullopt, "invalid float literal"},
      {"e5", std::nullopt, "invalid float literal"},   {"1e", std::nullopt, "invalid float literal"},
      {"--1", std::nullopt, "invalid float literal"},  {"nan(1)", std::nullopt, "invalid float literal"},
      {"1e999", std::nullopt, "number out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(parse_decimal_float(c.text, error), c.value);
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  const auto nan = parse_decimal_float("NaN", error);
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(CsvNumbers, Integers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
    const char* error;
  };
  const Case cases[] = {
      {"42", 42, ""},
      {"+42", 42, ""},
      {"-42", -42, ""},
      {"007", 7, ""},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), ""},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), ""},
      {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
      {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
      {"1.5", std::nullopt, "invalid digit found in string"},
      {"1e3", std::nullopt, "invalid digit found in string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"", std::nullopt, "cannot parse integer from empty string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(parse_signed_integer(c.text, error), c.value);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace zir::history
