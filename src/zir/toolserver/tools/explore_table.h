#pragma once
// The exploration table: one ticker's columns turned into rows, and the
// merged rows of all tickers finished into the table zir_explore returns.
//
// A ticker's rows: "Ticker", "Date" ("%Y/%m/%d" of the row's last bar), on
// the first row the table settings the script left ("__exploreMeta"), then
// one cell per column: "data" (the display text), "format", "width", and
// where the column holds them "color" / "background" ("#" + lower-case hex,
// at least six digits), "chartConfig" (chart columns) or "barchart".
//
// Finishing, in order: the first row's settings are read and every settings
// object removed; the rows are sorted (SETSORTCOLUMNS: 1-based column
// positions, negative for descending; numbers compare as numbers, other
// texts byte by byte), trimmed (TRIMRESULTROWS), ranked (ADDRANKCOLUMN),
// given summary rows (ADDSUMMARYROWS: TOTAL or *SUMMARY*, AVERAGE, MIN,
// MAX, COUNT, STDDEV) and free rows (ADDROW), and every automatic width (-1)
// becomes the longest text of its column (or its name on the first row).
//
// Errors: explore_ticker_rows throws InterpreterError (data) or
// std::runtime_error (a column it cannot read); finishing never fails.
#include <vector>

#include "common/jsonrpc/jsonrpc.h"
#include "zir/context/zir_context.h"
#include "zir/market/ticker.h"

namespace zir::toolserver {

using Json = quenlor::jsonrpc::Json;

// The rows of one explored ticker; none when the script added no column.
std::vector<Json> explore_ticker_rows(const ZirContext& context, const Ticker& ticker);

// Finishes the merged rows in place (called for a non-empty list).
void finish_explore_table(std::vector<Json>& rows);

}  // namespace zir::toolserver
