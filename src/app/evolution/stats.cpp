/*
 * Answers a statistics request from one of three sources and, when asked, finalizes the session's
 * winner on the way. vazozizuvir_get_stats tries a running batch's snapshot first, then the
 * session under the registry's write lock, then the dialogue file. session_stats ranks the
 * population, picks a candidate, finalizes it if requested and only then fills in the reply, so
 * the reply shows the record as finalization left it. The finalization record on disk decides the
 * winner once it is written; before that the ranking does. Inner functions return error texts,
 * which the command turns into AppError.
 */
#include "app/evolution/stats.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/account/account_commands.h"
#include "app/account/auth_manager.h"
#include "app/evolution/batches.h"
#include "app/evolution/finalization.h"
#include "app/evolution/mutation_engine.h"
#include "app/evolution/scoring.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"

namespace quenlor::app::evolution {
namespace {

using vesko::evolution::Uuid;
using vesko::evolution::traits::EvaluationMetrics;

// Absent settings, a non-object, or a missing or non-string objective all count as false, so such
// sessions take the plain best-ranked candidate.
bool is_relative_v2(const std::optional<JsonValue>& validation) {
  if (!validation || !validation->is_object()) return false;
  const auto found = validation->find("fitness_objective");
  return found != validation->end() && found->is_string() && found->get<std::string>() == "benchmark_relative_v2";
}

JsonValue id_or_null(const std::optional<Uuid>& id) { return id ? JsonValue(id->to_string()) : JsonValue(nullptr); }

JsonValue hall_of_fame_entry(const RankedProgram& program) {
  JsonValue entry = JsonValue::object();
  entry["id"] = program.first.to_string();
  entry["parent_id"] = id_or_null(program.second.parent_id);
  entry["generation"] = program.second.generation;
  entry["island"] = program.second.island;
  entry["metrics"] = codec::to_json_value(program.second.metrics);
  entry["code"] = program.second.program.text();
  return entry;
}

// The held-out Sharpe ratio of a comparison: "strategy_metrics" ->
// "SharpeRatio" when it is a number.
std::optional<double> comparison_sharpe(const JsonValue& comparison) {
  // Every missing or mistyped level gives nothing instead of an error, so a comparison without a
  // numeric ratio is still recorded, just without a Sharpe value.
  if (!comparison.is_object()) return std::nullopt;
  const auto metrics = comparison.find("strategy_metrics");
  if (metrics == comparison.end() || !metrics->is_object()) return std::nullopt;
  const auto sharpe = metrics->find("SharpeRatio");
  if (sharpe == metrics->end() || !sharpe->is_number()) return std::nullopt;
  return sharpe->get<double>();
}

// The finalization steps of a request with "finalize".
boost::asio::awaitable<std::optional<std::string>> finalize_candidate(const VazozIzuvirGetStatsParams& params,
                                                                      VazozIzuvirSession& session,
                                                                      const std::optional<RankedProgram>& candidate,
                                                                      FinalizationRecord& record) {
  // Finalizing needs a population that no longer changes, so a set running flag refuses it before
  // anything is checked or written.
  if (session.run_control->running.load(std::memory_order_acquire)) {
    co_return std::string(kStopBeforeFinalizingText);
  }
  if (!candidate) co_return std::string(kNoWinnerText);
  const std::string candidate_id = candidate->first.to_string();
  // The caller's expected id is checked against the candidate before any write, so a refusal
  // leaves the record as it was.
  if (auto refused = validate_expected_finalization_program(params.expected_program_id, candidate_id)) {
    co_return refused;
  }
  if (auto refused = validate_finalization_candidate(session.config.validation, candidate->second.metrics)) {
    co_return refused;
  }
  // The winner is written before the held-out backtest starts. If that backtest then fails, the
  // choice is already fixed on disk, and a later request skips this block and tries only the
  // comparison again. `record` changes only after a successful write, so it never runs ahead of
  // the file.
  if (!record.finalized) {
    FinalizationRecord next = record;
    next.finalized = true;
    next.winner_id = candidate_id;
    next.holdout_clean = session.holdout_clean;
    if (auto failed = write_finalization(session.finalization_path, next)) co_return failed;
    record = std::move(next);
  }
  // Also reached when the record was finalized earlier, which brings the in-memory flag into line
  // with the file.
  session.finalized.store(true, std::memory_order_release);
  // The held-out window is used only if the session has one, it was clean when the winner was
  // recorded, and no comparison is stored yet. A repeated finalize therefore returns the stored
  // comparison without a second backtest.
  if (session.holdout && record.holdout_clean && record.winner_id == candidate_id && !record.comparison) {
    auto comparison = co_await final_holdout_comparison(session, *session.holdout, candidate->second.program.text());
    if (!comparison) co_return comparison.error();
    FinalizationRecord next = record;
    next.holdout_sharpe = comparison_sharpe(comparison.value());
    next.comparison = std::move(comparison).value();
    if (auto failed = write_finalization(session.finalization_path, next)) co_return failed;
    record = std::move(next);
  }
  co_return std::nullopt;
}

}  // namespace

// Asking the hall of fame for as many entries as the database holds yields the whole population;
// the second sort then fixes the report order. Callers rely on the front being the best program.
std::vector<RankedProgram> ranked_population(const SessionController& controller, std::string_view metric) {
  std::vector<RankedProgram> ranked = controller.database().hall_of_fame(controller.database().size(), metric);
  vesko::evolution::database::sort_for_report(ranked, metric);
  return ranked;
}

boost::asio::awaitable<quenlor::Result<VazozIzuvirGetStatsResult, std::string>> session_stats(
    const VazozIzuvirGetStatsParams& params, VazozIzuvirSession& session) {
  SessionController& controller = session.controller;
  const vesko::evolution::controller::EvolutionStats engine_stats = controller.evolution_stats();
  VazozIzuvirGetStatsResult result;
  result.session_id = params.session_id;
  try {
    result.stats = codec::to_json_value(engine_stats);
  } catch (const std::exception& e) {
    co_return std::string("Failed to serialize stats: ") + e.what();
  }
  auto dialogue = read_dialogue(session.finalization_path);
  if (!dialogue) co_return dialogue.error();
  const bool finalize = params.finalize.value_or(false);
  // Refused before the finalization record is read or touched, as the pending question has to be
  // answered first.
  if (finalize && dialogue.value().pending_question) co_return std::string(kFinalizeWhileAskedText);
  // A pending question outranks the running flag, so a session with both reports
  // "awaiting_user_input".
  result.stats["status"] = dialogue.value().pending_question                                ? "awaiting_user_input"
                           : session.run_control->running.load(std::memory_order_acquire) ? "running"
                                                                                             : "idle";
  result.stats["dialogue"] = codec::to_json_value(dialogue.value());

  // The metric must match what evaluation fills in: with validation settings programs are ranked
  // by the robust score, otherwise by plain Sharpe.
  const std::string metric = session.config.validation ? "robust_score" : "sharpe";
  const bool relative_v2 = is_relative_v2(session.config.validation);
  const std::vector<RankedProgram> ranked = ranked_population(controller, metric);

  auto read = read_finalization(session.finalization_path);
  if (!read) co_return read.error();
  FinalizationRecord record = std::move(read).value();

  std::optional<RankedProgram> candidate;
  // Once finalized, the recorded winner is the candidate even if another program now ranks higher.
  // A record without an id, with an unparsable id, or naming a program absent from the population
  // is an error rather than a reason to fall back to the ranking.
  if (record.finalized) {
    if (!record.winner_id) co_return std::string(kNoWinnerIdText);
    Uuid winner;
    try {
      winner = Uuid::from_string(*record.winner_id);
    } catch (const std::invalid_argument&) {
      co_return "invalid UUID: " + *record.winner_id;
    }
    const auto* entry = controller.database().get(winner);
    if (entry == nullptr) co_return std::string(kWinnerMissingText);
    candidate = RankedProgram{winner, *entry};
  } else if (!ranked.empty()) {
    candidate = ranked.front();
    // The list is best first, so the first qualifying program is also the best qualifying one.
    // With A, B, C ranked in that order and only C qualifying, C is chosen; if none qualifies, A
    // stays and is labelled as no winner below.
    if (relative_v2) {
      const auto qualifying = std::find_if(ranked.begin(), ranked.end(), [](const RankedProgram& program) {
        return qualifies_enhancement(program.second.metrics);
      });
      if (qualifying != ranked.end()) candidate = *qualifying;
    }
  }
  // False as well when there is no candidate, so an empty population under the relative objective
  // reports "no_qualifying_candidate". Under other objectives the status is "best_candidate"
  // either way.
  const bool qualifies = candidate && qualifies_enhancement(candidate->second.metrics);
  const std::string result_status = !relative_v2 ? "best_candidate"
                                    : qualifies  ? "qualifying_candidate"
                                                 : "no_qualifying_candidate";

  if (finalize) {
    // Passes `record` by reference: the fields below read what this call has just written.
    if (auto failed = co_await finalize_candidate(params, session, candidate, record)) co_return *failed;
  }

  result.stats["result_status"] = result_status;
  result.stats["finalized"] = record.finalized;
  result.stats["final_holdout_comparison"] = record.comparison ? *record.comparison : JsonValue(nullptr);
  // An exposed holdout takes precedence over finalization, so a finalized session whose window was
  // not clean still reports "legacy_exposed_or_unknown".
  result.stats["holdout_status"] = !session.holdout_clean ? "legacy_exposed_or_unknown"
                                   : record.finalized     ? "finalized"
                                                          : "withheld";
  const bool with_sharpe = record.finalized && record.holdout_sharpe.has_value();
  if (with_sharpe) result.stats["final_holdout_sharpe"] = *record.holdout_sharpe;

  std::optional<JsonValue> report;
  // The hypothesis count is the trial number and part of the report's cache key, so the same
  // candidate gets a new report once the count grows. Without validation settings or a candidate
  // the request is passed over silently; a missing report does not fail the call either.
  if (params.include_final_report.value_or(false) && session.config.validation && candidate) {
    report = co_await full_tier_report_cached(session, candidate->first.to_string(), candidate->second.program.text(),
                                              engine_stats.distinct_hypotheses);
  }

  if (candidate) {
    JsonValue best = JsonValue::object();
    best["id"] = candidate->first.to_string();
    best["result_status"] = result_status;
    // Under the relative objective the best program may still not qualify; the role tells the
    // reader not to take it for a winner.
    best["role"] = relative_v2 && !qualifies ? "candidate_not_winner" : "selected_candidate";
    best["parent_id"] = id_or_null(candidate->second.parent_id);
    best["generation"] = candidate->second.generation;
    best["metrics"] = codec::to_json_value(candidate->second.metrics);
    best["code"] = candidate->second.program.text();
    if (with_sharpe) best["final_holdout_sharpe"] = *record.holdout_sharpe;
    if (report) best["final_report"] = std::move(*report);
    result.best_program = std::move(best);
  }

  if (params.include_hall_of_fame.value_or(false)) {
    const std::uint64_t size = params.hof_size.value_or(kDefaultHallOfFame);
    JsonValue entries = JsonValue::array();
    // Bounded by both the population and the requested size: 3 programs with a size of 5 give 3
    // entries, and a size of 0 gives an empty array.
    for (std::size_t i = 0; i < ranked.size() && i < size; ++i) entries.push_back(hall_of_fame_entry(ranked[i]));
    result.hall_of_fame = std::move(entries);
  }

  if (params.include_experience_summary.value_or(false)) {
    auto summary = co_await controller.generate_experience_summary();
    if (summary) {
      try {
        result.experience = codec::to_json_value(summary.value());
      } catch (const std::exception& e) {
        co_return std::string("Failed to serialize experience summary: ") + e.what();
      }
    } else {
      // An error that passes both tests means the summary is not enabled, so `experience` stays
      // absent and the rest of the reply is still returned. Any other error fails the call.
      const bool untracked =
          summary.error().index() == 7 && summary.error().display().find("not enabled") != std::string::npos;
      if (!untracked) co_return "Failed to generate experience summary: " + summary.error().display();
    }
  }
  co_return result;
}

std::optional<quenlor::Result<VazozIzuvirGetStatsResult, std::string>> running_session_stats(
    const VazozIzuvirGetStatsParams& params) {
  std::optional<VazozIzuvirGetStatsResult> snapshot = running_snapshot(params.session_id);
  // No snapshot means that no batch answers for this session, and the caller goes on to the
  // registry. The refusals below therefore apply only while a snapshot exists.
  if (!snapshot) return std::nullopt;
  if (params.finalize.value_or(false)) return std::string(kStopBeforeFinalizingText);
  if (params.include_final_report.value_or(false)) return std::string(kReportOnceStoppedText);
  VazozIzuvirGetStatsResult result = std::move(*snapshot);
  result.session_id = params.session_id;
  if (params.include_hall_of_fame.value_or(false)) {
    if (result.hall_of_fame && result.hall_of_fame->is_array()) {
      const std::uint64_t size = params.hof_size.value_or(kDefaultHallOfFame);
      // The snapshot's list may be longer than asked for: 8 entries with no hofSize are cut to the
      // first 5, keeping their order. A shorter list is returned as it is.
      if (result.hall_of_fame->size() > size) {
        JsonValue cut = JsonValue::array();
        for (std::size_t i = 0; i < size; ++i) cut.push_back((*result.hall_of_fame)[i]);
        result.hall_of_fame = std::move(cut);
      }
    }
  } else {
    // The snapshot can carry a list nobody asked for; it is dropped so the reply matches one from
    // session_stats.
    result.hall_of_fame.reset();
  }
  if (result.stats.is_object()) {
    result.stats["status"] = "running";
    result.stats["step_in_progress"] = true;
    result.stats["note"] =
        params.include_experience_summary.value_or(false) ? kSnapshotNoteWithSummary : kSnapshotNote;
  }
  return result;
}

boost::asio::awaitable<JsonValue> vazozizuvir_get_stats(std::shared_ptr<AppState> state,
                                                        VazozIzuvirGetStatsParams params) {
  // Comes before the lock, so a request during a batch does not wait for the step in progress. The
  // outer optional says whether a snapshot applied, the inner result whether it was refused.
  if (auto answered = running_session_stats(params)) {
    if (!*answered) throw AppError(answered->error());
    co_return codec::to_json_value(answered->value());
  }
  // The write lock is needed because finalizing and the report cache change the session; it stays
  // held through any backtest awaited inside.
  auto held = co_await write_sessions();
  if (VazozIzuvirSession* session = held.find(params.session_id)) {
    auto stats = co_await session_stats(params, *session);
    if (!stats) throw AppError(stats.error());
    co_return codec::to_json_value(stats.value());
  }
  // Not in memory (the registry still held): a question left on disk.
  const std::shared_ptr<AuthManager> auth = auth_manager_of(*state);
  const AuthContext context = co_await auth->require_context();
  const auto path = finalization_path(resolve_vazozizuvir_ordano_home(context.user_id), params.session_id);
  auto dialogue = read_dialogue(path);
  if (!dialogue) throw AppError(dialogue.error());
  // Finalizing needs the population in memory, so it is refused here whether or not a question is
  // pending. Only an unreadable dialogue file is reported before it.
  if (params.finalize.value_or(false)) throw AppError(std::string(kNoControllerText));
  if (!dialogue.value().pending_question) throw AppError(std::string(kSessionNotFoundText) + params.session_id);
  VazozIzuvirGetStatsResult result;
  result.session_id = params.session_id;
  result.stats = JsonValue::object();
  result.stats["status"] = "awaiting_user_input";
  result.stats["dialogue"] = codec::to_json_value(dialogue.value());
  co_return codec::to_json_value(result);
}

}  // namespace quenlor::app::evolution
