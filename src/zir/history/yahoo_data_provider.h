#pragma once
// YahooDataProvider: bar history of plain symbols from Yahoo Finance
// (data-source id "yahoo"), fetched afresh for every request (no disk
// cache) through YahooChartClient, converted into the requested adjustment.
//
// Intervals by bar size: 1m, 5m, 15m, 30m for the minute sizes (Minutes(n)
// with n other than 1, 5, 15, 30 asks for 1h), 1h for every hour size, 1d,
// 1wk, 1mo. A request ending exactly at midnight UTC asks one day further.
// The symbol is sent as it is (no exchange suffix mapping). The series is
// in ascending time with one bar per time: of a time the answer repeats,
// the later quote.
//
// Adjustment, with f the product of the ratios of the splits dated after a
// quote (1 when none):
//   None              prices times f, volume divided by f (rounded half away from zero)
//   Split             the answer's prices and volume as they are
//   SplitAndDividend  prices times adjclose / close when the close is a
//                     positive finite number
//
// Setting: QUENLOR_YAHOO_BASE_URL (trimmed, trailing "/" removed), else
// https://query1.finance.yahoo.com.
//
// Calls: get_ticker_data and has_ticker_data block the calling thread for
// one request. load_index happens before the provider is shared.
//
// Errors: InterpreterError, Runtime variant:
//   "Failed to create Yahoo provider: {e}"
//   "Unsupported ticker type for Yahoo Finance provider"
//   "Failed to get quote history: {e}"   "Failed to parse splits: {e}"
//   "Failed to parse quotes: {e}"        "No data available for symbol: {s}"
//   "Index not found: {index}"           "Watchlist not found: {name}"
//   "This data provider does not support a futures margin preview"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zir/history/yahoo_chart_client.h"
#include "zir/market/data_provider.h"

namespace zir {

inline constexpr std::string_view kDefaultYahooUrl = "https://query1.finance.yahoo.com";

struct YahooProviderSettings {
  // Empty: QUENLOR_YAHOO_BASE_URL, else kDefaultYahooUrl.
  std::string base_url;
  quenlor::http::HttpSettings http;
};

class YahooDataProvider final : public DataProvider {
 public:
  explicit YahooDataProvider(YahooProviderSettings settings = {});

  // Replaces the list of an index (plain symbols, in order).
  void load_index(const MarketIndex& index, const std::vector<std::string>& symbols);

  const std::string& base_url() const noexcept { return client_->base_url(); }

  SharedTickerData get_ticker_data(const DataRequest& request) const override;
  std::vector<Ticker> get_index_tickers(const MarketIndex& index) const override;
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override;
  // The last 1825 days up to now, for every ticker.
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const override;
  // A plain symbol whose latest daily quotes Yahoo answers; false on any failure.
  bool has_ticker_data(const Ticker& ticker, BarSize bar_size) const override;
  std::vector<MarketIndex> get_available_indices() const noexcept override;
  std::vector<std::string> get_available_watchlists() const noexcept override;

 private:
  std::shared_ptr<const YahooChartClient> client_;
  std::unordered_map<MarketIndex, std::vector<Ticker>> indices_;
  std::unordered_map<std::string, std::vector<Ticker>> watchlists_;
};

// The interval text of a bar size.
std::string_view yahoo_interval(BarSize bar_size) noexcept;

}  // namespace zir
