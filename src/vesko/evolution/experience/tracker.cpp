/*
 * Builds a record for each evaluated step, counts it in the summary, then decides whether the
 * bounded record list keeps it. The statistics therefore also cover steps whose records are
 * dropped.
 */
#include "vesko/evolution/experience/tracker.h"

#include <string>

namespace vesko::evolution::experience {

void ExperienceTracker::record_improvement(EvolutionRng& rng, const Uuid& parent_id, const Uuid& child_id,
                                           std::uint64_t generation, std::string_view parent_content,
                                           std::string_view child_content,
                                           const traits::EvaluationMetrics& parent_metrics,
                                           const traits::EvaluationMetrics& child_metrics) {
  // The cut happens before make, so the diff and the summary's copies are built from the shortened
  // scripts too.
  const auto stored = [&](std::string_view script) {
    return config_.store_full_content ? std::string(script) : truncate_content(script, kStoredContentLimit);
  };
  // Drawn for every step, kept or not, so the generator's sequence does not depend on the storage
  // settings.
  const Uuid id = rng.new_uuid();
  ImprovementRecord record = ImprovementRecord::make(id, clock_(), parent_id, child_id, generation,
                                                     stored(parent_content), stored(child_content), parent_metrics,
                                                     child_metrics);
  summary_.add_improvement(record);
  // The negated comparison puts NaN below the threshold.
  const bool below_threshold = !(record.score_improvement >= config_.min_improvement_threshold);
  if (below_threshold && records_.size() >= config_.max_records) return;
  records_.push_back(std::move(record));
  // With a maximum of 1000, the 1001st record triggers a sort and the smallest improvement is
  // dropped, which can be the new one.
  if (records_.size() > config_.max_records) {
    sort_largest_first(records_);
    records_.resize(config_.max_records);
  }
}

}  // namespace vesko::evolution::experience
