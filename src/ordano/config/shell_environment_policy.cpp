/*
 * Resolves the optional fields of the shell environment TOML into a policy with every default
 * filled in, compiling name patterns on the way, and supplies the built-in exclude patterns and
 * core variable names as shared constant lists.
 */
#include "ordano/config/shell_environment_policy.h"

#include <utility>

namespace ordano {

std::string_view shell_environment_policy_inherit_text(ShellEnvironmentPolicyInherit inherit) noexcept {
  switch (inherit) {
    case ShellEnvironmentPolicyInherit::Core: return "core";
    case ShellEnvironmentPolicyInherit::All: return "all";
    case ShellEnvironmentPolicyInherit::None: return "none";
  }
  // Reached only by a value outside the enumerators; it matches the default from_toml uses.
  return "all";
}

namespace {

std::vector<NamePattern> compile(const std::optional<std::vector<std::string>>& texts) {
  std::vector<NamePattern> out;
  // An absent list and an empty one both compile to no patterns.
  if (!texts) return out;
  out.reserve(texts->size());
  for (const std::string& text : *texts) out.emplace_back(text);
  return out;
}

}  // namespace

ShellEnvironmentPolicy ShellEnvironmentPolicy::from_toml(ShellEnvironmentPolicyToml toml) {
  ShellEnvironmentPolicy policy;
  policy.inherit = toml.inherit.value_or(ShellEnvironmentPolicyInherit::All);
  policy.ignore_default_excludes = toml.ignore_default_excludes.value_or(false);
  policy.experimental_use_profile = toml.experimental_use_profile.value_or(false);
  policy.exclude = compile(toml.exclude);
  policy.include_only = compile(toml.include_only);
  // `toml` was taken by value, so its contents can be moved out here.
  if (toml.set) policy.set = std::move(*toml.set);
  return policy;
}

const std::vector<NamePattern>& default_environment_excludes() {
  // Built once on first call, so the returned reference stays valid between calls.
  static const std::vector<NamePattern> patterns = {NamePattern("*KEY*"), NamePattern("*SECRET*"),
                                                    NamePattern("*TOKEN*")};
  return patterns;
}

const std::vector<std::string_view>& core_environment_names() {
  static const std::vector<std::string_view> names = {"HOME", "LOGNAME",  "PATH", "SHELL", "USER",
                                                      "USERNAME", "TMPDIR", "TEMP", "TMP"};
  return names;
}

}  // namespace ordano
