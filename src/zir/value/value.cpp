/*
 * Turns values into diagnostic text and unwraps them into plain C++ types. Both public debug forms
 * start an empty string and hand it to one recursive writer, which appends in place and calls
 * itself for tuple elements. The typed accessors ask the variant for one alternative and throw
 * when it holds another, so they leave the value as it was.
 */
#include "zir/value/value.h"

#include "common/codec/debug_writer.h"
#include "common/float_text.h"
#include "zir/error/interpreter_error.h"
#include "zir/value/zir_object.h"

namespace zir {

namespace {

// The separator goes before every item except the first, so no items give "[]" and 1 and 2 give
// "[1, 2]". The callback must append to the string it is passed, since nothing it returns is used.
template <class T, class Append>
void append_list(std::string& out, const std::vector<T>& items, Append append) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append(out, items[i]);
  }
  out += ']';
}

void append_debug(std::string& out, const Value& value);

// A null handle is accepted and printed. When the lock is obtained, the guard lives until the end
// of the if statement, so the object stays locked while its text is built.
void append_object_debug(std::string& out, const ObjectHandle& handle) {
  if (!handle) {
    out += "<none>";
    return;
  }
  // The debug form may be asked for while the object is busy (a log line
  // written from inside one of its methods): never wait for the lock.
  if (auto guard = handle->try_lock()) {
    out += (*guard)->debug_string();
  } else {
    out += "<locked>";
  }
}

void append_debug(std::string& out, const Value& value) {
  const Value::Storage& storage = value.storage();
  // The name is written for every kind before the switch adds a payload, which is why Null needs
  // no more than its empty case. The std::get calls below rely on kind() being the variant index:
  // if the enum and Storage orders diverged, they would throw std::bad_variant_access.
  out += value_kind_name(value.kind());
  switch (value.kind()) {
    case ValueKind::Integer:
      out += '(';
      out += std::to_string(std::get<std::int64_t>(storage));
      out += ')';
      break;
    case ValueKind::Double:
      out += '(';
      quenlor::append_float_text(out, std::get<double>(storage));
      out += ')';
      break;
    case ValueKind::String:
      out += '(';
      quenlor::codec::append_debug_text(out, std::get<std::string>(storage));
      out += ')';
      break;
    case ValueKind::Boolean:
      out += std::get<bool>(storage) ? "(true)" : "(false)";
      break;
    case ValueKind::Array:
      out += '(';
      out += std::get<Array>(storage).debug_string();
      out += ')';
      break;
    case ValueKind::HotArray: {
      const HotArray& hot = std::get<HotArray>(storage);
      out += " { values_f: ";
      append_list(out, hot.values_f, [](std::string& o, double v) { quenlor::append_float_text(o, v); });
      out += ", values_i: ";
      append_list(out, hot.values_i, [](std::string& o, std::int64_t v) { o += std::to_string(v); });
      out += ", dtype: ";
      out += dtype_name(hot.dtype);
      out += ", device: ";
      out += device_name(hot.device);
      out += " }";
      break;
    }
    case ValueKind::Tuple:
      out += '(';
      // Recurses once per nesting level, so a tuple holding 1 and a tuple of Null gives
      // Tuple([Integer(1), Tuple([Null])]).
      append_list(out, std::get<Tuple>(storage), [](std::string& o, const Value& v) { append_debug(o, v); });
      out += ')';
      break;
    case ValueKind::Object:
      out += '(';
      append_object_debug(out, std::get<ObjectHandle>(storage));
      out += ')';
      break;
    case ValueKind::ObjectRef:
      out += '(';
      // Prints the key alone; the object it names is not looked up, so no lock is involved.
      quenlor::codec::append_debug_text(out, std::get<ObjectRef>(storage).key);
      out += ')';
      break;
    case ValueKind::Null:
      break;
  }
}

}  // namespace

std::string_view value_kind_name(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Integer: return "Integer";
    case ValueKind::Double: return "Double";
    case ValueKind::String: return "String";
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::Array: return "Array";
    case ValueKind::HotArray: return "HotArray";
    case ValueKind::Tuple: return "Tuple";
    case ValueKind::Object: return "Object";
    case ValueKind::ObjectRef: return "ObjectRef";
    case ValueKind::Null: return "Null";
  }
  // Reached only for a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new kind has no name here.
  return "?";
}

Array Value::to_array() const {
  if (const Array* array = get_if<Array>()) return *array;
  throw InterpreterError::runtime("Cannot convert to array");
}

// All or nothing: the first element that is not an Array throws, and the arrays gathered so far
// are released with the local vector.
std::vector<Array> Value::to_arrays() const {
  const Tuple* tuple = get_if<Tuple>();
  if (tuple == nullptr) throw InterpreterError::runtime("Cannot convert to array");
  std::vector<Array> arrays;
  arrays.reserve(tuple->size());
  for (const Value& element : *tuple) {
    const Array* array = element.get_if<Array>();
    if (array == nullptr) throw InterpreterError::runtime("Cannot convert to array");
    arrays.push_back(*array);
  }
  return arrays;
}

double Value::to_double() const {
  // Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes 9007199254740992.
  if (const auto* integer = get_if<std::int64_t>()) return static_cast<double>(*integer);
  if (const auto* real = get_if<double>()) return *real;
  throw InterpreterError::runtime("Cannot convert to double");
}

std::string Value::to_string() const {
  if (const auto* text = get_if<std::string>()) return *text;
  throw InterpreterError::runtime("Cannot convert to string");
}

std::string Value::debug_string() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

std::string debug_string(std::span<const Value> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    append_debug(out, values[i]);
  }
  out += ']';
  return out;
}

// For the arguments 2.5, true and 4 the result is 0 and 2. Numbers inside a tuple or an array are
// not looked at, and no match gives an empty vector.
std::vector<std::size_t> numeric_argument_positions(std::span<const Value> arguments) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const ValueKind kind = arguments[i].kind();
    if (kind == ValueKind::Integer || kind == ValueKind::Double) positions.push_back(i);
  }
  return positions;
}

}  // namespace zir
