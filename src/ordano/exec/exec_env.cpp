/*
 * Builds a command's environment by copying the agent's variables into a map, then filtering and
 * overriding that map in place. create_env takes a snapshot of the process environment and hands
 * it to populate_env, which works on the given list rather than on environ. Credential names
 * beyond the fixed ones come from the caller, who can gather them with
 * configured_credential_variables.
 */
#include "ordano/exec/exec_env.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <variant>

#include "ordano/config/config.h"

namespace ordano {

namespace {

bool is_core_name(std::string_view name) {
  const auto& names = core_environment_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> process_environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    const char* equals = std::strchr(text, '=');
    // An entry without "=" has no name to key on and is skipped; "A=b=c" gives name "A" and value
    // "b=c".
    if (equals == nullptr) continue;
    out.emplace_back(std::string(text, equals), std::string(equals + 1));
  }
  return out;
}

EnvironmentMap populate_env(std::span<const std::pair<std::string, std::string>> variables,
                            const ShellEnvironmentPolicy& policy, std::span<const std::string> credential_variables) {
  EnvironmentMap env;
  for (const auto& [name, value] : variables) {
    const bool inherited = policy.inherit == ShellEnvironmentPolicyInherit::All ||
                           (policy.inherit == ShellEnvironmentPolicyInherit::Core && is_core_name(name));
    if (inherited) env.insert_or_assign(name, value);
  }
  std::erase_if(env, [&](const auto& entry) {
    const std::string& name = entry.first;
    return (!policy.ignore_default_excludes && matches_any(default_environment_excludes(), name)) ||
           matches_any(policy.exclude, name);
  });
  for (const auto name : kAgentCredentialVariables) env.erase(std::string(name));
  for (const auto& name : credential_variables) env.erase(name);
  // Runs after the removals, so an entry here replaces an inherited value and can bring back a
  // name dropped above.
  for (const auto& [name, value] : policy.set) env.insert_or_assign(name, value);
  // An empty list means no filter; without this check nothing would match and the environment
  // would come out empty.
  if (!policy.include_only.empty()) {
    std::erase_if(env, [&](const auto& entry) { return !matches_any(policy.include_only, entry.first); });
  }
  return env;
}

std::vector<std::string> configured_credential_variables(const Config& config) {
  std::set<std::string> names;
  // Unset and empty names are dropped here; the set sorts the rest and merges a variable shared by
  // several providers.
  const auto add = [&](const std::optional<std::string>& name) {
    if (name && !name->empty()) names.insert(*name);
  };
  add(config.model_provider.env_key);
  for (const auto& [id, provider] : config.model_providers) add(provider.env_key);
  for (const auto& [name, server] : config.mcp_servers) {
    if (const auto* http = std::get_if<McpStreamableHttpTransport>(&server.transport)) add(http->bearer_token_env_var);
  }
  return {names.begin(), names.end()};
}

EnvironmentMap create_env(const ShellEnvironmentPolicy& policy, std::span<const std::string> credential_variables) {
  const auto variables = process_environment();
  return populate_env(variables, policy, credential_variables);
}

}  // namespace ordano
