// STDEV(array, period [, population]): rolling standard deviation of a
// series or of every ticker row of a batch, its windows cut at the session
// segments of the run's layout.
#include <optional>

#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/statistics/statistics_handlers.h"
#include "zir/functions/statistics/window_statistics.h"

namespace zir {
namespace stdev_detail {

// The handler validates the arguments, picks float or double as the working precision and passes
// the array to stdev_rows. That function treats a series as one row, looks up each row's session
// starts and lets window_stdev fill the matching slice of a result shaped like the input.
template <class T>
Array stdev_rows(const Array& x, std::uint64_t period, bool population, const ta::SegmentLayout* layout) {
  const bool batch = x.rank() == 2;
  const std::size_t bars = x.shape().last_dim();
  const std::size_t rows = batch ? x.dim(0) : 1;
  const std::span<const T> values = x.values<T>();
  ArrayBuilder<T> out(x.shape());
  for (std::size_t r = 0; r < rows; ++r) {
    std::span<const std::size_t> starts;
    // Without a layout or a view for this row, starts stays empty and the kernel treats the whole
    // row as one segment.
    if (layout != nullptr) {
      if (const std::optional<ta::SegmentView> view = layout->view_for_row(batch, r, bars)) starts = view->starts;
    }
    // Rows lie end to end: with 5 bars, row 2 reads and writes elements 10 to 14.
    stats::window_stdev<T>(values.subspan(r * bars, bars), period, population, starts,
                           out.values().subspan(r * bars, bars));
  }
  return std::move(out).build();
}

}  // namespace stdev_detail

Value handle_stdev(CallContext& call, std::span<const Value> arguments) {
  constexpr std::string_view kName = "STDEV";
  if (arguments.size() < 2 || arguments.size() > 3)
    throw InterpreterError::invalid_args(std::string(kName), "Expected (Array, Integer, [Boolean])");
  // The period is checked before the array, so a call with both wrong reports the period.
  const std::uint64_t period = stats::period_argument(arguments[1], kName);
  const Array& input = stats::first_array(arguments[0], kName);
  stats::require_statistic_dtype(input, kName);
  // Leaving the flag out means population: for 1, 2, 3 the squared deviations add to 2, giving
  // sqrt(2/3), about 0.816, against 1 for the sample form.
  const bool population = arguments.size() < 3 || stats::flag_argument(arguments[2]);

  if (input.rank() != 1 && input.rank() != 2)
    throw InterpreterError::invalid_args("process_window_stdev", "Expected 1D or 2D array");
  const ta::SegmentLayout* layout = call.data().ta().segment_layout();
  if (input.dtype() == DType::F32) return Value(stdev_detail::stdev_rows<float>(input, period, population, layout));
  // Only I64 and F64 get this far; integers are widened to double, which rounds magnitudes above
  // 2^53 that it cannot hold exactly.
  const Array x = input.dtype() == DType::I64 ? input.cast(DType::F64) : input;
  return Value(stdev_detail::stdev_rows<double>(x, period, population, layout));
}

}  // namespace zir
