#pragma once
// ReplayLocalProvider: the data provider of a replay child run. It never
// fetches bars, has no date range and no tickers, answers every universe
// lookup with an empty list, and hands out the simulated broker it holds as
// its broker facet. Errors: InterpreterError (Runtime) with the messages below.

#include <memory>

#include "zir/market/data_provider.h"

namespace zir {

class ReplayLocalProvider final : public DataProvider {
 public:
  // `broker` (may be null) is the run's simulated broker.
  explicit ReplayLocalProvider(std::shared_ptr<Brokerage> broker) : broker_(std::move(broker)) {}

  // "replay-local provider does not perform market-data acquisition"
  SharedTickerData get_ticker_data(const DataRequest& request) const override;
  // "replay-local provider has no mutable date range"
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const override;
  bool has_ticker_data(const Ticker&, BarSize) const override { return false; }
  std::vector<Ticker> get_index_tickers(const MarketIndex&) const override { return {}; }
  std::vector<Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::vector<MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }
  Brokerage* as_brokerage() const noexcept override { return broker_.get(); }

 private:
  std::shared_ptr<Brokerage> broker_;
};

}  // namespace zir
