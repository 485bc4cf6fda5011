#pragma once
// The command rows of the financial data and the developer subcommand
// `quenlor dev symbol-index`.
//
//   search_financial_symbols {request}         -> SymbolSearchResponse
//   get_supported_symbol_search_categories     -> [{"key","label"}, ...]
//   resolve_symbol_names {symbols}             -> {"SYMBOL": "name", ...}
//   refresh_symbol_index                       -> "Symbol index synced: ..." (symbol_sync.h)
//
// It also sets the start-up's symbol index scheduler.
//
// Each reads the index file anew, on the blocking pool. Errors: "Local
// symbol index unavailable: ...", "Search query cannot be empty".
//
// quenlor dev symbol-index, one JSON line per operation:
//   {"op":"next_refresh","now":T}            -> {"at":T}
//   {"op":"next_local","after":T,"zone":Z}   -> {"at":T}
//   {"op":"tag"}                             -> {"tag":text|null}
//   {"op":"sync","force":B}                  -> {"outcome":"Synced"|"Skipped"|"Failed"} or {"error"}
//   {"op":"record","kind":"ib"|"futu","value":V} -> {"value":V'} or {"error"}

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {
class App;
class CommandRegistry;
struct AppServices;
}  // namespace quenlor::app

namespace quenlor::app::financial {

void install_financial_commands(AppServices& services, CommandRegistry& commands);

// One line of `quenlor dev symbol-index`.
codec::JsonValue symbol_index_dev_op(App& app, const codec::JsonValue& line);

}  // namespace quenlor::app::financial
