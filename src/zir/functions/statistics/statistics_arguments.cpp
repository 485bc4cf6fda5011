// Argument readers shared by the statistics handlers.
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/statistics/statistics_handlers.h"

namespace zir::stats {

// These readers turn a handler's loosely typed arguments into checked values for the statistics
// family. Bad periods, non-arrays and unsupported element types throw under the calling function's
// name, while flags are read without failing.
std::uint64_t period_argument(const Value& value, std::string_view function) {
  const std::optional<std::int64_t> period = whole_number_argument(value, function, "period");
  if (!period || *period < 1)
    throw InterpreterError::invalid_args(std::string(function), "Period must be a positive integer");
  // The check above must come first: converted to unsigned, -1 would become 2^64 - 1, a huge
  // period.
  return static_cast<std::uint64_t>(*period);
}

const Array& first_array(const Value& value, std::string_view function) {
  const Array* array = value.get_if<Array>();
  if (array == nullptr) throw InterpreterError::invalid_args(std::string(function), "First argument must be an array");
  return *array;
}

void require_statistic_dtype(const Array& array, std::string_view function) {
  const DType dtype = array.dtype();
  if (dtype == DType::I64 || dtype == DType::F32 || dtype == DType::F64) return;
  throw unsupported_data_type(function, dtype);
}

bool flag_argument(const Value& value) {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return *integer != 0;
  // NaN compares unequal to 0 and so reads as true; -0.0 reads as false.
  if (const double* number = value.get_if<double>()) return *number != 0;
  if (const bool* flag = value.get_if<bool>()) return *flag;
  return true;
}

}  // namespace zir::stats
