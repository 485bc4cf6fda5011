/*
 * Turns a ticker into an ordered series of text keys and probes the reference tables with them
 * until one hits. The two key visitors define the order; the generic look-up and the key-listing
 * functions both run on them, so a listed order is the order really probed. Futures terms missing
 * from the table can be synthesized from a dated symbol and the index entry of its root. The
 * property functions at the end chain these steps: listed terms first, then synthesized ones, then
 * for tick sizes the ticker's tick rule.
 */
#include "zir/instruments/instrument_lookups.h"

#include <algorithm>
#include <cmath>

#include "zir/market/futures_symbols.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

using instruments_text::equals_ignoring_ascii_case;
using instruments_text::is_blank;

// Hands the ticker's candidate keys to `visit` in lookup order until it
// returns true; keys after a hit are never built.
template <class Visit>
void visit_lot_size_keys(const Ticker& ticker, Visit&& visit) {
  // Plain text is tested first and an IB contract second, so the code after both branches may
  // dereference the Futu security without a check.
  if (const std::string* text = ticker.plain_text()) {
    std::string key = symbol_lot_size_key(*text);
    if (key.size() > std::string_view("symbol:").size()) visit(std::move(key));  // a blank text has no key
    return;
  }
  if (const IbContract* contract = ticker.if_ib_contract()) {
    if (visit(ib_conid_lot_size_key(contract->contract_id))) return;
    if (visit(ib_symbol_lot_size_key(contract->symbol))) return;
    if (!is_blank(contract->symbol)) visit(symbol_lot_size_key(contract->symbol));
    return;
  }
  const FutuSecurity& security = *ticker.if_futu_security();
  const std::string_view market = futu_market_name(security.market);
  if (visit(futu_lot_size_key(market, security.code))) return;
  if (security.market == FutuMarket::HK) {
    // Code "00700" is tried as given and then as "700". A code without leading zeros has its first
    // other character at position 0 and is visited a second time unchanged, which costs a look-up
    // but cannot change the answer.
    if (const std::size_t first = security.code.find_first_not_of('0'); first != std::string::npos) {
      if (visit(futu_lot_size_key("HK", std::string_view(security.code).substr(first)))) return;
    }
  }
  std::string listed = security.code;
  listed.push_back('.');
  listed.append(market);
  visit(symbol_lot_size_key(listed));
}

// For an IB contract the plain symbol comes before the contract id, the reverse of the lot-size
// order, and a blank symbol is not skipped. Other tickers share the lot-size order. Changing the
// order changes which record wins when several keys are listed.
template <class Visit>
void visit_futures_meta_keys(const Ticker& ticker, Visit&& visit) {
  if (const IbContract* contract = ticker.if_ib_contract()) {
    if (visit(symbol_lot_size_key(contract->symbol))) return;
    if (visit(ib_conid_lot_size_key(contract->contract_id))) return;
    visit(ib_symbol_lot_size_key(contract->symbol));
    return;
  }
  visit_lot_size_keys(ticker, std::forward<Visit>(visit));
}

// The value under the first key the table holds; an empty table is answered
// without building a key.
template <class Table, class VisitKeys>
const typename Table::mapped_type* lookup_first_match(const Ticker& ticker, const Table& table, VisitKeys&& keys) {
  // Points into the table rather than at a copy, so the result is usable only while the table and
  // that entry exist.
  const typename Table::mapped_type* found = nullptr;
  if (table.empty()) return found;
  // The return value steers the visitor: false asks for the next key, true stops it before further
  // keys are built.
  keys(ticker, [&](std::string&& key) {
    const auto hit = table.find(key);
    if (hit == table.end()) return false;
    found = &hit->second;
    return true;
  });
  return found;
}

// A function template cannot be passed as an argument without fixing its visitor type, so these
// generic lambdas wrap the two visitors for lookup_first_match.
constexpr auto kLotSizeKeys = [](const Ticker& ticker, auto&& visit) { visit_lot_size_keys(ticker, visit); };
constexpr auto kFuturesMetaKeys = [](const Ticker& ticker, auto&& visit) { visit_futures_meta_keys(ticker, visit); };

// Keeps the last two decimal digits and pads with zero: 3 gives "03" and 12 gives "12".
std::string two_digits(unsigned value) {
  std::string out(2, '0');
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out;
}

}  // namespace

std::vector<std::string> lot_size_lookup_keys(const Ticker& ticker) {
  std::vector<std::string> keys;
  // Answering false for each key keeps the visitor going to the end, so the list holds the whole
  // order, repeats included.
  visit_lot_size_keys(ticker, [&](std::string&& key) {
    keys.push_back(std::move(key));
    return false;
  });
  return keys;
}

std::vector<std::string> futures_meta_lookup_keys(const Ticker& ticker) {
  std::vector<std::string> keys;
  visit_futures_meta_keys(ticker, [&](std::string&& key) {
    keys.push_back(std::move(key));
    return false;
  });
  return keys;
}

std::optional<std::uint64_t> lot_size_from(const Ticker& ticker, const LotSizeTable& table) {
  const std::uint64_t* found = lookup_first_match(ticker, table, kLotSizeKeys);
  if (found == nullptr) return std::nullopt;
  return *found;
}

// Returns a shared owner, so the rule stays alive for the caller even if the table it came from is
// replaced.
std::shared_ptr<const TickRule> tick_rule_from(const Ticker& ticker, const TickRuleTable& table) {
  const std::shared_ptr<const TickRule>* found = lookup_first_match(ticker, table, kLotSizeKeys);
  return found != nullptr ? *found : nullptr;
}

const FuturesMeta* futures_meta_from(const Ticker& ticker, const FuturesMetaTable& table) {
  return lookup_first_match(ticker, table, kFuturesMetaKeys);
}

const FuturesMeta* futures_meta(const Ticker& ticker) {
  return futures_meta_from(ticker, local_symbol_index_futures());
}

std::optional<FuturesMeta> synthesized_futures_meta(const Ticker& ticker, const FuturesIndexEntries& entries) {
  const std::string* text = ticker.plain_text();
  // An IB contract has its symbol parsed in place of plain text; its contract id plays no part
  // here.
  if (const IbContract* contract = ticker.if_ib_contract()) text = &contract->symbol;
  if (text == nullptr) return std::nullopt;  // a Futu security
  std::optional<DatedFuture> dated = parse_dated_future(*text);
  if (!dated) return std::nullopt;
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const FuturesIndexEntry& e) {
    return equals_ignoring_ascii_case(e.root, dated->root);
  });
  if (entry == entries.end()) return std::nullopt;

  // Year 2025 and month 3 give "202503"; without the padding the month would lose its fixed width.
  const std::string month = std::to_string(dated->year) + two_digits(dated->month);
  FuturesMeta meta;
  meta.multiplier = entry->multiplier;
  meta.min_tick = entry->min_tick;
  meta.root = dated->root;
  meta.symbol = dated->root;
  // The root is moved out only here, after the entry search and the two copies above have read it;
  // moving it earlier would leave them an unspecified text.
  meta.trading_class = std::move(dated->root);
  meta.last_trade_date_or_contract_month = month;
  meta.contract_month = month;
  if (!is_blank(entry->exchange)) meta.exchange = entry->exchange;
  meta.currency = entry->currency;
  return meta;
}

std::optional<FuturesMeta> synthesized_futures_meta(const Ticker& ticker) {
  return synthesized_futures_meta(ticker, futures_index_entries());
}

// An empty stored currency is answered like a missing key, so a caller that gets a value gets a
// non-empty one.
std::optional<std::string> local_symbol_currency(const Ticker& ticker, const CurrencyTable& table) {
  if (table.empty()) return std::nullopt;
  const auto found = table.find(instruments_text::ascii_upper(ticker.to_string()));
  if (found == table.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

std::optional<std::string> local_symbol_currency(const Ticker& ticker) {
  return local_symbol_currency(ticker, local_symbol_index_currencies());
}

FuturesIndexEntries futures_entries_for_root(const FuturesIndexEntries& entries, std::string_view root) {
  FuturesIndexEntries out;
  for (const FuturesIndexEntry& entry : entries) {
    if (equals_ignoring_ascii_case(entry.root, root)) out.push_back(entry);
  }
  return out;
}

// Filters on kind alone; the caller must already have narrowed the entries to one root, or the
// months of several roots are mixed.
FuturesIndexEntries dated_by_expiry(const FuturesIndexEntries& entries_of_root) {
  FuturesIndexEntries out;
  for (const FuturesIndexEntry& entry : entries_of_root) {
    if (entry.kind == "dated") out.push_back(entry);
  }
  // std::optional orders "absent" before every value, and texts by bytes.
  std::stable_sort(out.begin(), out.end(), [](const FuturesIndexEntry& a, const FuturesIndexEntry& b) {
    // Byte order equals date order for texts of the form "YYYYMM", where "202503" sorts before
    // "202506".
    return a.contract_month < b.contract_month;
  });
  return out;
}

std::vector<std::string> continuous_symbols_for_root(const FuturesIndexEntries& entries, std::string_view root) {
  std::vector<std::string> out;
  for (const FuturesIndexEntry& entry : entries) {
    if (entry.kind == "continuous" && equals_ignoring_ascii_case(entry.root, root)) out.push_back(entry.symbol);
  }
  return out;
}

std::optional<double> tick_increment_at(const TickRule& rule, double price) {
  if (!std::isfinite(price) || price <= 0) return std::nullopt;
  if (rule.increments.empty()) return std::nullopt;
  // Starting from the first band makes it the answer when the price lies below every low edge.
  // With low edges 0, 1 and 5, a price of 3 is checked against 5, then 1, and takes the band at 1.
  // The search follows stored order and does not sort, so bands are expected in ascending order of
  // low edge.
  const TickBand* chosen = &rule.increments.front();
  for (auto band = rule.increments.rbegin(); band != rule.increments.rend(); ++band) {
    if (band->low_edge <= price) {
      chosen = &*band;
      break;
    }
  }
  if (!std::isfinite(chosen->increment) || chosen->increment <= 0) return std::nullopt;
  return chosen->increment;
}

// Each property reads one snapshot of the reference tables, so a reload of
// the symbol index between two probes cannot mix two versions of it.
std::optional<double> point_value(const Ticker& ticker) {
  const InstrumentTables& tables = local_instrument_tables();
  // A listed record without a multiplier does not end the search; the synthesized terms get their
  // turn.
  if (const FuturesMeta* meta = futures_meta_from(ticker, tables.futures); meta != nullptr && meta->multiplier) {
    return meta->multiplier;
  }
  // Synthesized terms do end it, even when their multiplier is absent.
  if (const auto meta = synthesized_futures_meta(ticker, tables.futures_entries)) return meta->multiplier;
  return std::nullopt;
}

std::optional<double> tick_size(const Ticker& ticker) {
  const InstrumentTables& tables = local_instrument_tables();
  if (const FuturesMeta* meta = futures_meta_from(ticker, tables.futures); meta != nullptr && meta->min_tick) {
    return meta->min_tick;
  }
  if (const auto meta = synthesized_futures_meta(ticker, tables.futures_entries)) return meta->min_tick;
  return std::nullopt;
}

// Fills at most one of the two members, fixed tick or rule. The rule is looked up only when
// neither the listed nor the synthesized terms have a minimum tick, which is why the second
// condition also tests min_tick, unlike in tick_size.
TickSizes tick_sizes(const Ticker& ticker) {
  const InstrumentTables& tables = local_instrument_tables();
  if (const FuturesMeta* meta = futures_meta_from(ticker, tables.futures); meta != nullptr && meta->min_tick) {
    return {meta->min_tick, nullptr};
  }
  if (const auto meta = synthesized_futures_meta(ticker, tables.futures_entries); meta && meta->min_tick) {
    return {meta->min_tick, nullptr};
  }
  return {std::nullopt, tick_rule_from(ticker, tables.tick_rules)};
}

// Repeats the whole look-up on each call; for many prices, keep one TickSizes and ask that.
std::optional<double> tick_size_at(const Ticker& ticker, double price) { return tick_sizes(ticker).at(price); }

std::shared_ptr<const TickRule> tick_rule(const Ticker& ticker) {
  return tick_rule_from(ticker, local_symbol_index_tick_rules());
}

std::uint64_t lot_size(const Ticker& ticker) { return lot_size_from(ticker, local_symbol_index_lot_sizes()).value_or(1); }

}  // namespace zir
