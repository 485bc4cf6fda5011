#pragma once
// Scans: one script evaluated once per ticker, each ticker's Buy, Sell,
// Short and Cover signals reported as rows, in ticker order and then bar
// order:
//
//   [{"symbol": "AAA", "trade": "Buy", "date": "2024-03-15T14:30:00Z", "close": 12.5}, ...]
//
// "date" is RFC 3339 UTC with "Z", a fraction of a second only when not
// zero; "close" is the signal's price (null when not finite). The signals
// are those of the signal state machine (no stops, Regular mode), so a bar
// has at most one row.
//
// The script runs with Status("action") == actionScan; of its top-level
// `if` statements only those testing exactly that stay, and drawing calls
// are dropped. Every ticker gets a fresh interpreter (the caller's is the
// template and receives the run id); at most `max_workers` tickers are in
// flight (bars read on the I/O pool, evaluated on the oneTBB pool). The
// breadth series of the universe are computed first; composites the script
// builds are published once every ticker succeeded.
//
// Errors are values: "Failed to parse script: ..." (located; nothing is
// read), Runtime "max_workers must be at least 1", the breadth or composite
// error converted without a location, and for the earliest failing ticker
// in ticker order "Worker error processing ticker {ticker}:\n{error}", e.g.
// "Worker error processing ticker AAA:\nRuntime error: No buy or short signals".
// A failed run returns no rows and releases what it filed under its run id.
// Throws only std::bad_alloc.
#include <cstddef>
#include <string>
#include <vector>

#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// What a scan, an exploration or an optimisation runs over.
struct ItemRunSettings {
  std::string source;
  std::vector<Ticker> tickers;
  BarSize bar_size = BarSize::Kind::Daily;
  UtcDateTime start{};
  UtcDateTime end{};
  std::size_t max_workers = 8;
};

struct ScanRow {
  std::string symbol;
  std::string trade;  // "Buy", "Sell", "Short" or "Cover"
  UtcDateTime date{};
  double close = 0;
};

Outcome<std::vector<ScanRow>> run_scan(ZirInterpreter& interpreter, const ItemRunSettings& settings);

std::string scan_rows_json(const std::vector<ScanRow>& rows);

}  // namespace zir
