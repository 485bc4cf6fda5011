/*
 * Runs one command to its end and turns what happened into a result or a typed error. The child is
 * spawned in a process group of its own, fed its input from a second thread if there is some, and
 * both its output pipes are pumped until it exits, expires or is interrupted. A capture object
 * stands between the pump and the raw output, filling the per-stream and combined captures and
 * sending live chunks. The wait status is then decoded into an exit code, a signal, a time-out or
 * a likely sandbox denial. System errors caught while spawning and pumping travel on as
 * ExecIoError values.
 */
#include "ordano/exec/exec.h"

#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "common/log/log.h"
#include "common/process/pump.h"
#include "ordano/exec/output_decoding.h"

namespace ordano {

namespace {

using quenlor::process::Child;
using quenlor::process::Clock;
using quenlor::process::Pump;

// Labels given to the pump, which hands them back with each chunk; they are not descriptors of
// this process.
constexpr int kStdoutId = 1;
constexpr int kStderrId = 2;

// The short message is the system's text for the code alone, while what() also carries the context
// given where it was thrown.
ExecIoError io_error(const std::system_error& e) {
  return ExecIoError{std::system_category().message(e.code().value()), e.what(), e.code().value()};
}

ExecIoError other_error(std::string message) { return ExecIoError{"other", std::move(message), 0}; }

// The readers' side of a run: each chunk is read into its stream's own
// capture and goes out as live chunks (split to their size, up to the
// per-stream count) and into the combined output.
class Capture {
 public:
  Capture(RawExecToolCallOutput& raw, const StdoutStream* stream) : raw_(raw), stream_(stream) {}

  void operator()(int id, std::span<const char> bytes) {
    const bool is_stderr = id == kStderrId;
    if (stream_ != nullptr && stream_->send) {
      std::size_t& sent = sent_[is_stderr ? 1 : 0];
      // A chunk two and a half times kOutputChunkBytes long goes out as three: two full ones and
      // the rest. Once the stream's count is used up nothing more is sent live, but the captures
      // below go on filling.
      for (std::size_t at = 0; at < bytes.size() && sent < kMaxDeltaEventsPerStream; at += kOutputChunkBytes) {
        stream_->send(*stream_, is_stderr, bytes.subspan(at, std::min(kOutputChunkBytes, bytes.size() - at)));
        ++sent;
      }
    }
    const std::string_view text(bytes.data(), bytes.size());
    // While only one stream has written, the combined output is that
    // stream's capture byte for byte (the same caps): it is copied once,
    // when the other stream first writes or at the end, not chunk by chunk.
    if (!first_) first_ = id;
    // This is the other stream's first chunk. All that came before is in the first stream's
    // capture, so copying it, dropped count included, gives the combined output up to here, and
    // the chunk is appended after it.
    if (!mixed_ && id != *first_) {
      raw_.aggregated_bytes = own(*first_);
      mixed_ = true;
    }
    if (mixed_) raw_.aggregated_bytes.append(text);
    // Read straight into the stream's capture, or else counted there.
    if (!placed_[slot(id)]) own(id).append(text);
  }

  // The pump reads each stream into the room its capture gives.
  Pump::Placement placement(int id) {
    // The callbacks hold `this`, so the Capture must stay in place and outlive the pump that uses
    // them.
    return {[this, id](std::size_t most) {
              const std::span<char> room = own(id).window(most);
              // An empty room means the capture keeps nothing more. The flag then sends the bytes
              // through append, which adds them to the dropped count; with a room given, appending
              // would store them twice.
              placed_[slot(id)] = !room.empty();
              return room;
            },
            [this, id](std::size_t written) { own(id).commit(written); }};
  }

  // The combined output, once nothing more is read.
  void finish() {
    // If both streams wrote, the combined output is already complete; if neither did, it stays
    // empty.
    if (!mixed_ && first_) raw_.aggregated_bytes = own(*first_);
  }

 private:
  RawExecToolCallOutput& raw_;
  const StdoutStream* stream_;
  // Live chunks sent so far, indexed by slot().
  std::array<std::size_t, 2> sent_{0, 0};
  static std::size_t slot(int id) { return id == kStderrId ? 1 : 0; }
  CappedOutput& own(int id) { return id == kStderrId ? raw_.stderr_bytes : raw_.stdout_bytes; }

  // The stream that wrote first; empty until a chunk arrives.
  std::optional<int> first_;
  // Set once both streams have written. From then on the combined output grows chunk by chunk.
  bool mixed_ = false;
  std::array<bool, 2> placed_{false, false};
};

// Takes a copy because the text is lowered in place, and the words below must be in lower case to
// match. The unsigned char parameter matters: a negative value passed to tolower is undefined
// behaviour, and bytes of non-ASCII text would give one where char is signed.
bool contains_refusal(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::string_view kWords[] = {"operation not permitted", "permission denied", "read-only file system",
                                                "seccomp", "sandbox", "landlock", "failed to write file"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

}  // namespace

ExecExpiration ExecExpiration::from_timeout_ms(std::optional<std::uint64_t> ms) {
  if (!ms) return default_timeout();
  // Beyond what a steady clock can add to now, a time-out never comes.
  constexpr std::uint64_t kLongest = std::uint64_t{1} << 40;
  // The cap also keeps the cast within the signed range. 2^40 milliseconds is about 34.8 years.
  return timeout(std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*ms, kLongest))));
}

// The last branch takes what the three tests leave over and reads a plain bool there, so a new
// policy kind without such a field fails to compile instead of getting a silent answer.
bool has_full_network_access(const SandboxPolicy& policy) noexcept {
  return std::visit(
      [](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, SandboxPolicy::DangerFullAccess>) {
          return true;
        } else if constexpr (std::is_same_v<P, SandboxPolicy::ReadOnly>) {
          return false;
        } else if constexpr (std::is_same_v<P, SandboxPolicy::ExternalSandbox>) {
          return p.network_access == NetworkAccess::Enabled;
        } else {
          return p.network_access;
        }
      },
      policy.value);
}

std::variant<Child, ExecIoError> spawn_child_async(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<std::string>& arg0,
                                                   const std::filesystem::path& cwd, const SandboxPolicy& policy,
                                                   StdioPolicy stdio, std::map<std::string, std::string> env,
                                                   int stdin_fd) {
  if (quenlor::log::enabled(quenlor::log::Level::trace)) {
    std::string names;
    // Only the names of the variables are logged, since their values may hold secrets.
    for (const auto& [name, value] : env) names += (names.empty() ? "" : " ") + name;
    std::string arguments;
    for (const auto& a : args) arguments += (arguments.empty() ? "" : " ") + a;
    quenlor::log::trace("spawn_child_async", {{"program", program.string()},
                                              {"args", arguments},
                                              {"arg0", arg0.value_or("")},
                                              {"cwd", cwd.string()},
                                              {"sandbox_policy", sandbox_policy_text(policy)},
                                              {"stdio_policy", "RedirectForShellTool"},
                                              {"env", names}});
  }
  (void)stdio;  // the one policy: null (or the given) standard input, piped output
  // Replaces a value the caller may have set. It only informs the child; nothing in this function
  // blocks the network.
  if (!has_full_network_access(policy)) env.insert_or_assign("ORDANO_SANDBOX_NETWORK_DISABLED", std::string("1"));
  try {
    // The separate group lets a later kill reach the processes the command started, and
    // kill_on_drop covers the early error returns, where the child may still be running.
    return quenlor::process::spawn({.program = program,
                                    .args = args,
                                    .arg0 = arg0,
                                    .cwd = cwd,
                                    .env = std::move(env),
                                    .stdin_stream = stdin_fd >= 0 ? quenlor::process::Stdio::from_fd(stdin_fd)
                                                                  : quenlor::process::Stdio::null(),
                                    .stdout_stream = quenlor::process::Stdio::pipe(),
                                    .stderr_stream = quenlor::process::Stdio::pipe(),
                                    .new_process_group = true,
                                    .kill_on_drop = true});
  } catch (const std::system_error& e) {
    return io_error(e);
  }
}

std::optional<ExecIoError> kill_child_process_group(Child& child) {
  try {
    child.kill_group(SIGKILL);
    return std::nullopt;
  } catch (const std::system_error& e) {
    return io_error(e);
  }
}

// Works in two phases: it pumps until the child ends or has to be killed, then drains what the
// pipes still hold for a bounded time. Output has to be read while waiting, because a child that
// fills a pipe blocks on its write and would never exit.
std::variant<RawExecToolCallOutput, ExecIoError> consume_truncated_output(Child& child,
                                                                          const ExecExpiration& expiration,
                                                                          const StdoutStream* stream) {
  quenlor::process::UniqueFd out = child.take_stdout();
  if (!out) return other_error("stdout pipe was unexpectedly not available");
  quenlor::process::UniqueFd err = child.take_stderr();
  if (!err) return other_error("stderr pipe was unexpectedly not available");

  RawExecToolCallOutput raw;
  Capture capture(raw, stream);
  // Passed by reference, because a copy would keep its own counters and flags, apart from those
  // the placement callbacks set.
  const Pump::OnData on_data = std::ref(capture);
  try {
    const quenlor::process::InterruptWatch interrupt;
    Pump pump;
    pump.add(kStdoutId, std::move(out), capture.placement(kStdoutId));
    pump.add(kStderrId, std::move(err), capture.placement(kStderrId));
    std::optional<Clock::time_point> deadline;
    // Fixed once before the loop, so a command that keeps printing does not push its own deadline
    // back.
    if (expiration.duration()) deadline = Clock::now() + *expiration.duration();
    const auto* cancel = expiration.cancel_signal();
    // These end a wait in the pump early: the child's exit, a cancellation or an interrupt. -1
    // fills the place of one that does not exist.
    const int wake[] = {child.exit_fd(), cancel != nullptr ? cancel->fd() : -1, interrupt.fd()};
    enum class End { Exited, Expired, Interrupted } end = End::Exited;
    for (;;) {
      // Looked at before the deadline, so a command that has already ended is reported with its
      // own status even when its time has just run out.
      if (auto status = child.try_wait()) {
        raw.exit_status = *status;
        break;
      }
      if ((cancel != nullptr && cancel->cancelled()) || (deadline && Clock::now() >= *deadline)) {
        end = End::Expired;
        break;
      }
      if (interrupt.fired()) {
        end = End::Interrupted;
        break;
      }
      // Without a pidfd the child's exit is looked for every 20 ms.
      auto until = deadline;
      if (child.exit_fd() < 0) {
        const auto step = Clock::now() + std::chrono::milliseconds(20);
        // The nearer of the two wins: with the deadline 5 ms away the wait is 5 ms, not 20.
        until = until ? std::min(*until, step) : step;
      }
      pump.run(wake, until, on_data);
    }
    if (end != End::Exited) {
      // The group kill takes the command's own children along, and the second kill names the child
      // itself, which may have moved to another group. If the first one fails, the error is
      // returned in place of the output read so far.
      if (auto failure = kill_child_process_group(child)) return *failure;
      child.kill(SIGKILL);
      // Set by hand rather than taken from the wait, so that finalize_exec_result sees why the run
      // was stopped and not merely the SIGKILL sent here.
      raw.exit_status = end == End::Expired ? kExpiredStatus : kInterruptedStatus;
      raw.timed_out = end == End::Expired;
      // Reaped here when it goes at once, else by the reaper when dropped.
      child.wait_until(Clock::now() + kReaderDrainLimit);
    }
    // A background process may hold a stream open: each is read for at
    // most its limit more, standard output first, and then let go.
    for (const int id : {kStdoutId, kStderrId}) {
      // Each stream gets a fresh limit, so the drain can last up to about twice kReaderDrainLimit.
      const auto limit = Clock::now() + kReaderDrainLimit;
      while (pump.is_open(id)) {
        // Other stops go round again under the same limit; only the deadline closes a stream that
        // something still holds open.
        if (pump.run({}, limit, on_data).stop == Pump::Stop::Deadline) pump.close(id);
      }
    }
  } catch (const std::system_error& e) {
    return io_error(e);
  }
  // Has to follow the last read, since it may copy a stream's whole capture.
  capture.finish();
  return raw;
}

ExecResult finalize_exec_result(std::variant<RawExecToolCallOutput, ExecIoError> raw, SandboxKind sandbox,
                                std::chrono::nanoseconds duration, bool cancelled) {
  if (auto* failure = std::get_if<ExecIoError>(&raw)) {
    quenlor::log::error("exec error: " + failure->message);
    return std::move(*failure);
  }
  const RawExecToolCallOutput& run = std::get<RawExecToolCallOutput>(raw);
  // The status is in the form wait gives: the signal in the low seven bits, the exit code in the
  // byte above. 0x0300 gives signal 0 and code 3; 0x008B gives signal 11, its core dump bit masked
  // off.
  const int sig = run.exit_status & 0x7F;
  // 64 is left out because it is treated as a time-out below. A run that ends here returns only
  // the signal, without its output, whereas time-outs and denials take theirs along.
  if (sig >= 1 && sig <= 126 && sig != 64) {
    SandboxErr killed = SandboxErr::killed_by(sig);
    quenlor::log::error("exec error: " + killed.display());
    return killed;
  }
  const bool timed_out = sig == 64 || run.timed_out;
  ExecToolCallOutput output;
  // A time-out wins over whatever the status holds. The -1 is left for 127, the one non-zero value
  // that passes both tests above.
  output.exit_code = timed_out ? kTimeoutExitCode : sig != 0 ? -1 : (run.exit_status >> 8) & 0xFF;
  output.stdout_output.text = run.stdout_bytes.text();
  output.stderr_output.text = run.stderr_bytes.text();
  output.aggregated_output.text = run.aggregated_bytes.text();
  output.duration = duration;
  output.timed_out = timed_out;
  if (timed_out) {
    // A cancelled run was stopped through the same path as an expired one, so both return the
    // time-out error and only the log line differs.
    if (cancelled) {
      quenlor::log::info("exec: command cancelled");
    } else {
      quenlor::log::error("exec error: command timed out");
    }
    return SandboxErr::timeout(std::move(output));
  }
  if (is_likely_sandbox_denied(sandbox, output)) {
    SandboxErr denied = SandboxErr::denied(std::move(output));
    quenlor::log::error("exec error: " + denied.display());
    return denied;
  }
  return output;
}

bool is_likely_sandbox_denied(SandboxKind sandbox, const ExecToolCallOutput& output) {
  // Without a sandbox there is nothing that could have refused, and a command that succeeded was
  // not stopped by a refusal, whatever it printed.
  if (sandbox == SandboxKind::None || output.exit_code == 0) return false;
  // Judged by wording: exit code 1 with "Permission denied" on standard error is enough, whichever
  // program printed it.
  if (contains_refusal(output.stderr_output.text) || contains_refusal(output.stdout_output.text) ||
      contains_refusal(output.aggregated_output.text)) {
    return true;
  }
  // A child killed by a bad system call: 128 + 12 on macOS, 128 + 31
  // (SIGSYS) on Linux.
  return sandbox == SandboxKind::LinuxSandbox && (output.exit_code == 140 || output.exit_code == 159);
}

namespace {

// Failures before the spawn go through finalize_exec_result too, so they are logged like the rest.
// A null `input` gives the child a null standard input, while a pointer to an empty view gives it
// a socket that ends at once.
ExecResult run_exec_env(const ExecEnv& env, const SandboxPolicy& policy, const StdoutStream* stream,
                        const std::string_view* input) {
  const auto start = Clock::now();
  const ExecParams& params = env.params;
  std::variant<RawExecToolCallOutput, ExecIoError> raw;
  if (params.command.empty()) {
    raw = ExecIoError{"invalid input", "command args are empty", 0};
  } else {
    quenlor::process::UniqueFd ours, theirs;
    if (input != nullptr) {
      int pair[2];
      // A socket pair rather than a pipe, because send can then suppress SIGPIPE and a shutdown
      // from this thread can wake a blocked send. Close-on-exec keeps the child from inheriting
      // our end, which would stop it from seeing its input end.
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        raw = ExecIoError::from_errno(errno, "socketpair");
        return finalize_exec_result(std::move(raw), env.sandbox, std::chrono::nanoseconds(0));
      }
      ours = quenlor::process::UniqueFd(pair[0]);
      theirs = quenlor::process::UniqueFd(pair[1]);
      ::shutdown(ours.get(), SHUT_RD);
    }
    auto spawned = spawn_child_async(params.command.front(),
                                     std::vector<std::string>(params.command.begin() + 1, params.command.end()),
                                     params.arg0, params.cwd, policy, StdioPolicy::RedirectForShellTool, params.env,
                                     input != nullptr ? theirs.get() : -1);
    // The child has its own copy by now. If this one stayed open, sends would not fail once the
    // command had gone, and the feeder could block on a full buffer.
    theirs.reset();
    if (auto* child = std::get_if<Child>(&spawned)) {
      std::thread feeder;
      if (input != nullptr) {
        // Runs beside the pumping, because a command may print a lot before it reads its input,
        // and writing everything first could then block both sides. The thread borrows a bare
        // descriptor and a view, so both must outlive it.
        feeder = std::thread([fd = ours.get(), bytes = *input]() mutable {
          while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the command stopped reading or ended
            bytes.remove_prefix(static_cast<std::size_t>(n));
          }
          // The end of the input: a reader waiting for more sees it ended.
          ::shutdown(fd, SHUT_WR);
        });
      }
      raw = consume_truncated_output(*child, params.expiration, stream);
      // The command has ended (or was killed); a write still pending (a
      // process it left behind holds standard input without reading) is
      // ended here.
      if (feeder.joinable()) {
        ::shutdown(ours.get(), SHUT_RDWR);
        // Must happen before `ours` goes out of scope and closes the descriptor the thread uses.
        // Destroying a thread that was not joined would also end the program.
        feeder.join();
      }
    } else {
      raw = std::get<ExecIoError>(std::move(spawned));
    }
  }
  // Read after the run. A cancellation that comes once the command has ended changes nothing,
  // since the flag only picks the log line of a time-out.
  const auto* cancel = env.params.expiration.cancel_signal();
  return finalize_exec_result(std::move(raw), env.sandbox,
                              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start),
                              cancel != nullptr && cancel->cancelled());
}

}  // namespace

ExecResult execute_exec_env(const ExecEnv& env, const SandboxPolicy& policy, const StdoutStream* stream) {
  return run_exec_env(env, policy, stream, nullptr);
}

// `input` is borrowed, not copied; it has to stay valid until this returns, by which time the
// feeder has been joined.
ExecResult execute_exec_env_with_input(const ExecEnv& env, const SandboxPolicy& policy, const StdoutStream* stream,
                                       std::string_view input) {
  return run_exec_env(env, policy, stream, &input);
}

}  // namespace ordano
