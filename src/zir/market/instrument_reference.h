#pragma once
// What tickers need of instrument reference data: the futures symbol grammar
// (continuous and dated symbols), the lookup keys under which the symbol
// index tables are searched, the process-wide tables themselves and tick
// rules.
//
// The local symbol index file is not read here yet, so the process-wide
// tables are empty: every lookup misses, lot sizes are 1 and no instrument has
// futures metadata or a tick rule. The lookups themselves (key order, first
// match, band choice) are complete and work on any table handed to them.
//
// Nothing here fails or throws, apart from memory exhaustion.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zir/market/ticker.h"

namespace zir {

// --- Futures symbols -----------------------------------------------------------

// A continuous futures symbol: "ES=C1", "ES=F", "ESmain", "HSImain.hk".
struct ContinuousSymbol {
  std::string root;                   // 1 to 16 upper-case ASCII letters and digits
  std::optional<std::string> suffix;  // "HK", "SG", "JP" or "CN"
  std::uint8_t offset = 0;            // 0 the front contract, 1 the next, ...

  static std::optional<ContinuousSymbol> parse(std::string_view text);
  bool operator==(const ContinuousSymbol&) const = default;
};

// The trimmed text with ASCII letters upper-cased, when it is 1 to 16 ASCII
// letters and digits.
std::optional<std::string> valid_root(std::string_view text);

// A dated futures symbol: ROOT "=" month code and two-digit year ("ES=H25").
struct DatedFuture {
  std::string root;
  std::uint32_t month = 0;  // 1 to 12
  std::int32_t year = 0;    // 2000 to 2099

  bool operator==(const DatedFuture&) const = default;
};
std::optional<DatedFuture> parse_dated_future(std::string_view text);

// True when the trimmed text is a continuous or a dated futures symbol.
bool is_futures_display_symbol(std::string_view text);

// --- Symbol index tables ---------------------------------------------------------

// One price band of a tick rule.
struct TickBand {
  double low_edge = 0;   // the lowest price of the band
  double increment = 0;  // the tick size within the band
};

// A named tick rule: its bands in the order of the symbol index.
struct TickRule {
  std::string name;
  std::vector<TickBand> increments;
};

// Futures contract terms; the market-data records read only these two.
struct FuturesMeta {
  std::optional<double> multiplier;  // money per point for one contract
  std::optional<double> min_tick;    // minimum price increment
};

// One futures record of the symbol index, as far as synthesised metadata
// needs it.
struct FuturesIndexEntry {
  std::string root;
  std::optional<double> multiplier;
  std::optional<double> min_tick;
};

using LotSizeTable = std::unordered_map<std::string, std::uint64_t>;
using TickRuleTable = std::unordered_map<std::string, std::shared_ptr<const TickRule>>;
using FuturesMetaTable = std::unordered_map<std::string, FuturesMeta>;

// The process-wide tables, built once on first use (empty for now, see above).
const LotSizeTable& local_symbol_index_lot_sizes();
const TickRuleTable& local_symbol_index_tick_rules();
const FuturesMetaTable& local_symbol_index_futures();
const std::vector<FuturesIndexEntry>& futures_index_entries();

// The keys under which a ticker is looked up, first match winning:
//   IbContract:    "ib-conid:<id>", "ib-symbol:<SYMBOL>", then "symbol:<SYMBOL>"
//                  when the trimmed symbol is not empty;
//   FutuSecurity:  "futu:<MARKET>:<CODE>", for HK also the code without its
//                  leading zeros, then "symbol:<CODE>.<MARKET>";
//   Symbol/Custom: "symbol:<TEXT>" when the trimmed text is not empty.
// Texts are trimmed and ASCII-upper-cased.
std::vector<std::string> lot_size_lookup_keys(const Ticker& ticker);

// The keys of futures metadata: for an IbContract "symbol:", "ib-conid:",
// "ib-symbol:" (in that order); the lookup keys otherwise.
std::vector<std::string> futures_meta_lookup_keys(const Ticker& ticker);

// First-match lookups in a given table.
std::uint64_t lot_size_from(const Ticker& ticker, const LotSizeTable& table);  // 1 when no key matches
std::shared_ptr<const TickRule> tick_rule_from(const Ticker& ticker, const TickRuleTable& table);
std::optional<FuturesMeta> futures_meta_from(const Ticker& ticker, const FuturesMetaTable& table);

// futures_meta_from over the process-wide futures table.
std::optional<FuturesMeta> futures_meta(const Ticker& ticker);

// Terms of a dated futures symbol that the index does not list, built from
// the first index entry of its root (ASCII case-insensitive). Nothing for a
// FutuSecurity, for a text that is not a dated symbol, or for a root without
// an entry.
std::optional<FuturesMeta> synthesized_futures_meta(const Ticker& ticker,
                                                    const std::vector<FuturesIndexEntry>& entries);
std::optional<FuturesMeta> synthesized_futures_meta(const Ticker& ticker);

// The increment that applies at `price`: scanning the bands from the last,
// the first whose low edge is at or below the price, else the first band.
// Nothing for a price that is not finite and positive, a rule without bands,
// or a chosen band whose increment is not finite and positive (no other band
// is tried).
std::optional<double> tick_increment_at(const TickRule& rule, double price);

}  // namespace zir
