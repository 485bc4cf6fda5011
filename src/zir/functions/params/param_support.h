#pragma once
// What the parameter handlers share: declarations in the open section, and
// white-space trimming of labels and list items.
//
// Errors: nothing here fails.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zir/context/script_parameters.h"

namespace zir::builtins_params {

inline std::optional<std::string> declared_section(const ScriptParameters& parameters) {
  const auto& section = parameters.section_context();
  if (!section) return std::nullopt;
  return section->name;
}

// A declaration of the name in the open section (no description).
inline ParamConfig declaration(const ScriptParameters& parameters, const std::string& name, ParamType type) {
  ParamConfig config;
  config.name = name;
  config.param_type = std::move(type);
  config.section = declared_section(parameters);
  return config;
}

inline std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace zir::builtins_params
