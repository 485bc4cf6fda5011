#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "context_fixtures.h"

namespace zir {
namespace {

using testing::error_text;

ParamConfig config(std::string name, ParamType type) {
  return ParamConfig{std::move(name), std::move(type), std::nullopt, std::nullopt};
}

ParamValue integer(std::int64_t v) { return ParamValue{ParamValue::Integer{v}}; }
ParamValue number(double v) { return ParamValue{ParamValue::Number{v}}; }
ParamValue boolean(bool v) { return ParamValue{ParamValue::Boolean{v}}; }

struct DefaultCase {
  const char* label;
  ParamType type;
  std::optional<ParamValue> expected;  // nothing: the registration fails
  const char* error;
};

TEST(RegisterParam, DefaultsByType) {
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
    ZirContext context;
    if (c.expected) {
      context.register_param(config("P", c.type));
      ASSERT_NE(context.get_param_value("P"), nullptr) << c.label;
      EXPECT_EQ(*context.get_param_value("P"), *c.expected) << c.label;
    } else {
      EXPECT_EQ(error_text([&] { context.register_param(config("P", c.type)); }), c.error) << c.label;
      // A failed registration registers nothing.
      EXPECT_TRUE(context.params().params.empty()) << c.label;
      EXPECT_EQ(context.get_param_value("P"), nullptr) << c.label;
    }
  }
}

TEST(RegisterParam, SectionKeysTheParameter) {
  ZirContext context;
  context.begin_section("S");
  context.register_param(config("X", ParamType{ParamType::Integer{1, 10, 1, 3}}));
  ASSERT_NE(context.get_param_value("X"), nullptr);
  EXPECT_EQ(context.params().values.count("S.X"), 1u);
  EXPECT_EQ(context.section_context()->param_names, std::vector<std::string>{"X"});
  context.end_section();
  EXPECT_EQ(context.get_param_value("X"), nullptr);
  context.register_param(config("X", ParamType{ParamType::Integer{1, 10, 1, 7}}));
  EXPECT_EQ(*context.get_param_value("X"), integer(7));
}

TEST(RegisterParam, OptimiserValueSurvivesTheDeclaration) {
  ZirContext context;
  context.set_optimize_params({{"Periods", integer(21)}});
  context.register_param(config("Periods", ParamType{ParamType::Integer{1, 50, 1, 14}}));
  EXPECT_EQ(*context.get_param_value("Periods"), integer(21));
}

TEST(RegisterParam, ChartValuesArriveThroughIndicatorInstances) {
  ZirContext context;
  context.update_param_values({"indicators/RSI1"}, {IndicatorInstance{"RSI1", "k", ParamMap{{{"Periods", integer(9)}}}}});
  context.begin_section("indicators/RSI1");
  context.register_param(config("Periods", ParamType{ParamType::Integer{1, 50, 1, 14}}));
  EXPECT_EQ(*context.get_param_value("Periods"), integer(9));
}

// A context with the given parameters declared and marked for optimisation.
ZirContext optimising(std::vector<ParamConfig> configs) {
  ZirContext context;
  for (ParamConfig& c : configs) {
    std::string name = c.name;
    context.register_param(std::move(c));
    context.mark_param_for_optimization(std::move(name));
  }
  return context;
}

TEST(OptimizeGrid, NothingMarkedGivesNoCombinations) {
  ZirContext context;
  context.register_param(config("P", ParamType{ParamType::Integer{1, 3, 1, 2}}));
  EXPECT_TRUE(context.get_optimize_param_combinations().empty());
}

TEST(OptimizeGrid, IntegerTimesToggleWithTheDefaultsFirst) {
  ZirContext context = optimising({config("N", ParamType{ParamType::Integer{1, 3, 1, 2}}),
                                   config("T", ParamType{ParamType::Toggle{{"Off", "On"}, 0}})});
  const std::vector<ParamValues> grid = context.get_optimize_param_combinations();
  ASSERT_EQ(grid.size(), 6u);
  EXPECT_EQ(grid[0], (ParamValues{{"N", integer(2)}, {"T", boolean(false)}}));
  // Every combination once.
  for (std::int64_t n = 1; n <= 3; ++n) {
    for (const bool t : {false, true}) {
      EXPECT_EQ(std::count(grid.begin(), grid.end(), ParamValues{{"N", integer(n)}, {"T", boolean(t)}}), 1);
    }
  }
}

TEST(OptimizeGrid, FirstDeclaredKeyVariesSlowest) {
  ZirContext context = optimising({config("A", ParamType{ParamType::Integer{1, 2, 1, 9}}),
                                   config("B", ParamType{ParamType::List{{"x", "y"}, 0}})});
  const std::vector<ParamValues> grid = context.get_optimize_param_combinations();
  ASSERT_EQ(grid.size(), 4u);
  const ParamValue x{ParamValue::String{"x"}};
  const ParamValue y{ParamValue::String{"y"}};
  EXPECT_EQ(grid[0], (ParamValues{{"A", integer(1)}, {"B", x}}));
  EXPECT_EQ(grid[1], (ParamValues{{"A", integer(1)}, {"B", y}}));
  EXPECT_EQ(grid[2], (ParamValues{{"A", integer(2)}, {"B", x}}));
  EXPECT_EQ(grid[3], (ParamValues{{"A", integer(2)}, {"B", y}}));
}

TEST(OptimizeGrid, NumberRangesUseRepeatedAddition) {
  struct Case {
    double min, max, step;
    std::vector<double> expected;
  };
  const Case cases[] = {{1, 2, 0.5, {1, 1.5, 2}}, {0.1, 0.3, 0.1, {0.1, 0.2}}, {5, 5, 1, {5}}, {3, 1, 1, {}}};
  for (const Case& c : cases) {
    ZirContext context = optimising({config("X", ParamType{ParamType::Number{c.min, c.max, c.step, c.min}})});
    const std::vector<ParamValues> grid = context.get_optimize_param_combinations();
    ASSERT_EQ(grid.size(), c.expected.size()) << c.min << ".." << c.max;
    for (std::size_t i = 0; i < grid.size(); ++i) {
      EXPECT_EQ(std::get<ParamValue::Number>(grid[i].at("X").value).value, c.expected[i]);
    }
  }
}

TEST(OptimizeGrid, UnsupportedTypesAndMissingConfigsFail) {
  ZirContext strings = optimising({config("S", ParamType{ParamType::String{"a"}})});
  EXPECT_EQ(error_text([&] { strings.get_optimize_param_combinations(); }),
            "Runtime error: Parameter type String { default: \"a\" } not supported for optimization");
  ZirContext colours = optimising({config("C", ParamType{ParamType::Color{"#fff"}})});
  EXPECT_EQ(error_text([&] { colours.get_optimize_param_combinations(); }),
            "Runtime error: Parameter type Color { default: \"#fff\" } not supported for optimization");
  ZirContext missing;
  missing.mark_param_for_optimization("Ghost");
  EXPECT_EQ(error_text([&] { missing.get_optimize_param_combinations(); }), "Runtime error: Parameter Ghost not found");
}

TEST(OptimizeGrid, StepsThatNeverReachTheEndAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const ParamType refused[] = {
      ParamType{ParamType::Number{1, 10, 0, 1}},
      ParamType{ParamType::Number{1, 10, -1, 1}},
      ParamType{ParamType::Number{1, 10, std::nan(""), 1}},
      ParamType{ParamType::Number{1, 10, inf, 1}},
      ParamType{ParamType::Integer{1, 10, 0, 1}},
      ParamType{ParamType::Integer{1, 10, -2, 1}},
  };
  for (const ParamType& type : refused) {
    ZirContext context = optimising({config("X", type)});
    EXPECT_EQ(error_text([&] { context.get_optimize_param_combinations(); }),
              "Runtime error: Optimize step must be positive and finite")
        << debug_text(type);
  }
}

TEST(OptimizeGrid, GridsBeyondTheLimitAreRefusedBeforeTheyAreBuilt) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::vector<ParamConfig> too_large[] = {
      {config("X", ParamType{ParamType::Number{0, 1, 1e-300, 0}})},      // a step too small to count
      {config("X", ParamType{ParamType::Number{1e20, 2e20, 1, 1e20}})},  // a step too small to move the value
      {config("X", ParamType{ParamType::Number{0, inf, 1, 0}})},
      {config("X", ParamType{ParamType::Integer{-big - 1, big, 1, 0}})},
      {config("A", ParamType{ParamType::Integer{1, 1000, 1, 1}}), config("B", ParamType{ParamType::Integer{1, 1000, 1, 1}})},
  };
  for (const std::vector<ParamConfig>& configs : too_large) {
    ZirContext context = optimising(configs);
    EXPECT_EQ(error_text([&] { context.get_optimize_param_combinations(); }),
              "Runtime error: Optimization grid too large: more than 100000 combinations")
        << debug_text(configs[0].param_type);
  }
}

TEST(OptimizeGrid, TheLimitIsASetting) {
  ZirContext context = optimising({config("A", ParamType{ParamType::Integer{1, 10, 1, 1}})});
  EvaluationLimits limits;
  limits.max_optimize_combinations = 10;
  context.set_limits(limits);
  EXPECT_EQ(context.get_optimize_param_combinations().size(), 10u);
  limits.max_optimize_combinations = 9;
  context.set_limits(limits);
  EXPECT_EQ(error_text([&] { context.get_optimize_param_combinations(); }),
            "Runtime error: Optimization grid too large: more than 9 combinations");
}

TEST(OptimizeGrid, IntegerRangesEndingAtTheTopOfTheRangeDoNotOverflow) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  ZirContext context = optimising({config("X", ParamType{ParamType::Integer{big - 4, big, 3, big}})});
  const std::vector<ParamValues> grid = context.get_optimize_param_combinations();
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_EQ(grid[0].at("X"), integer(big - 4));
  EXPECT_EQ(grid[1].at("X"), integer(big - 1));
}

TEST(OptimizeGrid, EmptyRangeMakesTheWholeGridEmpty) {
  ZirContext context = optimising({config("A", ParamType{ParamType::Integer{1, 1000, 1, 1}}),
                                   config("B", ParamType{ParamType::Integer{1, 1000, 1, 1}}),
                                   config("C", ParamType{ParamType::Integer{5, 1, 1, 1}})});
  EXPECT_TRUE(context.get_optimize_param_combinations().empty());
}

TEST(OptimizeGrid, SectionParametersAreMarkedUnderTheirKey) {
  ZirContext context;
  context.begin_section("S");
  context.register_param(config("X", ParamType{ParamType::Integer{1, 2, 1, 1}}));
  context.mark_param_for_optimization("X");
  context.mark_param_for_optimization("X");
  context.end_section();
  EXPECT_EQ(context.params().optimize_keys, (std::unordered_set<std::string>{"S.X"}));
  EXPECT_EQ(context.get_optimize_param_combinations().size(), 2u);
}

}  // namespace
}  // namespace zir
