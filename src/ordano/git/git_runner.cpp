#include "ordano/git/git_runner.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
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

// git runs here outside the sandbox, in repositories whose configuration a
// sandboxed command may have written (one it made in a writable folder, a
// submodule, a folder below the workspace): nothing that configuration
// names as a program is run. The file-system monitor, hooks and commit
// signing are switched off for every command, and for the commands that
// pass files through filters every filter driver configured is emptied
// (git then takes the bytes as they are). Nothing recurses into
// submodules either: a submodule's own configuration names filters the
// superproject's does not, and a snapshot never holds a submodule's files.
// The settings go in the environment, where git's own children find them
// too.
constexpr std::pair<const char*, const char*> kNoPrograms[] = {{"core.fsmonitor", "false"},
                                                               {"core.hooksPath", "/dev/null"},
                                                               {"commit.gpgSign", "false"},
                                                               {"submodule.recurse", "false"}};

// Whether the command may pass files through filters: any that reads the
// index or the work tree may (even write-tree starts a filter process).
// Only those that read objects and refs alone are known not to.
bool filters_files(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  static constexpr std::string_view kObjectsOnly[] = {"cat-file",     "commit-tree", "config",    "for-each-ref",
                                                      "ls-tree",      "merge-base",  "rev-parse", "show-ref",
                                                      "symbolic-ref", "rev-list",    "update-ref"};
  return std::find(std::begin(kObjectsOnly), std::end(kObjectsOnly), args.front()) == std::end(kObjectsOnly);
}

std::map<std::string, std::string> env_with_settings(const EnvPairs& pairs,
                                                     const std::vector<std::pair<std::string, std::string>>& settings) {
  std::map<std::string, std::string> env = inherited_env_with(pairs);
  // After any the caller's environment sets already.
  std::size_t count = 0;
  if (const auto given = env.find("GIT_CONFIG_COUNT"); given != env.end()) {
    const std::string& text = given->second;
    std::from_chars(text.data(), text.data() + text.size(), count);
  }
  for (const auto& [key, value] : settings) {
    env["GIT_CONFIG_KEY_" + std::to_string(count)] = key;
    env["GIT_CONFIG_VALUE_" + std::to_string(count)] = value;
    ++count;
  }
  env["GIT_CONFIG_COUNT"] = std::to_string(count);
  return env;
}

GitOutput run_git_with(const std::filesystem::path& dir, const std::vector<std::string>& args, const EnvPairs& env,
                       std::chrono::seconds timeout, std::function<void(std::string_view)> on_out);

// The names of the filter drivers configured for `dir`'s repository; fails
// when they cannot be read (the command is then not run).
std::vector<std::string> configured_filters(const std::filesystem::path& dir, const EnvPairs& env,
                                            std::chrono::seconds timeout) {
  std::string keys_text;
  try {
    keys_text =
        run_git_with(dir, {"config", "--null", "--name-only", "--get-regexp", "^filter\\."}, env, timeout, nullptr).out;
  } catch (const GitToolingError& error) {
    if (!error.exited_with(1)) throw;  // 1: no filter is configured
  }
  std::vector<std::string> names;
  std::string_view keys(keys_text);
  while (!keys.empty()) {
    const auto end = keys.find('\0');
    const std::string_view key = keys.substr(0, end);
    keys.remove_prefix(end == std::string_view::npos ? keys.size() : end + 1);
    // "filter.NAME.VARIABLE", where NAME may hold dots.
    const auto last = key.rfind('.');
    if (last == std::string_view::npos || last <= 7) continue;
    std::string name(key.substr(7, last - 7));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::map<std::string, std::string> git_env(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                           const EnvPairs& env, std::chrono::seconds timeout) {
  std::vector<std::pair<std::string, std::string>> settings(std::begin(kNoPrograms), std::end(kNoPrograms));
  if (filters_files(args)) {
    for (const std::string& name : configured_filters(dir, env, timeout)) {
      for (const char* variable : {"clean", "smudge", "process"})
        settings.emplace_back("filter." + name + "." + variable, "");
      settings.emplace_back("filter." + name + ".required", "false");
    }
  }
  std::map<std::string, std::string> out = env_with_settings(env, settings);
  // Every path given to git here names one file or folder: read as a
  // pattern, a name holding "*", "?", "[" or a leading ":" would reach
  // its neighbours too (a restore of "a*" put back and cleaned "ab").
  out["GIT_LITERAL_PATHSPECS"] = "1";
  // A repository that calls itself a partial clone has every object it
  // lacks fetched from its remote, and a fetch runs what the remote's
  // transport names (an ssh command, an "ext::" command line, a local
  // upload-pack), even where the repository allows that protocol itself.
  // These commands never need a remote: an empty list allows no transport
  // at all, whatever any configuration says.
  out["GIT_ALLOW_PROTOCOL"] = "";
  return out;
}

GitOutput run_git_with(const std::filesystem::path& dir, const std::vector<std::string>& args, const EnvPairs& env,
                       std::chrono::seconds timeout, std::function<void(std::string_view)> on_out) {
  const std::string command = build_command_string(args);
  quenlor::process::SpawnRequest request{
      .program = "git", .args = args, .cwd = dir, .env = git_env(dir, args, env, timeout)};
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
