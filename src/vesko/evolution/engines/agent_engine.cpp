/*
 * Runs one mutation request as a single turn of a freshly spawned agent, inside a folder made for
 * that turn and removed afterwards. submit_turn is the core: it waits for the turn lock, takes
 * from the budget, asks the admit hook, makes the folder, spawns the agent and starts the turn as
 * a separate task. The two sides share a RunningTurn, whose latch tells the waiter that the result
 * is there. On time-out the agent is interrupted and shut down in place; if the waiting coroutine
 * itself is destroyed, AbandonGuard starts a task that does the same.
 */
#include "vesko/evolution/engines/agent_engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/notify.h"
#include "common/codec/json_data.h"
#include "common/log/log.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/session/ordano.h"
#include "ordano/tools/handlers/command_handlers.h"
#include "ordano/tools/handlers/file_handlers.h"
#include "ordano/tools/handlers/mcp_handler.h"
#include "ordano/tools/handlers/web_handler.h"
#include "ordano/tools/tools_config.h"
#include "vesko/agents/turn.h"
#include "vesko/prompt_template_ref.h"

namespace vesko::evolution::engines {
namespace {

namespace asio = boost::asio;
using error::EvolutionError;

EvolutionError engine_error(std::string text) { return EvolutionError(EvolutionError::MutationEngine{std::move(text)}); }

// The clock reading makes a clash unlikely but not impossible; make_turn_folder settles a clash by
// trying again.
std::string agent_folder_name() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "agent-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// A folder no other turn has: its parents as needed, itself by one mkdir.
quenlor::Result<std::filesystem::path, std::string> make_turn_folder(const vesko::AgentConfig& base,
                                                                     const std::optional<std::filesystem::path>& root,
                                                                     const std::function<std::string()>& name) {
  // Only a name already taken leads to another try; any other error returns at once. The bound
  // ends the loop when a name function keeps giving the same taken name.
  for (int tries = 0; tries < 1000; ++tries) {
    std::filesystem::path folder;
    if (root) {
      folder = *root / (name ? name() : agent_folder_name());
    } else {
      vesko::AgentConfig layout = base;
      // Dropped on a copy, so that a working directory set in the base does not take part in
      // choosing the turn's folder.
      layout.working_directory.reset();
      auto dir = vesko::determine_agent_workspace_dir(layout);
      if (!dir.ok()) return dir.error().display();
      folder = dir.value();
    }
    std::error_code error;
    // Stops at the parent on purpose: create_directories reports no error for a folder that
    // exists, so using it for the last part would let two turns share one.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return "Failed to create the mutation turn's folder: " + error.message();
    // mkdir either creates the folder or fails with EEXIST in one step, so success proves that
    // this turn owns it. Mode 0700 keeps other users out.
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::string("Failed to create the mutation turn's folder: ") + std::strerror(errno);
  }
  return std::string("Failed to create the mutation turn's folder: ") + std::strerror(EEXIST);
}

// An empty optional means admitted; a text would be the reason for refusing.
asio::awaitable<std::optional<std::string>> no_refusal() { co_return std::nullopt; }

void remove_turn_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  // Only logged, because the turn's outcome does not depend on the clean-up.
  if (error) {
    quenlor::log::warn("Could not remove a mutation turn's folder",
                       {{"path", folder.string()}, {"error", error.message()}});
  }
}

}  // namespace

// Outside the unnamed namespace: a coroutine frame holds them.
namespace turn_detail {

// The turn's task runs on another thread of the runtime than its waiter:
// the result is written once, before `finished` is set, and read only
// once it is (the latch orders the two; a timer cancelled from the other
// thread could miss a waiter about to wait, which then slept to its
// deadline).
struct RunningTurn {
  std::optional<vesko::Result<vesko::InterruptibleOutput, vesko::AgentError>> result;
  quenlor::async::Latch finished;
};

// Waits until the turn has its result or `limit` has passed.
asio::awaitable<bool> wait_for_turn(RunningTurn& turn, std::chrono::steady_clock::duration limit) {
  if (!turn.finished.is_set()) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The timer's completion is taken as a tuple, so its cancellation when the latch comes first
    // arrives as a value and not as an exception.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(limit);
    (void)co_await (turn.finished.wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  }
  // Asks the latch instead of looking at which wait ended first, so a result that arrives right at
  // the limit still counts.
  co_return turn.finished.is_set();
}

// Ends a turn whose task is dropped before the turn's end: the agent is
// interrupted and shut down (its conversation removed) and the folder
// removed, in a task of its own.
struct AbandonGuard {
  asio::any_io_executor executor;
  std::shared_ptr<vesko::VeskoAgent> agent;
  std::shared_ptr<RunningTurn> running;
  std::filesystem::path folder;
  // Disarms the destructor. Set it only after the agent has been shut down, or a coroutine
  // destroyed in between would leave the agent running.
  bool done = false;
  ~AbandonGuard();
};

// Takes its arguments by value because the guard that starts it is already gone when it runs.
asio::awaitable<void> end_abandoned(std::shared_ptr<vesko::VeskoAgent> agent, std::shared_ptr<RunningTurn> running,
                                    std::filesystem::path folder) {
  try {
    (void)co_await vesko::interrupt(*agent);
    // running is null when the turn was dropped before its task was set up; there is nothing to
    // wait for then.
    if (running) (void)co_await wait_for_turn(*running, kTurnAbortLimit);
    co_await agent->shutdown();
  } catch (const std::exception&) {
    // the agent is gone already
  }
  // Placed after the try block so that the folder goes even when interrupting or shutting down
  // throws.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// A destructor cannot await, so the clean-up is handed to a detached task on the stored executor.
// An exception leaving a destructor would end the program, hence the catch.
AbandonGuard::~AbandonGuard() {
  if (done || !agent) return;
  try {
    asio::co_spawn(executor, end_abandoned(agent, running, folder), asio::detached);
  } catch (const std::exception&) {
    // the runtime is stopping: the agent's registrations go with it
  }
}

}  // namespace turn_detail

using turn_detail::AbandonGuard;
using turn_detail::RunningTurn;
using turn_detail::wait_for_turn;

vesko::AgentConfig mutation_agent_config(std::string model) {
  return vesko::AgentConfig::coordinator(std::move(model),
                                         prompt_template_ref(kMutationSystemTemplate, nlohmann::ordered_json::object()));
}

// Accepts a plain whole number of seconds from 1 to 31536000 (365 days): "900" gives 900 seconds,
// while "15m", "0" and "-5" give the default.
std::chrono::seconds mutation_turn_timeout() {
  const char* text = std::getenv(std::string(kTurnTimeoutVariable).c_str());
  if (text == nullptr || *text == '\0') return kDefaultTurnTimeout;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // The sign needs its own check because strtoull accepts a minus and wraps the number around.
  // Text without digits leaves end at the start, where *end is not the terminator.
  if (errno != 0 || *end != '\0' || value == 0 || value > 86400ULL * 365 || *text == '-') return kDefaultTurnTimeout;
  return std::chrono::seconds(static_cast<std::int64_t>(value));
}

// Works on its own copy of the base, so one turn's limits do not leak into the next. The tool call
// budget is a new object for each turn, which starts the count afresh.
vesko::AgentConfig confined_turn_config(vesko::AgentConfig base, const std::filesystem::path& folder) {
  base.working_directory = folder;
  ordano::SandboxPolicy::WorkspaceWrite write;
  write.network_access = false;
  write.exclude_tmpdir_env_var = true;
  write.exclude_slash_tmp = true;
  base.sandbox_policy = ordano::SandboxPolicy{std::move(write)};
  base.approval_policy = ordano::AskForApproval::Never;
  base.tool_call_budget = std::make_shared<ordano::ToolCallBudget>(std::nullopt, kMutationToolCalls);
  base.disable_skills = true;
  // The abort of a timed-out turn waits this long for its end.
  base.interrupt_grace_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(kTurnAbortLimit).count());
  return base;
}

quenlor::Result<std::shared_ptr<ordano::ConversationManager>, std::string> make_conversation_manager(
    const vesko::AgentConfig& base, const AgentMutationRuntime& runtime) {
  auto core = base.try_to_ordano_config();
  if (!core) return core.error().display();
  ordano::SpawnOptions options;
  options.runtime.executor = runtime.executor;
  options.runtime.blocking = runtime.blocking;
  options.runtime.self_exe = runtime.self_exe;
  options.handlers =
      ordano::with_mcp_handlers(ordano::with_web_handlers(ordano::with_file_handlers(ordano::with_command_handlers())));
  auto auth = ordano::AuthManager::shared(core.value().ordano_home, true, core.value().cli_auth_credentials_store_mode);
  return std::make_shared<ordano::ConversationManager>(
      std::move(auth), ordano::SessionSource{ordano::SessionSource::Exec{}}, std::move(options));
}

quenlor::Result<AgentMutationEngine, std::string> AgentMutationEngine::make(vesko::AgentConfig base,
                                                                            AgentMutationRuntime runtime,
                                                                            std::shared_ptr<ModelTurnBudget> budget,
                                                                            EngineCallLog log) {
  if (!runtime.self_exe) {
    return std::string("Mutation agents run commands only under this program's sandbox, which could not be found");
  }
  auto state = std::make_shared<State>();
  // A supplied manager makes the conversion unnecessary, but it is still tried so that a bad
  // config fails here and not in the first turn.
  if (runtime.manager) {
    if (auto core = base.try_to_ordano_config(); !core) return core.error().display();
    state->manager = runtime.manager;
  } else {
    auto made = make_conversation_manager(base, runtime);
    if (!made) return made.error();
    state->manager = std::move(made).value();
  }
  // base and runtime are moved only now, since the branches above still read them.
  state->base = std::move(base);
  state->runtime = std::move(runtime);
  state->budget = std::move(budget);
  state->log = std::move(log);
  return AgentMutationEngine(std::move(state));
}

asio::awaitable<error::Result<std::string>> AgentMutationEngine::generate_with_schema(
    std::string_view system, std::string_view user, const quenlor::codec::JsonValue& schema) {
  std::string text(system);
  text += "\n\n";
  text += user;
  TurnHooks hooks;
  // The hook holds views and a reference into the caller's arguments. That works because this
  // coroutine stays suspended in submit_turn while the hook can run; the caller must keep the
  // texts and the schema alive until the call ends.
  if (state_->log) {
    // What the engine is asked, once the budget has admitted the call.
    hooks.admit = [log = state_->log, system, user, &schema]() {
      log(system, user, schema);
      return no_refusal();
    };
  }
  co_return co_await submit_turn(std::move(text), schema, std::move(hooks));
}

asio::awaitable<error::Result<std::string>> AgentMutationEngine::submit_turn(
    std::string prompt, std::optional<quenlor::codec::JsonValue> schema, TurnHooks hooks) {
  // Keeps the state alive across the suspensions below even if the engine object is destroyed
  // meanwhile.
  const std::shared_ptr<State> state = state_;
  // Held until this coroutine returns. The wait for the lock comes before the time limit starts,
  // so queueing does not eat into a turn's time.
  auto held = co_await state->turns.lock();
  // Budget and admit hook come before the folder and the agent, so a refused call leaves nothing
  // to clean up.
  if (state->budget) {
    if (auto refused = state->budget->take()) co_return std::move(*refused);
  }
  if (hooks.admit) {
    if (auto refused = co_await hooks.admit()) co_return engine_error(std::move(*refused));
  }
  auto made = make_turn_folder(state->base, state->runtime.work_root, hooks.folder_name);
  if (!made) co_return engine_error(made.error());
  const std::filesystem::path folder = made.value();
  vesko::AgentConfig config = confined_turn_config(state->base, folder);
  if (hooks.model) config.model = *hooks.model;

  auto spawned = co_await vesko::VeskoAgent::spawn(config, state->manager);
  if (!spawned) {
    // The guard does not exist yet at this point, so the folder must be removed by hand.
    remove_turn_folder(folder);
    co_return engine_error(spawned.error().display());
  }
  ++state->conversations;
  auto agent = std::make_shared<vesko::VeskoAgent>(std::move(spawned).value());
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // From here on, leaving this coroutine early still ends the agent and removes the folder.
  // running is filled in once the turn's task is about to start.
  AbandonGuard guard{executor, agent, nullptr, folder};
  quenlor::log::info("Fresh proposal context", {{"conversation_id", agent->conversation_id.to_string()},
                                                {"context_policy", "fresh_with_explicit_attempt_history"}});
  if (hooks.started) hooks.started(*agent);

  ordano::Op::UserTurn turn;
  turn.items.push_back(ordano::UserInput{ordano::UserInput::Text{std::move(prompt), std::nullopt}});
  turn.cwd = folder;
  turn.approval_policy = ordano::AskForApproval::Never;
  turn.sandbox_policy = config.sandbox_policy;
  turn.model = config.model;
  if (schema) turn.final_output_json_schema = quenlor::codec::JsonData(*schema);
  ordano::Op op{std::move(turn)};

  auto running = std::make_shared<RunningTurn>();
  guard.running = running;
  vesko::TurnEventHandler on_event = hooks.on_event ? hooks.on_event : [](const ordano::Event&) {};
  // A separate task lets the waiter give up at the limit, interrupt the agent and then go on
  // waiting for the same turn. It owns or shares what it uses and refers to nothing in this frame,
  // which may be gone before the task ends.
  asio::co_spawn(
      executor,
      [agent, running, op = std::move(op), on_event = std::move(on_event)]() mutable -> asio::awaitable<void> {
        try {
          running->result = co_await vesko::execute_interruptible_user_inputs_streaming(*agent, std::move(op),
                                                                                       on_event);
        } catch (const std::exception& e) {
          // Turning the exception into a result means that the latch is set and the waiter finds a
          // value instead of sitting out the limit.
          running->result = vesko::AgentError::task_execution(e.what());
        }
        running->finished.set();
      },
      asio::detached);

  const std::chrono::seconds limit = state->runtime.turn_timeout;
  // The limit covers the turn only, not the spawn. Once it has passed the call reports a time-out,
  // even if a result arrives during the waits below.
  if (!co_await wait_for_turn(*running, limit)) {
    (void)co_await vesko::interrupt(*agent);
    (void)co_await wait_for_turn(*running, kTurnAbortLimit);
    // Comes before the folder is removed, so the agent is shut down before its working directory
    // disappears.
    co_await agent->shutdown();
    // The conversation's end ends a turn that still reads it.
    (void)co_await wait_for_turn(*running, kTurnAbortLimit);
    guard.done = true;
    remove_turn_folder(folder);
    co_return engine_error("Mutation turn timed out after " + std::to_string(limit.count()) + " seconds");
  }
  co_await agent->shutdown();
  guard.done = true;
  remove_turn_folder(folder);
  // Filled for certain here: wait_for_turn returned true, and the task writes the result before it
  // sets the latch.
  const auto& result = *running->result;
  // The hook replaces the default reading entirely, so it also receives failures and interrupted
  // turns.
  if (hooks.finish) co_return hooks.finish(result);
  if (!result.ok()) co_return engine_error(result.error().display());
  // An interrupted turn is a successful Result with its own outcome, so the check above does not
  // catch it and its partial output would pass for an answer.
  if (result.value().outcome == vesko::InterruptibleOutput::Outcome::Interrupted) {
    co_return engine_error("Mutation turn was interrupted");
  }
  co_return result.value().output.get_text();
}

}  // namespace vesko::evolution::engines
