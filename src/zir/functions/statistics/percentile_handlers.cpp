// MEDIAN(array, period) and PERCENTILE(array, period, rank): the value at a
// rank of each window's sorted values, in the input's element type. Every
// ticker row of a batch is its own series.
#include <cmath>

#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/statistics/statistics_handlers.h"
#include "zir/functions/statistics/window_statistics.h"

namespace zir {
namespace percentile_detail {

// T has to be the array's own element type, because values<T>() reads the elements without
// converting them; percentile_of picks the matching instantiation.
template <class T>
Array percentile_rows(const Array& x, std::uint64_t period, double rank) {
  const SeriesRows layout = SeriesRows::of(x.shape());
  const std::span<const T> values = x.values<T>();
  ArrayBuilder<T> out(x.shape());
  // Input and output are cut at the same offsets, so no window reaches into a neighbouring row:
  // with 5 bars per row, row 1 covers elements 5 to 9.
  for (std::size_t r = 0; r < layout.rows; ++r) {
    stats::window_percentile<T>(values.subspan(r * layout.bars, layout.bars), period, rank,
                                out.values().subspan(r * layout.bars, layout.bars));
  }
  return std::move(out).build();
}

// Shared end of both handlers; rank is a percentage that the caller has already settled, as it is
// not checked here.
Value percentile_of(const Value& array, std::uint64_t period, double rank, std::string_view function) {
  const Array& x = stats::first_array(array, function);
  stats::require_statistic_dtype(x, function);
  switch (x.dtype()) {
    case DType::I64: return Value(percentile_rows<std::int64_t>(x, period, rank));
    case DType::F32: return Value(percentile_rows<float>(x, period, rank));
    // Whatever passes the type check and is neither I64 nor F32 is read as double without a cast,
    // so accepting another element type there needs its own case here.
    default: return Value(percentile_rows<double>(x, period, rank));
  }
}

}  // namespace percentile_detail

Value handle_median(CallContext&, std::span<const Value> arguments) {
  constexpr std::string_view kName = "MEDIAN";
  if (arguments.size() != 2) throw InterpreterError::invalid_args(std::string(kName), "Expected (Array, Integer)");
  const std::uint64_t period = stats::period_argument(arguments[1], kName);
  // The median is the 50th percentile, so both functions share one window routine.
  return percentile_detail::percentile_of(arguments[0], period, 50.0, kName);
}

Value handle_percentile(CallContext&, std::span<const Value> arguments) {
  constexpr std::string_view kName = "PERCENTILE";
  if (arguments.size() != 3)
    throw InterpreterError::invalid_args(std::string(kName), "Expected (Array, Integer, Number)");
  const std::uint64_t period = stats::period_argument(arguments[1], kName);
  double rank = 0;
  // An integer and a double are separate kinds of value, so a rank of 25 and one of 25.0 take
  // different branches.
  if (const std::int64_t* integer = arguments[2].get_if<std::int64_t>()) {
    rank = static_cast<double>(*integer);
  } else if (const double* number = arguments[2].get_if<double>()) {
    rank = *number;
  } else {
    throw InterpreterError::invalid_args(std::string(kName), "Rank must be a number between 0 and 100");
  }
  // Written as a negated range test so that NaN, which fails every comparison, is refused too; 0
  // and 100 themselves pass.
  if (!(rank >= 0.0 && rank <= 100.0))
    throw InterpreterError::invalid_args(std::string(kName), "Rank must be between 0 and 100");
  return percentile_detail::percentile_of(arguments[0], period, rank, kName);
}

}  // namespace zir
