// Assignment to variables, reserved variables and object properties, and the
// increment / decrement step shared with ++ / -- expressions.
#include <string>
#include <utility>

#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/shared_statements.h"
#include "zir/parser/name_tables.h"
#include "zir/value/operators.h"
#include "zir/value/zir_object.h"

namespace zir {
namespace {

// The label under which a traced assignment of a signal is recorded.
const char* traced_signal_label(ReservedVariable variable) {
  switch (variable) {
    case ReservedVariable::Buy: return "Buy";
    case ReservedVariable::Sell: return "Sell";
    case ReservedVariable::Short: return "Short";
    case ReservedVariable::Cover: return "Cover";
    default: return nullptr;
  }
}

}  // namespace

Value ZirInterpreter::execute_assignment(const Statement::Assignment& assignment, const Location& location) {
  Value value;
  const auto* reserved_target = assignment.target.as<Expression::Reserved>();
  const char* traced_label = reserved_target ? traced_signal_label(reserved_target->variable) : nullptr;
  const auto* value_expression = assignment.value->as<Statement::ExpressionStatement>();
  if (traced_label != nullptr && assignment.op == Operator::Assign && value_expression != nullptr &&
      context_.signals().trace_enabled()) {
    value = eval_traced_signal(traced_label, reserved_target->variable, value_expression->expression);
  } else if (shared_plan_ != nullptr && depth_ == 1) {
    const std::optional<std::size_t> position = shared_plan_->position_of(&assignment);
    std::optional<Value> kept = position ? shared_values_->find(*position, shared_ticker_) : std::nullopt;
    if (kept) {
      charge_value(*kept, location);
      value = std::move(*kept);
    } else {
      value = assigned_value(assignment, location);
      if (position) shared_values_->keep(*position, shared_ticker_, value);
    }
  } else {
    value = assigned_value(assignment, location);
  }

  const Expression& target = assignment.target;
  switch (target.type()) {
    case ExpressionType::Identifier: {
      const auto& identifier = *target.as<Expression::Identifier>();
      const std::string& name = identifier.name;
      if (assignment.op == Operator::Assign) {
        if (!write_variable_fast(identifier, value)) {
          context_.set_variable(name, value);
          // The variable may have a new place (a new global, its first
          // per-ticker record).
          forget_place(identifier);
        }
        return value;
      }
      return assign_compound_variable(name, assignment.op, std::move(value), location);
    }
    case ExpressionType::Reserved:
      return assign_reserved(reserved_target->variable, assignment.op, std::move(value), target, location);
    case ExpressionType::ArrayAccess:
      assign_element(*target.as<Expression::ArrayAccess>(), target, assignment.op, value);
      return value;
    case ExpressionType::PropertyAccess:
      return assign_property(*target.as<Expression::PropertyAccess>(), assignment.op, std::move(value));
    default:
      throw type_error("Invalid assignment target", std::nullopt, target.location);
  }
}

Value ZirInterpreter::assigned_value(const Statement::Assignment& assignment, const Location& location) {
  std::optional<Value> computed = run_nested(*assignment.value);
  if (!computed) {
    // Only an element assignment can have such a right-hand side
    // ("x[1] = ;", "x[1] = break;"); its break or continue is dropped with it.
    control_ = ControlSignal::Clear;
    throw type_error("Nothing to assign: the right-hand side gives no value", std::nullopt, location);
  }
  return std::move(*computed);
}

void ZirInterpreter::share_statements(SharedStatementValues* values, const StatementList& statements,
                                      std::size_t ticker) {
  shared_values_ = values;
  shared_plan_ = values != nullptr ? values->plan_for(statements, functions()) : nullptr;
  shared_ticker_ = ticker;
}

Value ZirInterpreter::assign_compound_variable(const std::string& name, Operator op, Value value,
                                               const Location& location) {
  Value current = context_.get_variable(name) != nullptr ? read_variable(name, location) : Value(0.0);
  Value updated = combine(std::move(current), compound_base_operator(op), std::move(value), location);
  context_.set_variable(name, updated);
  return updated;
}

Value ZirInterpreter::assign_reserved(ReservedVariable variable, Operator op, Value value, const Expression& target,
                                      const Location& location) {
  if (op != Operator::Assign) {
    Value current;
    try {
      current = context_.script_reserved_variable(variable);
    } catch (InterpreterError& error) {
      throw convert_error(std::move(error), target.location);
    }
    value = combine(std::move(current), compound_base_operator(op), std::move(value), location);
  }
  try {
    context_.set_reserved_variable(variable, value);
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), target.location);
  }
  return value;
}

// obj.p = v stores v as it is (Null, text and arrays included); only a
// compound obj.p op= v reads the current value. The object expression is
// evaluated once.
Value ZirInterpreter::assign_property(const Expression::PropertyAccess& target, Operator op, Value value) {
  const Location& location = target.object->location;
  const Value object = eval(*target.object);
  if (op != Operator::Assign) {
    Value current = read_property(object, target.property, location);
    value = combine(std::move(current), compound_base_operator(op), std::move(value), location);
  }
  if (object.is_null()) return Value::null();
  const ObjectRef* reference = object.get_if<ObjectRef>();
  if (reference == nullptr) throw type_error("Expected object reference or null", std::nullopt, location);
  const ObjectHandle stored = context_.variables().get_object(reference->key);
  if (!stored) throw runtime("Object not found", std::nullopt, location);
  try {
    stored->lock()->set_property(context_, target.property, value);
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), location);
  }
  return value;
}

std::pair<Value, Value> ZirInterpreter::step_variable(const std::string& name, Operator op,
                                                      const Location& location) {
  // A variable steps as itself, also a parameter named like a reserved
  // variable (which shadows it); only a name that holds no variable and
  // names a reserved variable steps that reserved variable.
  std::optional<ReservedVariable> reserved;
  Value current;
  const PrehashedName key(name);
  if (const Value* stored = context_.get_variable(key)) {
    current = stored->is(ValueKind::HotArray) ? read_variable(name, location) : *stored;
  } else if ((reserved = reserved_variable_named(name))) {
    try {
      current = context_.script_reserved_variable(*reserved);
    } catch (InterpreterError& error) {
      throw convert_error(std::move(error), location);
    }
  } else {
    current = Value(std::int64_t{0});
  }
  Value one(std::int64_t{1});
  // Numbers are combined without being consumed, so `current` needs no copy.
  Value updated = is_number(current) ? combine_in_place(current, op, one, location)
                                     : combine(current, op, std::move(one), location);
  if (reserved) {
    try {
      context_.set_reserved_variable(*reserved, updated);
    } catch (InterpreterError& error) {
      throw convert_error(std::move(error), location);
    }
  } else {
    context_.set_variable(key, updated);
  }
  return {std::move(current), std::move(updated)};
}

}  // namespace zir
