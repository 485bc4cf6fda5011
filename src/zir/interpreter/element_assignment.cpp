// Assignment to one element of an array variable or a reserved variable:
// x[i] = v, x[i] op= v, Buy[i] = v.
//
// A rank-1 array variable is edited in place through the context's editable
// form, so that a loop over the bars does not rebuild the array per element.
// That form is never visible to the script: a negative index counts from the
// end and a fractional value turns an integer array into floats whether the
// variable is in editable form or not.
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "zir/error/array_error.h"
#include "zir/interpreter/interpreter.h"
#include "zir/value/operators.h"

namespace zir {
namespace {

// A whole Double that an integer array can hold as it is.
std::optional<std::int64_t> whole_integer(const Value& value) {
  const double* number = value.get_if<double>();
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (number == nullptr || std::trunc(*number) != *number || *number >= kLimit || *number < -kLimit)
    return std::nullopt;
  return static_cast<std::int64_t>(*number);
}

// A value an integer array cannot hold: a Double that no 64-bit integer
// equals (a fraction, NaN, an infinity, a whole number beyond the range) or
// Null, which an array stores as NaN.
bool needs_float_elements(const Value& value) {
  if (value.is_null()) return true;
  return value.is(ValueKind::Double) && !whole_integer(value);
}

bool holds_integer_elements(const Value& value) {
  if (const Array* array = value.get_if<Array>()) return is_integer(array->dtype());
  if (const HotArray* hot = value.get_if<HotArray>()) return hot->dtype == DType::I64 || hot->dtype == DType::U8;
  return false;
}

std::size_t editable_length(const HotArray& hot) {
  return hot.dtype == DType::F64 || hot.dtype == DType::F32 ? hot.values_f.size() : hot.values_i.size();
}

}  // namespace

void ZirInterpreter::assign_element(const Expression::ArrayAccess& target, const Expression& target_expression,
                                    Operator op, Value value) {
  const Location& at = target.index->location;
  const Value index = eval(*target.index);

  if (op != Operator::Assign) {
    Value current;
    if (std::optional<Value> element = read_editable_element(*target.array, index, at)) {
      current = std::move(*element);
    } else {
      Value container = eval(*target.array);
      if (container.is(ValueKind::Integer) || container.is(ValueKind::Double)) {
        current = std::move(container);
      } else if (const Array* array = container.get_if<Array>()) {
        current = array_element(*array, index, at);
      } else {
        throw type_error("Only an array can be subscripted", std::nullopt, at);
      }
    }
    value = combine(std::move(current), compound_base_operator(op), std::move(value), at);
  }

  if (const auto* reserved = target.array->as<Expression::Reserved>()) {
    assign_reserved_element(reserved->variable, index, value, at);
    return;
  }
  const auto* variable = target.array->as<Expression::Identifier>();
  if (variable == nullptr)
    throw type_error("Only a variable's elements can be assigned", std::nullopt, target_expression.location);
  // A number into an array variable a loop is filling: one element, in place.
  if (assign_element_fast(*variable, index, value)) return;
  const std::string& name = variable->name;

  // Bring the variable to array form.
  const PrehashedName key(name);
  const Value* stored = context_.get_variable(key);
  const bool converted = stored == nullptr || !(stored->is(ValueKind::Array) || stored->is(ValueKind::HotArray)) ||
                         (holds_integer_elements(*stored) && needs_float_elements(value));
  if (stored == nullptr || stored->is(ValueKind::Null)) {
    context_.set_variable(key, Value(bars_filled_with(0.0)));
  } else if (const auto* integer = stored->get_if<std::int64_t>()) {
    context_.set_variable(key, Value(bars_filled_with(static_cast<double>(*integer))));
  } else if (const auto* number = stored->get_if<double>()) {
    context_.set_variable(key, Value(bars_filled_with(*number)));
  } else if (const auto* flag = stored->get_if<bool>()) {
    context_.set_variable(key, Value(bars_filled_with(*flag ? 1.0 : 0.0)));
  } else if (holds_integer_elements(*stored) && needs_float_elements(value)) {
    if (const Array* array = stored->get_if<Array>()) {
      Array floats;
      try {
        floats = array->cast(DType::F64);
      } catch (ArrayError& error) {
        throw convert_error(InterpreterError(std::move(error)), at);
      }
      context_.set_variable(key, Value(std::move(floats)));
    } else {
      const HotArray& hot = *stored->get_if<HotArray>();
      HotArray floats;
      floats.values_f.assign(hot.values_i.begin(), hot.values_i.end());
      floats.dtype = DType::F64;
      floats.device = hot.device;
      context_.set_variable(key, Value(std::move(floats)));
    }
  }
  // Any conversion above stored a new value; look it up again.
  if (converted) stored = context_.get_variable(key);

  // The element to store.
  Value element = std::move(value);
  if (const bool* flag = element.get_if<bool>()) {
    element = Value(static_cast<std::int64_t>(*flag ? 1 : 0));
  } else if (element.is_null()) {
    element = Value(std::numeric_limits<double>::quiet_NaN());
  } else if (holds_integer_elements(*stored)) {
    if (std::optional<std::int64_t> whole = whole_integer(element)) element = Value(*whole);
  }

  // Its position.
  std::size_t position = 0;
  const Array* array = stored->get_if<Array>();
  if (array != nullptr) {
    if (array->rank() == 0)
      throw type_error("Only a single series can be subscripted bar by bar", std::nullopt, at);
    position = subscript_position(index, array->shape().last_dim(), at);
  } else if (const HotArray* hot = stored->get_if<HotArray>()) {
    position = subscript_position(index, editable_length(*hot), at);
  } else if (const auto* integer = index.get_if<std::int64_t>(); integer != nullptr && *integer >= 0) {
    position = static_cast<std::size_t>(*integer);
  } else if (const auto* number = index.get_if<double>(); number != nullptr && *number >= 0.0) {
    position = *number >= 1.8446744073709552e19 ? std::numeric_limits<std::size_t>::max()
                                                : static_cast<std::size_t>(*number);
  } else {
    throw type_error("Index must be a non-negative number", std::nullopt, at);
  }

  if (array == nullptr || array->rank() == 1) {
    try {
      context_.set_array_variable_at_index(key, position, element);
    } catch (InterpreterError& error) {
      throw convert_error(std::move(error), target_expression.location);
    }
    return;
  }

  // Arrays of higher rank (a single series of a batch) are rebuilt whole.
  std::vector<double> values = series_values(*array, at);
  if (const auto* integer = element.get_if<std::int64_t>()) {
    values[position] = static_cast<double>(*integer);
  } else if (const auto* number = element.get_if<double>()) {
    values[position] = *number;
  } else {
    values[position] = std::numeric_limits<double>::quiet_NaN();
  }
  Array rebuilt;
  try {
    rebuilt = Array::from_vector(std::move(values)).reshape(array->shape());
  } catch (ArrayError& error) {
    throw convert_error(InterpreterError(std::move(error)), at);
  }
  context_.set_variable(name, Value(std::move(rebuilt)));
}

void ZirInterpreter::assign_reserved_element(ReservedVariable variable, const Value& index, const Value& value,
                                             const Location& location) {
  double number = 0.0;
  if (const auto* integer = value.get_if<std::int64_t>()) {
    number = static_cast<double>(*integer);
  } else if (const auto* real = value.get_if<double>()) {
    number = *real;
  } else if (const auto* flag = value.get_if<bool>()) {
    number = *flag ? 1.0 : 0.0;
  } else if (value.is_null()) {
    number = std::numeric_limits<double>::quiet_NaN();
  } else {
    throw type_error("Only a number can be stored in an array element", std::nullopt, location);
  }

  Value current;
  try {
    current = context_.script_reserved_variable(variable);
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), location);
  }
  Array array;
  if (const Array* existing = current.get_if<Array>()) {
    array = *existing;
  } else if (current.is(ValueKind::Integer) || current.is(ValueKind::Double) || current.is(ValueKind::Boolean) ||
             current.is_null()) {
    const double fill = current.is_null() ? 0.0
                        : current.get_if<bool>() ? (*current.get_if<bool>() ? 1.0 : 0.0)
                                                 : current.to_double();
    array = bars_filled_with(fill);
  } else {
    throw type_error("This variable cannot be subscripted", std::nullopt, location);
  }

  std::vector<double> values = series_values(array, location);
  const std::size_t position = subscript_position(index, values.size(), location);
  values[position] = number;
  Array rebuilt;
  try {
    rebuilt = Array::from_vector(std::move(values)).reshape(array.shape());
  } catch (ArrayError& error) {
    throw convert_error(InterpreterError(std::move(error)), location);
  }
  try {
    context_.set_reserved_variable(variable, Value(std::move(rebuilt)));
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), location);
  }
}

}  // namespace zir
