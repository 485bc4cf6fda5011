#include "ordano/git/git_runner.h"

#include <unistd.h>

#include <functional>
#include <map>
#include <string_view>
#include <system_error>

#include "common/codec/utf8.h"
#include "common/process/capture.h"
#include "ordano/common/white_space.h"
#include "ordano/git/git_error.h"

extern char** environ;

namespace ordano::git {

namespace {

constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 30;

std::map<std::string, std::string> inherited_env_with(const EnvPairs& pairs) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& [key, value] : pairs) env[key] = value;
  return env;
}

}  // namespace

std::string build_command_string(const std::vector<std::string>& args) {
  std::string text = "git";
  for (const auto& a : args) {
    text += ' ';
    text += quenlor::codec::lossy_utf8(a);
  }
  return text;
}

namespace {

GitOutput run_git_with(const std::filesystem::path& dir, const std::vector<std::string>& args, const EnvPairs& env,
                       std::chrono::seconds timeout, std::function<void(std::string_view)> on_out) {
  const std::string command = build_command_string(args);
  quenlor::process::SpawnRequest request{.program = "git", .args = args, .cwd = dir};
  if (!env.empty()) request.env = inherited_env_with(env);
  quenlor::process::Captured captured;
  try {
    captured = quenlor::process::run_and_capture(
        std::move(request), {.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout),
                             .max_bytes = kMaxStreamBytes,
                             .on_out = std::move(on_out)});
  } catch (const std::system_error& e) {
    throw GitToolingError::io(e.code(), e.what());
  }
  if (captured.timed_out) {
    throw GitToolingError::io(std::make_error_code(std::errc::timed_out),
                              "git command timed out after " + std::to_string(timeout.count()) + " s: " + command);
  }
  if (!captured.status) {
    throw GitToolingError::io(std::make_error_code(std::errc::no_child_process), "git command was not reaped: " + command);
  }
  if (captured.out_dropped > 0 || captured.err_dropped > 0) {
    throw GitToolingError::io(std::make_error_code(std::errc::file_too_large),
                              "git command output exceeds 1 GiB: " + command);
  }
  const int status = *captured.status;
  if (quenlor::process::exited_normally(status) && quenlor::process::exit_code_of(status) == 0) {
    return GitOutput{status, std::move(captured.out), std::move(captured.err)};
  }
  throw GitToolingError::git_command(command, status, std::string(ordano::trim_white_space(quenlor::codec::lossy_utf8(captured.err))));
}

}  // namespace

GitOutput run_git(const std::filesystem::path& dir, const std::vector<std::string>& args, const EnvPairs& env,
                  std::chrono::seconds timeout) {
  return run_git_with(dir, args, env, timeout, nullptr);
}

GitOutput run_git_streaming(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const std::function<void(std::string_view)>& on_out, const EnvPairs& env,
                            std::chrono::seconds timeout) {
  return run_git_with(dir, args, env, timeout, on_out);
}

void run_git_for_status(const std::filesystem::path& dir, const std::vector<std::string>& args, const EnvPairs& env,
                        std::chrono::seconds timeout) {
  run_git(dir, args, env, timeout);
}

std::string run_git_for_stdout_all(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                   const EnvPairs& env, std::chrono::seconds timeout) {
  GitOutput o = run_git(dir, args, env, timeout);
  if (!quenlor::codec::is_valid_utf8(o.out)) throw GitToolingError::output_utf8(build_command_string(args));
  return std::move(o.out);
}

std::string run_git_for_stdout(const std::filesystem::path& dir, const std::vector<std::string>& args,
                               const EnvPairs& env, std::chrono::seconds timeout) {
  return std::string(ordano::trim_white_space(run_git_for_stdout_all(dir, args, env, timeout)));
}

}  // namespace ordano::git
