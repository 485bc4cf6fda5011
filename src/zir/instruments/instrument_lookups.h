#pragma once
// What the reference tables say about one Ticker.
//
// Candidate keys, first match wins (texts trimmed and ASCII-upper-cased by
// the key functions of reference_tables.h):
//   IbContract     "ib-conid:<id>", "ib-symbol:<symbol>", then
//                  "symbol:<symbol>" when the symbol is not blank
//   FutuSecurity   "futu:<market>:<code>"; on HK also the code from its
//                  first character other than "0" (none for a code of
//                  zeros); then "symbol:<code>.<market>" ("symbol:00700.HK")
//   Symbol/Custom  "symbol:<text>" when the text is not blank, else no key
// Futures terms of an IbContract are looked up under "symbol:<symbol>"
// (also "symbol:" for a blank symbol), "ib-conid:<id>", "ib-symbol:<symbol>".
//
// Look-ups never fail: absence is the answer, and each caller applies its
// own default (lot_size answers 1, tick_rule nothing).
// Functions without a table argument read the process-wide tables.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/instruments/reference_tables.h"
#include "zir/market/ticker.h"

namespace zir {

std::vector<std::string> lot_size_lookup_keys(const Ticker& ticker);
std::vector<std::string> futures_meta_lookup_keys(const Ticker& ticker);

// First-match look-ups in given tables.
std::optional<std::uint64_t> lot_size_from(const Ticker& ticker, const LotSizeTable& table);
std::shared_ptr<const TickRule> tick_rule_from(const Ticker& ticker, const TickRuleTable& table);
const FuturesMeta* futures_meta_from(const Ticker& ticker, const FuturesMetaTable& table);

// The ticker's record in the futures table, lent for the life of the
// process; null when the index lists none.
const FuturesMeta* futures_meta(const Ticker& ticker);

// Terms of a dated futures symbol that the index does not list, made from
// the first entry (in table order) whose root equals the symbol's root in
// any ASCII case: multiplier and tick from the entry; root, symbol and
// trading class the upper-case root; both month fields "YYYYMM"; the
// entry's exchange when not blank; its currency. Nothing for a Futu
// security, a text that is not a dated symbol or a root without an entry.
std::optional<FuturesMeta> synthesized_futures_meta(const Ticker& ticker, const FuturesIndexEntries& entries);
std::optional<FuturesMeta> synthesized_futures_meta(const Ticker& ticker);

// The currency the currency table holds for the ticker's text form,
// upper-cased (a to z only, not trimmed); nothing for a disagreement ("")
// or a missing key.
std::optional<std::string> local_symbol_currency(const Ticker& ticker, const CurrencyTable& table);
std::optional<std::string> local_symbol_currency(const Ticker& ticker);

// Selections for futures resolution, in table order.
// The entries whose root equals `root` in any ASCII case.
FuturesIndexEntries futures_entries_for_root(const FuturesIndexEntries& entries, std::string_view root);
// Of those, the "dated" ones ordered by contract month (absent first, then
// by bytes; stable).
FuturesIndexEntries dated_by_expiry(const FuturesIndexEntries& entries_of_root);
// The symbols of the root's "continuous" entries.
std::vector<std::string> continuous_symbols_for_root(const FuturesIndexEntries& entries, std::string_view root);

// The increment at `price`: the last band (file order) whose low edge is at
// or below the price, else the first band. Nothing for a price that is not
// finite and positive, a rule without bands, or a chosen band whose
// increment is not finite and positive (no other band is tried).
std::optional<double> tick_increment_at(const TickRule& rule, double price);

// A ticker's instrument properties from the process-wide tables. Each reads
// one snapshot of them, so a reload of the symbol index between two probes
// cannot mix two versions. Point value and tick size: the futures table's
// record (multiplier, minimum tick), else the terms synthesized for a dated
// symbol; the tick size at a price falls back to the ticker's tick rule.
// The lot size is 1 when the index lists none.
std::optional<double> point_value(const Ticker& ticker);
std::optional<double> tick_size(const Ticker& ticker);
std::optional<double> tick_size_at(const Ticker& ticker, double price);
std::shared_ptr<const TickRule> tick_rule(const Ticker& ticker);

// A ticker's tick sizes from one snapshot of the tables, to be asked at many
// prices: at(price) is tick_size_at(ticker, price) while the tables stay as
// they were when it was made.
struct TickSizes {
  std::optional<double> fixed;           // the futures terms' minimum tick, every price's
  std::shared_ptr<const TickRule> rule;  // else the ticker's tick rule, when it has one

  std::optional<double> at(double price) const {
    if (fixed) return fixed;
    if (!rule) return std::nullopt;
    return tick_increment_at(*rule, price);
  }
};
TickSizes tick_sizes(const Ticker& ticker);
std::uint64_t lot_size(const Ticker& ticker);

}  // namespace zir
