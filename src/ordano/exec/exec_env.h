#pragma once
// The complete environment of a command the agent runs, from the agent's
// own environment and the shell environment policy, in this order:
//   1. inherit: every variable ("all"), the core names exactly as written
//      ("core": HOME, LOGNAME, PATH, SHELL, USER, USERNAME, TMPDIR, TEMP,
//      TMP), or none;
//   2. unless ignore_default_excludes: names matching "*KEY*", "*SECRET*"
//      or "*TOKEN*" removed;
//   3. names matching an exclude pattern removed;
//   4. the agent's own credentials removed whatever the policy says:
//      ORDANO_API_KEY, ZAZERO_API_KEY, QUENLOR_ACCESS_TOKEN and the
//      variables the configuration names for its providers' keys and its
//      tool servers' bearer tokens (`credential_variables`);
//   5. every entry of set inserted (so set alone can pass a credential on);
//   6. with include_only, only names matching one of its patterns kept
//      (set's entries too).
// Names and values pass as the bytes they are, UTF-8 or not. Never fails.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ordano/config/shell_environment_policy.h"

namespace ordano {

inline constexpr std::string_view kAgentCredentialVariables[] = {"ORDANO_API_KEY", "ZAZERO_API_KEY",
                                                                 "QUENLOR_ACCESS_TOKEN"};

using EnvironmentMap = std::map<std::string, std::string>;

// From the agent's environment as it is at the call.
EnvironmentMap create_env(const ShellEnvironmentPolicy& policy, std::span<const std::string> credential_variables = {});

// From the given variables, in their order (a name given twice keeps its
// last value).
EnvironmentMap populate_env(std::span<const std::pair<std::string, std::string>> variables,
                            const ShellEnvironmentPolicy& policy, std::span<const std::string> credential_variables = {});

struct Config;

// The variables `config` names for its model providers' API keys
// (`env_key`) and its tool servers' bearer tokens (`bearer_token_env_var`),
// sorted, each once.
std::vector<std::string> configured_credential_variables(const Config& config);

// The agent's own environment, name and value split at the first "=".
std::vector<std::pair<std::string, std::string>> process_environment();

}  // namespace ordano
