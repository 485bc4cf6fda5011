// ordano term: terminal sessions driven as the agent's terminal tool drives
// them, one operation a line on standard input:
//
//   {"op":"exec","cmd":[...],"workdir":DIR,"yield_time_ms":N,"max_output_tokens":N,
//    "sandbox_permissions":"use_default"|"require_escalated"}
//   {"op":"write","process_id":"N","chars":"...","yield_time_ms":N,"max_output_tokens":N}
//   {"op":"terminate_all"}
//
// Each operation is answered by one line, {"response":{"call_id","chunk_id",
// "wall_time_ms","output","process_id","exit_code","original_token_count",
// "command"}} (absent values null; terminate_all answers {"response":null})
// or {"error":"<the error's text>"}; a line over 16 MiB is answered
// {"error":"line longer than 16777216 bytes"}. Events are printed as they happen as
// driver event lines {"id":"term","msg":{"type":...}}: output deltas, end
// events, background events, and model warnings (as "warning" events). Exec
// calls are "call-1", "call-2", ... At the end of input every session is
// terminated, their end events are awaited, and the exit code is 0.
//
//   ordano term [--cwd DIR] [--sandbox read-only|workspace-write|danger-full-access]
//               [--sandbox-kind none|linux]
//
// The sandbox policy defaults to the configured one (read-only unless the
// configuration says otherwise), the kind to the Linux sandbox for
// read-only and workspace-write, none for full access. Commands get this
// program's environment through the configured shell environment policy,
// never the agent's credentials, plus the terminal overrides.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/async/channel.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/exec/exec_env.h"
#include "ordano/exec/unified/manager.h"
#include "ordano/sandbox/transform.h"
#include "ordano/session/driver_lines.h"
#include "working_folder.h"

namespace ordano_tool {
namespace {

namespace asio = boost::asio;
using json = nlohmann::ordered_json;

constexpr std::size_t kMaxOpLine = 16u << 20;
constexpr const char* kSubId = "term";

int term_usage() {
  std::fputs("usage: ordano term [--cwd DIR] [--sandbox read-only|workspace-write|danger-full-access]\n"
             "                   [--sandbox-kind none|linux]    (operations as JSON lines on stdin)\n",
             stderr);
  return 2;
}

void term_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string term_text_json(std::string_view bytes) { return json(quenlor::codec::lossy_utf8(bytes)).dump(); }

// Prints every event as it comes and keeps track of the commands whose end
// is still to come.
class PrintingSink final : public ordano::UnifiedExecEventSink {
 public:
  void send_event(const ordano::UnifiedExecTurn& turn, ordano::UnifiedExecEvent event) override {
    std::string msg = std::visit(
        [](const auto& e) { return quenlor::codec::to_tagged_json_text("type", std::decay_t<decltype(e)>::event_tag, e); },
        event);
    if (const auto* end = std::get_if<ordano::ExecCommandEndEvent>(&event)) {
      std::lock_guard lock(mutex_);
      running_.erase(end->call_id);
    }
    term_line("{\"id\":" + term_text_json(turn.sub_id) + ",\"msg\":" + msg + "}");
  }
  void record_model_warning(const ordano::UnifiedExecTurn& turn, const std::string& text) override {
    const ordano::WarningEvent warning{text};
    term_line("{\"id\":" + term_text_json(turn.sub_id) + ",\"msg\":" +
              quenlor::codec::to_tagged_json_text("type", ordano::WarningEvent::event_tag, warning) + "}");
  }
  void started(const std::string& call_id) {
    std::lock_guard lock(mutex_);
    running_.insert(call_id);
  }
  bool all_ended() const {
    std::lock_guard lock(mutex_);
    return running_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> running_;
};

std::string term_response_json(const ordano::UnifiedExecResponse& r) {
  json out = json::object();
  json body = json::object();
  body["call_id"] = r.call_id;
  body["chunk_id"] = r.chunk_id;
  body["wall_time_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(r.wall_time).count();
  body["output"] = quenlor::codec::lossy_utf8(r.output);
  body["process_id"] = r.process_id ? json(*r.process_id) : json(nullptr);
  body["exit_code"] = r.exit_code ? json(*r.exit_code) : json(nullptr);
  body["original_token_count"] = r.original_token_count ? json(*r.original_token_count) : json(nullptr);
  if (r.command) {
    json words = json::array();
    for (const auto& w : *r.command) words.push_back(quenlor::codec::lossy_utf8(w));
    body["command"] = std::move(words);
  } else {
    body["command"] = nullptr;
  }
  return "{\"response\":" + body.dump() + "}";
}

std::string term_error_json(const std::string& text) { return "{\"error\":" + term_text_json(text) + "}"; }

std::optional<std::uint64_t> term_count(const json& op, const char* key) {
  const auto it = op.find(key);
  if (it == op.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    throw std::invalid_argument(std::string("\"") + key + "\" must be a count");
  }
  return it->get<std::uint64_t>();
}

struct Driver {
  ordano::UnifiedExecSessionManager& manager;
  std::shared_ptr<PrintingSink> sink;
  std::shared_ptr<const ordano::UnifiedExecTurn> turn;
  int next_call = 1;

  asio::awaitable<std::string> handle(const std::string& line) {
    json op;
    try {
      op = json::parse(line);
    } catch (const json::exception& e) {
      co_return term_error_json(std::string("unreadable operation: ") + e.what());
    }
    if (!op.is_object() || !op.contains("op") || !op["op"].is_string()) {
      co_return term_error_json("an operation is an object with a text \"op\"");
    }
    const std::string kind = op["op"].get<std::string>();
    try {
      if (kind == "exec") co_return co_await exec(op);
      if (kind == "write") co_return co_await write(op);
      if (kind == "terminate_all") {
        co_await manager.terminate_all_sessions();
        co_return "{\"response\":null}";
      }
    } catch (const std::exception& e) {
      co_return term_error_json(std::string("bad operation: ") + e.what());
    }
    co_return term_error_json("unknown op \"" + kind + "\" (exec, write or terminate_all)");
  }

  asio::awaitable<std::string> exec(const json& op) {
    ordano::TerminalCommandRequest request;
    if (!op.contains("cmd") || !op["cmd"].is_array()) throw std::invalid_argument("\"cmd\" must be a list of texts");
    for (const auto& word : op["cmd"]) request.command.push_back(word.get<std::string>());
    if (op.contains("workdir") && !op["workdir"].is_null()) {
      request.workdir = std::filesystem::absolute(turn->cwd / op["workdir"].get<std::string>());
    }
    request.yield_time_ms = term_count(op, "yield_time_ms").value_or(10'000);
    request.max_output_tokens = term_count(op, "max_output_tokens");
    if (op.contains("sandbox_permissions") && !op["sandbox_permissions"].is_null()) {
      const auto p = op["sandbox_permissions"].get<std::string>();
      if (p == "require_escalated") {
        request.sandbox_permissions = ordano::SandboxPermissions::RequireEscalated;
      } else if (p != "use_default") {
        throw std::invalid_argument("\"sandbox_permissions\" is use_default or require_escalated");
      }
    }
    const std::string call_id = "call-" + std::to_string(next_call++);
    request.process_id = co_await manager.allocate_process_id();
    // Named, not a temporary inside the co_await: g++ 12 destroys such
    // temporaries twice.
    ordano::UnifiedExecContext context{sink, turn, call_id};
    auto result = co_await manager.exec_command(std::move(request), std::move(context));
    if (const auto* e = std::get_if<ordano::UnifiedExecError>(&result)) co_return term_error_json(e->display());
    const auto& response = std::get<ordano::UnifiedExecResponse>(result);
    if (response.process_id) sink->started(call_id);
    co_return term_response_json(response);
  }

  asio::awaitable<std::string> write(const json& op) {
    ordano::TerminalWriteRequest request;
    const auto& id = op.at("process_id");
    request.process_id = id.is_string() ? id.get<std::string>() : std::to_string(id.get<std::int64_t>());
    if (op.contains("chars") && !op["chars"].is_null()) request.input = op["chars"].get<std::string>();
    request.yield_time_ms = term_count(op, "yield_time_ms").value_or(250);
    request.max_output_tokens = term_count(op, "max_output_tokens");
    auto result = co_await manager.write_stdin(std::move(request));
    if (const auto* e = std::get_if<ordano::UnifiedExecError>(&result)) co_return term_error_json(e->display());
    co_return term_response_json(std::get<ordano::UnifiedExecResponse>(result));
  }
};

asio::awaitable<void> drive(Driver& driver, quenlor::async::Channel<ordano::LineSplitter::Line>::Receiver& lines) {
  while (auto line = co_await lines.recv()) {
    if (line->too_long) {
      term_line(term_error_json("line longer than " + std::to_string(kMaxOpLine) + " bytes"));
      continue;
    }
    if (line->text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string answer = co_await driver.handle(line->text);
    term_line(answer);
  }
  co_await driver.manager.terminate_all_sessions();
  // Terminated sessions still report their ends; wait for them (bounded).
  for (int i = 0; i < 1000 && !driver.sink->all_ended(); ++i) co_await ordano::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int run_term_command(const std::vector<std::string>& args) {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  std::optional<std::string> mode, kind;
  std::set<std::string> seen;
  // Each refusal names its reason on the first line, before the usage.
  const auto refused = [](const std::string& why) {
    print_error_line("term", why);
    return term_usage();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--cwd" && a != "--sandbox" && a != "--sandbox-kind") return refused("unknown flag '" + a + "'");
    if (i + 1 >= args.size()) return refused(a + " needs a value");
    if (!first_time("term", seen, a)) return term_usage();
    const std::string& v = args[++i];
    if (a == "--cwd") {
      const auto folder = working_folder("term", v);
      if (!folder) return 1;
      cwd = *folder;
    } else if (a == "--sandbox") {
      if (v != "read-only" && v != "workspace-write" && v != "danger-full-access") {
        return refused("--sandbox: '" + v + "' is not read-only, workspace-write or danger-full-access");
      }
      mode = v;
    } else {
      if (v != "none" && v != "linux") return refused("--sandbox-kind: '" + v + "' is not none or linux");
      kind = v;
    }
  }
  ordano::ConfigOverrides overrides;
  overrides.cwd = cwd;
  std::optional<ordano::Config> config;
  try {
    config = ordano::ConfigBuilder().harness_overrides(std::move(overrides)).build();
  } catch (const ordano::ConfigError& e) {
    print_error_line("term", e.what());
    return 1;
  }
  auto turn = std::make_shared<ordano::UnifiedExecTurn>();
  turn->sub_id = kSubId;
  turn->cwd = cwd;
  turn->sandbox_policy = config->sandbox_policy;
  if (mode == "read-only") turn->sandbox_policy = ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}};
  if (mode == "workspace-write") turn->sandbox_policy = ordano::SandboxPolicy{ordano::SandboxPolicy::WorkspaceWrite{}};
  if (mode == "danger-full-access") {
    turn->sandbox_policy = ordano::SandboxPolicy{ordano::SandboxPolicy::DangerFullAccess{}};
  }
  if (kind == "none") turn->sandbox_kind = ordano::SandboxKind::None;
  if (kind == "linux") turn->sandbox_kind = ordano::SandboxKind::LinuxSandbox;
  turn->shell_environment_policy = config->shell_environment_policy;
  turn->credential_variables = ordano::configured_credential_variables(*config);
  if (auto self = std::filesystem::read_symlink("/proc/self/exe", error); !error) turn->linux_sandbox_exe = self;
  turn->agent_home = config->ordano_home;

  asio::io_context io;
  auto sink = std::make_shared<PrintingSink>();
  auto [tx, rx] = quenlor::async::make_channel<ordano::LineSplitter::Line>(16);
  // Lines are read on a thread of their own and handed over in order. An
  // over-long line is passed over as it streams by, never held whole.
  std::thread reader([&io, sender = std::move(tx)]() mutable {
    ordano::LineSplitter splitter(kMaxOpLine);
    bool open = true;
    bool input = true;
    char chunk[65536];
    while (open) {
      while (open) {
        auto line = splitter.next();
        if (!line) break;
        open = asio::co_spawn(io, sender.send(std::move(*line)), asio::use_future).get();
      }
      if (!open || !input) break;
      const ssize_t got = ::read(0, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        input = false;
        splitter.finish();
      } else {
        splitter.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
      }
    }
    asio::post(io, [gone = std::move(sender)] {});
  });
  {
    ordano::UnifiedExecSessionManager manager(io.get_executor());
    Driver driver{manager, sink, turn};
    std::exception_ptr failure;
    asio::co_spawn(io, drive(driver, rx), [&](std::exception_ptr e) {
      failure = e;
      rx.close();
    });
    io.run();
    reader.join();
    if (failure) std::rethrow_exception(failure);
  }
  return 0;
}

}  // namespace ordano_tool
