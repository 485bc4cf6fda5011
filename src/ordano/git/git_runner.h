#pragma once
// Runs the git program for the agent and turns every failure into a
// GitToolingError:
//
//   GitOutput o = run_git(root, {"status", "--porcelain=2", "-z"});
//   std::string head = run_git_for_stdout(root, {"rev-parse", "--verify", "HEAD"});
//
// git is found on the PATH outside every folder a sandboxed command may
// write (ordano/common/trusted_programs.h) and gets the agent's own
// environment plus the given pairs (and GIT_LITERAL_PATHSPECS=1: the paths given are never
// patterns; an empty GIT_ALLOW_PROTOCOL: no fetch from any remote), an
// empty standard input and both outputs captured. A git
// that runs past its time limit (60 s) has its whole process group killed
// and reaped, and the call fails with Io "git command timed out after 60 s:
// COMMAND": a hung git (a credential prompt, a huge repository on a dead
// network mount) never blocks a session for good.
//
// Errors: GitToolingError: Io when git cannot start, times out or writes
// more than 1 GiB to one stream; GitCommand for a non-zero exit (standard
// error trimmed, invalid UTF-8 replaced); GitOutputUtf8 from the _stdout
// forms.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace ordano::git {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct GitOutput {
  int status = 0;  // raw wait status
  std::string out, err;
};

inline constexpr std::chrono::seconds kGitCommandTimeout{60};

// "git" alone, else "git " and the arguments joined by spaces (invalid
// UTF-8 replaced). Only used in error values.
std::string build_command_string(const std::vector<std::string>& args);

GitOutput run_git(const std::filesystem::path& dir, const std::vector<std::string>& args, const EnvPairs& env = {},
                  std::chrono::seconds timeout = kGitCommandTimeout);
// The same with standard output handed to `on_out` as git writes it (the
// result's `out` stays empty), to be worked on while git still runs. The
// errors are run_git's; what `on_out` throws passes through.
GitOutput run_git_streaming(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const std::function<void(std::string_view)>& on_out, const EnvPairs& env = {},
                            std::chrono::seconds timeout = kGitCommandTimeout);
void run_git_for_status(const std::filesystem::path& dir, const std::vector<std::string>& args,
                        const EnvPairs& env = {}, std::chrono::seconds timeout = kGitCommandTimeout);
// Standard output with surrounding white space removed.
std::string run_git_for_stdout(const std::filesystem::path& dir, const std::vector<std::string>& args,
                               const EnvPairs& env = {}, std::chrono::seconds timeout = kGitCommandTimeout);
// Standard output as it is.
std::string run_git_for_stdout_all(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                   const EnvPairs& env = {}, std::chrono::seconds timeout = kGitCommandTimeout);

}  // namespace ordano::git
