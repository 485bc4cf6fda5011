/*
 * Runs batches of evolution steps in the background and lets other commands watch or cancel them.
 * A command validates the request and marks the session running under the sessions' write lock,
 * then spawns run_iterations_background, which takes that lock again for one step at a time and
 * sends events to the view. A separate registry, with its own mutex, holds each running batch's
 * control and latest stats, so they can be reached while a step holds the session lock. The
 * dialogue record on disk carries guidance and an unanswered question from one batch to the next.
 */
#include "app/evolution/batches.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "app/account/auth_manager.h"
#include "app/evolution/restore.h"
#include "app/evolution/run_records.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/float_text.h"
#include "vesko/evolution/controller/replies.h"

namespace quenlor::app::evolution {

// Outside an unnamed namespace: coroutine frames hold them.
namespace running_detail {

// Registry entry of one batch. stats stays empty until the first snapshot is published, and token
// tells this batch's entry from a later one under the same session id.
struct RunningSession {
  std::optional<VazozIzuvirGetStatsResult> stats;
  std::shared_ptr<RunControl> control;
  std::uint64_t token = 0;
};

// The transparent comparator lets lookups take a string_view without building a string.
struct RunningRegistry {
  std::shared_mutex mutex;
  std::map<std::string, RunningSession, std::less<>> entries;  // under mutex
  std::uint64_t next_token = 0;                                // under mutex
};

RunningRegistry& running_registry() {
  static RunningRegistry* const instance = new RunningRegistry();  // lives as long as the process
  return *instance;
}

// What one background iteration produced, for the events sent once the
// registry is released.
struct IterationOutcome {
  // stop is the default, so an early return from background_iteration ends the batch without
  // counting a failure. terminated means the session was no longer there.
  enum class Kind { child, question, failure, stop, terminated } kind = Kind::stop;
  VazozIzuvirChildEvent child;
  JsonValue metrics;
  std::string failure;
};

}  // namespace running_detail

using running_detail::IterationOutcome;
using running_detail::running_registry;

namespace {

using vesko::evolution::error::EvolutionError;

// Reads a positive whole number from the environment. Unset, empty, "0", "12x" and values too
// large for 64 bits all give the fallback, so a cap is never zero by way of the variable.
std::uint64_t cap_from(std::string_view variable, std::uint64_t fallback) {
  // The copy supplies the terminating null that getenv needs and a string_view does not promise.
  const char* text = std::getenv(std::string(variable).c_str());
  if (text == nullptr || *text == '\0') return fallback;
  std::uint64_t value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [at, error] = std::from_chars(text, end, value);
  if (error != std::errc() || at != end || value == 0) return fallback;
  return value;
}

bool is_finite(double value) { return std::isfinite(value); }

template <class Record>
void emit_record(const LogEmitter& emit, std::string_view event, const Record& record) {
  // An empty emitter is allowed and means nobody is listening.
  if (!emit) return;
  try {
    emit(event, codec::to_json_value(record));
  } catch (const std::exception&) {
    // A view that cannot be told changes nothing in the batch.
  }
}

void emit_log(const LogEmitter& emit, const std::string& session_id, std::uint64_t iteration, std::string kind,
              std::string message, std::optional<JsonValue> data) {
  VazozIzuvirLogEvent line;
  line.session_id = session_id;
  line.iteration_index = iteration;
  line.kind = std::move(kind);
  line.message = std::move(message);
  line.data = std::move(data);
  line.timestamp = log_timestamp();
  emit_record(emit, kLogEvent, line);
}

std::string plain_number(double value) {
  std::string out;
  append_plain_float_text(out, value);
  return out;
}

// "12.3s": seconds with one decimal.
std::string duration_text(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
  if (error != std::errc()) return "?s";
  return std::string(buffer, end) + "s";
}

// The steady clock keeps durations right when the wall clock is changed during a batch.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}


}  // namespace

std::uint64_t background_iteration_cap() { return cap_from(kMaxIterationsVariable, kDefaultMaxIterations); }
std::uint64_t sync_iteration_cap() { return cap_from(kSyncMaxIterationsVariable, kDefaultSyncMaxIterations); }

// Returns the refusal text, or nullopt when n is allowed; n equal to the cap is allowed. Zero
// passes here and is refused by accept_batch.
std::optional<std::string> check_background_cap(std::uint64_t n) {
  const std::uint64_t cap = background_iteration_cap();
  if (n <= cap) return std::nullopt;
  return "num_iterations must be at most " + std::to_string(cap);
}

std::optional<std::string> check_sync_cap(std::uint64_t n) {
  const std::uint64_t cap = sync_iteration_cap();
  if (n <= cap) return std::nullopt;
  return "num_iterations must be at most " + std::to_string(cap) +
         " for run_iterations; use run_iterations_async for longer batches";
}

// An explicit number wins, even 0, which accept_batch then refuses. Without one, a batch that
// stopped on a question resumes with what it had left: 7 if it asked at index 3 of 10.
std::uint64_t batch_size(const std::optional<std::uint64_t>& requested, const DialogueRecord& dialogue) {
  if (requested) return *requested;
  if (dialogue.pending_question) return dialogue.remaining_iterations;
  return kDefaultBatchSize;
}

// Decides whether a batch may start and records its guidance; returns the refusal text, or nullopt
// on success. The caller must hold the session exclusively and set the running flag before letting
// go, or two batches could both be accepted. Nothing is changed until the checks have passed.
std::optional<std::string> accept_batch(VazozIzuvirSession& session, const std::optional<std::string>& guidance,
                                        std::uint64_t n) {
  if (n == 0) return std::string(kZeroIterationsText);
  if (session.run_control->running.load(std::memory_order_acquire)) return std::string(kAlreadyRunningText);
  auto read = read_dialogue(session.finalization_path);
  if (!read) return read.error();
  DialogueRecord record = std::move(read).value();
  if (guidance) {
    std::string trimmed = vesko::evolution::controller::trim_white_space(*guidance);
    // The limit counts characters, not bytes, after trimming, so guidance made only of white space
    // is refused as empty.
    const std::size_t length = vesko::evolution::controller::character_count(trimmed);
    if (length == 0 || length > kMaxGuidanceChars) return std::string(kGuidanceLengthText);
    if (record.pending_question) {
      // The guidance is an answer here. It is combined with the original guidance, which stays as
      // it was, so an answer to a later question again builds on the original text.
      record.user_guidance = answered_guidance(record.original_guidance, *record.pending_question, trimmed);
    } else {
      record.original_guidance = trimmed;
      record.user_guidance = std::move(trimmed);
    }
  } else {
    // A pending question must be answered before the next batch. With none pending, missing
    // guidance clears the earlier guidance instead of carrying it over.
    if (record.pending_question) return std::string(kAwaitsAnswerText);
    record.original_guidance.reset();
    record.user_guidance.reset();
  }
  // The question is used up once the batch is accepted; background_iteration stores a new one if
  // the engine asks again.
  record.pending_question.reset();
  record.remaining_iterations = 0;
  // Saved before the controller is told, so a failed write leaves the controller's guidance
  // unchanged.
  if (auto failed = write_dialogue(session.finalization_path, record)) return failed;
  session.controller.set_user_guidance(record.user_guidance);
  return std::nullopt;
}

// Shared entry checks of a step, failing with AppError. The returned reference is good only while
// the caller keeps held, since the lock is what keeps the session in place.
VazozIzuvirSession& step_prologue(const HeldSessions& held, std::string_view session_id) {
  VazozIzuvirSession* session = held.find(session_id);
  if (session == nullptr) throw AppError(std::string(kSessionNotFoundText) + std::string(session_id));
  if (auto refused = validate_cached_session_fitness(*session)) throw AppError(*refused);
  if (session->finalized.load(std::memory_order_acquire)) throw AppError(std::string(kFinalizedText));
  return *session;
}

// ---- the running registry

std::shared_ptr<RunControl> running_control(std::string_view session_id) {
  auto& registry = running_registry();
  std::shared_lock held(registry.mutex);
  const auto found = registry.entries.find(session_id);
  // The flag is tested as well because a batch clears it before its end event, while its entry
  // stays until the guard is destroyed. In that interval the session already counts as idle.
  if (found == registry.entries.end() || !found->second.control->running.load(std::memory_order_acquire)) {
    return nullptr;
  }
  return found->second.control;
}

// Passing nullopt clears the previous snapshot. Without an entry for the session the call does
// nothing.
void publish_running_stats(std::string_view session_id, std::optional<VazozIzuvirGetStatsResult> stats) {
  auto& registry = running_registry();
  std::unique_lock held(registry.mutex);
  const auto found = registry.entries.find(session_id);
  if (found != registry.entries.end()) found->second.stats = std::move(stats);
}

// An empty result means either that no batch is running or that it has no snapshot yet; callers
// cannot tell the two apart.
std::optional<VazozIzuvirGetStatsResult> running_snapshot(std::string_view session_id) {
  auto& registry = running_registry();
  std::shared_lock held(registry.mutex);
  const auto found = registry.entries.find(session_id);
  if (found == registry.entries.end() || !found->second.control->running.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  return found->second.stats;
}

// Registration replaces any entry of the same session. If batch A holds token 1 and batch B
// registers with token 2 before A's guard is destroyed, A finds token 2 and leaves B's entry in
// place.
RunningSessionGuard::RunningSessionGuard(std::string session_id, std::shared_ptr<RunControl> control)
    : session_id_(std::move(session_id)) {
  auto& registry = running_registry();
  std::unique_lock held(registry.mutex);
  token_ = ++registry.next_token;
  registry.entries.insert_or_assign(session_id_, running_detail::RunningSession{std::nullopt, std::move(control), token_});
}

RunningSessionGuard::~RunningSessionGuard() {
  auto& registry = running_registry();
  std::unique_lock held(registry.mutex);
  const auto found = registry.entries.find(session_id_);
  // A later batch of the session may have registered since: its entry stays.
  if (found != registry.entries.end() && found->second.token == token_) registry.entries.erase(found);
}

// ---- the background batch

namespace {

// One iteration under the registry's write lock, from the session lookup
// through the engine step.
boost::asio::awaitable<IterationOutcome> background_iteration(const LogEmitter& emit, AuthManager* auth,
                                                              const BackgroundBatch& batch, std::uint64_t i,
                                                              double& best_score, std::optional<double>& last_rate,
                                                              std::optional<std::string>& question,
                                                              std::optional<std::string>& error_message,
                                                              std::uint64_t& remaining) {
  IterationOutcome outcome;
  // Held until the coroutine returns, engine step included, so nobody else can alter or remove the
  // session during a step. Between iterations the lock is free and other commands get their turn.
  auto held = co_await write_sessions();
  VazozIzuvirSession* session = held.find(batch.session_id);
  // The session can vanish between two iterations, which is why it is looked up afresh each time.
  if (session == nullptr) {
    outcome.kind = IterationOutcome::Kind::terminated;
    co_return outcome;
  }
  // Checked again after the wait for the lock, which may have been long enough for a cancel to
  // arrive.
  if (batch.control->cancel_requested.load(std::memory_order_acquire)) co_return outcome;
  if (session->finalized.load(std::memory_order_acquire)) {
    // Raising the cancel flag makes the batch end as "cancelled" when the session was finalized
    // under it.
    batch.control->cancel_requested.store(true, std::memory_order_release);
    co_return outcome;
  }
  // The session's own sequence numbers the step; i cannot serve, since it starts at 0 in each
  // batch.
  const std::uint64_t index = session->step_sequence->fetch_add(1);
  session->current_step_index->store(index, std::memory_order_release);

  VazozIzuvirGetStatsParams snapshot_params;
  snapshot_params.session_id = batch.session_id;
  snapshot_params.include_hall_of_fame = true;
  // The maximum size asks for the whole hall of fame.
  snapshot_params.hof_size = std::numeric_limits<std::uint64_t>::max();
  auto snapshot = co_await session_stats(snapshot_params, *session);
  if (snapshot) {
    // Published before the step because the write lock shuts out readers of the session until the
    // step is over; running_snapshot serves this copy meanwhile.
    publish_running_stats(batch.session_id, std::move(snapshot).value());
  } else {
    kEvolutionLog.warn("Could not publish evolution stats before the step: " + snapshot.error());
    // Drops the older snapshot, so that readers do not take outdated figures for current ones.
    publish_running_stats(batch.session_id, std::nullopt);
  }

  emit_log(emit, batch.session_id, i, "mutation_begin", std::string(kMutationBeginText),
           JsonValue{{"tool", "zir_backtest"}, {"arguments", session->evaluation_summary}});

  // A failed refresh is only logged and the step still runs.
  if (auth != nullptr) {
    try {
      (void)co_await auth->require_context();
    } catch (const std::exception& e) {
      kEvolutionLog.warn(std::string("Could not refresh credentials before evolution step: ") + e.what());
    }
  }

  auto step = co_await session->controller.evolve_step();
  // Read after failed steps too, and kept by the caller for the end event in case the session is
  // gone by then.
  const double rate = session->controller.evolution_stats().success_rate;
  if (is_finite(rate)) last_rate = rate;
  if (step) {
    auto& child = step.value();
    const double score = child.metrics.primary_score;
    // A NaN score leaves the best score alone; the child still counts as completed.
    if (!std::isnan(score)) best_score = std::max(best_score, score);
    const auto* parent = session->controller.database().get(child.parent_id);
    // If the parent is no longer in the database its score counts as 0.0, and the improvement
    // equals the child's full score. With a parent at 1.25, a child at 1.5 gives 0.25.
    const double parent_score = parent != nullptr ? parent->metrics.primary_score : 0.0;
    try {
      outcome.metrics = codec::to_json_value(child.metrics);
    } catch (const std::exception&) {
      // Metrics that cannot be encoded are sent as an empty object instead of losing the child.
      outcome.metrics = JsonValue::object();
    }
    outcome.kind = IterationOutcome::Kind::child;
    outcome.child.session_id = batch.session_id;
    outcome.child.child_id = child.child_id.to_string();
    outcome.child.parent_id = child.parent_id.to_string();
    outcome.child.generation = child.generation;
    outcome.child.iteration_index = i;
    outcome.child.code = child.content.text();
    outcome.child.improvement_delta = score - parent_score;
    outcome.child.mutation_note = child.note;
    co_return outcome;
  }
  // The engine reports a question as an error value, so it must be picked out before the rest is
  // treated as failure.
  if (const auto* asked = std::get_if<EvolutionError::NeedsUserInput>(&step.error().value())) {
    // The iteration that asked is counted as still to do: at index 3 of 10, 7 remain. batch_size
    // reads this number when the answer comes.
    remaining = batch.iterations - i;
    auto read = read_dialogue(session->finalization_path);
    if (!read) {
      // The question is still handed back when it cannot be saved, but error_message makes the end
      // status "error".
      error_message = "Cannot persist pending evolution question: " + read.error();
    } else {
      DialogueRecord record = std::move(read).value();
      record.pending_question = asked->question;
      record.remaining_iterations = remaining;
      if (auto failed = write_dialogue(session->finalization_path, record)) {
        error_message = "Cannot persist pending evolution question: " + *failed;
      }
    }
    question = asked->question;
    outcome.kind = IterationOutcome::Kind::question;
    co_return outcome;
  }
  outcome.kind = IterationOutcome::Kind::failure;
  outcome.failure = step.error().debug();
  co_return outcome;
}

}  // namespace

// Runs a whole batch and sends exactly one end event on a normal finish. Parameters are taken by
// value because the coroutine outlives the command that spawned it. A failed step uses up its
// iteration and the loop goes on; a cancel, question, missing session or reached target ends it
// early.
boost::asio::awaitable<void> run_iterations_background(LogEmitter emit, std::shared_ptr<AuthManager> auth,
                                                       BackgroundBatch batch) {
  const auto start = std::chrono::steady_clock::now();
  // Registers the batch for as long as this coroutine's frame lives, so the entry is removed on
  // both return paths and on an exception.
  RunningSessionGuard guard(batch.session_id, batch.control);
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  // Negative infinity stands for "no score yet", so the first real score replaces it whatever its
  // sign.
  double best_score = -std::numeric_limits<double>::infinity();
  std::optional<double> last_rate;
  std::optional<std::string> question;
  std::optional<std::string> error_message;
  std::uint64_t remaining = 0;
  bool terminated = false;
  // The reference stays valid because batch, held in this frame, shares ownership of the control.
  RunControl& control = *batch.control;

  for (std::uint64_t i = 0; i < batch.iterations; ++i) {
    if (control.cancel_requested.load(std::memory_order_acquire)) break;
    IterationOutcome outcome = co_await background_iteration(emit, auth.get(), batch, i, best_score, last_rate,
                                                             question, error_message, remaining);
    if (outcome.kind == IterationOutcome::Kind::terminated) {
      terminated = true;
      break;
    }
    if (outcome.kind == IterationOutcome::Kind::stop || outcome.kind == IterationOutcome::Kind::question) break;
    if (outcome.kind == IterationOutcome::Kind::failure) {
      ++failed;
      kEvolutionLog.warn("Evolution step " + std::to_string(i + 1) + " failed: " + outcome.failure);
      emit_log(emit, batch.session_id, i, "error", "Evolution step failed: " + outcome.failure, std::nullopt);
      // Skips the progress report and target check below, which follow only a new child.
      continue;
    }
    ++completed;
    emit_log(emit, batch.session_id, i, "tool_call_end", "zir_backtest completed",
             JsonValue{{"tool", "zir_backtest"}, {"metrics", outcome.metrics}});
    outcome.child.metrics = std::move(outcome.metrics);
    outcome.child.timestamp = log_timestamp();
    emit_record(emit, kChildEvent, outcome.child);
    // With an interval of 5, reports follow the iterations at index 4, 9 and so on. If one of
    // those fails, its report is left out, not postponed.
    if ((i + 1) % batch.report_interval == 0) {
      auto held = co_await read_sessions();
      if (VazozIzuvirSession* session = held.find(batch.session_id)) {
        const auto stats = session->controller.evolution_stats();
        VazozIzuvirProgressEvent progress;
        progress.session_id = batch.session_id;
        progress.iteration = i + 1;
        progress.best_score = stats.best_score;
        progress.success_rate = stats.success_rate;
        progress.population_size = stats.population_size;
        progress.timestamp = log_timestamp();
        emit_record(emit, kProgressEvent, progress);
      }
    }
    // best_score covers only children of this batch, so an older version already above the target
    // does not end it.
    if (batch.target_score && best_score >= *batch.target_score) {
      kEvolutionLog.info("Target score " + plain_number(*batch.target_score) + " achieved at iteration " +
                         std::to_string(i + 1) + " (score: " + plain_number(best_score) + ")");
      break;
    }
  }

  VazozIzuvirEndEvent end;
  end.session_id = batch.session_id;
  end.requested_iterations = batch.iterations;
  end.completed_iterations = completed;
  if (terminated) {
    end.status = "error";
    end.error_message = std::string(kTerminatedText);
    // Failed steps count as remaining here: 10 requested with 3 children and 2 failures gives 7.
    end.remaining_iterations = batch.iterations > completed ? batch.iterations - completed : 0;
    // The initial infinity must not reach the view, so a batch without a score reports 0.0.
    end.final_best_score = is_finite(best_score) ? best_score : 0.0;
    end.final_population_size = 0;
    end.success_rate = last_rate;
    end.total_duration_ms = elapsed_ms(start);
    end.ended_at = log_timestamp();
    // Cleared before the end goes out: a view reacting to it may start
    // the next batch.
    control.running.store(false, std::memory_order_release);
    emit_record(emit, kEndEvent, end);
    co_return;
  }

  auto held = co_await read_sessions();
  double best = best_score;
  std::optional<double> rate = last_rate;
  if (VazozIzuvirSession* session = held.find(batch.session_id)) {
    const auto stats = session->controller.evolution_stats();
    end.final_population_size = stats.population_size;
    // The session's own best replaces the batch's and may come from an earlier batch. If it is not
    // finite, the batch's best is used, then 0.0.
    best = stats.best_score;
    if (is_finite(stats.success_rate)) rate = stats.success_rate;
  }
  end.final_best_score = is_finite(best) ? best : is_finite(best_score) ? best_score : 0.0;
  end.success_rate = rate;
  end.question = question;
  end.remaining_iterations = remaining;
  // The order sets which outcome wins: a question that could not be saved, then a question, then a
  // cancel, then a batch without children. A batch cancelled before its first child is therefore
  // "cancelled", not an error.
  if (error_message) {
    end.status = "error";
    end.error_message = error_message;
  } else if (question) {
    end.status = "awaiting_user_input";
  } else if (control.cancel_requested.load(std::memory_order_acquire)) {
    end.status = "cancelled";
  } else if (completed == 0) {
    end.status = "error";
    end.error_message = "All VazozIzuvir iterations failed before producing a child version (" +
                        std::to_string(failed) + " failures)";
  } else {
    end.status = "completed";
  }
  end.total_duration_ms = elapsed_ms(start);
  end.ended_at = log_timestamp();
  control.running.store(false, std::memory_order_release);
  emit_record(emit, kEndEvent, end);
  kEvolutionLog.info("VazozIzuvir session completed: " + std::to_string(completed) + " iterations in " +
                     duration_text(std::chrono::steady_clock::now() - start));
}

// ---- command bodies

boost::asio::awaitable<JsonValue> vazozizuvir_run_iterations_async(App& app, VazozIzuvirRunIterationsParams params) {
  // An early refusal that needs no session lock. It does not settle the matter, as two commands
  // may both get past it; accept_batch checks again under the write lock.
  if (running_control(params.session_id)) throw AppError(std::string(kAlreadyRunningText));
  // Without a sign-in manager the refresh before each step is skipped; the
  // turns themselves still check the user.
  std::shared_ptr<AuthManager> auth;
  if (auto state = app.try_state<AppState>()) auth = state->auth;
  BackgroundBatch batch;
  batch.session_id = params.session_id;
  batch.target_score = params.target_score;
  batch.report_interval = params.effective_report_interval();
  {
    // One write lock spans the checks, accept_batch and the setting of the running flag, so a
    // second command finds the session already taken. The block ends before the begin event and
    // the spawn.
    auto held = co_await write_sessions();
    VazozIzuvirSession& session = step_prologue(held, params.session_id);
    // Must be read before accept_batch, which resets remaining_iterations to 0 and clears the
    // question that batch_size looks at.
    auto dialogue = read_dialogue(session.finalization_path);
    if (!dialogue) throw AppError(dialogue.error());
    batch.iterations = batch_size(params.num_iterations, dialogue.value());
    // Zero is left to accept_batch, which has its own text for it.
    if (batch.iterations > 0) {
      if (auto refused = check_background_cap(batch.iterations)) throw AppError(*refused);
    }
    if (auto refused = accept_batch(session, params.user_guidance, batch.iterations)) throw AppError(*refused);
    session.run_control->running.store(true, std::memory_order_release);
    // Cleared under the lock: a cancel that comes once the command has
    // answered is the new batch's.
    session.run_control->cancel_requested.store(false, std::memory_order_release);
    batch.control = session.run_control;
  }
  VazozIzuvirBeginEvent begin;
  begin.session_id = params.session_id;
  begin.requested_iterations = batch.iterations;
  begin.target_score = params.target_score;
  begin.report_interval = batch.report_interval;
  begin.started_at = log_timestamp();
  // Sent before the spawn, so the view learns of the batch before any of its other events.
  emit_record(LogEmitter([&app](std::string_view event, const JsonValue& payload) { (void)app.emit(event, payload); }),
              kBeginEvent, begin);
  // The emitter lives on in the batch after this command returns, so it captures a pointer to the
  // App, which must outlive the batch.
  App* const emitting = &app;
  LogEmitter emit = [emitting](std::string_view event, const JsonValue& payload) {
    (void)emitting->emit(event, payload);
  };
  // Nothing waits for the batch here; the reply only says that it was started.
  app.runtime().spawn("evolution batch " + params.session_id,
                      run_iterations_background(std::move(emit), std::move(auth), std::move(batch)));
  VazozIzuvirRunIterationsAsyncResult reply;
  reply.session_id = params.session_id;
  co_return codec::to_json_value(reply);
}

boost::asio::awaitable<JsonValue> vazozizuvir_cancel_session(VazozIzuvirSessionIdParams params) {
  // Goes through the registry first because a running step holds the session lock, and a cancel
  // that waited for it would come late. The flag is looked at between steps; a step under way is
  // not interrupted.
  if (auto control = running_control(params.session_id)) {
    control->cancel_requested.store(true, std::memory_order_release);
  } else {
    // Also covers a batch that was accepted but has not registered yet: it shares this run_control
    // and sees the flag before its first step. On an idle session the flag stays set until the
    // next background batch clears it.
    auto held = co_await read_sessions();
    VazozIzuvirSession* session = held.find(params.session_id);
    if (session == nullptr) throw AppError(std::string(kSessionNotFoundText) + params.session_id);
    session->run_control->cancel_requested.store(true, std::memory_order_release);
  }
  // The reply confirms the request; the batch's own end event tells when it has really stopped.
  co_return session_status_reply(params.session_id, "cancelled");
}

}  // namespace quenlor::app::evolution
