#pragma once
// AgentMutationEngine: the mutation engine whose every call is one turn of
// a fresh, confined agent conversation. The turn's text is the system
// prompt, two line feeds and the user prompt, submitted as one user turn
// with the reply schema as the required output shape, through the agent
// wrapper's retrying turn (a retried request is not another turn); the
// reply is the turn's final text.
//
// Confinement, whatever the base settings say:
//   - commands run only under this program's own sandbox (self_exe is
//     required; without it the engine is not made);
//   - approval "never", workspace-write without extra roots, network off,
//     both temporary folders excluded;
//   - each turn in a fresh folder of its own (0700) under the work root,
//     or the agent layout's folder when no root is given, removed after it;
//   - a fresh budget of 64 tool calls per turn, skills off;
//   - a deadline per turn (QUENLOR_EVOLUTION_TURN_TIMEOUT_SECS, 600 when
//     unset or not a positive number): the turn is interrupted, given at
//     most 10 s to end, the agent shut down, the folder removed, and the call
//     fails with "Mutation turn timed out after N seconds".
// Every call first takes one turn from the run's budget.
//
// submit_turn runs one such turn for a prompt of the caller's, with hooks
// around it (TurnHooks, all optional): a refusal before anything of the
// turn, the turn's folder name under the work root and its model, the
// started agent (before the turn is submitted), each event of the turn and
// the reading of its result. A turn abandoned before its end (its task
// dropped) still interrupts and shuts its agent down and removes its
// folder, in a task of its own.
//
// Errors: MutationEngine with the agent's error text; never
// MutationEngineJsonError (a reply that is not JSON comes back as text).
// Copies share the budget, the settings and the stagnation signal; turns of
// one engine (and its copies) run one at a time, each holding the engine's
// turn lock from its budget check to its folder's removal.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/async_mutex.h"
#include "common/async/blocking_pool.h"
#include "common/result.h"
#include "vesko/agents/config.h"
#include "vesko/agents/turn.h"
#include "vesko/evolution/controller/controller.h"
#include "vesko/evolution/engines/budget.h"

namespace ordano {
class ConversationManager;
}

namespace vesko::evolution::engines {

inline constexpr std::string_view kMutationSystemTemplate = "agent/vazozizuvir_mutation_system";
inline constexpr std::string_view kTurnTimeoutVariable = "QUENLOR_EVOLUTION_TURN_TIMEOUT_SECS";
inline constexpr std::chrono::seconds kDefaultTurnTimeout{600};
inline constexpr std::chrono::seconds kTurnAbortLimit{10};
inline constexpr std::uint64_t kMutationToolCalls = 64;

// The agent of a mutation turn: coordinator(model, the mutation system
// template reference).
vesko::AgentConfig mutation_agent_config(std::string model);

// The turn deadline from the environment.
std::chrono::seconds mutation_turn_timeout();

// The base settings confined for one turn in `folder`.
vesko::AgentConfig confined_turn_config(vesko::AgentConfig base, const std::filesystem::path& folder);

// How a turn ended, for TurnHooks::finish: the agent wrapper's result.
using TurnResult = vesko::Result<vesko::InterruptibleOutput, vesko::AgentError>;

struct TurnHooks {
  // Before the turn (its lock held, its budget taken): a text fails the
  // turn with it; nothing is started.
  std::function<boost::asio::awaitable<std::optional<std::string>>()> admit;
  // The name of the turn's folder under the work root.
  std::function<std::string()> folder_name;
  // The turn's model instead of the base settings'.
  std::optional<std::string> model;
  // The agent once started, before the turn is submitted.
  std::function<void(vesko::VeskoAgent&)> started;
  // Each event of the turn (vesko/agents/turn_stream.h's filter).
  vesko::TurnEventHandler on_event;
  // The call's result from the turn's (not called after a time-out).
  std::function<error::Result<std::string>(const TurnResult&)> finish;
};

struct AgentMutationRuntime {
  boost::asio::any_io_executor executor;
  std::shared_ptr<quenlor::async::BlockingPool> blocking;
  std::optional<std::filesystem::path> self_exe;
  std::optional<std::filesystem::path> work_root;
  std::chrono::seconds turn_timeout = kDefaultTurnTimeout;
  // The conversations' manager when engines share one (made by
  // make_conversation_manager); each engine makes its own otherwise.
  std::shared_ptr<ordano::ConversationManager> manager;
};

// The manager of mutation conversations for `base`'s agent home: the
// command, file, web and tool-server handlers, the home's credentials
// (an API key from the environment allowed), the "exec" session source.
// Fails (the text) when the base settings do not translate.
quenlor::Result<std::shared_ptr<ordano::ConversationManager>, std::string> make_conversation_manager(
    const vesko::AgentConfig& base, const AgentMutationRuntime& runtime);

class AgentMutationEngine {
 public:
  // Fails (the text) without self_exe, or when the base settings do not
  // translate.
  static quenlor::Result<AgentMutationEngine, std::string> make(vesko::AgentConfig base, AgentMutationRuntime runtime,
                                                                std::shared_ptr<ModelTurnBudget> budget,
                                                                EngineCallLog log = nullptr);

  boost::asio::awaitable<error::Result<std::string>> generate_with_schema(std::string_view system,
                                                                          std::string_view user,
                                                                          const quenlor::codec::JsonValue& schema);

  // One confined turn of `prompt` (the schema, when given, as the reply's
  // required shape), with the caller's hooks.
  boost::asio::awaitable<error::Result<std::string>> submit_turn(std::string prompt,
                                                                 std::optional<quenlor::codec::JsonValue> schema,
                                                                 TurnHooks hooks);

  const controller::StagnationSignal& stagnation_signal() const noexcept { return state_->stagnation; }
  // The conversations started so far.
  std::uint64_t conversations() const noexcept { return state_->conversations; }

 private:
  struct State {
    vesko::AgentConfig base;
    AgentMutationRuntime runtime;
    std::shared_ptr<ordano::ConversationManager> manager;
    std::shared_ptr<ModelTurnBudget> budget;
    EngineCallLog log;
    std::uint64_t conversations = 0;
    // Held for a whole turn: turns of one engine run one at a time.
    quenlor::async::AsyncMutex turns;
    controller::StagnationSignal stagnation = std::make_shared<std::atomic<std::uint64_t>>(0);
  };
  explicit AgentMutationEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vesko::evolution::engines
