#pragma once
// ExperienceTracker: the store of one run's improvement records, owned by
// the evolution controller while experience tracking is on. Every evaluated
// child is offered once; the running summary counts every offer, and the
// record list keeps at most max_records of them: in the order of the offers
// until it first overflows, from then on sorted, largest improvement first.
// A record below the threshold (or NaN) is dropped once the list is full.
//
// Ids of records come from the run's generator and times from the clock the
// tracker is given, so that a run repeats. Nothing here fails. Changing the
// tracker needs exclusive access; export_records only reads.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "vesko/evolution/experience/records.h"
#include "vesko/evolution/experience/summary.h"
#include "vesko/evolution/experience/wall_time.h"
#include "vesko/evolution/metrics.h"
#include "vesko/evolution/random.h"
#include "vesko/evolution/uuid.h"

namespace vesko::evolution::experience {

class ExperienceTracker {
 public:
  ExperienceTracker(ExperienceConfig config, WallClock clock)
      : summary_(ExperienceSummary::make(clock())), config_(std::move(config)), clock_(std::move(clock)) {}

  // Builds the record of one step (its id drawn from `rng`, its time from
  // the clock; the scripts cut to 500 bytes unless whole ones are kept),
  // offers it to the summary and stores it as the capacity allows.
  void record_improvement(EvolutionRng& rng, const Uuid& parent_id, const Uuid& child_id, std::uint64_t generation,
                          std::string_view parent_content, std::string_view child_content,
                          const traits::EvaluationMetrics& parent_metrics,
                          const traits::EvaluationMetrics& child_metrics);

  std::vector<ImprovementRecord> export_records() const { return records_; }
  const std::vector<ImprovementRecord>& records() const noexcept { return records_; }
  const ExperienceSummary& summary() const noexcept { return summary_; }
  const ExperienceConfig& config() const noexcept { return config_; }

 private:
  std::vector<ImprovementRecord> records_;
  ExperienceSummary summary_;
  ExperienceConfig config_;
  WallClock clock_;
};

}  // namespace vesko::evolution::experience
