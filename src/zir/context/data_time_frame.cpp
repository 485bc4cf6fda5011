// TimeFrameSet and TimeFrameRestore: the bars of a longer bar size fitted by
// position onto the run's own bars.
#include <cmath>
#include <limits>
#include <utility>

#include "zir/context/column_ops.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"

namespace zir {

// Aligns by position from the end, not by time: with m = 3 and n = 10, seven fill values come
// first and the three bars land at indexes 7 to 9, so the newest bars of both sizes coincide.
Array right_align_tensor_to_length(const Array& column, std::size_t n) {
  if (column.rank() != 1) throw InterpreterError::runtime("Time frame squeeze only supports 1D tensors");
  const std::size_t m = column.dim(0);
  if (n < m) throw InterpreterError::runtime("Cannot squeeze a tensor into a shorter base length");
  // An equal length returns before the dtype switch, so the dtype is checked only when padding is
  // needed.
  if (n == m) return column;
  double fill = 0.0;
  switch (column.dtype()) {
    case DType::F64: fill = std::numeric_limits<double>::quiet_NaN(); break;
    case DType::U8:
    // Integer columns cannot hold NaN, so their padded front reads as 0, just like a real zero.
    case DType::I64: fill = 0.0; break;
    default:
      throw InterpreterError::runtime("Unsupported tensor dtype for time frame squeeze: " +
                                      context_detail::dtype_label(column.dtype()));
  }
  return context_detail::array_op([&] { return context_detail::prepend_fill(column, n - m, fill); });
}

// When there is no request, or the size already matches, nothing is pushed, so a restore after
// such a call pops an earlier switch if one is stacked.
void DataSide::switch_time_frame(BarSize target) {
  if (!current_request_) return;
  if (current_request_->bar_size == target) return;
  if (!current_data_) throw InterpreterError::runtime("No current data available for TimeFrameSet");

  // Saved before make_ticker_current, which puts the longer bars in place of the current data read
  // here.
  time_frame_stack_.push_back(TimeFrameState{current_request_, current_ticker_, current_tickers_, current_data_});
  const std::shared_ptr<const BarColumns> base = current_data_;
  const DataRequest request = *current_request_;
  // The ticker was counted when the run's own bars came in; another count
  // would announce the run's fetch as done while other tickers still wait.
  make_ticker_current(request.ticker, request.start_date, request.end_date, target, false);
  if (!current_data_) throw InterpreterError::runtime("No compressed data available for TimeFrameSet");

  const BarColumns& compressed = *current_data_;
  const std::size_t n = base->bar_count();
  // Works on a copy, because the saved state still shares the base bars. Fields not overwritten
  // below keep the base's values.
  auto switched = std::make_shared<BarColumns>(*base);
  switched->open = right_align_tensor_to_length(compressed.open, n);
  switched->high = right_align_tensor_to_length(compressed.high, n);
  switched->low = right_align_tensor_to_length(compressed.low, n);
  switched->close = right_align_tensor_to_length(compressed.close, n);
  switched->volume = right_align_tensor_to_length(compressed.volume, n);
  // Cleared first so that the base's optional columns do not survive beside longer bars that lack
  // them.
  switched->open_interest.reset();
  switched->average.reset();
  if (compressed.open_interest) switched->open_interest = right_align_tensor_to_length(*compressed.open_interest, n);
  if (compressed.average) switched->average = right_align_tensor_to_length(*compressed.average, n);
  switched->bar_size = compressed.bar_size;
  // Unlike the optional columns, a missing tick size or point value falls back to the base's.
  if (compressed.tick_size) switched->tick_size = compressed.tick_size;
  if (compressed.point_value) switched->point_value = compressed.point_value;

  replace_current_data(std::move(switched));
  refresh_ta_segment_layout();
}

// Undoes one switch, the latest, so nested switches unwind in reverse order. An empty stack leaves
// everything as it is.
void DataSide::restore_time_frame() {
  if (time_frame_stack_.empty()) return;
  TimeFrameState state = std::move(time_frame_stack_.back());
  time_frame_stack_.pop_back();
  current_request_ = std::move(state.data_request);
  set_ticker_identity(std::move(state.ticker));
  current_tickers_ = std::move(state.tickers);
  replace_current_data(std::move(state.data));
  refresh_ta_segment_layout();
}

}  // namespace zir
