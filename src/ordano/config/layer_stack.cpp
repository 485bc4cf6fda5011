/*
 * Gathers configuration from up to four sources (the user's file, command-line overrides, a
 * managed file and managed preferences) into an ordered stack of TOML trees, along with the
 * requirements that go with it. load_config_layers_state reads the sources, turns their failures
 * into ConfigError and hands the layers, lowest precedence first, to ConfigLayerStack, whose
 * constructor rejects a descending order. effective_config then folds them with merge_toml_values,
 * so later layers win key by key. The two managed sources serve twice, as layers and as a source
 * of requirements. A layer also carries a SHA-256 fingerprint of its content.
 */
#include "ordano/config/layer_stack.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/base64.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/float_text.h"
#include "common/log/log.h"
#include "ordano/common/white_space.h"
#include "ordano/config/toml_reader.h"

namespace ordano {

namespace {

// 16 x 1,048,576 = 16,777,216 bytes, the limit passed to read_all for the user, managed and
// requirements files alike.
constexpr std::uint64_t kMaxConfigFileBytes = 16u << 20;
// As deep as a document may nest its keys.
constexpr std::size_t kMaxOverrideSegments = 256;

// For messages only: a path need not be valid UTF-8, so this text may differ from the real name
// and must not be used to open the file.
std::string display(const std::filesystem::path& path) { return quenlor::codec::lossy_utf8(path.native()); }

}  // namespace

// Sorts an errno value into a kind and keeps the number as well. EACCES and EPERM share
// PermissionDenied; a code not tested here stays Other, and its number still shows in the message.
ConfigError ConfigError::from_errno(int code) {
  Kind kind = Kind::Other;
  if (code == ENOENT) kind = Kind::NotFound;
  if (code == EACCES || code == EPERM) kind = Kind::PermissionDenied;
  ConfigError error(kind, quenlor::files::error_text(code) + " (os error " + std::to_string(code) + ")");
  error.os_code_ = code;
  return error;
}

std::string_view ConfigError::kind_text() const noexcept {
  switch (kind_) {
    case Kind::NotFound: return "not found";
    case Kind::PermissionDenied: return "permission denied";
    case Kind::InvalidData: return "invalid data";
    case Kind::InvalidInput: return "invalid input";
    case Kind::Other: return "other";
  }
  return "other";
}

// Rewords an error while keeping its kind and OS code, so callers can add the file's name without
// losing what a handler may branch on.
ConfigError ConfigError::with_message(std::string message) const {
  ConfigError out(kind_, std::move(message));
  out.os_code_ = os_code_;
  return out;
}

// The constructor of ConfigLayerStack compares these numbers only with one another, so the gaps
// leave room for a layer in between. A higher number is merged later and wins.
int ConfigLayerSource::precedence() const noexcept {
  switch (kind) {
    case Kind::User: return 20;
    case Kind::CliOverrides: return 30;
    case Kind::ManagedConfigFile: return 40;
    case Kind::ManagedPreferences: return 50;
  }
  return 0;
}

std::string_view ConfigLayerSource::name() const noexcept {
  switch (kind) {
    case Kind::User: return "user";
    case Kind::CliOverrides: return "cli";
    case Kind::ManagedConfigFile: return "managed_file";
    case Kind::ManagedPreferences: return "managed_preferences";
  }
  return "user";
}

// The fingerprint is taken from the member config, since c has been moved from by then. Members
// are initialised in declaration order, so config must stay declared ahead of version.
ConfigLayerEntry::ConfigLayerEntry(ConfigLayerSource s, TomlValue c)
    : source(std::move(s)), config(std::move(c)), version(version_for_toml(config)) {}

ConfigLayerStack::ConfigLayerStack(std::vector<ConfigLayerEntry> layers, ConfigRequirements requirements)
    : layers_(std::move(layers)), requirements_(std::move(requirements)) {
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    // Checks neighbours only, which is enough to prove the whole list ascending: 20, 30, 50 passes
    // and 30, 20 throws. Equal neighbours pass here, which is why a second user layer needs its
    // own test below.
    if (i > 0 && layers_[i].source.precedence() < layers_[i - 1].source.precedence()) {
      throw ConfigError(ConfigError::Kind::InvalidData, "config layers are not in correct precedence order");
    }
    if (layers_[i].source.kind == ConfigLayerSource::Kind::User) {
      if (user_layer_index_) throw ConfigError(ConfigError::Kind::InvalidData, "multiple user config layers found");
      user_layer_index_ = i;
    }
  }
}

TomlValue ConfigLayerStack::effective_config() const {
  // Starting from an empty table means that a stack without layers yields an empty table. The
  // result is built afresh on each call and the layers stay unchanged.
  TomlValue merged{TomlValue::Table{}};
  for (const ConfigLayerEntry& layer : layers_) merge_toml_values(merged, layer.config);
  return merged;
}

// Tables merge key by key; anything else, arrays included, is replaced whole. Base {a: {x: 1, y:
// 2}} with overlay {a: {y: 3}} gives {a: {x: 1, y: 3}}. An overlay can change or add a key but has
// no way to remove one.
void merge_toml_values(TomlValue& base, const TomlValue& overlay) {
  if (base.is_table() && overlay.is_table()) {
    TomlValue::Table& table = base.as_table();
    for (const auto& [key, value] : overlay.as_table()) {
      const auto it = table.find(key);
      if (it != table.end()) merge_toml_values(it->second, value);
      else table.emplace(key, value);
    }
    return;
  }
  base = overlay;
}

// Builds one tree from dotted keys, applied in the order given. Dots split without regard to
// quotes, so a key that itself contains a dot cannot be addressed, and `a..b` yields an empty
// middle segment.
TomlValue build_cli_overrides_layer(const CliOverrides& overrides) {
  TomlValue root{TomlValue::Table{}};
  for (const auto& [path, value] : overrides) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
      // Every segment is one level of tables, which the later merges,
      // fingerprints and copies walk by recursion: a path as long as a
      // command-line argument can be would exhaust the stack.
      if (segments.size() == kMaxOverrideSegments) {
        throw ConfigError(ConfigError::Kind::InvalidInput,
                          "config override key nests deeper than " + std::to_string(kMaxOverrideSegments) + " levels");
      }
      // The check above runs before the push, so 256 segments are accepted and the 257th throws.
      const std::size_t dot = path.find('.', start);
      segments.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    TomlValue* node = &root;
    // Walks to the parent of the last segment, creating entries on the way and turning a non-table
    // in its path into a table. With `a = 1` followed by `a.b = 2`, the 1 is dropped and the
    // result is {a: {b: 2}}.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
      if (!node->is_table()) *node = TomlValue{TomlValue::Table{}};
      node = &node->as_table()[segments[i]];
    }
    if (node->is_table()) {
      // Assigns instead of merging: `a.b = 1` followed by `a = {c = 2}` leaves {a: {c: 2}}.
      node->as_table()[segments.back()] = value;
    } else {
      *node = TomlValue{TomlValue::Table{{segments.back(), value}}};
    }
  }
  return root;
}

namespace {

// Writes compact JSON with no spaces, so equal trees give equal text. This text feeds the
// fingerprint, and a change to any form written here changes the versions of the configurations
// that use it.
void canonical_into(std::string& out, const TomlValue& v) {
  switch (v.kind()) {
    case TomlValue::Kind::String: quenlor::codec::append_json_string(out, v.as_string()); return;
    case TomlValue::Kind::Integer: out += std::to_string(v.as_integer()); return;
    case TomlValue::Kind::Float:
      // JSON has no infinities or NaN. All of them become null, so two trees that differ only in
      // which of these they hold share a fingerprint.
      if (!std::isfinite(v.as_float())) out += "null";
      else quenlor::append_float_text(out, v.as_float());
      return;
    case TomlValue::Kind::Boolean: out += v.as_bool() ? "true" : "false"; return;
    case TomlValue::Kind::DateTime:
      // The wrapper object keeps a date-time distinct from a plain string with the same
      // characters.
      out += "{\"$__toml_private_datetime\":";
      quenlor::codec::append_json_string(out, v.as_datetime().text);
      out += "}";
      return;
    case TomlValue::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const TomlValue& element : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        canonical_into(out, element);
      }
      out.push_back(']');
      return;
    }
    case TomlValue::Kind::Table: {
      // std::map keeps the keys in byte order already.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.as_table()) {
        if (!first) out.push_back(',');
        first = false;
        quenlor::codec::append_json_string(out, key);
        out.push_back(':');
        canonical_into(out, member);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string canonical_json_text(const TomlValue& value) {
  std::string out;
  canonical_into(out, value);
  return out;
}

// Hashes the canonical text, so comments, layout and key order in the source file do not affect
// the version. The result is 7 characters of prefix and 64 hex digits, two for each of the 32
// digest bytes.
std::string version_for_toml(const TomlValue& value) {
  const std::string text = canonical_json_text(value);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (const unsigned char byte : digest) {
    // High half first: byte 0xAB gives 10 and 11, written "ab".
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

std::filesystem::path managed_config_default_path() {
  const char* env = std::getenv("ORDANO_MANAGED_CONFIG_PATH");
  // A value that is not valid UTF-8 is ignored as if the variable were unset.
  if (env && quenlor::codec::is_valid_utf8(env)) return std::filesystem::path(env);
  return std::filesystem::path(kSystemManagedConfigPath);
}

// Decodes, checks the UTF-8, then parses. A failure at any of these steps is logged and thrown as
// InvalidData, so damaged preferences stop the load instead of being skipped.
TomlValue parse_managed_preferences_base64(std::string_view encoded) {
  std::string reason;
  const std::optional<std::string> bytes = quenlor::from_base64(encoded, &reason);
  if (!bytes) {
    quenlor::log::error("Failed to decode managed preferences as base64: " + reason);
    throw ConfigError(ConfigError::Kind::InvalidData, reason);
  }
  if (!quenlor::codec::is_valid_utf8(*bytes)) {
    quenlor::log::error("Managed preferences base64 contents were not valid UTF-8: invalid utf-8 sequence");
    throw ConfigError(ConfigError::Kind::InvalidData, "invalid utf-8 sequence");
  }
  try {
    // A document's root is always a table; the check below guards trees
    // made any other way.
    TomlValue root = parse_toml_document(*bytes);
    if (!root.is_table()) {
      quenlor::log::error("Managed preferences TOML must have a table at the root, found " + toml_debug_text(root));
      throw ConfigError(ConfigError::Kind::InvalidData, "managed preferences root must be a table");
    }
    return root;
  } catch (const TomlParseError& e) {
    quenlor::log::error(std::string("Failed to parse managed preferences TOML: ") + e.what());
    throw ConfigError(ConfigError::Kind::InvalidData, e.what());
  }
}

// Returns nothing for a missing file, but an empty string for an empty one; callers treat the
// first as no source at all and still parse the second.
std::optional<std::string> read_config_text_file(const std::filesystem::path& path, bool administrator) {
  std::string text;
  try {
    const quenlor::files::ReadableFile file = quenlor::files::ReadableFile::open(path);
    if (administrator) {
      // Asks the open descriptor, not the path, so the owner and mode are those of the very file
      // read below even if the path is replaced meanwhile.
      struct stat st{};
      if (::fstat(file.descriptor(), &st) != 0) throw ConfigError::from_errno(errno);
      // Mode 0644 owned by root passes; 0664 is refused for its group write bit. The callers
      // recognise this refusal by the opening word of its message, so rewording it means changing
      // their tests too.
      if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw ConfigError(ConfigError::Kind::PermissionDenied,
                          "refusing " + display(path) + ": not owned by root or writable by others");
      }
    }
    text = file.read_all(kMaxConfigFileBytes);
  } catch (const quenlor::files::FileError& e) {
    if (e.code() == ENOENT) return std::nullopt;
    // A code of 0 marks a failure that carries no errno, so its own text is used.
    if (e.code() != 0) throw ConfigError::from_errno(e.code());
    throw ConfigError(ConfigError::Kind::InvalidData, e.what());
  }
  if (!quenlor::codec::is_valid_utf8(text)) {
    throw ConfigError(ConfigError::Kind::InvalidData, "stream did not contain valid UTF-8");
  }
  return text;
}

namespace {

// The requirements file: from the system path (checked) or the test hook.
void load_requirements_file(const ManagedSourceOverrides& overrides, ConfigRequirementsToml& into) {
  const std::filesystem::path path =
      overrides.requirements_path ? *overrides.requirements_path : std::filesystem::path(kSystemRequirementsPath);
  std::optional<std::string> text;
  try {
    // The ownership check applies to the system path; a path given through the overrides skips it.
    text = read_config_text_file(path, !overrides.requirements_path.has_value());
  } catch (const ConfigError& e) {
    // True when the message starts with that word. Such a refusal already names the path, so it
    // passes through without a second prefix.
    if (e.message().rfind("refusing ", 0) == 0) throw;
    throw e.with_message("Failed to read requirements file " + display(path) + ": " + e.message());
  }
  if (!text) return;
  try {
    into.merge_unset_fields(read_requirements_toml(parse_toml_document(*text)));
  } catch (const TomlParseError& e) {
    throw ConfigError(ConfigError::Kind::InvalidData,
                      "Error parsing requirements file " + display(path) + ": " + e.what());
  } catch (const TomlReadError& e) {
    throw ConfigError(ConfigError::Kind::InvalidData,
                      "Error parsing requirements file " + display(path) + ": " + e.message());
  }
}

// A relative path made absolute against the current directory, whose
// failure to be read fails the load.
AbsolutePathBuf absolute_or_fail(const std::filesystem::path& path) {
  try {
    return AbsolutePathBuf::from_absolute_path(path);
  } catch (const std::system_error& e) {
    throw ConfigError::from_errno(e.code().value());
  }
}

// The parsed tree with the absolute path it came from, which later identifies the layer's source.
struct ManagedConfigFromFile {
  AbsolutePathBuf file;
  TomlValue value;
};

std::optional<ManagedConfigFromFile> load_managed_file(const ManagedSourceOverrides& overrides) {
  const bool from_override = overrides.managed_config_path.has_value();
  // The override comes before the environment variable, which comes before the system path. A
  // variable that names the system path itself still gets the ownership check, because the test
  // below compares the resulting path.
  const std::filesystem::path chosen = from_override ? *overrides.managed_config_path : managed_config_default_path();
  const AbsolutePathBuf path = absolute_or_fail(chosen);
  // Only the system file binds every user; a file the caller or the
  // environment names is taken as given.
  const bool system_file = !from_override && path.native() == kSystemManagedConfigPath;
  std::optional<std::string> text;
  // The failures name the file, as the log lines do: the user cannot tell
  // otherwise that the administrator's file is the one at fault.
  try {
    text = read_config_text_file(path.path(), system_file);
  } catch (const ConfigError& e) {
    if (e.message().rfind("refusing ", 0) == 0) {
      quenlor::log::error(e.message());
      throw;
    }
    const std::string message = "Failed to read " + path.to_string_lossy() + ": " + e.message();
    quenlor::log::error(message);
    throw e.with_message(message);
  }
  if (!text) {
    quenlor::log::debug(path.to_string_lossy() + " not found");
    return std::nullopt;
  }
  try {
    return ManagedConfigFromFile{path, parse_toml_document(*text)};
  } catch (const TomlParseError& e) {
    const std::string message = "Failed to parse " + path.to_string_lossy() + ": " + e.what();
    quenlor::log::error(message);
    throw ConfigError(ConfigError::Kind::InvalidData, message);
  }
}

std::optional<TomlValue> load_managed_preferences(const ManagedSourceOverrides& overrides) {
  if (!overrides.managed_preferences_base64) return std::nullopt;  // no preference store on this platform
  const std::string_view text = trim_white_space(*overrides.managed_preferences_base64);
  // Blank text counts as no preferences, so it adds no layer and raises no error.
  if (text.empty()) return std::nullopt;
  return parse_managed_preferences_base64(text);
}

void merge_legacy_requirements(const TomlValue& layer, ConfigRequirementsToml& into) {
  try {
    into.merge_unset_fields(read_legacy_managed_requirements(layer));
  } catch (const TomlReadError& e) {
    throw ConfigError(ConfigError::Kind::InvalidData, "Failed to parse config requirements as TOML: " + e.message());
  }
}

}  // namespace

// Reads the managed sources before the user's file, so a fault in one of them is reported first.
// Any failure throws and no partial stack is returned; a missing file just contributes no layer.
ConfigLayerStack load_config_layers_state(const std::filesystem::path& ordano_home, const CliOverrides& cli_overrides,
                                          const ManagedSourceOverrides& overrides) {
  ConfigRequirementsToml requirements;
  load_requirements_file(overrides, requirements);

  const std::optional<ManagedConfigFromFile> managed = load_managed_file(overrides);
  const std::optional<TomlValue> preferences = load_managed_preferences(overrides);
  // Preferences are offered before the managed file, the reverse of their order as layers below.
  // Keep both orders in mind when adding a source.
  if (preferences) merge_legacy_requirements(*preferences, requirements);
  if (managed) merge_legacy_requirements(managed->value, requirements);

  std::vector<ConfigLayerEntry> layers;
  const AbsolutePathBuf home = absolute_or_fail(ordano_home);
  const AbsolutePathBuf user_file = AbsolutePathBuf::resolve_path_against_base("config.toml", home);
  std::optional<std::string> user_text;
  try {
    user_text = read_config_text_file(user_file.path());
  } catch (const ConfigError& e) {
    throw e.with_message("Failed to read user config file " + user_file.to_string_lossy() + ": " + e.message());
  }
  if (user_text) {
    try {
      layers.emplace_back(ConfigLayerSource{ConfigLayerSource::Kind::User, user_file}, parse_toml_document(*user_text));
    } catch (const TomlParseError& e) {
      throw ConfigError(ConfigError::Kind::InvalidData,
                        "Error parsing user config file " + user_file.to_string_lossy() + ": " + e.what());
    }
  }
  // From here on the layers must be appended in rising precedence (20, 30, 40, 50), or the stack's
  // constructor throws. Without overrides there is no command-line layer, rather than an empty
  // one.
  if (!cli_overrides.empty()) {
    layers.emplace_back(ConfigLayerSource{ConfigLayerSource::Kind::CliOverrides, std::nullopt},
                        build_cli_overrides_layer(cli_overrides));
  }
  if (managed) {
    layers.emplace_back(ConfigLayerSource{ConfigLayerSource::Kind::ManagedConfigFile, managed->file}, managed->value);
  }
  if (preferences) {
    layers.emplace_back(ConfigLayerSource{ConfigLayerSource::Kind::ManagedPreferences, std::nullopt}, *preferences);
  }

  ConfigRequirements checked;
  try {
    // Runs once the requirements from all three sources have been gathered. A rejected value is
    // reported as InvalidInput, unlike the InvalidData of text that fails to parse.
    checked = ConfigRequirements::from_toml(requirements);
  } catch (const ConstraintError& e) {
    throw ConfigError(ConfigError::Kind::InvalidInput, e.message());
  }
  return ConfigLayerStack(std::move(layers), std::move(checked));
}

}  // namespace ordano
