#pragma once
// Symbols as users and agents type them, looked up in the local symbol index
// (zir/instruments/symbol_index.h, the one reader of that file):
//
//   load_symbol_index_map   the index as a map from index key to record,
//                           kept process-wide until the file's path or
//                           modification time changes
//   resolve_ticker_for_provider / resolve_tickers_for_provider
//                           symbol texts as tickers of a data provider: the
//                           broker providers ("tws", "futu", any case) need
//                           the index's IB contract or Futu security; every
//                           other provider takes the text as it is
//   align_symbols_to_index  loose spellings ($AAPL, NASDAQ:aapl, 700, BRK.B)
//                           mapped to the index's canonical symbols
//   partition_known_symbols known and unknown symbols (an index that cannot
//                           be loaded counts every symbol as known)
//
// Index key: the symbol trimmed of ASCII white space with a-z upper-cased;
// every other byte as it is. A record with an empty key is left out; of
// records sharing a key the first in the file wins.
//
// Errors (ToolError, the cause beneath the message):
//   "Symbol index not found: {path}"        no metadata for the path
//   "Failed to open symbol index {path}"    cause: the system's error
//   "Invalid symbol index JSON"             cause: the reader's message
//   "Symbol '{S}' has no IB mapping in index", "Symbol '{S}' has no Futu
//   mapping in index", "Unknown Futu market '{M}' for symbol '{S}'",
//   "Symbol '{K}' not found in index"
// A failed load leaves the cached map as it was. Any thread may call
// everything here; the map handed out never changes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zir/instruments/symbol_index.h"
#include "zir/market/ticker.h"

namespace zir::toolserver {

using SymbolIndexMap = std::unordered_map<std::string, LocalSymbolRecord>;

std::string symbol_index_key(std::string_view symbol);

std::shared_ptr<const SymbolIndexMap> load_symbol_index_map(const std::filesystem::path& path);

// "tws" or "futu", ASCII case ignored, whole text.
bool is_index_backed_provider(std::string_view provider);

Ticker resolve_ticker_from_index_map(std::string_view provider, std::string symbol, const SymbolIndexMap& map);
Ticker resolve_ticker_for_provider(std::string_view provider, std::string symbol);
// In order; the first symbol that fails ends the call. An index-backed
// provider loads the index first, so even an empty list fails without one.
std::vector<Ticker> resolve_tickers_for_provider(std::string_view provider, std::vector<std::string> symbols);

struct AlignedTicker {
  std::string input;
  std::optional<std::string> symbol;
  std::optional<std::string> name;
  std::string status;  // "exact", "normalized" or "unresolved"
  std::vector<std::string> suggestions;

  bool operator==(const AlignedTicker&) const = default;
};

// One or two lookup spellings of a typed symbol.
std::vector<std::string> ticker_candidates(std::string_view typed);
std::vector<AlignedTicker> align_symbols_with_map(const std::vector<std::string>& symbols, const SymbolIndexMap& map);
// Loads the map from symbol_index_path(); a load error is thrown unchanged.
std::vector<AlignedTicker> align_symbols_to_index(const std::vector<std::string>& symbols);

struct KnownSymbols {
  std::vector<std::string> known;
  std::vector<std::string> unknown;
};
KnownSymbols partition_known_symbols(const std::vector<std::string>& symbols);

}  // namespace zir::toolserver
