#pragma once
// Providers over bars held in memory: MultiTickerInMemoryProvider (one series
// per ticker, for live runs and chart refreshes) and LiveChartDataProvider
// (one series shared by the tickers of a live chart). Both are immutable once
// built, answer get_ticker_data with the whole held series whatever range or
// bar size the request names, hold no universes, no fundamentals, no live
// feed and no broker. Errors: InterpreterError (Runtime) with the messages
// below.
//
// Also the conversions between bar lists and series.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zir/market/bar.h"
#include "zir/market/data_provider.h"

namespace zir {

// A series of the bars' values as they are, in list order.
SharedTickerData bars_to_ticker_data(const std::vector<Bar>& bars, BarSize bar_size, AdjustType adjust_type);

// The bars of a series, whole seconds. Throws the array error for a column of
// the wrong element type and "Invalid timestamp: <seconds>" for a time that
// cannot be represented.
std::vector<Bar> ticker_data_to_bars(const TickerData& data);

// Merges a bar into a list sorted by time with one bar per time: a bar at an
// existing time replaces it, any other is inserted in order.
void append_or_replace_bar(std::vector<Bar>& bars, const Bar& bar);

class MultiTickerInMemoryProvider final : public DataProvider {
 public:
  explicit MultiTickerInMemoryProvider(std::unordered_map<Ticker, SharedTickerData> series)
      : series_(std::move(series)) {}

  // The series of the ticker: the exact ticker, or else, for a Symbol or
  // Custom ticker, the one stored instrument whose symbol text matches it
  // (trimmed, ASCII case ignored; Futu codes also by "HK.00700" or
  // "00700.HK" and by digits without leading zeros). Null when none or
  // several match.
  SharedTickerData ticker_data(const Ticker& ticker) const;

  // "No in-memory live data for <ticker>" when the ticker is not held.
  SharedTickerData get_ticker_data(const DataRequest& request) const override;
  // "In-memory live provider has no index <diagnostic>" / "... no watchlist <name>".
  std::vector<Ticker> get_index_tickers(const MarketIndex& index) const override;
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override;
  // First and last bar time; "In-memory live data is empty" without bars.
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const override;
  bool has_ticker_data(const Ticker& ticker, BarSize bar_size) const override;
  std::vector<MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }

 private:
  std::unordered_map<Ticker, SharedTickerData> series_;
};

// A MultiTickerInMemoryProvider of the non-empty bar lists, each converted
// with bars_to_ticker_data.
std::shared_ptr<DataProvider> in_memory_provider_from_bars(
    const std::unordered_map<Ticker, std::vector<Bar>>& bars, BarSize bar_size, AdjustType adjust_type);

class LiveChartDataProvider final : public DataProvider {
 public:
  LiveChartDataProvider(std::vector<Ticker> tickers, SharedTickerData series)
      : tickers_(std::move(tickers)), series_(std::move(series)) {}

  // "No live chart data for <ticker>" for a ticker that is not listed.
  SharedTickerData get_ticker_data(const DataRequest& request) const override;
  // "Live chart provider has no index <diagnostic>" / "... no watchlist <name>".
  std::vector<Ticker> get_index_tickers(const MarketIndex& index) const override;
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override;
  // First and last bar time; "Live chart data is empty" without bars.
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const override;
  bool has_ticker_data(const Ticker& ticker, BarSize bar_size) const override;
  std::vector<MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }

 private:
  bool lists(const Ticker& ticker) const;

  std::vector<Ticker> tickers_;
  SharedTickerData series_;
};

}  // namespace zir
