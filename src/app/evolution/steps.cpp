/*
 * Runs evolution steps on a session while the caller waits, either one step or a bounded batch,
 * and closes sessions. Both step commands hold the registry's write lock from the lookup to the
 * reply, so other users of the registry wait until they finish. When a step needs the user's
 * input, the question and the iterations still owed are written to the dialogue file, from which
 * statistics and a later batch pick them up.
 */
#include "app/evolution/steps.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/evolution/batches.h"
#include "app/evolution/run_records.h"
#include "app/shell/app_error.h"

namespace quenlor::app::evolution {
namespace {

using vesko::evolution::error::EvolutionError;

// The step's reply record: the child and its gain over its stored parent.
template <class Step>
VazozIzuvirEvolveStepResult step_result(const VazozIzuvirSession& session, std::string_view session_id, Step& step) {
  // A parent no longer in the database counts as 0, so the delta is then the child's own score.
  // Otherwise a child at 1.4 over a parent at 1.1 gives 0.3.
  const auto* parent = session.controller.database().get(step.parent_id);
  const double parent_score = parent != nullptr ? parent->metrics.primary_score : 0.0;
  VazozIzuvirEvolveStepResult result;
  result.session_id = std::string(session_id);
  result.child_id = step.child_id.to_string();
  result.parent_id = step.parent_id.to_string();
  result.generation = step.generation;
  result.code = step.content.text();
  try {
    result.metrics = codec::to_json_value(step.metrics);
  } catch (const std::exception& e) {
    throw AppError(std::string("Failed to serialize metrics: ") + e.what());
  }
  result.improvement_delta = step.metrics.primary_score - parent_score;
  result.mutation_note = step.note;
  return result;
}

// fetch_add returns the old value, so the first step stores index 0 and leaves the sequence at 1.
// Called before the step runs, so a failed step uses up a number too.
void advance_step_counters(VazozIzuvirSession& session) {
  session.current_step_index->store(session.step_sequence->fetch_add(1), std::memory_order_release);
}

}  // namespace

boost::asio::awaitable<JsonValue> vazozizuvir_evolve_step(VazozIzuvirSessionIdParams params) {
  auto held = co_await write_sessions();
  VazozIzuvirSession& session = step_prologue(held, params.session_id);
  if (session.run_control->running.load(std::memory_order_acquire)) throw AppError(std::string(kStepWhileRunningText));
  auto dialogue = read_dialogue(session.finalization_path);
  if (!dialogue) throw AppError(dialogue.error());
  if (dialogue.value().pending_question) throw AppError(std::string(kStepAwaitsAnswerText));
  // Guidance set for an earlier batch would otherwise still steer this single step.
  session.controller.set_user_guidance(std::nullopt);
  advance_step_counters(session);
  auto step = co_await session.controller.evolve_step();
  if (step) co_return codec::to_json_value(step_result(session, params.session_id, step.value()));
  if (const auto* asked = std::get_if<EvolutionError::NeedsUserInput>(&step.error().value())) {
    DialogueRecord record;
    record.pending_question = asked->question;
    // The step that asked produced no child, so one iteration is still owed. The record is saved
    // before the throw, because the error text sends the user to it.
    record.remaining_iterations = 1;
    if (auto failed = write_dialogue(session.finalization_path, record)) throw AppError(*failed);
    throw AppError("VazozIzuvir awaits user input: " + asked->question +
                   ". Use get_stats for the pending question and resume run_iterations with user_guidance.");
  }
  throw AppError("Evolution step failed: " + step.error().display());
}

boost::asio::awaitable<JsonValue> vazozizuvir_run_iterations(VazozIzuvirRunIterationsParams params) {
  auto held = co_await write_sessions();
  VazozIzuvirSession& session = step_prologue(held, params.session_id);
  auto dialogue = read_dialogue(session.finalization_path);
  if (!dialogue) throw AppError(dialogue.error());
  const std::uint64_t n = batch_size(params.num_iterations, dialogue.value());
  // A batch of 0 skips the cap check and the loop but still goes through accept_batch, and returns
  // the current totals.
  if (n > 0) {
    if (auto refused = check_sync_cap(n)) throw AppError(*refused);
  }
  if (auto refused = accept_batch(session, params.user_guidance, n)) throw AppError(*refused);
  const std::uint64_t interval = params.effective_report_interval();

  VazozIzuvirRunIterationsResult result;
  result.session_id = params.session_id;
  result.requested_iterations = n;
  // Starts below every score and covers this batch only, so a target that an earlier program
  // already met does not end the batch.
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::uint64_t i = 0; i < n; ++i) {
    advance_step_counters(session);
    auto step = co_await session.controller.evolve_step();
    if (step) {
      ++result.completed_iterations;
      const double score = step.value().metrics.primary_score;
      // A child with a NaN score is still listed and counted as completed, but cannot move the
      // best score.
      if (!std::isnan(score)) best_score = std::max(best_score, score);
      result.children.push_back(step_result(session, params.session_id, step.value()));
      // Counts iterations, not successes: with an interval of 5, reports follow iterations 5 and
      // 10, but one is skipped if that iteration failed.
      if ((i + 1) % interval == 0) {
        const auto stats = session.controller.evolution_stats();
        result.progress_reports.push_back(
            periodic_progress_report(i + 1, stats.best_score, stats.success_rate, stats.population_size));
      }
      if (params.target_score && best_score >= *params.target_score) {
        result.progress_reports.push_back(target_reached_report(i + 1, *params.target_score, best_score));
        break;
      }
      continue;
    }
    if (const auto* asked = std::get_if<EvolutionError::NeedsUserInput>(&step.error().value())) {
      // The stored record is read again and only two fields are changed, so whatever else it holds
      // survives the write.
      auto read = read_dialogue(session.finalization_path);
      if (!read) throw AppError(read.error());
      DialogueRecord record = std::move(read).value();
      record.pending_question = asked->question;
      // Includes the iteration that asked: with n = 10 and a question at i = 3, three iterations
      // are done and 7 remain.
      record.remaining_iterations = n - i;
      if (auto failed = write_dialogue(session.finalization_path, record)) throw AppError(*failed);
      result.status = "awaiting_user_input";
      result.question = asked->question;
      result.remaining_iterations = n - i;
      break;
    }
    // Any other failure uses up its iteration and the batch goes on, so completed_iterations can
    // end below the requested number without an error.
    kEvolutionLog.warn("Evolution step " + std::to_string(i + 1) + " failed: " + step.error().debug());
  }
  // Taken from the controller after the loop, so these totals cover the whole session and not just
  // this batch.
  const auto stats = session.controller.evolution_stats();
  result.final_best_score = stats.best_score;
  result.final_population_size = stats.population_size;
  result.success_rate = stats.success_rate;
  co_return codec::to_json_value(result);
}

boost::asio::awaitable<JsonValue> vazozizuvir_close_session(VazozIzuvirSessionIdParams params) {
  // Waits for the write lock, so a step or batch started by the commands above finishes first. An
  // unknown id is a normal reply, not an error.
  const bool closed = co_await close_session(params.session_id);
  co_return session_status_reply(params.session_id, closed ? "closed" : "not_found");
}

}  // namespace quenlor::app::evolution
