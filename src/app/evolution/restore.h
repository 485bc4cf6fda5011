#pragma once
// vazozizuvir_rehydrate_session: an evolution session rebuilt after a
// restart from the versions the web view kept. Nothing is evaluated: every
// program's fitness is the metrics persisted with it, and input whose
// fitness cannot be compared with new results is refused (another
// objective or fitness version, an older engine, other evaluation
// settings, an incomplete saved configuration). A session still in memory
// is kept, untouched ("rehydrated" false).
//
// Program ids: a version id that is a UUID (hyphenated, 32 bare digits,
// braced or "urn:uuid:", either case) is the program's id, any other the
// version-5 UUID (OID name space) of "<session id>/<version id>"; a parent
// id maps the same way.
//
// validate_cached_session_fitness is the same guard on a session in memory;
// every stepping command runs it first.
//
// Errors: AppError (text) from the command; values (text) from the checks.
// The first failing check, in the order of the command, decides the text.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/evolution/evaluation_config.h"
#include "app/evolution/sessions.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app {
class App;
struct AppState;
}

namespace quenlor::app::evolution {

inline constexpr std::string_view kIncompleteConfigText =
    "Cannot resume: the complete saved evaluation configuration is unavailable. Recover the original configuration "
    "from a trustworthy experiment artifact or create a new identified experiment; reading existing results remains "
    "available.";
inline constexpr std::string_view kRobustFitnessText =
    "Cannot resume this robust-score experiment: persisted fitness is missing robust_score or uses a different "
    "objective. Create a new identified experiment; existing versions and reports remain readable and will not be "
    "recomputed or overwritten.";
inline constexpr std::string_view kEngineVersionText =
    "Cannot resume: saved fitness uses an older or unversioned execution engine. Create a new identified "
    "experiment; existing scores and artifacts remain readable and will not be mixed with corrected execution "
    "results.";
inline constexpr std::string_view kDuplicateIdsText = "Persisted evolution versions contain missing or duplicate IDs";
inline constexpr std::string_view kFitnessVersionText =
    "Cannot resume: persisted versions use a different fitness objective/version. Start a new identified experiment.";
inline constexpr std::string_view kContextText =
    "Cannot resume: persisted fitness was evaluated with different or missing benchmark, costs, universe, window, "
    "capital or validation settings.";
inline constexpr std::string_view kNoEvaluatedText =
    "Cannot resume: no evaluated comparable persisted programs are available; refusing to reevaluate or replace the "
    "seed.";
inline constexpr std::string_view kBaseVersionText = "Requested base version is not a valid evaluated persisted program";
inline constexpr std::string_view kUnevaluatedOutcome = "failed or unevaluated: no comparable persisted metrics";
inline constexpr double kEngineVersion = 5.0;

struct RestoredEvolutionVersion {
  std::string id;
  std::optional<std::string> parent_id;
  std::string code;
  std::uint64_t generation = 0;
  JsonValue metrics;
  std::optional<std::string> mutation_note;

  QUENLOR_RECORD(RestoredEvolutionVersion, QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(parent_id, "parentId").required_in_sequence(), QUENLOR_FIELD(code, "code"),
                 QUENLOR_FIELD(generation, "generation"), QUENLOR_FIELD(metrics, "metrics"),
                 QUENLOR_FIELD(mutation_note, "mutationNote").required_in_sequence())
  static constexpr std::size_t positional_minimum = 6;
};

struct VazozIzuvirRehydrateSessionParams {
  std::string session_id;
  std::string seed_code;
  std::string language;
  std::optional<ZirEvaluationConfigDto> evaluation_config;
  std::optional<std::string> model;
  std::optional<JsonValue> seed_metrics;
  std::vector<RestoredEvolutionVersion> versions;
  std::optional<std::string> base_version_id;

  QUENLOR_RECORD(VazozIzuvirRehydrateSessionParams, QUENLOR_FIELD(session_id, "sessionId"),
                 QUENLOR_FIELD(seed_code, "seedCode"), QUENLOR_FIELD(language, "language"),
                 QUENLOR_FIELD(evaluation_config, "evaluationConfig").required_in_sequence(),
                 QUENLOR_FIELD(model, "model").required_in_sequence(),
                 QUENLOR_FIELD(seed_metrics, "seedMetrics").required_in_sequence(),
                 QUENLOR_FIELD(versions, "versions").with_default().required_in_sequence(),
                 QUENLOR_FIELD(base_version_id, "baseVersionId").required_in_sequence())
  static constexpr std::size_t positional_minimum = 8;
};

struct VazozIzuvirRehydrateSessionResult {
  bool success = true;
  std::string session_id;
  std::string seed_version_id;
  JsonValue restored_version_ids = JsonValue::object();
  bool rehydrated = true;
  JsonValue seed_metrics = JsonValue::object();

  QUENLOR_RECORD(VazozIzuvirRehydrateSessionResult, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(session_id, "sessionId"), QUENLOR_FIELD(seed_version_id, "seedVersionId"),
                 QUENLOR_FIELD(restored_version_ids, "restoredVersionIds"), QUENLOR_FIELD(rehydrated, "rehydrated"),
                 QUENLOR_FIELD(seed_metrics, "seedMetrics"))
};

using RestoredProgram = vesko::evolution::database::IdentifiedProgram<SessionController::Content>;

struct RestoredPopulation {
  std::vector<RestoredProgram> programs;
  std::vector<vesko::evolution::traits::AttemptRecord> attempts;
  std::map<std::string, std::string> version_ids;  // program id -> version id
  std::uint64_t highest_generation = 0;
};

// The UUID a text names in any of its usual forms, or none.
std::optional<vesko::evolution::Uuid> parse_any_uuid(std::string_view text);
// The program id of a version id within a session.
vesko::evolution::Uuid restored_program_id(std::string_view session_id, std::string_view version_id);

std::optional<std::string> validate_resume_evaluation_config(const std::optional<ZirEvaluationConfigDto>& saved);
bool complete_resume_validation(const JsonValue& validation);
std::optional<std::string> validate_resume_fitness(const std::optional<JsonValue>& metrics, bool robust);
std::optional<std::string> validate_evaluation_engine_version(
    const vesko::evolution::traits::EvaluationMetrics& metrics);
std::optional<std::string> validate_cached_session_fitness(const VazozIzuvirSession& session);

quenlor::Result<RestoredPopulation, std::string> prepare_restored_population(
    std::string_view session_id, const std::vector<RestoredEvolutionVersion>& versions,
    const ZirEvaluationConfigDto& saved, const ZirTradingConfig& config);

boost::asio::awaitable<JsonValue> vazozizuvir_rehydrate_session(App& app, std::shared_ptr<AppState> state,
                                                                VazozIzuvirRehydrateSessionParams params);

}  // namespace quenlor::app::evolution
