#include "app/financial/symbol_search.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "common/unicode_case.h"
#include "common/uuid.h"

namespace quenlor::app::financial {

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

template <class T>
std::optional<T> attribute_record(const LocalSymbolInfo& entry, const char* key) {
  if (!entry.attributes) return std::nullopt;
  const auto found = entry.attributes->find(key);
  if (found == entry.attributes->end()) return std::nullopt;
  try {
    return codec::read_json_value<T>(codec::JsonValue(*found));
  } catch (const codec::CodecError&) {
    return std::nullopt;
  }
}

// RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string timestamp_now() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  auto nanos = static_cast<std::uint64_t>((now - seconds).count());
  std::string out = utc_text(UtcSeconds(seconds.time_since_epoch()));
  out.resize(out.size() - 6);  // "+00:00"
  if (nanos != 0) {
    int digits = 9;
    while (digits > 3 && nanos % 1000 == 0) {
      nanos /= 1000;
      digits -= 3;
    }
    std::string fraction = std::to_string(nanos);
    out += "." + std::string(static_cast<std::size_t>(digits) - fraction.size(), '0') + fraction;
  }
  return out + "+00:00";
}

}  // namespace

std::string unicode_upper(std::string_view text) { return quenlor::unicode_upper(text); }

std::vector<LocalSymbolInfo> local_search(const LocalSymbolSearchIndex& index, std::string_view query,
                                          const std::optional<std::string>& category, std::uint32_t limit) {
  const std::string q = unicode_upper(trim(query));
  struct Candidate {
    bool prefix_hit = false;
    std::size_t match_len = 0;
  };
  std::unordered_map<std::uint64_t, Candidate> candidates;
  if (const auto found = index.symbol_prefix_map.find(q); found != index.symbol_prefix_map.end()) {
    for (const std::uint64_t position : found->second) {
      Candidate& c = candidates[position];
      c.prefix_hit = true;
      c.match_len = std::max(c.match_len, q.size());
    }
  }
  if (!index.name_word_map.empty()) {
    std::string_view rest = q;
    while (!rest.empty()) {
      const auto start = rest.find_first_not_of(kSpace);
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const auto end = std::min(rest.find_first_of(kSpace), rest.size());
      const std::string_view word = rest.substr(0, end);
      rest.remove_prefix(end);
      const auto found = index.name_word_map.find(word);
      if (found == index.name_word_map.end()) continue;
      for (const std::uint64_t position : found->second) {
        Candidate& c = candidates[position];
        c.match_len = std::max(c.match_len, word.size());
      }
    }
  }
  struct Ranked {
    const LocalSymbolInfo* entry;
    Candidate candidate;
    bool exact;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (const auto& [position, candidate] : candidates) {
    if (position >= index.symbols.size()) continue;
    const LocalSymbolInfo& entry = index.symbols[position];
    if (category && !ascii_iequals(entry.category, *category)) continue;
    ranked.push_back({&entry, candidate, ascii_iequals(entry.symbol, q)});
  }
  const auto better = [](const Ranked& a, const Ranked& b) {
    if (a.exact != b.exact) return a.exact;
    if (a.candidate.match_len != b.candidate.match_len) return a.candidate.match_len > b.candidate.match_len;
    if (a.candidate.prefix_hit != b.candidate.prefix_hit) return a.candidate.prefix_hit;
    if (a.entry->symbol.size() != b.entry->symbol.size()) return a.entry->symbol.size() < b.entry->symbol.size();
    return a.entry->symbol < b.entry->symbol;
  };
  const std::size_t keep = std::min<std::size_t>(limit, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), better);
  std::vector<LocalSymbolInfo> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(*ranked[i].entry);
  return out;
}

std::string symbol_category_label(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"stock", "Stocks"}, {"etf", "Funds"},     {"futures", "Futures"}, {"forex", "Forex"},   {"crypto", "Crypto"},
      {"index", "Indices"}, {"bond", "Bonds"},   {"economy", "Economy"}, {"option", "Options"}, {"", ""}};
  for (const auto& [k, label] : kLabels) {
    if (k == key) return std::string(label);
  }
  // The first character (a whole UTF-8 sequence) upper-cased.
  std::size_t first = 1;
  const auto lead = static_cast<unsigned char>(key[0]);
  if (lead >= 0xF0) {
    first = 4;
  } else if (lead >= 0xE0) {
    first = 3;
  } else if (lead >= 0xC0) {
    first = 2;
  }
  first = std::min(first, key.size());
  return unicode_upper(key.substr(0, first)) + std::string(key.substr(first));
}

std::vector<SymbolCategoryOption> supported_symbol_category_options(const LocalSymbolSearchIndex& index) {
  std::set<std::string> keys;
  for (const LocalSymbolInfo& entry : index.symbols) {
    const std::string_view trimmed = trim(entry.category);
    if (!trimmed.empty()) keys.insert(ascii_lower(trimmed));
  }
  static const std::string_view kFixed[] = {"stock", "etf", "futures", "forex", "crypto",
                                            "index", "bond", "economy", "option"};
  std::vector<SymbolCategoryOption> out;
  for (const std::string_view key : kFixed) {
    if (keys.erase(std::string(key)) != 0) out.push_back({std::string(key), symbol_category_label(key)});
  }
  for (const std::string& key : keys) out.push_back({key, symbol_category_label(key)});
  return out;
}

std::map<std::string, std::string> symbol_names_from_index(const LocalSymbolSearchIndex& index,
                                                           const std::vector<std::string>& symbols) {
  std::set<std::string, std::less<>> wanted;
  for (const std::string& symbol : symbols) wanted.insert(unicode_upper(trim(symbol)));
  std::map<std::string, std::string> out;
  for (const LocalSymbolInfo& entry : index.symbols) {
    if (out.size() == wanted.size()) break;
    std::string upper = unicode_upper(entry.symbol);
    if (!wanted.contains(upper) || trim(entry.name).empty()) continue;
    out.emplace(std::move(upper), entry.name);
  }
  return out;
}

SymbolSearchResponse search_financial_symbols(const SymbolSearchRequest& request, const std::filesystem::path& file) {
  log::info("Searching symbols: query='" + request.query +
            "', category=" + (request.category ? "Some(\"" + *request.category + "\")" : std::string("None")) +
            ", limit=" + (request.limit ? "Some(" + std::to_string(*request.limit) + ")" : std::string("None")));
  const std::string query(trim(request.query));
  if (query.empty()) throw AppError("Search query cannot be empty");
  LocalSymbolSearchIndex index;
  try {
    index = read_local_symbol_index(file);
  } catch (const AppError& e) {
    throw AppError(std::string("Local symbol index unavailable: ") + e.what());
  }
  std::optional<std::string> category = request.category;
  if (category && *category == "all") category.reset();
  const auto entries = local_search(index, query, category, request.limit.value_or(20));
  SymbolSearchResponse response;
  response.data.reserve(entries.size());
  for (const LocalSymbolInfo& entry : entries) {
    response.data.push_back({entry.symbol, entry.name, entry.exchange, entry.category,
                             attribute_record<IbContractInfo>(entry, "ib"),
                             attribute_record<FutuSecurityInfo>(entry, "futu")});
  }
  response.metadata.request_id = new_uuid_v4();
  response.metadata.timestamp = timestamp_now();
  response.metadata.query = query;
  response.metadata.total_matches = response.data.size();
  response.metadata.results_returned = response.data.size();
  return response;
}

}  // namespace quenlor::app::financial
