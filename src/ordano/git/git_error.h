#pragma once
// The error of every git operation of the agent: a failed git run, git
// output that is not UTF-8, a folder outside any repository, a path that is
// not relative or leaves the repository, or an operating-system failure
// (a git that cannot start or that ran past its time limit among them).
//
//   try { ... } catch (const GitToolingError& e) { if (e.kind() == GitErrorKind::NotAGitRepository) ... }
//
// what() is the display text: "git command `git status` failed with status
// exit status: 1: fatal: ...", "\"/p\" is not a git repository", ...

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ordano::git {

enum class GitErrorKind { GitCommand, GitOutputUtf8, NotAGitRepository, NonRelativePath, PathEscapesRepository, Io };

class GitToolingError : public std::runtime_error {
 public:
  // `status` is the raw wait status of the finished git process.
  static GitToolingError git_command(std::string command, int status, std::string stderr_text);
  static GitToolingError output_utf8(std::string command);
  static GitToolingError not_a_repository(const std::filesystem::path& path);
  static GitToolingError non_relative_path(const std::filesystem::path& path);
  static GitToolingError path_escapes(const std::filesystem::path& path);
  static GitToolingError io(std::error_code code, const std::string& text);

  GitErrorKind kind() const noexcept { return kind_; }
  const std::string& command() const noexcept { return command_; }
  // GitCommand: the raw wait status and the trimmed standard error.
  int status() const noexcept { return status_; }
  const std::string& stderr_text() const noexcept { return stderr_; }
  // Io: the operating-system error.
  std::error_code code() const noexcept { return code_; }
  // GitCommand with a normal exit of exactly `code`.
  bool exited_with(int code) const noexcept;

 private:
  GitToolingError(GitErrorKind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}

  GitErrorKind kind_;
  std::string command_;
  int status_ = 0;
  std::string stderr_;
  std::error_code code_;
};

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
std::string describe_wait_status(int status);

// A path as the error texts show it: in double quotes with reverse-solidus
// escapes.
std::string debug_path(const std::filesystem::path& path);

}  // namespace ordano::git
