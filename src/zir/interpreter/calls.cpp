// Function calls: user functions first, then the typeof special form, then
// the built-in registry with its coercion retry.
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "common/ascii_case.h"
#include "zir/error/array_error.h"
#include "zir/functions/call_protocol.h"
#include "zir/functions/function_registry.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/shared_statements.h"
#include "zir/parser/unicode.h"

namespace zir {
namespace {

bool is_typeof(std::string_view name) { return quenlor::ascii_iequals(name, "TYPEOF"); }

}  // namespace

Value ZirInterpreter::eval_function_call(const Expression::FunctionCall& call, const Location& location) {
  const std::string& name = call.name;
  // Shared: the body stays alive even if it redefines its own function.
  if (context_.variables().has_functions())
    if (const std::shared_ptr<const UserFunction> function = user_function(call))
      return call_user_function(function, name, call.arguments, location);
  if (is_typeof(name))
    if (std::optional<Value> answer = typeof_special_form(call.arguments)) return std::move(*answer);
  return call_builtin_function(call, location);
}

Value ZirInterpreter::call_user_function(const std::shared_ptr<const UserFunction>& shared, const std::string& name,
                                         const ExpressionList& arguments, const Location& location) {
  const UserFunction& function = *shared;
  if (arguments.size() != function.parameters.size())
    throw ZirError::invalid_function_args(name,
                                          "expects " + std::to_string(function.parameters.size()) +
                                              " arguments, got " + std::to_string(arguments.size()),
                                          location, get_source_line(location));
  // Arguments are evaluated in the caller's scope, before the call's own.
  std::vector<Value> values = eval_arguments(arguments);

  const std::size_t limit = context_.limits().max_call_depth;
  if (call_depth_ >= limit)
    throw runtime("User functions are nested more than " + std::to_string(limit) + " calls deep",
                  "check for recursion that never ends", location);
  check_stack(location);

  ++call_depth_;
  // The scope shares the function's names (and keeps them alive).
  context_.variables().push_shared_scope(std::shared_ptr<const NameSet>(shared, &function.global_names));
  struct Leave {
    ZirInterpreter& self;
    ~Leave() {
      // A return, and any break or continue the body left pending, end here.
      self.control_ = ControlSignal::Clear;
      self.context_.variables().pop_scope();
      --self.call_depth_;
    }
  } leave{*this};
  for (std::size_t i = 0; i < values.size(); ++i) context_.set_variable(function.parameters[i], std::move(values[i]));
  std::optional<Value> result = run_nested(function.body);
  return result ? std::move(*result) : Value::null();
}

std::optional<Value> ZirInterpreter::typeof_special_form(const ExpressionList& arguments) const {
  if (arguments.size() != 1) return std::nullopt;
  const auto* identifier = arguments.front().as<Expression::Identifier>();
  if (identifier == nullptr || context_.get_variable(identifier->name) != nullptr) return std::nullopt;
  if (context_.variables().get_function(identifier->name)) return Value("user function");
  if (functions().lookup(identifier->name) != nullptr) return Value("function");
  return Value("undefined");
}

Value ZirInterpreter::call_builtin_function(const Expression::FunctionCall& call, const Location& location) {
  // Arguments first: an unknown function with a failing argument reports the
  // argument's error.
  std::vector<Value> values = eval_arguments(call.arguments);
  const FunctionRegistry& registry = functions();
  // A call bound against this registry skips the name lookup.
  const BuiltinHandler handler =
      call.binding.registry == registry.id() ? registry.at_slot(call.binding.slot) : registry.lookup(call.name);
  if (handler == nullptr) throw ZirError::unknown_function(call.name, location, get_source_line(location));

  // A call kept by its arguments for the other evaluations of the script
  // (shared_statements.h): taken from them, or worked out and kept.
  if (shared_plan_ != nullptr && shared_plan_->keeps_call(&call) && context_.data().ta().segment_layout() == nullptr) {
    const std::shared_ptr<const BarColumns>& bars = context_.data().current_data();
    // Looked up by a probe that holds nothing: a key holds the bars, and
    // taking a hold of them is a write to a count every worker shares. The
    // key is made only to keep a new value, taking the arguments over.
    const std::optional<CallProbe> probe =
        bars ? CallKey::probe(call, shared_ticker_, bars->close, values) : std::optional<CallProbe>();
    if (probe) {
      if (std::optional<Value> kept = shared_values_->find_call(*probe)) return std::move(*kept);
      CallKey key = CallKey::taking(*probe, values);
      Value result = run_builtin(handler, key.arguments(), location);
      shared_values_->keep_call(std::move(key), result);
      return result;
    }
  }
  if (shared_plan_ != nullptr) {
    if (std::optional<Value> paired = swapped_pair_value(call, values)) return std::move(*paired);
  }
  return run_builtin(handler, std::move(values), location);
}

std::optional<Value> ZirInterpreter::swapped_pair_value(const Expression::FunctionCall& call,
                                                        std::span<const Value> values) {
  // The later call: the earlier one's value for it, when this call is given
  // the very arrays that one was, the other way round. Arrays never change,
  // so the same buffers hold the same values.
  if (swapped_.partner == &call) {
    SwappedValue left = std::move(swapped_);
    swapped_ = {};
    const auto same = [](const Value& x, const Value& y) {
      const Array* a = x.get_if<Array>();
      const Array* b = y.get_if<Array>();
      return a != nullptr && b != nullptr && same_array(*a, *b);
    };
    if (values.size() == 2 && same(values[0], left.second) && same(values[1], left.first)) return std::move(left.value);
    return std::nullopt;
  }
  const SwappedPair* pair = shared_plan_->swapped_pair_of(&call);
  if (pair == nullptr || values.size() != 2) return std::nullopt;
  Value result, swapped;
  if (!pair->both_ways(values, result, swapped)) return std::nullopt;
  swapped_ = {pair->partner, values[0], values[1], std::move(swapped)};
  return result;
}

Value ZirInterpreter::run_builtin(BuiltinHandler handler, std::vector<Value> values, const Location& location) {
  const CloseReader read_close = close_reader();
  try {
    CallContext call_context(context_);
    return call_builtin(handler, call_context, std::move(values), read_close);
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), location);
  } catch (const ZirError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    // A handler that fails outside the error protocol still fails located.
    throw runtime(error.what(), std::nullopt, location);
  }
}

BuiltinHandler ZirInterpreter::element_wise_builtin(const Expression::FunctionCall& call) {
  // A user function of the name comes first; the typeof form is no built-in.
  if (context_.variables().has_functions() && user_function(call) != nullptr) return nullptr;
  const FunctionRegistry& registry = functions();
  // As call_builtin_function finds the handler: by the bound slot, else by name.
  const std::optional<std::uint32_t> slot = call.binding.registry == registry.id()
                                                ? std::optional<std::uint32_t>(call.binding.slot)
                                                : registry.slot_of(call.name);
  if (!slot || !registry.element_wise_at(*slot)) return nullptr;
  return registry.at_slot(*slot);
}

CloseReader ZirInterpreter::close_reader() {
  return [this]() -> std::optional<Array> {
    try {
      Value close = context_.get_reserved_variable(ReservedVariable::Close);
      if (Array* array = close.get_if<Array>()) return std::move(*array);
    } catch (const InterpreterError&) {
    }
    return std::nullopt;
  };
}

}  // namespace zir
