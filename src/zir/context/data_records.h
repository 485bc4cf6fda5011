#pragma once
// Records the context keeps about its bars besides the bars themselves: the
// saved price states of SetForeign and TimeFrameSet, the raw signals handed to
// the backtester, and the hook through which foreign symbols reach the
// composite store.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/array/array.h"
#include "zir/array/named_arrays.h"
#include "zir/context/bar_columns.h"
#include "zir/market/bar_size.h"
#include "zir/market/data_request.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// One entry of the SetForeign stack: what was current before the switch
// (a second reference to the same bars, no copy).
struct SavedPrices {
  std::shared_ptr<const BarColumns> data;
  std::optional<Ticker> ticker;
};

// One level of the TimeFrameSet stack: the price state before the switch.
struct TimeFrameState {
  std::optional<DataRequest> data_request;
  std::optional<Ticker> ticker;
  std::optional<std::vector<Ticker>> tickers;
  std::shared_ptr<const BarColumns> data;
};

// What the backtester receives for one ticker: named per-bar arrays (the
// ticker's own row, cut to its bar count) and 0-D settings, with the bar
// count.
struct RawSignals {
  NamedArrays arrays;
  std::size_t bar_count = 0;

  const Array* find(std::string_view name) const {
    const auto found = arrays.find(name);
    return found == arrays.end() ? nullptr : &found->second;
  }
};

// The composite store's series of a symbol over a bar size and date range:
// null when it has none; an InterpreterError when it fails.
using CompositeSource =
    std::function<SharedTickerData(std::string_view symbol, BarSize bar_size, UtcDateTime start, UtcDateTime end)>;

// Fits a longer bar size's column onto the run's bar count by position: n - m
// fillers in front of the m elements (NaN for f64, 0 for u8 and i64), so the
// last bar lands on the last bar. Throws Runtime "Time frame squeeze only
// supports 1D tensors", "Cannot squeeze a tensor into a shorter base length",
// "Unsupported tensor dtype for time frame squeeze: {dtype}".
Array right_align_tensor_to_length(const Array& column, std::size_t n);

// One optional column of several tickers' bars stacked into items x
// bar_count rows: each item's column (row 0 of a 2-D one), flattened, in the
// element type of the first column present, zeros where an item has none and
// after a shorter column. None when no item has the column. Throws Runtime
// "Per-ticker signal length {} exceeds portfolio length {}".
using ColumnGetter = std::function<const Array*(const BarColumns&)>;
std::optional<Array> stack_per_ticker_optional(std::span<const std::shared_ptr<const BarColumns>> items,
                                               std::size_t bar_count, Device device, const ColumnGetter& getter);

}  // namespace zir
