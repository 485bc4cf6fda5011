#pragma once
// Laying another symbol's column onto the current bars by time stamp
// (Foreign, SetForeign, PlotForeign, RelStrength), and the argument rules
// those handlers share.
//
// Errors: throws InterpreterError (texts at each function); the array
// library's errors pass through as they come.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/array/array.h"
#include "zir/market/ticker_data.h"
#include "zir/value/value.h"

namespace zir {

class CallContext;

// How a current bar without a foreign bar of the same time stamp is filled:
// 0 null; 1 prices the previous matched foreign close, volume and open
// interest 0 (null before the first match); 2 prices their own previous
// matched value, volume and open interest the latest earlier foreign bar's.
enum class FixUp : std::uint8_t { Null = 0, PreviousClose = 1, PreviousValue = 2 };

// One foreign series as synchronisation reads it: dates, the chosen column
// and the close, each one row; whether the dates strictly ascend (checked
// once, so each row of a batch can be merged in one pass).
struct ForeignSeries {
  std::span<const std::int64_t> dates;
  std::span<const double> column;
  std::span<const double> close;
  bool ascending = false;

  static bool strictly_ascending(std::span<const std::int64_t> dates) noexcept;
};

// One row of current bar dates: for each bar the foreign value of the same
// time stamp (the first foreign bar of it), else the fix-up's fill. `letter`
// is the column's field: 'O', 'H', 'L', 'C' (prices) or 'V', 'I'. A current
// date 0 (padding after a ticker's last bar) gives null.
void synchronize_row(const ForeignSeries& foreign, std::span<const std::int64_t> current_dates, FixUp fix_up,
                     char letter, std::span<double> out);

// The foreign column on the current dates: 1-D for 1-D dates; for a ticker
// batch's 2-D dates (tickers x bars) each row on its own ticker's dates.
// Throws the array library's error for columns it cannot read (foreign
// dates that are not i64).
Array synchronize_data(const Array& foreign_column, const Array& foreign_dates, const Array& current_dates,
                       FixUp fix_up, char letter, const Array& foreign_close);

// The series in the shape of the current close: a 1-D or one-row series is
// repeated for every row of a batch of several tickers; anything else is
// returned as it is.
Array expand_to_match_batch(const Array& series, const Shape& close_shape);

// Fix-up as Foreign, SetForeign and RelStrength take it: an Integer as it
// is, a Double truncated toward zero (NaN gives 0, saturating). Nothing for
// other kinds.
std::optional<std::int64_t> fix_up_number(const Value& value) noexcept;

// The foreign symbol's bars under the current request's bar size and range
// (request cache, composite store, a blocking fetch), or null. The context
// consults the composite store as the run sees it.
SharedTickerData lookup_foreign(CallContext& call, std::string_view symbol);

}  // namespace zir
