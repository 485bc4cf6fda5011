#pragma once
// The reference tables built from the local symbol index, and the
// process-wide copy every lookup reads.
//
// Tables (keys are built by the key functions below):
//   lot_sizes        key -> trading lot (> 0)
//   tick_rules       key -> shared tick rule with at least one band
//   currencies       upper-cased "symbol" (not trimmed) -> three capitals,
//                    or "" where records disagree
//   futures          key -> FuturesMeta (each key its own copy)
//   futures_entries  one FuturesIndexEntry per futures record with a root,
//                    sorted by root, then symbol (bytes; stable)
//
// Key forms: "symbol:" + upper(trim(symbol)), "ib-conid:" + decimal id,
// "ib-symbol:" + upper(trim(symbol)), "futu:" + upper(trim(market)) + ":" +
// upper(trim(code)); trimming removes Unicode white space, upper-casing maps
// a to z only.
//
// The process-wide tables are built from the index file on first use (the
// path of symbol_index.h, resolved then). A missing file gives empty tables
// without a word; a file that cannot be read or parsed gives empty tables
// and a warning (warnings.h) that says why. reload_local_symbol_index reads
// the file again: when it parses, every table is replaced at once; when it
// does not, the tables in use stay, a warning names the reason and the
// caller is told. A table reference handed out stays valid for the life of
// the process (replaced tables are kept, not freed), so a caller may hold a
// FuturesMeta or a rule it looked up.
//
// Any thread may call everything here; the first build happens once, and
// readers never take a lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zir/instruments/symbol_index.h"

namespace zir {

// Futures contract terms. Texts are kept as the index holds them.
struct FuturesMeta {
  std::optional<double> multiplier;  // money per point for one contract
  std::optional<double> min_tick;
  std::optional<std::string> root;
  std::optional<std::string> symbol;  // the Interactive Brokers contract symbol
  std::optional<std::string> timezone;
  std::optional<std::string> last_trade_date_or_contract_month;
  std::optional<std::string> contract_month;
  std::optional<std::string> trading_class;
  std::optional<std::string> local_symbol;
  std::optional<std::string> exchange;
  std::optional<std::string> currency;
  std::optional<std::string> current_contract;  // for a continuous record: the dated contract it stands for

  // What to tell Interactive Brokers as the contract month: nothing when a
  // contract id (> 0) identifies the contract; else the trimmed
  // last-trade-date-or-month, when not empty.
  std::optional<std::string_view> ib_last_trade_date_or_contract_month(std::int64_t contract_id) const;

  bool operator==(const FuturesMeta&) const = default;
};

// One futures record of the index.
struct FuturesIndexEntry {
  std::optional<double> multiplier;
  std::optional<double> min_tick;
  std::string symbol;    // as stored
  std::string name;      // "" when absent
  std::string exchange;  // "" when absent
  std::string root;
  std::string kind = "dated";  // "dated" or "continuous"; "dated" when absent
  std::optional<std::string> contract_month;
  std::optional<std::string> last_trade_date;  // the futures one, else the IB one
  std::optional<std::string> current_contract;
  std::optional<std::string> currency;
  std::optional<std::uint8_t> offset;

  bool operator==(const FuturesIndexEntry&) const = default;
};

using LotSizeTable = std::unordered_map<std::string, std::uint64_t>;
using TickRuleTable = std::unordered_map<std::string, std::shared_ptr<const TickRule>>;
using CurrencyTable = std::unordered_map<std::string, std::string>;
using FuturesMetaTable = std::unordered_map<std::string, FuturesMeta>;
using FuturesIndexEntries = std::vector<FuturesIndexEntry>;

// Key functions.
std::string symbol_lot_size_key(std::string_view symbol);
std::string ib_symbol_lot_size_key(std::string_view symbol);
std::string ib_conid_lot_size_key(std::int64_t contract_id);
std::string futu_lot_size_key(std::string_view market, std::string_view code);

// Tables from a parsed index.
LotSizeTable build_lot_sizes(const LocalSymbolIndex& index);
TickRuleTable build_tick_rules(const LocalSymbolIndex& index);
CurrencyTable build_currencies(const LocalSymbolIndex& index);
FuturesMetaTable build_futures_meta(const LocalSymbolIndex& index);
FuturesIndexEntries build_futures_entries(const LocalSymbolIndex& index);

// Tables from index text; an index that does not parse gives an empty table.
LotSizeTable load_lot_sizes_from_symbol_index(std::string_view json_text);
TickRuleTable load_tick_rules_from_symbol_index(std::string_view json_text);
FuturesMetaTable load_futures_meta_from_symbol_index(std::string_view json_text);
FuturesIndexEntries load_futures_entries_from_symbol_index(std::string_view json_text);

// Every table of one index, built together so they always agree.
struct InstrumentTables {
  LotSizeTable lot_sizes;
  TickRuleTable tick_rules;
  CurrencyTable currencies;
  FuturesMetaTable futures;
  FuturesIndexEntries futures_entries;
  std::size_t record_count = 0;  // records of the index they were built from

  static InstrumentTables from_index(const LocalSymbolIndex& index);
};

// The process-wide tables, built on first use.
const InstrumentTables& local_instrument_tables();
const LotSizeTable& local_symbol_index_lot_sizes();
const TickRuleTable& local_symbol_index_tick_rules();
const CurrencyTable& local_symbol_index_currencies();
const FuturesMetaTable& local_symbol_index_futures();
const FuturesIndexEntries& futures_index_entries();

// What a reload did.
struct SymbolIndexReload {
  bool replaced = false;  // true: the tables now come from `path`
  std::filesystem::path path;
  std::string reason;  // why the tables in use were kept; empty when replaced
  std::size_t record_count = 0;  // records of the tables now in use
};

// Reads the index file again (path resolved now) and replaces the
// process-wide tables when it parses.
SymbolIndexReload reload_local_symbol_index();

}  // namespace zir
