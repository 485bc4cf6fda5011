// The optimisation grid over the parameters a script declared and marked.
#include "zir/runs/optimize_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../context/context_fixtures.h"
#include "support/bounded_child.h"
#include "zir/context/zir_context.h"

namespace zir {
namespace {

using testing::error_text;

using testing::boolean;
using testing::config;
using testing::integer;

// The grid of a context's marked parameters under its own limit.
std::vector<ParamValues> grid_of(const ZirContext& context) {
  // Builds the whole grid or throws, so the refusal tests below can go through it as well.
  return optimize_param_combinations(context.parameters().registry(), context.limits().max_optimize_combinations);
}

// A context with the given parameters declared and marked for optimisation.
ZirContext optimising(std::vector<ParamConfig> configs) {
  ZirContext context;
  for (ParamConfig& c : configs) {
    // The name is copied first because the next line moves the config away, and marking needs it
    // afterwards.
    std::string name = c.name;
    context.parameters().register_param(std::move(c));
    context.parameters().mark_param_for_optimization(std::move(name));
  }
  return context;
}

TEST(OptimizeGrid, NothingMarkedGivesNoCombinations) {
  ZirContext context;
  // Declared but not marked: the result is empty, not a single combination of defaults.
  context.parameters().register_param(config("P", ParamType{ParamType::Integer{1, 3, 1, 2}}));
  EXPECT_TRUE(grid_of(context).empty());
}

TEST(OptimizeGrid, IntegerTimesToggleWithTheDefaultsFirst) {
  // An Integer lists its minimum, maximum, step and default, so N runs over 1, 2, 3 with default
  // 2. The Toggle's default index 0 is false. Together they give 3 * 2 = 6 combinations.
  ZirContext context = optimising({config("N", ParamType{ParamType::Integer{1, 3, 1, 2}}),
                                   config("T", ParamType{ParamType::Toggle{{"Off", "On"}, 0}})});
  const std::vector<ParamValues> grid = grid_of(context);
  ASSERT_EQ(grid.size(), 6u);
  EXPECT_EQ(grid[0], (ParamValues{{"N", integer(2)}, {"T", boolean(false)}}));
  // Every combination once.
  for (std::int64_t n = 1; n <= 3; ++n) {
    for (const bool t : {false, true}) {
      // Counting instead of comparing positions leaves the order to the next test; here only a
      // lost or repeated combination would show.
      EXPECT_EQ(std::count(grid.begin(), grid.end(), ParamValues{{"N", integer(n)}, {"T", boolean(t)}}), 1);
    }
  }
}

TEST(OptimizeGrid, TheDefaultsTradePlacesWithTheFirstCombination) {
  // The odometer's order (last key fastest), except that the first
  // combination holding every key's default and the first combination trade
  // places; a grid without the defaults' combination keeps its order.
  const ParamValue x{ParamValue::String{"x"}};
  const ParamValue y{ParamValue::String{"y"}};
  struct Case {
    const char* what;
    std::vector<ParamConfig> configs;
    std::vector<std::vector<ParamValue>> expected;  // in key order
  };
  // In the first case the defaults (2, 12) stand at index 5 of the plain order and trade places
  // with (1, 10) at index 0, while the others keep theirs. In the second, 99 is never reached, so
  // nothing moves. In the third, defaults are found by value: (x, true) already appears at index
  // 1, and that one moves, not the one at index 5 made from the list's third entry. The repeated x
  // is not merged, hence six combinations.
  const Case cases[] = {
      {"defaults inside",
       {config("A", ParamType{ParamType::Integer{1, 3, 1, 2}}), config("B", ParamType{ParamType::Integer{10, 12, 1, 12}})},
       {{integer(2), integer(12)}, {integer(1), integer(11)}, {integer(1), integer(12)},
        {integer(2), integer(10)}, {integer(2), integer(11)}, {integer(1), integer(10)},
        {integer(3), integer(10)}, {integer(3), integer(11)}, {integer(3), integer(12)}}},
      {"a default off its range",
       {config("A", ParamType{ParamType::Integer{1, 2, 1, 2}}), config("B", ParamType{ParamType::Integer{10, 11, 1, 99}})},
       {{integer(1), integer(10)}, {integer(1), integer(11)}, {integer(2), integer(10)}, {integer(2), integer(11)}}},
      {"a list holding its default twice",
       {config("L", ParamType{ParamType::List{{"x", "y", "x"}, 2}}), config("T", ParamType{ParamType::Toggle{{"Off", "On"}, 1}})},
       {{x, boolean(true)}, {x, boolean(false)}, {y, boolean(false)}, {y, boolean(true)}, {x, boolean(false)},
        {x, boolean(true)}}},
  };
  for (const Case& c : cases) {
    ZirContext context = optimising(c.configs);
    // The same grid is read in two ways, one combination at a time by index and as a complete
    // list, and both must agree at every index.
    const OptimizeGrid grid(context.parameters().registry(), 1000);
    const std::vector<ParamValues> built = grid_of(context);
    ASSERT_EQ(grid.size(), c.expected.size()) << c.what;
    ASSERT_EQ(built.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const std::vector<std::pair<std::string, ParamValue>> parameters = grid.parameters(i);
      ASSERT_EQ(parameters.size(), c.configs.size()) << c.what;
      ParamValues expected;
      for (std::size_t k = 0; k < c.configs.size(); ++k) {
        // The map does not show the order of the parameters, so the pairs are also compared one by
        // one, which pins them to the order of declaration.
        expected.emplace(c.configs[k].name, c.expected[i][k]);
        EXPECT_EQ(parameters[k].first, c.configs[k].name) << c.what << " " << i;
        EXPECT_EQ(parameters[k].second, c.expected[i][k]) << c.what << " " << i;
      }
      EXPECT_EQ(grid.combination(i), expected) << c.what << " " << i;
      EXPECT_EQ(built[i], expected) << c.what << " " << i;
    }
  }
}

TEST(OptimizeGrid, FirstDeclaredKeyVariesSlowest) {
  // A's default 9 lies outside 1 to 2, so no combination holds all the defaults and the plain
  // order shows without a swap.
  ZirContext context = optimising({config("A", ParamType{ParamType::Integer{1, 2, 1, 9}}),
                                   config("B", ParamType{ParamType::List{{"x", "y"}, 0}})});
  const std::vector<ParamValues> grid = grid_of(context);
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
  // 0.1 + 0.1 gives 0.2, but adding 0.1 again gives 0.30000000000000004, which is above 0.3, so
  // the end is missed. Computing minimum + index * step or allowing a tolerance could change which
  // values a script gets. Equal ends give one value, and a minimum above the maximum gives none.
  const Case cases[] = {{1, 2, 0.5, {1, 1.5, 2}}, {0.1, 0.3, 0.1, {0.1, 0.2}}, {5, 5, 1, {5}}, {3, 1, 1, {}}};
  for (const Case& c : cases) {
    ZirContext context = optimising({config("X", ParamType{ParamType::Number{c.min, c.max, c.step, c.min}})});
    const std::vector<ParamValues> grid = grid_of(context);
    ASSERT_EQ(grid.size(), c.expected.size()) << c.min << ".." << c.max;
    for (std::size_t i = 0; i < grid.size(); ++i) {
      // Compared exactly: the values come from the same additions, so no rounding difference is
      // allowed for.
      EXPECT_EQ(std::get<ParamValue::Number>(grid[i].at("X").value).value, c.expected[i]);
    }
  }
}

TEST(OptimizeGrid, UnsupportedTypesAndMissingConfigsFail) {
  ZirContext strings = optimising({config("S", ParamType{ParamType::String{"a"}})});
  // The message quotes the type with its default, so the text changes with the config, not just
  // with the kind of parameter.
  EXPECT_EQ(error_text([&] { grid_of(strings); }),
            "Runtime error: Parameter type String { default: \"a\" } not supported for optimization");
  ZirContext colours = optimising({config("C", ParamType{ParamType::Color{"#fff"}})});
  EXPECT_EQ(error_text([&] { grid_of(colours); }),
            "Runtime error: Parameter type Color { default: \"#fff\" } not supported for optimization");
  ZirContext missing;
  // Marking an undeclared name is accepted; the error comes only when the grid is made.
  missing.parameters().mark_param_for_optimization("Ghost");
  EXPECT_EQ(error_text([&] { grid_of(missing); }), "Runtime error: Parameter Ghost not found");
}

TEST(OptimizeGrid, StepsThatNeverReachTheEndAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  // An infinite step is refused too, though it would leave the range after one addition. NaN needs
  // care because each ordered comparison with it is false, so a plain "step <= 0" would let it
  // through.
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
    EXPECT_EQ(error_text([&] { grid_of(context); }),
              "Runtime error: Optimize step must be positive and finite")
        << debug_text(type);
  }
}

TEST(OptimizeGrid, GridsBeyondTheLimitAreRefusedBeforeTheyAreBuilt) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // Near 1e20 neighbouring doubles are 16384 apart, so adding 1 leaves the value where it is and a
  // counting loop would never end. The full integer range holds 2^64 values, and its maximum minus
  // its minimum does not fit a signed 64-bit number. In the last case each range has just 1000
  // values, but the product is 1000000.
  const std::vector<ParamConfig> too_large[] = {
      {config("X", ParamType{ParamType::Number{0, 1, 1e-300, 0}})},      // a step too small to count
      {config("X", ParamType{ParamType::Number{1e20, 2e20, 1, 1e20}})},  // a step too small to move the value
      {config("X", ParamType{ParamType::Number{0, inf, 1, 0}})},
      {config("X", ParamType{ParamType::Integer{-big - 1, big, 1, 0}})},
      {config("A", ParamType{ParamType::Integer{1, 1000, 1, 1}}), config("B", ParamType{ParamType::Integer{1, 1000, 1, 1}})},
  };
  for (const std::vector<ParamConfig>& configs : too_large) {
    ZirContext context = optimising(configs);
    EXPECT_EQ(error_text([&] { grid_of(context); }),
              "Runtime error: Optimization grid too large: more than 100000 combinations")
        << debug_text(configs[0].param_type);
  }
}

TEST(OptimizeGrid, ManyRangesWithinTheLimitAreRefusedBeforeTheyAreBuilt) {
  // Each range alone fits the limit, so a script with many Optimize calls
  // passes every range's own check; their product is far beyond the limit
  // and must be refused before the ranges (here a few gigabytes of values)
  // are built: in a child whose address space is bounded well below that.
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  std::vector<ParamConfig> configs;
  for (int k = 0; k < 400; ++k) {
    // Each range holds exactly 100000 values, the most that is allowed. 400 of them would mean 40
    // million values to store, and a product of 10^2000 that no integer type can hold, so the
    // count has to stop at the limit instead of wrapping round.
    configs.push_back(config("P" + std::to_string(k), ParamType{ParamType::Integer{1, 100000, 1, 1}}));
  }
  ZirContext context = optimising(std::move(configs));
  // Measured after the context is built, so the bound below counts from what the process already
  // holds; a fixed bound could be used up before the grid is even started.
  const std::uint64_t held = test_support::address_space_bytes_now();
  ASSERT_GT(held, 0u);
  const test_support::BoundedRun run = test_support::run_bounded(
      [&] {
        // The error is turned into text inside the child because the run hands back a string.
        // "built" would mean that the grid was accepted.
        try {
          const OptimizeGrid grid(context.parameters().registry(), context.limits().max_optimize_combinations);
          return std::string("built");
        } catch (const InterpreterError& error) {
          return error.text();
        }
      },
      {.address_space = held + (std::uint64_t{256} << 20), .seconds = 60});
  // Tells a child that hit its bound or its time apart from one that ended with the wrong answer.
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result, "Runtime error: Optimization grid too large: more than 100000 combinations");
}

TEST(OptimizeGrid, TheLimitIsASetting) {
  ZirContext context = optimising({config("A", ParamType{ParamType::Integer{1, 10, 1, 1}})});
  EvaluationLimits limits;
  // The limit itself is still allowed: ten combinations pass under 10 and fail under 9, and the
  // message quotes the limit in force.
  limits.max_optimize_combinations = 10;
  context.set_limits(limits);
  EXPECT_EQ(grid_of(context).size(), 10u);
  limits.max_optimize_combinations = 9;
  context.set_limits(limits);
  EXPECT_EQ(error_text([&] { grid_of(context); }),
            "Runtime error: Optimization grid too large: more than 9 combinations");
}

TEST(OptimizeGrid, IntegerRangesEndingAtTheTopOfTheRangeDoNotOverflow) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // The values are big - 4 and big - 1. The next step would pass the largest 64-bit integer, and
  // signed overflow is undefined, so the end has to be recognised before adding. The default, big,
  // is not among the values, so the order is the plain one.
  ZirContext context = optimising({config("X", ParamType{ParamType::Integer{big - 4, big, 3, big}})});
  const std::vector<ParamValues> grid = grid_of(context);
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_EQ(grid[0].at("X"), integer(big - 4));
  EXPECT_EQ(grid[1].at("X"), integer(big - 1));
}

TEST(OptimizeGrid, EmptyRangeMakesTheWholeGridEmpty) {
  // Whatever the other ranges: with one of them empty there is no
  // combination at all, so nothing is too large, not even a range that
  // alone holds more values than the limit (before or after the empty one).
  const double inf = std::numeric_limits<double>::infinity();
  // The empty range comes last in some cases and first in another, so the check can't stop at the
  // first range that is too large: it has to see whether a later one is empty. In the first case
  // the product of A and B alone, 1000000, would be refused.
  const std::vector<ParamConfig> cases[] = {
      {config("A", ParamType{ParamType::Integer{1, 1000, 1, 1}}),
       config("B", ParamType{ParamType::Integer{1, 1000, 1, 1}}),
       config("C", ParamType{ParamType::Integer{5, 1, 1, 1}})},
      {config("A", ParamType{ParamType::Integer{1, 1000000, 1, 1}}),
       config("C", ParamType{ParamType::Integer{5, 1, 1, 1}})},
      {config("C", ParamType{ParamType::Number{5, 1, 1, 1}}), config("A", ParamType{ParamType::Number{0, inf, 1, 0}})},
      {config("A", ParamType{ParamType::Number{1e20, 2e20, 1, 1e20}}),
       config("C", ParamType{ParamType::Number{5, 1, 1, 1}})},
  };
  for (const std::vector<ParamConfig>& configs : cases) {
    ZirContext context = optimising(configs);
    // Starts at 1 so that the 0 expected below can only come from the grid, not from a call that
    // threw before assigning.
    std::size_t size = 1;
    EXPECT_EQ(error_text([&] { size = grid_of(context).size(); }), "(no error)") << configs.front().name;
    EXPECT_EQ(size, 0U) << configs.front().name;
  }
}

TEST(OptimizeGrid, SectionParametersAreMarkedUnderTheirKey) {
  ZirContext context;
  // Both the declaration and the marks are made inside the section, where the plain name X stands
  // for the key S.X.
  context.parameters().begin_section("S");
  context.parameters().register_param(config("X", ParamType{ParamType::Integer{1, 2, 1, 1}}));
  context.parameters().mark_param_for_optimization("X");
  // Marked twice on purpose: the keys form a set, so X is still one dimension with 2 combinations,
  // not 2 * 2.
  context.parameters().mark_param_for_optimization("X");
  context.parameters().end_section();
  EXPECT_EQ(context.parameters().registry().optimize_keys, (std::unordered_set<std::string>{"S.X"}));
  EXPECT_EQ(grid_of(context).size(), 2u);
}

}  // namespace
}  // namespace zir
