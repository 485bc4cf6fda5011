#pragma once
// SelectionStrategy: how a parent is drawn from the program database. One
// uniform draw r in [0, 1) against three consecutive thresholds (not
// normalised): r < elite_ratio takes a hall-of-fame program, the next
// exploitation_ratio the best program, the next exploration_ratio a program
// of a random island, the rest any program. A step that finds nothing goes
// on to the next. An empty database fails with EmptyDatabase before any
// draw.

#include <string_view>

#include "vesko/evolution/config.h"
#include "vesko/evolution/database/program_database.h"
#include "vesko/evolution/error.h"
#include "vesko/evolution/random.h"

namespace vesko::evolution::selection {

struct SelectionStrategy {
  double elite_ratio = 0.1;
  double exploitation_ratio = 0.7;
  double exploration_ratio = 0.2;

  static SelectionStrategy from_config(const config::EvolutionConfig& settings) {
    return SelectionStrategy{settings.elite_ratio, settings.exploitation_ratio, settings.exploration_ratio};
  }
  bool operator==(const SelectionStrategy&) const = default;
};

template <class C>
error::Result<database::IdentifiedProgram<C>> sample_parent(const SelectionStrategy& strategy,
                                                            const database::ProgramDatabase<C>& db,
                                                            EvolutionRng& rng, std::string_view metric) {
  if (db.empty()) return error::EvolutionError(error::EvolutionError::EmptyDatabase{});
  const double r = rng.uniform_double();
  if (r < strategy.elite_ratio) {
    if (auto found = db.sample_from_hall_of_fame(rng, metric)) return std::move(*found);
  }
  if (r - strategy.elite_ratio < strategy.exploitation_ratio) {
    if (auto found = db.best_program(metric)) return std::move(*found);
  }
  if (r - strategy.elite_ratio - strategy.exploitation_ratio < strategy.exploration_ratio) {
    if (auto found = db.sample_from_random_island(rng)) return std::move(*found);
  }
  if (auto found = db.sample_any(rng)) return std::move(*found);
  return error::EvolutionError(error::EvolutionError::EmptyDatabase{});
}

}  // namespace vesko::evolution::selection
