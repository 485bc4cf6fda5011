/*
 * Keeps the declarations of a run in a list and the current values in a map under the keys
 * param_key builds. Registering never overwrites a value, while both setters do, so values
 * installed before a script declares its parameters take precedence over its defaults.
 */
#include "zir/records/param_registry.h"

#include <utility>

namespace zir {

void ParamRegistry::register_param(ParamConfig config, ParamValue initial) {
  // The key must be built before the config is moved into the list.
  std::string key = param_key(config);
  params.push_back(std::move(config));
  values.try_emplace(std::move(key), std::move(initial));
}

const ParamConfig* ParamRegistry::get_param_config(std::string_view key) const {
  for (const ParamConfig& config : params) {
    const std::string_view name = config.name;
    if (!config.section) {
      if (name == key) return &config;
      continue;
    }
    const std::string_view section = *config.section;
    // Compares the parts in place instead of building a key for each config. The length test comes
    // first: it keeps the index of the dot in range and stops section and name from overlapping.
    if (key.size() == section.size() + 1 + name.size() && key.starts_with(section) &&
        key[section.size()] == '.' && key.ends_with(name)) {
      return &config;
    }
  }
  return nullptr;
}

void ParamRegistry::set_optimize_params(ParamValues entries) {
  for (auto& [key, value] : entries) values.insert_or_assign(key, std::move(value));
}

void ParamRegistry::set_param_values(std::vector<std::optional<std::string>> section_names,
                                     std::vector<IndicatorInstance> instances) {
  std::unordered_map<std::string, std::string> sections_by_id;
  for (std::optional<std::string>& section : section_names) {
    if (!section) continue;
    const std::size_t slash = section->rfind('/');
    std::string id = slash == std::string::npos ? *section : section->substr(slash + 1);
    // When two sections end in the same id, the later one wins. The id is copied out before the
    // section text is moved.
    sections_by_id.insert_or_assign(std::move(id), std::move(*section));
  }
  for (IndicatorInstance& instance : instances) {
    const auto section = sections_by_id.find(instance.id);
    for (auto& [name, value] : instance.params.values) {
      // With section "charts/RSI1", instance RSI1 stores Length under "charts/RSI1.Length". If two
      // instances reach the same key, the later one stays.
      std::string key = section == sections_by_id.end() ? name : section->second + "." + name;
      values.insert_or_assign(std::move(key), std::move(value));
    }
  }
}

}  // namespace zir
