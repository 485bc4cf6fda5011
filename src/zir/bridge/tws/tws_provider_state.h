#pragma once
// The state of a TWSDataProvider, shared by its implementation files. Each
// entry has a lock of its own, held only for a read, a copy or one change;
// none is held across a wait on the bridge except the link's sync lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_link.h"
#include "zir/bridge/tws/tws_pacing.h"
#include "zir/history/provider_ticker_lists.h"
#include "zir/history/shared_parquet_cache.h"

namespace zir {

// A publish endpoint a live reader must move to, set by the restore and
// taken (emptied) by the reader.
class PendingEndpoint {
 public:
  void put(std::string endpoint);
  std::optional<std::string> take();
  // Nothing waits to be taken: taken, never put, or its reader has ended
  // (an ended reader takes nothing, and nobody waits for it).
  bool settled() const;
  void reader_ended();

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> endpoint_;
  bool reader_ended_ = false;
};

// One live subscription as the provider remembers it. Dropping it stops its
// reader and waits for the thread (at most one 200 ms receive slice).
struct LiveRequest {
  TwsCommand command;  // the subscribe command, sent again on restore
  std::shared_ptr<PendingEndpoint> pending = std::make_shared<PendingEndpoint>();
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::int32_t req_id = 0;
  bool is_tick_by_tick = false;
  std::thread reader;

  LiveRequest() = default;
  LiveRequest(const LiveRequest&) = delete;
  LiveRequest& operator=(const LiveRequest&) = delete;
  ~LiveRequest();
};

// One in-flight fetch per series: a caller enters, others wait (in slices,
// so that they can notice a cancellation) until it leaves.
class SeriesGate {
 public:
  bool try_enter_for(std::chrono::milliseconds wait);
  void leave();

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool busy_ = false;
};

struct TWSDataProvider::State {
  explicit State(std::filesystem::path dir);

  std::filesystem::path cache_dir;
  SharedParquetCache cache;
  std::shared_ptr<SharedHistPacing> pacing = SharedHistPacing::create();
  TwsBridgeLink link;

  ProviderTickerLists lists;
  std::mutex account_mutex;
  std::optional<std::string> trade_account;

  // One open-order query at a time, and one completed-order query: their
  // replies carry no request id.
  std::mutex open_orders_mutex;
  std::mutex completed_orders_mutex;

  std::atomic<TwsLiveSource> live_source{TwsLiveSource::RealTimeBars};
  std::mutex live_mutex;
  std::unordered_map<LiveSubscriptionKey, std::unique_ptr<LiveRequest>> live_requests;

  // One in-flight fetch per series; entries stay for the provider's life.
  std::mutex fetch_locks_mutex;
  std::unordered_map<std::string, std::shared_ptr<SeriesGate>> fetch_locks;
};

// This thread's history cancellation flag, or null.
const std::shared_ptr<std::atomic<bool>>& current_historical_cancellation() noexcept;

}  // namespace zir
