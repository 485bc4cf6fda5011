#pragma once
// ProgramDatabase: every evaluated program of one evolution run with its
// metrics and lineage, divided into islands and, inside each island, into
// feature-bin cells that remember their best program (the elite); kept
// within a capacity by evicting the oldest programs outside the top by
// primary score. Generic over the content type (EvolveBlockScript here).
//
// Ranking queries take a metric name: a program's ranked value is that entry
// of its metrics map when present, else its primary score. Cell elites and
// eviction compare primary scores alone. Ties follow the program map, which
// iterates in insertion order (a replaced id keeps its place), so that a run
// repeats for the same seed.
//
// Every query returns copies (id and entry) except get(). Nothing here
// fails; sampling an empty database gives none (selection.h turns that into
// EmptyDatabase). Owned by one controller and used by one task at a time: no
// locking of its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/codec/record.h"
#include "vesko/evolution/config.h"
#include "vesko/evolution/metrics.h"
#include "vesko/evolution/random.h"
#include "vesko/evolution/total_order.h"
#include "vesko/evolution/uuid.h"

namespace vesko::evolution::database {

// One stored program. JSON form {"program","metrics","island","generation",
// "parent_id"}, the program as its wire form (a script's text), "parent_id"
// null for a seed program.
template <class C>
struct ProgramEntry {
  C program;
  traits::EvaluationMetrics metrics;
  std::size_t island = 0;
  std::uint64_t generation = 0;
  std::optional<Uuid> parent_id;

  QUENLOR_RECORD(ProgramEntry,
                 QUENLOR_FIELD(program, "program"),
                 QUENLOR_FIELD(metrics, "metrics"),
                 QUENLOR_FIELD(island, "island"),
                 QUENLOR_FIELD(generation, "generation"),
                 QUENLOR_FIELD(parent_id, "parent_id").null_when_absent())
  bool operator==(const ProgramEntry&) const = default;
};

template <class C>
struct StoredProgram {
  ProgramEntry<C> entry;
  std::optional<std::string> cell_key;  // absent when no feature names were given
  Uuid id;
};

// A program as the queries hand it out: its id and a copy of its entry.
template <class C>
using IdentifiedProgram = std::pair<Uuid, ProgramEntry<C>>;

// The metric `name` of `metrics` when present, else the primary score.
double ranked_value(const traits::EvaluationMetrics& metrics, std::string_view name);

// The cell key of a program with `features` for `names`: per name
// "<name>:<bin>" joined with "|", the bin from `bins` for that name or
// default_bin, a missing feature counting as 0.0. None for no names.
std::optional<std::string> cell_key(const traits::MetricMap& features, std::span<const std::string> names,
                                    const config::FeatureBins& bins);

// The order of the session statistics: ranked value, higher first in the
// total order; then generation, lower first; then id, lower first.
template <class C>
bool report_ranks_before(const IdentifiedProgram<C>& a, const IdentifiedProgram<C>& b, std::string_view metric) {
  const std::int64_t ka = total_order_key(ranked_value(a.second.metrics, metric));
  const std::int64_t kb = total_order_key(ranked_value(b.second.metrics, metric));
  if (ka != kb) return ka > kb;
  if (a.second.generation != b.second.generation) return a.second.generation < b.second.generation;
  return a.first < b.first;
}

template <class C>
void sort_for_report(std::vector<IdentifiedProgram<C>>& programs, std::string_view metric) {
  std::sort(programs.begin(), programs.end(),
            [&](const IdentifiedProgram<C>& a, const IdentifiedProgram<C>& b) {
              return report_ranks_before(a, b, metric);
            });
}

template <class C>
class ProgramDatabase {
 public:
  using Entry = ProgramEntry<C>;
  using Identified = IdentifiedProgram<C>;

  explicit ProgramDatabase(const config::EvolutionConfig& settings)
      : islands_(std::max<std::uint64_t>(settings.num_islands, 1)),
        island_cells_(islands_.size()),
        feature_bins_(settings.feature_bins),
        max_population_(settings.max_population),
        hall_of_fame_size_(settings.hall_of_fame_size),
        num_islands_(settings.num_islands) {}

  // The index points into the program list: a copy would point into the
  // original's. Moving keeps both valid.
  ProgramDatabase(const ProgramDatabase&) = delete;
  ProgramDatabase& operator=(const ProgramDatabase&) = delete;
  ProgramDatabase(ProgramDatabase&&) noexcept = default;
  ProgramDatabase& operator=(ProgramDatabase&&) noexcept = default;

  // Stores the program under `id` (replacing one stored under it) on
  // `island` modulo the island count (0 when none), files it into its cell
  // when feature names are given (elite when the cell is empty or its elite
  // has a strictly lower primary score), then evicts over capacity.
  Uuid insert_with_id(Uuid id, C program, traits::EvaluationMetrics metrics, std::optional<Uuid> parent_id,
                      std::optional<std::size_t> island, std::uint64_t generation,
                      std::span<const std::string> feature_names) {
    const std::size_t home = island.value_or(0) % islands_.size();
    std::optional<std::string> key;
    if (!feature_names.empty()) key = cell_key(metrics.features, feature_names, feature_bins_);
    StoredProgram<C> stored{Entry{std::move(program), std::move(metrics), home, generation, parent_id}, key, id};
    const double score = stored.entry.metrics.primary_score;
    if (const auto found = index_.find(id); found != index_.end()) {
      *found->second = std::move(stored);
    } else {
      programs_.push_back(std::move(stored));
      index_.emplace(id, std::prev(programs_.end()));
    }
    insertion_order_.push_back(id);
    islands_[home].push_back(id);
    if (key) {
      std::map<std::string, Uuid>& cells = island_cells_[home];
      const auto cell = cells.find(*key);
      if (cell == cells.end()) {
        cells.emplace(*key, id);
      } else {
        const Entry* elite = get(cell->second);
        if (elite == nullptr || score > elite->metrics.primary_score) cell->second = id;
      }
    }
    prune_if_needed();
    return id;
  }

  const Entry* get(const Uuid& id) const {
    const auto found = index_.find(id);
    return found == index_.end() ? nullptr : &found->second->entry;
  }

  std::size_t size() const noexcept { return programs_.size(); }
  bool empty() const noexcept { return programs_.empty(); }
  std::size_t island_count() const noexcept { return islands_.size(); }
  std::uint64_t num_islands() const noexcept { return num_islands_; }
  std::uint64_t max_population() const noexcept { return max_population_; }
  std::uint64_t hall_of_fame_size() const noexcept { return hall_of_fame_size_; }
  const config::FeatureBins& feature_bins() const noexcept { return feature_bins_; }

  // The ids of island `island`, in insertion order.
  const std::vector<Uuid>& island_programs(std::size_t island) const { return islands_.at(island); }
  // The occupied cells of island `island`: cell key -> the elite's id.
  const std::map<std::string, Uuid>& island_cells(std::size_t island) const { return island_cells_.at(island); }
  // Every stored id, in the program map's order.
  std::vector<Uuid> ids() const {
    std::vector<Uuid> out;
    out.reserve(programs_.size());
    for (const StoredProgram<C>& stored : programs_) out.push_back(stored.id);
    return out;
  }
  // The cell key a program was filed under.
  std::optional<std::string> cell_key_of(const Uuid& id) const {
    const auto found = index_.find(id);
    return found == index_.end() ? std::nullopt : found->second->cell_key;
  }

  // The highest ranked value; among equal values the first met stays, and
  // a NaN value neither replaces nor is replaced.
  std::optional<Identified> best_program(std::string_view metric) const {
    const StoredProgram<C>* best = nullptr;
    double best_value = 0.0;
    for (const StoredProgram<C>& stored : programs_) {
      const double value = ranked_value(stored.entry.metrics, metric);
      if (best == nullptr || value > best_value) {
        best = &stored;
        best_value = value;
      }
    }
    if (best == nullptr) return std::nullopt;
    return Identified{best->id, best->entry};
  }

  // At most n programs, best first by ranked value in the total order (a
  // stable sort over the program map's order).
  std::vector<Identified> hall_of_fame(std::size_t n, std::string_view metric) const {
    std::vector<const StoredProgram<C>*> ranked = ranked_programs(metric);
    if (ranked.size() > n) ranked.resize(n);
    std::vector<Identified> out;
    out.reserve(ranked.size());
    for (const StoredProgram<C>* stored : ranked) out.emplace_back(stored->id, stored->entry);
    return out;
  }

  // The best-ranked program that has a parent.
  std::optional<Identified> best_descendant(std::string_view metric) const {
    for (const StoredProgram<C>* stored : ranked_programs(metric)) {
      if (stored->entry.parent_id) return Identified{stored->id, stored->entry};
    }
    return std::nullopt;
  }

  // A uniform draw over the insertion queue.
  std::optional<Identified> sample_any(EvolutionRng& rng) const {
    if (insertion_order_.empty()) return std::nullopt;
    return copy_of(insertion_order_[rng.uniform_index(insertion_order_.size())]);
  }

  // A uniform draw from the hall of fame of max(hall_of_fame_size, 1).
  std::optional<Identified> sample_from_hall_of_fame(EvolutionRng& rng, std::string_view metric) const {
    std::vector<const StoredProgram<C>*> pool = ranked_programs(metric);
    pool.resize(std::min<std::size_t>(pool.size(), std::max<std::uint64_t>(hall_of_fame_size_, 1)));
    if (pool.empty()) return std::nullopt;
    const StoredProgram<C>* drawn = pool[rng.uniform_index(pool.size())];
    return Identified{drawn->id, drawn->entry};
  }

  // A uniform island, then a uniform program of it; an empty island falls
  // back to sample_any.
  std::optional<Identified> sample_from_random_island(EvolutionRng& rng) const {
    const std::vector<Uuid>& island = islands_[rng.uniform_index(islands_.size())];
    if (island.empty()) return sample_any(rng);
    return copy_of(island[rng.uniform_index(island.size())]);
  }

 private:
  using Position = typename std::list<StoredProgram<C>>::iterator;

  std::optional<Identified> copy_of(const Uuid& id) const {
    const Entry* entry = get(id);
    if (entry == nullptr) return std::nullopt;
    return Identified{id, *entry};
  }

  // Every program, by ranked value, higher first, equal values in the
  // program map's order.
  std::vector<const StoredProgram<C>*> ranked_programs(std::string_view metric) const {
    std::vector<std::pair<std::int64_t, const StoredProgram<C>*>> keyed;
    keyed.reserve(programs_.size());
    for (const StoredProgram<C>& stored : programs_) {
      keyed.emplace_back(total_order_key(ranked_value(stored.entry.metrics, metric)), &stored);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const StoredProgram<C>*> out;
    out.reserve(keyed.size());
    for (const auto& [key, stored] : keyed) out.push_back(stored);
    return out;
  }

  // Evicts the oldest programs outside the top max(hall_of_fame_size, 1) by
  // primary score while more than max(max_population, 1) are stored. When
  // only protected ids are left in the queue it stops, over capacity.
  void prune_if_needed() {
    const std::size_t cap = std::max<std::uint64_t>(max_population_, 1);
    const std::size_t keep = std::max<std::uint64_t>(hall_of_fame_size_, 1);
    if (programs_.size() <= cap) return;
    std::vector<std::pair<std::int64_t, Uuid>> scored;
    scored.reserve(programs_.size());
    for (const StoredProgram<C>& stored : programs_) {
      scored.emplace_back(total_order_key(stored.entry.metrics.primary_score), stored.id);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::unordered_set<Uuid, UuidHash> protected_ids;
    for (std::size_t i = 0; i < scored.size() && i < keep; ++i) protected_ids.insert(scored[i].second);

    while (programs_.size() > cap) {
      if (insertion_order_.empty()) return;
      const Uuid id = insertion_order_.front();
      insertion_order_.pop_front();
      if (protected_ids.contains(id)) {
        insertion_order_.push_back(id);
        const bool all_protected = std::all_of(insertion_order_.begin(), insertion_order_.end(),
                                               [&](const Uuid& queued) { return protected_ids.contains(queued); });
        if (all_protected) return;
        continue;
      }
      remove(id);
    }
  }

  void remove(const Uuid& id) {
    const auto found = index_.find(id);
    if (found == index_.end()) return;
    const Position position = found->second;
    std::vector<Uuid>& island = islands_[position->entry.island];
    island.erase(std::remove(island.begin(), island.end(), id), island.end());
    if (position->cell_key) {
      std::map<std::string, Uuid>& cells = island_cells_[position->entry.island];
      const auto cell = cells.find(*position->cell_key);
      if (cell != cells.end() && cell->second == id) cells.erase(cell);
    }
    index_.erase(found);
    programs_.erase(position);
  }

  std::list<StoredProgram<C>> programs_;
  std::unordered_map<Uuid, Position, UuidHash> index_;
  std::deque<Uuid> insertion_order_;
  std::vector<std::vector<Uuid>> islands_;
  std::vector<std::map<std::string, Uuid>> island_cells_;
  config::FeatureBins feature_bins_;
  std::uint64_t max_population_;
  std::uint64_t hall_of_fame_size_;
  std::uint64_t num_islands_;
};

}  // namespace vesko::evolution::database
