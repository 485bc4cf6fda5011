#pragma once
// A data provider around another that passes the bar, universe and range
// questions through; subclasses change what they need. Margin previews,
// fundamental fields, the live feed and the broker keep the interface's
// defaults (not passed on): a wrapper offers only what it vouches for.

#include <memory>

#include "zir/market/data_provider.h"

namespace quenlor::app::financial {

class ForwardingDataProvider : public zir::DataProvider {
 public:
  explicit ForwardingDataProvider(std::shared_ptr<zir::DataProvider> inner) : inner_(std::move(inner)) {}

  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
    return inner_->get_ticker_data(request);
  }
  std::vector<zir::Ticker> get_index_tickers(const zir::MarketIndex& index) const override {
    return inner_->get_index_tickers(index);
  }
  std::vector<zir::Ticker> get_watchlist_tickers(const std::string& name) const override {
    return inner_->get_watchlist_tickers(name);
  }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const zir::Ticker& ticker) const override {
    return inner_->get_ticker_date_range(ticker);
  }
  bool has_ticker_data(const zir::Ticker& ticker, zir::BarSize bar_size) const override {
    return inner_->has_ticker_data(ticker, bar_size);
  }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override {
    return inner_->get_available_indices();
  }
  std::vector<std::string> get_available_watchlists() const noexcept override {
    return inner_->get_available_watchlists();
  }

  const std::shared_ptr<zir::DataProvider>& inner() const noexcept { return inner_; }

 private:
  std::shared_ptr<zir::DataProvider> inner_;
};

}  // namespace quenlor::app::financial
