// Argument readers shared by the statistics handlers.
#include <cctype>

#include "zir/error/interpreter_error.h"
#include "zir/functions/statistics/statistics_handlers.h"

namespace zir::stats {

std::uint64_t period_argument(const Value& value, std::string_view function) {
  const std::int64_t* period = value.get_if<std::int64_t>();
  if (period == nullptr || *period < 1)
    throw InterpreterError::invalid_args(std::string(function), "Period must be a positive integer");
  return static_cast<std::uint64_t>(*period);
}

const Array& first_array(const Value& value, std::string_view function) {
  const Array* array = value.get_if<Array>();
  if (array == nullptr) throw InterpreterError::invalid_args(std::string(function), "First argument must be an array");
  return *array;
}

std::string printed_dtype_name(DType dtype) {
  std::string name(dtype_name(dtype));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

void require_statistic_dtype(const Array& array, std::string_view function) {
  const DType dtype = array.dtype();
  if (dtype == DType::I64 || dtype == DType::F32 || dtype == DType::F64) return;
  throw InterpreterError::invalid_args(std::string(function), "Unsupported data type: " + printed_dtype_name(dtype));
}

bool flag_argument(const Value& value) {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return *integer != 0;
  if (const double* number = value.get_if<double>()) return *number != 0;
  if (const bool* flag = value.get_if<bool>()) return *flag;
  return true;
}

RowLayout rows_of(const Array& array) {
  if (array.rank() == 0)
    throw ArrayError(ArrayErrorKind::InvalidArgument, "expected an array with a bars dimension, got shape []");
  RowLayout layout{1, array.shape().last_dim()};
  for (std::size_t d = 0; d + 1 < array.rank(); ++d) layout.rows *= array.dim(d);
  return layout;
}

}  // namespace zir::stats
