#include "ordano/common/git_environment.h"

#include <charconv>
#include <string_view>

#include "ordano/common/trusted_programs.h"

extern char** environ;

namespace ordano {

namespace {

constexpr std::pair<const char*, const char*> kNoPrograms[] = {{"core.fsmonitor", "false"},
                                                               {"core.hooksPath", "/dev/null"},
                                                               {"commit.gpgSign", "false"},
                                                               {"submodule.recurse", "false"}};

}  // namespace

std::map<std::string, std::string> own_environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::map<std::string, std::string> git_environment_without_repository_programs(std::map<std::string, std::string> env,
                                                                               const GitSettings& extra) {
  // After any the caller's environment sets already.
  std::size_t count = 0;
  if (const auto given = env.find("GIT_CONFIG_COUNT"); given != env.end()) {
    const std::string& text = given->second;
    std::from_chars(text.data(), text.data() + text.size(), count);
  }
  const auto add = [&](const std::string& key, const std::string& value) {
    env["GIT_CONFIG_KEY_" + std::to_string(count)] = key;
    env["GIT_CONFIG_VALUE_" + std::to_string(count)] = value;
    ++count;
  };
  for (const auto& [key, value] : kNoPrograms) add(key, value);
  for (const auto& [key, value] : extra) add(key, value);
  env["GIT_CONFIG_COUNT"] = std::to_string(count);
  // A repository that calls itself a partial clone has every object it
  // lacks fetched from its remote, and a fetch runs what the remote's
  // transport names (an ssh command, an "ext::" command line, a local
  // upload-pack), even where the repository allows that protocol itself.
  // An empty list allows no transport at all.
  env["GIT_ALLOW_PROTOCOL"] = "";
  // What git starts in turn (a credential helper or editor the user's own
  // configuration names, git's own helpers) comes from no folder a
  // sandboxed command may write either.
  const auto path = env.find("PATH");
  env["PATH"] = trusted_path_value(path != env.end() ? std::optional<std::string>(path->second) : std::nullopt);
  return env;
}

}  // namespace ordano
