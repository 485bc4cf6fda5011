#pragma once
// The records of experience tracking: one evaluated parent-to-child step
// (ImprovementRecord) and the settings of a tracker (ExperienceConfig).
//
// ImprovementRecord's JSON form: {"id","parent_id","child_id","generation",
// "parent_content","child_content","parent_metrics","child_metrics",
// "score_improvement","improvement_percentage","diff","timestamp"}, ids as
// UUID text, "diff" null when absent, an infinite percentage as null, the
// timestamp as {"secs_since_epoch","nanos_since_epoch"} (writing one before
// 1970 fails, see wall_time.h).
//
// ExperienceConfig's JSON form: keyed by field name, a missing key taking
// its default, a key it does not name refused; directions as
// "HigherIsBetter" and "LowerIsBetter".

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "vesko/evolution/experience/wall_time.h"
#include "vesko/evolution/metrics.h"
#include "vesko/evolution/uuid.h"

namespace vesko::evolution::experience {

struct ImprovementRecord {
  std::string id;
  Uuid parent_id;
  Uuid child_id;
  std::uint64_t generation = 0;
  std::string parent_content;
  std::string child_content;
  traits::EvaluationMetrics parent_metrics;
  traits::EvaluationMetrics child_metrics;
  double score_improvement = 0.0;
  double improvement_percentage = 0.0;
  std::optional<std::string> diff;
  RecordTime timestamp;

  // The record of one step, its measures and its diff derived from the two
  // scripts and scores; `id` and `timestamp` come from the run's generator
  // and clock.
  static ImprovementRecord make(const Uuid& id, WallTime timestamp, const Uuid& parent_id, const Uuid& child_id,
                                std::uint64_t generation, std::string parent_content, std::string child_content,
                                traits::EvaluationMetrics parent_metrics, traits::EvaluationMetrics child_metrics);

  QUENLOR_RECORD(ImprovementRecord,
                 QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(parent_id, "parent_id"),
                 QUENLOR_FIELD(child_id, "child_id"),
                 QUENLOR_FIELD(generation, "generation"),
                 QUENLOR_FIELD(parent_content, "parent_content"),
                 QUENLOR_FIELD(child_content, "child_content"),
                 QUENLOR_FIELD(parent_metrics, "parent_metrics"),
                 QUENLOR_FIELD(child_metrics, "child_metrics"),
                 QUENLOR_FIELD(score_improvement, "score_improvement"),
                 QUENLOR_FIELD(improvement_percentage, "improvement_percentage"),
                 QUENLOR_FIELD(diff, "diff").null_when_absent(),
                 QUENLOR_FIELD(timestamp, "timestamp"))
  bool operator==(const ImprovementRecord&) const = default;
};

// Sorts by score_improvement, largest first in the total order; equal ones
// keep their order.
void sort_largest_first(std::vector<ImprovementRecord>& records);

// (c - p) / |p| x 100; for |p| <= 1e-10, +infinity when c > p, else 0.
double improvement_percentage(double parent_score, double child_score) noexcept;

// The lines that differ by position ("- " the parent's, "+ " the child's,
// empty lines not shown), joined with "\n"; none when the scripts are equal
// or no line differs (only a final line feed or carriage returns).
std::optional<std::string> line_diff(std::string_view parent, std::string_view child);

// `script` when it fits in `limit` bytes, else its start, cut before any
// character that would straddle the limit, and "... [truncated]".
std::string truncate_content(std::string_view script, std::size_t limit);

// The cut of a script that the tracker stores when it keeps no whole ones.
inline constexpr std::size_t kStoredContentLimit = 500;

enum class MetricDirection : std::uint8_t { HigherIsBetter, LowerIsBetter };

constexpr auto enum_table(MetricDirection) {
  return quenlor::codec::enumeration<MetricDirection>(
      "MetricDirection", {{MetricDirection::HigherIsBetter, "HigherIsBetter", "HigherIsBetter"},
                          {MetricDirection::LowerIsBetter, "LowerIsBetter", "LowerIsBetter"}});
}

// The directions of the well-known metric names; they travel with the
// settings, nothing here consults them.
std::map<std::string, MetricDirection> default_metric_directions();

struct ExperienceConfig {
  std::map<std::string, MetricDirection> metric_directions = default_metric_directions();
  // A record improving by at least this much is always stored.
  double min_improvement_threshold = 0.01;
  std::uint64_t max_records = 1000;
  // How many improving records the summary prompt lists.
  std::uint64_t max_prompt_examples = 10;
  // False: each stored script is cut to kStoredContentLimit bytes.
  bool store_full_content = true;

  QUENLOR_RECORD(ExperienceConfig,
                 QUENLOR_FIELD(metric_directions, "metric_directions").with_default(),
                 QUENLOR_FIELD(min_improvement_threshold, "min_improvement_threshold").with_default(),
                 QUENLOR_FIELD(max_records, "max_records").with_default(),
                 QUENLOR_FIELD(max_prompt_examples, "max_prompt_examples").with_default(),
                 QUENLOR_FIELD(store_full_content, "store_full_content").with_default())
  static constexpr bool deny_unknown_fields = true;
  bool operator==(const ExperienceConfig&) const = default;
};

}  // namespace vesko::evolution::experience
