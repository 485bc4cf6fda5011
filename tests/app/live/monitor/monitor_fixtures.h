/*
 * Lets a test decide what a chart session gets from outside and when. The provider answers history
 * from maps that the test fills and hands out the feed and the broker. The feed gives each
 * successful subscription a synchroniser and keeps the producer behind it, so that the test drives
 * live data through the producers. The chart builder is separate: it renders from whichever
 * provider it is handed and can stop inside a render. Feed, provider and builder each guard their
 * records with a mutex of their own, because sessions and renders run beside the test's thread.
 */
#pragma once
// Pieces the chart session tests share: a provider whose history, live
// feed and broker the test scripts (the feed's synchronisers stay pending
// until the test makes them ready, fails or ends them), bar series, a chart
// of plain symbols, and a chart builder that the test may hold back.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/charts/active_chart.h"
#include "app/live/monitor/grafyn_chart.h"
#include "support/fault_brokerage.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/live_feed.h"
#include "zir/market/data_provider.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app::monitor_testing {

using codec::JsonValue;

// `n` one-minute bars from `first`, closes 100, 101, ...
inline std::vector<zir::Bar> minute_bars(zir::UtcDateTime first, int n, double base = 100) {
  std::vector<zir::Bar> out;
  for (int i = 0; i < n; ++i) {
    // The close shows a bar's place in the list: from base 100 the third bar closes at 102,
    // between 101 and 103. A count of zero or less gives no bars.
    const double c = base + i;
    out.push_back(zir::Bar{c, c + 1, c - 1, c, 100, first + std::chrono::minutes(i)});
  }
  return out;
}

// Ticker and label carry the same text, so bars scripted by ticker and events named by label are
// found with one string.
inline std::vector<GrafynSymbol> plain_symbols(const std::vector<std::string>& labels) {
  std::vector<GrafynSymbol> out;
  for (const std::string& label : labels) out.emplace_back(zir::Ticker::symbol(label), label);
  return out;
}

inline std::shared_ptr<GrafynChart> make_chart(const std::vector<std::string>& labels, std::string provider = "tws",
                                               zir::BarSize bar_size = zir::BarSize::Kind::Minute1,
                                               std::string active = "") {
  // An empty active symbol falls back to the first label. With no labels it stays empty, as
  // front() on an empty list is undefined.
  return std::make_shared<GrafynChart>(plain_symbols(labels), std::move(provider), "Buy = C > 0; Sell = C < 0;",
                                       active.empty() && !labels.empty() ? labels.front() : active,
                                       GrafynChartScript{}, bar_size, true);
}

// The live facet: every subscription's synchroniser publishes a status and
// stays pending until the test acts on its producer.
class ScriptedFeed final : public zir::DataFeed {
 public:
  zir::UtcDateTime sync_time() override {
    std::lock_guard held(mutex_);
    if (sync_failure) throw std::runtime_error(*sync_failure);
    return now;
  }
  zir::LiveSubscription subscribe_with_live_source(const zir::DataRequest& request, bool live_source) override {
    std::lock_guard held(mutex_);
    // Recorded before a scripted failure is thrown, so subscriptions() counts failed attempts too.
    requests.push_back({request, live_source});
    const std::string ticker = request.ticker.to_string();
    // A ticker without an entry gets one with zero here and goes through. Each failure uses up
    // one: with a value of 1 the first attempt throws and the second succeeds.
    if (int& left = failures[ticker]; left > 0) {
      --left;
      throw std::runtime_error("no market data permission for " + ticker);
    }
    auto [producer, synchronizer] = zir::make_live_feed(true);
    // The feed's own share keeps the producer alive, and with it the pending subscription, until
    // end_all drops it.
    producers.push_back(std::make_shared<zir::LiveFeedProducer>(std::move(producer)));
    zir::LiveSubscription out;
    // Ids count up from 1 within this feed, so two subscriptions of one ticker still have
    // different keys.
    out.key = zir::LiveSubscriptionKey{request.ticker, ++next_id_};
    out.synchronizer = std::make_shared<zir::LiveSynchronizer>(std::move(synchronizer));
    out.ticker = request.ticker;
    return out;
  }
  std::chrono::nanoseconds native_subdaily_period() const noexcept override { return std::chrono::seconds(5); }
  void unsubscribe(const zir::LiveSubscriptionKey& key) override {
    std::lock_guard held(mutex_);
    unsubscribed.push_back(key);
  }

  // Returns a copy, so that ready_all and fail_all call the producers without holding the mutex. A
  // call that led back into the feed, such as an unsubscribe, would block on it.
  std::vector<std::shared_ptr<zir::LiveFeedProducer>> producers_now() {
    std::lock_guard held(mutex_);
    return producers;
  }
  // Every producer made ready, failed, or gone (its feed ends).
  void ready_all() {
    for (const auto& producer : producers_now()) producer->set_ready();
  }
  void fail_all(const std::string& text) {
    for (const auto& producer : producers_now()) producer->set_failed(text);
  }
  void end_all() {
    std::lock_guard held(mutex_);
    // The feeds end only if nobody else still holds the shares handed out by producers_now.
    producers.clear();
  }
  std::vector<zir::LiveSubscriptionKey> unsubscribed_now() {
    std::lock_guard held(mutex_);
    return unsubscribed;
  }
  std::size_t subscriptions() {
    std::lock_guard held(mutex_);
    return requests.size();
  }

  // Set before use.
  zir::UtcDateTime now = zir::make_utc(2026, 1, 5, 15, 0);
  std::optional<std::string> sync_failure;
  std::map<std::string, int> failures;  // ticker -> how many subscriptions fail

 private:
  std::mutex mutex_;
  std::vector<std::pair<zir::DataRequest, bool>> requests;
  std::vector<std::shared_ptr<zir::LiveFeedProducer>> producers;
  std::vector<zir::LiveSubscriptionKey> unsubscribed;
  std::int32_t next_id_ = 0;
};

// History by ticker text (missing: no bars; a text in `errors`: that
// failure), an optional live feed, a paper broker whose calls are logged.
class ScriptedProvider final : public zir::DataProvider {
 public:
  // Without `live` the feed stays null, and as_live_feed then answers null, which marks a provider
  // without live data.
  explicit ScriptedProvider(bool live) {
    if (live) feed = std::make_unique<ScriptedFeed>();
  }
  // The requested window is not applied: the whole scripted list comes back whatever start and end
  // are asked for.
  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
    const std::string ticker = request.ticker.to_string();
    {
      // The mutex covers the counter only. `bars` and `errors` are read without it, so a test has
      // to fill them before a session uses the provider. Counting first includes fetches that
      // fail.
      std::lock_guard held(mutex_);
      ++fetches_[ticker];
    }
    if (const auto error = errors.find(ticker); error != errors.end()) {
      throw std::runtime_error(error->second);
    }
    const auto found = bars.find(ticker);
    return zir::bars_to_ticker_data(found == bars.end() ? std::vector<zir::Bar>{} : found->second, request.bar_size,
                                    request.adjust_type);
  }
  std::vector<zir::Ticker> get_index_tickers(const zir::MarketIndex&) const override { return {}; }
  std::vector<zir::Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const zir::Ticker&) const override { return {}; }
  bool has_ticker_data(const zir::Ticker&, zir::BarSize) const override { return true; }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }
  // The feed stays owned by the provider, so the pointer is valid only as long as the provider
  // lives.
  zir::DataFeed* as_live_feed() const noexcept override { return feed.get(); }
  zir::Brokerage* as_brokerage() const noexcept override { return broker.get(); }

  int fetches(const std::string& ticker) const {
    std::lock_guard held(mutex_);
    const auto found = fetches_.find(ticker);
    return found == fetches_.end() ? 0 : found->second;
  }

  std::map<std::string, std::vector<zir::Bar>> bars;
  std::map<std::string, std::string> errors;
  std::unique_ptr<ScriptedFeed> feed;
  std::shared_ptr<test_support::FaultBrokerage> broker = std::make_shared<test_support::FaultBrokerage>(
      std::make_shared<zir::SimulatedBrokerage>(std::optional<std::string>("DU1"), 100000.0));

 private:
  mutable std::mutex mutex_;
  // Mutable, like its mutex, because fetches are counted inside the const get_ticker_data.
  mutable std::map<std::string, int> fetches_;
};

// A chart builder that answers {"symbol","bars","last"} from the provider's
// series of the ticker, counts its calls, and holds them back while the
// test keeps the gate closed.
class GatedBuilder {
 public:
  // The returned function captures `this`, so the object must outlive every render that uses it.
  SymbolChartBuilder builder() {
    return [this](const zir::Ticker& ticker, const GrafynChartScript&, std::shared_ptr<zir::DataProvider> provider,
                  std::string_view, std::string_view label, zir::UtcDateTime start, zir::UtcDateTime end,
                  zir::BarSize bar_size) -> std::optional<JsonValue> {
      std::unique_lock held(mutex_);
      ++calls_;
      windows_.emplace_back(start, end);
      // Told before the wait at the gate, so wait_calls can return while the render is still held
      // inside the builder.
      changed_.notify_all();
      // Waiting gives the mutex back, so the test can read the counters and several renders can be
      // held at once. It blocks the render's thread until open is called.
      changed_.wait(held, [&] { return open_; });
      const std::vector<zir::Bar> bars = zir::ticker_data_to_bars(
          *provider->get_ticker_data(zir::DataRequest{ticker, start, end, bar_size}));
      // A ticker without bars gives no payload, though the call and its window have been recorded.
      if (bars.empty()) return std::nullopt;
      JsonValue payload = JsonValue::object();
      payload["symbol"] = std::string(label);
      payload["bars"] = bars.size();
      payload["last"] = bars.back().c;
      payload["data"] = JsonValue::array();
      return payload;
    };
  }
  void close() {
    std::lock_guard held(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard held(mutex_);
      open_ = true;
    }
    // Wakes all held renders, after the lock is released so that they need not wait for it first.
    changed_.notify_all();
  }
  bool wait_calls(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock held(mutex_);
    // Counts the renders that have begun, not those that have finished.
    return changed_.wait_for(held, limit, [&] { return calls_ >= n; });
  }
  int calls() {
    std::lock_guard held(mutex_);
    return calls_;
  }
  std::vector<std::pair<zir::UtcDateTime, zir::UtcDateTime>> windows() {
    std::lock_guard held(mutex_);
    return windows_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int calls_ = 0;
  std::vector<std::pair<zir::UtcDateTime, zir::UtcDateTime>> windows_;
};

}  // namespace quenlor::app::monitor_testing
