#pragma once
// The process kit: child processes started with exactly the environment,
// streams and process group their caller asks for, waited for with
// deadlines, killed together with everything they started, and never left
// behind as zombies.
//
//   Child child = spawn({.program = "sh", .args = {"-c", "echo hi"}, .env = env});
//   Pump pump;                                   // common/process/pump.h
//   pump.add(1, child.take_stdout());
//   ...
//   child.wait_until(deadline);                  // raw wait status, or nothing yet
//
// Spawning (posix_spawn, so the parent's threads and memory are never
// copied): the child gets argument zero `arg0` (else the program as given),
// the working directory `cwd`, the complete environment `env` (nothing
// else inherited; absent: the caller's own), standard streams from the null
// device, pipes, the caller's own or a given descriptor, every signal
// disposition at its default and an empty signal mask, and no other
// descriptor of the caller's than those `inherited` names (each of the
// caller's descriptors becomes the child's descriptor given, 3 or above: a
// launch token's pipe on descriptor 3). A program name without a "/" is searched on
// the PATH of `env` (else the caller's PATH, else /usr/local/bin:/usr/bin:/bin),
// whose empty or relative entries are taken from the caller's current
// directory, never from `cwd`.
// With `new_process_group` (the default) the child leads a process group
// whose id is its own pid; with `new_session` it leads a new session too
// (and, with `controlling_terminal`, opens that terminal on its standard
// streams, which makes it the session's controlling terminal).
//
// Killing: kill_group signals the child's whole process group while the
// child is not yet reaped (so the group id cannot have been reused), or the
// child alone when it does not lead a group. A Child dropped while its
// process may still run and `kill_on_drop` is set has its whole group
// killed; either way the process is handed to the reaper
// (common/process/reaper.h), which waits for it on its own thread: dropping
// a Child never blocks.
//
// Errors: spawn and the waits throw std::system_error with the errno value
// and a text naming the step ("spawn sh: No such file or directory"); a
// wait() on an empty Child (never spawned, or moved from) fails with ECHILD;
// signals to a process or group that is already gone are not errors.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process/unique_fd.h"

namespace quenlor::process {

using Clock = std::chrono::steady_clock;

// How one of the child's standard streams is wired.
struct Stdio {
  enum class Kind { Null, Pipe, Inherit, Fd };
  Kind kind = Kind::Null;
  int fd = -1;  // Kind::Fd: the caller's descriptor the stream becomes (it stays the caller's)

  static Stdio null() { return {Kind::Null, -1}; }
  static Stdio pipe() { return {Kind::Pipe, -1}; }
  static Stdio inherit() { return {Kind::Inherit, -1}; }
  static Stdio from_fd(int fd) { return {Kind::Fd, fd}; }
};

// One of the caller's descriptors handed to the child as `child_fd` (3 or
// above); the caller keeps its own.
struct InheritedFd {
  int fd = -1;
  int child_fd = 3;
};

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;  // after argument zero
  std::optional<std::string> arg0;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::map<std::string, std::string>> env;
  Stdio stdin_stream = Stdio::null();
  Stdio stdout_stream = Stdio::pipe();
  Stdio stderr_stream = Stdio::pipe();
  std::vector<InheritedFd> inherited;
  bool new_process_group = true;
  bool new_session = false;
  std::optional<std::filesystem::path> controlling_terminal;  // with new_session: opened on 0, 1 and 2
  bool kill_on_drop = true;
};

// The raw wait status helpers, for callers that keep the status as the
// platform gives it.
inline bool exited_normally(int status) { return (status & 0x7f) == 0; }
inline int exit_code_of(int status) { return (status >> 8) & 0xff; }
inline int terminating_signal(int status) {
  const int sig = status & 0x7f;
  return sig != 0 && sig != 0x7f ? sig : 0;
}

class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // A process this one started some other way (forkpty), to be waited,
  // killed and reaped like a spawned one.
  static Child adopt(pid_t pid, bool leads_group, bool kill_on_drop);

  // The process id until the child is reaped, then 0.
  pid_t id() const noexcept { return reaped_ ? 0 : pid_; }
  bool leads_group() const noexcept { return leads_group_; }
  // Readable once the process has ended (a pidfd), or -1 when the kernel
  // gives none; waits then fall back to polling.
  int exit_fd() const noexcept { return pidfd_.get(); }

  UniqueFd take_stdin() noexcept { return std::move(stdin_); }
  UniqueFd take_stdout() noexcept { return std::move(stdout_); }
  UniqueFd take_stderr() noexcept { return std::move(stderr_); }

  // The raw wait status once the process has ended (reaping it); nothing
  // while it runs. After reaping, every call gives the same status.
  std::optional<int> try_wait();
  int wait();
  std::optional<int> wait_until(Clock::time_point deadline);

  // Signals the process group (see above) or the child; nothing once the
  // child is reaped. Throws std::system_error for anything but "no such
  // process".
  void kill_group(int signal);
  void kill(int signal);

 private:
  friend Child spawn(const SpawnRequest& request);
  void drop() noexcept;

  pid_t pid_ = 0;
  bool reaped_ = false;
  int status_ = 0;
  bool leads_group_ = false;
  bool kill_on_drop_ = true;
  UniqueFd pidfd_;
  UniqueFd stdin_, stdout_, stderr_;
};

Child spawn(const SpawnRequest& request);

// What a lookup searches without a PATH value: the caller's PATH, else this.
inline constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
// `path_value`, else the caller's PATH, else kDefaultSearchPath.
std::string search_path(const std::optional<std::string>& path_value);
// The entries of a PATH value in order, empty ones included (as "").
std::vector<std::filesystem::path> path_entries(std::string_view path_value);
// Whether `path` is a regular file (links followed) this process may run.
bool is_executable_file(const std::filesystem::path& path);

// The program a spawn would start for `program` under the PATH value
// `path_value` (nothing: the caller's PATH); nothing when none is found.
// A program found through an empty or relative PATH entry is given as an
// absolute path under the caller's current directory, so a child started in
// another folder runs the program that was found, not one of that folder.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& program,
                                                  const std::optional<std::string>& path_value);

// A pipe whose two ends are closed on exec and lie above the standard
// streams: {read end, write end}. Throws std::system_error.
std::pair<UniqueFd, UniqueFd> make_pipe();

// Sets O_NONBLOCK on `fd`. Throws std::system_error.
void set_nonblocking(int fd);

}  // namespace quenlor::process
