#pragma once
// Batches of evolution steps: the checks every stepping command makes
// first, the acceptance of a batch (the pause for the mutator's question and
// the resume with the user's answer), the process-wide registry of running
// background batches, the background batch with its events, and cancel.
//
//   vazozizuvir_run_iterations_async  accepts, sends "vazozizuvir_begin",
//                                     starts run_iterations_background
//   vazozizuvir_cancel_session        sets the session's cancel flag
//
// Caps: a background batch runs at most QUENLOR_EVOLUTION_MAX_ITERATIONS
// (1000) iterations, a synchronous one QUENLOR_EVOLUTION_SYNC_MAX_ITERATIONS
// (20), since it holds every session's registry for all its paid turns;
// both are checked before the dialogue record is written.
//
// A background batch: "mutation_begin" log, then per success a
// "tool_call_end" log, a "vazozizuvir_child" and, every report interval, a
// "vazozizuvir_progress"; per failure an "error" log; nothing more when the
// mutator asks a question; then exactly one "vazozizuvir_end". The
// session's `running` flag is cleared before the end event goes out, so a
// view that starts the next batch on hearing it is not refused. Each
// registry entry carries its batch's own token: an ending batch removes
// its entry only while it is still its own, never the entry of a batch the
// view started on its end event.
//
// Errors: AppError (text) from the command bodies and the prologue; values
// elsewhere. Inside a background batch nothing is returned: failures are
// logged and reported as events.
//
// Lock order: the sessions registry, then the running registry (held for
// one map operation).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/evolution/dialogue.h"
#include "app/evolution/mutation_engine.h"
#include "app/evolution/run_records.h"
#include "app/evolution/sessions.h"
#include "app/evolution/stats.h"

namespace quenlor::app {
class App;
class AuthManager;
}  // namespace quenlor::app

namespace quenlor::app::evolution {

inline constexpr std::string_view kAlreadyRunningText =
    "Evolution is already running; wait for the batch to finish before supplying guidance";
inline constexpr std::string_view kFinalizedText =
    "This experiment is finalized. Its holdout cannot be reused for further search; create a new identified "
    "experiment.";
inline constexpr std::string_view kAwaitsAnswerText =
    "This session awaits user input; provide user_guidance with the user's answer";
inline constexpr std::string_view kGuidanceLengthText = "user_guidance must contain 1\u20138000 characters";
inline constexpr std::string_view kZeroIterationsText = "num_iterations must be greater than zero";
inline constexpr std::string_view kMutationBeginText =
    "Preparing the next mutation; clarification pauses before evaluation";
inline constexpr std::string_view kTerminatedText = "Session terminated during evolution";
inline constexpr std::string_view kMaxIterationsVariable = "QUENLOR_EVOLUTION_MAX_ITERATIONS";
inline constexpr std::string_view kSyncMaxIterationsVariable = "QUENLOR_EVOLUTION_SYNC_MAX_ITERATIONS";
inline constexpr std::uint64_t kDefaultMaxIterations = 1000;
inline constexpr std::uint64_t kDefaultSyncMaxIterations = 20;
inline constexpr std::uint64_t kDefaultBatchSize = 10;
inline constexpr std::size_t kMaxGuidanceChars = 8000;

// The caps (a variable that is unset, empty, 0 or not a number: the default).
std::uint64_t background_iteration_cap();
std::uint64_t sync_iteration_cap();
// "num_iterations must be at most N" (background) and "num_iterations must
// be at most N for run_iterations; use run_iterations_async for longer
// batches" (synchronous), or nothing when `n` is within the cap.
std::optional<std::string> check_background_cap(std::uint64_t n);
std::optional<std::string> check_sync_cap(std::uint64_t n);

// The batch size: "numIterations" when given, else the owed iterations of a
// pending question, else 10.
std::uint64_t batch_size(const std::optional<std::uint64_t>& requested, const DialogueRecord& dialogue);

// Checks and records the start of a batch of `n` (the dialogue written, the
// engine's guidance set); the refusal's text.
std::optional<std::string> accept_batch(VazozIzuvirSession& session, const std::optional<std::string>& guidance,
                                        std::uint64_t n);

// The checks of every stepping command, under the registry's write lock:
// the session ("Session not found: <id>"), its cached fitness, not
// finalized. Throws AppError.
VazozIzuvirSession& step_prologue(const HeldSessions& held, std::string_view session_id);

// ---- the running registry

// The control of a registered batch whose `running` is set.
std::shared_ptr<RunControl> running_control(std::string_view session_id);
// Replaces the snapshot of a registered batch (none: the snapshot is
// discarded).
void publish_running_stats(std::string_view session_id, std::optional<VazozIzuvirGetStatsResult> stats);
// The snapshot of a registered batch whose `running` is set.
std::optional<VazozIzuvirGetStatsResult> running_snapshot(std::string_view session_id);

// One batch's registry entry while it lives (registered on construction,
// replacing an older entry of the id).
class RunningSessionGuard {
 public:
  RunningSessionGuard(std::string session_id, std::shared_ptr<RunControl> control);
  RunningSessionGuard(const RunningSessionGuard&) = delete;
  RunningSessionGuard& operator=(const RunningSessionGuard&) = delete;
  ~RunningSessionGuard();

 private:
  std::string session_id_;
  std::uint64_t token_;
};

// ---- the background batch

struct BackgroundBatch {
  std::string session_id;
  std::shared_ptr<RunControl> control;
  std::uint64_t iterations = 0;
  std::optional<double> target_score;
  std::uint64_t report_interval = 5;
};

// The batch, to its one end event. `emit` sends an event to the views;
// `auth` is refreshed before each step (a failure only logged).
boost::asio::awaitable<void> run_iterations_background(LogEmitter emit, std::shared_ptr<AuthManager> auth,
                                                       BackgroundBatch batch);

// ---- command bodies

boost::asio::awaitable<JsonValue> vazozizuvir_run_iterations_async(App& app, VazozIzuvirRunIterationsParams params);
boost::asio::awaitable<JsonValue> vazozizuvir_cancel_session(VazozIzuvirSessionIdParams params);

}  // namespace quenlor::app::evolution
