#include "ordano/rollout/git_info.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "common/codec/utf8.h"
#include "common/process/capture.h"
#include "ordano/common/git_environment.h"
#include "ordano/common/trusted_programs.h"
#include "ordano/common/white_space.h"

namespace ordano {

namespace {

std::optional<std::string> trimmed_output(const std::optional<GitCommandOutput>& output) {
  if (!output || !output->succeeded() || !quenlor::codec::is_valid_utf8(output->out)) return std::nullopt;
  return std::string(trim_white_space(output->out));
}

// A URL of the form scheme://user:password@host/... without its user and
// password: clones often keep a token there, and the URL is written into
// every session's recording. Other forms (user@host:path, a local path)
// are kept as they are.
std::string without_credentials(std::string url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return url;
  for (std::size_t i = 0; i < scheme_end; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return url;
  }
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
  const std::size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at == std::string::npos || at < authority) return url;
  url.erase(authority, at + 1 - authority);
  return url;
}

}  // namespace

bool GitCommandOutput::succeeded() const noexcept {
  return quenlor::process::exited_normally(status) && quenlor::process::exit_code_of(status) == 0;
}

std::optional<GitCommandOutput> run_git_command_with_timeout(const std::vector<std::string>& args,
                                                             const std::filesystem::path& cwd,
                                                             std::chrono::milliseconds timeout) {
  const std::optional<std::filesystem::path> git = find_trusted_program("git");
  if (!git) return std::nullopt;
  quenlor::process::SpawnRequest request;
  request.program = *git;
  request.args = args;
  request.cwd = cwd;
  // A session may start in a folder a sandboxed command made: nothing its
  // repository's configuration names as a program may run here.
  request.env = git_environment_without_repository_programs(own_environment());
  quenlor::process::Captured captured;
  try {
    // At the time-out the kit kills git's whole process group (hooks,
    // credential helpers and pagers included) and reaps it.
    captured = quenlor::process::run_and_capture(std::move(request),
                                                 {.timeout = timeout, .max_bytes = 1u << 20, .drain = std::chrono::milliseconds(500)});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (captured.timed_out || !captured.status) return std::nullopt;
  return GitCommandOutput{*captured.status, std::move(captured.out), std::move(captured.err)};
}

std::optional<GitInfo> collect_git_info(const std::filesystem::path& cwd) {
  const auto git_dir = run_git_command_with_timeout({"rev-parse", "--git-dir"}, cwd);
  if (!git_dir || !git_dir->succeeded()) return std::nullopt;

  std::optional<GitCommandOutput> head, branch, origin;
  {
    std::jthread a([&] { head = run_git_command_with_timeout({"rev-parse", "HEAD"}, cwd); });
    std::jthread b([&] { branch = run_git_command_with_timeout({"rev-parse", "--abbrev-ref", "HEAD"}, cwd); });
    origin = run_git_command_with_timeout({"remote", "get-url", "origin"}, cwd);
  }
  GitInfo info;
  info.commit_hash = trimmed_output(head);
  info.branch = trimmed_output(branch);
  if (info.branch == "HEAD") info.branch.reset();
  info.repository_url = trimmed_output(origin);
  if (info.repository_url) info.repository_url = without_credentials(std::move(*info.repository_url));
  return info;
}

}  // namespace ordano
