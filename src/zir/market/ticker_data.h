#pragma once
// TickerData: the bar series of one ticker (rank-1 columns) or of a batch of
// tickers (rank-2 columns, one row per ticker), together with the per-bar
// arrays a formula script writes and a few instrument constants.
//
// It is always held shared (SharedTickerData) and never copied element by
// element: copying the record copies array handles, which share their
// storage. A shared record is never changed; a holder that must change a
// field calls make_writable(), which copies the record first when anyone
// else still holds it (copy on write).
//
// Errors: the builders throw InterpreterError (the array library's errors
// wrapped unchanged as TensorError).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/published_list.h"
#include "zir/array/array.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"
#include "zir/market/utc_time.h"

namespace zir {

struct TickerData;
using SharedTickerData = std::shared_ptr<const TickerData>;

struct TickerData {
  // Prices per bar (f64), volume per bar (i64), bar times as whole seconds
  // since 1970-01-01 UTC (i64). A batch pads shorter series at their end:
  // prices with NaN, volumes and dates with 0.
  Array open;
  Array high;
  Array low;
  Array close;
  Array volume;
  std::optional<Array> open_int;  // absent: the script's OpenInt reads zeros
  std::optional<Array> average;   // absent: the script computes (H + L + C) / 3
  Array dates;

  // Arrays a script writes; absent until it does.
  std::optional<Array> buy;
  std::optional<Array> sell;
  std::optional<Array> short_;  // the Short signal
  std::optional<Array> cover;
  std::optional<Array> buy_price;
  std::optional<Array> sell_price;
  std::optional<Array> short_price;
  std::optional<Array> cover_price;
  std::optional<std::pair<Array, Array>> position_size;  // (size, method)
  std::optional<Array> filter;
  std::optional<Array> exclude;
  std::optional<Array> position_score;
  // Which bars of an aligned series are real (1) or filler (0), u8; absent:
  // every bar is real.
  std::optional<Array> mask;

  std::size_t bar_count = 0;
  std::optional<double> tick_size;    // absent: the script's TickSize reads 0
  std::optional<double> point_value;  // absent: the script's PointValue reads 1
  std::int64_t round_lot_size = 1;
  BarSize bar_size;
  AdjustType adjust_type = AdjustType::None;

  // A new series from lists of equal length (else a runtime error "Bar
  // columns differ in length"); the dates go through utc_dates_to_tensor.
  // bar_count is the close list's length.
  static SharedTickerData from_lists(std::vector<double> open, std::vector<double> high, std::vector<double> low,
                                     std::vector<double> close, std::vector<std::int64_t> volume,
                                     std::span<const UtcDateTime> dates, BarSize bar_size, AdjustType adjust_type);

  // A new series that takes the arrays as they are (no copy, no check).
  // bar_count is the size of the last dimension of `dates`, which needs at
  // least one dimension.
  static SharedTickerData from_tensors(Array open, Array high, Array low, Array close, Array volume, Array dates,
                                       BarSize bar_size, AdjustType adjust_type);
};

// The record behind `held`, ready to be changed: when others still hold it,
// `held` is first replaced by a copy of its own. Only for records built by
// this library's builders (they are never const objects).
TickerData& make_writable(SharedTickerData& held);

// Whole seconds since 1970-01-01 UTC of each time, in order (the part below
// one second dropped), as a rank-1 i64 array.
Array utc_dates_to_tensor(std::span<const UtcDateTime> dates);

// The dates of a date column in row-major order, zeros (padding) skipped.
// Throws InterpreterError: the array error for a column that is not i64, a
// runtime error "Bar time out of range: <seconds>" for a value that no
// UtcDateTime can hold.
std::vector<UtcDateTime> tensor_to_utc_dates(const Array& dates);

// tensor_to_utc_dates of the columns asked for, kept for every reader of the
// same columns (the combinations of an optimisation, which read the same
// bars): the same buffer, type and shape hold the same dates, as arrays
// never change. The columns are held meanwhile, so their buffers cannot be
// reused for others; a few are kept. Threads may share one.
class SharedUtcDates {
 public:
  // `lent`: the dates kept are handed out without a share in them
  // (quenlor::borrowed), for readers that all end before this does.
  explicit SharedUtcDates(bool lent = false) : lent_(lent) {}

  std::shared_ptr<const std::vector<UtcDateTime>> of(const Array& dates);

 private:
  bool lent_;
  static constexpr std::size_t kMostKept = 8;
  std::mutex mutex_;
  using Kept = std::pair<Array, std::shared_ptr<const std::vector<UtcDateTime>>>;
  // Read without the lock (each combination of an optimisation asks, on
  // every worker at once); added to under it.
  quenlor::PublishedList<Kept> kept_;
};

// tensor_to_utc_dates of the column asked for last, kept while the same
// column is asked for again (see SharedUtcDates), taken from `shared` when
// given. Used by one thread at a time.
class UtcDatesMemo {
 public:
  // The memo's own handle, valid until the next call: a caller that only
  // reads the dates takes no count on them (they may be shared with other
  // threads, whose counts would then move the line between their cores).
  const std::shared_ptr<const std::vector<UtcDateTime>>& of(const Array& dates, SharedUtcDates* shared = nullptr);

 private:
  Array source_;
  std::shared_ptr<const std::vector<UtcDateTime>> dates_;
};

}  // namespace zir
