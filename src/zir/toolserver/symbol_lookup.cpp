/*
 * Turns symbol texts into tickers for a data provider and matches loosely typed spellings against
 * the local symbol index. Entry points that are not given a map get one from
 * load_symbol_index_map, which parses the file, keys its records by normalised symbol and keeps
 * the latest map in one process-wide slot behind a mutex. Callers share ownership of the map, so
 * one still in use survives its replacement in the slot. Provider resolution looks up the
 * normalised key alone, then tries continuous and futures symbols; alignment tries the spellings
 * from ticker_candidates in turn and offers suggestions when none matches.
 */
#include "zir/toolserver/symbol_lookup.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "common/codec/codec_error.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/market/futures_symbols.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace symbol_lookup_detail {

using text_rules::trim;

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// The size check settles most mismatches before two lower-cased copies are made; it is valid
// because lower-casing ASCII keeps the length.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text_rules::lower_ascii(a) == text_rules::lower_ascii(b);
}

// Nanoseconds are kept beside the seconds so that two writes within one second can still differ,
// where the file system records them.
struct ModifiedTime {
  long long seconds = 0;
  long nanoseconds = 0;
  bool operator==(const ModifiedTime&) const = default;
};

std::optional<ModifiedTime> modified_time(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ModifiedTime{static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec};
}

// The path as compared for the cache: doubled and trailing separators make
// no difference.
std::string comparable_path(const std::filesystem::path& path) {
  // The normalising is purely textual: "/a//b/" becomes "/a/b/" and then "/a/b", but links are not
  // followed and a relative path stays relative, so two names of one file count as different
  // paths. The size test keeps the root "/" from becoming empty.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

struct CachedSymbolIndex {
  std::string path;
  std::optional<ModifiedTime> modified;
  std::shared_ptr<const SymbolIndexMap> map;
};

// One slot, not one per path: loading a second path evicts the first. The mutex guards `entry`
// alone; the map it points to is const and is read without the lock.
struct SymbolIndexCache {
  std::mutex mutex;
  std::optional<CachedSymbolIndex> entry;
};

SymbolIndexCache& symbol_index_cache() {
  static SymbolIndexCache cache;
  return cache;
}

// The key is made before the record is moved from, since it is read out of record.symbol.
// try_emplace leaves an existing entry alone, which is what makes the first of several records
// with one key win.
std::shared_ptr<const SymbolIndexMap> build_map(std::vector<LocalSymbolRecord> records) {
  auto map = std::make_shared<SymbolIndexMap>();
  map->reserve(records.size());
  for (LocalSymbolRecord& record : records) {
    std::string key = symbol_index_key(record.symbol);
    if (key.empty()) continue;
    map->try_emplace(std::move(key), std::move(record));
  }
  return map;
}

constexpr std::array<std::string_view, 8> kExchangePrefixes = {"HKEX:", "SEHK:", "HK:",   "NYSE:",
                                                               "NASDAQ:", "AMEX:", "ARCA:", "OTC:"};

// Empty text must be refused explicitly, because all_of is true for an empty range; otherwise
// ".HK", whose base is empty, would be taken for a number and become "0000.HK".
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view without_leading_zeros(std::string_view text) {
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  return text;
}

// Compares at most four leading characters, with leading zeros dropped on both sides: "0700.HK"
// gives the prefix "700", which matches the keys "0700.HK" and "7000.HK". A candidate of zeros
// alone leaves no prefix and gets no suggestions. The search stops at the first five matches in
// the map's unspecified order, so the sort orders those five and does not choose them.
std::vector<std::string> suggestions_for(const std::string& last_candidate, const SymbolIndexMap& map) {
  std::string_view rest = last_candidate;
  while (rest.ends_with(".HK")) rest.remove_suffix(3);
  rest = without_leading_zeros(rest);
  const std::string_view prefix = rest.substr(0, 4);
  std::vector<std::string> picked;
  if (prefix.empty()) return picked;
  for (const auto& [key, record] : map) {
    if (key.starts_with(prefix) || without_leading_zeros(key).starts_with(prefix)) {
      picked.push_back(key);
      if (picked.size() == 5) break;
    }
  }
  std::sort(picked.begin(), picked.end());
  return picked;
}

// Requires ib.con_id to be set, as it is dereferenced unchecked; load_symbol_index_map refuses an
// index that breaks this, and a map built elsewhere must keep the same rule.
Ticker ib_contract_from_record(std::string symbol, const LocalIbRecord& ib) {
  IbContract contract;
  contract.contract_id = *ib.con_id;
  contract.security_type = ib.sec_type.value_or("STK");
  contract.currency = ib.currency.value_or("USD");
  // Stocks get "SMART" whatever exchange the record names. Other types take the first non-blank of
  // primary_exchange and exchange, and "SMART" if both are missing or blank.
  if (contract.security_type == "STK" || equals_ignoring_case(contract.security_type, "STK")) {
    contract.primary_exchange = "SMART";
  } else if (ib.primary_exchange && !trim(*ib.primary_exchange).empty()) {
    contract.primary_exchange = std::string(trim(*ib.primary_exchange));
  } else if (ib.exchange && !trim(*ib.exchange).empty()) {
    contract.primary_exchange = std::string(trim(*ib.exchange));
  } else {
    contract.primary_exchange = "SMART";
  }
  contract.symbol = std::move(symbol);
  return Ticker(std::move(contract));
}

// Matches the exact market name, so the caller trims and upper-cases first. A market left out of
// this list is reported as unknown even if the enum has it.
std::optional<FutuMarket> futu_market_of(std::string_view name) {
  for (FutuMarket market : {FutuMarket::HK, FutuMarket::US, FutuMarket::CNSH, FutuMarket::CNSZ, FutuMarket::SG,
                            FutuMarket::JP}) {
    if (futu_market_name(market) == name) return market;
  }
  return std::nullopt;
}

}  // namespace symbol_lookup_detail

using symbol_lookup_detail::trim;
using symbol_lookup_detail::upper_ascii;

std::string symbol_index_key(std::string_view symbol) { return upper_ascii(trim(symbol)); }

std::shared_ptr<const SymbolIndexMap> load_symbol_index_map(const std::filesystem::path& path) {
  using namespace symbol_lookup_detail;
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) throw ToolError("Symbol index not found: " + path.string());
  // The time is taken before the file is read. If the file is rewritten in between, the new
  // content is stored under the old time, and the next call sees a different time and reads again;
  // the reverse order could keep old content under a new time.
  const std::optional<ModifiedTime> modified = modified_time(path);
  const std::string key = comparable_path(path);
  SymbolIndexCache& cache = symbol_index_cache();
  {
    // The lock is released before the file is read, so a slow load does not hold up other callers.
    // Two threads that both miss may each parse the file, and the later one to finish fills the
    // slot.
    const std::lock_guard lock(cache.mutex);
    if (cache.entry && cache.entry->path == key && cache.entry->modified == modified) return cache.entry->map;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ToolError("Failed to open symbol index " + path.string(), std::error_code(errno, std::generic_category()).message());
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError("Invalid symbol index JSON", "the file could not be read to its end");
  LocalSymbolIndex index;
  try {
    index = read_local_symbol_index(text);
  } catch (const quenlor::codec::CodecError& error) {
    throw ToolError("Invalid symbol index JSON", error.message());
  }
  // The contract id is what a broker order needs; an IB part without one
  // makes the index unusable for the broker providers.
  for (const LocalSymbolRecord& record : index.symbols) {
    if (record.ib && !record.ib->con_id) {
      throw ToolError("Invalid symbol index JSON", "missing field `conId` in the IB part of '" + record.symbol + "'");
    }
  }
  std::shared_ptr<const SymbolIndexMap> map = build_map(std::move(index.symbols));
  const std::lock_guard lock(cache.mutex);
  cache.entry = CachedSymbolIndex{key, modified, map};
  return map;
}

bool is_index_backed_provider(std::string_view provider) {
  return symbol_lookup_detail::equals_ignoring_case(provider, "tws") ||
         symbol_lookup_detail::equals_ignoring_case(provider, "futu");
}

Ticker resolve_ticker_from_index_map(std::string_view provider, std::string symbol, const SymbolIndexMap& map) {
  using namespace symbol_lookup_detail;
  if (!is_index_backed_provider(provider)) return Ticker::symbol(std::move(symbol));
  const bool futu = equals_ignoring_case(provider, "futu");
  std::string key = symbol_index_key(symbol);
  // An index record takes precedence over the continuous and futures readings below, and one
  // without the wanted broker part is an error, not a reason to fall through to them.
  if (const auto found = map.find(key); found != map.end()) {
    const LocalSymbolRecord& record = found->second;
    if (futu) {
      if (!record.futu) throw ToolError("Symbol '" + symbol + "' has no Futu mapping in index");
      const std::string market_text = upper_ascii(trim(record.futu->market));
      const std::optional<FutuMarket> market = futu_market_of(market_text);
      if (!market) throw ToolError("Unknown Futu market '" + market_text + "' for symbol '" + symbol + "'");
      return Ticker(FutuSecurity{*market, record.futu->code, record.futu->name});
    }
    if (!record.ib) throw ToolError("Symbol '" + symbol + "' has no IB mapping in index");
    return ib_contract_from_record(std::move(symbol), *record.ib);
  }
  if (ContinuousSymbol::parse(key)) return Ticker::symbol(std::move(key));
  if (!futu) {
    // Futures missing from the index can still be described for "tws" from known futures metadata,
    // with contract id 0 because no record supplies one. "futu" has no such fallback and goes
    // straight to the error.
    if (const std::optional<FuturesMeta> meta = synthesized_futures_meta(Ticker::symbol(key))) {
      IbContract contract;
      contract.symbol = key;
      contract.contract_id = 0;
      contract.security_type = "FUT";
      contract.primary_exchange =
          meta->exchange && !trim(*meta->exchange).empty() ? *meta->exchange : std::string("SMART");
      contract.currency = meta->currency && !trim(*meta->currency).empty() ? *meta->currency : std::string("USD");
      return Ticker(std::move(contract));
    }
  }
  throw ToolError("Symbol '" + key + "' not found in index");
}

Ticker resolve_ticker_for_provider(std::string_view provider, std::string symbol) {
  if (!is_index_backed_provider(provider)) return Ticker::symbol(std::move(symbol));
  const std::shared_ptr<const SymbolIndexMap> map = load_symbol_index_map(symbol_index_path());
  return resolve_ticker_from_index_map(provider, std::move(symbol), *map);
}

std::vector<Ticker> resolve_tickers_for_provider(std::string_view provider, std::vector<std::string> symbols) {
  std::vector<Ticker> tickers;
  tickers.reserve(symbols.size());
  if (!is_index_backed_provider(provider)) {
    for (std::string& symbol : symbols) tickers.push_back(Ticker::symbol(std::move(symbol)));
    return tickers;
  }
  // One map serves the whole list, so all its symbols are resolved against the same state of the
  // index even if the file changes meanwhile.
  const std::shared_ptr<const SymbolIndexMap> map = load_symbol_index_map(symbol_index_path());
  for (std::string& symbol : symbols) tickers.push_back(resolve_ticker_from_index_map(provider, std::move(symbol), *map));
  return tickers;
}

// The first spelling is the cleaned text, the optional second a converted one. "HK:700" gives
// "700" and "0700.HK"; "09988" gives "09988" and "9988.HK"; "$brk.b" gives "BRK.B" and "BRK-B".
// "0700.HK" converts to itself, so it stays a single candidate. The result is never empty, which
// align_symbols_with_map relies on when it calls back().
std::vector<std::string> ticker_candidates(std::string_view typed) {
  using namespace symbol_lookup_detail;
  std::string_view rest = trim(typed);
  while (!rest.empty() && rest.front() == '$') rest.remove_prefix(1);
  std::string text = upper_ascii(rest);
  // At most one exchange prefix is removed, and the text is trimmed again so that "NASDAQ: AAPL"
  // works.
  for (const std::string_view prefix : kExchangePrefixes) {
    if (text.starts_with(prefix)) {
      text = std::string(trim(std::string_view(text).substr(prefix.size())));
      break;
    }
  }
  std::vector<std::string> candidates{text};
  std::string_view base = text;
  if (base.ends_with(".HK")) base.remove_suffix(3);
  std::string second;
  if (all_digits(base)) {
    // Zeros are stripped and then padded back to four digits, so "5", "05" and "00005" all become
    // "0005.HK". Longer numbers keep their digits.
    std::string digits(without_leading_zeros(base));
    if (digits.empty()) digits = "0";
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    second = digits + ".HK";
  } else if (text.find('.') != std::string::npos && !text.ends_with(".HK")) {
    second = text;
    std::replace(second.begin(), second.end(), '.', '-');
  } else if (text.find('-') != std::string::npos) {
    second = text;
    std::replace(second.begin(), second.end(), '-', '.');
  }
  if (!second.empty() && second != text) candidates.push_back(std::move(second));
  return candidates;
}

std::vector<AlignedTicker> align_symbols_with_map(const std::vector<std::string>& symbols, const SymbolIndexMap& map) {
  std::vector<AlignedTicker> out;
  out.reserve(symbols.size());
  for (const std::string& input : symbols) {
    AlignedTicker aligned;
    aligned.input = input;
    const std::vector<std::string> candidates = ticker_candidates(input);
    bool found = false;
    for (std::size_t i = 0; i < candidates.size() && !map.empty(); ++i) {
      const auto hit = map.find(candidates[i]);
      if (hit == map.end()) continue;
      found = true;
      // "exact" allows for case and outer white space: " aapl " is exact, while "$AAPL" is
      // "normalized" because cleaning changed more than the key does. A hit on the second spelling
      // is "normalized" too.
      aligned.status = (i == 0 && symbol_index_key(input) == candidates[0]) ? "exact" : "normalized";
      aligned.symbol = hit->second.symbol;
      if (hit->second.futu && hit->second.futu->name) aligned.name = hit->second.futu->name;
      break;
    }
    if (!found) {
      aligned.status = "unresolved";
      aligned.suggestions = symbol_lookup_detail::suggestions_for(candidates.back(), map);
    }
    out.push_back(std::move(aligned));
  }
  return out;
}

std::vector<AlignedTicker> align_symbols_to_index(const std::vector<std::string>& symbols) {
  const std::shared_ptr<const SymbolIndexMap> map = load_symbol_index_map(symbol_index_path());
  return align_symbols_with_map(symbols, *map);
}

// Looks up the plain key without trying other spellings, so "700" is unknown in an index that
// holds just "0700.HK". Both lists keep the caller's text and order; a blank symbol counts as
// unknown once an index is loaded.
KnownSymbols partition_known_symbols(const std::vector<std::string>& symbols) {
  KnownSymbols out;
  std::shared_ptr<const SymbolIndexMap> map;
  try {
    map = load_symbol_index_map(symbol_index_path());
  } catch (const ToolError&) {
    out.known = symbols;
    return out;
  }
  for (const std::string& symbol : symbols) {
    const std::string key = symbol_index_key(symbol);
    (!key.empty() && map->contains(key) ? out.known : out.unknown).push_back(symbol);
  }
  return out;
}

}  // namespace zir::toolserver
