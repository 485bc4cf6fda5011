/*
 * Turns a parsed symbol index into lookup tables and keeps one set of them for the whole process.
 * The builders walk the index records and file each value under text keys, and the same key
 * functions serve the lookups, so both sides must normalise alike. The first lookup loads the file
 * and installs the result, while a reload loads it again and installs a replacement only if it
 * parses. Both read the file before taking the replace mutex and publish through one atomic
 * pointer. A published set is not modified afterwards, which is what lets readers do without a
 * lock.
 */
#include "zir/instruments/reference_tables.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/codec/codec_error.h"
#include "zir/instruments/data_file.h"
#include "zir/market/text_rules.h"
#include "zir/instruments/warnings.h"

namespace zir {
namespace {

using instruments_text::ascii_upper;
using instruments_text::is_blank;
using instruments_text::trim;

// Every table key of one record, in the order the tables take them.
std::vector<std::string> reference_record_keys(const LocalSymbolRecord& record) {
  std::vector<std::string> keys;
  keys.push_back(symbol_lot_size_key(record.symbol));
  if (record.ib) {
    if (record.ib->con_id) keys.push_back(ib_conid_lot_size_key(*record.ib->con_id));
    if (record.ib->symbol && !is_blank(*record.ib->symbol)) keys.push_back(ib_symbol_lot_size_key(*record.ib->symbol));
  }
  if (record.futu && !is_blank(record.futu->market) && !is_blank(record.futu->code)) {
    keys.push_back(futu_lot_size_key(record.futu->market, record.futu->code));
    if (ascii_upper(trim(record.futu->market)) == "HK") {
      const std::string code = ascii_upper(trim(record.futu->code));
      // Hong Kong codes are also filed without their leading zeros: "00700" gives both
      // "futu:HK:00700" and "futu:HK:700". A code without leading zeros yields the same key twice,
      // which is harmless because both entries carry the same value. A code of zeros alone gets no
      // second key.
      if (const std::size_t first = code.find_first_not_of('0'); first != std::string::npos) {
        keys.push_back(futu_lot_size_key("HK", std::string_view(code).substr(first)));
      }
    }
  }
  return keys;
}

// The market is compared exactly as stored, with no trimming or upper-casing, so "hk" has no
// currency here even though the key functions would accept it. The returned views point at
// literals and do not expire.
std::optional<std::string_view> futu_market_currency(std::string_view market) {
  if (market == "US") return "USD";
  if (market == "HK") return "HKD";
  if (market == "CNSH" || market == "CNSZ") return "CNH";
  if (market == "JP") return "JPY";
  if (market == "SG") return "SGD";
  return std::nullopt;
}

bool is_three_capitals(std::string_view code) {
  return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The Interactive Brokers value wins over the futures one. The caller must have checked that
// `record.future` is set, because the fallback reads it unchecked.
std::optional<double> record_multiplier(const LocalSymbolRecord& record) {
  if (record.ib && record.ib->multiplier) return record.ib->multiplier;
  return record.future->multiplier;
}

std::optional<double> record_min_tick(const LocalSymbolRecord& record) {
  if (record.ib && record.ib->min_tick) return record.ib->min_tick;
  return record.future->min_tick;
}

template <class Table>
Table table_from_text(std::string_view json_text, Table (*build)(const LocalSymbolIndex&)) {
  // Only codec errors become an empty table; other exceptions, such as running out of memory,
  // reach the caller.
  try {
    return build(read_local_symbol_index(json_text));
  } catch (const quenlor::codec::CodecError&) {
    return Table{};
  }
}

// The process-wide tables: the one in use, and every one handed out before
// (kept so that references stay valid).
struct ReferenceTableStore {
  std::once_flag first_build;
  // Stays null until the first install; after that it only moves from one kept set to another.
  std::atomic<const InstrumentTables*> current{nullptr};
  std::mutex replace_mutex;
  // Grows under `replace_mutex` and is never trimmed. Holding pointers rather than the tables
  // themselves keeps each set at its address when the vector reallocates.
  std::vector<std::unique_ptr<const InstrumentTables>> kept;

  // The caller must hold `replace_mutex`, since `kept` is changed here. The set is stored before
  // its pointer is published, and the release store pairs with the readers' acquire load, so a
  // reader that sees the pointer also sees finished tables.
  const InstrumentTables* install(InstrumentTables tables) {
    kept.push_back(std::make_unique<const InstrumentTables>(std::move(tables)));
    const InstrumentTables* installed = kept.back().get();
    current.store(installed, std::memory_order_release);
    return installed;
  }
};

ReferenceTableStore& reference_table_store() {
  static ReferenceTableStore store;
  return store;
}

// The index at `path` as tables, or the reason it cannot be used (`found`
// false when there is no file at all).
struct ReferenceLoad {
  // Set only when the file was both read and parsed; otherwise `reason` carries the read or parse
  // error.
  std::optional<InstrumentTables> tables;
  bool found = true;
  std::string reason;
};

ReferenceLoad load_reference_tables(const std::filesystem::path& path) {
  ReferenceLoad out;
  DataFileRead file = read_data_file(path);
  if (file.status != DataFileRead::Status::Read) {
    out.found = file.status != DataFileRead::Status::NotFound;
    out.reason = std::move(file.reason);
    return out;
  }
  try {
    const LocalSymbolIndex index = read_local_symbol_index(file.text);
    // The index is gone once this function returns, so the builders must copy what they keep, as
    // they do for texts and tick rules.
    out.tables = InstrumentTables::from_index(index);
  } catch (const quenlor::codec::CodecError& error) {
    out.reason = "it does not parse: " + error.message();
  }
  return out;
}

void build_first_reference_tables(ReferenceTableStore& store) {
  const std::filesystem::path path = local_symbol_index_path();
  ReferenceLoad load = load_reference_tables(path);
  const std::lock_guard lock(store.replace_mutex);
  // The file was read before the lock was taken, so a reload may have installed a newer set in the
  // meantime. Installing here as well would put the older contents back.
  if (store.current.load(std::memory_order_acquire) != nullptr) return;  // a reload got here first
  if (load.tables) {
    store.install(std::move(*load.tables));
    return;
  }
  // No index yet is an ordinary state (nothing downloaded); anything else is
  // worth telling, because every lookup now answers with its default.
  if (load.found) {
    warn_instruments("Symbol index " + path.string() + " could not be used (" + load.reason +
                     "); instruments get lot size 1, no tick rule, no futures terms and no listed currency");
  }
  // Even without a usable index something must be installed, because local_instrument_tables
  // dereferences the pointer after this call without a null check.
  store.install(InstrumentTables{});
}

}  // namespace

// An id of zero or below counts as no id, so id 0 with " 202506 " gives "202506", while id 5 gives
// nothing. The view points into this object's own text and must not outlive it.
std::optional<std::string_view> FuturesMeta::ib_last_trade_date_or_contract_month(std::int64_t contract_id) const {
  if (contract_id > 0) return std::nullopt;
  if (!last_trade_date_or_contract_month) return std::nullopt;
  const std::string_view trimmed = trim(*last_trade_date_or_contract_month);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

namespace {

// prefix + upper(trim(text)) in one allocation.
std::string reference_key(std::string_view prefix, std::string_view text) {
  text = trim(text);
  std::string key;
  key.reserve(prefix.size() + text.size());
  key.append(prefix);
  for (const char c : text) key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return key;
}

}  // namespace

std::string symbol_lot_size_key(std::string_view symbol) { return reference_key("symbol:", symbol); }

std::string ib_symbol_lot_size_key(std::string_view symbol) { return reference_key("ib-symbol:", symbol); }

std::string ib_conid_lot_size_key(std::int64_t contract_id) { return "ib-conid:" + std::to_string(contract_id); }

// Leading zeros in the code are kept: " hk " and "00700" give "futu:HK:00700". The shortened form
// is added only by reference_record_keys.
std::string futu_lot_size_key(std::string_view market, std::string_view code) {
  std::string key = reference_key("futu:", market);
  key.push_back(':');
  const std::string_view trimmed = trim(code);
  for (const char c : trimmed) key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return key;
}

LotSizeTable build_lot_sizes(const LocalSymbolIndex& index) {
  LotSizeTable table;
  for (const LocalSymbolRecord& record : index.symbols) {
    // A lot of 0 is treated like a missing one, so no entry ever holds 0.
    if (!record.lot_size || *record.lot_size == 0) continue;
    // When two records share a key, the later one in the index wins.
    for (std::string& key : reference_record_keys(record)) table.insert_or_assign(std::move(key), *record.lot_size);
  }
  return table;
}

TickRuleTable build_tick_rules(const LocalSymbolIndex& index) {
  // The names are views into `index`, which outlives this map. Each rule is copied once and then
  // shared by all the keys that use it.
  std::unordered_map<std::string_view, std::shared_ptr<const TickRule>> rules;
  for (const auto& [name, rule] : index.tick_rules) {
    // A rule without increments is left out, so records naming it get no entry rather than an
    // empty rule.
    if (!rule.increments.empty()) rules.emplace(name, std::make_shared<const TickRule>(rule));
  }
  TickRuleTable table;
  if (rules.empty()) return table;
  for (const LocalSymbolRecord& record : index.symbols) {
    if (!record.tick_rule) continue;
    const auto rule = rules.find(*record.tick_rule);
    if (rule == rules.end()) continue;
    // The first record to claim a key keeps it, the opposite of build_lot_sizes.
    for (std::string& key : reference_record_keys(record)) table.try_emplace(std::move(key), rule->second);
  }
  return table;
}

CurrencyTable build_currencies(const LocalSymbolIndex& index) {
  CurrencyTable table;
  for (const LocalSymbolRecord& record : index.symbols) {
    std::optional<std::string_view> candidate;
    if (record.ib && record.ib->currency) {
      candidate = *record.ib->currency;  // an IB currency, even an unusable one, comes first
    } else if (record.futu) {
      candidate = futu_market_currency(record.futu->market);
    }
    // A record without a usable currency is skipped and does not count as a disagreement.
    if (!candidate || !is_three_capitals(*candidate)) continue;
    const auto [entry, added] = table.try_emplace(ascii_upper(record.symbol), *candidate);
    // An emptied entry stays empty, because no accepted currency equals "": USD, HKD, USD ends as
    // "", not USD.
    if (!added && entry->second != *candidate) entry->second.clear();  // disagreeing records: no currency
  }
  return table;
}

FuturesMetaTable build_futures_meta(const LocalSymbolIndex& index) {
  FuturesMetaTable table;
  for (const LocalSymbolRecord& record : index.symbols) {
    if (!record.future) continue;
    const LocalFutureRecord& future = *record.future;
    FuturesMeta meta;
    meta.multiplier = record_multiplier(record);
    meta.min_tick = record_min_tick(record);
    meta.root = future.root;
    meta.timezone = future.timezone;
    meta.contract_month = future.contract_month;
    meta.currency = future.currency;
    meta.current_contract = future.current_contract;
    if (record.ib) {
      meta.symbol = record.ib->symbol;
      meta.last_trade_date_or_contract_month = record.ib->last_trade_date_or_contract_month;
      meta.trading_class = record.ib->trading_class;
      meta.local_symbol = record.ib->local_symbol;
      meta.exchange = record.ib->exchange;
    }

    // Under the symbol key the last record wins, whatever its kind.
    table.insert_or_assign(symbol_lot_size_key(record.symbol), meta);
    if (record.ib && record.ib->con_id) {
      // A dated contract owns its id even when a continuous record names it too.
      std::string key = ib_conid_lot_size_key(*record.ib->con_id);
      // A dated record replaces whatever holds the id, so the order of dated and continuous
      // records does not matter. Any other record, including one without a kind, only fills an id
      // still free.
      if (future.kind && *future.kind == "dated") {
        table.insert_or_assign(std::move(key), meta);
      } else {
        table.try_emplace(std::move(key), meta);
      }
    }
    if (record.ib && record.ib->local_symbol && !is_blank(*record.ib->local_symbol)) {
      // This key is made from the local symbol, not from the contract symbol that
      // reference_record_keys uses with the same prefix. The first record to claim it keeps it.
      table.try_emplace(ib_symbol_lot_size_key(*record.ib->local_symbol), meta);
    }
  }
  return table;
}

FuturesIndexEntries build_futures_entries(const LocalSymbolIndex& index) {
  FuturesIndexEntries entries;
  for (const LocalSymbolRecord& record : index.symbols) {
    if (!record.future || !record.future->root) continue;
    const LocalFutureRecord& future = *record.future;
    FuturesIndexEntry entry;
    entry.multiplier = record_multiplier(record);
    entry.min_tick = record_min_tick(record);
    entry.symbol = record.symbol;
    entry.name = record.name.value_or("");
    entry.exchange = record.exchange.value_or("");
    entry.root = *future.root;
    entry.kind = future.kind.value_or("dated");
    entry.contract_month = future.contract_month;
    entry.last_trade_date = future.last_trade_date;
    if (!entry.last_trade_date && record.ib) entry.last_trade_date = record.ib->last_trade_date_or_contract_month;
    entry.current_contract = future.current_contract;
    entry.currency = future.currency;
    entry.offset = future.offset;
    entries.push_back(std::move(entry));
  }
  // The order is by text, not by expiry: within one root, "ESH6" comes before "ESM5". Records
  // equal in both root and symbol keep their index order.
  std::stable_sort(entries.begin(), entries.end(), [](const FuturesIndexEntry& a, const FuturesIndexEntry& b) {
    if (a.root != b.root) return a.root < b.root;
    return a.symbol < b.symbol;
  });
  return entries;
}

LotSizeTable load_lot_sizes_from_symbol_index(std::string_view json_text) {
  return table_from_text(json_text, &build_lot_sizes);
}

TickRuleTable load_tick_rules_from_symbol_index(std::string_view json_text) {
  return table_from_text(json_text, &build_tick_rules);
}

FuturesMetaTable load_futures_meta_from_symbol_index(std::string_view json_text) {
  return table_from_text(json_text, &build_futures_meta);
}

FuturesIndexEntries load_futures_entries_from_symbol_index(std::string_view json_text) {
  return table_from_text(json_text, &build_futures_entries);
}

InstrumentTables InstrumentTables::from_index(const LocalSymbolIndex& index) {
  InstrumentTables tables;
  tables.lot_sizes = build_lot_sizes(index);
  tables.tick_rules = build_tick_rules(index);
  tables.currencies = build_currencies(index);
  tables.futures = build_futures_meta(index);
  tables.futures_entries = build_futures_entries(index);
  // Counts every record of the index, including those that added nothing to any table.
  tables.record_count = index.symbols.size();
  return tables;
}

const InstrumentTables& local_instrument_tables() {
  ReferenceTableStore& store = reference_table_store();
  if (const InstrumentTables* tables = store.current.load(std::memory_order_acquire)) return *tables;
  // Threads arriving together wait here until one of them has finished the build. If the build
  // throws, the flag stays unset and a later call tries again.
  std::call_once(store.first_build, [&store] { build_first_reference_tables(store); });
  return *store.current.load(std::memory_order_acquire);
}

// Each of these accessors reads the current set anew, so two calls around a reload can answer from
// different indexes. Code that needs tables that agree should take one InstrumentTables reference
// and read them all from it.
const LotSizeTable& local_symbol_index_lot_sizes() { return local_instrument_tables().lot_sizes; }
const TickRuleTable& local_symbol_index_tick_rules() { return local_instrument_tables().tick_rules; }
const CurrencyTable& local_symbol_index_currencies() { return local_instrument_tables().currencies; }
const FuturesMetaTable& local_symbol_index_futures() { return local_instrument_tables().futures; }
const FuturesIndexEntries& futures_index_entries() { return local_instrument_tables().futures_entries; }

SymbolIndexReload reload_local_symbol_index() {
  ReferenceTableStore& store = reference_table_store();
  SymbolIndexReload out;
  out.path = local_symbol_index_path();
  ReferenceLoad load = load_reference_tables(out.path);
  const std::lock_guard lock(store.replace_mutex);
  if (load.tables) {
    // Must be read before the tables are moved into the store on the next line.
    out.record_count = load.tables->record_count;
    store.install(std::move(*load.tables));
    out.replaced = true;
    return out;
  }
  // A missing file is reported here, with a warning, whereas the first build passes over it
  // silently.
  out.reason = load.found ? std::move(load.reason) : "no file at that path";
  const InstrumentTables* in_use = store.current.load(std::memory_order_acquire);
  // These empty tables also count as the first build: later lookups find a set in place and do not
  // read the file themselves, so only another reload can fill them.
  if (in_use == nullptr) in_use = store.install(InstrumentTables{});  // a reload before any lookup
  out.record_count = in_use->record_count;
  warn_instruments("Symbol index " + out.path.string() + " was not reloaded (" + out.reason +
                   "); the instrument tables loaded before stay in use");
  return out;
}

}  // namespace zir
