#pragma once
// SharedReadsProvider: a data provider over another that reads each request
// once and answers every later ask of it with the same shared, read-only
// series. For runs that evaluate the same bars many times (the combinations
// of an optimisation): one read per request, one copy in memory; and for a
// run that already holds some series (seed) and asks for them again. Callers
// asking for a request being read wait for that read; a failed read is not
// kept (the next ask reads again), and each caller that waited on it throws
// a copy of the failure of its own, made on its own thread (InterpreterError
// as the inner provider threw it; any other error as a runtime error with
// its text, bad_alloc as itself). Everything else goes to the inner
// provider unchanged. Thread-safe; the held series live as long as the
// provider does.
//
// A lending provider hands its series out without a share in them or in
// their arrays (see Array::borrowed): for readers that all end before the
// provider does (the combinations of one optimisation), which copy the
// series' arrays many times each, on every worker at once; with shares,
// each copy would write to a count whose cache line then moves between the
// workers' cores.
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/published_list.h"
#include "zir/market/data_provider.h"

namespace zir {

class SharedReadsProvider final : public DataProvider {
 public:
  explicit SharedReadsProvider(std::shared_ptr<DataProvider> inner, bool lending = false)
      : inner_(std::move(inner)), lending_(lending) {}

  SharedTickerData get_ticker_data(const DataRequest& request) const override;
  // Answers `request` with `data` from now on, without a read (as it is,
  // lending or not).
  void seed(const DataRequest& request, SharedTickerData data);
  std::shared_ptr<const FuturesMarginSnapshot> futures_margin(const Ticker& ticker,
                                                              const std::optional<std::string>& account) const override {
    return inner_->futures_margin(ticker, account);
  }
  std::vector<Ticker> get_index_tickers(const MarketIndex& index) const override {
    return inner_->get_index_tickers(index);
  }
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override {
    return inner_->get_watchlist_tickers(name);
  }
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const override {
    return inner_->get_ticker_date_range(ticker);
  }
  bool has_ticker_data(const Ticker& ticker, BarSize bar_size) const override {
    return inner_->has_ticker_data(ticker, bar_size);
  }
  std::vector<MarketIndex> get_available_indices() const noexcept override { return inner_->get_available_indices(); }
  std::vector<std::string> get_available_watchlists() const noexcept override {
    return inner_->get_available_watchlists();
  }
  std::optional<FundamentalValue> get_fundamental_field(const Ticker& ticker, const std::string& field) const override {
    return inner_->get_fundamental_field(ticker, field);
  }
  DataFeed* as_live_feed() const noexcept override { return inner_->as_live_feed(); }
  Brokerage* as_brokerage() const noexcept override { return inner_->as_brokerage(); }
  std::vector<Ticker> get_tickers_from_source(const TickerSource& source) const override {
    return inner_->get_tickers_from_source(source);
  }

 private:
  // The series to hand out for `data`, just read: itself, or when lending a
  // borrowed copy whose owner and arrays' owners are kept here.
  SharedTickerData hand_out(const DataRequest& request, SharedTickerData data) const;
  // The newest series answered without a read (seeded, or lent once read),
  // looked up without the lock; or null.
  SharedTickerData find_ready(const DataRequest& request) const;
  // Makes `data` the answer to `request` from now on. Under the lock.
  void publish_ready(const DataRequest& request, SharedTickerData data) const;

  std::shared_ptr<DataProvider> inner_;
  bool lending_ = false;
  mutable std::mutex mutex_;
  // What the lent series borrow from: each read series and its lent copy.
  mutable std::vector<SharedTickerData> lent_owners_;
  mutable std::unordered_map<DataRequest, std::shared_future<SharedTickerData>> reads_;
  // Series handed over by seed: ready, so kept without a future (whose
  // setting wakes any waiter through the kernel, seeded or not).
  // A lending provider keeps its lent series here too, once read: the
  // later asks then copy no future (whose shared state counts its holders),
  // and take no lock: every combination of an optimisation asks, on every
  // worker at once, and a lock taken for each ask put a worker to sleep a
  // few times in every run, each time until its core was woken again.
  struct Ready {
    DataRequest request;
    SharedTickerData data;
  };
  static constexpr std::size_t kReadyBuckets = 64;
  std::unique_ptr<quenlor::PublishedList<Ready>[]> ready_ =
      std::make_unique<quenlor::PublishedList<Ready>[]>(kReadyBuckets);
};

}  // namespace zir
