#pragma once
// The state of a FutuDataProvider, shared by its implementation files. Each
// entry has a lock of its own, held only for a read, a copy or one change;
// none is held across a wait on the bridge except the command lock, which
// keeps quote subscriptions and their withdrawals from interleaving.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/futu/futu_link.h"
#include "zir/history/provider_ticker_lists.h"
#include "zir/history/shared_parquet_cache.h"

namespace zir {

// One live subscription as the provider remembers it. Dropping it stops its
// reader and waits for the thread (at most one 200 ms receive slice).
// Entries with the same code, market and subscription type ride on one
// quote stream of the gateway.
struct FutuLiveRequest {
  std::string code;
  std::int32_t market = 0;   // quote market number
  std::int32_t sub_type = 0;
  std::int32_t req_id = 0;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  MonotonicClock::Instant subscribed_at{};
  std::thread reader;

  FutuLiveRequest() = default;
  FutuLiveRequest(const FutuLiveRequest&) = delete;
  FutuLiveRequest& operator=(const FutuLiveRequest&) = delete;
  ~FutuLiveRequest();

  // Whether both ride on the same gateway subscription.
  bool same_stream(const FutuLiveRequest& other) const noexcept {
    return code == other.code && market == other.market && sub_type == other.sub_type;
  }
};

struct FutuDataProvider::State {
  explicit State(std::filesystem::path dir);

  std::filesystem::path cache_dir;
  SharedParquetCache cache;
  FutuBridgeLink link;
  mutable std::mutex clock_mutex;
  std::shared_ptr<const MonotonicClock> clock = steady_monotonic_clock();
  // The monotonic clock now in use.
  std::shared_ptr<const MonotonicClock> monotonic() const;

  ProviderTickerLists lists;
  std::mutex config_mutex;
  std::optional<FutuTradeConfig> trade_config;

  // Held across SubQuote and across the whole UnsubQuote exchange (with its
  // re-check of the table), so that the two never interleave.
  std::mutex command_lock;
  std::mutex live_mutex;
  std::unordered_map<LiveSubscriptionKey, std::unique_ptr<FutuLiveRequest>> live_requests;
};

}  // namespace zir
