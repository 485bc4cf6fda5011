#pragma once
// The git details a session recording starts with: the commit, branch and
// origin URL of the working directory, asked of the `git` program on the
// PATH with the process's environment and the settings that keep git from
// running what the repository's configuration names as a program (see
// ordano/common/git_environment.h).
//
// Each git command gets 5 seconds; one that takes longer is killed with
// its whole process group and reaped, and counts as having given nothing.
// The three detail commands run at the same time, after the check that the
// directory lies in a repository. Nothing here fails or logs: a missing
// git, a directory outside any repository, a failed or slow command and
// output that is not UTF-8 all give an absent answer or field.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ordano/records/session_meta.h"

namespace ordano {

inline constexpr std::chrono::seconds kGitDetailTimeout{5};

struct GitCommandOutput {
  int status = 0;  // the raw wait status
  std::string out;
  std::string err;
  bool succeeded() const noexcept;
};

// Nothing when git cannot be started or does not end within the time-out.
std::optional<GitCommandOutput> run_git_command_with_timeout(const std::vector<std::string>& args,
                                                             const std::filesystem::path& cwd,
                                                             std::chrono::milliseconds timeout = kGitDetailTimeout);

// Nothing outside a repository; otherwise the details (each perhaps
// absent): HEAD's commit, the branch (absent when HEAD is detached) and
// the URL of the remote "origin", without the user and password a
// scheme://user:password@host URL may carry. Outputs are trimmed; an empty
// one stays a present, empty text.
std::optional<GitInfo> collect_git_info(const std::filesystem::path& cwd);

}  // namespace ordano
