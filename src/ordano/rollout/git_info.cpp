#include "ordano/rollout/git_info.h"

#include <thread>

#include "common/codec/utf8.h"
#include "common/process/capture.h"
#include "ordano/common/white_space.h"

namespace ordano {

namespace {

std::optional<std::string> trimmed_output(const std::optional<GitCommandOutput>& output) {
  if (!output || !output->succeeded() || !quenlor::codec::is_valid_utf8(output->out)) return std::nullopt;
  return std::string(trim_white_space(output->out));
}

}  // namespace

bool GitCommandOutput::succeeded() const noexcept {
  return quenlor::process::exited_normally(status) && quenlor::process::exit_code_of(status) == 0;
}

std::optional<GitCommandOutput> run_git_command_with_timeout(const std::vector<std::string>& args,
                                                             const std::filesystem::path& cwd,
                                                             std::chrono::milliseconds timeout) {
  quenlor::process::SpawnRequest request;
  request.program = "git";
  request.args = args;
  request.cwd = cwd;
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
  return info;
}

}  // namespace ordano
