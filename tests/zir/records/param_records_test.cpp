/*
 * Checks how chart parameters are turned into text and keys, and how dates and times are read from
 * text. Most tests are tables of an input and its expected result, run through functions that the
 * tests use without any shared setup, so they can run in any order. The display of a date and the
 * calendar functions meet in one day, 2024-01-15, which is used from both sides.
 */
#include "zir/records/param_records.h"

#include <gtest/gtest.h>

#include <limits>

#include "zir/records/calendar_text.h"

namespace zir {
namespace {

struct DisplayCase {
  // Printed when a row fails, as the value itself has no short text that could name the row.
  const char* label;
  ParamValue value;
  std::string expected;
};

TEST(ParamValueDisplay, ShowsEachVariantAsTheChartBuiltInsPrintIt) {
  // Dates are seconds since 1970 shown as yymmdd: 1705276800 is 19737 days of 86400 seconds, so
  // "240115", and an hour more stays on that day. Seconds too far off for a calendar fall back to
  // the epoch's "700101". Times are the decimal digits hhmmss, so 93000 is "09:30:00". Numbers are
  // written without an exponent however large or small. A field number past the names keeps its
  // number, and one below -1 is "Unknown".
  const DisplayCase cases[] = {
      {"number", {ParamValue::Number{1.5}}, "1.5"},
      {"whole number without a fraction", {ParamValue::Number{20.0}}, "20"},
      {"large number without an exponent", {ParamValue::Number{1e21}}, "1000000000000000000000"},
      {"small number without an exponent", {ParamValue::Number{1e-7}}, "0.0000001"},
      {"negative integer", {ParamValue::Integer{-3}}, "-3"},
      {"string", {ParamValue::String{"abc"}}, "abc"},
      {"colour", {ParamValue::Color{"#FF0000"}}, "#FF0000"},
      {"boolean", {ParamValue::Boolean{true}}, "true"},
      {"trigger", {ParamValue::Trigger{false}}, "false"},
      {"date", {ParamValue::Date{1705276800}}, "240115"},
      {"epoch date", {ParamValue::Date{0}}, "700101"},
      {"date before the epoch", {ParamValue::Date{-86400}}, "691231"},
      {"date in the middle of a day", {ParamValue::Date{1705276800 + 3600}}, "240115"},
      {"date beyond any calendar", {ParamValue::Date{std::numeric_limits<std::int64_t>::max()}}, "700101"},
      {"date far before any calendar", {ParamValue::Date{std::numeric_limits<std::int64_t>::min()}}, "700101"},
      {"time", {ParamValue::Time{93000}}, "09:30:00"},
      {"time with seconds", {ParamValue::Time{235959}}, "23:59:59"},
      {"previous field", {ParamValue::Field{-1}}, "Previous"},
      {"close field", {ParamValue::Field{3}}, "Close"},
      {"open interest field", {ParamValue::Field{6}}, "OpenInterest"},
      {"field past the names", {ParamValue::Field{9}}, "Field9"},
      {"field below previous", {ParamValue::Field{-5}}, "Unknown"},
      {"one style", {ParamValue::Style{{PlotStyle::Thick}}}, "Thick"},
      {"no style", {ParamValue::Style{}}, ""},
  };
  for (const DisplayCase& c : cases) EXPECT_EQ(display_text(c.value), c.expected) << c.label;
}

TEST(ParamValueDisplay, JoinsSeveralStylesWithCommas) {
  const std::string text = display_text(ParamValue{ParamValue::Style{{PlotStyle::Line, PlotStyle::Dots}}});
  // The order of the styles in the text is not promised, so both are accepted.
  EXPECT_TRUE(text == "Line,Dots" || text == "Dots,Line") << text;
}

TEST(PlotStyles, StyleNumberIsABitSet) {
  // 2053 is 2048 + 4 + 1, so three bits are set and three styles come out.
  EXPECT_EQ(plot_styles_from_bits(2053), (PlotStyleSet{PlotStyle::Line, PlotStyle::Thick, PlotStyle::NoRescale}));
  EXPECT_EQ(plot_styles_from_bits(0), PlotStyleSet{});
  // 2097152 is 2 to the power of 21, a single bit and so a single style.
  EXPECT_EQ(plot_styles_from_bits(2097152), PlotStyleSet{PlotStyle::Shape});
  // Bits above the last style carry nothing.
  EXPECT_EQ(plot_styles_from_bits(1ull << 40 | 1), PlotStyleSet{PlotStyle::Line});
  EXPECT_EQ(plot_style_name(PlotStyle::PointAndFigure), "PointAndFigure");
}

TEST(ParamKey, JoinsSectionAndNameWithAFullStop) {
  EXPECT_EQ(param_key("Fast", std::optional<std::string>("MA Cross")), "MA Cross.Fast");
  EXPECT_EQ(param_key("Fast", std::nullopt), "Fast");
  // The section is the last member of the configuration. The empty optional before it has no part
  // in the key.
  EXPECT_EQ(param_key(ParamConfig{"P", ParamType{ParamType::Integer{1, 2, 1, 1}}, std::nullopt, "S"}), "S.P");
}

TEST(ParamTypeDebugText, ShowsVariantNameAndData) {
  // Strings are quoted in this form and numbers are not, and a Toggle shows its two labels as a
  // pair.
  EXPECT_EQ(debug_text(ParamType{ParamType::Integer{1, 200, 1, 14}}), "Integer { min: 1, max: 200, step: 1, default: 14 }");
  EXPECT_EQ(debug_text(ParamType{ParamType::String{"abc"}}), "String { default: \"abc\" }");
  EXPECT_EQ(debug_text(ParamType{ParamType::Toggle{{"Off", "On"}, 1}}), "Toggle { values: (\"Off\", \"On\"), default: 1 }");
  EXPECT_EQ(debug_text(ParamType{ParamType::Date{"2024-01-31", 2}}), "Date { default: \"2024-01-31\", format: 2 }");
  EXPECT_EQ(param_type_variant_name(ParamType{ParamType::Trigger{"Go"}}), "Trigger");
}

struct DateCase {
  const char* text;
  const char* pattern;
  // An empty optional means that the text must be refused.
  std::optional<CivilDate> expected;
};

TEST(CalendarText, ReadsDatesByPattern) {
  // The pattern has to cover the whole text, so a trailing "x" or a ninth digit is refused, and
  // separators must match exactly. Two-digit years fall in either century: 24 is 2024 and 99 is
  // 1999. The day must exist, so February 29 is read for 2024 but not for 2023.
  const DateCase cases[] = {
      {"20240115", "%Y%m%d", CivilDate{2024, 1, 15}},
      {"2024-01-15", "%Y-%m-%d", CivilDate{2024, 1, 15}},
      {"01/31/24", "%m/%d/%y", CivilDate{2024, 1, 31}},
      {"31-01-24", "%d-%m-%y", CivilDate{2024, 1, 31}},
      {"31-01-24", "%Y-%m-%d", std::nullopt},
      {"12024-01-01", "%Y-%m-%d", std::nullopt},
      {"12/31/99", "%m/%d/%y", CivilDate{1999, 12, 31}},
      {"2024/01/31", "%Y-%m-%d", std::nullopt},
      {"2023-02-29", "%Y-%m-%d", std::nullopt},
      {"2024-02-29", "%Y-%m-%d", CivilDate{2024, 2, 29}},
      {"2024-13-01", "%Y-%m-%d", std::nullopt},
      {"2024-01-15x", "%Y-%m-%d", std::nullopt},
      {"202401150", "%Y%m%d", std::nullopt},
      {"", "%Y-%m-%d", std::nullopt},
  };
  for (const DateCase& c : cases) EXPECT_EQ(parse_date(c.text, c.pattern), c.expected) << c.text;
}

TEST(CalendarText, ReadsTimesAndRefusesImpossibleOnes) {
  EXPECT_EQ(parse_time_of_day("093000", "%H%M%S"), (TimeOfDay{9, 30, 0}));
  EXPECT_EQ(parse_time_of_day("09:30:15", "%H:%M:%S"), (TimeOfDay{9, 30, 15}));
  // Matching the pattern is not enough: hour 25 and minute 60 are out of range. The last row lacks
  // the seconds that its pattern asks for.
  EXPECT_EQ(parse_time_of_day("25:00:00", "%H:%M:%S"), std::nullopt);
  EXPECT_EQ(parse_time_of_day("09:60:00", "%H:%M:%S"), std::nullopt);
  EXPECT_EQ(parse_time_of_day("09:30", "%H:%M:%S"), std::nullopt);
}

TEST(CalendarText, DayCountsRoundTrip) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  // Ties the day count to the seconds used in the display table: 19737 days times 86400.
  EXPECT_EQ(days_from_civil({2024, 1, 15}) * 86400, 1705276800);
  // Days before 1970 are negative, where rounding towards zero would give the wrong day. The far
  // values span thousands of years in both directions and so cross many leap years and centuries.
  for (const std::int64_t days : {std::int64_t{-1000000}, std::int64_t{-1}, std::int64_t{0}, std::int64_t{19737},
                                  std::int64_t{3000000}}) {
    EXPECT_EQ(days_from_civil(civil_from_days(days)), days) << days;
  }
}

}  // namespace
}  // namespace zir
