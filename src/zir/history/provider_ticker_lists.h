#pragma once
// What a broker's data provider answers from its own tables and the shared
// bar cache, the same way for every broker: the tickers of the indices and
// watchlists its owner loaded, and the cached span and bar sizes of an
// instrument under the provider's key.
//
// Errors: InterpreterError (Runtime): "Index not found: {index, diagnostic
// form}", "Watchlist not found: {name}", "No data found for ticker:
// {ticker}"; the cache's own errors pass through. The lists of names never
// fail.

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

class SharedParquetCache;

// Safe to use from several threads; each table has a lock of its own, held
// only for one read or change.
class ProviderTickerLists {
 public:
  void load_index(const MarketIndex& index, std::vector<Ticker> tickers);
  void load_watchlist(const std::string& name, std::vector<Ticker> tickers);

  std::vector<Ticker> index_tickers(const MarketIndex& index) const;
  std::vector<Ticker> watchlist_tickers(const std::string& name) const;
  // In no particular order.
  std::vector<MarketIndex> indices() const noexcept;
  std::vector<std::string> watchlists() const noexcept;

 private:
  mutable std::mutex index_mutex_;
  std::unordered_map<MarketIndex, std::vector<Ticker>> indices_;
  mutable std::mutex watchlist_mutex_;
  std::unordered_map<std::string, std::vector<Ticker>> watchlists_;
};

// The earliest start and latest end the cache holds for the provider's
// symbol; "No data found for ticker: {ticker}" when none.
std::pair<UtcDateTime, UtcDateTime> cached_date_range(const SharedParquetCache& cache, std::string_view provider,
                                                      const std::string& symbol_id, const Ticker& ticker);

}  // namespace zir
