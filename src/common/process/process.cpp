/*
 * Starts child processes with posix_spawn and owns them until they are waited for. spawn checks
 * the request, resolves the program in the parent, then records the child's file actions in the
 * order the child performs them. The resulting Child holds the pid, a pidfd where the kernel gives
 * one, and the parent's pipe ends. try_wait and wait are where a Child reaps its process; from
 * then on the stored status answers and signals do nothing, because the pid may be reused.
 * Dropping an unreaped Child hands it to the background reaper.
 */
#include "common/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/process/reaper.h"

extern char** environ;

namespace quenlor::process {

namespace {

[[noreturn]] void fail(int code, const std::string& what) {
  throw std::system_error(code, std::generic_category(), what);
}

// Closed on exec, and never one of 0, 1 or 2, so that a dup2 onto a
// standard stream always clears close-on-exec in the child.
UniqueFd above_standard_streams(int fd) {
  // Only 0, 1 and 2 are moved. With standard input closed in the caller, for example, a new pipe
  // may get descriptor 0, which is copied to 3 or above and then closed.
  if (fd < 0 || fd > 2) return UniqueFd(fd);
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (moved < 0) fail(error, "fcntl");
  return UniqueFd(moved);
}

// An empty result is no error: wait_until and the reaper then look at the child on a short period.
// The pid must belong to a child not yet reaped, or it could name another process.
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#endif
  (void)pid;
  return UniqueFd();
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }
  // These functions return the error number instead of setting errno.
  void check(int rc) {
    if (rc != 0) fail(rc, "posix_spawn_file_actions");
  }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Whether `text` holds a NUL byte, where the system would end it.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::pair<UniqueFd, UniqueFd> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno, "pipe");
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // Each end is released just before it is checked, since above_standard_streams takes over the
  // descriptor and closes it if it has to move.
  read_end = above_standard_streams(read_end.release());
  write_end = above_standard_streams(write_end.release());
  return {std::move(read_end), std::move(write_end)};
}

void set_nonblocking(int fd) {
  // The present flags are read first so that setting O_NONBLOCK keeps the others.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail(errno, "fcntl");
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  // The regular file test is needed because access with X_OK also succeeds on a folder that may be
  // searched.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string search_path(const std::optional<std::string>& path_value) {
  // A value that is present but empty is used as it is and does not fall back: it gives one empty
  // entry, the current directory.
  if (path_value) return *path_value;
  const char* own = std::getenv("PATH");
  return own != nullptr ? std::string(own) : std::string(kDefaultSearchPath);
}

std::vector<std::filesystem::path> path_entries(std::string_view path_value) {
  std::vector<std::filesystem::path> entries;
  std::size_t start = 0;
  // The bound includes size() so that a trailing colon yields a last empty entry: "/bin:" has size
  // 5, the second round starts at 5 and adds "". An empty value gives one empty entry.
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    entries.emplace_back(path_value.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::optional<std::filesystem::path> find_program(const std::filesystem::path& program,
                                                  const std::optional<std::string>& path_value) {
  if (program.empty()) return std::nullopt;
  // A name with a slash skips the search and is not tested here. If it is relative, the child
  // resolves it after changing to its working folder, and a missing file shows up as an error from
  // posix_spawn.
  if (program.native().find('/') != std::string::npos) return program;
  const std::string search = search_path(path_value);
  // An empty or relative entry names a folder under the caller's current
  // directory. The program found there is given as an absolute path: a
  // relative one would be looked up again after the child changes into its
  // own folder (a repository, say), and start whatever was planted there.
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  for (const std::filesystem::path& dir : path_entries(search)) {
    if (!dir.is_absolute() && error) continue;  // no current directory to resolve it against
    // With the current directory /work and the program "tool", the entry "bin" gives
    // /work/bin/tool and an empty entry gives /work/tool.
    const std::filesystem::path candidate = (dir.is_absolute() ? dir : here / dir) / program;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Child spawn(const SpawnRequest& request) {
  const std::string program_text = request.program.native();
  // The system takes every argument, variable and folder up to its first
  // NUL byte: a command that would run as something shorter than it reads
  // (what was checked and approved) does not run at all.
  const auto refuse_nul = [&](std::string_view what) {
    // NUL bytes are written out as a visible backslash and zero, because what() returns a C string
    // that would otherwise stop at the first one.
    std::string shown;
    for (const char c : program_text) {
      if (c == '\0') {
        shown += "\\0";
      } else {
        shown += c;
      }
    }
    fail(EINVAL, "spawn " + shown + ": " + std::string(what) + " holds a NUL byte");
  };
  if (holds_nul(program_text)) refuse_nul("the program");
  if (request.arg0 && holds_nul(*request.arg0)) refuse_nul("argument zero");
  for (const std::string& arg : request.args) {
    if (holds_nul(arg)) refuse_nul("an argument");
  }
  if (request.env) {
    for (const auto& [name, value] : *request.env) {
      if (holds_nul(name) || holds_nul(value)) refuse_nul("an environment variable");
    }
  }
  if (request.cwd && holds_nul(request.cwd->native())) refuse_nul("the working folder");
  // Stays empty when the child's environment has no PATH, so the search falls back to the caller's
  // own PATH.
  std::optional<std::string> path_value;
  if (request.env) {
    if (const auto it = request.env->find("PATH"); it != request.env->end()) path_value = it->second;
  }
  const auto resolved = find_program(request.program, path_value);
  if (!resolved) fail(ENOENT, "spawn " + program_text);

  std::vector<std::string> argv_text;
  argv_text.reserve(request.args.size() + 1);
  argv_text.push_back(request.arg0.value_or(program_text));
  argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  // Pointers are taken only once argv_text is complete: growing the vector would move the strings
  // and leave earlier pointers dangling. Both vectors must outlive the posix_spawn call.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  std::vector<char*> envp;
  // An absent environment passes on the caller's own, while an empty map gives the child a list
  // with just the null terminator, so no variables at all.
  char** child_env = environ;
  if (request.env) {
    env_text.reserve(request.env->size());
    for (const auto& [name, value] : *request.env) {
      // A name that cannot be written as NAME=VALUE cannot reach the child.
      if (name.empty() || name.find('=') != std::string::npos) continue;
      env_text.push_back(name + "=" + value);
    }
    envp.reserve(env_text.size() + 1);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  FileActions actions;
  // Added first, so a relative terminal path below is also resolved in the child's working folder.
  if (request.cwd) actions.check(::posix_spawn_file_actions_addchdir_np(actions.get(), request.cwd->c_str()));

  Child child;
  std::vector<UniqueFd> child_ends;  // the parent's copies of what the child keeps, closed after the spawn
  const auto wire = [&](int target, const Stdio& stdio, UniqueFd& parent_end) {
    switch (stdio.kind) {
      case Stdio::Kind::Null:
        actions.check(::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                         target == 0 ? O_RDONLY : O_WRONLY, 0));
        break;
      case Stdio::Kind::Pipe: {
        auto [read_end, write_end] = make_pipe();
        // The child reads from its standard input and writes to the other two, so the ends swap
        // roles for target 0.
        UniqueFd& mine = target == 0 ? write_end : read_end;
        UniqueFd& theirs = target == 0 ? read_end : write_end;
        actions.check(::posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), target));
        parent_end = std::move(mine);
        // The action records just the descriptor number, so this end has to stay open until
        // posix_spawn has run. It must be closed in the parent afterwards, or a reader of the
        // child's output would never see its end.
        child_ends.push_back(std::move(theirs));
        break;
      }
      case Stdio::Kind::Inherit:
        break;
      case Stdio::Kind::Fd: {
        // Copying first keeps sources from being overwritten. With stdout from descriptor 2 and
        // stderr from 1, direct dup2 calls would leave both on the old 2. The copy also differs
        // from the target, so dup2 clears close-on-exec.
        const int copy = ::fcntl(stdio.fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) fail(errno, "spawn " + program_text + ": fcntl");
        actions.check(::posix_spawn_file_actions_adddup2(actions.get(), copy, target));
        child_ends.emplace_back(copy);
        break;
      }
    }
  };
  if (request.new_session && request.controlling_terminal) {
    // Opened after the new session is made, so the terminal becomes its
    // controlling terminal.
    actions.check(::posix_spawn_file_actions_addopen(actions.get(), 0, request.controlling_terminal->c_str(),
                                                     O_RDWR, 0));
    actions.check(::posix_spawn_file_actions_adddup2(actions.get(), 0, 1));
    actions.check(::posix_spawn_file_actions_adddup2(actions.get(), 0, 2));
  } else {
    wire(0, request.stdin_stream, child.stdin_);
    wire(1, request.stdout_stream, child.stdout_);
    wire(2, request.stderr_stream, child.stderr_);
  }
  // Descriptors handed on: copies far above every target first (a copy must
  // not land on a target still to be filled), then each onto its target;
  // everything else from 3 up is closed.
  int first_closed = 3;
  for (const InheritedFd& handed : request.inherited) {
    if (handed.child_fd < 3) fail(EINVAL, "spawn " + program_text + ": inherited descriptor below 3");
    // For child descriptors 3 and 6 this ends at 7: copies are made from 71 up, 4 and 5 are closed
    // one by one, and everything from 7 up is closed at the end, the copies included.
    first_closed = std::max(first_closed, handed.child_fd + 1);
  }
  std::vector<int> targets;
  for (const InheritedFd& handed : request.inherited) {
    const int copy = ::fcntl(handed.fd, F_DUPFD_CLOEXEC, first_closed + 64);
    if (copy < 0) fail(errno, "spawn " + program_text + ": fcntl");
    child_ends.emplace_back(copy);
    // Runs after the standard streams are wired, so a pipe end that happens to sit on this number
    // has already been duplicated and may be overwritten.
    actions.check(::posix_spawn_file_actions_adddup2(actions.get(), copy, handed.child_fd));
    targets.push_back(handed.child_fd);
  }
  for (int fd = 3; fd < first_closed; ++fd) {
    if (std::find(targets.begin(), targets.end(), fd) == targets.end()) {
      actions.check(::posix_spawn_file_actions_addclose(actions.get(), fd));
    }
  }
  actions.check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), first_closed));

  SpawnAttributes attributes;
  sigset_t signals;
  sigemptyset(&signals);
  ::posix_spawnattr_setsigmask(attributes.get(), &signals);
  sigfillset(&signals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.new_session) {
    // A session leader already leads its own group, and setpgid on it would fail, so the two flags
    // are exclusive.
    flags |= POSIX_SPAWN_SETSID;
  } else if (request.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
  }
  ::posix_spawnattr_setflags(attributes.get(), flags);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, resolved->c_str(), actions.get(), attributes.get(), argv.data(), child_env);
  // Child still has pid 0 here, so unwinding closes its pipe ends without signalling or waiting
  // for anything.
  if (rc != 0) fail(rc, "spawn " + program_text);
  child.pid_ = pid;
  child.leads_group_ = request.new_session || request.new_process_group;
  child.kill_on_drop_ = request.kill_on_drop;
  child.pidfd_ = open_pidfd(pid);
  return child;
}

// Pass leads_group as true only if the pid is also its process group's id, since kill_group then
// signals the negated pid. The standard stream ends stay empty.
Child Child::adopt(pid_t pid, bool leads_group, bool kill_on_drop) {
  Child child;
  child.pid_ = pid;
  child.leads_group_ = leads_group;
  child.kill_on_drop_ = kill_on_drop;
  child.pidfd_ = open_pidfd(pid);
  return child;
}

Child::~Child() { drop(); }

// Setting the source's pid to 0 makes its destructor do nothing, so one object alone kills or
// reaps the process.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      reaped_(other.reaped_),
      status_(other.status_),
      leads_group_(other.leads_group_),
      kill_on_drop_(other.kill_on_drop_),
      pidfd_(std::move(other.pidfd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is let go before its pid is overwritten; otherwise nobody would wait
    // for it.
    drop();
    pid_ = std::exchange(other.pid_, 0);
    reaped_ = other.reaped_;
    status_ = other.status_;
    leads_group_ = other.leads_group_;
    kill_on_drop_ = other.kill_on_drop_;
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

void Child::drop() noexcept {
  if (pid_ == 0 || reaped_) return;
  try {
    // Must come before try_wait: once the child is reaped kill_group does nothing, and the rest of
    // its group would keep running.
    if (kill_on_drop_) kill_group(SIGKILL);
    // A child killed just now has often not ended yet, so this may find nothing and the reaper
    // takes over. A failed kill or wait leads there too.
    if (try_wait()) return;
  } catch (const std::system_error&) {
  }
  reap_in_background(pid_, std::move(pidfd_));
  pid_ = 0;
}

std::optional<int> Child::try_wait() {
  if (reaped_) return status_;
  if (pid_ == 0) return std::nullopt;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Kept because the kernel gives the status of a child just once.
      status_ = status;
      pidfd_.reset();
      return status;
    }
    if (r == 0) return std::nullopt;
    if (errno != EINTR) fail(errno, "wait");
  }
}

int Child::wait() {
  if (reaped_) return status_;
  // waitpid(0) would take whichever child of this process group ends first.
  if (pid_ == 0) fail(ECHILD, "wait");
  for (;;) {
    // The status is raw: an exit with code 3 reads 768, from which exit_code_of gives 3, and death
    // by SIGKILL has 9 in the low seven bits.
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
      pidfd_.reset();
      return status;
    }
    if (errno != EINTR) fail(errno, "wait");
  }
}

std::optional<int> Child::wait_until(Clock::time_point deadline) {
  for (;;) {
    // Checked before the deadline, so a child that has ended is reported even when the deadline
    // has passed.
    if (auto status = try_wait()) return status;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // Rounded up, because 0.4 ms rounded down would become a zero timeout and spin until the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (pidfd_) {
      pollfd entry{pidfd_.get(), POLLIN, 0};
      // Capped to fit poll's int; a longer wait goes round the loop again.
      const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
      if (::poll(&entry, 1, timeout) < 0 && errno != EINTR) fail(errno, "poll");
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(5)));
    }
  }
}

void Child::kill_group(int signal) {
  // With pid 0, kill would signal the caller's own process group.
  if (pid_ == 0 || reaped_) return;
  const pid_t target = leads_group_ ? -pid_ : pid_;
  if (::kill(target, signal) != 0 && errno != ESRCH) fail(errno, "kill");
}

// Signals the child alone even when it leads a group, so processes it started are not reached.
void Child::kill(int signal) {
  if (pid_ == 0 || reaped_) return;
  if (::kill(pid_, signal) != 0 && errno != ESRCH) fail(errno, "kill");
}

}  // namespace quenlor::process
