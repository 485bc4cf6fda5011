// LINREGSLOPE, LINREGINTERCEPT, LINEARREG, TSF and STDERR: the least-squares
// line through each bar's window (array, period), fitted row by row for any
// rank (every leading position is its own series). f32 arrays are fitted in
// single precision, f64 in double, i64 as doubles.
#include <memory>

#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/statistics/statistics_handlers.h"
#include "zir/functions/statistics/window_statistics.h"

namespace zir {
namespace regression_handler_detail {

enum class LineValue : std::uint8_t { Slope, Intercept, Current, Forecast };

struct LineCall {
  Array series;  // f32 or f64
  std::uint64_t period;
};

LineCall read_line_call(std::span<const Value> arguments, std::string_view function) {
  if (arguments.size() != 2) throw InterpreterError::invalid_args(std::string(function), "Expected (Array, Integer)");
  const std::uint64_t period = stats::period_argument(arguments[1], function);
  const Array& x = stats::first_array(arguments[0], function);
  return {x, period};
}

// The working precision of an accepted element type; the others have no
// form here (an array error, which the evaluator retries as f64).
Array working_series(const Array& x) {
  switch (x.dtype()) {
    case DType::F32:
    case DType::F64: return x;
    case DType::I64: return x.cast(DType::F64);
    default:
      throw ArrayError(ArrayErrorKind::UnsupportedDType,
                       "linear regression has no form for " + std::string(dtype_name(x.dtype())) + " arrays");
  }
}

template <class T>
Array line_rows(const Array& x, std::uint64_t period, LineValue what) {
  const SeriesRows layout = SeriesRows::of(x.shape());
  const std::span<const T> values = x.values<T>();
  ArrayBuilder<T> out(x.shape());
  // The line's other half, rewritten for every row.
  const std::unique_ptr<T[]> scratch = std::make_unique_for_overwrite<T[]>(layout.bars);
  const std::span<T> other(scratch.get(), layout.bars);
  // Positions p - 1 and p, as numbers of the working precision.
  const T current = static_cast<T>(period - 1);
  const T forecast = static_cast<T>(period);
  for (std::size_t r = 0; r < layout.rows; ++r) {
    const std::span<T> row = out.values().subspan(r * layout.bars, layout.bars);
    const std::span<const T> input = values.subspan(r * layout.bars, layout.bars);
    if (what == LineValue::Intercept) {
      stats::linear_regression<T>(input, period, other, row);
      continue;
    }
    stats::linear_regression<T>(input, period, row, other);
    if (what == LineValue::Slope) continue;
    const T at = what == LineValue::Current ? current : forecast;
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = other[i] + row[i] * at;
  }
  return std::move(out).build();
}

Value line_value(std::span<const Value> arguments, std::string_view function, LineValue what) {
  const LineCall call = read_line_call(arguments, function);
  const Array x = working_series(call.series);
  if (x.dtype() == DType::F32) return Value(line_rows<float>(x, call.period, what));
  return Value(line_rows<double>(x, call.period, what));
}

template <class T>
Array standard_error_rows(const Array& x, std::uint64_t period) {
  const SeriesRows layout = SeriesRows::of(x.shape());
  const std::span<const T> values = x.values<T>();
  ArrayBuilder<T> out(x.shape());
  for (std::size_t r = 0; r < layout.rows; ++r) {
    stats::window_standard_error<T>(values.subspan(r * layout.bars, layout.bars), period,
                                    out.values().subspan(r * layout.bars, layout.bars));
  }
  return std::move(out).build();
}

}  // namespace regression_handler_detail

Value handle_linregslope(CallContext&, std::span<const Value> arguments) {
  return regression_handler_detail::line_value(arguments, "LINREGSLOPE", regression_handler_detail::LineValue::Slope);
}

Value handle_linregintercept(CallContext&, std::span<const Value> arguments) {
  return regression_handler_detail::line_value(arguments, "LINREGINTERCEPT", regression_handler_detail::LineValue::Intercept);
}

Value handle_linearreg(CallContext&, std::span<const Value> arguments) {
  return regression_handler_detail::line_value(arguments, "LINEARREG", regression_handler_detail::LineValue::Current);
}

Value handle_tsf(CallContext&, std::span<const Value> arguments) {
  return regression_handler_detail::line_value(arguments, "TSF", regression_handler_detail::LineValue::Forecast);
}

Value handle_stderr(CallContext&, std::span<const Value> arguments) {
  constexpr std::string_view kName = "STDERR";
  const regression_handler_detail::LineCall call = regression_handler_detail::read_line_call(arguments, kName);
  stats::require_statistic_dtype(call.series, kName);
  const Array x = call.series.dtype() == DType::I64 ? call.series.cast(DType::F64) : call.series;
  if (x.dtype() == DType::F32) return Value(regression_handler_detail::standard_error_rows<float>(x, call.period));
  return Value(regression_handler_detail::standard_error_rows<double>(x, call.period));
}

}  // namespace zir
