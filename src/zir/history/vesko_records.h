#pragma once
// The bars of the data service's parquet download, turned into a series.
//
// File: one parquet file per symbol and timeframe with the columns, by name:
//   "date"                      text (a date, or an RFC 3339 time), a
//                               calendar date, or a date-time in ns, us or ms
//                               (read as UTC; a zone of the column is not applied)
//   "open" "high" "low" "close" f64, nulls allowed: a row with any of them null is dropped
//   "volume"                    i64, nulls allowed: null reads 0
//   "adj_close"                 f64, nulls allowed: null reads the row's close
// Other columns are ignored. Bars of the "daily" timeframe stand at
// midnight UTC of their date (a time in the date column is dropped); bars of
// the "intraday" timeframe keep their whole instant, so minutes of one day
// stay apart. Records come out sorted by time (stable); none is dropped as a
// duplicate.
//
// Adjustment: for Split and SplitAndDividend alike each bar with a close
// other than 0 is scaled by adj_close / close (open, high and low multiplied,
// close set to adj_close, volume kept); None keeps the file's prices.
//
// Errors: InterpreterError; Runtime with the texts
//   "Failed to read single parquet bytes: {e}"   "No rows returned for symbol: {s}"
//   "No usable rows returned for symbol: {s}"    "Missing date"
//   "Invalid datetime"                           "Unsupported date dtype: {type}"
//   "Failed to parse date: {text}"
// and the DataFrameError variant with the table's own text for a missing
// column or one of another type (column "adj_close" not found).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker_data.h"
#include "zir/market/utc_time.h"

namespace zir {

struct PriceRecord {
  UtcDateTime time{};
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::int64_t volume = 0;
  double adj_close = 0;

  bool operator==(const PriceRecord&) const = default;
};

// `intraday`: the file is of the "intraday" timeframe.
std::vector<PriceRecord> records_from_single_parquet(std::string_view symbol, std::span<const std::uint8_t> bytes,
                                                     bool intraday);

std::vector<PriceRecord> apply_adjustment_to_prices(std::vector<PriceRecord> records, AdjustType adjust);

SharedTickerData ticker_data_from_records(const std::vector<PriceRecord>& records, BarSize bar_size,
                                          AdjustType adjust);

}  // namespace zir
