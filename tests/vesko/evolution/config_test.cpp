/*
 * Pins down the evolution settings as they are written to and read from JSON, and the arithmetic
 * that sorts feature values into bins. The JSON tests compare whole texts and whole error
 * messages, so a renamed key, a changed field order or a reworded failure shows up here. The bin
 * tests are tables of a range, a value and the expected index, with the edges, out-of-range values
 * and NaN included.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "vesko/evolution/config.h"

namespace {

using quenlor::codec::CodecError;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;
using vesko::evolution::config::EvolutionConfig;
using vesko::evolution::config::FeatureBinConfig;
using vesko::evolution::database::default_bin;

TEST(EvolutionConfig, DefaultsAreThoseOfARun) {
  const EvolutionConfig config;
  EXPECT_TRUE(config.feature_bins.empty());
  EXPECT_EQ(config.max_population, 200u);
  EXPECT_EQ(config.hall_of_fame_size, 20u);
  EXPECT_EQ(config.num_islands, 5u);
  EXPECT_EQ(config.elite_ratio, 0.1);
  EXPECT_EQ(config.exploitation_ratio, 0.7);
  EXPECT_EQ(config.exploration_ratio, 0.2);
  EXPECT_EQ(config.num_inspirations, 10u);
  EXPECT_EQ(config.random_seed, 42u);
  EXPECT_EQ(config.max_json_retries, 3u);
  EXPECT_EQ(config.max_fix_attempts, 2u);
  EXPECT_EQ(config.max_duplicate_retries, 2u);
  EXPECT_FALSE(config.search_phases);
  // The text is compared as a whole, so the order of the keys matters as well as their values. A
  // new setting has to be added here and to the list of expected fields in the unknown-key message
  // below.
  EXPECT_EQ(to_json_text(config),
            R"({"feature_bins":{},"max_population":200,"hall_of_fame_size":20,"num_islands":5,"elite_ratio":0.1,)"
            R"("exploitation_ratio":0.7,"exploration_ratio":0.2,"num_inspirations":10,"random_seed":42,)"
            R"("max_json_retries":3,"max_fix_attempts":2,"max_duplicate_retries":2,"search_phases":false})");
}

TEST(EvolutionConfig, MissingKeysDefaultAndUnknownOnesFail) {
  const auto config = read_json_text<EvolutionConfig>(
      R"({"max_population":3,"feature_bins":{"risk":{"min":-2,"max":4,"bins":24}}})");
  EXPECT_EQ(config.max_population, 3u);
  EXPECT_EQ(config.hall_of_fame_size, 20u);
  // The JSON gives min and max as integers, which are read into doubles.
  EXPECT_EQ(config.feature_bins.at("risk"), (FeatureBinConfig{-2.0, 4.0, 24}));
  EXPECT_EQ(read_json_text<EvolutionConfig>("{}"), EvolutionConfig{});

  struct Case {
    const char* json;
    const char* failure;
  };
  // In these cases the reported column is that of the last character of the text, not of the
  // offending key: {"islands":3} is 13 characters long and fails at column 13.
  const std::vector<Case> cases = {
      {R"({"islands":3})",
       "unknown field `islands`, expected one of `feature_bins`, `max_population`, `hall_of_fame_size`, "
       "`num_islands`, `elite_ratio`, `exploitation_ratio`, `exploration_ratio`, `num_inspirations`, `random_seed`, "
       "`max_json_retries`, `max_fix_attempts`, `max_duplicate_retries`, `search_phases` at line 1 column 13"},
      {R"({"max_fix_attempts":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"feature_bins":{"risk":{"min":0,"max":1}}})", "missing field `bins` at line 1 column 43"},
      {R"({"feature_bins":{"risk":{"min":3,"max":1,"bins":2}}})",
       "feature bin range of `risk` has min above max at line 1 column 52"},
      {R"({"feature_bins":{"risk":{"min":0,"max":1,"bins":2,"step":1}}})",
       "unknown field `step`, expected one of `min`, `max`, `bins` at line 1 column 61"},
  };
  for (const Case& c : cases) {
    try {
      read_json_text<EvolutionConfig>(c.json);
      // Reached only when the read did not throw; without it, a bad text that is accepted would
      // pass the test.
      ADD_FAILURE() << "read " << c.json;
    } catch (const CodecError& error) {
      EXPECT_EQ(error.message(), c.failure);
    }
  }
}

struct BinCase {
  FeatureBinConfig bins;
  double value;
  std::int32_t bin;
};

// The width is (max - min) / bins, so wide has bins of 6 / 24 = 0.25 and the value 1.0 lands in (1
// + 2) / 0.25 = 12. The upper edge would give 24 and is held to the last bin, 23. Values below the
// range go to bin 0, and NaN goes to the last bin.
TEST(FeatureBins, BinValuesIntoEqualWidthBins) {
  const double nan = std::nan("");
  const FeatureBinConfig wide{-2.0, 4.0, 24};
  const FeatureBinConfig drawdown{-0.8, 0.0, 16};
  // With no bins there is no last index to hold a value to, so the answer is 0 for every value
  // tried, NaN included.
  const FeatureBinConfig none{0.0, 1.0, 0};
  const FeatureBinConfig one{0.0, 1.0, 1};
  // An empty range has zero width, which cannot be divided by; values below, at and above the
  // point all give 0.
  const FeatureBinConfig point{1.0, 1.0, 8};
  const std::vector<BinCase> cases = {
      {wide, -3.0, 0},     {wide, -2.0, 0},     {wide, 1.0, 12},     {wide, 3.99, 23},    {wide, 4.0, 23},
      {wide, 10.0, 23},    {wide, nan, 23},     {drawdown, -0.8, 0}, {drawdown, -0.4, 8}, {drawdown, 0.0, 15},
      {none, -1.0, 0},     {none, 0.5, 0},      {none, 2.0, 0},      {none, nan, 0},      {one, 0.7, 0},
      {one, nan, 0},       {point, 1.0, 0},     {point, 0.0, 0},     {point, 2.0, 0},
  };
  for (const BinCase& c : cases) {
    EXPECT_EQ(c.bins.bin(c.value), c.bin) << c.bins.min << ".." << c.bins.max << "/" << c.bins.bins << " " << c.value;
  }
}

// The width is 10 / 40 = 0.25, so -4.76 is still in bin 0 (0.24 / 0.25 is below 1) and -4.75 opens
// bin 1. Values past the top and NaN share bin 39.
TEST(FeatureBins, DefaultBinHasFortyBinsOverMinusFiveToFive) {
  const std::vector<std::pair<double, std::int32_t>> cases = {
      {-7.0, 0}, {-5.0, 0}, {-4.76, 0}, {-4.75, 1}, {0.0, 20}, {4.75, 39}, {4.9, 39}, {100.0, 39}, {std::nan(""), 39},
  };
  for (const auto& [value, bin] : cases) EXPECT_EQ(default_bin(value), bin) << value;
}

}  // namespace
