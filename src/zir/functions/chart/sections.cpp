// Parameter sections: _SECTION_BEGIN opens one (replacing any open one),
// _SECTION_END closes it; _SECTION_NAME, _PARAM_VALUES and _DEFAULT_NAME
// read the open section and the values of the parameters registered in it.
#include <span>
#include <string>

#include "zir/context/script_parameters.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/chart/chart_handlers.h"
#include "zir/records/param_records.h"

namespace zir::builtins_chart {
namespace sections_detail {

void require_no_arguments(const char* function, Arguments arguments) {
  if (!arguments.empty()) throw InterpreterError::invalid_args(function, "Expected no arguments");
}

// The values of the open section's parameters in registration order, in
// their text form, joined by "," (empty without a section).
std::string joined_values(const ScriptParameters& parameters) {
  std::string text;
  const auto& section = parameters.section_context();
  if (!section) return text;
  bool first = true;
  for (const std::string& name : section->param_names) {
    const ParamValue* value = parameters.get_param_value(name);
    if (value == nullptr) continue;
    if (!first) text.push_back(',');
    first = false;
    text += display_text(*value);
  }
  return text;
}

}  // namespace sections_detail

Value handle_section_begin(CallContext& call, Arguments arguments) {
  if (arguments.size() != 1)
    throw InterpreterError::invalid_args("_SECTION_BEGIN", "Expected 1 argument (section name)");
  const auto* name = arguments[0].get_if<std::string>();
  if (name == nullptr) throw InterpreterError(InterpreterError::TypeError{"Section name must be a string"});
  call.parameters().begin_section(*name);
  return Value::null();
}

Value handle_section_end(CallContext& call, Arguments arguments) {
  sections_detail::require_no_arguments("_SECTION_END", arguments);
  call.parameters().end_section();
  return Value::null();
}

Value handle_section_name(CallContext& call, Arguments arguments) {
  sections_detail::require_no_arguments("_SECTION_NAME", arguments);
  const auto& section = call.parameters().section_context();
  return Value(section ? section->name : std::string());
}

Value handle_param_values(CallContext& call, Arguments arguments) {
  sections_detail::require_no_arguments("_PARAM_VALUES", arguments);
  return Value(sections_detail::joined_values(call.parameters()));
}

Value handle_default_name(CallContext& call, Arguments arguments) {
  sections_detail::require_no_arguments("_DEFAULT_NAME", arguments);
  const auto& section = call.parameters().section_context();
  std::string name = section ? section->name : std::string();
  name += '(';
  name += sections_detail::joined_values(call.parameters());
  name += ')';
  return Value(std::move(name));
}

}  // namespace zir::builtins_chart
