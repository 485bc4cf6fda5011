// Variables by name: the script's own (VarGet, VarSet, VarGetText) and the
// run's static variables (StaticVarSet, StaticVarGet, ...), whose names are
// matched in lower case.
#include <string>

#include "zir/context/call_context.h"
#include "zir/context/script_variables.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/foreign/foreign_handlers.h"

namespace zir {
namespace variable_handlers_detail {

// Returns a reference into the caller's arguments, not a copy, so it must not outlive them. A
// missing argument and one of another kind raise the same error, under the function name passed
// in.
const std::string& variable_name(const char* function, std::span<const Value> arguments) {
  const std::string* name = arguments.empty() ? nullptr : arguments[0].get_if<std::string>();
  if (name == nullptr) {
    throw InterpreterError::invalid_args(function, "Expected a variable name (String) as the first argument");
  }
  return *name;
}

// Checks only the count; a value of any kind is accepted.
void require_value(const char* function, std::span<const Value> arguments) {
  if (arguments.size() < 2) throw InterpreterError::invalid_args(function, "Expected (name, value)");
}

// Nothing is converted: after VarSet("n", 5), VarGetText("n") gives an empty string, not "5", just
// as it does for a name that was never set.
Value text_of(const Value* value) {
  const std::string* text = value == nullptr ? nullptr : value->get_if<std::string>();
  return Value(text == nullptr ? std::string() : *text);
}

}  // namespace variable_handlers_detail

using variable_handlers_detail::require_value;
using variable_handlers_detail::variable_name;

Value handle_var_get(CallContext& call, std::span<const Value> arguments) {
  std::optional<Value> value = call.variable(variable_name("VARGET", arguments));
  // An unknown name is not an error but gives null.
  return value ? std::move(*value) : Value::null();
}

// Also serves VARSETTEXT, so that function stores any kind of value and its errors name VARSET.
// The name is checked before the count, so an empty call reports the missing name.
Value handle_var_set(CallContext& call, std::span<const Value> arguments) {
  const std::string& name = variable_name("VARSET", arguments);
  require_value("VARSET", arguments);
  call.set_variable(name, arguments[1]);
  return Value(1);
}

Value handle_var_get_text(CallContext& call, std::span<const Value> arguments) {
  const std::optional<Value> value = call.variable(variable_name("VARGETTEXT", arguments));
  // The pointer refers to the local optional, which lives until text_of has copied the text.
  return variable_handlers_detail::text_of(value ? &*value : nullptr);
}

// Serves STATICVARSETTEXT as well, with the same checks as handle_var_set; only the store behind
// it differs.
Value handle_static_var_set(CallContext& call, std::span<const Value> arguments) {
  const std::string& name = variable_name("STATICVARSET", arguments);
  require_value("STATICVARSET", arguments);
  call.variables().set_static_var(name, arguments[1]);
  return Value(1);
}

Value handle_static_var_get(CallContext& call, std::span<const Value> arguments) {
  const Value* value = call.variables().static_var(variable_name("STATICVARGET", arguments));
  // The store hands out a pointer to its own value; returning a copy keeps the result independent
  // of later writes to that variable.
  return value == nullptr ? Value::null() : *value;
}

Value handle_static_var_get_text(CallContext& call, std::span<const Value> arguments) {
  return variable_handlers_detail::text_of(call.variables().static_var(variable_name("STATICVARGETTEXT", arguments)));
}

// Returns 1 whether or not a variable of that name existed.
Value handle_static_var_remove(CallContext& call, std::span<const Value> arguments) {
  call.variables().remove_static_vars(variable_name("STATICVARREMOVE", arguments));
  return Value(1);
}

}  // namespace zir
