#pragma once
// Clearing the trade signals on bars that were loaded only to warm up the
// indicators, after a run over data that starts before the requested start.
#include <chrono>
#include <string>

#include "zir/array/array.h"
#include "zir/array/named_arrays.h"
#include "zir/market/utc_time.h"

namespace zir {

// Sets to 0 every element of the "Buy", "Sell", "Short" and "Cover" arrays
// (those present) whose bar time, read from "Date" (i64 Unix seconds), is
// earlier than `warmup_end`; a bar exactly at the end keeps its signal. Each
// array is replaced by an f64 array of its own shape.
//
// Bars and dates are matched by position, row by row: the last dimension is
// the bar axis and the rows (tickers) are the leading dimensions. A single
// date row serves every row of a signal array; otherwise row r of a signal
// uses date row r. A date of 0 marks a bar slot without a bar (alignment
// padding) and counts as 1970-01-01, so it is masked too. Elements without a
// date (a shorter date row, missing rows) are left as they are.
//
// Throws InterpreterError: Runtime "Missing signal dates" without a "Date"
// array; TensorError when "Date" is not i64 or a conversion fails (arrays
// replaced before the failure stay replaced).
void mask_warmup_signals(NamedArrays& results, UtcDateTime warmup_end);

}  // namespace zir
