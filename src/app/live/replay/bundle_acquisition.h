#pragma once
// One attempt at the sealed bundle a replay child plays
// (prepare_grafyn_bundle_attempt): a bundle sealed for this very request,
// else the bars of a compatible root bundle resealed (bundle_reuse.h),
// else history from the connected TWS or Futu provider: the split history
// of every instrument, the bars of every traded ticker (daily charts also
// sub-daily observation bars), the reference series the script reads
// through Foreign(), point-in-time prices, and a new root revision sealed.
//
// Progress (update_replay_preparation): Start (traded tickers, then the
// reference tickers), then on reuse AllCompleted; otherwise Phase
// corporate_actions, Phase loading_tickers, TickerCompleted per traded
// ticker as its loads finish, per reference ticker in order, Phase
// building_chart. A failing attempt reports nothing more.
//
// The window: W0 = the start session's UTC boundary, W1 = that of the day
// after the end session. Intraday bars at t: before W0 warm-up; at or after
// W1 dropped; otherwise a strategy event [t - bar, t]. Daily bars by session
// date (UTC date for tws, local date for futu): before the start session
// warm-up, after the end session dropped, otherwise a canonical session bar
// timed by the session's observations (or the ticker's typical session
// clock, logged "no sub-daily replay observations for this session; timing
// the canonical daily bar from the venue session clock").
//
// At most four traded tickers load at a time (the broker paces history);
// results are taken in context order, TickerCompleted in completion order.
// Each fetch runs on a thread of the cache's fetch pool under the
// preparation's TWS history cancellation; sealing and the store searches
// run on the application's blocking pool.
//
// Failures (PreparationError; Message unless noted):
//   "replay child descriptor is missing replay metadata"
//   the reuse searches' texts
//   "replay child has no ticker context"
//   "replay preparation requires one venue per child session"
//   ProviderUnavailable   tws while its tracked health has no historical data
//   "TWS replay preparation requires a connected TWS provider"
//   "Futu replay preparation requires a connected Futu provider"
//   "Replay preparation stopped" / "Replay preparation control closed"   (permission)
//   the split fetch's texts (corporate_actions.h)
//   Engine                a provider fetch's error (transient for TransientData)
//   the bar conversion's and the restoration's texts; the session clock's
//   "provider returned no sub-daily replay observations for {label} session {date}"
//   "provider returned no strategy bars for the selected replay range"
//   "provider returned no reference bars for {ticker}, which this strategy reads through Foreign()"
//   the identity hash's and the store's sealing texts
// A permanent load failure wins over a transient one (the first in context
// order); otherwise the first transient failure. Data fetched before a
// failure stays in the cache for the next attempt.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/corporate_actions/corporate_actions.h"
#include "app/live/replay/preparation_control.h"
#include "app/live/replay/replay_records.h"
#include "app/live/supervisor/replay_preparation.h"
#include "app/live/supervisor/replay_support.h"
#include "common/async/blocking_pool.h"
#include "zir/market/bar.h"
#include "zir/market/bar_size.h"
#include "zir/market/data_provider.h"
#include "zir/replay/bundle_store.h"

namespace quenlor::app {

class App;
struct AppState;

inline constexpr std::size_t kMaxTickerLoadsInFlight = 4;

using SplitMap = std::unordered_map<zir::Ticker, std::vector<DetectedSplit>>;

// Where an attempt finds its providers; build_preparation_sources gives the
// application state's.
struct PreparationSources {
  // The shared history provider of the replay provider; null when its slot
  // is empty (the slot is locked only to take the reference).
  std::function<boost::asio::awaitable<std::shared_ptr<zir::DataProvider>>(ReplayProvider)> provider;
  // The TWS health of a started bridge; nothing when none is tracked (a
  // provider from the client settings).
  std::function<std::optional<TwsHealthSnapshot>()> tws_health;
  // Split histories over [start, end] (blocking).
  std::function<SplitMap(const std::vector<zir::Ticker>&, zir::UtcDateTime, zir::UtcDateTime)> splits;
};
PreparationSources build_preparation_sources(std::shared_ptr<AppState> state);

// Whether TWS health tracks a started bridge (an open epoch).
bool tws_health_tracks_bridge(const TwsHealthSnapshot& snapshot) noexcept;

// What all attempts of one replay start share: permission to work, the
// ticker data loaded so far, and the threads fetches run on.
class PreparationDataCache {
 public:
  PreparationDataCache(PreparationCommandsReceiver commands, std::shared_ptr<std::atomic<bool>> cancellation,
                       std::size_t fetch_threads = 2 * kMaxTickerLoadsInFlight);

  // A new receiver of the commands.
  PreparationCommandsReceiver commands() const { return commands_; }
  const std::shared_ptr<std::atomic<bool>>& cancellation() const noexcept { return cancellation_; }
  async::BlockingPool& fetch_pool() noexcept { return pool_; }

  zir::SharedTickerData find(const zir::DataRequest& request) const;
  // Replaces what another load put there meanwhile.
  void insert(const zir::DataRequest& request, zir::SharedTickerData data);
  std::size_t size() const;

 private:
  struct Key {
    zir::Ticker ticker;
    std::string bar_size;
    zir::UtcDateTime start{};
    zir::UtcDateTime end{};
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  static Key key_of(const zir::DataRequest& request);

  PreparationCommandsReceiver commands_;
  std::shared_ptr<std::atomic<bool>> cancellation_;
  mutable std::mutex mutex_;
  std::unordered_map<Key, zir::SharedTickerData, KeyHash> data_;
  // Last: its threads end before the rest goes.
  async::BlockingPool pool_;
};

// Waits while paused; throws PreparationError once stopped or when the
// commands end while paused.
boost::asio::awaitable<void> preparation_permission(PreparationCommandsReceiver commands);

// The cached data of the request, else (with permission) the provider's,
// fetched on the cache's pool and cached.
boost::asio::awaitable<zir::SharedTickerData> preparation_ticker_data(std::shared_ptr<zir::DataProvider> provider,
                                                                      zir::DataRequest request,
                                                                      std::shared_ptr<PreparationDataCache> cache);

// The forming daily bar of each local session, one event per observation
// bar, in time order (bars outside the sessions give none). Throws AppError.
std::vector<zir::SourceBarEvent> build_replay_daily_observations(const zir::Ticker& ticker,
                                                                 std::vector<zir::Bar> bars,
                                                                 std::chrono::seconds duration,
                                                                 std::string_view time_zone,
                                                                 zir::TradingDate start_session,
                                                                 zir::TradingDate end_session,
                                                                 const zir::ReplayMarketSource& source,
                                                                 std::uint64_t first_ordinal);

// Under 31 days from start to end: Minute5, else Minute30.
zir::BarSize replay_daily_observation_bar_size(const ReplaySessionRange& range) noexcept;

// Owns its inputs (it may run as a task of its own); `app` outlives it.
boost::asio::awaitable<zir::ReplaySealedBundle> prepare_grafyn_bundle_attempt(
    App& app, PreparationSources sources, ReplayChildSessionSeed seed, std::filesystem::path store_root,
    std::shared_ptr<PreparationDataCache> cache);

}  // namespace quenlor::app
