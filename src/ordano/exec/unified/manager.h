#pragma once
// The terminal session manager: one per agent session. exec_command starts
// a command under a pseudo-terminal, collects its output until its yield
// time runs out (250 to 30,000 ms) or 50 ms after it ended, and either
// reports it finished or keeps it running under its process id for
// write_stdin, which types input into it (or just polls it) the same way.
//
//   UnifiedExecSessionManager manager(strand);
//   auto id = co_await manager.allocate_process_id();
//   auto r = co_await manager.exec_command({.command = {"bash", "-c", "cat"}, .process_id = id,
//                                           .yield_time_ms = 500}, context);
//
// Output is cut to the call's token budget (10,000 tokens, 40,000 bytes,
// by default) with "Total output lines: " in front; meanwhile it streams to
// the agent session as deltas, the end of each command is reported once
// ("exec_command_end"), a command left running is announced as "Waiting
// for `...`", and storing the 60th session warns the model. An
// exec_command call abandoned before it answers (cancelled with its turn)
// ends its command, whose end is still reported, and frees its id.
//
// Opening goes through a UnifiedExecSessionOpener: the approval and
// sandbox orchestration when there is one; SandboxedSessionOpener runs the
// sandbox transform under the turn's policy without asking anyone, so a
// command that cannot be confined (no Linux sandbox program) does not run.
//
// Concurrency: every coroutine of the manager and of its sessions runs on
// the executor it was made with, which must be a strand (or an io_context
// run by one thread); calls may overlap. The store is behind one
// asynchronous mutex, held only for look-ups, insertions, removals and
// pruning. Destroying the manager terminates every session it holds; it
// must go before its executor's io_context.
//
// Errors: UnifiedExecError values (session.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/async_mutex.h"
#include "ordano/exec/exec.h"
#include "ordano/exec/unified/context.h"
#include "ordano/exec/unified/session.h"
#include "ordano/exec/unified/session_store.h"
#include "ordano/records/shell_params.h"

namespace ordano {

inline constexpr std::uint64_t kDefaultMaxOutputTokens = 10'000;
inline constexpr std::uint64_t kMinYieldTimeMs = 250;
inline constexpr std::uint64_t kMaxYieldTimeMs = 30'000;
inline constexpr std::chrono::milliseconds kInputSettle{100};
inline constexpr std::chrono::milliseconds kPostExitQuiet{50};
inline constexpr int kMinProcessId = 1'000;
inline constexpr int kMaxProcessId = 99'999;

struct TerminalCommandRequest {
  std::vector<std::string> command;
  std::string process_id;  // from allocate_process_id
  std::optional<std::filesystem::path> workdir;
  std::uint64_t yield_time_ms = 0;
  std::optional<std::uint64_t> max_output_tokens;
  SandboxPermissions sandbox_permissions = SandboxPermissions::UseDefault;
  std::optional<std::string> justification;
};

struct TerminalWriteRequest {
  std::string process_id;
  std::string input;
  std::uint64_t yield_time_ms = 0;
  std::optional<std::uint64_t> max_output_tokens;
};

struct UnifiedExecResponse {
  std::string call_id;
  std::string chunk_id;
  std::chrono::nanoseconds wall_time{0};
  std::string output;
  std::string raw_output;
  std::optional<std::string> process_id;  // present while the session runs and is stored
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint64_t> original_token_count;
  std::optional<std::vector<std::string>> command;
};

using UnifiedExecResult = std::variant<UnifiedExecResponse, UnifiedExecError>;
using OpenedSession = std::variant<std::shared_ptr<UnifiedExecSession>, UnifiedExecError>;

// What the opener runs: the command with its complete environment.
struct UnifiedExecRequest {
  std::vector<std::string> command;
  std::filesystem::path cwd;
  std::map<std::string, std::string> env;
  SandboxPermissions sandbox_permissions = SandboxPermissions::UseDefault;
  std::optional<std::string> justification;
};

class UnifiedExecSessionManager;

// Opens a session for a request, or says why not in the diagnostic form of
// an orchestration failure: Rejected("...") for a refusal, Ordano("...")
// for a failure of the agent core (a sandbox denial among them).
class UnifiedExecSessionOpener {
 public:
  using Result = std::variant<std::shared_ptr<UnifiedExecSession>, std::string>;
  virtual ~UnifiedExecSessionOpener() = default;
  virtual boost::asio::awaitable<Result> open(UnifiedExecSessionManager& manager, const UnifiedExecRequest& request,
                                              const UnifiedExecContext& context) = 0;
};

// The transform under the turn's sandbox (its kind, else the platform's
// for the policy), then the pseudo-terminal. Asks for no approval; a
// request for escalated permissions still runs confined.
class SandboxedSessionOpener final : public UnifiedExecSessionOpener {
 public:
  boost::asio::awaitable<Result> open(UnifiedExecSessionManager& manager, const UnifiedExecRequest& request,
                                      const UnifiedExecContext& context) override;
};

class UnifiedExecSessionManager {
 public:
  explicit UnifiedExecSessionManager(boost::asio::any_io_executor executor,
                                     std::shared_ptr<UnifiedExecSessionOpener> opener = nullptr);
  ~UnifiedExecSessionManager();
  UnifiedExecSessionManager(const UnifiedExecSessionManager&) = delete;
  UnifiedExecSessionManager& operator=(const UnifiedExecSessionManager&) = delete;

  boost::asio::awaitable<std::string> allocate_process_id();
  boost::asio::awaitable<UnifiedExecResult> exec_command(TerminalCommandRequest request, UnifiedExecContext context);
  boost::asio::awaitable<UnifiedExecResult> write_stdin(TerminalWriteRequest request);
  boost::asio::awaitable<void> release_process_id(std::string process_id);
  boost::asio::awaitable<void> terminate_all_sessions();
  boost::asio::awaitable<OpenedSession> open_session_with_exec_env(const ExecEnv& env);

  static std::map<std::string, std::string> apply_unified_exec_env(std::map<std::string, std::string> env);
  // The names apply_unified_exec_env sets.
  static std::vector<std::string_view> unified_exec_env_names();

  // How many sessions are stored and ids reserved (for the tools and tests).
  boost::asio::awaitable<std::pair<std::size_t, std::size_t>> counts();

  const boost::asio::any_io_executor& executor() const noexcept { return executor_; }

 private:
  // What an exec_command call has started, for the clean-up of a call that
  // is abandoned (cancelled) before it answers.
  struct CallState;
  boost::asio::awaitable<UnifiedExecResult> run_exec_command(const TerminalCommandRequest& request,
                                                             const UnifiedExecContext& context, CallState& call);
  boost::asio::awaitable<OpenedSession> open_session_with_sandbox(const TerminalCommandRequest& request,
                                                                  const UnifiedExecContext& context,
                                                                  const std::filesystem::path& cwd);
  // Whether the session was stored; one whose id was freed meanwhile (its
  // sessions were terminated while it was opening) is terminated instead.
  boost::asio::awaitable<bool> store_session(std::shared_ptr<UnifiedExecSession> session,
                                             const UnifiedExecContext& context, const std::string& process_id,
                                             const std::vector<std::string>& command, const std::filesystem::path& cwd,
                                             std::shared_ptr<struct SharedTranscript> transcript,
                                             std::chrono::steady_clock::time_point started);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<UnifiedExecSessionOpener> opener_;
  quenlor::async::AsyncMutex store_lock_;
  SessionStore store_;  // under store_lock_
  // Sessions opened whose first call still collects, by process id (under
  // store_lock_): terminating all sessions reaches them too.
  std::unordered_map<std::string, std::weak_ptr<UnifiedExecSession>> opening_;
};

// A yield time raised to 250 ms and lowered to 30,000 ms.
std::uint64_t clamp_yield_time_ms(std::uint64_t ms) noexcept;

// The text after "Waiting for": the script of a shell invocation, else the
// words joined by blanks.
std::string unified_exec_command_display(const std::vector<std::string>& command);

// Everything collected from the buffer until `deadline`, or until 50 ms of
// quiet once the process has ended.
boost::asio::awaitable<CollectedOutput> collect_output_until_deadline(
    std::shared_ptr<UnifiedExecSession::Buffer> buffer, quenlor::async::Notify output_signal,
    quenlor::async::Latch exit_token, std::chrono::steady_clock::time_point deadline);

}  // namespace ordano
