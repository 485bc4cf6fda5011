#pragma once
// The settings of one evolution run (EvolutionConfig) and of the binning of
// one feature (FeatureBinConfig). Plain values, built once per run and read
// only afterwards.
//
// JSON forms: objects keyed by field name. A missing key of EvolutionConfig
// takes its default; a key it does not name fails ("unknown field `x`,
// expected one of ..."). FeatureBinConfig has no defaults: "min", "max" and
// "bins" are required. In EvolutionConfig a range whose "min" lies above its
// "max" fails with "feature bin range of `<name>` has min above max"
// (binning needs min <= max).

#include <cstdint>
#include <map>
#include <string>

#include "common/codec/record.h"

namespace vesko::evolution::config {

// How one feature value is turned into a bin index: `bins` equal-width bins
// over [min, max] (0 counts as 1).
struct FeatureBinConfig {
  double min = 0.0;
  double max = 0.0;
  std::uint32_t bins = 0;

  // The bin index of `value`, in [0, max(bins, 1) - 1]: the value clamped to
  // [min, max], then floor((value - min) / width * n) with width = max(max -
  // min, 2^-52), kept within the bins. The upper bound falls into the last
  // bin; NaN does too.
  std::int32_t bin(double value) const noexcept;

  QUENLOR_RECORD(FeatureBinConfig, QUENLOR_FIELD(min, "min"), QUENLOR_FIELD(max, "max"),
                 QUENLOR_FIELD(bins, "bins"))
  static constexpr bool deny_unknown_fields = true;
  bool operator==(const FeatureBinConfig&) const = default;
};

using FeatureBins = std::map<std::string, FeatureBinConfig>;

// Reads the bin settings per feature name, refusing a range with min above max.
void read_feature_bins(quenlor::codec::Content& content, FeatureBins& out, const quenlor::codec::ReadContext& ctx);

struct EvolutionConfig {
  FeatureBins feature_bins;
  std::uint64_t max_population = 200;
  std::uint64_t hall_of_fame_size = 20;
  std::uint64_t num_islands = 5;
  double elite_ratio = 0.1;
  double exploitation_ratio = 0.7;
  double exploration_ratio = 0.2;
  std::uint64_t num_inspirations = 10;
  std::uint64_t random_seed = 42;
  std::uint32_t max_json_retries = 3;
  std::uint32_t max_fix_attempts = 2;
  std::uint32_t max_duplicate_retries = 2;
  bool search_phases = false;

  QUENLOR_RECORD(EvolutionConfig,
                 QUENLOR_FIELD(feature_bins, "feature_bins").with_default().read_with(read_feature_bins),
                 QUENLOR_FIELD(max_population, "max_population").with_default(),
                 QUENLOR_FIELD(hall_of_fame_size, "hall_of_fame_size").with_default(),
                 QUENLOR_FIELD(num_islands, "num_islands").with_default(),
                 QUENLOR_FIELD(elite_ratio, "elite_ratio").with_default(),
                 QUENLOR_FIELD(exploitation_ratio, "exploitation_ratio").with_default(),
                 QUENLOR_FIELD(exploration_ratio, "exploration_ratio").with_default(),
                 QUENLOR_FIELD(num_inspirations, "num_inspirations").with_default(),
                 QUENLOR_FIELD(random_seed, "random_seed").with_default(),
                 QUENLOR_FIELD(max_json_retries, "max_json_retries").with_default(),
                 QUENLOR_FIELD(max_fix_attempts, "max_fix_attempts").with_default(),
                 QUENLOR_FIELD(max_duplicate_retries, "max_duplicate_retries").with_default(),
                 QUENLOR_FIELD(search_phases, "search_phases").with_default())
  static constexpr bool deny_unknown_fields = true;
  bool operator==(const EvolutionConfig&) const = default;
};

}  // namespace vesko::evolution::config

namespace vesko::evolution::database {

// The bin of a feature that has no FeatureBinConfig: 40 bins of width 0.25
// over [-5, 5]; -5 and below give 0, 0.0 gives 20, 4.75 and above 39, NaN 39.
std::int32_t default_bin(double value) noexcept;

}  // namespace vesko::evolution::database
