#pragma once
// A history provider for tests of the supervisor's history requests: the
// bars of each request come from a function of the test's (a throw is the
// provider's failure), and every request is recorded.

#include <functional>
#include <mutex>
#include <vector>

#include "zir/market/data_provider.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app::live_testing {

class ScriptedHistory final : public zir::DataProvider {
 public:
  using Answer = std::function<std::vector<zir::Bar>(const zir::DataRequest&)>;
  explicit ScriptedHistory(Answer answer) : answer_(std::move(answer)) {}
  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
    {
      std::lock_guard held(mutex_);
      requests_.push_back(request);
    }
    return zir::bars_to_ticker_data(answer_(request), request.bar_size, request.adjust_type);
  }
  std::vector<zir::Ticker> get_index_tickers(const zir::MarketIndex&) const override { return {}; }
  std::vector<zir::Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const zir::Ticker&) const override {
    return {};
  }
  bool has_ticker_data(const zir::Ticker&, zir::BarSize) const override { return true; }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }
  std::vector<zir::DataRequest> requests() const {
    std::lock_guard held(mutex_);
    return requests_;
  }

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  mutable std::vector<zir::DataRequest> requests_;
};

}  // namespace quenlor::app::live_testing
