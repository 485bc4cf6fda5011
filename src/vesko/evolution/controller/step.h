/*
 * evolve_step numbers the generation, lets evolve_step_inner do the work, then settles the number
 * and the stagnation count from its result. Inside, a patch turns a copy of the parent into a
 * child, whose fingerprint decides whether it is evaluated or an earlier entry is reused. Repairs
 * can change the child, so the fingerprint is taken again after each stage that may repair it. The
 * two fingerprint maps are filled only after an insertion and are what later steps consult for
 * duplicates.
 */
#pragma once
// One generation: the parent (uniform or deep under search phases, else the
// selection strategy), the prompts, the mutation with its duplicate
// retries, the quick validation, the reuse of an evaluated program, the
// evaluation and the insertion of the child; then the stagnation window.
#include <string>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "vesko/evolution/controller/controller.h"
#include "vesko/prompt_template_ref.h"

// g++ 12 takes the frame of an awaitable coroutine inlined into its caller
// for a mismatched allocation (a false positive of its own).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesko::evolution::controller {

template <traits::EvolutionDomain D, MutationEngine M>
boost::asio::awaitable<error::Result<typename EvolutionController<D, M>::StepResult>>
EvolutionController<D, M>::evolve_step() {
  const std::string metric = primary_metric();
  // Raised before the work, since the search phase, the inserted entry and the step result all use
  // the new number.
  ++generation_;
  error::Result<StepResult> result = co_await evolve_step_inner(metric);
  if (!result) {
    // An error of the first kind gives the number back, so the next step runs as the same
    // generation and in the same phase. The inner step likewise leaves such errors out of the
    // recorded attempts.
    if (result.error().index() == 0 && generation_ > 0) --generation_;
    co_return result;
  }
  const auto* entry = database_.get(result.value().child_id);
  // A reused entry keeps the generation it was inserted under, so a duplicate from an earlier step
  // does not enter the window a second time.
  if (entry != nullptr && entry->generation == generation_ && entry->parent_id) {
    push_child_score(recent_child_scores_, stagnation_count_, entry->metrics.primary_score);
    // Stored after the window is updated; the release order lets a thread that loads the value
    // with acquire see the writes made before it.
    stagnation_signal_->store(stagnation_count_, std::memory_order_release);
  }
  co_return result;
}

// Call only when known(fp) holds, because at() throws for a missing key. The result pairs this
// step's child text and parent with the earlier entry's metrics and id; nothing is inserted.
template <traits::EvolutionDomain D, MutationEngine M>
error::Result<typename EvolutionController<D, M>::StepResult> EvolutionController<D, M>::reuse(
    const Content& child, std::uint64_t fp, const std::optional<std::string>& note, const Uuid& parent_id,
    std::string_view outcome) {
  record_attempt(note, std::string(outcome));
  return StepResult{child, evaluated_fingerprints_.at(fp), note, fingerprint_ids_.at(fp), parent_id, generation_};
}

template <traits::EvolutionDomain D, MutationEngine M>
boost::asio::awaitable<error::Result<typename EvolutionController<D, M>::StepResult>>
EvolutionController<D, M>::evolve_step_inner(const std::string& metric) {
  using error::EvolutionError;
  // Asks both maps because reuse reads both.
  const auto known = [this](std::uint64_t fp) {
    return evaluated_fingerprints_.contains(fp) && fingerprint_ids_.contains(fp);
  };

  std::optional<database::IdentifiedProgram<Content>> chosen;
  const bool wide = is_wide_phase(generation_);
  if (config_.search_phases) {
    if (wide) {
      chosen = database_.sample_any(rng_);
    } else if (auto best = database_.best_program(metric)) {
      // In a deep phase a best program without a parent gives way to the best descendant, so the
      // search builds on evolved code; the parentless one is used only when there is no
      // descendant.
      if (best->second.parent_id) {
        chosen = std::move(best);
      } else if (auto descendant = database_.best_descendant(metric)) {
        chosen = std::move(descendant);
      } else {
        chosen = std::move(best);
      }
    }
    if (!chosen) co_return EvolutionError(EvolutionError::EmptyDatabase{});
  } else {
    auto sampled = selection::sample_parent(selection_, database_, rng_, metric);
    if (!sampled) co_return std::move(sampled).error();
    chosen = std::move(sampled).value();
  }
  const Uuid parent_id = chosen->first;
  const database::ProgramEntry<Content> parent = std::move(chosen->second);

  auto& builder = domain_.prompt_builder();
  std::vector<traits::Inspiration<Content>> inspirations;
  for (auto& [id, entry] : database_.hall_of_fame(config_.num_inspirations, metric)) {
    inspirations.emplace_back(std::move(entry.program), std::move(entry.metrics));
  }
  const std::vector<std::string> areas = identify_improvement_areas(parent.metrics);
  const std::string system = builder.system_prompt();
  std::string user = builder.user_prompt(parent.program, parent.metrics, inspirations, areas, attempts_);
  // Added before the first request, so the duplicate retries, which build on the same prompt,
  // carry the phase too.
  if (config_.search_phases) {
    nlohmann::ordered_json vars = nlohmann::ordered_json::object();
    vars["phase"] = wide ? "wide" : "deep";
    vars["attempt"] = generation_;
    user += "\n" + prompt_template_ref(kSearchPhaseTemplate, std::move(vars));
  }

  error::Result<traits::ContentPatch> patch = co_await generate_with_json_retry(system, user, parent.program);
  if (!patch) co_return std::move(patch).error();
  Content child = parent.program;
  std::uint64_t fp = 0;
  // With max_duplicate_retries = 2 up to three patches are tried. If the last is still a duplicate
  // the loop ends with it, and the code below deals with it.
  for (std::uint32_t retries = 0;;) {
    // Every patch starts from the parent again, so rejected proposals do not pile up in the child.
    child = parent.program;
    if (auto unapplied = child.apply_patch(patch.value())) co_return EvolutionError(std::move(*unapplied));
    if (auto invalid = child.validate()) co_return EvolutionError(std::move(*invalid));
    fp = content_fingerprint(content_text(child));
    if (!evaluated_fingerprints_.contains(fp) || retries >= config_.max_duplicate_retries) break;
    ++retries;
    quenlor::log::warn("Mutation produced an already-evaluated program (attempt " + std::to_string(retries) + "/" +
                       std::to_string(config_.max_duplicate_retries) + "), requesting a different mutation...");
    // Built from the first prompt each time, so only the note of the latest rejected patch is
    // quoted.
    patch = co_await generate_with_json_retry(system, duplicate_retry_prompt(user, patch.value().note), parent.program);
    if (!patch) co_return std::move(patch).error();
  }
  const std::optional<std::string> note = patch.value().note;

  // A duplicate that outlasted the retries skips this check, as its program has been evaluated
  // before.
  if (!evaluated_fingerprints_.contains(fp)) {
    if (auto failure = co_await ensure_quick_valid(child, system)) {
      if (failure->index() != 0) record_attempt(note, "failed validation: " + failure->display());
      co_return std::move(*failure);
    }
  }
  // A quick-validation fix may have turned the child into a program already evaluated.
  fp = content_fingerprint(content_text(child));
  if (known(fp)) {
    quenlor::log::debug("Child duplicates an evaluated program; reusing its entry without re-evaluating");
    co_return reuse(child, fp, note, parent_id, kDuplicateOutcome);
  }

  error::Result<traits::EvaluationMetrics> evaluated = co_await evaluate_with_bug_fix_retry(child, system);
  if (!evaluated) {
    if (evaluated.error().index() != 0) record_attempt(note, "failed evaluation: " + evaluated.error().display());
    co_return std::move(evaluated).error();
  }
  traits::EvaluationMetrics metrics = std::move(evaluated).value();
  fp = content_fingerprint(content_text(child));
  // A bug fix can lead to a known program as well. The metrics just measured are then dropped for
  // those stored with the earlier entry.
  if (known(fp)) co_return reuse(child, fp, note, parent_id, kConvergedOutcome);

  record_attempt(note, describe_metric_outcome(parent.metrics, metrics));
  const std::size_t islands = database_.island_count();
  // With fewer than two islands no random number is drawn. The order of draws from rng_ (island,
  // id, then the experience record) shapes what a given generator state produces.
  const std::size_t island = islands < 2 ? 0 : static_cast<std::size_t>(rng_.uniform_index(islands));
  const std::vector<std::string> features = domain_.evaluator().feature_dimensions();
  const Uuid id = rng_.new_uuid();
  database_.insert_with_id(id, child, metrics, parent_id, island, generation_, features);
  // Both maps are written together under the fingerprint of the final text, which is what lets
  // reuse find metrics and id later.
  evaluated_fingerprints_[fp] = metrics;
  fingerprint_ids_[fp] = id;
  if (experience_) {
    experience_->record_improvement(rng_, parent_id, id, generation_, content_text(parent.program),
                                    content_text(child), parent.metrics, metrics);
  }
  // Child and metrics are moved only here, after the database, the map and the experience record
  // have read them.
  co_return StepResult{std::move(child), std::move(metrics), note, id, parent_id, generation_};
}

}  // namespace vesko::evolution::controller

#pragma GCC diagnostic pop
