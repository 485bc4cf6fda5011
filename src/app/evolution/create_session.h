#pragma once
// vazozizuvir_create_session: a new evolution session from a formula
// script. In order, the first failure ending the command with its text and
// leaving nothing registered:
//   1. the language, any letter case of "zir" ("Only 'zir' language is
//      supported for VazozIzuvir sessions");
//   2. the signed-in user (the sign-in's own text);
//   3. the model: "model" as given, else QUENLOR_MODEL, else
//      "@@quenlor-model:alphaevolve-mutator";
//   4. the seed script: a script holding "EVOLVE-BLOCK:" as it is; else one
//      blockify turn names and fills the blocks, its failure or an
//      unreadable reply falling back to one block "strategy_logic";
//   5. the evaluation settings, the mutation engine, the controller;
//   6. the seed scored by one backtest under the version-5 UUID of the
//      session id ("Failed to seed evolution session: ...");
//   7. the first finalization record, then the registry entry.
// A failed creation deletes the watchlist snapshot it wrote. No request
// auth delegate is installed for the process: each mutation conversation
// registers its own (mutation_engine.h).
//
// Blocks are written between
//   "// === EVOLVE-BLOCK: <name> " + 33 "="        and
//   "// === END EVOLVE-BLOCK " + 37 "="
// lines, the content's trailing line feeds cut to one, one empty line
// between two blocks.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/evolution/evaluation_config.h"
#include "app/evolution/mutation_engine.h"
#include "app/evolution/sessions.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app {
class App;
class AuthManager;
class CommandRegistry;
struct AppServices;
struct AppState;
struct AuthContext;
}  // namespace quenlor::app

namespace quenlor::app::evolution {

inline constexpr std::string_view kOnlyZirText = "Only 'zir' language is supported for VazozIzuvir sessions";
inline constexpr std::string_view kSeedFailureText = "Failed to seed evolution session: ";
inline constexpr std::string_view kDefaultSessionModel = "@@quenlor-model:alphaevolve-mutator";
inline constexpr std::string_view kFallbackBlock = "strategy_logic";
inline constexpr std::string_view kBlockifySystemTemplate = "agent/vazozizuvir_blockify_system";
inline constexpr std::string_view kBlockifyUserTemplate = "agent/vazozizuvir_blockify_user";
inline constexpr std::string_view kSessionSystemTemplate = "agent/vazozizuvir_mutation_system";

struct VazozIzuvirCreateSessionParams {
  std::string initial_code;
  std::string language;
  std::optional<ZirEvaluationConfigDto> evaluation_config;
  std::optional<std::string> model;

  QUENLOR_RECORD(VazozIzuvirCreateSessionParams, QUENLOR_FIELD(initial_code, "initialCode"),
                 QUENLOR_FIELD(language, "language"),
                 QUENLOR_FIELD(evaluation_config, "evaluationConfig").required_in_sequence(),
                 QUENLOR_FIELD(model, "model"))
  static constexpr std::size_t positional_minimum = 3;
};

struct VazozIzuvirCreateSessionResult {
  bool success = true;
  std::string session_id;
  std::string seed_version_id;
  JsonValue seed_metrics;
  std::string seed_code;
  ZirEvaluationConfigDto evaluation_config;

  QUENLOR_RECORD(VazozIzuvirCreateSessionResult, QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(session_id, "sessionId"), QUENLOR_FIELD(seed_version_id, "seedVersionId"),
                 QUENLOR_FIELD(seed_metrics, "seedMetrics"), QUENLOR_FIELD(seed_code, "seedCode"),
                 QUENLOR_FIELD(evaluation_config, "evaluationConfig"))
};

struct BlockifyItem {
  std::string name;
  std::string content;

  QUENLOR_RECORD(BlockifyItem, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(content, "content"))
};

struct BlockifyResponse {
  std::vector<BlockifyItem> blocks;

  QUENLOR_RECORD(BlockifyResponse, QUENLOR_FIELD(blocks, "blocks"))
};

// The schema the blockify turn's reply must follow.
JsonValue blockify_output_schema();

// The blocks as a script; an empty list gives one empty "strategy_logic".
std::string blocks_to_evolve_script(const std::vector<BlockifyItem>& items);
// The whole code as one block of that name (used unchanged).
std::string wrap_single_evolve_block(std::string_view name, std::string_view code);

// The blockify turn's reply read: the script, or why there is none.
struct BlockifyOutcome {
  std::optional<std::string> script;
  std::string error;
};
BlockifyOutcome read_blockify_reply(std::string_view reply, std::string_view initial_code);

// What a session is built from, by creation and restore alike: the engine
// of the session's model with its own conversation manager, the
// evaluation settings, the seed script.
struct SessionBlueprint {
  std::string session_id;
  std::shared_ptr<AuthManager> auth;
  std::string user_id;
  std::filesystem::path agent_home;
  vesko::AgentConfig agent_config;  // pure_mutation_agent_config of the model
  vesko::evolution::engines::AgentMutationRuntime runtime;
  LogEmitter emitter;
  std::string seed_script;
  ZirEvaluationSetup setup;
};

// The signed-in user's blueprint of a session of `model` (no seed script,
// no settings yet): the user's agent home, the runtime's turns, the
// application's events.
SessionBlueprint session_blueprint(App& app, std::shared_ptr<AuthManager> auth, const AuthContext& context,
                                   std::string model, std::string session_id);

// The session, its controller empty: the mutation engine, the
// credentials of the blueprint's user, the evolution and experience
// settings, the finalization path, the counters at 0, the evaluation
// summary. The watchlist snapshot is the caller's to hand over.
std::unique_ptr<VazozIzuvirSession> assemble_session(SessionBlueprint blueprint);

// The seed script scored by one backtest and stored under `seed_id` (no
// parent); its metrics. Throws AppError ("Failed to seed evolution
// session: ...").
boost::asio::awaitable<JsonValue> seed_session(VazozIzuvirSession& session, vesko::evolution::Uuid seed_id);

// The per-session watchlist snapshot, deleted unless a session took it
// over (its path cleared).
struct SnapshotGuard {
  std::optional<std::filesystem::path> path;
  SnapshotGuard(std::optional<std::filesystem::path> p) : path(std::move(p)) {}
  SnapshotGuard(const SnapshotGuard&) = delete;
  SnapshotGuard& operator=(const SnapshotGuard&) = delete;
  ~SnapshotGuard();
};

// The model of a session: `given`, else QUENLOR_MODEL, else the default.
std::string choose_model(const std::optional<std::string>& given);

// The command body.
boost::asio::awaitable<JsonValue> vazozizuvir_create_session(App& app, std::shared_ptr<AppState> state,
                                                             VazozIzuvirCreateSessionParams params);

// The exit step: every session's run stopped, the registry emptied.
void install_evolution_sessions(AppServices& services);

// `quenlor dev evolution`: one request line, one answer line.
JsonValue evolution_dev_op(const JsonValue& line);

}  // namespace quenlor::app::evolution
