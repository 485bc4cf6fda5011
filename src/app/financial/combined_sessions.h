#pragma once
// A data provider around the TWS provider that, for a stock contract asked
// for outside regular hours, fetches the bars twice (primary exchange
// "SMART", then "OVERNIGHT", one after the other) and merges them by time
// stamp, SMART's bar winning a tie. Regular-hours requests and every other
// ticker pass through unchanged; so do the universe and range questions.
//
// Errors (InterpreterError, Runtime): SMART's failure unchanged (OVERNIGHT
// is then never asked); an OVERNIGHT failure gives SMART's answer itself;
// "No bars available after combining SMART and OVERNIGHT sessions"; the
// futures margin preview is never offered.

#include <memory>

#include "zir/market/data_provider.h"

namespace quenlor::app::financial {

class TwsCombinedSessionsProvider final : public zir::DataProvider {
 public:
  explicit TwsCombinedSessionsProvider(std::shared_ptr<zir::DataProvider> inner) : inner_(std::move(inner)) {}

  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override;
  std::shared_ptr<const zir::FuturesMarginSnapshot> futures_margin(
      const zir::Ticker& ticker, const std::optional<std::string>& account) const override;
  std::vector<zir::Ticker> get_index_tickers(const zir::MarketIndex& index) const override;
  std::vector<zir::Ticker> get_watchlist_tickers(const std::string& name) const override;
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const zir::Ticker& ticker) const override;
  bool has_ticker_data(const zir::Ticker& ticker, zir::BarSize bar_size) const override;
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override;
  std::vector<std::string> get_available_watchlists() const noexcept override;

  const std::shared_ptr<zir::DataProvider>& inner() const noexcept { return inner_; }

 private:
  std::shared_ptr<zir::DataProvider> inner_;
};

}  // namespace quenlor::app::financial
