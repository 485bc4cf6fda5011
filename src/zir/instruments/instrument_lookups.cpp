#include "zir/instruments/instrument_lookups.h"

#include <algorithm>
#include <cmath>

#include "zir/instruments/futures_symbols.h"
#include "zir/instruments/text_rules.h"

namespace zir {
namespace {

using instruments_text::equals_ignoring_ascii_case;
using instruments_text::is_blank;

template <class Table>
const typename Table::mapped_type* lookup_first_match(const std::vector<std::string>& keys, const Table& table) {
  for (const std::string& key : keys) {
    if (const auto found = table.find(key); found != table.end()) return &found->second;
  }
  return nullptr;
}

std::string two_digits(unsigned value) {
  std::string out(2, '0');
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out;
}

}  // namespace

std::vector<std::string> lot_size_lookup_keys(const Ticker& ticker) {
  std::vector<std::string> keys;
  if (const std::string* text = ticker.plain_text()) {
    if (!is_blank(*text)) keys.push_back(symbol_lot_size_key(*text));
    return keys;
  }
  if (const IbContract* contract = ticker.if_ib_contract()) {
    keys.push_back(ib_conid_lot_size_key(contract->contract_id));
    keys.push_back(ib_symbol_lot_size_key(contract->symbol));
    if (!is_blank(contract->symbol)) keys.push_back(symbol_lot_size_key(contract->symbol));
    return keys;
  }
  const FutuSecurity& security = *ticker.if_futu_security();
  const std::string_view market = futu_market_name(security.market);
  keys.push_back(futu_lot_size_key(market, security.code));
  if (security.market == FutuMarket::HK) {
    if (const std::size_t first = security.code.find_first_not_of('0'); first != std::string::npos) {
      keys.push_back(futu_lot_size_key("HK", std::string_view(security.code).substr(first)));
    }
  }
  std::string listed = security.code;
  listed.push_back('.');
  listed.append(market);
  keys.push_back(symbol_lot_size_key(listed));
  return keys;
}

std::vector<std::string> futures_meta_lookup_keys(const Ticker& ticker) {
  if (const IbContract* contract = ticker.if_ib_contract()) {
    return {symbol_lot_size_key(contract->symbol), ib_conid_lot_size_key(contract->contract_id),
            ib_symbol_lot_size_key(contract->symbol)};
  }
  return lot_size_lookup_keys(ticker);
}

std::optional<std::uint64_t> lot_size_from(const Ticker& ticker, const LotSizeTable& table) {
  if (table.empty()) return std::nullopt;
  const std::uint64_t* found = lookup_first_match(lot_size_lookup_keys(ticker), table);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::shared_ptr<const TickRule> tick_rule_from(const Ticker& ticker, const TickRuleTable& table) {
  if (table.empty()) return nullptr;
  const std::shared_ptr<const TickRule>* found = lookup_first_match(lot_size_lookup_keys(ticker), table);
  return found != nullptr ? *found : nullptr;
}

const FuturesMeta* futures_meta_from(const Ticker& ticker, const FuturesMetaTable& table) {
  if (table.empty()) return nullptr;
  return lookup_first_match(futures_meta_lookup_keys(ticker), table);
}

const FuturesMeta* futures_meta(const Ticker& ticker) {
  return futures_meta_from(ticker, local_symbol_index_futures());
}

std::optional<FuturesMeta> synthesized_futures_meta(const Ticker& ticker, const FuturesIndexEntries& entries) {
  const std::string* text = ticker.plain_text();
  if (const IbContract* contract = ticker.if_ib_contract()) text = &contract->symbol;
  if (text == nullptr) return std::nullopt;  // a Futu security
  std::optional<DatedFuture> dated = parse_dated_future(*text);
  if (!dated) return std::nullopt;
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const FuturesIndexEntry& e) {
    return equals_ignoring_ascii_case(e.root, dated->root);
  });
  if (entry == entries.end()) return std::nullopt;

  const std::string month = std::to_string(dated->year) + two_digits(dated->month);
  FuturesMeta meta;
  meta.multiplier = entry->multiplier;
  meta.min_tick = entry->min_tick;
  meta.root = dated->root;
  meta.symbol = dated->root;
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

FuturesIndexEntries dated_by_expiry(const FuturesIndexEntries& entries_of_root) {
  FuturesIndexEntries out;
  for (const FuturesIndexEntry& entry : entries_of_root) {
    if (entry.kind == "dated") out.push_back(entry);
  }
  // std::optional orders "absent" before every value, and texts by bytes.
  std::stable_sort(out.begin(), out.end(), [](const FuturesIndexEntry& a, const FuturesIndexEntry& b) {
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

}  // namespace zir
