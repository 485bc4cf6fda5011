#pragma once
// ScriptParameters: the part of a run's context that holds the parameters a
// script declares (Param, ParamList, Optimize ...) with their current values,
// the keys marked for optimisation, and the open script section
// (_SECTION_BEGIN .. _SECTION_END) that parameter keys are filed under.
// The grid of optimisation runs is built from it by the run modes
// (zir/runs/optimize_grid.h).
//
// Errors: register_param throws InterpreterError (texts there); nothing
// else fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/records/indicator_instance.h"
#include "zir/records/param_registry.h"

namespace zir {

// The open script section (_SECTION_BEGIN .. _SECTION_END).
struct SectionContext {
  std::string name;
  std::vector<std::string> param_names;  // parameters registered inside it
};

class ScriptParameters {
 public:
  // Registers a declared parameter with the default its type gives (Date and
  // Time defaults parsed from text by their return format). Inside an open
  // section a config without a section gets the section's name, and the
  // parameter's name is added to the section. A key that already has a value
  // keeps it. Throws InvalidFunctionArguments for "ParamDate", "ParamTime" or
  // "ParamList" on a default the type cannot give; registers nothing then.
  void register_param(ParamConfig config);
  // The current value under the name's key in the open section, or null.
  const ParamValue* get_param_value(std::string_view name) const;
  // Marks the name's key (in the open section) for optimisation.
  void mark_param_for_optimization(std::string name);
  void set_optimize_params(ParamValues values);
  void update_param_values(std::vector<std::optional<std::string>> section_names,
                           std::vector<IndicatorInstance> instances);
  const ParamRegistry& registry() const noexcept { return params_; }

  void begin_section(std::string name);
  void end_section() noexcept { section_context_.reset(); }
  const std::optional<SectionContext>& section_context() const noexcept { return section_context_; }

 private:
  ParamRegistry params_;
  std::optional<SectionContext> section_context_;
};

}  // namespace zir
