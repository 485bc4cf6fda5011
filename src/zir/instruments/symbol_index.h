#pragma once
// The local symbol index: one JSON file on the user's machine listing every
// instrument the system knows, with its trading lot, its tick-size schedule,
// its Interactive Brokers and Futu identities and, for futures, its contract
// terms. The application downloads and stores it; the engine only reads it.
//
// File: UTF-8 JSON text holding one object (white space around it, nothing
// after it):
//
//   {"symbols": [record, ...],                   required, order matters
//    "tick_rules": {"<name>": rule, ...},        optional; a repeated name keeps the last
//    "last_updated", "name_word_map",
//    "symbol_prefix_map": ...}                   the application's; not read here
//
//   record  {"symbol": "0700.HK",                required
//            "name", "exchange": text|null,
//            "lot_size": non-negative integer|null,   0 or null: no lot size
//            "tick_rule": text|null,                  a key of "tick_rules", compared exactly
//            "ib": {"conId": i64, "symbol", "currency", "exchange",
//                   "lastTradeDateOrContractMonth", "tradingClass",
//                   "localSymbol", "primaryExchange", "secType": text,
//                   "multiplier": any JSON,
//                   "minTick": number; each optional, null allowed}|null,
//            "futu": {"market": text, "code": text,     both required
//                     "name": text|null}|null,
//            "future": {"kind", "root", "currency", "last_trade_date",
//                       "timezone", "contract_month",
//                       "current_contract": text, "offset": 0..255,
//                       "multiplier", "min_tick": number;
//                       each optional, null allowed}|null}
//   rule    {"name": text, "increments": [{"low_edge": number, "increment": number}, ...]}
//           both optional (null not allowed); bands in ascending "low_edge"
//
// Unknown keys are skipped at every level; a known key given twice in one
// record fails. One bad record makes the whole file unreadable: nothing is
// skipped record by record. An IB "multiplier" is understood when it is a
// number or a string holding a decimal number; any other JSON value is
// accepted and ignored.
//
// Path of the file: QUENLOR_SYMBOL_INDEX_FILE, trimmed ("~/" at its start
// means the home directory), when set and not blank; otherwise
// <home>/.quenlor/symbol_search_index.json (the current directory, else ".",
// standing in for an unknown home).
//
// Errors: read_local_symbol_index throws quenlor::codec::CodecError (message
// with line and column). The path functions never fail.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/codec/field_table.h"

namespace zir {

// One price band of a tick rule: from `low_edge` (inclusive) up to the next
// band's low edge.
struct TickBand {
  double low_edge = 0;
  double increment = 0;

  QUENLOR_RECORD(TickBand, QUENLOR_FIELD(low_edge, "low_edge"), QUENLOR_FIELD(increment, "increment"))
  bool operator==(const TickBand&) const = default;
};

// A named tick-size schedule. Lookups use its key in "tick_rules", never
// `name`. Bands are used in file order; nothing sorts them.
struct TickRule {
  std::string name;
  std::vector<TickBand> increments;

  QUENLOR_RECORD(TickRule, QUENLOR_FIELD(name, "name").with_default(),
                 QUENLOR_FIELD(increments, "increments").with_default())
  bool operator==(const TickRule&) const = default;
};

namespace symbol_index_detail {
// Readers of the members the codec has no kind for.
void read_lot_size(quenlor::codec::Content& c, std::optional<std::uint64_t>& out,
                   const quenlor::codec::ReadContext& ctx);
void read_offset(quenlor::codec::Content& c, std::optional<std::uint8_t>& out,
                 const quenlor::codec::ReadContext& ctx);
void read_usable_multiplier(quenlor::codec::Content& c, std::optional<double>& out,
                            const quenlor::codec::ReadContext& ctx);
}  // namespace symbol_index_detail

struct LocalIbRecord {
  std::optional<std::int64_t> con_id;
  std::optional<std::string> symbol;
  std::optional<std::string> currency;
  std::optional<std::string> exchange;
  std::optional<std::string> last_trade_date_or_contract_month;
  std::optional<std::string> trading_class;
  std::optional<std::string> local_symbol;
  std::optional<std::string> primary_exchange;
  std::optional<std::string> sec_type;  // "STK", "FUT", ...
  // The value when it is a number or a string holding a decimal number.
  std::optional<double> multiplier;
  std::optional<double> min_tick;

  QUENLOR_RECORD(LocalIbRecord,
                 QUENLOR_FIELD(con_id, "conId"),
                 QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(exchange, "exchange"),
                 QUENLOR_FIELD(last_trade_date_or_contract_month, "lastTradeDateOrContractMonth"),
                 QUENLOR_FIELD(trading_class, "tradingClass"),
                 QUENLOR_FIELD(local_symbol, "localSymbol"),
                 QUENLOR_FIELD(primary_exchange, "primaryExchange"),
                 QUENLOR_FIELD(sec_type, "secType"),
                 QUENLOR_FIELD(multiplier, "multiplier").read_with(symbol_index_detail::read_usable_multiplier),
                 QUENLOR_FIELD(min_tick, "minTick"))
};

struct LocalFutuRecord {
  std::string market;  // "US", "HK", "CNSH", "CNSZ", "JP", "SG"
  std::string code;
  std::optional<std::string> name;  // display name

  QUENLOR_RECORD(LocalFutuRecord, QUENLOR_FIELD(market, "market"), QUENLOR_FIELD(code, "code"),
                 QUENLOR_FIELD(name, "name"))
};

struct LocalFutureRecord {
  std::optional<std::string> kind;  // "dated" or "continuous"
  std::optional<std::string> root;
  std::optional<std::uint8_t> offset;
  std::optional<std::string> currency;
  std::optional<std::string> last_trade_date;
  std::optional<double> multiplier;
  std::optional<double> min_tick;
  std::optional<std::string> timezone;
  std::optional<std::string> contract_month;
  std::optional<std::string> current_contract;

  QUENLOR_RECORD(LocalFutureRecord,
                 QUENLOR_FIELD(kind, "kind"),
                 QUENLOR_FIELD(root, "root"),
                 QUENLOR_FIELD(offset, "offset").read_with(symbol_index_detail::read_offset),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(last_trade_date, "last_trade_date"),
                 QUENLOR_FIELD(multiplier, "multiplier"),
                 QUENLOR_FIELD(min_tick, "min_tick"),
                 QUENLOR_FIELD(timezone, "timezone"),
                 QUENLOR_FIELD(contract_month, "contract_month"),
                 QUENLOR_FIELD(current_contract, "current_contract"))
};

struct LocalSymbolRecord {
  std::string symbol;
  std::optional<std::string> name;
  std::optional<std::string> exchange;
  std::optional<std::uint64_t> lot_size;  // 0 is kept here and means "no lot size"
  std::optional<std::string> tick_rule;
  std::optional<LocalIbRecord> ib;
  std::optional<LocalFutuRecord> futu;
  std::optional<LocalFutureRecord> future;

  QUENLOR_RECORD(LocalSymbolRecord,
                 QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(exchange, "exchange"),
                 QUENLOR_FIELD(lot_size, "lot_size").read_with(symbol_index_detail::read_lot_size),
                 QUENLOR_FIELD(tick_rule, "tick_rule"),
                 QUENLOR_FIELD(ib, "ib"),
                 QUENLOR_FIELD(futu, "futu"),
                 QUENLOR_FIELD(future, "future"))
};

struct LocalSymbolIndex {
  std::vector<LocalSymbolRecord> symbols;
  std::unordered_map<std::string, TickRule> tick_rules;

  QUENLOR_RECORD(LocalSymbolIndex, QUENLOR_FIELD(symbols, "symbols"),
                 QUENLOR_FIELD(tick_rules, "tick_rules").with_default())
};

// Reads the whole index from its JSON text. Throws CodecError.
LocalSymbolIndex read_local_symbol_index(std::string_view json_text);

// The file the engine reads, resolved from the environment at this moment.
std::filesystem::path local_symbol_index_path();

// <home>/.quenlor/symbol_search_index.json, where the application stores
// the downloaded index (the environment setting is not consulted).
std::filesystem::path default_symbol_index_cache_path();

}  // namespace zir
