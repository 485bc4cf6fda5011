// vesko agent session [--config FILE] [--cwd DIR]: one spawned agent driven
// by JSON lines, turns run one at a time from its message queue through the
// retrying wrapper, as the chat view's runner does.
//
// Input lines:
//   {"send": TEXT or [UserInput..], "priority": "high"|"normal"|"low"}
//   {"interrupt": true}        -> {"interrupt":"ok"} | {"interrupt":{"error":T}}
//   {"steer": ID}              -> {"steer":"ok"} | {"steer":{"error":T}}
//                              (both answered before the next line is read)
//   {"wait": "idle" | EVENT, "timeout_ms": N}   reads no further line until
//                              the queue is empty and no turn runs, or until
//                              EVENT was emitted since the last send (N:
//                              60000 when left out)
//   {"op": OP}                 straight to the conversation (an approval)
// Output lines: {"conversation_id":C} first; {"event":NAME,"payload":..}
// per view event; {"status":S} on change; {"activity":"begin"|"end"}; per
// turn {"turn":{"outcome":"completed","text","attempts"}},
// {"turn":{"outcome":"interrupted","events":N}} or {"turn":{"outcome":
// "failed","message","recovery_hint","raw","http_status"}}; a line that
// does not read (session_lines.h), or is longer than 16 MiB, gives
// {"error":{"message":T}} and the session goes on.
//
// Exit: 0 once the input ended and the queue ran; 1 no agent (its text on
// standard error); 2 usage; 3 a wait ran out.
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "commands.h"
#include "common/jsonrpc/line_io.h"
#include "common/async/blocking_pool.h"
#include "common/async/notify.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "edge.h"
#include "session_lines.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/common/ordano_err.h"
#include "ordano/session/ordano.h"
#include "ordano/tools/handlers/command_handlers.h"
#include "ordano/tools/handlers/file_handlers.h"
#include "ordano/tools/handlers/mcp_handler.h"
#include "ordano/tools/handlers/web_handler.h"
#include "vesko/agents/config_form.h"
#include "vesko/agents/turn.h"
#include "vesko/agents/turn_events.h"

namespace vesko_tool {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kSessionUsage = "vesko agent session [--config FILE] [--cwd DIR]";
constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
// How long the end of the session waits for the agent's shutdown and the
// runtime's work.
constexpr std::chrono::seconds kDrainLimit{5};

// The session's state; touched on the runtime's thread only, except the
// printed-event record the waits read (under its mutex).
class Session final : public vesko::TurnEventBridge {
 public:
  vesko::VeskoAgent agent;
  quenlor::async::Notify wake;
  bool input_ended = false;
  bool turn_running = false;
  bool runner_done = false;

  void print(const JsonValue& line) {
    std::lock_guard lock(mutex_);
    std::fputs((line.dump(-1, ' ', false, JsonValue::error_handler_t::replace) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

  void emit(std::string_view name, JsonValue payload) override {
    JsonValue line = JsonValue::object();
    line["event"] = name;
    line["payload"] = std::move(payload);
    print(line);
    std::lock_guard lock(mutex_);
    emitted_.insert(std::string(name));
    cv_.notify_all();
  }
  void set_status(vesko::AgentSessionStatus status) override {
    if (status == status_) return;
    status_ = status;
    print(one_member("status", std::string(vesko::agent_session_status_name(status))));
  }
  vesko::AgentSessionStatus status() const { return status_; }
  void activity(bool begin) override { print(one_member("activity", begin ? "begin" : "end")); }
  void track_approval(const std::string&, const std::string&) override {}
  void track_symbol(const std::string&) override {}
  void record_zir_run(vesko::ZirRunRecord) override {}
  void record_created_document(const ordano::McpToolCallEndEvent&) override {}

  // Waits (from the reading thread) for `name` since the last send, or for
  // the idle state when `name` is "idle".
  bool wait_for(const std::string& name, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return name == "idle" ? idle_ : emitted_.count(name) > 0; });
  }
  void sent() {
    std::lock_guard lock(mutex_);
    emitted_.clear();
    idle_ = false;
  }
  void set_idle(bool idle) {
    std::lock_guard lock(mutex_);
    idle_ = idle;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::string> emitted_;
  bool idle_ = true;
  vesko::AgentSessionStatus status_ = vesko::AgentSessionStatus::Idle;
};

JsonValue optional_json(const auto& value) { return value ? JsonValue(*value) : JsonValue(nullptr); }

// One turn of the queue's front message, reported as the chat view's runner
// reports it.
asio::awaitable<void> run_turn(Session& s, std::string content) {
  ordano::Op op{ordano::Op::UserInput{session_turn_inputs(content)}};
  auto result = co_await vesko::execute_interruptible_user_inputs_streaming(
      s.agent, std::move(op), [&s](const ordano::Event& event) { vesko::handle_turn_event(event, s); });
  bool failed = false;
  JsonValue turn = JsonValue::object();
  if (!result.ok()) {
    const auto& error = result.error();
    JsonValue reported = JsonValue::object();
    reported["message"] = error.to_user_message();
    reported["recovery_hint"] = optional_json(error.recovery_hint());
    reported["raw"] = error.display();
    s.emit("ordano_error", reported);
    turn["outcome"] = "failed";
    turn["message"] = error.to_user_message();
    turn["recovery_hint"] = optional_json(error.recovery_hint());
    turn["raw"] = error.display();
    turn["http_status"] = optional_json(error.http_status());
    failed = true;
  } else if (result.value().outcome == vesko::InterruptibleOutput::Outcome::Interrupted) {
    turn["outcome"] = "interrupted";
    turn["events"] = result.value().events.size();
  } else {
    const auto& output = result.value().output;
    const auto text = output.get_text();
    if (output.completed && !output.error && !vesko::non_empty(text)) {
      JsonValue empty = JsonValue::object();
      empty["message"] = "Model returned an empty response.";
      s.emit("ordano_error", empty);
      failed = true;
    }
    const auto retry = *co_await s.agent.retry.state()->lock();
    turn["outcome"] = "completed";
    turn["text"] = text;
    turn["attempts"] = retry.attempt;
  }
  s.print(one_member("turn", std::move(turn)));
  if (failed || s.status() == vesko::AgentSessionStatus::Error) {
    s.set_status(vesko::AgentSessionStatus::Error);
  } else if (s.status() != vesko::AgentSessionStatus::WaitingApproval) {
    s.set_status(vesko::AgentSessionStatus::Idle);
  }
}

asio::awaitable<void> runner(Session& s) {
  for (;;) {
    const auto ticket = s.wake.prepare();
    std::optional<std::string> next;
    {
      auto queue = co_await s.agent.queue->lock();
      next = queue->dequeue();
    }
    if (next) {
      s.set_idle(false);
      s.turn_running = true;
      co_await run_turn(s, std::move(*next));
      s.turn_running = false;
      continue;
    }
    s.set_idle(true);
    if (s.input_ended) break;
    co_await s.wake.wait(ticket);
  }
  s.runner_done = true;
}

JsonValue session_error_line(std::string message) {
  return one_member("error", one_member("message", JsonValue(std::move(message))));
}

asio::awaitable<void> send(Session& s, SessionSend line) {
  std::optional<vesko::AgentError> refused;
  {
    auto queue = co_await s.agent.queue->lock();
    refused = queue->enqueue(std::move(line.content), line.priority);
  }
  if (refused) {
    s.print(session_error_line(refused->display()));
    co_return;
  }
  s.wake.notify_waiters();
}

asio::awaitable<void> interrupt_command(Session& s) {
  auto result = co_await vesko::interrupt(s.agent);
  s.print(one_member("interrupt", result.ok() ? JsonValue("ok") : one_member("error", result.error().display())));
}

asio::awaitable<void> steer(Session& s, std::string id) {
  if (id.empty()) {
    s.print(one_member("steer", one_member("error", "Queued message ID is required")));
    co_return;
  }
  const bool moved = co_await vesko::promote_queued_message(
      s.agent, [&id](const vesko::QueuedMessage& m) { return vesko::steer_matches(m, id); });
  if (!moved) {
    s.print(one_member("steer", one_member("error", "Queued message is no longer waiting to run")));
    co_return;
  }
  s.print(one_member("steer", "ok"));
  s.wake.notify_waiters();
  (void)co_await vesko::interrupt(s.agent);
}

asio::awaitable<void> submit_op(Session& s, ordano::Op op) {
  try {
    (void)co_await s.agent.port->submit(std::move(op));
  } catch (const ordano::OrdanoErr& e) {
    s.print(session_error_line(e.display()));
  }
}

}  // namespace

int run_agent_session(const std::vector<std::string>& args) {
  Flags flags;
  if (auto problem = parse_flags(args, {"--config", "--cwd"}, std::set<std::string>{}, flags)) {
    return usage_error("agent session", *problem, kSessionUsage);
  }
  if (!flags.positional.empty()) return usage_error("agent session", "unexpected argument", kSessionUsage);
  vesko::AgentConfig config;
  if (const auto* file = flags.get("--config")) {
    std::string text;
    if (auto failure = read_input(file, text)) return fail("agent session", "InputError", *failure);
    auto read = vesko::read_agent_config(text);
    if (!read) return fail("agent session", "InputError", read.error());
    config = std::move(read).value();
  }
  if (const auto* cwd = flags.get("--cwd")) config.working_directory = *cwd;
  auto core = config.try_to_ordano_config();
  if (!core) return fail("agent session", vesko::agent_error_kind_name(core.error().kind()), core.error().display());

  asio::io_context io(1);
  auto work = asio::make_work_guard(io);
  auto pool = std::make_shared<quenlor::async::BlockingPool>(4);
  std::thread thread([&io] { io.run(); });
  ordano::SpawnOptions options;
  options.runtime.executor = io.get_executor();
  options.runtime.blocking = pool;
  // Model-written commands run only under this program's own sandbox
  // (argument zero "ordano-linux-sandbox"): without it they are refused.
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) options.runtime.self_exe = self;
  options.handlers =
      ordano::with_mcp_handlers(ordano::with_web_handlers(ordano::with_file_handlers(ordano::with_command_handlers())));
  auto auth = ordano::AuthManager::shared(core.value().ordano_home, true, core.value().cli_auth_credentials_store_mode);
  auto manager = std::make_shared<ordano::ConversationManager>(
      auth, ordano::SessionSource{ordano::SessionSource::Exec{}}, std::move(options));

  auto finish = [&](int code) {
    work.reset();
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (!io.stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    io.stop();
    thread.join();
    pool->join();
    return code;
  };

  Session session;
  auto spawning = [&]() -> asio::awaitable<std::optional<std::string>> {
    auto spawned = co_await vesko::VeskoAgent::spawn(std::move(config), manager);
    if (!spawned) co_return spawned.error().display();
    session.agent = std::move(spawned).value();
    co_return std::nullopt;
  };
  if (auto failure = asio::co_spawn(io, spawning(), asio::use_future).get()) {
    std::fprintf(stderr, "vesko agent session: %s\n", failure->c_str());
    return finish(kFailed);
  }
  session.print(one_member("conversation_id", session.agent.conversation_id.to_string()));
  asio::co_spawn(io, runner(session), asio::detached);

  int code = 0;
  // Lines past the limit are skipped without being held.
  quenlor::jsonrpc::LineReader reader(0, kMaxLineBytes);
  std::string text;
  for (;;) {
    const auto status = reader.next(text);
    if (status == quenlor::jsonrpc::LineReader::Status::end) break;
    if (status == quenlor::jsonrpc::LineReader::Status::failed) {
      std::fprintf(stderr, "vesko agent session: reading standard input failed: %s\n", reader.error().c_str());
      break;
    }
    if (status == quenlor::jsonrpc::LineReader::Status::oversized) {
      session.print(session_error_line("line too long"));
      continue;
    }
    auto line = read_session_line(text);
    if (auto* failure = std::get_if<SessionLineError>(&line)) {
      session.print(session_error_line(std::move(failure->message)));
    } else if (auto* message = std::get_if<SessionSend>(&line)) {
      session.sent();
      asio::co_spawn(io, send(session, std::move(*message)), asio::use_future).get();
    } else if (std::holds_alternative<SessionInterrupt>(line)) {
      // Answered before the next line is read (at most the grace time).
      asio::co_spawn(io, interrupt_command(session), asio::use_future).get();
    } else if (auto* steering = std::get_if<SessionSteer>(&line)) {
      asio::co_spawn(io, steer(session, std::move(steering->id)), asio::use_future).get();
    } else if (auto* op = std::get_if<SessionOp>(&line)) {
      asio::co_spawn(io, submit_op(session, std::move(op->op)), asio::use_future).get();
    } else if (auto* wait = std::get_if<SessionWait>(&line)) {
      if (!session.wait_for(wait->name, wait->limit)) {
        std::fprintf(stderr, "vesko agent session: timed out waiting for %s\n", wait->name.c_str());
        code = 3;
        break;
      }
    }
  }
  // The queue runs to its end (unless a wait ran out), then the agent stops.
  auto ending = [&]() -> asio::awaitable<void> {
    session.input_ended = true;
    session.wake.notify_waiters();
    co_return;
  };
  asio::co_spawn(io, ending(), asio::use_future).get();
  if (code == 0) session.wait_for("idle", kSessionLongestWait);
  auto stopping = [&]() -> asio::awaitable<void> {
    co_await session.agent.shutdown();
    // Its conversation and registrations go with it, so the runtime's work ends.
    session.agent = vesko::VeskoAgent::from_parts(ordano::ConversationId(), nullptr, vesko::AgentConfig{});
  };
  asio::co_spawn(io, stopping(), asio::use_future).get();
  return finish(code);
}

}  // namespace vesko_tool
