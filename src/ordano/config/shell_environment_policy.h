#pragma once
// Which environment a command started for the model receives: the
// [shell_environment_policy] table of config.toml as written
// (ShellEnvironmentPolicyToml) and resolved (ShellEnvironmentPolicy).
//
// Resolution fills the defaults and compiles the name patterns once:
//   inherit                  "all"  (core: HOME, LOGNAME, PATH, SHELL, USER,
//                                    USERNAME, TMPDIR, TEMP, TMP; none: nothing)
//   ignore_default_excludes  false: the built-in excludes "*KEY*", "*SECRET*"
//                            and "*TOKEN*" apply unless the user sets true, so
//                            API keys and tokens do not reach model-run
//                            commands by default
//   exclude, include_only    one NamePattern per string, in order (letter
//                            case ignored); empty when absent
//   set                      the given map, empty when absent
//   experimental_use_profile false; carried to command execution unchanged
//
// Command execution applies the policy in this order: the inherited start
// set; minus the default excludes (unless ignored); minus `exclude`; plus
// `set` (replacing); then, when `include_only` is not empty, only the names
// it matches (which may drop names `set` put in).
//
// Nothing here fails.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/field_table.h"
#include "ordano/common/name_pattern.h"

namespace ordano {

enum class ShellEnvironmentPolicyInherit { Core, All, None };

constexpr auto enum_table(ShellEnvironmentPolicyInherit) {
  return quenlor::codec::enumeration<ShellEnvironmentPolicyInherit>("ShellEnvironmentPolicyInherit",
                                                                    {{ShellEnvironmentPolicyInherit::Core, "Core", "core"},
                                                                     {ShellEnvironmentPolicyInherit::All, "All", "all"},
                                                                     {ShellEnvironmentPolicyInherit::None, "None", "none"}});
}

// "core", "all", "none".
std::string_view shell_environment_policy_inherit_text(ShellEnvironmentPolicyInherit inherit) noexcept;

// The table as written; every key optional.
struct ShellEnvironmentPolicyToml {
  std::optional<ShellEnvironmentPolicyInherit> inherit;
  std::optional<bool> ignore_default_excludes;
  std::optional<std::vector<std::string>> exclude;
  std::optional<std::map<std::string, std::string>> set;
  std::optional<std::vector<std::string>> include_only;
  std::optional<bool> experimental_use_profile;

  bool operator==(const ShellEnvironmentPolicyToml&) const = default;
};

struct ShellEnvironmentPolicy {
  ShellEnvironmentPolicyInherit inherit = ShellEnvironmentPolicyInherit::All;
  bool ignore_default_excludes = false;
  std::vector<NamePattern> exclude;
  std::map<std::string, std::string> set;
  std::vector<NamePattern> include_only;
  bool experimental_use_profile = false;

  // The resolved form of a table (an empty table gives the defaults above).
  static ShellEnvironmentPolicy from_toml(ShellEnvironmentPolicyToml toml);

  bool operator==(const ShellEnvironmentPolicy&) const = default;
};

// The patterns applied unless `ignore_default_excludes` is true:
// "*KEY*", "*SECRET*", "*TOKEN*".
const std::vector<NamePattern>& default_environment_excludes();

// The names "core" starts from, in this order: HOME, LOGNAME, PATH, SHELL,
// USER, USERNAME, TMPDIR, TEMP, TMP.
const std::vector<std::string_view>& core_environment_names();

}  // namespace ordano
