#pragma once
// Fixtures of the run-mode tests: a data provider over made-up daily or
// intraday bars that records what it was asked and can answer slowly, and
// an interpreter over it with the built-in functions installed.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zir/error/interpreter_error.h"
#include "zir/functions/library/function_library.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/data_provider.h"
#include "zir/market/in_memory_providers.h"

namespace zir::testing {

// Bars whose closes follow a seeded zig-zag, so that moving averages cross
// every few bars; one bar a day at 14:30 UTC (or every `step` from `first`).
inline std::vector<Bar> zigzag_bars(std::size_t count, double base, std::uint64_t seed, UtcDateTime first,
                                    std::chrono::nanoseconds step = std::chrono::hours(24)) {
  std::vector<Bar> bars;
  bars.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double phase = static_cast<double>((i + seed * 3) % 17);
    const double close = base + 4 * std::sin(phase / 17 * 6.283185307179586) + static_cast<double>(i) * 0.01;
    bars.push_back(Bar{close - 0.2, close + 0.5, close - 0.6, close, 1000 + static_cast<std::int64_t>(i),
                       first + step * static_cast<std::int64_t>(i)});
  }
  return bars;
}

// Answers with the whole held series of a symbol (the one added for the
// request's bar size when there is one); records every request; waits the
// symbol's delay before answering.
class RecordingProvider final : public DataProvider {
 public:
  void add(const std::string& symbol, const std::vector<Bar>& bars, BarSize bar_size = BarSize::Kind::Daily) {
    series_[symbol] = bars_to_ticker_data(bars, bar_size, AdjustType::Split);
  }
  // Bars of another size for the symbol, answered to requests of that size.
  void add_sized(const std::string& symbol, const std::vector<Bar>& bars, BarSize bar_size) {
    sized_[symbol + "|" + bar_size.to_string()] = bars_to_ticker_data(bars, bar_size, AdjustType::Split);
  }
  void delay(const std::string& symbol, std::chrono::milliseconds wait) { delays_[symbol] = wait; }

  SharedTickerData get_ticker_data(const DataRequest& request) const override {
    const std::string symbol = request.ticker.to_string();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      readers_.push_back(std::this_thread::get_id());
    }
    if (const auto wait = delays_.find(symbol); wait != delays_.end()) std::this_thread::sleep_for(wait->second);
    if (const auto sized = sized_.find(symbol + "|" + request.bar_size.to_string()); sized != sized_.end())
      return sized->second;
    const auto found = series_.find(symbol);
    if (found == series_.end()) throw InterpreterError::runtime("No data for " + symbol);
    return found->second;
  }
  std::vector<Ticker> get_index_tickers(const MarketIndex&) const override { return {}; }
  std::vector<Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker&) const override {
    throw InterpreterError::runtime("no range");
  }
  bool has_ticker_data(const Ticker& ticker, BarSize) const override { return series_.contains(ticker.to_string()); }
  std::vector<MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }

  std::vector<DataRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The thread of each request, in request order.
  std::vector<std::thread::id> readers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readers_;
  }

 private:
  std::map<std::string, SharedTickerData> series_;
  std::map<std::string, SharedTickerData> sized_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  mutable std::mutex mutex_;
  mutable std::vector<DataRequest> requests_;
  mutable std::vector<std::thread::id> readers_;
};

inline std::unique_ptr<ZirInterpreter> interpreter_over(std::shared_ptr<DataProvider> provider) {
  install_function_library();
  return std::make_unique<ZirInterpreter>(ZirContext(std::move(provider)));
}

inline std::vector<Ticker> symbols(std::initializer_list<const char*> names) {
  std::vector<Ticker> list;
  for (const char* name : names) list.push_back(Ticker::symbol(name));
  return list;
}

}  // namespace zir::testing
