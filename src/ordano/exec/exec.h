#pragma once
// One command run to its end for the agent's tools: started with exactly its
// environment in a process group of its own, its output captured (and sent
// on as live chunks while it runs), stopped at its time-out or cancellation
// with everything it started, and its result decoded and judged.
//
//   ExecResult r = execute_exec_env(env, policy, &stream);
//
// The call blocks its thread until the command has ended: coroutines run it
// on the blocking pool and stop it early through a cancellation expiration.
//
// Capture: each stream and the combined output keep their first and last
// 8 MiB (capped_output.h); the rest is read and dropped, so the command never
// blocks on a full pipe. Live chunks are at most 8192 bytes, at most 10,000
// per stream and run; the combined output interleaves the two streams in the
// order they were read.
//
// Ending: the run waits for the first of the child's exit, its expiration
// (its time-out, 10,000 ms by default, or its cancellation) and an interrupt
// (SIGINT) of this process. Expired: the child's process group and then the
// child are killed (raw status 192, timed out); interrupted: the same (raw
// status 137). Afterwards standard output is read for at most 2,000 ms more,
// then standard error for at most 2,000 ms (a background process may hold
// the pipes open); a stream given up on keeps what was read of it.
//
// Results: a child killed by a signal is SandboxErr Signal with its number;
// a time-out is SandboxErr Timeout (exit code 124); a failure that looks
// like the sandbox's doing is SandboxErr Denied (is_likely_sandbox_denied);
// else the output. Failures to start, wait or read are ExecIoError (an empty
// command: "command args are empty", kind "invalid input"). Every failure is
// logged once as "exec error: " and its text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/process/process.h"
#include "common/process/signals.h"
#include "ordano/exec/capped_output.h"
#include "ordano/common/exec_output.h"
#include "ordano/records/policies.h"
#include "ordano/records/shell_params.h"

namespace ordano {

inline constexpr std::chrono::milliseconds kDefaultExecTimeout{10'000};
inline constexpr std::size_t kMaxDeltaEventsPerStream = 10'000;
inline constexpr std::size_t kOutputChunkBytes = 8192;
inline constexpr std::chrono::milliseconds kReaderDrainLimit{2'000};
// Raw wait statuses written in place of the child's own.
inline constexpr int kExpiredStatus = 128 + 64;
inline constexpr int kInterruptedStatus = 128 + 9;
inline constexpr int kTimeoutExitCode = 124;

// When a run must stop although the command has not ended: after a
// duration, when a cancellation signal fires, or whichever comes first.
class ExecExpiration {
 public:
  static ExecExpiration timeout(std::chrono::milliseconds duration) { return ExecExpiration(duration, nullptr); }
  static ExecExpiration default_timeout() { return ExecExpiration(kDefaultExecTimeout, nullptr); }
  static ExecExpiration cancellation(std::shared_ptr<quenlor::process::CancelSignal> signal) {
    return ExecExpiration(std::nullopt, std::move(signal));
  }
  // Present: a time-out of that many milliseconds; absent: the default.
  static ExecExpiration from_timeout_ms(std::optional<std::uint64_t> ms);

  // The same expiration, also ended by `signal`.
  ExecExpiration or_cancelled_by(std::shared_ptr<quenlor::process::CancelSignal> signal) const {
    return ExecExpiration(duration_, std::move(signal));
  }

  const std::optional<std::chrono::milliseconds>& duration() const noexcept { return duration_; }
  const quenlor::process::CancelSignal* cancel_signal() const noexcept { return cancel_.get(); }

 private:
  ExecExpiration(std::optional<std::chrono::milliseconds> duration,
                 std::shared_ptr<quenlor::process::CancelSignal> cancel)
      : duration_(duration), cancel_(std::move(cancel)) {}
  std::optional<std::chrono::milliseconds> duration_;
  std::shared_ptr<quenlor::process::CancelSignal> cancel_;
};

// Everything a run needs, as the sandbox transform leaves it.
struct ExecParams {
  std::vector<std::string> command;  // program first
  std::filesystem::path cwd;
  ExecExpiration expiration = ExecExpiration::default_timeout();
  std::map<std::string, std::string> env;  // the child's complete environment
  SandboxPermissions sandbox_permissions = SandboxPermissions::UseDefault;
  std::optional<std::string> justification;
  std::optional<std::string> arg0;
};

struct ExecEnv {
  ExecParams params;
  SandboxKind sandbox = SandboxKind::None;
};

// Where live output goes: `send` gets each chunk as it is read, on the
// thread running the command, and returns once the conversation's queue has
// taken it (a failure to take it is the sink's to ignore).
struct StdoutStream {
  std::string sub_id;
  std::string call_id;
  std::function<void(const StdoutStream& stream, bool is_stderr, std::span<const char> chunk)> send;
};

// The run before decoding.
struct RawExecToolCallOutput {
  int exit_status = 0;  // the raw wait status, or a synthetic one above
  CappedOutput stdout_bytes, stderr_bytes, aggregated_bytes;
  bool timed_out = false;
};

ExecResult execute_exec_env(const ExecEnv& env, const SandboxPolicy& policy, const StdoutStream* stream);
// The same run with `input` written to the command's standard input, which
// is then closed. The input goes through a socket, from a thread of its own:
// a command that stops reading (or ends) fails the write, never this
// process (no SIGPIPE), and a command that never reads still meets its
// expiration.
ExecResult execute_exec_env_with_input(const ExecEnv& env, const SandboxPolicy& policy, const StdoutStream* stream,
                                       std::string_view input);
// The same run, as the tool runtimes reach it.
inline ExecResult execute_env(const ExecEnv& env, const SandboxPolicy& policy, const StdoutStream* stream) {
  return execute_exec_env(env, policy, stream);
}

// Whether `policy` lets commands reach the network freely.
bool has_full_network_access(const SandboxPolicy& policy) noexcept;

// How a one-shot command's streams are wired: standard input from the null
// device, standard output and error piped to the caller.
enum class StdioPolicy { RedirectForShellTool };

// Starts `program` with `args` (after argument zero) and exactly `env`
// (plus "ORDANO_SANDBOX_NETWORK_DISABLED" = "1" when the policy denies full
// network access), leading its own process group, killed with its group
// when dropped. `stdin_fd`, when given, becomes its standard input instead
// of the null device (the descriptor stays the caller's).
std::variant<quenlor::process::Child, ExecIoError> spawn_child_async(const std::filesystem::path& program,
                                                                     const std::vector<std::string>& args,
                                                                     const std::optional<std::string>& arg0,
                                                                     const std::filesystem::path& cwd,
                                                                     const SandboxPolicy& policy, StdioPolicy stdio,
                                                                     std::map<std::string, std::string> env,
                                                                     int stdin_fd = -1);

std::variant<RawExecToolCallOutput, ExecIoError> consume_truncated_output(quenlor::process::Child& child,
                                                                          const ExecExpiration& expiration,
                                                                          const StdoutStream* stream);

// `cancelled`: the run was stopped by its cancellation signal (an
// interrupt), not by its time-out; the result is the same time-out error,
// but the log says what happened.
ExecResult finalize_exec_result(std::variant<RawExecToolCallOutput, ExecIoError> raw, SandboxKind sandbox,
                                std::chrono::nanoseconds duration, bool cancelled = false);

// Whether a finished command probably failed because the sandbox refused it
// something: never without a sandbox or for exit code 0; otherwise when its
// error, standard or combined output mentions a refusal, or, under the
// Linux sandbox, it exited 140 or 159 (a child killed by a bad system call).
bool is_likely_sandbox_denied(SandboxKind sandbox, const ExecToolCallOutput& output);

// Kills the child's whole process group (see common/process/process.h).
std::optional<ExecIoError> kill_child_process_group(quenlor::process::Child& child);

}  // namespace ordano
