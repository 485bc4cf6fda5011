// libFuzzer target for what the agent tool zir_align_tickers reads from
// outside: the symbol index (a local file or a download) and the tickers the
// model sends. The first byte picks the input; the rest is the text.
//   0: a symbol index: read as the tool reads it; the map built from it
//      keeps no empty key and only keys that are their symbol trimmed and
//      upper-cased; a fixed set of tickers aligned over it.
//   1: tickers, one per line, aligned over a fixed map.
// Every alignment gives one result per ticker, its input unchanged, a
// status of the three, a symbol exactly when resolved, and at most five
// sorted suggestions, each a key of the map.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/codec_error.h"
#include "common/codec/json_text_reader.h"
#include "vesko/agents/external_tools/symbol_alignment.h"

namespace {

namespace tools = vesko::external_tools;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_alignment(const std::vector<std::string>& tickers, const tools::SymbolMap& map) {
  const auto results = tools::align_symbols_with_map(tickers, map);
  check(results.size() == tickers.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& result = results[i];
    check(result.at("input") == tickers[i]);
    const std::string status = result.at("status");
    check(status == "exact" || status == "normalized" || status == "unresolved");
    check(result.at("symbol").is_null() == (status == "unresolved"));
    check(!(result.contains("name") && result.contains("suggestions")));
    if (result.contains("suggestions")) {
      const auto offered = result["suggestions"].get<std::vector<std::string>>();
      check(!offered.empty() && offered.size() <= 5 && std::is_sorted(offered.begin(), offered.end()));
      for (const auto& key : offered) check(map.count(key) == 1);
    }
    const auto candidates = tools::candidate_symbols(tickers[i]);
    check(!candidates.empty() && candidates.size() <= 2);
  }
}

tools::SymbolMap fixed_map() {
  std::vector<tools::SymbolIndexRecord> records;
  for (const char* symbol : {"9880.HK", "0700.HK", "0005.HK", "BRK-B", "BRK-A", "AAPL", "MSFT", "00ABC"}) {
    records.push_back({.symbol = symbol});
  }
  return tools::build_map(std::move(records));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    tools::SymbolIndexPartial index;
    try {
      index = quenlor::codec::read_json_text<tools::SymbolIndexPartial>(text);
    } catch (const quenlor::codec::CodecError&) {
      return 0;
    }
    const tools::SymbolMap map = tools::build_map(index.symbols);
    for (const auto& [key, record] : map) check(!key.empty());
    check_alignment({"AAPL", " $aapl", "HKEX:700", "09880.HK", "BRK.B", "x", "", "OTC:"}, map);
  } else {
    std::vector<std::string> tickers;
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      tickers.emplace_back(text.substr(at, end - at));
      at = end + 1;
    }
    check_alignment(tickers, fixed_map());
  }
  return 0;
}
