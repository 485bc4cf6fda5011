/*
 * Builds new ticker-keyed bar maps and leaves the maps passed in unchanged.
 */
#include "zir/market/bar_maps.h"

namespace zir {

TickerBarMap single_bar_slice_map(const Ticker& ticker, const Bar& bar) {
  TickerBarMap map;
  map.emplace(ticker, bar);
  return map;
}

TickerBarMap rekey_through_aliases(const TickerBarMap& bars, const std::unordered_map<Ticker, Ticker>& aliases) {
  if (aliases.empty()) return bars;
  TickerBarMap out;
  out.reserve(bars.size());
  for (const auto& [ticker, bar] : bars) {
    const auto alias = aliases.find(ticker);
    // When tickers share an alias, the bar visited last wins, and hash order decides which that
    // is.
    out.insert_or_assign(alias != aliases.end() ? alias->second : ticker, bar);
  }
  return out;
}

}  // namespace zir
