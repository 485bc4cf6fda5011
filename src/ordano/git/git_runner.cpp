#include "ordano/git/git_runner.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <system_error>

#include "common/codec/utf8.h"
#include "common/process/capture.h"
#include "ordano/common/git_environment.h"
#include "ordano/common/trusted_programs.h"
#include "ordano/common/white_space.h"
#include "ordano/git/git_error.h"

namespace ordano::git {

namespace {

constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 30;

std::map<std::string, std::string> inherited_env_with(const EnvPairs& pairs) {
  std::map<std::string, std::string> env = own_environment();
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
// sandboxed command may have written: nothing that configuration names as
// a program is run (see ordano/common/git_environment.h), and for the
// commands that pass files through filters the filter drivers that
// configuration sets are emptied too (see filter_settings). Nothing
// recurses into submodules either: a submodule's own configuration names
// filters the superproject's does not, and a snapshot never holds a
// submodule's files.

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

GitOutput run_git_with(const std::filesystem::path& dir, const std::vector<std::string>& args, const EnvPairs& env,
                       std::chrono::seconds timeout, std::function<void(std::string_view)> on_out);

// The filter settings a command that passes files through filters gets;
// fails when the configuration cannot be read (the command is then not
// run). Drivers the user's own configuration (system, global, the command
// line) names are the user's programs, git-lfs's for one: they run as in
// any `git add` or checkout, so a snapshot holds what git would commit and
// a restore writes files back as git checks them out. Every variable of a
// driver that the repository's own configuration sets, which a sandboxed
// command may have written, gets the user's own value again, or is emptied
// where the user's configuration has none (git then takes the bytes as
// they are). git cannot be told to forget a variable, so a "process" the
// repository adds to a driver of the user's is emptied, not removed, and
// leaves that driver's clean and smudge unused.
std::vector<std::pair<std::string, std::string>> filter_settings(const std::filesystem::path& dir, const EnvPairs& env,
                                                                 std::chrono::seconds timeout) {
  std::string text;
  try {
    text = run_git_with(dir, {"config", "--null", "--show-scope", "--get-regexp", "^filter\\."}, env, timeout, nullptr)
               .out;
  } catch (const GitToolingError& error) {
    if (!error.exited_with(1)) throw;  // 1: no filter is configured
  }
  // NAME -> VARIABLE -> the user's own value, and NAME -> the variables
  // the repository's configuration sets, in the order first seen.
  std::map<std::string, std::map<std::string, std::string>> trusted;
  std::vector<std::pair<std::string, std::vector<std::string>>> untrusted;
  std::string_view rest(text);
  const auto next_field = [&rest]() {
    const auto end = rest.find('\0');
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return field;
  };
  while (!rest.empty()) {
    // "SCOPE" NUL "filter.NAME.VARIABLE" LF "VALUE" NUL, where NAME may
    // hold dots; a variable without a value comes without LF.
    const std::string_view scope = next_field();
    const std::string_view entry = next_field();
    const auto line_feed = entry.find('\n');
    const std::string_view key = entry.substr(0, line_feed);
    const auto last = key.rfind('.');
    if (last == std::string_view::npos || last <= 7) continue;
    std::string name(key.substr(7, last - 7));
    std::string variable(key.substr(last + 1));
    if (scope == "system" || scope == "global" || scope == "command") {
      if (line_feed != std::string_view::npos) trusted[name][variable] = std::string(entry.substr(line_feed + 1));
      continue;
    }
    auto it = std::find_if(untrusted.begin(), untrusted.end(), [&](const auto& u) { return u.first == name; });
    if (it == untrusted.end()) it = untrusted.insert(untrusted.end(), {std::move(name), {}});
    if (std::find(it->second.begin(), it->second.end(), variable) == it->second.end())
      it->second.push_back(std::move(variable));
  }
  std::vector<std::pair<std::string, std::string>> settings;
  for (const auto& [name, variables] : untrusted) {
    const auto own = trusted.find(name);
    const auto own_value = [&](const std::string& variable, const char* otherwise) {
      if (own != trusted.end()) {
        if (const auto v = own->second.find(variable); v != own->second.end()) return v->second;
      }
      return std::string(otherwise);
    };
    for (const std::string& variable : variables) {
      if (variable == "required") continue;
      settings.emplace_back("filter." + name + "." + variable, own_value(variable, ""));
    }
    // A driver left without its programs must not fail every file.
    settings.emplace_back("filter." + name + ".required", own_value("required", "false"));
  }
  return settings;
}

std::map<std::string, std::string> git_env(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                           const EnvPairs& env, std::chrono::seconds timeout) {
  GitSettings filters;
  if (filters_files(args)) filters = filter_settings(dir, env, timeout);
  std::map<std::string, std::string> out =
      git_environment_without_repository_programs(inherited_env_with(env), filters);
  // Every path given to git here names one file or folder: read as a
  // pattern, a name holding "*", "?", "[" or a leading ":" would reach
  // its neighbours too (a restore of "a*" put back and cleaned "ab").
  out["GIT_LITERAL_PATHSPECS"] = "1";
  return out;
}

GitOutput run_git_with(const std::filesystem::path& dir, const std::vector<std::string>& args, const EnvPairs& env,
                       std::chrono::seconds timeout, std::function<void(std::string_view)> on_out) {
  const std::string command = build_command_string(args);
  std::filesystem::path git;
  try {
    git = trusted_program("git");
  } catch (const ProgramNotFound& missing) {
    throw GitToolingError::io(std::make_error_code(std::errc::no_such_file_or_directory), missing.what());
  }
  quenlor::process::SpawnRequest request{
      .program = std::move(git), .args = args, .cwd = dir, .env = git_env(dir, args, env, timeout)};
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
