/*
 * Runs one formula tool call in a zirserve process of its own. The coroutine gathers the bridge
 * ports, a watchlist snapshot, the cache folder and the user's credentials, then hands an Exchange
 * to a detached thread for the blocking work. That thread spawns the process, writes two JSON
 * lines to its input, reads one line back and stops the process on the way out. The answer or the
 * exception returns through a one-shot channel. One deadline covers the writes and the read, and
 * the coroutine holds the snapshot while it waits for the response.
 */
#include "app/script_runs/zir_mcp_call/zir_mcp_call.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "app/account/auth_manager.h"
#include "app/agent/zirserve_bin.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/logs/sidecar_log.h"
#include "app/script_runs/runtime_provider.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/snapshots.h"
#include "common/ascii_case.h"
#include "common/async/one_shot.h"
#include "common/codec/json_lookup.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "common/process/process.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace quenlor::app {
namespace zir_mcp_call_detail {

using codec::json_member;
using codec::JsonValue;
using Clock = std::chrono::steady_clock;

// One day, given to both log clean-up calls in call_zir_mcp_tool.
constexpr std::chrono::seconds kZirLogWindow{86400};
constexpr std::size_t kReadChunk = 65536;

// The message is a string of its own, unlike strerror's buffer, which calls on several threads may
// share.
std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string path_text(const std::filesystem::path& path) { return codec::lossy_utf8(path.string()); }

// Milliseconds left until `deadline`, for poll (0 once it has passed).
int poll_wait(Clock::time_point deadline) {
  // The cast rounds down, so less than a millisecond left already gives 0, which the callers take
  // as a timeout.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // The cap keeps the value within poll's int. Callers loop and ask again, so a 15 minute deadline
  // is waited out in steps of at most 60 seconds.
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Stops a process the call no longer waits for: SIGTERM to its group now,
// SIGKILL to what is left of it after the grace, then the reaper.
void stop_in_background(process::Child child, std::chrono::milliseconds grace) {
  if (child.id() == 0) return;
  try {
    child.kill_group(SIGTERM);
  } catch (const std::exception& e) {
    log::warn(std::string("zirserve could not be signalled: ") + e.what());
  }
  try {
    // The closure owns the child, which keeps it from being destroyed until the grace has passed
    // and SIGKILL has been sent. Detaching lets the caller return at once.
    std::thread([child = std::move(child), grace]() mutable {
      std::this_thread::sleep_for(grace);
      try {
        child.kill_group(SIGKILL);
      } catch (const std::exception&) {
        // Dropping the child below kills its group too.
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread to wait on: the child, dropped with the closure, is killed
    // and reaped at once.
  }
}

// Writes all of `text` before `deadline`; the errno of a failure.
int write_all(int fd, std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      // A pipe may take just part of the text; the rest is offered again on the next round.
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return EIO;  // a write that takes nothing
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    pollfd p{fd, POLLOUT, 0};
    // The deadline is consulted when the pipe is full, so text the pipe takes at once is written
    // even after the deadline has passed.
    const int wait = poll_wait(deadline);
    if (wait == 0) return ETIMEDOUT;
    // A wait that ran out or was interrupted goes round again, and the next write or poll_wait
    // decides.
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

// End means the output closed with no bytes read; Failed comes with an errno in read_line's error
// argument.
enum class LineRead { Line, End, TimedOut, Oversized, Failed };

// One line (its "\n" and a "\r" before it dropped; a last line without one
// counts), at most kZirMcpResponseLimit bytes, before `deadline`.
LineRead read_line(int fd, Clock::time_point deadline, std::string& line, int& error) {
  line.clear();
  char chunk[kReadChunk];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int wait = poll_wait(deadline);
    if (wait == 0) return LineRead::TimedOut;
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return LineRead::Failed;
    }
    // This wait may have been the 60 second cap and not the deadline, so poll_wait is left to tell
    // the two apart.
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // The descriptor is non-blocking, so a read that finds nothing after all goes back to
      // waiting under the deadline.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      error = errno;
      return LineRead::Failed;
    }
    if (n == 0) return line.empty() ? LineRead::End : LineRead::Line;
    const std::string_view got(chunk, static_cast<std::size_t>(n));
    const std::size_t end = got.find('\n');
    const std::string_view part = end == std::string_view::npos ? got : got.substr(0, end);
    // Tested before the append, so the line never grows past the limit. What follows the newline
    // in the chunk does not count and is dropped, as one line is all a call reads.
    if (line.size() + part.size() > kZirMcpResponseLimit) return LineRead::Oversized;
    line.append(part);
    if (end != std::string_view::npos) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return LineRead::Line;
    }
  }
}

// The job's value on a thread of its own (a call may wait 15 minutes: it
// must hold no thread of the runtime or its blocking pool).
template <class T>
struct Outcome {
  std::optional<T> value;
  // Set when the job threw; value is then empty.
  std::exception_ptr failure;
};

template <class T, class F>
boost::asio::awaitable<T> on_own_thread(F job) {
  auto [sender, receiver] = async::make_one_shot<Outcome<T>>();
  std::thread([job = std::move(job), sender = std::move(sender)]() mutable {
    Outcome<T> out;
    // An exception that left a thread's function would end the whole program, so it is carried
    // across and rethrown in the awaiting coroutine.
    try {
      out.value.emplace(job());
    } catch (...) {
      out.failure = std::current_exception();
    }
    (void)sender.send(std::move(out));
  }).detach();
  auto got = co_await receiver.recv();
  // The sender went away without sending, so there is neither a value nor an exception to pass on.
  if (std::holds_alternative<async::OneShotDropped>(got)) throw AppError("zirserve call ended without an answer");
  Outcome<T> out = std::get<Outcome<T>>(std::move(got));
  if (out.failure) std::rethrow_exception(out.failure);
  co_return std::move(*out.value);
}

// Holds its own copies of all the exchange needs, because the detached thread may still be running
// after the coroutine that started it is gone.
struct Exchange {
  ZirServeLaunch launch;
  std::vector<std::string> lines;
  std::string tool;
  ZirMcpTimings timings;
  JsonValue operator()() const { return exchange_zir_mcp_lines(launch, lines, tool, timings); }
};

// The one-shot snapshot is gone when the call ends, however it ends.
struct SnapshotHold {
  std::filesystem::path path;
  ~SnapshotHold() { watchlists::end_one_shot_zir_snapshot(path); }
};

std::filesystem::path program_dir() {
  std::error_code error;
  // Linux keeps a link to the running program here, so the result depends on neither argv[0] nor
  // the working folder.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw AppError("Failed to spawn zirserve: the application's own path is unknown: " + error.message());
  return self.parent_path();
}

}  // namespace zir_mcp_call_detail

using namespace zir_mcp_call_detail;

ZirMcpTimings ZirMcpTimings::from_environment() {
  ZirMcpTimings out;
  if (const char* text = std::getenv("QUENLOR_ZIR_MCP_TIMEOUT_SECS")) {
    const std::string_view trimmed = codec::trim_unicode_white_space(text);
    std::uint64_t seconds = 0;
    // Nine digits at most keep the sum far from overflow. " 90 " gives 90 seconds, while "0",
    // "15m", "-5" and an empty text leave the default read time.
    bool digits = !trimmed.empty() && trimmed.size() <= 9;
    for (const char c : trimmed) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && seconds >= 1) out.read = std::chrono::seconds(seconds);
  }
  return out;
}

boost::asio::awaitable<std::optional<BridgePorts>> live_tws_bridge_ports(AppState& state) {
  // The bridge must be available and both ports known; if either port is missing the call goes on
  // as if there were no bridge. Each port is copied under its own lock, and the two locks are not
  // held together.
  const BridgeAvailability available = co_await broker_bridge_availability(state);
  if (!available.tws) co_return std::nullopt;
  std::optional<std::uint16_t> pub;
  {
    auto held = co_await state.tws_pub_port.lock();
    pub = *held;
  }
  if (!pub) co_return std::nullopt;
  std::optional<std::uint16_t> cmd;
  {
    auto held = co_await state.tws_cmd_port.lock();
    cmd = *held;
  }
  if (!cmd) co_return std::nullopt;
  co_return BridgePorts{*pub, *cmd};
}

bool is_secret_variable(std::string_view name) noexcept {
  // QUENLOR_EMAIL contains none of the parts below, so it has to be named here.
  if (name == "QUENLOR_EMAIL" || name == "QUENLOR_ACCESS_TOKEN") return true;
  const std::string upper = ascii_upper(name);
  for (const std::string_view part : {"TOKEN", "SECRET", "PASSWORD", "API_KEY"}) {
    // The part may stand anywhere in the name and in any ASCII case, so "my_api_key_2" matches,
    // and so does a harmless name such as TOKENIZERS_PARALLELISM.
    if (upper.find(part) != std::string::npos) return true;
  }
  return false;
}

std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    // Entries without a name are skipped. The split is at the first "=", so "A=b=c" gives A the
    // value "b=c".
    if (eq == std::string_view::npos || eq == 0) continue;
    // emplace keeps the first of two entries with the same name.
    out.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return out;
}

std::map<std::string, std::string> zirserve_environment(const std::map<std::string, std::string>& inherited,
                                                        const std::filesystem::path& cache_dir,
                                                        const std::optional<std::filesystem::path>& log) {
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : inherited) {
    if (!is_secret_variable(name)) env.emplace(name, value);
  }
  // Assigned after the copy, so these settings replace inherited ones of the same name.
  env["QUENLOR_TWS_CACHE_DIR"] = path_text(cache_dir);
  // 300000 ms is five minutes.
  env["ZIR_TWS_SYNC_TIMEOUT_MS"] = "300000";
  if (log) {
    env["QUENLOR_ZIR_MCP_LOG"] = path_text(*log);
  } else {
    // Without a log path the inherited value goes too, or the process would be pointed at a file
    // this call did not choose.
    env.erase("QUENLOR_ZIR_MCP_LOG");
  }
  return env;
}

std::string zir_mcp_auth_line(std::string_view email, std::string_view access_token) {
  JsonValue params = JsonValue::object();
  params["email"] = std::string(email);
  params["access_token"] = std::string(access_token);
  JsonValue line = JsonValue::object();
  line["jsonrpc"] = "2.0";
  // The line carries no id, which makes it a JSON-RPC notification: no reply is due, so the first
  // line that comes back can be taken as the answer to the tool call.
  line["method"] = "auth/set";
  line["params"] = std::move(params);
  return codec::to_json_text(line);
}

std::string zir_mcp_request_line(std::string_view tool, const JsonValue& arguments) {
  JsonValue params = JsonValue::object();
  params["name"] = std::string(tool);
  params["arguments"] = arguments;
  JsonValue line = JsonValue::object();
  line["jsonrpc"] = "2.0";
  // The one request with an id that the process gets, so a fixed number is enough.
  line["id"] = 1;
  line["method"] = "tools/call";
  line["params"] = std::move(params);
  return codec::to_json_text(line);
}

JsonValue exchange_zir_mcp_lines(const ZirServeLaunch& launch, const std::vector<std::string>& lines,
                                 std::string_view tool, const ZirMcpTimings& timings) {
  process::SpawnRequest request;
  request.program = launch.program;
  request.args = launch.args;
  request.env = launch.env;
  request.stdin_stream = process::Stdio::pipe();
  request.stdout_stream = process::Stdio::pipe();
  // Nobody reads the error stream; as a pipe it could fill up and block the process.
  request.stderr_stream = process::Stdio::null();
  // A group of its own lets the stop signals reach processes that zirserve starts, without
  // touching the application's group.
  request.new_process_group = true;
  request.kill_on_drop = true;
  process::Child child;
  try {
    child = process::spawn(request);
  } catch (const std::system_error& e) {
    throw AppError("Failed to spawn zirserve: " + e.code().message());
  }
  // Every way out from here stops what is left of the process.
  struct Stop {
    // Declared after child and before the pipe ends. Destruction runs backwards, so the pipes
    // close first, then the process is stopped, and the referenced child is still there for it.
    process::Child& child;
    std::chrono::milliseconds grace;
    ~Stop() { stop_in_background(std::move(child), grace); }
  } stop{child, timings.kill_grace};

  process::UniqueFd input = child.take_stdin();
  if (!input) throw AppError("Failed to open ZIR MCP stdin");
  process::UniqueFd output = child.take_stdout();
  if (!output) throw AppError("Failed to open ZIR MCP stdout");
  // write_all and read_line do their waiting in poll; on a blocking descriptor a single write or
  // read could outlast the deadline.
  process::set_nonblocking(input.get());
  process::set_nonblocking(output.get());

  // Fixed once for the whole exchange: time spent on writing is taken from the time left for the
  // answer.
  const Clock::time_point deadline = Clock::now() + timings.read;
  for (const std::string& line : lines) {
    if (const int error = write_all(input.get(), line, deadline)) {
      throw AppError("Failed to write ZIR MCP request: " + system_text(error));
    }
    if (const int error = write_all(input.get(), "\n", deadline)) {
      throw AppError("Failed to finish ZIR MCP request: " + system_text(error));
    }
  }
  // Closing the input shows the process that no further requests follow.
  input.reset();

  std::string line;
  int error = 0;
  switch (read_line(output.get(), deadline, line, error)) {
    case LineRead::Line: break;
    case LineRead::End: throw AppError("zirserve exited without a response");
    case LineRead::TimedOut: throw AppError("Timed out waiting for ZIR MCP " + std::string(tool) + " response");
    case LineRead::Oversized:
      throw AppError("ZIR MCP response exceeds " + std::to_string(kZirMcpResponseLimit) + " bytes");
    case LineRead::Failed: throw AppError("Failed to read ZIR MCP response: " + system_text(error));
  }
  JsonValue response;
  try {
    response = codec::read_json_text<JsonValue>(line);
  } catch (const std::exception& e) {
    throw AppError(std::string("Invalid ZIR MCP JSON-RPC response: ") + e.what());
  }
  // A bounded wait for the exit; one that has not come is the stop's.
  output.reset();
  try {
    (void)child.wait_until(Clock::now() + timings.exit_wait);
  } catch (const std::exception&) {
    // The outcome of the wait is not the call's.
  }
  return response;
}

boost::asio::awaitable<JsonValue> call_zir_mcp_tool(App& app, AppState& state, std::string tool, JsonValue arguments) {
  // 1-2. The application's own bridge, or none.
  apply_live_tws_bridge_arguments(arguments, co_await live_tws_bridge_ports(state));
  // 3. Only the zirserve beside the application.
  const std::filesystem::path program = resolve_zirserve_bin(program_dir());
  // 4. The watchlists it reads, for this call alone.
  SnapshotHold snapshot{watchlists::one_shot_zir_snapshot(app)};
  // 5. The shared data cache.
  const std::filesystem::path cache_dir = shared_zir_cache_dir();
  {
    std::error_code ignored;
    // A failure here does not end the call; the process is given the path either way.
    std::filesystem::create_directories(cache_dir, ignored);
  }
  // 6. Who the call is for.
  if (!state.auth) throw AppError("not authenticated");
  const AuthContext who = co_await state.auth->require_context();
  // 7. Its command line and environment; the credentials go on its input.
  std::optional<std::filesystem::path> log_path;
  try {
    cleanup_old_logs({"zir_mcp"}, kZirLogWindow);
    log_path = app_log_path("zir_mcp");
    prune_sliding_log_file(*log_path, kZirLogWindow);
  } catch (const std::exception&) {
    // Pruning may throw after the path was set, so it is cleared again. Trouble with the log costs
    // the log, not the call.
    log_path.reset();
  }
  Exchange exchange;
  exchange.launch.program = program;
  exchange.launch.args = {"--watchlist-store", path_text(snapshot.path), "--vesko-cache-dir", path_text(cache_dir)};
  exchange.launch.env = zirserve_environment(current_environment(), cache_dir, log_path);
  // The sign-in goes first, so the process has the user before it reads the tool request. The
  // arguments are turned into text here, after the bridge ports were put in.
  exchange.lines = {zir_mcp_auth_line(who.email, who.access_token), zir_mcp_request_line(tool, arguments)};
  // Copied, not moved, as the name is needed again to interpret the response.
  exchange.tool = tool;
  exchange.timings = ZirMcpTimings::from_environment();
  // 8-15. The process, on a thread of the call's own.
  const JsonValue response = co_await on_own_thread<JsonValue>(std::move(exchange));
  // 17. What it answered.
  co_return interpret_zir_mcp_response(tool, response);
}

}  // namespace quenlor::app
