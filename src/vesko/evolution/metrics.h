#pragma once
// EvaluationMetrics: the result of evaluating one candidate program: its
// fitness, its named measurements, the texts the evaluation produced and
// the feature values by which the program database bins it. A plain value;
// copies are deep.
//
// JSON form: {"primary_score","metrics","artifacts","features","success",
// "error"}, every key always written, "error" null when absent; a number
// that is not finite is written as null (and so does not read back). The
// reader takes that object (other keys skipped; a key twice fails with
// "duplicate field `metrics`"; the first missing of "primary_score",
// "metrics", "artifacts", "features", "success" fails with "missing field
// `...`"; "error" absent or null is absent), or an array of exactly the six
// values in field order; anything else fails with "invalid type: ...,
// expected struct EvaluationMetrics".
//
// The three maps are ordered by name, so that every reader that walks them
// (the JSON writer, the brief metric text of an experience summary) sees one
// order and a run repeats for the same seed.

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"

namespace vesko::evolution::traits {

using MetricMap = std::map<std::string, double>;
using ArtifactMap = std::map<std::string, std::string>;

struct EvaluationMetrics {
  double primary_score = 0.0;
  MetricMap metrics;
  ArtifactMap artifacts;
  MetricMap features;
  bool success = false;
  std::optional<std::string> error;

  QUENLOR_RECORD(EvaluationMetrics,
                 QUENLOR_FIELD(primary_score, "primary_score"),
                 QUENLOR_FIELD(metrics, "metrics"),
                 QUENLOR_FIELD(artifacts, "artifacts"),
                 QUENLOR_FIELD(features, "features"),
                 QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(error, "error").null_when_absent().required_in_sequence())
  bool operator==(const EvaluationMetrics&) const = default;
};

// The finite values of the metric `name` over `records`, in their order;
// records without it, and NaN or infinite values, are passed over.
template <class Range>
std::vector<double> metric_values(const Range& records, std::string_view name) {
  std::vector<double> values;
  for (const EvaluationMetrics& record : records) {
    const auto found = record.metrics.find(std::string(name));
    if (found != record.metrics.end() && std::isfinite(found->second)) values.push_back(found->second);
  }
  return values;
}

}  // namespace vesko::evolution::traits
