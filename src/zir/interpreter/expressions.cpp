// Expression evaluation: literals, variables, reserved variables, operators
// and subscripts.
#include <string>
#include <utility>

#include "zir/interpreter/binder.h"
#include "zir/interpreter/interpreter.h"
#include "zir/value/operators.h"

namespace zir {
namespace {

// Turns expression nodes into values. A binary or subscript node given to eval first gets a scalar
// attempt, and a binary one a chunked attempt as well; everything else goes through eval_plain,
// which dispatches by node kind in eval_uncharged and then charges the result's size. Variables
// come from context_, where an array may sit in the editable HotArray form: single elements can be
// read from it in place, while reading the whole variable rebuilds an Array and stores it back.
// InterpreterErrors raised by the context and the operators are given the node's location on the
// way out.
Value literal_value(const Literal& literal) {
  switch (literal_kind(literal)) {
    case LiteralKind::Integer: return Value(std::get<std::int64_t>(literal));
    case LiteralKind::Double: return Value(std::get<double>(literal));
    case LiteralKind::String: return Value(std::get<std::string>(literal));
    case LiteralKind::Bool: return Value(std::get<bool>(literal));
    case LiteralKind::Null: return Value::null();
  }
  return Value::null();
}

}  // namespace

Value ZirInterpreter::eval(const Expression& expression) {
  const ExpressionType type = expression.type();
  if (type == ExpressionType::Binary || type == ExpressionType::ArrayAccess) {
    // Remembers the work counter so that a scalar attempt which declines can be undone before the
    // general path counts the same node.
    const std::uint64_t work = work_;
    if (Scalar scalar; try_scalar(expression, scalar)) return scalar.to_value();
    // Without this, work counted by the declined attempt would be charged a second time by the
    // general path, and the work limit would be reached too early.
    work_ = work;
    if (type == ExpressionType::Binary) {
      if (Value whole; try_chunked(expression, whole)) return whole;
    }
  }
  return eval_plain(expression);
}

// Skips the scalar and chunked attempts for this node only; operands that eval_uncharged hands to
// eval may still use them. The charge comes after evaluation because it depends on the size of the
// finished value.
Value ZirInterpreter::eval_plain(const Expression& expression) {
  Value value = eval_uncharged(expression);
  charge_value(value, expression.location);
  return value;
}

// Leaves the node's own result uncharged, so a caller that bypasses eval_plain has to account for
// it. The switch has no default: a kind without a case falls out of it and ends in the type error
// below.
Value ZirInterpreter::eval_uncharged(const Expression& expression) {
  const Location& location = expression.location;
  switch (expression.type()) {
    case ExpressionType::Literal:
      return literal_value(expression.as<Expression::Literal>()->value);
    case ExpressionType::Identifier:
      return read_identifier(*expression.as<Expression::Identifier>(), location);
    case ExpressionType::Reserved: {
      // The context's error carries no place in the script, so the location of this node is added
      // here.
      try {
        return context_.script_reserved_variable(expression.as<Expression::Reserved>()->variable);
      } catch (InterpreterError& error) {
        throw convert_error(std::move(error), location);
      }
    }
    case ExpressionType::Binary:
      return eval_binary(*expression.as<Expression::Binary>(), location);
    case ExpressionType::Unary:
      return eval_unary(*expression.as<Expression::Unary>(), location);
    case ExpressionType::FunctionCall: {
      const auto& call = *expression.as<Expression::FunctionCall>();
      return eval_function_call(call, location);
    }
    case ExpressionType::ArrayAccess:
      return eval_array_access(*expression.as<Expression::ArrayAccess>(), location);
    case ExpressionType::NameList:
      return eval_name_list(*expression.as<Expression::NameList>());
    case ExpressionType::ObjectCreation: {
      const auto& creation = *expression.as<Expression::ObjectCreation>();
      return eval_object_creation(creation.class_name, creation.arguments, location);
    }
    case ExpressionType::MethodCall: {
      const auto& call = *expression.as<Expression::MethodCall>();
      return eval_method_call(*call.object, call.method, call.arguments);
    }
    case ExpressionType::PropertyAccess: {
      const auto& access = *expression.as<Expression::PropertyAccess>();
      return eval_property_access(*access.object, access.property);
    }
  }
  throw type_error("Unsupported expression", std::nullopt, location);
}

// Unlike the name list, a whole-variable read treats an unknown name as an error. It can also
// write: a HotArray variable changes its stored form, so pointers obtained earlier from the
// context should not be kept across this call.
Value ZirInterpreter::read_variable(const std::string& name, const Location& location) {
  const Value* stored = context_.get_variable(name);
  if (stored == nullptr)
    throw ZirError::undefined_variable(name, location, get_source_line(location));
  if (!stored->is(ValueKind::HotArray)) return *stored;
  // The editable form of an array turns back into an Array when the whole
  // variable is read; the variable keeps the rebuilt Array.
  Value array;
  try {
    // The rebuild finishes before the variable is replaced, so if it throws, the variable keeps
    // its editable form.
    array = ZirContext::dehot_array(*stored);
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), location);
  }
  context_.set_variable(name, array);
  return array;
}

// Adds the charge that combine_in_place leaves out. eval_binary calls combine_in_place directly
// because eval_plain charges its result already, and using this method there would count it twice.
Value ZirInterpreter::combine(Value left, Operator op, Value right, const Location& location) {
  Value result = combine_in_place(left, op, right, location);
  charge_value(result, location);
  return result;
}

// Unless both sides are numbers, the operands are moved into the operator, so callers must treat
// left and right as used up afterwards. The result is not charged here.
Value ZirInterpreter::combine_in_place(Value& left, Operator op, Value& right, const Location& location) const {
  try {
    if (is_number(left) && is_number(right)) return eval_binary_op_on_numbers(left, op, right);
    return eval_binary_op_on_values(std::move(left), op, std::move(right));
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), location);
  }
}

Value ZirInterpreter::eval_binary(const Expression::Binary& binary, const Location& location) {
  // Both sides are always evaluated: AND and OR never short-circuit. The
  // scalar path has declined this node, so its operands go straight to the
  // general one (trying them again would make deep trees quadratic).
  Value left = eval_plain(*binary.left);
  // The right side runs after the left and sees its side effects: with i at 1, i++ + i takes 1
  // from the left, then reads 2 on the right, giving 3.
  Value right = eval_plain(*binary.right);
  return combine_in_place(left, binary.op, right, location);
}

Value ZirInterpreter::eval_unary(const Expression::Unary& unary, const Location& location) {
  switch (unary.op) {
    case Operator::PreIncrement:
    case Operator::PostIncrement:
    case Operator::PreDecrement:
    case Operator::PostDecrement: {
      // Stepping writes back to a variable, so an operand of another kind, such as a literal or a
      // subscript, is rejected before anything is evaluated.
      const auto* variable = unary.operand->as<Expression::Identifier>();
      if (variable == nullptr) throw type_error("++ and -- need a variable", std::nullopt, location);
      // Selects which of the two values is the result: with i at 5, i++ yields 5 and ++i yields 6,
      // while i ends at 6 in both cases.
      const bool post = unary.op == Operator::PostIncrement || unary.op == Operator::PostDecrement;
      // When the fast step declines, step_variable does the whole step, so a declining fast step
      // must leave the variable as it was.
      if (Scalar before, after; step_variable_fast(*variable, unary.op, before, after))
        return post ? before.to_value() : after.to_value();
      auto [before, after] = step_variable(variable->name, unary.op, location);
      return post ? std::move(before) : std::move(after);
    }
    case Operator::Not:
    case Operator::Negate: {
      Value operand = eval(*unary.operand);
      try {
        return eval_unary_op_on_value(unary.op, std::move(operand));
      } catch (InterpreterError& error) {
        throw convert_error(std::move(error), location);
      }
    }
    default:
      throw type_error("Invalid unary operation", std::nullopt, location);
  }
}

// Evaluates from first to last, so a later argument sees variables changed by an earlier one, and
// the first failure leaves the rest unevaluated.
std::vector<Value> ZirInterpreter::eval_arguments(const ExpressionList& arguments) {
  std::vector<Value> values;
  values.reserve(arguments.size());
  for (const Expression& argument : arguments) values.push_back(eval(argument));
  return values;
}

Value ZirInterpreter::eval_name_list(const Expression::NameList& list) {
  Tuple values;
  values.reserve(list.names.size());
  for (const std::string& name : list.names) {
    const Value* stored = context_.get_variable(name);
    if (stored == nullptr) {
      // An undefined name is no error here; it takes a default Value so that each tuple position
      // still matches its name.
      values.emplace_back();
    } else if (!stored->is(ValueKind::HotArray)) {
      values.push_back(*stored);
    } else {
      Value array;
      try {
        array = ZirContext::dehot_array(*stored);
      } catch (const InterpreterError&) {
        // A rebuild failure puts null in the tuple instead of ending the evaluation.
        array = Value::null();
      }
      // The variable must be set before the next line moves the array away.
      context_.set_variable(name, array);
      values.push_back(std::move(array));
    }
  }
  return Value(std::move(values));
}


// Tries the cheap readings first: an element of a variable, then of a reserved column, both only
// with an index that changes no variables. Anything else evaluates container and index in full.
Value ZirInterpreter::eval_array_access(const Expression::ArrayAccess& access, const Location& location) {
  const auto* variable = access.array->as<Expression::Identifier>();
  // A recorded effect is trusted as it stands; only Unknown costs a walk through the index
  // expression.
  const bool pure = access.index_effects == IndexEffects::Unknown ? !may_change_variables(*access.index)
                                                                  : access.index_effects == IndexEffects::None;
  if (variable != nullptr && pure) {
    // The index cannot change any variable, so evaluating it first gives the
    // same result; reading one bar of an array variable that a loop is
    // filling then reads the element in place instead of rebuilding the array.
    Value index;
    try {
      index = eval_plain(*access.index);
    } catch (const ZirError&) {
      // The array expression comes first: its failure is the one reported.
      if (lookup(*variable) == nullptr) read_variable(variable->name, access.array->location);
      throw;
    }
    // Looked up only after the index has run, because reading the whole variable inside the index
    // can replace its HotArray with a rebuilt Array.
    const Value* stored = lookup(*variable);
    if (stored != nullptr && stored->is(ValueKind::HotArray)) {
      // An empty result means the element type cannot be read in place, and the code falls through
      // to the full read.
      if (std::optional<Value> element = editable_element(*stored->get_if<HotArray>(), index, location))
        return std::move(*element);
    }
    const Value container = read_variable(variable->name, access.array->location);
    const Array* array = container.get_if<Array>();
    if (array == nullptr) throw type_error("Only an array can be subscripted", std::nullopt, location);
    return array_element(*array, index, location);
  }
  if (const auto* reserved = access.array->as<Expression::Reserved>(); reserved != nullptr && pure) {
    // A price column read bar by bar (C[i]): the index cannot change it, so
    // the column is read where it lies instead of being copied per bar.
    if (const Array* column = context_.script_reserved_array(reserved->variable)) {
      // The column pointer is held while the index is evaluated, which is sound only under the
      // condition on pure above.
      const Value index = eval_plain(*access.index);
      return array_element(*column, index, location);
    }
  }
  // Here the index may change variables, so the container is read first, in the order the script
  // wrote them.
  const Value container = eval(*access.array);
  const Value index = eval(*access.index);
  const Array* array = container.get_if<Array>();
  if (array == nullptr) throw type_error("Only an array can be subscripted", std::nullopt, location);
  return array_element(*array, index, location);
}

std::optional<Value> ZirInterpreter::editable_element(const HotArray& hot, const Value& index,
                                                      const Location& location) const {
  // Elements read back as the rebuilt Array would give them: Integer for an
  // integer array, Double for a float one.
  if (hot.dtype == DType::I64) return Value(hot.values_i[subscript_position(index, hot.values_i.size(), location)]);
  if (hot.dtype == DType::F64) return Value(hot.values_f[subscript_position(index, hot.values_f.size(), location)]);
  // Empty stands for an element type without an in-place reading, not for a bad index;
  // subscript_position deals with the index, given the length of the buffer being read.
  return std::nullopt;
}

// For callers that have evaluated the index already. A container that is not a plain variable, is
// undefined or is not in editable form gives an empty result rather than an error, leaving the
// caller to take its general route.
std::optional<Value> ZirInterpreter::read_editable_element(const Expression& container, const Value& index,
                                                           const Location& location) {
  const auto* variable = container.as<Expression::Identifier>();
  if (variable == nullptr) return std::nullopt;
  const Value* stored = context_.get_variable(variable->name);
  const HotArray* hot = stored != nullptr ? stored->get_if<HotArray>() : nullptr;
  if (hot == nullptr) return std::nullopt;
  return editable_element(*hot, index, location);
}

}  // namespace zir
