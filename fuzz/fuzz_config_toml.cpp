// libFuzzer target for the configuration file reader: config.toml,
// requirements.toml and the managed layers are outside input. Any input
// must end in a value or one of the reader's errors (TomlParseError,
// TomlReadError, ConfigError), never a crash or a sanitizer report. What
// reads must also fingerprint, merge over itself to itself and resolve its
// feature flags.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/utf8.h"
#include "ordano/config/config_error.h"
#include "ordano/config/config_types.h"
#include "ordano/config/features.h"
#include "ordano/config/layer_stack.h"
#include "ordano/config/requirements.h"
#include "ordano/config/toml_reader.h"
#include "ordano/config/toml_value.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void read_document(std::string_view text) {
  ordano::TomlValue root;
  try {
    root = ordano::parse_toml_document(text);
  } catch (const ordano::TomlParseError&) {
    return;
  }
  const std::string version = ordano::version_for_toml(root);
  check(version.size() == 7 + 64);
  check(quenlor::codec::is_valid_utf8(ordano::canonical_json_text(root)));
  ordano::TomlValue merged = root;
  ordano::merge_toml_values(merged, root);
  check(merged == root);
  try {
    (void)ordano::read_requirements_toml(root);
  } catch (const ordano::TomlReadError&) {
  }
  try {
    (void)ordano::ConfigRequirements::from_toml(ordano::read_legacy_managed_requirements(root));
  } catch (const ordano::TomlReadError&) {
  }
  try {
    const ordano::ConfigToml file = ordano::read_config_toml(root);
    for (const auto& [name, profile] : file.profiles) (void)ordano::Features::from_config(file, profile, {});
    (void)ordano::Features::from_config(file, {}, {});
    (void)ordano::ShellEnvironmentPolicy::from_toml(file.shell_environment_policy);
    (void)ordano::OtelConfig::from_toml(file.otel);
  } catch (const ordano::TomlReadError& e) {
    check(!e.message().empty());
  }
  // Every top-level key again as a dotted override of itself.
  ordano::CliOverrides overrides;
  for (const auto& [key, value] : root.as_table()) overrides.emplace_back(key, value);
  try {
    (void)ordano::build_cli_overrides_layer(overrides);
  } catch (const ordano::ConfigError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_document(text);
  try {
    (void)ordano::parse_managed_preferences_base64(text);
  } catch (const ordano::ConfigError&) {
  }
  return 0;
}
