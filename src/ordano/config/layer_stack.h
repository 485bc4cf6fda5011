#pragma once
// The configuration layer stack: every TOML source read and stacked, lowest
// precedence first, with the administrator requirements gathered on the way.
//
//   User                20  config.toml in the agent home
//   CliOverrides        30  the caller's dotted-path overrides (-c a.b=VALUE)
//   ManagedConfigFile   40  ORDANO_MANAGED_CONFIG_PATH, else
//                           /etc/ordano/managed_config.toml
//   ManagedPreferences  50  an administrator preference; this platform has
//                           none, but a base64 override is read as one
//
// Administrator files under /etc/ordano bind every user, so they are read
// only when owned by root and writable by nobody else: otherwise the load
// fails with "refusing {path}: not owned by root or writable by others"
// (failing closed, since the file may restrict). A file named by
// ORDANO_MANAGED_CONFIG_PATH or by a loader override is taken as given.
//
// Files are read whole as UTF-8, only when they are regular files of at
// most 16 MiB. Failures (ConfigError):
//   "Failed to read requirements file {}: {}"  /  "Error parsing requirements file {}: {}"
//   "Failed to read user config file {}: {}"   /  "Error parsing user config file {}: {}"
//   "Failed to read {}: {}" / "Failed to parse {}: {}" for the managed file
//   (the read failure's kind; invalid data for a parse)
//   "Failed to parse config requirements as TOML: {}"
//   "Failed to decode managed preferences as base64 ..." (invalid data)
//   a ConstraintError's text (invalid input)
// A missing file is skipped.
//
// merge_toml_values: tables merge key by key, recursively; anything else
// (arrays included) is replaced whole by the higher layer.
// build_cli_overrides_layer: each dotted path walked from the root, later
// pairs over earlier ones (a=1 then a.b=2 gives a = {b = 2}; the reverse
// gives a = 1). A path of more than 256 segments is refused with
// ConfigError (invalid input) "config override key nests deeper than 256
// levels".
// version_for_toml: "sha256:" and the lowercase hex SHA-256 of the value as
// compact JSON with keys in byte order (a date-time as
// {"$__toml_private_datetime": its text}, a float that is not finite as
// null), so equal content has equal versions whatever the key order.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ordano/common/absolute_path.h"
#include "ordano/config/config_error.h"
#include "ordano/config/requirements.h"
#include "ordano/config/toml_value.h"

namespace ordano {

inline constexpr std::string_view kSystemRequirementsPath = "/etc/ordano/requirements.toml";
inline constexpr std::string_view kSystemManagedConfigPath = "/etc/ordano/managed_config.toml";

struct ConfigLayerSource {
  enum class Kind { User, CliOverrides, ManagedConfigFile, ManagedPreferences };
  Kind kind = Kind::User;
  std::optional<AbsolutePathBuf> file;  // User and ManagedConfigFile

  int precedence() const noexcept;
  // "user", "cli", "managed_file", "managed_preferences".
  std::string_view name() const noexcept;
  bool operator==(const ConfigLayerSource&) const = default;
};

struct ConfigLayerEntry {
  ConfigLayerSource source;
  TomlValue config;
  std::string version;

  ConfigLayerEntry(ConfigLayerSource source, TomlValue config);
};

// Replacements of the administrator sources, for callers and tests; absent
// in ordinary use.
struct ManagedSourceOverrides {
  std::optional<std::filesystem::path> managed_config_path;
  std::optional<std::string> managed_preferences_base64;
  // A test hook: the program always reads kSystemRequirementsPath.
  std::optional<std::filesystem::path> requirements_path;
};

using CliOverrides = std::vector<std::pair<std::string, TomlValue>>;

class ConfigLayerStack {
 public:
  // Throws ConfigError (invalid data) when the precedences go down or a
  // second user layer appears.
  ConfigLayerStack(std::vector<ConfigLayerEntry> layers, ConfigRequirements requirements);

  const std::vector<ConfigLayerEntry>& layers() const noexcept { return layers_; }
  std::optional<std::size_t> user_layer_index() const noexcept { return user_layer_index_; }
  const ConfigRequirements& requirements() const noexcept { return requirements_; }
  // Every layer merged, in order, over an empty table.
  TomlValue effective_config() const;

 private:
  std::vector<ConfigLayerEntry> layers_;
  std::optional<std::size_t> user_layer_index_;
  ConfigRequirements requirements_;
};

ConfigLayerStack load_config_layers_state(const std::filesystem::path& ordano_home, const CliOverrides& cli_overrides,
                                          const ManagedSourceOverrides& overrides);

void merge_toml_values(TomlValue& base, const TomlValue& overlay);
TomlValue build_cli_overrides_layer(const CliOverrides& overrides);
std::string version_for_toml(const TomlValue& value);
// The canonical compact JSON text the version hashes.
std::string canonical_json_text(const TomlValue& value);

// ORDANO_MANAGED_CONFIG_PATH when set and UTF-8, else the system path.
std::filesystem::path managed_config_default_path();
// Decodes, checks UTF-8, parses; the root must be a table ("managed
// preferences root must be a table"). Throws ConfigError (invalid data).
TomlValue parse_managed_preferences_base64(std::string_view encoded);

// A whole UTF-8 file of at most 16 MiB, or nothing when it does not exist;
// throws ConfigError (the system's error; invalid data "stream did not
// contain valid UTF-8"; "not a regular file"). With `administrator`, the
// file that was opened must be owned by root and writable by neither group
// nor others, else ConfigError (permission denied) "refusing {path}: not
// owned by root or writable by others"; the check is made on the open file,
// so a file swapped in after it cannot slip through.
std::optional<std::string> read_config_text_file(const std::filesystem::path& path, bool administrator = false);

}  // namespace ordano
