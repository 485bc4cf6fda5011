#pragma once
// An in-memory data provider for the context's data tests: series by symbol
// (optionally by bar size), scripted failures and delays, a record of every
// request and a count of the fetches in flight.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zir/context/fetch_progress.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/data_provider.h"

namespace zir::testing {

// n bars from `first` (Unix seconds), one every `step` seconds; close of bar
// i is base + i, open base + i - 0.5, high + 1, low - 1, volume 100 * (i + 1).
inline SharedTickerData series(std::size_t n, std::int64_t first = 1'704'153'600, std::int64_t step = 86'400,
                               double base = 100.0, BarSize bar_size = BarSize::Kind::Daily) {
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume, dates;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = base + static_cast<double>(i);
    open.push_back(c - 0.5);
    high.push_back(c + 1);
    low.push_back(c - 1);
    close.push_back(c);
    volume.push_back(100 * static_cast<std::int64_t>(i + 1));
    dates.push_back(first + static_cast<std::int64_t>(i) * step);
  }
  return TickerData::from_tensors(Array::from_vector(std::move(open)), Array::from_vector(std::move(high)),
                                  Array::from_vector(std::move(low)), Array::from_vector(std::move(close)),
                                  Array::from_vector(std::move(volume)), Array::from_vector(std::move(dates)),
                                  bar_size, AdjustType::Split);
}

// A series on the given dates; close of bar i is base + i, open 0.5 below,
// volume 100 * (i + 1).
inline SharedTickerData dated_series(std::vector<std::int64_t> dates, double base,
                                     BarSize bar_size = BarSize::Kind::Daily) {
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const double c = base + static_cast<double>(i);
    open.push_back(c - 0.5);
    high.push_back(c + 1);
    low.push_back(c - 1);
    close.push_back(c);
    volume.push_back(100 * static_cast<std::int64_t>(i + 1));
  }
  return TickerData::from_tensors(Array::from_vector(std::move(open)), Array::from_vector(std::move(high)),
                                  Array::from_vector(std::move(low)), Array::from_vector(std::move(close)),
                                  Array::from_vector(std::move(volume)), Array::from_vector(std::move(dates)),
                                  bar_size, AdjustType::Split);
}

class FakeProvider final : public DataProvider {
 public:
  // The series answered for the symbol (at any bar size, unless a series for
  // the request's bar size was added too).
  void add(const std::string& symbol, SharedTickerData data, std::optional<BarSize> bar_size = std::nullopt) {
    series_[key(symbol, bar_size)] = std::move(data);
  }
  // The symbol's fetches fail with Runtime `message`.
  void fail(const std::string& symbol, std::string message) { failures_[symbol] = std::move(message); }
  // The symbol's fetches run out of memory (throw std::bad_alloc).
  void exhaust(const std::string& symbol) { failures_[symbol] = kOutOfMemory; }
  // The symbol's fetches take this long.
  void delay(const std::string& symbol, std::chrono::milliseconds wait) { delays_[symbol] = wait; }
  // Every fetch waits (at most two seconds) until this many fetches are in
  // flight at once.
  void rendezvous(int count) { rendezvous_ = count; }

  SharedTickerData get_ticker_data(const DataRequest& request) const override {
    const std::string symbol = request.ticker.to_string();
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      arrived_.notify_all();
      if (rendezvous_ > 0) {
        arrived_.wait_for(lock, std::chrono::seconds(2), [&] { return max_in_flight_ >= rendezvous_; });
      }
    }
    struct Leave {
      const FakeProvider* self;
      ~Leave() {
        std::lock_guard lock(self->mutex_);
        --self->in_flight_;
      }
    } leave{this};
    if (auto wait = delays_.find(symbol); wait != delays_.end()) std::this_thread::sleep_for(wait->second);
    if (auto failure = failures_.find(symbol); failure != failures_.end()) {
      if (failure->second == kOutOfMemory) throw std::bad_alloc();
      throw InterpreterError::runtime(failure->second);
    }
    if (auto found = series_.find(key(symbol, request.bar_size)); found != series_.end()) return found->second;
    if (auto found = series_.find(key(symbol, std::nullopt)); found != series_.end()) return found->second;
    throw InterpreterError::runtime("No fake data for " + symbol);
  }

  std::vector<DataRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t calls() const { return requests().size(); }
  int max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }

  std::vector<Ticker> get_index_tickers(const MarketIndex&) const override { return {}; }
  std::vector<Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker&) const override {
    throw InterpreterError::runtime("no date range");
  }
  bool has_ticker_data(const Ticker&, BarSize) const override { return true; }
  std::vector<MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }

 private:
  static constexpr const char* kOutOfMemory = "\x01out of memory";

  static std::string key(const std::string& symbol, std::optional<BarSize> bar_size) {
    return bar_size ? symbol + "|" + bar_size->canonical().diagnostic() : symbol;
  }

  std::map<std::string, SharedTickerData> series_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  int rendezvous_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  mutable std::vector<DataRequest> requests_;
  mutable int in_flight_ = 0;
  mutable int max_in_flight_ = 0;
};

// Collects progress reports; safe for concurrent reporters.
class ProgressLog {
 public:
  SharedProgressCallback callback() {
    return std::make_shared<const ProgressCallback>([this](ZirExecutionProgress report) {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    });
  }
  std::vector<ZirExecutionProgress> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::size_t count(const std::string& message) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& report : reports_) n += report.message == message ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ZirExecutionProgress> reports_;
};

// "T7" and the like. (Built by appending: GCC 12 warns falsely about
// "T" + std::to_string(i).)
inline std::string numbered(const char* prefix, int i) {
  std::string out(prefix);
  out.append(std::to_string(i));
  return out;
}

// The run's dates used by the fetch tests.
inline UtcDateTime run_start() { return make_utc(2024, 1, 1); }
inline UtcDateTime run_end() { return make_utc(2024, 12, 31); }

}  // namespace zir::testing
