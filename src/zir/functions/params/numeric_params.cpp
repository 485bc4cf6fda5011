// PARAM and OPTIMIZE: a numeric parameter with a range and a step, Integer
// when all four numbers are Integers, Number otherwise (Integers among
// Doubles are read as Doubles, so Param("x", 2.5, 1, 5, 0.5) keeps its 2.5). OPTIMIZE
// also marks it for the optimisation run, which varies it over the range.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "zir/context/script_parameters.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/params/param_support.h"
#include "zir/functions/params/params_handlers.h"

namespace zir::builtins_params {
namespace numeric_detail {

struct Declared {
  ParamConfig config;
  Value result;
};

// Param(name, default, min, max, step), checked, with the value the call
// returns.
Declared declare(const char* function, ScriptParameters& parameters, Arguments arguments) {
  constexpr const char* kExpected = "Expected (String, Number, Number, Number, Number)";
  if (arguments.size() != 5 || !arguments[0].is(ValueKind::String)) {
    throw InterpreterError::invalid_args(function, kExpected);
  }
  const std::string& name = *arguments[0].get_if<std::string>();
  bool integers = true;
  for (std::size_t i = 1; i < 5; ++i) {
    const bool integer = arguments[i].is(ValueKind::Integer);
    if (!integer && !arguments[i].is(ValueKind::Double)) throw InterpreterError::invalid_args(function, kExpected);
    integers = integers && integer;
  }

  Declared declared;
  declared.config.name = name;
  declared.config.section = declared_section(parameters);
  const ParamValue* stored = parameters.get_param_value(name);
  if (integers) {
    const auto at = [&arguments](std::size_t i) { return *arguments[i].get_if<std::int64_t>(); };
    declared.config.param_type = ParamType{ParamType::Integer{at(2), at(3), at(4), at(1)}};
    const auto* value = stored != nullptr ? std::get_if<ParamValue::Integer>(&stored->value) : nullptr;
    declared.result = Value(value != nullptr ? value->value : at(1));
  } else {
    const auto at = [&arguments](std::size_t i) {
      const auto* integer = arguments[i].get_if<std::int64_t>();
      return integer != nullptr ? static_cast<double>(*integer) : *arguments[i].get_if<double>();
    };
    declared.config.param_type = ParamType{ParamType::Number{at(2), at(3), at(4), at(1)}};
    const auto* value = stored != nullptr ? std::get_if<ParamValue::Number>(&stored->value) : nullptr;
    declared.result = Value(value != nullptr ? value->value : at(1));
  }
  return declared;
}

}  // namespace numeric_detail

Value handle_param(CallContext& call, Arguments arguments) {
  ScriptParameters& parameters = call.parameters();
  numeric_detail::Declared declared = numeric_detail::declare("Param", parameters, arguments);
  parameters.register_param(std::move(declared.config));
  return declared.result;
}

Value handle_optimize(CallContext& call, Arguments arguments) {
  ScriptParameters& parameters = call.parameters();
  numeric_detail::Declared declared = numeric_detail::declare("Optimize", parameters, arguments);
  std::string name = declared.config.name;
  parameters.register_param(std::move(declared.config));
  parameters.mark_param_for_optimization(std::move(name));
  return declared.result;
}

}  // namespace zir::builtins_params
