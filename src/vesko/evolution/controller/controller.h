/*
 * Keeps the state of one run and the bookkeeping around it. Programs enter through insert_seed or
 * restore_programs, which write the database and two maps keyed by a fingerprint of the program's
 * text, so that a later child with the same tokens can be recognised. The scores of restored
 * children feed the stagnation window, whose count is published through a shared atomic.
 * restore_programs must run while the database is still empty, so before any seed is inserted. The
 * coroutines declared here are templates defined in the headers included at the bottom, which need
 * the class complete.
 */
#pragma once
// EvolutionController<Domain, Engine>: one evolution run: the domain's
// evaluator and prompt builder, the mutation engine, the program database,
// the settings, the run's one seeded generator and its memory of what was
// tried (attempts, evaluated fingerprints, the stagnation window, the
// experience tracker).
//
//   auto controller = EvolutionController<D, M>::with_experience_tracking(domain, engine, config, experience, clock);
//   seed_program(controller, seed)            (run.h)
//   auto step = co_await controller.evolve_step();
//
// One evolve_step is one generation: a parent from the database, a
// mutation from the engine (corrected while its reply does not parse), the
// patched child quick-checked and evaluated with bounded repairs, then
// inserted, or the stored program returned when the child repeats one
// (step.h, generation.h, repairs.h). A question of the model ends the step
// with NeedsUserInput and does not count the generation.
//
// Errors are values (EvolutionError). The stagnation signal is the one value
// shared with another component while a step runs: the engine's own when it
// has one (stagnation_signal()), written after each step that inserted a new
// child and after a restore. Everything else needs the controller held by
// one task at a time.
//
// This header brings in Boost.Asio.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vesko/evolution/config.h"
#include "vesko/evolution/controller/helpers.h"
#include "vesko/evolution/controller/replies.h"
#include "vesko/evolution/database/program_database.h"
#include "vesko/evolution/error.h"
#include "vesko/evolution/experience/records.h"
#include "vesko/evolution/experience/summary.h"
#include "vesko/evolution/experience/tracker.h"
#include "vesko/evolution/experience/wall_time.h"
#include "vesko/evolution/metrics.h"
#include "vesko/evolution/random.h"
#include "vesko/evolution/selection.h"
#include "vesko/evolution/traits.h"
#include "vesko/evolution/uuid.h"

namespace vesko::evolution::controller {

// The limit is applied both when attempts are restored and when one is recorded, dropping the
// oldest first: a ninth record pushes out the first.
inline constexpr std::size_t kKeptAttempts = 8;
// Returned both when the database already holds a program and when the list to restore is empty.
inline constexpr std::string_view kRestorePreconditionText =
    "Restoration requires an empty controller and evaluated programs";
// Covers an id given twice, metrics not marked successful and a primary score that is NaN or
// infinite. A program that fails its own validate() returns that validation error instead.
inline constexpr std::string_view kInvalidRestoredText = "Invalid or duplicate restored program";
inline constexpr std::string_view kNoTrackingText = "Experience tracking is not enabled";
inline constexpr std::string_view kDuplicateOutcome = "duplicate of an already-evaluated program (not re-evaluated)";
inline constexpr std::string_view kConvergedOutcome =
    "repair converged to an already-evaluated program (reused existing version)";

using StagnationSignal = std::shared_ptr<std::atomic<std::uint64_t>>;

// The text a program's fingerprint is taken over.
template <class C>
std::string_view content_text(const C& content) {
  // For EvolveBlockScript this views the string the object owns, so the view must not outlive the
  // object or be used after the object is moved from. Callers below therefore take the fingerprint
  // before they move the program.
  return content.text();
}

// The mutation reply schema of content: its block names.
template <traits::Evolvable C>
quenlor::codec::JsonValue content_patch_output_schema(const C& content) {
  // Names are passed on as the blocks give them. Two blocks may share a name, so the list can hold
  // repeats.
  std::vector<std::string> names;
  for (const traits::EvolvableBlock& block : content.evolvable_blocks()) names.push_back(block.name);
  return content_patch_schema(std::move(names));
}

// What one step hands back. When the child repeats a known program, child_id is the id of the
// program already stored, so it need not be new to the caller.
template <class C>
struct EvolutionStepResult {
  C content;
  traits::EvaluationMetrics metrics;
  std::optional<std::string> note;
  Uuid child_id;
  Uuid parent_id;
  std::uint64_t generation = 0;
};

template <traits::EvolutionDomain D, MutationEngine M>
class EvolutionController {
 public:
  using Content = typename D::content_type;
  using StepResult = EvolutionStepResult<Content>;
  using Programs = std::vector<database::IdentifiedProgram<Content>>;

  // The constructor is private, so callers build a controller through this function.
  static EvolutionController with_experience_tracking(D domain, M engine, config::EvolutionConfig config,
                                                      experience::ExperienceConfig experience_config,
                                                      experience::WallClock clock = experience::system_now) {
    EvolutionController controller(std::move(domain), std::move(engine), std::move(config), std::move(clock));
    // The clock parameter was moved into the controller on the line before, so the tracker has to
    // be given clock_ and not the moved-from parameter.
    controller.experience_.emplace(std::move(experience_config), controller.clock_);
    return controller;
  }

  // Declaring the moves removes the implicit copy operations, so a run's generator, database and
  // memory are not duplicated by accident. A moved-from controller has given up its signal pointer
  // and must not be used for a restore.
  EvolutionController(EvolutionController&&) noexcept = default;
  EvolutionController& operator=(EvolutionController&&) noexcept = default;

  // step.h
  boost::asio::awaitable<error::Result<StepResult>> evolve_step();
  // summary.h
  boost::asio::awaitable<error::Result<experience::ExperienceSummary>> generate_experience_summary();

  // "robust_score" when the evaluator's settings carry robustness validation,
  // else "sharpe".
  std::string primary_metric() {
    // The requires test is settled at compile time, so an evaluator type without
    // config().validation still compiles and yields "sharpe". Where the member exists, it is read
    // again at each call.
    if constexpr (requires { domain_.evaluator().config().validation.has_value(); }) {
      if (domain_.evaluator().config().validation.has_value()) return "robust_score";
    }
    return "sharpe";
  }

  // A program with no parent on island 0 at the current generation, known
  // to the duplicate maps; its id the given one, else from the run's
  // generator.
  Uuid insert_seed(Content program, traits::EvaluationMetrics metrics, std::optional<Uuid> given = std::nullopt) {
    // Taken first because the program is moved into the database further down.
    const std::uint64_t fp = content_fingerprint(content_text(program));
    // A given id draws nothing from the run's generator, so a run with a given seed id and one
    // without it see different random sequences afterwards.
    const Uuid id = given ? *given : rng_.new_uuid();
    // The metrics are copied here and moved only in the insert below. A second seed with the same
    // tokens replaces both map entries, while its program is still passed to the database under
    // its own id. The child score window is left alone, since a seed is no child.
    evaluated_fingerprints_[fp] = metrics;
    fingerprint_ids_[fp] = id;
    database_.insert_with_id(id, std::move(program), std::move(metrics), std::nullopt, 0, generation_,
                             domain_.evaluator().feature_dimensions());
    return id;
  }

  // Refills an empty controller from saved programs by replaying them in generation order, and
  // returns nullopt on success. The programs are all checked before the first member changes, so a
  // returned error leaves the controller as it was.
  std::optional<error::EvolutionError> restore_programs(Programs programs, std::uint64_t generation,
                                                        std::vector<traits::AttemptRecord> attempts) {
    using error::EvolutionError;
    if (!database_.empty() || programs.empty()) {
      return EvolutionError(EvolutionError::MutationEngine{std::string(kRestorePreconditionText)});
    }
    std::set<Uuid> seen;
    for (const auto& [id, entry] : programs) {
      if (auto invalid = entry.program.validate()) return EvolutionError(std::move(*invalid));
      // insert().second is false for an id already seen, which catches repeats in the list. Two
      // programs with equal text but different ids pass this check and are dealt with by `fresh`
      // below.
      if (!seen.insert(id).second || !entry.metrics.success || !std::isfinite(entry.metrics.primary_score)) {
        return EvolutionError(EvolutionError::MutationEngine{std::string(kInvalidRestoredText)});
      }
    }
    // Parents must be in the database before their children, or the improvement lookup below finds
    // nothing. Generations 2, 0, 1 are replayed as 0, 1, 2, and programs of the same generation
    // keep the order they were given in.
    std::stable_sort(programs.begin(), programs.end(),
                     [](const auto& a, const auto& b) { return a.second.generation < b.second.generation; });
    const std::vector<std::string> features = domain_.evaluator().feature_dimensions();
    for (auto& [id, entry] : programs) {
      const std::uint64_t fp = content_fingerprint(content_text(entry.program));
      // Must be read before the two maps are written, as the next lines make the fingerprint
      // known. For repeated text the later program takes over the map entries but adds no second
      // score to the window.
      const bool fresh = !evaluated_fingerprints_.contains(fp);
      evaluated_fingerprints_[fp] = entry.metrics;
      fingerprint_ids_[fp] = id;
      generation_ = std::max(generation_, entry.generation);
      // Programs without a parent are seeds, so their scores stay out of the stagnation window.
      if (fresh && entry.parent_id) {
        push_child_score(recent_child_scores_, stagnation_count_, entry.metrics.primary_score);
      }
      // This has to come before the insert, which moves the program and metrics away. If the
      // parent is not in the database, the improvement is not recorded, but the program is still
      // inserted.
      if (entry.parent_id && experience_) {
        if (const auto* parent = database_.get(*entry.parent_id)) {
          experience_->record_improvement(rng_, *entry.parent_id, id, entry.generation,
                                          content_text(parent->program), content_text(entry.program),
                                          parent->metrics, entry.metrics);
        }
      }
      database_.insert_with_id(id, std::move(entry.program), std::move(entry.metrics), entry.parent_id,
                               entry.island, entry.generation, features);
    }
    // The counter ends at the larger of the highest program generation and the caller's count:
    // programs up to 7 with a count of 10 give 10, and with a count of 5 they give 7.
    generation_ = std::max(generation_, generation);
    // Sorting before the cut makes the kept records the latest ones. Of 11 records the three with
    // the lowest generations go, and equal generations keep their given order.
    std::stable_sort(attempts.begin(), attempts.end(),
                     [](const auto& a, const auto& b) { return a.generation < b.generation; });
    if (attempts.size() > kKeptAttempts) attempts.erase(attempts.begin(), attempts.end() - kKeptAttempts);
    attempts_ = std::move(attempts);
    // Published last, once the replay has settled the count. The release order lets a thread that
    // loads the value with acquire order also see the writes made before it.
    stagnation_signal_->store(stagnation_count_, std::memory_order_release);
    return std::nullopt;
  }

  // The record is stamped with generation_ as it stands at the call, so calling this before or
  // after the counter changes decides which generation the attempt belongs to.
  void record_attempt(const std::optional<std::string>& note, std::string outcome) {
    attempts_.push_back(traits::AttemptRecord::of(note, std::move(outcome), generation_));
    if (attempts_.size() > kKeptAttempts) attempts_.erase(attempts_.begin(), attempts_.end() - kKeptAttempts);
  }

  // Replaces earlier guidance in every case: nullopt or text of white space alone clears it, and
  // other text is stored trimmed. The stored text goes into the end of each prompt that
  // generate_mutation sends.
  void set_user_guidance(const std::optional<std::string>& guidance) {
    user_guidance_.reset();
    if (!guidance) return;
    std::string trimmed = trim_white_space(*guidance);
    if (!trimmed.empty()) user_guidance_ = std::move(trimmed);
  }

  EvolutionStats evolution_stats() {
    EvolutionStats stats;
    stats.total_generations = generation_;
    stats.population_size = database_.size();
    // Counts distinct fingerprints, so two stored programs with the same tokens count once here.
    stats.distinct_hypotheses = evaluated_fingerprints_.size();
    if (experience_) {
      const experience::ExperienceSummary& summary = experience_->summary();
      stats.total_steps = summary.total_steps;
      stats.successful_improvements = summary.successful_improvements;
      stats.regressions = summary.regressions;
      stats.avg_improvement = summary.avg_improvement;
      // The test avoids a division by zero before the first recorded step. The rate is a
      // percentage: 3 improvements in 12 steps give 25.0.
      if (summary.total_steps > 0) {
        stats.success_rate = static_cast<double>(summary.successful_improvements) /
                             static_cast<double>(summary.total_steps) * 100.0;
      }
    }
    // With no best program for the metric, best_score keeps its initial value.
    if (const auto best = database_.best_program(primary_metric())) stats.best_score = best->second.metrics.primary_score;
    return stats;
  }

  // Gives at most one value per distinct fingerprint, in ascending fingerprint order and not in
  // order of evaluation. Programs that lack the metric or hold a non-finite value are skipped, so
  // positions in the result do not match positions in the map.
  std::vector<double> evaluated_metric_values(std::string_view name) const {
    std::vector<double> values;
    for (const auto& [fp, metrics] : evaluated_fingerprints_) {
      const auto found = metrics.metrics.find(std::string(name));
      if (found != metrics.metrics.end() && std::isfinite(found->second)) values.push_back(found->second);
    }
    return values;
  }

  const database::ProgramDatabase<Content>& database() const noexcept { return database_; }
  const std::vector<traits::AttemptRecord>& attempts() const noexcept { return attempts_; }
  std::uint64_t generation() const noexcept { return generation_; }
  std::uint64_t stagnation_count() const noexcept { return stagnation_count_; }
  const std::vector<double>& recent_child_scores() const noexcept { return recent_child_scores_; }
  const std::optional<std::string>& user_guidance() const noexcept { return user_guidance_; }
  const std::map<std::uint64_t, traits::EvaluationMetrics>& evaluated_fingerprints() const noexcept {
    return evaluated_fingerprints_;
  }
  const std::map<std::uint64_t, Uuid>& fingerprint_ids() const noexcept { return fingerprint_ids_; }
  const std::optional<experience::ExperienceTracker>& experience() const noexcept { return experience_; }
  const config::EvolutionConfig& config() const noexcept { return config_; }
  const StagnationSignal& stagnation_signal() const noexcept { return stagnation_signal_; }
  D& domain() noexcept { return domain_; }
  M& engine() noexcept { return engine_; }
  // Draws made through this reference advance the run's own sequence and so change the ids and
  // choices that follow.
  EvolutionRng& rng() noexcept { return rng_; }

 private:
  // The database, selection and generator are built from the member config_, because the config
  // parameter has already been moved from when their initialisers run.
  EvolutionController(D domain, M engine, config::EvolutionConfig config, experience::WallClock clock)
      : domain_(std::move(domain)),
        engine_(std::move(engine)),
        config_(std::move(config)),
        database_(config_),
        selection_(selection::SelectionStrategy::from_config(config_)),
        rng_(config_.random_seed),
        clock_(std::move(clock)) {
    // An engine that offers a signal shares it with the controller. An engine may lack the method
    // or return null, and the fallback below then makes a private counter, so the pointer is set
    // after construction and restore_programs can store through it without a test.
    if constexpr (requires { { engine_.stagnation_signal() } -> std::convertible_to<StagnationSignal>; }) {
      stagnation_signal_ = engine_.stagnation_signal();
    }
    if (!stagnation_signal_) stagnation_signal_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  }

  // step.h
  boost::asio::awaitable<error::Result<StepResult>> evolve_step_inner(const std::string& metric);
  error::Result<StepResult> reuse(const Content& child, std::uint64_t fp, const std::optional<std::string>& note,
                                  const Uuid& parent_id, std::string_view outcome);
  // generation.h
  boost::asio::awaitable<error::Result<std::string>> generate_mutation(const std::string& system,
                                                                       const std::string& user,
                                                                       const quenlor::codec::JsonValue& schema);
  boost::asio::awaitable<error::Result<traits::ContentPatch>> generate_with_json_retry(const std::string& system,
                                                                                       const std::string& user,
                                                                                       const Content& parent);
  boost::asio::awaitable<error::Result<traits::ContentPatch>> parse_bug_fix_response(
      const std::string& reply, const quenlor::codec::JsonValue& schema);
  // repairs.h
  // One fix request for `failure` and its patch applied to the candidate (a
  // patch that does not apply, or leaves invalid content, is logged).
  boost::asio::awaitable<std::optional<error::EvolutionError>> request_fix(Content& candidate,
                                                                           const std::string& system,
                                                                           const std::string& failure,
                                                                           std::string_view unapplied_log,
                                                                           std::string_view invalid_log);
  boost::asio::awaitable<std::optional<error::EvolutionError>> ensure_quick_valid(Content& candidate,
                                                                                  const std::string& system);
  boost::asio::awaitable<error::Result<traits::EvaluationMetrics>> evaluate_with_bug_fix_retry(
      Content& candidate, const std::string& system);

  // Members are initialised in the order declared here, whatever the constructor's list says.
  // config_ must stay above database_, selection_ and rng_, which read it.
  D domain_;
  M engine_;
  config::EvolutionConfig config_;
  database::ProgramDatabase<Content> database_;
  selection::SelectionStrategy selection_;
  EvolutionRng rng_;
  experience::WallClock clock_;
  std::uint64_t generation_ = 0;
  std::vector<traits::AttemptRecord> attempts_;
  // The window and stagnation_count_ are passed to push_child_score together and must be kept in
  // step with each other.
  std::vector<double> recent_child_scores_;
  std::uint64_t stagnation_count_ = 0;
  StagnationSignal stagnation_signal_;
  // This map and fingerprint_ids_ share their keys: a fingerprint written to one must be written
  // to the other, so that a repeated program yields both its metrics and its id.
  std::map<std::uint64_t, traits::EvaluationMetrics> evaluated_fingerprints_;
  std::map<std::uint64_t, Uuid> fingerprint_ids_;
  std::optional<experience::ExperienceTracker> experience_;
  std::optional<std::string> user_guidance_;
};

}  // namespace vesko::evolution::controller

#include "vesko/evolution/controller/generation.h"
#include "vesko/evolution/controller/repairs.h"
#include "vesko/evolution/controller/step.h"
#include "vesko/evolution/controller/summary.h"
