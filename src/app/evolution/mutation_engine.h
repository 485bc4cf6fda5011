#pragma once
// OrdanoMutationEngine: the mutation engine of an evolution session. Every
// request is one confined, timed turn of a fresh agent conversation
// (vesko/evolution/engines/agent_engine.h): its own 0700 folder under
// <agent home>/work/ ("<session file stem>-<n>", the blockify turn's
// "blockify-<uuid>") as working folder and only writable root, removed
// after the turn; network off; commands only under the Linux sandbox; the
// turn deadline (QUENLOR_EVOLUTION_TURN_TIMEOUT_SECS, 600 s) after which
// the turn is interrupted, shut down and removed ("Mutation turn timed out
// after N seconds"). An engine whose turns cannot be confined fails each
// turn with "sandbox unavailable: " + why.
//
// Each turn, in order:
//   1. the signed-in user must be the session's (else kDifferentUserText,
//      before any model request; a sign-in failure gives its own text);
//   2. the model: the escalation model while two or more flat proposal
//      windows follow each other, else the session's;
//   3. the conversation gets a request auth delegate of its own
//      (QuenlorAuthHeaders of that user), forgotten with the conversation,
//      so that no other conversation of the process carries these
//      credentials and these turns carry no one else's;
//   4. log lines "proposal_context", "model_escalation", "parse_error",
//      "prompt", then one per event of the turn, then "response";
//   5. the reply is the last agent message (task_complete's wins); the
//      turn fails with its first "error" event's message, "Mutation turn
//      aborted" for an abort, else the agent's own failure text.
// No request is retried by the engine: asking again is the evolution
// engine's decision.
//
// Log lines are cut to size (prompts, user messages, replies 8000
// characters, errors 4000, warnings 2000, parse errors 1200; Unicode scalar
// values, "…" after a cut).
//
// Threads: turns of one engine (and its copies, which share everything)
// run one at a time; the emitter is called from the turn's task.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/account/auth_headers.h"
#include "common/codec/json_value_codec.h"
#include "ordano/model/providers.h"
#include "vesko/agents/config.h"
#include "vesko/evolution/engines/agent_engine.h"
#include "vesko/evolution/error.h"

namespace quenlor::app {
class AuthManager;
}

namespace quenlor::app::evolution {

using codec::JsonValue;

inline constexpr std::string_view kEscalationVariable = "QUENLOR_VAZOZIZUVIR_ESCALATION_MODEL";
inline constexpr std::string_view kDefaultEscalationModel = "@@quenlor-model:alphaevolve-mutator-strong-v2";
inline constexpr std::string_view kContextPolicy = "fresh_with_explicit_attempt_history";
inline constexpr std::string_view kAbortedText = "Mutation turn aborted";
inline constexpr std::size_t kTextLogLimit = 8000;
inline constexpr std::size_t kErrorLogLimit = 4000;
inline constexpr std::size_t kWarningLogLimit = 2000;
inline constexpr std::size_t kParseErrorLogLimit = 1200;

// The first n Unicode scalar values, "…" appended when the text had more;
// "" for n = 0.
std::string truncate(std::string_view text, std::size_t n);

// The text between "**Parse Error:**" and "**Your Previous Response:**",
// trimmed; none without both markers.
std::optional<std::string> extract_parse_error(std::string_view prompt);

// QUENLOR_VAZOZIZUVIR_ESCALATION_MODEL: unset (or not UTF-8) the default
// strong model; blank or "off" (any case) none; else the trimmed value.
std::optional<std::string> resolve_escalation_model();

// The coordinator with `model` and `instructions`, the agent home, a fresh
// tool-call budget, skills off, the shell tool on (its commands run
// confined) and no retries of its own.
vesko::AgentConfig pure_mutation_agent_config(std::string model, std::string instructions,
                                              const std::filesystem::path& agent_home);

// <home>/.quenlor/users/<user id>/vazozizuvir-ordano (the user's folder
// made when missing), else <home>/.quenlor/vazozizuvir-ordano/<user id>;
// created, a failure ignored.
std::filesystem::path resolve_vazozizuvir_ordano_home(std::string_view user_id);

// The chat conversations' request headers: a mutation turn registers one
// for its own user with its conversation.
using QuenlorAuthHeaders = app::QuenlorAuthHeaders;

// (event name, payload): the session's way to the web view.
using LogEmitter = std::function<void(std::string_view event, const JsonValue& payload)>;

struct MutationTurnOutput {
  std::string message;
  std::optional<std::string> error;
  // Folds one event of the turn in.
  void observe(const ordano::EventMsg& event);
};

struct OrdanoMutationEngineOptions {
  vesko::AgentConfig agent_config;  // pure_mutation_agent_config
  std::filesystem::path agent_home;
  std::string session_id;   // "blockify" for the blockify engine
  std::string folder_stem;  // the turns' folders: <stem>-<n>; empty: blockify-<uuid>
  std::shared_ptr<std::atomic<std::uint64_t>> current_step_index;
  LogEmitter emitter;  // may be empty
  std::optional<std::string> escalation_model;
  std::shared_ptr<AuthManager> auth;                        // the application's sign-in
  std::string user_id;                                      // the session's user
  vesko::evolution::engines::AgentMutationRuntime runtime;  // work_root is set here
};

class OrdanoMutationEngine {
 public:
  // Never fails: an engine that cannot confine its turns fails each one.
  static OrdanoMutationEngine make(OrdanoMutationEngineOptions options);

  boost::asio::awaitable<vesko::evolution::error::Result<std::string>> generate_with_schema(std::string_view system,
                                                                                            std::string_view user,
                                                                                            const JsonValue& schema);
  boost::asio::awaitable<vesko::evolution::error::Result<std::string>> submit_turn(std::string prompt,
                                                                                   std::optional<JsonValue> schema);

  // The evolution engine's count of consecutive flat proposal windows.
  const std::shared_ptr<std::atomic<std::uint64_t>>& stagnation_signal() const noexcept { return state_->flat_windows; }
  const std::string& model() const noexcept { return state_->options.agent_config.model; }
  const std::filesystem::path& agent_home() const noexcept { return state_->options.agent_home; }

  // One "vazozizuvir_log" line of this engine.
  void emit_log(std::string_view kind, std::string message, std::optional<JsonValue> data = std::nullopt) const;

 private:
  struct State {
    OrdanoMutationEngineOptions options;
    std::optional<vesko::evolution::engines::AgentMutationEngine> turns;
    std::string unavailable;  // why `turns` is empty
    std::shared_ptr<std::atomic<std::uint64_t>> flat_windows = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<std::uint64_t> folders{0};
  };
  explicit OrdanoMutationEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quenlor::app::evolution
