// Loading a symbol index of 30,000 instruments (generated in memory, with the
// search maps a stored index carries) into the reference tables, against a
// plain loader over nlohmann's DOM that builds the same tables; and the lot
// size of a ticker, against one probe of a map with a key built by hand.
// Compare the times of each pair.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zir/instruments/instrument_lookups.h"
#include "zir/instruments/reference_tables.h"

namespace {

using zir::InstrumentTables;

// Writes i + 676 in base 26, lowest digit first, with 'A' for 0. Starting at 26 * 26 gives every
// name at least three letters: 0 becomes 676 and yields "AAB", 1 yields "BAB". The last letter is
// the top digit and so is never 'A', which keeps the names of different i distinct.
std::string ticker_name(std::size_t i) {
  std::string name;
  for (std::size_t n = i + 26 * 26; n > 0; n /= 26) name.push_back(static_cast<char>('A' + n % 26));
  return name;
}

// The text is built once, on the first call, and later calls return the same string. Callers fetch
// it before their timed loop, so that generating it is not measured.
const std::string& index_text() {
  static const std::string text = [] {
    nlohmann::ordered_json symbols = nlohmann::ordered_json::array();
    std::map<std::string, std::vector<std::size_t>> words;
    std::map<std::string, std::vector<std::size_t>> prefixes;
    for (std::size_t i = 0; i < 30000; ++i) {
      // One record in five is a Hong Kong stock and one in fifty a future. No record is both,
      // since i % 50 == 1 implies i % 5 == 1, so the two symbol rewrites below never meet.
      const bool hk = i % 5 == 0;
      const bool future = i % 50 == 1;
      std::string symbol = ticker_name(i);
      if (hk) symbol = std::to_string(1000 + i).append(".HK");
      if (future) symbol.append("=H25");
      nlohmann::ordered_json record = {{"symbol", symbol},
                                       {"name", ticker_name(i) + " Holdings Group"},
                                       {"exchange", hk ? "HKEX" : "NASDAQ"},
                                       {"category", future ? "future" : "stock"},
                                       {"lot_size", hk ? 500 : 1},
                                       {"tick_rule", hk ? "hk" : "us"}};
      record["ib"] = {{"conId", 100000 + i}, {"symbol", symbol}, {"currency", hk ? "HKD" : "USD"},
                      {"exchange", "SMART"}, {"primaryExchange", hk ? "SEHK" : "NASDAQ"}, {"secType", "STK"}};
      // The Hong Kong code carries a leading zero that the symbol lacks: record 0 is "1000.HK"
      // with code "01000". This makes a loader go through its zero-stripping path.
      const std::string code = hk ? std::string("0").append(std::to_string(1000 + i)) : symbol;
      record["futu"] = {{"market", hk ? "HK" : "US"}, {"code", code},
                        {"id", i}, {"name", ticker_name(i)}, {"list_time", "2001-01-01"}, {"delisting", false}};
      if (future) {
        record["future"] = {{"kind", "dated"}, {"root", ticker_name(i)}, {"currency", "USD"}, {"multiplier", 50},
                            {"min_tick", 0.25}, {"contract_month", "202503"}, {"last_trade_date", "20250321"}};
      }
      symbols.push_back(std::move(record));
      words[ticker_name(i)].push_back(i);
      // These two words occur in every name, so each of their lists grows to 30,000 positions,
      // against one position for a ticker's own word.
      words["holdings"].push_back(i);
      words["group"].push_back(i);
      // Every prefix is listed, the full symbol included: "1000.HK" adds position 0 under seven
      // keys, from "1" to "1000.HK".
      for (std::size_t end = 1; end <= symbol.size(); ++end) prefixes[symbol.substr(0, end)].push_back(i);
    }
    auto band = [](double low_edge, double increment) {
      return nlohmann::ordered_json{{"low_edge", low_edge}, {"increment", increment}};
    };
    // nlohmann turns a brace list into an object only if each element is a two-element array
    // starting with a string. The bands are objects already, so the lists of them stay arrays
    // while the name and increments pairs become members.
    nlohmann::ordered_json rules = {
        {"us", {{"name", "us"}, {"increments", {band(0, 0.0001), band(1, 0.01)}}}},
        {"hk", {{"name", "hk"}, {"increments", {band(0.01, 0.001), band(0.25, 0.005), band(0.5, 0.01)}}}}};
    nlohmann::ordered_json index = {{"last_updated", "2025-01-02T00:00:00Z"},
                                    {"symbols", std::move(symbols)},
                                    {"tick_rules", std::move(rules)},
                                    {"name_word_map", words},
                                    {"symbol_prefix_map", prefixes}};
    return index.dump();
  }();
  return text;
}

void BM_LoadSymbolIndex(benchmark::State& state) {
  const std::string& text = index_text();
  for (auto _ : state) {
    // The tables are destroyed at the end of each pass, so the time covers freeing them as well as
    // building them. The baseline pays for the same.
    InstrumentTables tables = InstrumentTables::from_index(zir::read_local_symbol_index(text));
    benchmark::DoNotOptimize(tables);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadSymbolIndex)->Unit(benchmark::kMillisecond);

// --- Baseline: nlohmann's DOM and a plain walk that builds the same tables ----

std::string upper_trimmed(std::string s) {
  // A string of nothing but blanks becomes empty; otherwise " ab\n" becomes "AB". Only ASCII
  // letters are raised, and other bytes pass through unchanged.
  const auto first = s.find_first_not_of(" \t\r\n");
  const auto last = s.find_last_not_of(" \t\r\n");
  s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Expects the layout index_text() writes: operator[] on a const json needs the key to exist, so
// only the fields tested with find, contains or value may be absent. The search maps are parsed
// into the DOM with the rest but not read from it.
InstrumentTables baseline_load(const std::string& text) {
  const nlohmann::json index = nlohmann::json::parse(text);
  InstrumentTables tables;
  std::unordered_map<std::string, std::shared_ptr<const zir::TickRule>> rules;
  for (const auto& [name, rule] : index["tick_rules"].items()) {
    zir::TickRule parsed{rule.value("name", ""), {}};
    for (const auto& band : rule["increments"]) parsed.increments.push_back({band["low_edge"], band["increment"]});
    // A rule without bands is not registered, so records naming it get no tick rule. The shared
    // pointer lets all keys of all records using a rule refer to one copy.
    if (!parsed.increments.empty()) rules.emplace(name, std::make_shared<const zir::TickRule>(std::move(parsed)));
  }
  for (const auto& record : index["symbols"]) {
    const std::string symbol = record["symbol"];
    // The symbol key must stay first, because the futures table below is filled under
    // keys.front(). Record 0 ends with five keys: symbol:1000.HK, ib-conid:100000,
    // ib-symbol:1000.HK, futu:HK:01000 and futu:HK:1000.
    std::vector<std::string> keys{"symbol:" + upper_trimmed(symbol)};
    const auto ib = record.find("ib");
    if (ib != record.end() && ib->is_object()) {
      if (ib->contains("conId")) keys.push_back("ib-conid:" + std::to_string((*ib)["conId"].get<std::int64_t>()));
      if (ib->contains("symbol")) keys.push_back("ib-symbol:" + upper_trimmed((*ib)["symbol"]));
    }
    const auto futu = record.find("futu");
    if (futu != record.end() && futu->is_object()) {
      const std::string market = upper_trimmed((*futu)["market"]);
      const std::string code = upper_trimmed((*futu)["code"]);
      keys.push_back("futu:" + market + ":" + code);
      // A code of zeros only gets no second key, since nothing would remain after stripping.
      if (market == "HK" && code.find_first_not_of('0') != std::string::npos) {
        keys.push_back("futu:HK:" + code.substr(code.find_first_not_of('0')));
      }
      // The market decides the currency only when the ib part gives none. emplace keeps an
      // existing entry, so without this test the guess would win over the stated currency added
      // below.
      if (ib == record.end() || !ib->is_object() || !ib->contains("currency")) {
        tables.currencies.emplace(symbol, market == "HK" ? "HKD" : "USD");
      }
    }
    if (ib != record.end() && ib->is_object() && ib->contains("currency")) {
      tables.currencies.emplace(symbol, (*ib)["currency"].get<std::string>());
    }
    // A missing lot size reads as 0, and 0 is not stored, so such a record leaves its keys out of
    // the table.
    const std::uint64_t lot = record.value("lot_size", std::uint64_t{0});
    const auto rule = rules.find(record.value("tick_rule", ""));
    for (const std::string& key : keys) {
      // When records share a key, the last lot size wins but the first tick rule stays.
      if (lot > 0) tables.lot_sizes[key] = lot;
      if (rule != rules.end()) tables.tick_rules.try_emplace(key, rule->second);
    }
    const auto future = record.find("future");
    if (future != record.end() && future->is_object()) {
      zir::FuturesMeta meta;
      meta.multiplier = future->value("multiplier", 0.0);
      meta.min_tick = future->value("min_tick", 0.0);
      meta.root = future->value("root", "");
      meta.currency = future->value("currency", "");
      meta.contract_month = future->value("contract_month", "");
      tables.futures.insert_or_assign(keys.front(), meta);
      zir::FuturesIndexEntry entry;
      entry.symbol = symbol;
      entry.root = *meta.root;
      entry.multiplier = meta.multiplier;
      entry.min_tick = meta.min_tick;
      entry.contract_month = meta.contract_month;
      tables.futures_entries.push_back(std::move(entry));
    }
  }
  // Orders by root, then symbol; entries equal in both keep their order in the index.
  std::stable_sort(tables.futures_entries.begin(), tables.futures_entries.end(), [](const auto& a, const auto& b) {
    return a.root != b.root ? a.root < b.root : a.symbol < b.symbol;
  });
  return tables;
}

void BM_LoadSymbolIndexBaseline(benchmark::State& state) {
  const std::string& text = index_text();
  for (auto _ : state) {
    InstrumentTables tables = baseline_load(text);
    benchmark::DoNotOptimize(tables);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadSymbolIndexBaseline)->Unit(benchmark::kMillisecond);

// --- Look-ups --------------------------------------------------------------------

std::vector<zir::Ticker> lookup_tickers() {
  std::vector<zir::Ticker> tickers;
  for (std::size_t i = 1; i < 30000; i += 37) tickers.push_back(zir::Ticker::symbol(ticker_name(i)));
  return tickers;
}

void BM_LotSizeLookup(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the index is then loaded only once, outside the timed loop.
  static const InstrumentTables tables = InstrumentTables::from_index(zir::read_local_symbol_index(index_text()));
  const std::vector<zir::Ticker> tickers = lookup_tickers();
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const zir::Ticker& ticker : tickers) total += zir::lot_size_from(ticker, tables.lot_sizes).value_or(1);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tickers.size()));
}
BENCHMARK(BM_LotSizeLookup);

void BM_LotSizeLookupBaseline(benchmark::State& state) {
  static const InstrumentTables tables = InstrumentTables::from_index(zir::read_local_symbol_index(index_text()));
  const std::vector<zir::Ticker> tickers = lookup_tickers();
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const zir::Ticker& ticker : tickers) {
      // Dereferencing if_symbol() relies on lookup_tickers() making every ticker with
      // Ticker::symbol. Building the key is part of the measured work.
      const auto found = tables.lot_sizes.find("symbol:" + upper_trimmed(*ticker.if_symbol()));
      // A miss counts as 1, matching value_or(1) in the benchmark above.
      total += found == tables.lot_sizes.end() ? 1 : found->second;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tickers.size()));
}
BENCHMARK(BM_LotSizeLookupBaseline);

}  // namespace
