#include "vesko/agents/external_tools/symbol_alignment.h"

#include <algorithm>

#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "ordano/common/white_space.h"

namespace vesko::external_tools {

namespace {

std::string key_of(std::string_view symbol) { return quenlor::ascii_upper(ordano::trim_white_space(symbol)); }

bool ends_with_hk(std::string_view text) { return text.size() >= 3 && text.substr(text.size() - 3) == ".HK"; }

std::string_view without_leading_zeros(std::string_view text) {
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  return text;
}

std::string replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

std::string normalized(std::string_view ticker) {
  std::string_view text = ordano::trim_white_space(ticker);
  while (!text.empty() && text.front() == '$') text.remove_prefix(1);
  std::string n = quenlor::ascii_upper(text);
  for (std::string_view prefix : {"HKEX:", "SEHK:", "HK:", "NYSE:", "NASDAQ:", "AMEX:", "ARCA:", "OTC:"}) {
    if (std::string_view(n).starts_with(prefix)) {
      n = std::string(ordano::trim_white_space(std::string_view(n).substr(prefix.size())));
      break;
    }
  }
  return n;
}

std::vector<std::string> suggestions(std::string_view last, const SymbolMap& map) {
  std::string_view base = last;
  while (ends_with_hk(base)) base.remove_suffix(3);
  const std::string_view prefix = quenlor::codec::utf8_first_characters(without_leading_zeros(base), 4);
  std::vector<std::string> out;
  if (prefix.empty()) return out;
  for (const auto& [key, record] : map) {
    const std::string_view k = key;
    if (k.starts_with(prefix) || without_leading_zeros(k).starts_with(prefix)) {
      out.push_back(key);
      if (out.size() == 5) break;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

const std::optional<std::string>& SymbolIndexRecord::display_name() const noexcept {
  if (name || !futu) return name;
  return futu->name;
}

SymbolMap build_map(std::vector<SymbolIndexRecord> records) {
  SymbolMap map;
  map.reserve(records.size());
  for (auto& record : records) {
    std::string key = key_of(record.symbol);
    if (key.empty()) continue;
    map.try_emplace(std::move(key), std::move(record));
  }
  return map;
}

std::vector<std::string> candidate_symbols(std::string_view ticker) {
  const std::string n = normalized(ticker);
  std::vector<std::string> candidates{n};
  const std::string_view code = ends_with_hk(n) && n.size() > 3 ? std::string_view(n).substr(0, n.size() - 3)
                                                                 : std::string_view(n);
  const bool digits = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    std::string stripped(without_leading_zeros(code));
    if (stripped.empty()) stripped = "0";
    if (stripped.size() < 4) stripped.insert(0, 4 - stripped.size(), '0');
    candidates.push_back(stripped + ".HK");
  } else if (n.find('.') != std::string::npos && !ends_with_hk(n)) {
    candidates.push_back(replaced(n, '.', '-'));
  } else if (n.find('-') != std::string::npos) {
    candidates.push_back(replaced(n, '-', '.'));
  }
  if (candidates.size() == 2 && candidates[1] == candidates[0]) candidates.pop_back();
  return candidates;
}

std::vector<Json> align_symbols_with_map(const std::vector<std::string>& tickers, const SymbolMap& map) {
  std::vector<Json> results;
  results.reserve(tickers.size());
  for (const std::string& ticker : tickers) {
    const std::vector<std::string> candidates = candidate_symbols(ticker);
    Json result = Json::object();
    result["input"] = ticker;
    const SymbolIndexRecord* hit = nullptr;
    std::size_t hit_at = 0;
    for (std::size_t i = 0; i < candidates.size() && !map.empty(); ++i) {
      if (const auto found = map.find(candidates[i]); found != map.end()) {
        hit = &found->second;
        hit_at = i;
        break;
      }
    }
    if (hit != nullptr) {
      const bool exact = hit_at == 0 && candidates[0] == key_of(ticker);
      result["symbol"] = hit->symbol;
      result["status"] = exact ? "exact" : "normalized";
      if (const auto& name = hit->display_name()) result["name"] = *name;
    } else {
      result["symbol"] = nullptr;
      result["status"] = "unresolved";
      std::vector<std::string> offered = suggestions(candidates.back(), map);
      if (!offered.empty()) result["suggestions"] = std::move(offered);
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace vesko::external_tools
