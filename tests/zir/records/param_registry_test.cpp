/*
 * Exercises the registry that keeps parameter declarations in `params` and current values in
 * `values`, both looked up by one key: the bare name, or section, dot and name. Values come from
 * declarations, indicator instances and optimiser runs, and the tests fix who wins. A declaration
 * leaves a value that is already there, so it may come before or after the user's values. A later
 * instance and the optimiser overwrite.
 */
#include "zir/records/param_registry.h"

#include <gtest/gtest.h>

namespace zir {
namespace {

// Fixes min 1, max 100 and step 1, so the tests vary just the name, default and section.
ParamConfig integer_param(std::string name, std::int64_t default_value, std::optional<std::string> section = {}) {
  return ParamConfig{std::move(name), ParamType{ParamType::Integer{1, 100, 1, default_value}}, std::nullopt,
                     std::move(section)};
}

ParamValue integer(std::int64_t v) { return ParamValue{ParamValue::Integer{v}}; }

TEST(ParamRegistry, RepeatedRegistrationKeepsEveryConfigAndTheFirstValue) {
  ParamRegistry registry;
  registry.register_param(integer_param("Periods", 10), integer(10));
  registry.register_param(integer_param("Periods", 20), integer(20));
  ASSERT_EQ(registry.params.size(), 2u);
  EXPECT_EQ(registry.values.at("Periods"), integer(10));
  // The first declaration is the one found by key.
  EXPECT_EQ(registry.get_param_config("Periods"), &registry.params[0]);
}

TEST(ParamRegistry, UserValueSetBeforeTheDeclarationSurvivesIt) {
  ParamRegistry registry;
  // With an empty section list the instance's value goes under the bare name "Periods", the same
  // key the later declaration uses.
  registry.set_param_values({}, {IndicatorInstance{"RSI1", "k", ParamMap{{{"Periods", integer(7)}}}}});
  registry.register_param(integer_param("Periods", 14), integer(14));
  EXPECT_EQ(registry.values.at("Periods"), integer(7));
}

TEST(ParamRegistry, OptimiserValuesReplaceAndNeedNoDeclaration) {
  ParamRegistry registry;
  registry.register_param(integer_param("A", 1), integer(1));
  registry.set_optimize_params({{"A", integer(5)}, {"Unknown", integer(9)}});
  EXPECT_EQ(registry.values.at("A"), integer(5));
  EXPECT_EQ(registry.values.at("Unknown"), integer(9));
  EXPECT_EQ(registry.get_param_config("Unknown"), nullptr);
}

TEST(ParamRegistry, SectionParametersAreKeyedBySectionAndName) {
  ParamRegistry registry;
  registry.register_param(integer_param("Fast", 5, "MA Cross"), integer(5));
  EXPECT_EQ(registry.get_param_config("Fast"), nullptr);
  ASSERT_NE(registry.get_param_config("MA Cross.Fast"), nullptr);
  EXPECT_EQ(registry.get_param_config("MA Cross.Fast")->name, "Fast");
  EXPECT_EQ(registry.get_param_config("ma cross.Fast"), nullptr);
  // Same length as the real key with only the separator wrong, so comparing the section and the
  // name alone would accept it.
  EXPECT_EQ(registry.get_param_config("MA CrossXFast"), nullptr);
  EXPECT_EQ(registry.values.at("MA Cross.Fast"), integer(5));
}

TEST(ParamRegistry, SectionIndexUsesTheTextAfterTheLastSlashAndTheLaterName) {
  // For RSI1 both the first and third entries end in the id; the third wins and prefixes the key
  // in full. MACD1 matches none, so its key stays "Periods".
  const std::vector<std::optional<std::string>> sections = {"lib/Osc/RSI1", std::nullopt, "other/RSI1"};
  struct Case {
    const char* id;
    const char* expected_key;
  };
  for (const Case c : {Case{"RSI1", "other/RSI1.Periods"}, Case{"MACD1", "Periods"}}) {
    ParamRegistry registry;
    registry.set_param_values(sections, {IndicatorInstance{c.id, "k", ParamMap{{{"Periods", integer(3)}}}}});
    ASSERT_EQ(registry.values.size(), 1u) << c.id;
    EXPECT_EQ(registry.values.count(c.expected_key), 1u) << c.id;
  }
}

TEST(ParamRegistry, LaterInstancesReplaceEarlierValues) {
  ParamRegistry registry;
  registry.set_param_values({}, {IndicatorInstance{"A1", "k1", ParamMap{{{"P", integer(1)}}}},
                                 IndicatorInstance{"A2", "k2", ParamMap{{{"P", integer(2)}}}}});
  EXPECT_EQ(registry.values.at("P"), integer(2));
}

}  // namespace
}  // namespace zir
