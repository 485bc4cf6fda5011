// Script objects: `new Backtester()`, property reads and writes, method
// calls. A script holds only an ObjectRef (the key of the object in the
// context); every access looks the object up again and holds its lock for
// that one operation.
#include <string>
#include <utility>

#include "zir/interpreter/interpreter.h"
#include "zir/value/zir_object.h"

namespace zir {

Value ZirInterpreter::eval_object_creation(const std::string& class_name, const ExpressionList& arguments,
                                           const Location& location) {
  if (class_name != "Backtester") throw ZirError::unknown_class(class_name, location, get_source_line(location));
  if (!arguments.empty())
    throw ZirError::invalid_function_args("Backtester constructor", "Invalid arguments", location,
                                          get_source_line(location));
  const BacktesterFactory factory = services_.backtester != nullptr ? services_.backtester : backtester_factory();
  if (factory == nullptr) throw runtime("No backtester is available in this program", std::nullopt, location);
  std::unique_ptr<ZirObject> object;
  try {
    object = factory(context_);
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), location);
  }
  if (!object) throw runtime("No backtester is available in this program", std::nullopt, location);
  return Value(ObjectRef{context_.variables().store_object(make_shared_object(std::move(object)))});
}

// A new object handed out by value is filed at once; the script gets its key.
Value ZirInterpreter::adopt_object_result(Value result) {
  if (const ObjectHandle* object = result.get_if<ObjectHandle>())
    return Value(ObjectRef{context_.variables().store_object(*object)});
  return result;
}

Value ZirInterpreter::read_property(const Value& object, const std::string& property, const Location& location) {
  if (object.is_null()) return Value::null();  // a property of no object is no error
  const ObjectRef* reference = object.get_if<ObjectRef>();
  if (reference == nullptr) throw type_error("Expected object reference or null", std::nullopt, location);
  const ObjectHandle stored = context_.variables().get_object(reference->key);
  if (!stored) throw runtime("Object not found", std::nullopt, location);
  Value result;
  try {
    result = stored->lock()->get_property(property);
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), location);
  }
  return adopt_object_result(std::move(result));
}

Value ZirInterpreter::eval_property_access(const Expression& object, const std::string& property) {
  const Value value = eval(object);
  return read_property(value, property, object.location);
}

Value ZirInterpreter::eval_method_call(const Expression& object, const std::string& method,
                                       const ExpressionList& arguments) {
  std::vector<Value> values = eval_arguments(arguments);
  const Value target = eval(object);
  const Location& location = object.location;
  if (target.is_null()) return Value::null();
  const ObjectRef* reference = target.get_if<ObjectRef>();
  if (reference == nullptr) throw type_error("Expected object reference or null", std::nullopt, location);
  const ObjectHandle stored = context_.variables().get_object(reference->key);
  if (!stored) throw runtime("Object not found", std::nullopt, location);
  Value result;
  try {
    result = stored->lock()->call_method(context_, method, std::move(values));
  } catch (InterpreterError& error) {
    throw convert_error(std::move(error), location);
  }
  return adopt_object_result(std::move(result));
}

}  // namespace zir
