#pragma once
// The parameters of one run: every declaration in call order, the current
// value of each registry key and the keys marked for optimisation. The
// evaluation context owns one registry per run.
//
// Errors: nothing here fails except by running out of memory.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zir/records/indicator_instance.h"
#include "zir/records/param_records.h"

namespace zir {

// Parameter values by registry key: one combination of the optimisation grid,
// or the values the optimiser installs.
using ParamValues = std::unordered_map<std::string, ParamValue>;

struct ParamRegistry {
  std::vector<ParamConfig> params;             // every registration, in call order
  ParamValues values;                          // current value of each registry key
  std::unordered_set<std::string> optimize_keys;  // keys marked by Optimize

  // Appends the config (always, even when its key is already registered) and
  // stores `initial` under its key only when the key has no value yet: a
  // value installed before the declaration runs survives it.
  void register_param(ParamConfig config, ParamValue initial);

  // The first config (declaration order) whose registry key equals `key`
  // byte for byte, or null. Valid until the next registration.
  const ParamConfig* get_param_config(std::string_view key) const;

  // Stores every entry, replacing existing values; keys need not be
  // registered.
  void set_optimize_params(ParamValues entries);

  // The values the user chose for the indicators on a chart. A section name
  // is indexed by its text after the last "/"; an instance whose id is in
  // that index stores its values under "{section}.{param}", any other under
  // the bare parameter name. Every store replaces.
  void set_param_values(std::vector<std::optional<std::string>> section_names,
                        std::vector<IndicatorInstance> instances);
};

}  // namespace zir
