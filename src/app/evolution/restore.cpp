/*
 * Brings an evolution session back from versions the caller saved, or answers from the session
 * still held in memory. vazozizuvir_rehydrate_session first checks the saved evaluation config and
 * seed metrics, then looks for a held session. Failing that, prepare_restored_population turns the
 * versions into programs and attempt history, which are loaded into a newly assembled session.
 * Registration comes last, so a refusal on the way leaves no half-restored session behind. The
 * validate functions return the refusal text, or none when the input passes.
 */
#include "app/evolution/restore.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>

#include "app/account/account_commands.h"
#include "app/account/auth_manager.h"
#include "app/evolution/create_session.h"
#include "app/evolution/finalization.h"
#include "app/evolution/text.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/float_text.h"
#include "vesko/evolution/controller/helpers.h"
#include "vesko/evolution/domains/zir_trading/config.h"
#include "zir/toolserver/robustness/config.h"
#include "zir/toolserver/watchlist_resolver.h"

namespace quenlor::app::evolution {
namespace {

using vesko::evolution::Uuid;
using vesko::evolution::traits::AttemptRecord;
using vesko::evolution::traits::EvaluationMetrics;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool present_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// None means the metrics cannot be read at all, which prepare_restored_population records as an
// unevaluated attempt; readable metrics of a failed run do return a value.
std::optional<EvaluationMetrics> read_metrics(const JsonValue& value) {
  try {
    return codec::read_json_value<EvaluationMetrics>(JsonValue(value));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A successful run whose score is NaN or infinite counts as not evaluated, so it can enter the
// attempt history but not the restored programs.
bool is_evaluated(const EvaluationMetrics& metrics) {
  return metrics.success && std::isfinite(metrics.primary_score);
}

std::optional<double> metric_value(const EvaluationMetrics& metrics, const char* name) {
  const auto found = metrics.metrics.find(name);
  if (found == metrics.metrics.end()) return std::nullopt;
  return found->second;
}

// The fitness version a benchmark-relative objective expects: 2 or 3.
std::optional<double> expected_fitness_version(const std::optional<JsonValue>& validation) {
  return vesko::evolution::domains::zir_trading::relative_fitness_version(validation);
}

// Keeps scores of different fitness versions out of one population. With 3 expected, a stored 2 or
// a missing version is refused; with none expected, a stored 2 or 3 is refused. When a version is
// expected, the stored evaluation context must also equal the one derived from the current config.
std::optional<std::string> check_fitness_version(const EvaluationMetrics& metrics,
                                                 const std::optional<double>& expected, const ZirTradingConfig& config) {
  const std::optional<double> version = metric_value(metrics, "fitness_version");
  if (!expected) {
    if (version && (*version == 2.0 || *version == 3.0)) return std::string(kFitnessVersionText);
    return std::nullopt;
  }
  if (!version || *version != *expected) return std::string(kFitnessVersionText);
  const auto artifact = metrics.artifacts.find("evaluation_context");
  if (artifact == metrics.artifacts.end()) return std::string(kContextText);
  JsonValue context;
  try {
    context = JsonValue::parse(artifact->second);
  } catch (const std::exception&) {
    return std::string(kContextText);
  }
  if (canonical_evaluation_context(std::move(context)) != expected_evaluation_context(config)) {
    return std::string(kContextText);
  }
  return std::nullopt;
}

// The outcome of a version with a parent, for the attempt history.
std::string attempt_outcome(const RestoredEvolutionVersion& version, const std::optional<EvaluationMetrics>& metrics,
                            const std::vector<RestoredEvolutionVersion>& request) {
  // Requires version.parent_id to be set, as it is dereferenced below. A failed version reports
  // its own error, or a general text when it has none.
  if (!metrics || !is_evaluated(*metrics)) {
    if (metrics && metrics->error) return "failed: " + *metrics->error;
    return "failed: evaluation failed";
  }
  // The search covers the whole request rather than the restored programs, so a parent that was
  // not restored can still supply metrics for the comparison.
  const auto parent = std::find_if(request.begin(), request.end(), [&](const RestoredEvolutionVersion& other) {
    return other.id == *version.parent_id;
  });
  if (parent != request.end()) {
    if (auto parent_metrics = read_metrics(parent->metrics)) {
      return vesko::evolution::controller::describe_metric_outcome(*parent_metrics, *metrics);
    }
  }
  std::string out = "retained score ";
  append_plain_float_text(out, metrics->primary_score);
  out += " (parent metrics unavailable)";
  return out;
}

// Maps program id to version id, and gives an empty object rather than null when there are none.
JsonValue version_ids_json(const std::map<std::string, std::string>& ids) {
  JsonValue out = JsonValue::object();
  for (const auto& [program, version] : ids) out[program] = version;
  return out;
}

}  // namespace

// Drops an "urn:uuid:" prefix in any case, then one pair of braces, and goes on only with 36 or 32
// characters. A 45-character URN becomes 36 after the prefix; a 38-character braced text becomes
// 36 too.
std::optional<Uuid> parse_any_uuid(std::string_view text) {
  if (text.size() > 9 && ascii_lower(text.substr(0, 9)) == "urn:uuid:") text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  Uuid::Bytes bytes{};
  std::size_t digits = 0;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a missing hyphen at these four positions and a hyphen anywhere else in the
      // 36-character form.
      if (hyphen != (text[i] == '-')) return std::nullopt;
    }
  } else if (text.size() != 32) {
    return std::nullopt;
  }
  for (const char c : text) {
    if (c == '-') continue;
    const int value = hex_digit(c);
    if (value < 0) return std::nullopt;
    // The even digit fills the high half of a byte and the odd one the low half: 'a' then '7'
    // gives 0xa0, then 0xa7.
    bytes[digits / 2] = static_cast<std::uint8_t>(bytes[digits / 2] | (digits % 2 == 0 ? value << 4 : value));
    ++digits;
  }
  return Uuid(bytes);
}

// Used for a version and for its parent reference alike, so both must arrive at the same id.
// Including the session id keeps equal non-UUID version names of two sessions apart.
Uuid restored_program_id(std::string_view session_id, std::string_view version_id) {
  if (auto parsed = parse_any_uuid(version_id)) return *parsed;
  return oid_name_uuid(std::string(session_id) + "/" + std::string(version_id));
}

bool complete_resume_validation(const JsonValue& validation) {
  if (!validation.is_object()) return false;
  JsonValue written;
  try {
    const auto read = zir::robustness::read_validation_config(validation);
    if (!read) return false;
    written = zir::robustness::validation_config_json(*read);
  } catch (const std::exception&) {
    return false;
  }
  // Writing the parsed config back shows the keys it has, including those the reader filled in. A
  // key that is absent from the input was therefore defaulted, and the config is refused as
  // incomplete instead of resuming on a default.
  for (const auto& [key, value] : written.items()) {
    if (!validation.contains(key)) return false;
  }
  const auto mode = validation.find("validation_mode");
  if (mode == validation.end() || !mode->is_string() || mode->get<std::string>() != "walk_forward") return false;
  const auto fraction = validation.find("holdout_fraction");
  return fraction != validation.end() && fraction->is_number() && fraction->get<double>() == 0.0;
}

std::optional<std::string> validate_resume_evaluation_config(const std::optional<ZirEvaluationConfigDto>& saved) {
  const std::string refused(kIncompleteConfigText);
  if (!saved) return refused;
  if (!saved->start_date || !saved->end_date) return refused;
  const auto start = zir::toolserver::parse_calendar_date(*saved->start_date);
  const auto end = zir::toolserver::parse_calendar_date(*saved->end_date);
  // The start must lie strictly before the end, so a range of a single day is refused.
  if (!start || !end || !(*start < *end)) return refused;
  const bool tickers = saved->tickers && !saved->tickers->empty();
  if (!tickers && !present_text(saved->watchlist)) return refused;
  if (!present_text(saved->timeframe) || !present_text(saved->provider)) return refused;
  if (!saved->initial_capital || !std::isfinite(*saved->initial_capital) || *saved->initial_capital <= 0.0) {
    return refused;
  }
  const auto& fraction = saved->final_holdout_fraction;
  // The allowed range is 0 up to but not including 1: 0.0 and 0.2 pass, 1.0 does not.
  if (!fraction || !std::isfinite(*fraction) || *fraction < 0.0 || *fraction >= 1.0) return refused;
  // "sharpe" needs no validation block and "robust_score" needs a complete one; other objectives
  // are refused. Later code relies on this when it treats whatever is not "sharpe" as robust.
  if (saved->objective == "sharpe") return std::nullopt;
  if (saved->objective == "robust_score" && saved->validation && complete_resume_validation(*saved->validation)) {
    return std::nullopt;
  }
  return refused;
}

// Reads the raw JSON, and applies only to robust sessions. Both scores must be finite numbers and
// exactly equal, without tolerance: 1.25 and 1.25 pass, 1.25 and 1.2501 do not.
std::optional<std::string> validate_resume_fitness(const std::optional<JsonValue>& metrics, bool robust) {
  if (!robust) return std::nullopt;
  const std::string refused(kRobustFitnessText);
  if (!metrics || !metrics->is_object()) return refused;
  const auto primary = metrics->find("primary_score");
  const auto named = metrics->find("metrics");
  if (primary == metrics->end() || !primary->is_number() || named == metrics->end() || !named->is_object()) {
    return refused;
  }
  const auto robust_score = named->find("robust_score");
  if (robust_score == named->end() || !robust_score->is_number()) return refused;
  const double a = primary->get<double>();
  const double b = robust_score->get<double>();
  if (!std::isfinite(a) || !std::isfinite(b) || a != b) return refused;
  return std::nullopt;
}

// Failed metrics pass unchecked, since they carry no score to compare.
std::optional<std::string> validate_evaluation_engine_version(const EvaluationMetrics& metrics) {
  if (!metrics.success) return std::nullopt;
  const auto version = metric_value(metrics, "evaluation_engine_version");
  if (!version || *version != kEngineVersion) return std::string(kEngineVersionText);
  return std::nullopt;
}

std::optional<std::string> validate_cached_session_fitness(const VazozIzuvirSession& session) {
  const auto& database = session.controller.database();
  const bool robust = session.config.validation.has_value();
  // Asking for as many entries as the database holds keeps the limit from cutting any off. The
  // metrics are written back to JSON because validate_resume_fitness takes that form.
  for (const auto& [id, entry] : database.hall_of_fame(database.size(), "robust_score")) {
    if (auto refused = validate_evaluation_engine_version(entry.metrics)) return refused;
    JsonValue written;
    try {
      written = codec::to_json_value(entry.metrics);
    } catch (const std::exception&) {
      return std::string(kRobustFitnessText);
    }
    if (auto refused = validate_resume_fitness(written, robust)) return refused;
  }
  return std::nullopt;
}

// One bad version refuses the whole restore: an empty or repeated id, a mismatch of engine or
// fitness, or a script that does not validate. Versions without usable scores are no reason to
// refuse, as long as at least one program remains.
quenlor::Result<RestoredPopulation, std::string> prepare_restored_population(
    std::string_view session_id, const std::vector<RestoredEvolutionVersion>& versions,
    const ZirEvaluationConfigDto& saved, const ZirTradingConfig& config) {
  const bool robust = saved.objective != "sharpe";
  const std::optional<double> expected = expected_fitness_version(saved.validation);
  std::vector<std::size_t> order(versions.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indexes, not the versions, by generation; the stable sort keeps request order within
  // one. Generations 2, 0, 1, 0 are visited as indexes 1, 3, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return versions[a].generation < versions[b].generation; });

  RestoredPopulation population;
  std::set<std::string, std::less<>> seen;
  for (const std::size_t index : order) {
    const RestoredEvolutionVersion& version = versions[index];
    if (version.id.empty() || !seen.insert(version.id).second) return std::string(kDuplicateIdsText);
    // Counted before the metrics are looked at, so failed versions also raise the generation from
    // which the session continues.
    population.highest_generation = std::max(population.highest_generation, version.generation);
    const std::string note = version.mutation_note.value_or("");
    std::optional<EvaluationMetrics> metrics = read_metrics(version.metrics);
    if (!metrics) {
      population.attempts.push_back(AttemptRecord{note, std::string(kUnevaluatedOutcome), version.generation});
      continue;
    }
    if (is_evaluated(*metrics)) {
      if (auto refused = validate_evaluation_engine_version(*metrics)) return *refused;
      if (auto refused = validate_resume_fitness(version.metrics, robust)) return *refused;
      if (auto refused = check_fitness_version(*metrics, expected, config)) return *refused;
      SessionController::Content script(version.code);
      if (auto invalid = script.validate()) {
        return "Invalid persisted version " + version.id + ": " + invalid->display();
      }
      const Uuid id = restored_program_id(session_id, version.id);
      // Only evaluated versions get an entry here, so a base version that failed cannot be found
      // as the seed later.
      population.version_ids[id.to_string()] = version.id;
      vesko::evolution::database::ProgramEntry<SessionController::Content> entry;
      entry.program = std::move(script);
      entry.metrics = *metrics;
      entry.generation = version.generation;
      if (version.parent_id) entry.parent_id = restored_program_id(session_id, *version.parent_id);
      population.programs.emplace_back(id, std::move(entry));
    }
    // Reached by evaluated and failed versions alike. One without a parent adds no attempt, having
    // nothing to be compared with.
    if (version.parent_id) {
      population.attempts.push_back(
          AttemptRecord{note, attempt_outcome(version, metrics, versions), version.generation});
    }
  }
  if (population.programs.empty()) return std::string(kNoEvaluatedText);
  return population;
}

boost::asio::awaitable<JsonValue> vazozizuvir_rehydrate_session(App& app, std::shared_ptr<AppState> state,
                                                                VazozIzuvirRehydrateSessionParams params) {
  if (ascii_lower(params.language) != "zir") throw AppError(std::string(kOnlyZirText));
  // This check must precede the next line, which dereferences evaluation_config: a missing config
  // is refused here.
  if (auto refused = validate_resume_evaluation_config(params.evaluation_config)) throw AppError(*refused);
  const bool robust = params.evaluation_config->objective != "sharpe";
  if (auto refused = validate_resume_fitness(params.seed_metrics, robust)) throw AppError(*refused);

  VazozIzuvirRehydrateSessionResult result;
  result.session_id = params.session_id;
  {
    // The braces end the hold on the sessions before register_session is awaited further down.
    auto held = co_await read_sessions();
    if (const VazozIzuvirSession* kept = held.find(params.session_id)) {
      // A held session must meet the same engine and fitness rules as a restored one. In this
      // branch an unknown base version leaves seed_version_id unset, whereas a fresh restore
      // refuses it.
      if (auto refused = validate_cached_session_fitness(*kept)) throw AppError(*refused);
      result.rehydrated = false;
      result.restored_version_ids = version_ids_json(kept->version_ids);
      if (params.base_version_id) {
        for (const auto& [program, version] : kept->version_ids) {
          if (version == *params.base_version_id) {
            result.seed_version_id = program;
            break;
          }
        }
      }
      co_return codec::to_json_value(result);
    }
  }

  BuiltZirConfig built = build_zir_config(app, params.session_id, params.evaluation_config, false);
  // Holds the snapshot path through the steps that may throw, until the session takes it over.
  SnapshotGuard snapshot(built.snapshot_path);
  auto prepared =
      prepare_restored_population(params.session_id, params.versions, *params.evaluation_config, built.setup.config);
  if (!prepared) throw AppError(prepared.error());
  RestoredPopulation population = std::move(prepared).value();

  std::optional<Uuid> seed_id;
  if (params.base_version_id) {
    for (const auto& [program, version] : population.version_ids) {
      if (version == *params.base_version_id) seed_id = Uuid::from_string(program);
    }
  }
  if (!seed_id) throw AppError(std::string(kBaseVersionText));

  const std::shared_ptr<AuthManager> auth = auth_manager_of(*state);
  // Sign-in is awaited after the saved data has been checked, so unusable versions are refused
  // without it.
  const AuthContext context = co_await auth->require_context();
  SessionBlueprint blueprint =
      session_blueprint(app, auth, context, choose_model(params.model), params.session_id);
  blueprint.seed_script = params.seed_code;
  blueprint.setup = std::move(built.setup);
  auto session = assemble_session(std::move(blueprint));
  // Moves the programs and attempts out of population; version_ids is a separate member and is
  // still used below.
  if (auto failed = session->controller.restore_programs(std::move(population.programs),
                                                        population.highest_generation,
                                                        std::move(population.attempts))) {
    throw AppError("Failed to restore evolution population: " + failed->display());
  }
  const auto* seed = session->controller.database().get(*seed_id);
  if (seed == nullptr) throw AppError("Seed version not found in database after seeding");
  try {
    result.seed_metrics = codec::to_json_value(seed->metrics);
  } catch (const std::exception& e) {
    throw AppError(std::string("Failed to serialize seed metrics: ") + e.what());
  }
  auto record = read_finalization(session->finalization_path);
  if (!record) throw AppError(record.error());

  session->version_ids = population.version_ids;
  // Both counters continue from the highest restored generation: with versions up to generation 7
  // they start at 7, not 0.
  session->current_step_index->store(population.highest_generation, std::memory_order_release);
  session->step_sequence->store(population.highest_generation, std::memory_order_release);
  session->finalized.store(record.value().finalized, std::memory_order_release);
  session->holdout_clean = record.value().holdout_clean;
  // The exchange empties the guard as the session takes the path, so only one of them holds it.
  if (snapshot.path) session->watchlist_snapshot_path = *std::exchange(snapshot.path, std::nullopt);
  co_await register_session(params.session_id, std::move(session));

  result.seed_version_id = seed_id->to_string();
  result.restored_version_ids = version_ids_json(population.version_ids);
  co_return codec::to_json_value(result);
}

}  // namespace quenlor::app::evolution
