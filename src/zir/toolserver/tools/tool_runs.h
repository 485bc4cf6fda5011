#pragma once
// The engine runs behind the script tools, as the tools call them: each
// takes the tool's interpreter (its provider, progress callback and limits
// already in place) and returns the run's JSON or throws ToolError carrying
// the engine error's displayed text (ZirError::text(), e.g. "Worker error
// processing ticker AAA:\nRuntime error: No buy or short signals").
//
// Concurrency: each run blocks its calling thread until it is done and runs
// at most `workers` tickers or combinations at once; call it from a thread
// that may block (the tool server's runtime thread does).
#include <cstddef>
#include <span>
#include <string>

#include "common/jsonrpc/jsonrpc.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir::toolserver {

using Json = quenlor::jsonrpc::Json;

// Scan rows {"symbol", "trade", "date", "close"}, tickers in order.
Json scan_rows(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
               BarSize bar_size, UtcDateTime start, UtcDateTime end, std::size_t workers);

// Exploration rows, as the exploration run builds them.
Json explore_rows(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
                  BarSize bar_size, UtcDateTime start, UtcDateTime end, std::size_t workers);

// One chart analysis of `ticker`; its dates and plots stay in the
// interpreter's context.
void chart_analysis(ZirInterpreter& interpreter, const std::string& source, const Ticker& ticker, BarSize bar_size,
                    UtcDateTime start, UtcDateTime end);

// Every combination of the script's Optimize grid backtested over the
// tickers: [{"parameters": {...}, "metrics": {...}}, ...] in grid order.
Json optimize_results(ZirInterpreter& interpreter, const std::string& source, std::span<const Ticker> tickers,
                      BarSize bar_size, UtcDateTime start, UtcDateTime end, std::size_t workers);

}  // namespace zir::toolserver
