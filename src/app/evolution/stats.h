#pragma once
// vazozizuvir_get_stats: a session's run statistics with its status and
// dialogue, the candidate winner, the ranked hall of fame, the experience
// summary, the state of its finalization and, on request, the candidate's
// full-tier report; with "finalize", the candidate recorded as the winner
// and compared once on the held-out window (scoring.h).
//
// Ranking: the whole population by the ranking metric ("robust_score" with
// validation settings, else "sharpe"; a program without it by its primary
// score) in IEEE 754 total order, highest first, then generation (lower
// first), then the id's 16 bytes.
//
// While a background batch runs, the command answers from the batch's
// snapshot (taken before each step) without the sessions lock: "status"
// "running", "step_in_progress" true and a "note"; "finalize" and
// "includeFinalReport" are refused then. A session that is not in memory
// is answered from its dialogue file alone while a question is pending.
//
// Errors: AppError (text) from the command; values from session_stats. The
// texts are those of the constants below, the dialogue and finalization
// records' own, and the finalization checks' (finalization.h).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/evolution/dialogue.h"
#include "app/evolution/sessions.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/result.h"

namespace quenlor::app {
struct AppState;
}

namespace quenlor::app::evolution {

inline constexpr std::string_view kStopBeforeFinalizingText = "Stop the evolution run before finalizing its winner.";
inline constexpr std::string_view kReportOnceStoppedText =
    "The full-tier robustness report is available once the evolution run stops.";
inline constexpr std::string_view kNoControllerText =
    "Cannot finalize without an active controller; restore the session and resolve any pending question first";
inline constexpr std::string_view kFinalizeWhileAskedText =
    "Cannot finalize while VazozIzuvir awaits user input; answer the pending question first";
inline constexpr std::string_view kNoWinnerIdText = "Finalization record has no selected winner";
inline constexpr std::string_view kWinnerMissingText = "Finalized winner is missing from restored population";
inline constexpr std::string_view kNoWinnerText = "No evaluated winner to finalize";
inline constexpr std::string_view kSnapshotNote = "An iteration is in progress: these stats are as of the last finished iteration.";
inline constexpr std::string_view kSnapshotNoteWithSummary =
    "An iteration is in progress: these stats are as of the last finished iteration, and the experience summary "
    "is available once the run stops.";
inline constexpr std::uint64_t kDefaultHallOfFame = 5;

struct VazozIzuvirGetStatsParams {
  std::string session_id;
  std::optional<bool> include_hall_of_fame;
  std::optional<std::uint64_t> hof_size;
  std::optional<bool> include_experience_summary;
  std::optional<bool> include_final_report;
  std::optional<bool> finalize;
  std::optional<std::string> expected_program_id;

  QUENLOR_RECORD(VazozIzuvirGetStatsParams, QUENLOR_FIELD(session_id, "sessionId"),
                 QUENLOR_FIELD(include_hall_of_fame, "includeHallOfFame").required_in_sequence(),
                 QUENLOR_FIELD(hof_size, "hofSize").required_in_sequence(),
                 QUENLOR_FIELD(include_experience_summary, "includeExperienceSummary").required_in_sequence(),
                 QUENLOR_FIELD(include_final_report, "includeFinalReport").required_in_sequence(),
                 QUENLOR_FIELD(finalize, "finalize").required_in_sequence(),
                 QUENLOR_FIELD(expected_program_id, "expectedProgramId").required_in_sequence())
  static constexpr std::size_t positional_minimum = 7;
};

struct VazozIzuvirGetStatsResult {
  bool success = true;
  std::string session_id;
  JsonValue stats = JsonValue::object();
  std::optional<JsonValue> best_program;
  std::optional<JsonValue> hall_of_fame;
  std::optional<JsonValue> experience;

  QUENLOR_RECORD(VazozIzuvirGetStatsResult, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(session_id, "sessionId"), QUENLOR_FIELD(stats, "stats"),
                 QUENLOR_FIELD(best_program, "bestProgram").null_when_absent(),
                 QUENLOR_FIELD(hall_of_fame, "hallOfFame").null_when_absent(),
                 QUENLOR_FIELD(experience, "experience").null_when_absent())
};

using RankedProgram = vesko::evolution::database::IdentifiedProgram<SessionController::Content>;

// The population best first (the order above).
std::vector<RankedProgram> ranked_population(const SessionController& controller, std::string_view metric);

// The statistics of a session the caller holds for writing.
boost::asio::awaitable<quenlor::Result<VazozIzuvirGetStatsResult, std::string>> session_stats(
    const VazozIzuvirGetStatsParams& params, VazozIzuvirSession& session);

// The answer from a running batch's snapshot: nothing when none applies.
std::optional<quenlor::Result<VazozIzuvirGetStatsResult, std::string>> running_session_stats(
    const VazozIzuvirGetStatsParams& params);

// The answer's source, in this order: the running batch's snapshot, the
// session in memory, the dialogue file of a session that is not.
boost::asio::awaitable<JsonValue> vazozizuvir_get_stats(std::shared_ptr<AppState> state,
                                                        VazozIzuvirGetStatsParams params);

}  // namespace quenlor::app::evolution
