// Lookup: a bar position by date; BeginValue and EndValue: the first and the
// last value of an array.
#include <vector>

#include "zir/context/bar_columns.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/datetime/datetime_handlers.h"

namespace zir::datetime_fns {
namespace {

// The element at `index` of the first dimension, read as one value.
Value edge_value(std::span<const Value> arguments, const char* name, bool last) {
  if (arguments.size() != 1) throw InterpreterError::invalid_args(name, "Expected (array)");
  const Value& x = arguments[0];
  if (x.is(ValueKind::Integer) || x.is(ValueKind::Double)) return x;
  const Array* array = x.get_if<Array>();
  if (array == nullptr) throw InterpreterError::invalid_args(name, "Expected array or number");
  if (array->rank() == 0 || array->shape().last_dim() == 0) return Value::null();
  // The element type decides before any element is read.
  const DType dtype = array->dtype();
  if (dtype != DType::U8 && dtype != DType::I64 && dtype != DType::F32 && dtype != DType::F64)
    throw InterpreterError(InterpreterError::TypeError{"Unsupported array type"});
  // Taken along the first dimension: a bar array gives its first or last
  // bar; a ticker batch is not a single value (the array library says so).
  const std::size_t index = last ? array->shape().last_dim() - 1 : 0;
  const Array element = array->row(index);
  if (is_integer(dtype)) return Value(element.scalar_i64());
  return Value(element.scalar_f64());
}

}  // namespace

std::span<const std::int64_t> read_i64_vector(const Array& array) {
  if (array.rank() != 1)
    throw ArrayError(ArrayErrorKind::ShapeMismatch,
                     "expected a one-dimensional array, got shape " + array.shape().to_string());
  return array.values<std::int64_t>();
}

Value handle_beginvalue(CallContext&, std::span<const Value> arguments) {
  return edge_value(arguments, "BeginValue", false);
}

Value handle_endvalue(CallContext&, std::span<const Value> arguments) {
  return edge_value(arguments, "EndValue", true);
}

Value handle_lookup(CallContext& call, std::span<const Value> arguments) {
  if (arguments.empty() || arguments.size() > 2)
    throw InterpreterError::invalid_args("Lookup", "Expected (datetime, [mode])");
  (void)whole_number_argument(arguments[0], "Lookup", "datetime");
  const std::int64_t* target = arguments[0].get_if<std::int64_t>();
  if (target == nullptr) throw InterpreterError::invalid_args("Lookup", "DateTime must be integer timestamp");
  // A mode of any other kind (1.0, a text) silently means an exact match.
  std::int64_t mode = 0;
  if (arguments.size() == 2)
    if (const std::int64_t* given = arguments[1].get_if<std::int64_t>()) mode = *given;

  // The search list: every bar date in row order, empty slots left out, so
  // leading empty slots shift the positions.
  const Array& dates = call.data().require_data("No current ticker data").dates;
  std::vector<std::int64_t> list;
  list.reserve(dates.element_count());
  for (const std::int64_t v : dates.values<std::int64_t>())
    if (v != 0) list.push_back(v);
  const std::int64_t t = *target;

  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == t) return Value(static_cast<std::int64_t>(i));

  const std::size_t n = list.size();
  switch (mode) {
    case 0: return Value::null();
    case 1:
    case 2:
      for (std::size_t i = 0; i < n; ++i) {
        if (list[i] > t) {
          if (mode == 2 && i == 0) return Value::null();  // t lies before the first date
          return Value(static_cast<std::int64_t>(i));
        }
      }
      return Value::null();
    case -1:
    case -2:
      for (std::size_t i = n; i-- > 0;) {
        if (list[i] < t) {
          if (mode == -2 && i == n - 1) return Value::null();  // t lies after the last date
          return Value(static_cast<std::int64_t>(i));
        }
      }
      return Value::null();
    default:
      throw InterpreterError::invalid_args("Lookup", "Invalid mode (must be -2, -1, 0, 1, or 2)");
  }
}

}  // namespace zir::datetime_fns
