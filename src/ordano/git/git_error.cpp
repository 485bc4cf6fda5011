/*
 * Turns failed git runs, bad paths and operating-system failures into GitToolingError values. Each
 * factory composes the display text first, since the base class takes it at construction, and then
 * fills in the fields its kind uses. A wait status is decoded for the text but stored raw, so
 * exited_with can decode it again later.
 */
#include "ordano/git/git_error.h"

#include <string.h>
#include <sys/wait.h>

#include "common/codec/debug_writer.h"

namespace ordano::git {

namespace {

// The signal names a wait status can show; others show their number alone.
const char* signal_name(int sig) {
  // On Linux SIGPOLL has the number of SIGIO and SIGIOT that of SIGABRT, so a case for either
  // would be a duplicate and fail to compile.
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGSTKFLT: return "SIGSTKFLT";
    case SIGCHLD: return "SIGCHLD";
    case SIGCONT: return "SIGCONT";
    case SIGSTOP: return "SIGSTOP";
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    case SIGURG: return "SIGURG";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGWINCH: return "SIGWINCH";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;
  }
}

}  // namespace

std::string describe_wait_status(int status) {
  // The exit code sits in the high byte on Linux: raw status 256 gives "exit status: 1".
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* name = signal_name(sig)) text += std::string(" (") + name + ")";
    // The core flag has meaning only once WIFSIGNALED holds. Raw 134 is 128 + 6 and gives "signal:
    // 6 (SIGABRT) (core dumped)".
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  // Neither an exit nor a death by signal, such as a stopped process: the raw number is shown
  // undecoded.
  return "exit status: " + std::to_string(status);
}

std::string debug_path(const std::filesystem::path& path) {
  std::string out;
  quenlor::codec::append_debug_text(out, path.native());
  return out;
}

GitToolingError GitToolingError::git_command(std::string command, int status, std::string stderr_text) {
  GitToolingError e(GitErrorKind::GitCommand, "git command `" + command + "` failed with status " +
                                                  describe_wait_status(status) + ": " + stderr_text);
  // The arguments are moved only now because the text above was built from them.
  e.command_ = std::move(command);
  e.status_ = status;
  e.stderr_ = std::move(stderr_text);
  return e;
}

GitToolingError GitToolingError::output_utf8(std::string command) {
  GitToolingError e(GitErrorKind::GitOutputUtf8, "git command `" + command + "` produced non-UTF-8 output");
  e.command_ = std::move(command);
  return e;
}

GitToolingError GitToolingError::not_a_repository(const std::filesystem::path& path) {
  return GitToolingError(GitErrorKind::NotAGitRepository, debug_path(path) + " is not a git repository");
}

GitToolingError GitToolingError::non_relative_path(const std::filesystem::path& path) {
  return GitToolingError(GitErrorKind::NonRelativePath,
                         "path " + debug_path(path) + " must be relative to the repository root");
}

GitToolingError GitToolingError::path_escapes(const std::filesystem::path& path) {
  return GitToolingError(GitErrorKind::PathEscapesRepository,
                         "path " + debug_path(path) + " escapes the repository root");
}

GitToolingError GitToolingError::io(std::error_code code, const std::string& text) {
  GitToolingError e(GitErrorKind::Io, text);
  e.code_ = code;
  return e;
}

bool GitToolingError::exited_with(int code) const noexcept {
  // The kind is tested first because other kinds keep status_ at 0, which decodes as a normal exit
  // with code 0. WIFEXITED is needed too: a raw 9 (SIGKILL) also has a WEXITSTATUS of 0.
  return kind_ == GitErrorKind::GitCommand && WIFEXITED(status_) && WEXITSTATUS(status_) == code;
}

}  // namespace ordano::git
