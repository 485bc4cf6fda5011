// TimeFrameSet, TimeFrameRestore, TimeFrameGetPrice, TimeFrameCompress,
// TimeFrameExpand and TimeFrameMode.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/context/evaluation_limits.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/time_frames/blocking_fetch.h"
#include "zir/functions/time_frames/time_frame_handlers.h"
#include "zir/functions/conventions.h"
#include "zir/functions/time_frames/time_frame_periods.h"

namespace zir {
namespace time_frame_handlers_detail {

// Stands for null in the price vectors, for shifted-out positions and for periods without a
// fetched bar.
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

// The argument's Integer, or null; a fractional number is refused naming
// the argument and its value.
const std::int64_t* integer_argument(std::span<const Value> arguments, std::size_t i, std::string_view label,
                                     std::string_view name) {
  (void)whole_number_argument(arguments[i], label, name);
  // Null when the argument holds no Integer; the callers turn that into their own "must be
  // integer" error.
  return arguments[i].get_if<std::int64_t>();
}

// The run's base bars: their dates without padding, their bar size.
struct Base {
  // Never empty when it comes from base_of, so callers may use back() without a check.
  std::vector<std::int64_t> dates;
  BarSize bar_size;
};

// Reads the call's current bars afresh each time, so the result follows whichever time frame is
// active at that moment. It throws when there are no bars or when all dates are padding.
Base base_of(CallContext& call) {
  const std::shared_ptr<const BarColumns>& bars = call.data().current_data();
  if (!bars) throw InterpreterError::runtime("No current ticker data");
  Base base{{}, bars->bar_size};
  const std::vector<std::int64_t> all = bars->dates.to_i64_vector();
  base.dates.reserve(all.size());
  for (const std::int64_t date : all) {
    // A zero date is padding: dates {0, 0, 101, 102} leave {101, 102}, and the size passed on to
    // the period functions is then 2, not 4.
    if (date != 0) base.dates.push_back(date);
  }
  if (base.dates.empty()) throw InterpreterError::runtime("No dates in data");
  return base;
}

// The elements of a one-ticker array.
std::vector<double> one_row(const Array& array) {
  // on_one_row has already flattened a 1 x m array, so a 2-D array that arrives here does not have
  // exactly one row.
  if (array.rank() > 1) {
    throw ArrayError(ArrayErrorKind::ShapeMismatch,
                     "expected the bars of one ticker (a 1-D array), got shape " + array.shape().to_string());
  }
  return array.to_f64_vector();
}

// The array carries no dates of its own: its elements are assigned to periods through the dates of
// the call's current bars.
Array compress_array_to_timeframe(CallContext& call, const Array& array, BarSize size, std::int64_t mode) {
  const Base base = base_of(call);
  const std::vector<double> values = one_row(array);
  return Array::from_vector(compress_to_periods(base.dates, values, size, mode));
}

// The reverse direction: the array's values are first brought to one value per period of `size`,
// then spread over the base bars of each period. The last base date and both bar sizes go along so
// that a last period still in progress can be told from a finished one.
Array expand_array_from_timeframe(CallContext& call, const Array& array, BarSize size, std::int64_t mode) {
  const Base base = base_of(call);
  const std::vector<double> values = one_row(array);
  const PeriodGroups groups = group_by_period(base.dates, size);
  const std::vector<double> period_values = period_values_by_position(values, base.dates.size(), groups.size());
  return Array::from_vector(expand_groups(groups, period_values, base.dates.size(), mode,
                                          unfinished_last_period(groups, base.dates.back(), base.bar_size, size)));
}

// Compression and expansion take one ticker's bars, also as one row of a
// batch (1 x m), which they give back in that shape.
template <class Apply>
Value on_one_row(const Array& array, Apply apply) {
  // The row is flattened to m elements for `apply` and its result is reshaped to 1 x m, so `apply`
  // has to return exactly m elements on this path. Other shapes go through as they are, and
  // one_row then refuses those of rank above 1.
  if (array.rank() == 2 && array.dim(0) == 1) {
    const std::size_t m = array.dim(1);
    return Value(apply(array.reshape(Shape::vector(m))).reshape(Shape{1, m}));
  }
  return Value(apply(array));
}

// The checked arguments of a compress or expand call. `array` is borrowed from the argument list
// and not null, so it is only good while the handler runs.
struct ArrayIntervalMode {
  const Array* array;
  BarSize size;
  std::int64_t mode;
};

// Shared by TimeFrameCompress and TimeFrameExpand, which differ in their default mode, 0 against
// 1. Arguments are checked from left to right, so the first bad one decides the error. The value
// of the mode is not range-checked here.
ArrayIntervalMode read_array_interval_mode(const char* function, const char* count_message,
                                           std::span<const Value> arguments, std::int64_t default_mode) {
  if (arguments.size() != 2 && arguments.size() != 3) throw InterpreterError::invalid_args(function, count_message);
  const Array* array = arguments[0].get_if<Array>();
  if (array == nullptr) throw InterpreterError::invalid_args(function, "First argument must be an array");
  const std::int64_t* interval = integer_argument(arguments, 1, function, "interval");
  if (interval == nullptr) throw InterpreterError::invalid_args(function, "Interval must be integer");
  std::int64_t mode = default_mode;
  if (arguments.size() == 3) {
    const std::int64_t* given = integer_argument(arguments, 2, function, "mode");
    if (given == nullptr) throw InterpreterError::invalid_args(function, "Mode must be integer");
    mode = *given;
  }
  return {array, interval_to_bar_size(*interval, "interval_to_bar_size"), mode};
}

// The column shifted by whole periods: element i takes element i + shift,
// positions without one are null.
std::vector<double> shifted(const std::vector<double>& column, std::int64_t shift) {
  const std::size_t m = column.size();
  if (shift == 0) return column;
  // The negation is done unsigned because the smallest int64 has no positive counterpart; it
  // becomes 2^63 here instead of overflowing.
  const std::uint64_t magnitude = shift < 0 ? 0 - static_cast<std::uint64_t>(shift) : static_cast<std::uint64_t>(shift);
  // After this check the shift is smaller in size than the column, so `i + shift` below cannot
  // overflow. An empty column accepts only shift 0, which has returned above.
  if (magnitude >= m) throw InterpreterError::invalid_args("TimeFrameGetPrice", "Shift is larger than the array length");
  std::vector<double> out(m, kNull);
  for (std::size_t i = 0; i < m; ++i) {
    // With {10, 20, 30}, shift -1 gives {null, 10, 20} and shift 1 gives {20, 30, null}.
    const std::int64_t from = static_cast<std::int64_t>(i) + shift;
    if (from >= 0 && from < static_cast<std::int64_t>(m)) out[i] = column[static_cast<std::size_t>(from)];
  }
  return out;
}

// Fetches the current ticker's bars at `size`, picks and shifts one column, matches it to the base
// bars' periods by key and expands it back onto the base bars. The current data and time frame are
// left as they are. It needs both a current request and current bars.
Array get_price_from_timeframe(CallContext& call, char letter, BarSize size, std::int64_t shift, std::int64_t mode) {
  DataSide& data = call.data();
  const std::optional<DataRequest>& current = data.current_request();
  if (!current) throw InterpreterError::runtime("No last request");
  const Base base = base_of(call);

  // A copy, so the current request stays untouched; whatever is not overwritten below, such as the
  // ticker, carries over.
  DataRequest request = *current;
  request.bar_size = size;
  request.adjust_type = AdjustType::Split;
  const SharedTickerData fetched =
      fetch_within("TimeFrameGetPrice", data.data_provider(), request, call.limits().max_blocking_wait);

  // Points into `fetched`, which must stay alive until the values have been copied out.
  const Array* column = nullptr;
  switch (letter) {
    case 'O': column = &fetched->open; break;
    case 'H': column = &fetched->high; break;
    case 'L': column = &fetched->low; break;
    case 'C': column = &fetched->close; break;
    case 'V': column = &fetched->volume; break;
    default:
      // Only "I" gets here, as handle_timeframe_get_price admits no other letters. Open interest
      // is optional in the bars, hence the check before it is dereferenced.
      if (!fetched->open_int) throw InterpreterError::runtime("Open interest not available");
      column = &*fetched->open_int;
  }
  // The shift is applied before the bars are matched to periods, so it counts bars of the fetched
  // size, not base bars. With weekly bars over daily ones, shift -1 means the previous week's bar.
  const std::vector<double> values = shifted(column->rank() >= 2 ? column->row(0).to_f64_vector()
                                                                 : column->to_f64_vector(),
                                             shift);

  // Each period takes the fetched bar of the same period (by its key, not by
  // position: a day missing on either side must not move the others).
  const PeriodGroups groups = group_by_period(base.dates, size);
  // Row 0, the same row the values come from, so that index j means the same bar in both.
  const Array dates_row = fetched->dates.rank() >= 2 ? fetched->dates.row(0) : fetched->dates;
  const std::vector<std::int64_t> fetched_dates = dates_row.to_i64_vector();
  std::vector<double> period_values(groups.size(), kNull);
  std::size_t k = 0;
  std::vector<std::pair<std::int64_t, std::size_t>> keyed;
  keyed.reserve(fetched_dates.size());
  // Bounded by both lengths, so each stored j is a valid index into `values`.
  for (std::size_t j = 0; j < fetched_dates.size() && j < values.size(); ++j) {
    // Padding gets no key. The original position j is kept beside the key because sorting moves
    // the entries, while `values` keeps its order.
    if (fetched_dates[j] != 0) keyed.emplace_back(calculate_bar_key(fetched_dates[j], size), j);
  }
  // Stable: of several fetched bars of one period the last one counts.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A merge of two ascending key lists in which `k` never goes back, so groups.keys must be
  // ascending. With group keys {5, 7} and keyed {(5,0), (6,1), (7,2), (7,3)}, period 5 takes
  // values[0], key 6 is skipped and period 7 takes values[3].
  for (std::size_t g = 0; g < groups.size(); ++g) {
    while (k < keyed.size() && keyed[k].first < groups.keys[g]) ++k;
    // values.size() is no valid index and so means that no bar was found; the period then stays
    // null.
    std::size_t hit = values.size();
    while (k < keyed.size() && keyed[k].first == groups.keys[g]) hit = keyed[k++].second;
    if (hit < values.size()) period_values[g] = values[hit];
  }
  return Array::from_vector(expand_groups(groups, period_values, base.dates.size(), mode,
                                          unfinished_last_period(groups, base.dates.back(), base.bar_size, size)));
}

}  // namespace time_frame_handlers_detail

using time_frame_handlers_detail::integer_argument;

// Switches the call's data to another bar size and returns 0. Fetching comes first and switching
// last, so a fetch that times out or fails throws while the old time frame is still in place.
Value handle_timeframe_set(CallContext& call, std::span<const Value> arguments) {
  constexpr const char* kName = "TimeFrameSet";
  if (arguments.size() != 1) throw InterpreterError::invalid_args(kName, "Expected 1 argument: (interval)");
  const std::int64_t* interval = integer_argument(arguments, 0, kName, "interval");
  if (interval == nullptr) throw InterpreterError::invalid_args(kName, "Interval must be integer");
  const BarSize target = interval_to_bar_size(*interval, kName);

  DataSide& data = call.data();
  const std::optional<DataRequest>& current = data.current_request();
  // Nothing is fetched ahead when the size stays the same or no bars are loaded yet; the switch is
  // then made directly.
  if (current && current->bar_size != target && data.current_data()) {
    // The bars of the new size are fetched ahead, within the wait limit, so
    // that the switch itself finds them cached and never waits unbounded.
    const DataRequest request =
        data.single_ticker_request(current->ticker, current->start_date, current->end_date, target);
    // A request already cached costs no thread and no wait.
    if (!data.request_cache().contains(request)) {
      SharedTickerData fetched = fetch_within(kName, data.data_provider(), request, call.limits().max_blocking_wait);
      data.request_cache().put(request, std::move(fetched));
    }
  }
  data.switch_time_frame(target);
  return Value(0);
}

// Counterpart of handle_timeframe_set; the work is left to the call's DataSide.
Value handle_timeframe_restore(CallContext& call, std::span<const Value> arguments) {
  if (!arguments.empty()) throw InterpreterError::invalid_args("TimeFrameRestore", "Expected no arguments");
  call.data().restore_time_frame();
  return Value(0);
}

// Only mode 0 is accepted, and it changes nothing. Modes 1 to 4 end in a Runtime error and other
// integers in an invalid-arguments error, so a script can tell an unsupported mode from a wrong
// one.
Value handle_timeframe_mode(CallContext&, std::span<const Value> arguments) {
  constexpr const char* kName = "TimeFrameMode";
  if (arguments.size() != 1) throw InterpreterError::invalid_args(kName, "Expected 1 argument: (mode)");
  const std::int64_t* mode = integer_argument(arguments, 0, kName, "mode");
  if (mode == nullptr) {
    throw InterpreterError::invalid_args(kName, "Mode must be integer (0=time, 1=N-tick, 2=N-volume, 3/4=N-range)");
  }
  // Must come before the test for nonzero, or a mode such as 7 would be reported as not
  // implemented.
  if (*mode < 0 || *mode > 4) throw InterpreterError::invalid_args(kName, "Mode must be 0, 1, 2, 3, or 4");
  if (*mode != 0) {
    throw InterpreterError::runtime("TimeFrameMode: Mode " + std::to_string(*mode) +
                                    " (N-tick/N-volume/N-range bars) not yet implemented");
  }
  return Value(0);
}

// The lambda runs at most once and before the handler returns, so capturing `call` by reference is
// fine.
Value handle_timeframe_compress(CallContext& call, std::span<const Value> arguments) {
  const auto [array, size, mode] = time_frame_handlers_detail::read_array_interval_mode(
      "TimeFrameCompress", "Expected 2-3 arguments: (array, interval, mode = compressLast)", arguments, 0);
  return time_frame_handlers_detail::on_one_row(*array, [&, size = size, mode = mode](const Array& row) {
    return time_frame_handlers_detail::compress_array_to_timeframe(call, row, size, mode);
  });
}

// Mode defaults to 1 here, while handle_timeframe_get_price passes 0 to the same expand_groups
// step when its mode is left out.
Value handle_timeframe_expand(CallContext& call, std::span<const Value> arguments) {
  const auto [array, size, mode] = time_frame_handlers_detail::read_array_interval_mode(
      "TimeFrameExpand", "Expected 2-3 arguments: (array, interval, mode = expandLast)", arguments, 1);
  return time_frame_handlers_detail::on_one_row(*array, [&, size = size, mode = mode](const Array& row) {
    return time_frame_handlers_detail::expand_array_from_timeframe(call, row, size, mode);
  });
}

// Checks the arguments from left to right and converts the interval only once they have all
// passed, so no data is requested for a malformed call.
Value handle_timeframe_get_price(CallContext& call, std::span<const Value> arguments) {
  constexpr const char* kName = "TimeFrameGetPrice";
  if (arguments.size() < 2 || arguments.size() > 4) {
    throw InterpreterError::invalid_args(kName, "Expected 2-4 arguments: (pricefield, interval, shift = 0, mode = expandFirst)");
  }
  const std::string* field = arguments[0].get_if<std::string>();
  if (field == nullptr) {
    throw InterpreterError::invalid_args(kName, "Price field must be a string (\"O\", \"H\", \"L\", \"C\", \"V\", \"I\")");
  }
  // The size test comes first so that [0] is read only from a one-byte string. The match is
  // case-sensitive: "C" passes, "c" and "OH" do not.
  if (field->size() != 1 || std::string_view("OHLCVI").find((*field)[0]) == std::string_view::npos) {
    throw InterpreterError::invalid_args(kName, "Invalid price field (use \"O\", \"H\", \"L\", \"C\", \"V\", or \"I\")");
  }
  const std::int64_t* interval = integer_argument(arguments, 1, kName, "interval");
  if (interval == nullptr) throw InterpreterError::invalid_args(kName, "Interval must be integer");
  std::int64_t shift = 0;
  if (arguments.size() >= 3) {
    const std::int64_t* given = integer_argument(arguments, 2, kName, "shift");
    if (given == nullptr) throw InterpreterError::invalid_args(kName, "Shift must be integer");
    shift = *given;
  }
  // Passed on unchecked beyond being an integer.
  std::int64_t mode = 0;
  if (arguments.size() == 4) {
    const std::int64_t* given = integer_argument(arguments, 3, kName, "mode");
    if (given == nullptr) throw InterpreterError::invalid_args(kName, "Mode must be integer");
    mode = *given;
  }
  const BarSize size = interval_to_bar_size(*interval, "interval_to_bar_size");
  return Value(time_frame_handlers_detail::get_price_from_timeframe(call, (*field)[0], size, shift, mode));
}

}  // namespace zir
