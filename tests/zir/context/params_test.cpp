/*
 * Checks which value a script parameter gets when it is declared. Registration derives a default
 * from the parameter's type, stores it under a key that includes the open section, and gives way
 * to a value supplied beforehand by the optimiser or by a chart's indicator instance. Those values
 * therefore have to be in place before the declaration runs, and a lookup by bare name depends on
 * the section open at that moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "context_fixtures.h"

namespace zir {
namespace {

using testing::error_text;

using testing::boolean;
using testing::config;
using testing::integer;
using testing::number;

// Holds one declaration with either the value it must produce or the complete error text; error is
// left empty when a value is expected.
struct DefaultCase {
  const char* label;
  ParamType type;
  std::optional<ParamValue> expected;  // nothing: the registration fails
  const char* error;
};

TEST(RegisterParam, DefaultsByType) {
  // A date as a number is the two-digit year times 10000, plus month times 100, plus day: 24, 1
  // and 31 give 240131, and 5, 3 and 4 give 50304. As seconds it is midnight UTC, 1706659200 for
  // 31 January 2024. Times work alike, so 09:30:15 becomes 93015. The last field of Date and Time
  // picks the return format, and a toggle is true for index 1 but false for 2.
  const DefaultCase cases[] = {
      {"number", {ParamType::Number{0, 10, 1, 2.5}}, number(2.5), ""},
      {"integer", {ParamType::Integer{1, 10, 1, 4}}, integer(4), ""},
      {"string", {ParamType::String{"abc"}}, ParamValue{ParamValue::String{"abc"}}, ""},
      {"toggle on", {ParamType::Toggle{{"Off", "On"}, 1}}, boolean(true), ""},
      {"toggle other", {ParamType::Toggle{{"Off", "On"}, 2}}, boolean(false), ""},
      {"list", {ParamType::List{{"a", "b"}, 1}}, ParamValue{ParamValue::String{"b"}}, ""},
      {"colour", {ParamType::Color{"#FF0000"}}, ParamValue{ParamValue::Color{"#FF0000"}}, ""},
      {"trigger", {ParamType::Trigger{"Go"}}, ParamValue{ParamValue::Trigger{false}}, ""},
      {"style", {ParamType::Style{{PlotStyle::Dots}, 0}}, ParamValue{ParamValue::Style{{PlotStyle::Dots}}}, ""},
      {"field", {ParamType::Field{3}}, ParamValue{ParamValue::Field{3}}, ""},
      {"date as number", {ParamType::Date{"2024-01-31", 0}}, integer(240131), ""},
      {"date as text", {ParamType::Date{"2024-01-31", 1}}, ParamValue{ParamValue::String{"2024-01-31"}}, ""},
      {"date as seconds", {ParamType::Date{"2024-01-31", 2}}, ParamValue{ParamValue::Date{1706659200}}, ""},
      {"us date", {ParamType::Date{"01/31/24", 2}}, ParamValue{ParamValue::Date{1706659200}}, ""},
      {"day first date", {ParamType::Date{"31-01-24", 2}}, ParamValue{ParamValue::Date{1706659200}}, ""},
      {"early year keeps its zero", {ParamType::Date{"2005-03-04", 0}}, integer(50304), ""},
      {"slashed iso date", {ParamType::Date{"2024/01/31", 0}}, std::nullopt,
       "Invalid arguments for function ParamDate: Invalid date format. Expected YYYY-MM-DD, MM/DD/YY, or DD-MM-YY"},
      {"date format 3", {ParamType::Date{"2024-01-31", 3}}, std::nullopt,
       "Invalid arguments for function ParamDate: Invalid date return format"},
      {"time", {ParamType::Time{"09:30", 0}}, ParamValue{ParamValue::Time{93000}}, ""},
      {"time with seconds", {ParamType::Time{"09:30:15", 0}}, ParamValue{ParamValue::Time{93015}}, ""},
      {"time as text", {ParamType::Time{"09:30", 1}}, ParamValue{ParamValue::String{"09:30"}}, ""},
      {"hour 25", {ParamType::Time{"25:00", 0}}, std::nullopt,
       "Invalid arguments for function ParamTime: Invalid time format, expected HH:MM:SS or HH:MM"},
      {"time format 2", {ParamType::Time{"09:30", 2}}, std::nullopt,
       "Invalid arguments for function ParamTime: Invalid time return format"},
      {"list index past the end", {ParamType::List{{"a", "b"}, 2}}, std::nullopt,
       "Invalid arguments for function ParamList: Default index 2 is outside the list of 2 values"},
      {"empty list", {ParamType::List{{}, 0}}, std::nullopt,
       "Invalid arguments for function ParamList: Default index 0 is outside the list of 0 values"},
  };
  for (const DefaultCase& c : cases) {
    // A fresh context per case keeps the shared name "P" from meeting a value left by the case
    // before.
    ZirContext context;
    if (c.expected) {
      context.parameters().register_param(config("P", c.type));
      // The fatal check stops the test before the next line would dereference a null pointer.
      ASSERT_NE(context.parameters().get_param_value("P"), nullptr) << c.label;
      EXPECT_EQ(*context.parameters().get_param_value("P"), *c.expected) << c.label;
    } else {
      EXPECT_EQ(error_text([&] { context.parameters().register_param(config("P", c.type)); }), c.error) << c.label;
      // A failed registration registers nothing.
      EXPECT_TRUE(context.parameters().registry().params.empty()) << c.label;
      EXPECT_EQ(context.parameters().get_param_value("P"), nullptr) << c.label;
    }
  }
}

// Inside section S the parameter is stored as "S.X", yet scripts still ask for plain "X". Once the
// section ends, that name no longer reaches it, so a separate X with default 7 can be declared
// outside.
TEST(RegisterParam, SectionKeysTheParameter) {
  ZirContext context;
  context.parameters().begin_section("S");
  context.parameters().register_param(config("X", ParamType{ParamType::Integer{1, 10, 1, 3}}));
  ASSERT_NE(context.parameters().get_param_value("X"), nullptr);
  EXPECT_EQ(context.parameters().registry().values.count("S.X"), 1u);
  EXPECT_EQ(context.parameters().section_context()->param_names, std::vector<std::string>{"X"});
  context.parameters().end_section();
  EXPECT_EQ(context.parameters().get_param_value("X"), nullptr);
  context.parameters().register_param(config("X", ParamType{ParamType::Integer{1, 10, 1, 7}}));
  EXPECT_EQ(*context.parameters().get_param_value("X"), integer(7));
}

// The optimiser's 21 is set first and must win over the declared default of 14; if registration
// overwrote it, every optimisation step would run with the same value.
TEST(RegisterParam, OptimiserValueSurvivesTheDeclaration) {
  ZirContext context;
  context.parameters().set_optimize_params({{"Periods", integer(21)}});
  context.parameters().register_param(config("Periods", ParamType{ParamType::Integer{1, 50, 1, 14}}));
  EXPECT_EQ(*context.parameters().get_param_value("Periods"), integer(21));
}

TEST(RegisterParam, ChartValuesArriveThroughIndicatorInstances) {
  ZirContext context;
  // The instance RSI1 supplies Periods = 9 for the section "indicators/RSI1". The section has to
  // be open when Periods is declared, since that links the declaration to the instance's value
  // instead of the default 14.
  context.parameters().update_param_values({"indicators/RSI1"}, {IndicatorInstance{"RSI1", "k", ParamMap{{{"Periods", integer(9)}}}}});
  context.parameters().begin_section("indicators/RSI1");
  context.parameters().register_param(config("Periods", ParamType{ParamType::Integer{1, 50, 1, 14}}));
  EXPECT_EQ(*context.parameters().get_param_value("Periods"), integer(9));
}

}  // namespace
}  // namespace zir
