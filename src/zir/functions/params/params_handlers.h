#pragma once
// The handlers of the parameter family: each declares a parameter with the
// run's registry and returns its current value (a value placed before the
// run, of the kind the built-in expects, else the declared default).
// Argument errors carry the mixed-case names "Param", "Optimize",
// "ParamStr", "ParamDate", "ParamTime", "ParamList", "ParamColor",
// "ParamStyle", "ParamField", "ParamToggle", "ParamTrigger". Every handler
// checks its arguments and works out its result before it registers
// anything, so a refused call leaves the registry as it was.
//
// Errors: InterpreterError (texts at each handler, and those of the
// registry's date, time and list defaults).
#include <span>

#include "zir/context/call_context.h"
#include "zir/value/value.h"

namespace zir::builtins_params {

using Arguments = std::span<const Value>;

Value handle_param(CallContext& call, Arguments arguments);
Value handle_optimize(CallContext& call, Arguments arguments);
Value handle_param_str(CallContext& call, Arguments arguments);
Value handle_param_date(CallContext& call, Arguments arguments);
Value handle_param_time(CallContext& call, Arguments arguments);
Value handle_param_list(CallContext& call, Arguments arguments);
Value handle_param_color(CallContext& call, Arguments arguments);
Value handle_param_style(CallContext& call, Arguments arguments);
Value handle_param_field(CallContext& call, Arguments arguments);
Value handle_param_toggle(CallContext& call, Arguments arguments);
Value handle_param_trigger(CallContext& call, Arguments arguments);

}  // namespace zir::builtins_params
