/*
 * Gives built-in handlers their access to a run by passing calls on to the ZirContext behind the
 * view's one pointer. Nothing is kept here, so an option, reserved variable or script variable set
 * through the view is changed in the run itself. The parts of the run come back as references,
 * while a status, reserved value or variable comes back as a value of the caller's own.
 */
#include "zir/context/call_context.h"

#include <utility>

#include "zir/context/zir_context.h"

namespace zir {

const Value* CallContext::option(std::string_view name) const { return context_->get_option(name); }
void CallContext::set_option(std::string name, Value value) { context_->set_option(std::move(name), std::move(value)); }
Value* CallContext::option_to_extend(std::string_view name) { return context_->option_to_extend(name); }
std::optional<Value> CallContext::status(std::string_view name) const { return context_->resolve_status(name); }
ExecutionMode CallContext::execution_mode() const noexcept { return context_->execution_mode(); }
const EvaluationLimits& CallContext::limits() const noexcept { return context_->limits(); }

// The names cross over here: the context's get_reserved_variable gives the bars' own value, so the
// script's view has to come from script_reserved_variable.
Value CallContext::reserved(ReservedVariable variable) const { return context_->script_reserved_variable(variable); }
Value CallContext::bars_reserved(ReservedVariable variable) const { return context_->get_reserved_variable(variable); }
void CallContext::set_reserved(ReservedVariable variable, Value value) {
  context_->set_reserved_variable(variable, std::move(value));
}

ChartOutput& CallContext::chart() noexcept { return context_->chart(); }
ScriptParameters& CallContext::parameters() noexcept { return context_->parameters(); }
DataSide& CallContext::data() noexcept { return context_->data(); }
SignalsAndTrace& CallContext::signals() noexcept { return context_->signals(); }
ScriptVariables& CallContext::variables() noexcept { return context_->variables(); }

std::optional<Value> CallContext::variable(std::string_view name) const {
  const Value* value = context_->get_variable(name);
  if (value == nullptr) return std::nullopt;
  // The conversion is made for the returned value only; the stored variable stays a HotArray.
  if (value->is(ValueKind::HotArray)) return ZirContext::dehot_array(*value);
  return *value;
}
void CallContext::set_variable(std::string_view name, Value value) { context_->set_variable(name, std::move(value)); }

}  // namespace zir
