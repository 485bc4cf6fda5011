#pragma once
// The interfaces between the formula engine and every source of market data:
//   DataProvider  historical bars by request, ticker universes, fundamental
//                 fields, broker margin previews of futures, and two optional
//                 facets of the same object: its live feed and its broker;
//   DataFeed      the live facet: provider clock, subscriptions, unsubscription;
//   Synchronizer  successive time slices of live bars.
//
// Calls: operations that are asynchronous by nature (bar fetches, margin
// previews, live subscription) are plain blocking calls here; an asynchronous
// layer wraps them where a caller must not block. A provider is held as a
// std::shared_ptr<DataProvider> and one object serves every context, task and
// worker of a run at once: every const operation must be safe to call from
// several threads (implementers guard their own caches and connections).
//
// Errors: failures are thrown as InterpreterError (the fixed messages of this
// library are its Runtime variant). Operations documented as never failing
// are noexcept or answer with empty lists and absence.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zir/market/data_request.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"
#include "zir/market/ticker_data.h"
#include "zir/market/utc_time.h"

namespace zir {

// Records of neighbouring areas that pass through these interfaces.
class Brokerage;              // a broker account and its orders
struct FuturesMarginSnapshot;  // a broker's margin preview of one futures contract (zir/instruments/futures_margin.h)
class LiveSynchronizer;       // the synchroniser of one live subscription
struct TimeSlice;             // the bars that a synchroniser delivers together

class DataFeed;

// A universe of tickers: an index or a watchlist by name.
struct TickerSource {
  std::variant<MarketIndex, std::string> value;

  static TickerSource index(MarketIndex index) { return TickerSource{std::move(index)}; }
  static TickerSource watchlist(std::string name) { return TickerSource{std::move(name)}; }
  const MarketIndex* if_index() const noexcept { return std::get_if<MarketIndex>(&value); }
  const std::string* if_watchlist() const noexcept { return std::get_if<std::string>(&value); }
};

// The value of one fundamental data field: Number, Text or Bool, in this order.
struct FundamentalValue {
  std::variant<double, std::string, bool> value;

  bool operator==(const FundamentalValue&) const = default;
};

// The message of the default futures_margin.
inline constexpr std::string_view kNoFuturesMarginPreview =
    "This data provider does not support a futures margin preview";

class DataProvider {
 public:
  virtual ~DataProvider();

  // The bar series of the request's ticker. The series is shared and never
  // changed after it is returned.
  virtual SharedTickerData get_ticker_data(const DataRequest& request) const = 0;

  // A broker's margin preview of one contract of a futures ticker, priced in
  // `account` or the configured trading account. Default: fails with
  // kNoFuturesMarginPreview.
  virtual std::shared_ptr<const FuturesMarginSnapshot> futures_margin(
      const Ticker& ticker, const std::optional<std::string>& account) const;

  // Members in the provider's stored order; an unknown index or watchlist is
  // an error, not an empty list.
  virtual std::vector<Ticker> get_index_tickers(const MarketIndex& index) const = 0;
  virtual std::vector<Ticker> get_watchlist_tickers(const std::string& name) const = 0;

  // The first and last bar time held for the ticker.
  virtual std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const = 0;

  // Whether the provider holds bars of the ticker at the bar size.
  virtual bool has_ticker_data(const Ticker& ticker, BarSize bar_size) const = 0;

  // What get_index_tickers and get_watchlist_tickers can answer.
  virtual std::vector<MarketIndex> get_available_indices() const noexcept = 0;
  virtual std::vector<std::string> get_available_watchlists() const noexcept = 0;

  // No value: this provider has no such field for the ticker (not an error).
  // Default: no value.
  virtual std::optional<FundamentalValue> get_fundamental_field(const Ticker& ticker,
                                                                const std::string& field) const;

  // Borrowed views of the provider's live feed and broker, valid while the
  // provider is held; null when it has none. Defaults: null.
  virtual DataFeed* as_live_feed() const noexcept;
  virtual Brokerage* as_brokerage() const noexcept;

  // Default: an index goes to get_index_tickers, a watchlist to
  // get_watchlist_tickers, and their answer (list or error) is returned as it is.
  virtual std::vector<Ticker> get_tickers_from_source(const TickerSource& source) const;

 protected:
  DataProvider() = default;
  DataProvider(const DataProvider&) = default;
  DataProvider& operator=(const DataProvider&) = default;
};

// The key of one live subscription: the ticker and the feed's live request id.
struct LiveSubscriptionKey {
  Ticker ticker;
  std::int32_t req_id = 0;

  bool operator==(const LiveSubscriptionKey&) const = default;
  std::size_t hash() const noexcept;
};

struct LiveSubscription {
  LiveSubscriptionKey key;                         // passed back to unsubscribe
  std::shared_ptr<LiveSynchronizer> synchronizer;  // delivers the subscription's slices
  Ticker ticker;                                   // the subscribed ticker
};

// The live facet of a provider.
class DataFeed {
 public:
  virtual ~DataFeed();

  // The provider's current time. On success the feed also records the pair
  // (local monotonic instant, provider time) under its own lock.
  virtual UtcDateTime sync_time() = 0;

  // Exactly subscribe_with_live_source(request, false).
  LiveSubscription subscribe(const DataRequest& request) { return subscribe_with_live_source(request, false); }
  // With `pin_first_live_source` the feed uses its first live source whatever
  // source it is configured for; without it, the configured one.
  virtual LiveSubscription subscribe_with_live_source(const DataRequest& request, bool pin_first_live_source) = 0;

  // The period of the feed's native sub-daily bars. Default: 60 seconds.
  virtual std::chrono::nanoseconds native_subdaily_period() const noexcept;

  virtual void unsubscribe(const LiveSubscriptionKey& key) = 0;

 protected:
  DataFeed() = default;
  DataFeed(const DataFeed&) = default;
  DataFeed& operator=(const DataFeed&) = default;
};

// A source of successive time slices of live bars, used by one consumer at a
// time.
class Synchronizer {
 public:
  virtual ~Synchronizer();

  // The next slice, or nothing when the source has ended.
  virtual std::optional<TimeSlice> next_slice() = 0;

 protected:
  Synchronizer() = default;
  Synchronizer(const Synchronizer&) = default;
  Synchronizer& operator=(const Synchronizer&) = default;
};

}  // namespace zir

template <>
struct std::hash<zir::LiveSubscriptionKey> {
  std::size_t operator()(const zir::LiveSubscriptionKey& key) const noexcept { return key.hash(); }
};
