#pragma once
// Ticker alignment for zir_align_tickers: free-form spellings ("09880.HK",
// "HKEX:700", "$aapl", "BRK.B") looked up among the canonical symbols of the
// symbol index.
//
// One ticker:
//   1. N: trimmed, every leading "$" removed, ASCII upper case; then the
//      first of the prefixes "HKEX:", "SEHK:", "HK:", "NYSE:", "NASDAQ:",
//      "AMEX:", "ARCA:", "OTC:" it begins with removed, and trimmed again.
//   2. Candidates [N], then one of: a Hong Kong code (N without a final
//      ".HK" all digits: leading zeros dropped, padded to 4, ".HK"), else
//      N with "." -> "-" (when N has a "." and no final ".HK"), else N with
//      "-" -> "."; a repeat of the one before is dropped.
//   3. The first candidate in the map wins: "exact" when it is the first
//      and equals the input trimmed and upper-cased, else "normalized".
//   4. No hit: up to 5 suggestions, the map's keys that begin with P (or do
//      after their leading zeros), sorted; P is the last candidate without
//      its final ".HK"s and leading zeros, cut to 4 characters.
//
// Results, members in order: {"input", "symbol", "status", "name"?} or
// {"input", "symbol": null, "status": "unresolved", "suggestions"?}.
// Nothing fails; bytes that are not ASCII pass unchanged.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec/record.h"

namespace vesko::external_tools {

using Json = nlohmann::ordered_json;

struct SymbolIndexFutu {
  std::optional<std::string> name;
  QUENLOR_RECORD(SymbolIndexFutu, QUENLOR_FIELD(name, "name"))
};

// One instrument of the index; other keys are skipped.
struct SymbolIndexRecord {
  std::string symbol;
  std::optional<SymbolIndexFutu> futu;
  std::optional<std::string> name;
  QUENLOR_RECORD(SymbolIndexRecord, QUENLOR_FIELD(symbol, "symbol"), QUENLOR_FIELD(futu, "futu"),
                 QUENLOR_FIELD(name, "name"))

  // The record's "name", else its futu name.
  const std::optional<std::string>& display_name() const noexcept;
};

struct SymbolIndexPartial {
  std::vector<SymbolIndexRecord> symbols;
  QUENLOR_RECORD(SymbolIndexPartial, QUENLOR_FIELD(symbols, "symbols").with_default())
};

using SymbolMap = std::unordered_map<std::string, SymbolIndexRecord>;

// Keyed by the trimmed, upper-cased symbol; empty keys dropped, the first
// record of a key kept.
SymbolMap build_map(std::vector<SymbolIndexRecord> records);

// The candidate spellings of one ticker (steps 1 and 2).
std::vector<std::string> candidate_symbols(std::string_view ticker);

std::vector<Json> align_symbols_with_map(const std::vector<std::string>& tickers, const SymbolMap& map);

}  // namespace vesko::external_tools
