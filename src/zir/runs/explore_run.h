#pragma once
// Explorations: one script evaluated once per ticker; the columns it adds
// (AddColumn, AddTextColumn, ADDMULTITEXTCOLUMN, ADDCOLUMNCHART) become the
// rows of one table, dated at the ticker's last bar ("%Y/%m/%d"), merged in
// ticker order and finished as explore_table.h describes. A ticker that adds
// no column adds no row; a table without rows stays empty (no summary or
// free rows).
//
// The script runs with Status("action") == actionExplore; of its top-level
// `if` statements only those testing exactly that stay, and drawing calls
// are dropped. Tickers run as in scans (scan_run.h): a fresh interpreter
// each, at most max_workers in flight, the breadth first, composites
// published when every ticker succeeded.
//
// Errors are values, as for scans: "Failed to parse script: ...", Runtime
// "max_workers must be at least 1", breadth and composite errors, and the
// earliest failing ticker's "Worker error processing ticker {ticker}:\n{error}"
// (data, script, or a column whose rows cannot be read: "Column {name} has
// {k} rows, expected {n}", "Exploration has {n} rows but {k} last-bar
// dates"). Throws only std::bad_alloc.
#include <vector>

#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/outcome.h"
#include "zir/runs/explore_table.h"
#include "zir/runs/scan_run.h"

namespace zir {

Outcome<std::vector<ExploreRow>> run_explore(ZirInterpreter& interpreter, const ItemRunSettings& settings);

// The rows of one evaluated ticker (exposed for tests): one per row of the
// columns, the first carrying the settings read from the context's options.
// Throws InterpreterError or the array library's error.
std::vector<ExploreRow> explore_rows_of(const ZirContext& context, const std::string& ticker_text);

}  // namespace zir
