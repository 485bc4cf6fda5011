/*
 * Turns bad arguments into uniform errors and folds array shapes into rows and bars. The checks
 * that refuse go through refuse_arguments, which throws, so code after them can rely on the
 * condition; the optional-returning readers leave a wrong kind to the caller.
 */
#include "zir/functions/conventions.h"

#include "common/float_text.h"

namespace zir {

std::string_view dtype_label(DType dtype) noexcept {
  switch (dtype) {
    case DType::U8: return "U8";
    case DType::U32: return "U32";
    case DType::I64: return "I64";
    case DType::BF16: return "BF16";
    case DType::F16: return "F16";
    case DType::F32: return "F32";
    case DType::F64: return "F64";
  }
  // Reached only by a value outside the listed enumerators.
  return "?";
}

InterpreterError unsupported_data_type(std::string_view label, DType dtype) {
  return InterpreterError::invalid_args(std::string(label), "Unsupported data type: " + std::string(dtype_label(dtype)));
}

void refuse_arguments(std::string_view label, std::string_view message) {
  throw InterpreterError::invalid_args(std::string(label), std::string(message));
}

std::string whole_number_message(std::string_view name, double value) {
  std::string message(name);
  message += " must be a whole number, got ";
  quenlor::append_plain_float_text(message, value);
  return message;
}

std::optional<std::int64_t> whole_number_argument(const Value& value, std::string_view label, std::string_view name) {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return *integer;
  if (const double* number = value.get_if<double>()) {
    // The finiteness test is needed because truncating an infinity gives it back unchanged. Thus
    // 3.5 is refused here, while 3.0 falls through to the empty result.
    if (!std::isfinite(*number) || std::trunc(*number) != *number) {
      refuse_arguments(label, whole_number_message(name, *number));
    }
  }
  return std::nullopt;
}

// Integers beyond 2^53 in magnitude may be rounded by the conversion.
std::optional<double> number_argument(const Value& value) noexcept {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return static_cast<double>(*integer);
  if (const double* number = value.get_if<double>()) return *number;
  return std::nullopt;
}

void require_argument_count(std::span<const Value> arguments, std::size_t min, std::size_t max,
                            std::string_view label, std::string_view message) {
  if (arguments.size() < min || arguments.size() > max) refuse_arguments(label, message);
}

void require_same_dimensions(const Array& a, const Array& b, std::string_view label) {
  if (!(a.shape() == b.shape())) refuse_arguments(label, "Arrays must have the same dimensions");
}

// A 2 x 3 x 100 shape gives 6 rows of 100 bars with batch set.
SeriesRows SeriesRows::of(const Shape& shape) noexcept {
  SeriesRows rows;
  if (shape.rank() == 0) {
    rows.bars = 1;
    return rows;
  }
  rows.bars = shape.last_dim();
  rows.batch = shape.rank() >= 2;
  // Stops before the last dimension, so rank 1 keeps the initial single row; a zero among the
  // leading dimensions gives no rows.
  for (std::size_t d = 0; d + 1 < shape.rank(); ++d) rows.rows *= shape.dims()[d];
  return rows;
}

}  // namespace zir
