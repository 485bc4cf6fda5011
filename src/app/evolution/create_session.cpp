/*
 * Builds a new evolution session from a formula script and returns its seed's metrics. The command
 * body fills a SessionBlueprint in stages: user, model and runtime first, then the seed script,
 * then the evaluation settings. assemble_session consumes it and yields a session with an empty
 * controller, which seed_session fills with the scored seed. The engine and the session share one
 * step counter, and the evaluator and the session share one credentials object. Registration comes
 * last, so a throw at an earlier step adds nothing to the registry.
 */
#include "app/evolution/create_session.h"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/account/account_commands.h"
#include "app/account/auth_manager.h"
#include "app/evolution/finalization.h"
#include "app/evolution/mutation_engine.h"
#include "app/evolution/run_records.h"
#include "app/evolution/sessions.h"
#include "app/evolution/text.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/codec/content.h"
#include "common/codec/utf8.h"
#include "common/uuid.h"
#include "vesko/evolution/engines/agent_engine.h"
#include "vesko/prompt_template_ref.h"
#include "zir/backtest/script_objects.h"
#include "zir/functions/library/function_library.h"

namespace quenlor::app::evolution {
namespace {

namespace fs = std::filesystem;
namespace zt = vesko::evolution::domains::zir_trading;
using vesko::evolution::error::EvolutionError;

const std::string& opening_rule() {
  static const std::string rule(33, '=');
  return rule;
}
const std::string& closing_line() {
  static const std::string line = "// === END EVOLVE-BLOCK " + std::string(37, '=') + "\n";
  return line;
}

// Cuts the trailing line feeds and puts one back, so the closing marker starts on its own line:
// content "a" and content "a\n\n" both come out as "a\n". Empty content leaves one empty line
// between the markers. The name is written as given, so trimming it is up to the caller.
void append_block(std::string& out, std::string_view name, std::string_view content) {
  out += "// === EVOLVE-BLOCK: ";
  out += name;
  out += ' ';
  out += opening_rule();
  out += '\n';
  while (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  out += content;
  out += '\n';
  out += closing_line();
}

// The blocking pool goes in as an aliasing shared_ptr with an empty owner: it points at the app's
// pool but neither deletes it nor keeps it alive, so the app's runtime must outlive any copy that
// still uses the pool.
vesko::evolution::engines::AgentMutationRuntime turn_runtime(App& app) {
  vesko::evolution::engines::AgentMutationRuntime runtime;
  runtime.executor = app.runtime().executor();
  // The pool is the runtime's; the sessions go before it (the exit step).
  runtime.blocking = std::shared_ptr<async::BlockingPool>(std::shared_ptr<void>(), &app.runtime().blocking());
  // A failed read of the link leaves self_exe unset instead of failing the session;
  // session_blueprint then makes no conversation manager.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) runtime.self_exe = self;
  runtime.turn_timeout = vesko::evolution::engines::mutation_turn_timeout();
  return runtime;
}

}  // namespace

// A given model is returned unchecked, even an empty one. An environment value that is not valid
// UTF-8 counts as unset and falls through to the default.
std::string choose_model(const std::optional<std::string>& given) {
  if (given) return *given;
  const char* env = std::getenv("QUENLOR_MODEL");
  if (env != nullptr && codec::is_valid_utf8(env)) return env;
  return std::string(kDefaultSessionModel);
}

SnapshotGuard::~SnapshotGuard() {
  if (!path) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor, which may
  // run while another exception unwinds.
  std::error_code ignored;
  fs::remove(*path, ignored);
}

// Both levels require their keys and forbid others, matching what read_blockify_reply decodes:
// {"blocks":[{"name":"entry","content":"x"}]} fits. An empty blocks array fits as well, which is
// why the reader handles it separately.
JsonValue blockify_output_schema() {
  JsonValue item = JsonValue::object();
  item["type"] = "object";
  item["properties"] = {{"name", {{"type", "string"}}}, {"content", {{"type", "string"}}}};
  item["required"] = {"name", "content"};
  item["additionalProperties"] = false;
  JsonValue schema = JsonValue::object();
  schema["type"] = "object";
  schema["properties"] = {{"blocks", {{"type", "array"}, {"items", item}}}};
  schema["required"] = {"blocks"};
  schema["additionalProperties"] = false;
  return schema;
}

std::string blocks_to_evolve_script(const std::vector<BlockifyItem>& items) {
  if (items.empty()) return wrap_single_evolve_block(kFallbackBlock, "");
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string name(codec::trim_unicode_white_space(items[i].name));
    // The number is the block's 1-based place in the whole list, not a count of the unnamed ones:
    // a blank name at index 2 becomes "block_3".
    if (name.empty()) name = "block_" + std::to_string(i + 1);
    // append_block already ended the previous block with a line feed, so one more gives the empty
    // line between them.
    if (i > 0) out += '\n';
    append_block(out, name, items[i].content);
  }
  return out;
}

std::string wrap_single_evolve_block(std::string_view name, std::string_view code) {
  std::string out;
  append_block(out, name, code);
  return out;
}

BlockifyOutcome read_blockify_reply(std::string_view reply, std::string_view initial_code) {
  BlockifyResponse response;
  try {
    response = codec::read_json_text<BlockifyResponse>(reply);
  } catch (const codec::CodecError& e) {
    return {std::nullopt, "Failed to parse blockify response as JSON (schema enforced): " + e.message()};
  }
  // An empty list is a readable reply that holds none of the user's code. It is caught here
  // because blocks_to_evolve_script would turn it into an empty block and lose the script.
  if (response.blocks.empty()) return {wrap_single_evolve_block(kFallbackBlock, initial_code), {}};
  return {blocks_to_evolve_script(response.blocks), {}};
}

namespace {

// The seed script: the code itself when it has blocks, else one blockify
// turn's; the error text of a failed turn or reply.
boost::asio::awaitable<BlockifyOutcome> ensure_evolve_blocks(const std::string& initial_code,
                                                             OrdanoMutationEngineOptions options) {
  // This is a plain substring search: the text anywhere in the code, even outside a full marker
  // line, skips the turn and passes the script on with its blocks unchecked.
  if (initial_code.find("EVOLVE-BLOCK:") != std::string::npos) co_return BlockifyOutcome{initial_code, {}};
  OrdanoMutationEngine engine = OrdanoMutationEngine::make(std::move(options));
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  // The code is copied into the turn's variables, but the reference is read again after the await
  // for the fallback, so the caller's string must live until this coroutine ends.
  vars["code"] = initial_code;
  auto reply = co_await engine.submit_turn(vesko::prompt_template_ref(kBlockifyUserTemplate, std::move(vars)),
                                           blockify_output_schema());
  if (!reply) co_return BlockifyOutcome{std::nullopt, "Failed to blockify seed code: " + reply.error().display()};
  co_return read_blockify_reply(reply.value(), initial_code);
}

}  // namespace

SessionBlueprint session_blueprint(App& app, std::shared_ptr<AuthManager> auth, const AuthContext& context,
                                   std::string model, std::string session_id) {
  // The in-process tool server runs scripts: every built-in function, and
  // `new Backtester()`.
  zir::install_function_library();
  zir::install_backtester_factory();
  // The order of the fields matters: agent_config reads agent_home, and the conversation manager
  // needs both agent_config and the runtime.
  SessionBlueprint blueprint;
  blueprint.session_id = std::move(session_id);
  blueprint.auth = std::move(auth);
  blueprint.user_id = context.user_id;
  blueprint.agent_home = resolve_vazozizuvir_ordano_home(context.user_id);
  blueprint.agent_config = pure_mutation_agent_config(
      model, vesko::prompt_template_ref(kSessionSystemTemplate, nlohmann::ordered_json::object()),
      blueprint.agent_home);
  // One manager for the conversations of the session's engines.
  blueprint.runtime = turn_runtime(app);
  // The manager is optional: a failed creation is passed over and leaves the runtime without the
  // new one. It is set before the runtime is copied, so the blockify turn and the session's engine
  // get the same manager.
  if (blueprint.runtime.self_exe) {
    if (auto manager = vesko::evolution::engines::make_conversation_manager(blueprint.agent_config, blueprint.runtime)) {
      blueprint.runtime.manager = std::move(manager).value();
    }
  }
  // The emitter keeps a bare pointer and ends up in the session's engine, so the app must outlive
  // any engine that can still send events.
  App* const emitting = &app;
  blueprint.emitter = [emitting](std::string_view event, const JsonValue& payload) {
    (void)emitting->emit(event, payload);
  };
  return blueprint;
}

std::unique_ptr<VazozIzuvirSession> assemble_session(SessionBlueprint blueprint) {
  const fs::path record_path = finalization_path(blueprint.agent_home, blueprint.session_id);
  auto current_step_index = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto step_sequence = std::make_shared<std::atomic<std::uint64_t>>(0);

  OrdanoMutationEngineOptions options;
  options.agent_config = std::move(blueprint.agent_config);
  options.agent_home = blueprint.agent_home;
  options.session_id = blueprint.session_id;
  options.folder_stem = record_path.stem().string();
  // The session keeps this same counter, so a step index stored through one is seen by the other.
  // It is copied here and moved into the session further down.
  options.current_step_index = current_step_index;
  options.emitter = std::move(blueprint.emitter);
  options.escalation_model = resolve_escalation_model();
  // auth and user_id are copied, not moved, because the credentials below read them after the
  // engine has taken its options.
  options.auth = blueprint.auth;
  options.user_id = blueprint.user_id;
  options.runtime = std::move(blueprint.runtime);
  OrdanoMutationEngine engine = OrdanoMutationEngine::make(std::move(options));

  const ZirEvaluationSetup& setup = blueprint.setup;
  auto credentials = std::make_shared<DesktopZirCredentials>(blueprint.auth, blueprint.user_id);
  auto evolution = build_evolution_config();
  // Phased search is switched on just by the string "wide_deep". A missing object or key, another
  // type or another text keeps what build_evolution_config chose; is_string is tested first
  // because get would throw on another type.
  if (setup.config.validation && setup.config.validation->is_object()) {
    const auto mode = setup.config.validation->find("search_mode");
    if (mode != setup.config.validation->end() && mode->is_string() && mode->get<std::string>() == "wide_deep") {
      evolution.search_phases = true;
    }
  }
  zt::ZirTradingDomain domain(zt::ZirTradingEvaluator::with_credentials(setup.config, credentials),
                              std::move(blueprint.seed_script));
  vesko::evolution::experience::ExperienceConfig experience;
  experience.max_records = 100;
  experience.max_prompt_examples = 5;
  auto session = std::make_unique<VazozIzuvirSession>(SessionController::with_experience_tracking(
      std::move(domain), std::move(engine), std::move(evolution), std::move(experience)));
  session->finalization_path = record_path;
  session->current_step_index = std::move(current_step_index);
  session->step_sequence = std::move(step_sequence);
  session->evaluation_summary = evaluation_summary(setup.config, setup.holdout, setup.window_alignment);
  session->holdout = setup.holdout;
  session->config = setup.config;
  session->credentials = std::move(credentials);
  return session;
}

boost::asio::awaitable<JsonValue> seed_session(VazozIzuvirSession& session, vesko::evolution::Uuid seed_id) {
  SessionController& controller = session.controller;
  // Nothing is inserted until the seed has passed validation and been scored, so a failure in
  // either leaves the controller without it.
  auto seed = controller.domain().create_seed(std::nullopt);
  if (auto invalid = seed.validate()) {
    throw AppError(std::string(kSeedFailureText) + EvolutionError(std::move(*invalid)).display());
  }
  auto scored = co_await controller.domain().evaluator().evaluate(seed);
  if (!scored) throw AppError(std::string(kSeedFailureText) + EvolutionError(scored.error()).display());
  controller.insert_seed(std::move(seed), std::move(scored).value(), seed_id);
  // The metrics returned are those the database holds under seed_id, so the lookup also confirms
  // that the insert took effect.
  const auto* stored = controller.database().get(seed_id);
  if (stored == nullptr) throw AppError("Seed version not found in database after seeding");
  try {
    co_return codec::to_json_value(stored->metrics);
  } catch (const std::exception& e) {
    throw AppError(std::string("Failed to serialize seed metrics: ") + e.what());
  }
}

boost::asio::awaitable<JsonValue> vazozizuvir_create_session(App& app, std::shared_ptr<AppState> state,
                                                             VazozIzuvirCreateSessionParams params) {
  // Tested before anything else, so a wrong language costs no sign-in, model turn or backtest.
  if (ascii_lower(params.language) != "zir") throw AppError(std::string(kOnlyZirText));

  const std::shared_ptr<AuthManager> auth = auth_manager_of(*state);
  const AuthContext context = co_await auth->require_context();
  const std::string model = choose_model(params.model);
  SessionBlueprint blueprint = session_blueprint(app, auth, context, model, new_uuid_v4());
  const std::string session_id = blueprint.session_id;

  // This engine has its own system prompt and a fixed session id, and is given neither the
  // blueprint's emitter nor a step counter.
  OrdanoMutationEngineOptions blockify;
  blockify.agent_config = pure_mutation_agent_config(
      model, vesko::prompt_template_ref(kBlockifySystemTemplate, nlohmann::ordered_json::object()),
      blueprint.agent_home);
  blockify.agent_home = blueprint.agent_home;
  blockify.session_id = "blockify";
  blockify.auth = auth;
  blockify.user_id = context.user_id;
  // Copied, since assemble_session still needs the blueprint's runtime.
  blockify.runtime = blueprint.runtime;
  auto blocked = co_await ensure_evolve_blocks(params.initial_code, std::move(blockify));
  // A failed blockify turn or reply is passed over: the whole script is one block.
  blueprint.seed_script =
      blocked.script ? std::move(*blocked.script) : wrap_single_evolve_block(kFallbackBlock, params.initial_code);
  // Kept for the result, as assemble_session moves the blueprint's script into the domain.
  const std::string seed_script = blueprint.seed_script;

  BuiltZirConfig built = build_zir_config(app, session_id, std::move(params.evaluation_config), true);
  // From here a throw before the handover deletes the file. The guard is declared before the
  // session, so unwinding destroys the session first and removes the file after it.
  SnapshotGuard snapshot{built.snapshot_path};
  // Copied before the setup is moved away; the result reports the settings as built, not as
  // requested.
  ZirEvaluationConfigDto effective = built.setup.evaluation_config;
  blueprint.setup = std::move(built.setup);
  auto session = assemble_session(std::move(blueprint));

  const vesko::evolution::Uuid seed_id = oid_name_uuid(session_id);
  JsonValue seed_metrics = co_await seed_session(*session, seed_id);
  // Written before registration, so a session that other commands can find already has its record
  // on disk.
  if (auto failed = write_finalization(session->finalization_path, created_finalization_record())) {
    throw AppError(*failed);
  }
  // std::exchange empties the guard as it hands the path over, so its destructor leaves the file
  // alone. This must precede register_session, which takes the session away.
  if (snapshot.path) session->watchlist_snapshot_path = *std::exchange(snapshot.path, std::nullopt);
  co_await register_session(session_id, std::move(session));

  VazozIzuvirCreateSessionResult result;
  result.session_id = session_id;
  result.seed_version_id = seed_id.to_string();
  result.seed_metrics = std::move(seed_metrics);
  result.seed_code = seed_script;
  result.evaluation_config = std::move(effective);
  co_return codec::to_json_value(result);
}

}  // namespace quenlor::app::evolution
