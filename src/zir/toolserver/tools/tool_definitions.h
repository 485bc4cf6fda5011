#pragma once
// The published definitions of the formula tools whose runs live elsewhere
// or are not built yet. Each is the JSON object a client reads in
// "tools/list" before it calls the tool: "name", "description" and
// "inputSchema" ({"type":"object","properties":{...},"required":[...]}),
// members in the order clients are shown them. The schemas are advice to the
// caller; each tool's own argument reader decides what it accepts.
//
// Every function builds a new value on each call and cannot fail (apart from
// std::bad_alloc). zir_doctor's definition stands beside its run in
// doctor_tool.h.

#include "common/jsonrpc/jsonrpc.h"

namespace zir::toolserver {

using Json = quenlor::jsonrpc::Json;

Json backtest_tool_def();                 // zir_backtest
Json prepare_backtest_script_tool_def();  // zir_prepare_backtest_script
Json scan_tool_def();                     // zir_scan
Json explore_tool_def();                  // zir_explore
Json optimize_tool_def();                 // zir_optimize
Json analyze_tool_def();                  // zir_analyze
Json list_plates_tool_def();              // zir_list_plates
Json list_indices_tool_def();             // zir_list_indices
Json define_index_tool_def();             // zir_define_index
Json align_tickers_tool_def();            // zir_align_tickers
Json resolve_future_tool_def();           // zir_resolve_future
Json min_capital_tool_def();              // zir_min_capital

}  // namespace zir::toolserver
