#pragma once
// A data provider for the chart tests: answers per primary exchange (or
// symbol) from a table, fails where told, and records every request in
// order.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../zir/context/fake_provider.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/data_provider.h"

namespace chart_testing {

// Bars at the given Unix seconds; close of bar i is base + i.
inline zir::SharedTickerData bars_at(const std::vector<std::int64_t>& seconds, double base,
                                     zir::BarSize size = zir::BarSize::Kind::Daily) {
  return zir::testing::dated_series(seconds, base, size);
}

class RecordingProvider final : public zir::DataProvider {
 public:
  // The key of a request: an IB contract's primary exchange, else the ticker's text.
  static std::string key_of(const zir::DataRequest& request) {
    if (const auto* ib = request.ticker.if_ib_contract()) return ib->primary_exchange;
    return request.ticker.to_string();
  }
  void answer(std::string key, zir::SharedTickerData data) { answers_[std::move(key)] = std::move(data); }
  void fail(std::string key, std::string message) { failures_[std::move(key)] = std::move(message); }
  // Answers any key not in the table.
  void answer_all(zir::SharedTickerData data) { fallback_ = std::move(data); }

  std::vector<zir::DataRequest> requests() const {
    std::lock_guard held(mutex_);
    return requests_;
  }

  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
    {
      std::lock_guard held(mutex_);
      requests_.push_back(request);
    }
    const std::string key = key_of(request);
    if (auto f = failures_.find(key); f != failures_.end()) throw zir::InterpreterError::runtime(f->second);
    if (auto a = answers_.find(key); a != answers_.end()) return a->second;
    if (fallback_) return fallback_;
    throw zir::InterpreterError::runtime("no bars for " + key);
  }
  std::vector<zir::Ticker> get_index_tickers(const zir::MarketIndex&) const override { return {}; }
  std::vector<zir::Ticker> get_watchlist_tickers(const std::string& name) const override {
    return {zir::Ticker::symbol(name)};
  }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const zir::Ticker&) const override {
    return {zir::make_utc(2020, 1, 1), zir::make_utc(2020, 1, 2)};
  }
  bool has_ticker_data(const zir::Ticker&, zir::BarSize) const override { return true; }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {"w"}; }

 private:
  std::map<std::string, zir::SharedTickerData> answers_;
  std::map<std::string, std::string> failures_;
  zir::SharedTickerData fallback_;
  mutable std::mutex mutex_;
  mutable std::vector<zir::DataRequest> requests_;
};

}  // namespace chart_testing
