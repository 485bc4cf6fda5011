#pragma once
// Searching the local symbol index (symbol_index.h), its category choices
// and the display names of tickers. Nothing leaves the machine.
//
// Ranking of a query q (trimmed, Unicode upper-cased): the entries that
// "symbol_prefix_map" lists under q, and those "name_word_map" lists under
// any of q's words; each counts the byte length of the longest key that
// reached it. Order: symbol equal to q (ASCII case ignored) first, then
// the longer match, a prefix hit before a word hit, the shorter symbol,
// the symbol in byte order. A category filter compares ASCII case-blind.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/financial/contracts.h"
#include "app/financial/symbol_index.h"
#include "common/codec/field_table.h"

namespace quenlor::app::financial {

struct SymbolSearchRequest {
  std::string query;
  std::optional<std::string> category;
  std::optional<std::uint32_t> limit;  // 20 when not given

  QUENLOR_RECORD(SymbolSearchRequest, QUENLOR_FIELD(query, "query"), QUENLOR_FIELD(category, "category"),
                 QUENLOR_FIELD(limit, "limit"))
};

struct SymbolSearchResult {
  std::string symbol;
  std::string name;
  std::string exchange;
  std::string category;
  std::optional<IbContractInfo> ib;      // left out when absent or unreadable
  std::optional<FutuSecurityInfo> futu;  // likewise

  QUENLOR_RECORD(SymbolSearchResult, QUENLOR_FIELD(symbol, "symbol"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(exchange, "exchange"), QUENLOR_FIELD(category, "category"), QUENLOR_FIELD(ib, "ib"),
                 QUENLOR_FIELD(futu, "futu"))
};

struct SymbolSearchMetadata {
  std::string request_id;
  std::string timestamp;
  bool cache_hit = true;
  std::string data_source = "local";
  std::uint64_t execution_time_ms = 0;
  std::string query;
  std::uint64_t total_matches = 0;
  std::uint64_t results_returned = 0;

  QUENLOR_RECORD(SymbolSearchMetadata, QUENLOR_FIELD(request_id, "request_id"), QUENLOR_FIELD(timestamp, "timestamp"),
                 QUENLOR_FIELD(cache_hit, "cache_hit"), QUENLOR_FIELD(data_source, "data_source"),
                 QUENLOR_FIELD(execution_time_ms, "execution_time_ms"), QUENLOR_FIELD(query, "query"),
                 QUENLOR_FIELD(total_matches, "total_matches"), QUENLOR_FIELD(results_returned, "results_returned"))
};

// `error` is always null: failures fail the command instead.
struct SymbolSearchResponse {
  bool success = true;
  std::vector<SymbolSearchResult> data;
  std::optional<std::string> error;
  SymbolSearchMetadata metadata;

  QUENLOR_RECORD(SymbolSearchResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(data, "data"),
                 QUENLOR_FIELD(error, "error").null_when_absent(), QUENLOR_FIELD(metadata, "metadata"))
};

struct SymbolCategoryOption {
  std::string key;
  std::string label;

  bool operator==(const SymbolCategoryOption&) const = default;
  QUENLOR_RECORD(SymbolCategoryOption, QUENLOR_FIELD(key, "key"), QUENLOR_FIELD(label, "label"))
};

// Full Unicode upper-casing (common/unicode_case.h).
std::string unicode_upper(std::string_view text);

std::vector<LocalSymbolInfo> local_search(const LocalSymbolSearchIndex& index, std::string_view query,
                                          const std::optional<std::string>& category, std::uint32_t limit);

std::string symbol_category_label(std::string_view key);
std::vector<SymbolCategoryOption> supported_symbol_category_options(const LocalSymbolSearchIndex& index);

// Upper-case symbol to name, for the requested symbols that have a name.
std::map<std::string, std::string> symbol_names_from_index(const LocalSymbolSearchIndex& index,
                                                           const std::vector<std::string>& symbols);

// The whole command over the index file (`file`: the application's when
// empty). AppError: "Search query cannot be empty", "Local symbol index
// unavailable: ...".
SymbolSearchResponse search_financial_symbols(const SymbolSearchRequest& request,
                                              const std::filesystem::path& file = {});

}  // namespace quenlor::app::financial
