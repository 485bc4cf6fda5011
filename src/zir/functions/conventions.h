#pragma once
// What every built-in family shares: how arguments are checked and refused,
// how the per-bar arrays of one ticker (1-D) and of a ticker batch (2-D,
// tickers x bars) are walked row by row, element types and their printed
// names, missing values and the truth of a bar.
//
// Arguments
//   A handler checks, in this order, and the first failing check decides
//   the message: the count; the kind of every argument (an array must be an
//   Array; a count, period or offset must be an Integer unless the family
//   says otherwise: whole Doubles come back as Integers through the call
//   protocol's retry, zir/functions/call_protocol.h); that arrays combined
//   bar by bar have identical dimensions (a 1-D array is never broadcast
//   against a 2-D one); then the values (a positive period ...). Argument
//   problems are InterpreterError::invalid_args(label, message), shown as
//   "Invalid arguments for function {label}: {message}"; only that kind
//   reaches every retry of the call protocol.
//
// Arrays
//   Bars lie along the last dimension. Every other dimension folds into
//   rows: a rank-1 array is one series, a rank-2 array one row per ticker,
//   a rank-3 array its first two dimensions' product of rows. Rows never
//   influence each other; a per-bar result has the first array argument's
//   dimensions. A rank-0 array is a series of one bar.
//
// Element types
//   U8 (flags), U32 and I64 (counts), F32 and F64 (prices). BF16 and F16 are
//   names only. Boolean results are U8 0/1. A float bar without a value is
//   NaN; integer arrays have no missing value and take 0 where one is
//   needed (missing_value).
//
// Truth
//   A bar is true when it is not 0; the signal kernels read bars as doubles,
//   so NaN is true there (bar_is_true). IIf reads a float condition as
//   |c| > 0, so NaN is false there (condition_is_true).
//
// Errors: the helpers that refuse throw InterpreterError (its
// InvalidFunctionArguments variant with the caller's label, or its
// TensorError variant for a failing array operation); the texts are at each
// helper.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zir/array/array.h"
#include "zir/error/interpreter_error.h"
#include "zir/value/value.h"

namespace zir {

// --- Element types ---------------------------------------------------------------

// The printed name of an element type, as messages show it: "U8", "U32",
// "I64", "BF16", "F16", "F32", "F64".
std::string_view dtype_label(DType dtype) noexcept;

// What a bar without a value holds: NaN in float arrays, 0 in integer ones.
constexpr double missing_value(DType dtype) noexcept {
  return is_float(dtype) ? std::numeric_limits<double>::quiet_NaN() : 0.0;
}

// A double as element type T by the array library's cast rule: to an
// integer type truncated toward zero and saturated, NaN giving 0; to f32 the
// nearest value, beyond its range +-infinity.
template <StoredElement T>
constexpr T element_from_f64(double value) noexcept {
  if constexpr (std::is_same_v<T, double>) {
    return value;
  } else if constexpr (std::is_same_v<T, float>) {
    constexpr double overflow = 340282356779733661637539395458142568448.0;  // halfway to 2^128
    if (value >= overflow) return std::numeric_limits<float>::infinity();
    if (value <= -overflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
  } else {
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double past_max = std::is_same_v<T, std::int64_t>
                                    ? 9223372036854775808.0
                                    : static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (value != value) return T{0};
    if (value <= lowest) return std::numeric_limits<T>::min();
    if (value >= past_max) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
  }
}

// Calls f(T{}) with T the stored element type of `dtype`. BF16 and F16 throw
// InterpreterError invalid_args(label, unsupported_message).
template <class F>
decltype(auto) visit_element_type(DType dtype, std::string_view label, std::string_view unsupported_message,
                                  F&& f) {
  switch (dtype) {
    case DType::U8: return f(std::uint8_t{});
    case DType::U32: return f(std::uint32_t{});
    case DType::I64: return f(std::int64_t{});
    case DType::F32: return f(float{});
    case DType::F64: return f(double{});
    case DType::BF16:
    case DType::F16: break;
  }
  throw InterpreterError::invalid_args(std::string(label), std::string(unsupported_message));
}

// The refusal of an element type a handler has no kernel for:
// "Unsupported data type: {printed name}".
InterpreterError unsupported_data_type(std::string_view label, DType dtype);

// --- Truth -----------------------------------------------------------------------

// A bar of a signal kernel: not 0 (NaN is true).
constexpr bool bar_is_true(double value) noexcept { return value != 0.0; }
// A float condition of IIf: |c| > 0 (NaN is false).
inline bool condition_is_true(double value) noexcept { return std::fabs(value) > 0.0; }

// --- Argument checks -------------------------------------------------------------

// InterpreterError::invalid_args(label, message), thrown.
[[noreturn]] void refuse_arguments(std::string_view label, std::string_view message);

// The argument's array, or null when it is not an Array.
inline const Array* array_argument(const Value& value) noexcept { return value.get_if<Array>(); }
// The argument's Integer, or nothing (a Double is not an Integer here).
inline std::optional<std::int64_t> integer_argument(const Value& value) noexcept {
  if (const std::int64_t* integer = value.get_if<std::int64_t>()) return *integer;
  return std::nullopt;
}

// Doubles the call protocol retries as Integers: whole, below 1e15 in
// magnitude.
inline constexpr double kWholeNumberLimit = 1e15;
inline bool retried_as_integer(double value) noexcept {
  return std::fabs(value) < kWholeNumberLimit && std::trunc(value) == value;
}

// "{name} must be a whole number, got {value}": the refusal of a Double no
// retry makes whole (a fraction, NaN or an infinity), the value in its
// shortest text.
std::string whole_number_message(std::string_view name, double value);

// An argument that must be a whole number, named `name` in messages: its
// Integer, or nothing for a value of another kind (a whole Double comes back
// as an Integer through the call protocol's retry). A Double with a fraction
// (or NaN or an infinity) is refused at once under `label` with
// whole_number_message, so that when no retry succeeds the message names
// the argument and its value instead of the expected kinds.
std::optional<std::int64_t> whole_number_argument(const Value& value, std::string_view label, std::string_view name);
// An Integer or a Double as a double, or nothing.
std::optional<double> number_argument(const Value& value) noexcept;

// Refuses (label, message) unless min <= count <= max.
void require_argument_count(std::span<const Value> arguments, std::size_t min, std::size_t max,
                            std::string_view label, std::string_view message);

// Refuses (label, "Arrays must have the same dimensions") unless the two
// arrays' dimension lists are identical.
void require_same_dimensions(const Array& a, const Array& b, std::string_view label);

// --- Rows ---------------------------------------------------------------------------

// An array seen as rows x bars (see "Arrays" above).
struct SeriesRows {
  std::size_t rows = 1;
  std::size_t bars = 0;
  bool batch = false;  // rank 2 or more: one row per ticker

  static SeriesRows of(const Shape& shape) noexcept;
  std::size_t elements() const noexcept { return rows * bars; }
};

// Row r of a row-major rows x bars buffer.
template <class T>
std::span<T> row_of(std::span<T> all, const SeriesRows& rows, std::size_t r) noexcept {
  return all.subspan(r * rows.bars, rows.bars);
}

// The elements as f64: the array's own buffer when it holds f64, else a
// converted copy that this object keeps alive. BF16 and F16 throw the array
// library's error.
class F64Elements {
 public:
  explicit F64Elements(const Array& array) : array_(array.cast(DType::F64)) {}
  std::span<const double> values() const { return array_.values<double>(); }
  const Array& array() const noexcept { return array_; }

 private:
  Array array_;
};

// A new array of `shape` and element type T whose row r (rows x bars as
// SeriesRows::of(shape) gives them) is written by kernel(r, out_row). The
// rows are computed one after another; the kernel must write every element
// of its row.
template <StoredElement T, class Kernel>
Array build_rows(const Shape& shape, Kernel&& kernel) {
  const SeriesRows rows = SeriesRows::of(shape);
  ArrayBuilder<T> out(shape);
  const std::span<T> all = out.values();
  for (std::size_t r = 0; r < rows.rows; ++r) kernel(r, row_of(all, rows, r));
  return std::move(out).build();
}

}  // namespace zir
