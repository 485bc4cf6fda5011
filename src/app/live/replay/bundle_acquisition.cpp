/*
 * Turns a replay seed into a sealed bundle of bars from the cheapest source: a bundle sealed for
 * the same request, then a compatible bundle resealed, then a provider fetch. On the fetch path
 * the split history comes first, a few lanes load the traded tickers side by side through a shared
 * cache, and reference series follow one by one. Ticker loads hand errors back as values, so the
 * attempt chooses which to throw once they have settled. Blocking work runs on the app's pool or
 * the cache's own fetch pool.
 */
#include "app/live/replay/bundle_acquisition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/live/replay/bundle_reuse.h"
#include "app/live/replay/dataset_store.h"
#include "app/live/replay/session_clock.h"
#include "app/live/supervisor/replay_loop.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/log/log.h"
#include "common/overloaded.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/market_calendar.h"
#include "zir/instruments/trading_hours.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app {

namespace bundle_acquisition_detail {

// One provider fetch on a thread of the fetch pool, under the preparation's
// cancellation (the TWS provider checks it on this thread).
struct FetchTickerData {
  std::shared_ptr<zir::DataProvider> provider;
  zir::DataRequest request;
  std::shared_ptr<std::atomic<bool>> cancellation;
  zir::SharedTickerData operator()() const {
    // The callable runs inside this call, which is why capturing this is enough; the shared
    // pointers held as members keep the provider and the flag alive while the fetch is under way.
    return zir::TWSDataProvider::with_historical_cancellation(
        cancellation, [this] { return provider->get_ticker_data(request); });
  }
};

struct FetchSplits {
  std::function<SplitMap(const std::vector<zir::Ticker>&, zir::UtcDateTime, zir::UtcDateTime)> fetch;
  std::vector<zir::Ticker> tickers;
  zir::UtcDateTime start{};
  zir::UtcDateTime end{};
  SplitMap operator()() const { return fetch(tickers, start, end); }
};

struct FindExact {
  std::filesystem::path root;
  ReplayChildSessionSeed seed;
  std::optional<zir::ReplaySealedBundle> operator()() const {
    return find_matching_bundle(zir::ReplayBundleStore(root), seed);
  }
};

struct FindBaseBars {
  std::filesystem::path root;
  ReplayBaseBarRequirements requirements;
  std::optional<zir::ReplaySealedBundle> operator()() const {
    return find_compatible_base_bar_bundle(zir::ReplayBundleStore(root), requirements);
  }
};

struct Reseal {
  std::filesystem::path root;
  ReplayChildSessionSeed seed;
  ReplayBaseBarRequirements requirements;
  zir::ReplaySealedBundle cached;
  zir::ReplaySealedBundle operator()() const {
    return reseal_cached_base_bars(zir::ReplayBundleStore(root), seed, requirements, cached);
  }
};

struct Seal {
  std::filesystem::path root;
  zir::ReplayBundleDraft draft;
  zir::ReplaySealedBundle operator()() const { return zir::ReplayBundleStore(root).seal_revision(draft); }
};

// Progress of the attempt's run.
struct Report {
  App* app;
  std::string run_id;
  boost::asio::awaitable<void> operator()(ReplayPreparationUpdate update) const {
    return update_replay_preparation(*app, run_id, std::move(update));
  }
};

// One traded ticker's loaded bars.
struct TickerLoad {
  ReplayTickerContext context;
  std::vector<zir::Bar> strategy;
  std::optional<std::vector<zir::Bar>> observations;
};

// Everything the loads of one attempt share.
struct LoadPlan {
  App* app = nullptr;
  std::string run_id;
  std::shared_ptr<zir::DataProvider> provider;
  std::shared_ptr<PreparationDataCache> cache;
  std::shared_ptr<const SplitMap> splits;
  std::vector<ReplayTickerContext> contexts;
  zir::UtcDateTime warmup_start{};
  zir::UtcDateTime window_start{};
  zir::UtcDateTime window_end{};
  zir::BarSize bar_size;
  std::optional<zir::BarSize> observation_bar_size;
  bool rth_only = true;
  zir::TradingDate start_session{};
  std::string time_zone;

  // Filled by the lanes.
  std::vector<std::optional<PreparationOutcome<TickerLoad>>> results;
  std::size_t next = 0;
  // Lanes still running; the one that brings this to zero sets done and so wakes the attempt.
  std::size_t lanes_left = 0;
  async::Latch done;
};

// Failures come back as the outcome's error, not as exceptions. load_ticker joins two of these
// with &&, and that operator cancels the other side when one throws, which would lose the second
// result.
boost::asio::awaitable<PreparationOutcome<std::vector<zir::Bar>>> load_bars(std::shared_ptr<LoadPlan> plan,
                                                                           zir::DataRequest request) {
  try {
    zir::SharedTickerData data = co_await preparation_ticker_data(plan->provider, request, plan->cache);
    std::vector<zir::Bar> bars;
    try {
      bars = zir::ticker_data_to_bars(*data);
    } catch (const std::exception& e) {
      throw PreparationError::message(e.what());
    }
    static const std::vector<DetectedSplit> kNone;
    const auto found = plan->splits->find(request.ticker);
    try {
      restore_point_in_time_prices(bars, plan->start_session, request.bar_size, plan->time_zone,
                                   found == plan->splits->end() ? kNone : found->second);
    } catch (const std::exception& e) {
      throw PreparationError::message(e.what());
    }
    co_return PreparationOutcome<std::vector<zir::Bar>>(std::move(bars));
  } catch (const PreparationError& e) {
    // Caught first to keep the error's kind: the attempt later asks is_transient(), and a rewrap
    // as a plain message could lose that answer.
    co_return PreparationOutcome<std::vector<zir::Bar>>(e);
  } catch (const std::exception& e) {
    co_return PreparationOutcome<std::vector<zir::Bar>>(PreparationError::message(e.what()));
  }
}

boost::asio::awaitable<PreparationOutcome<TickerLoad>> load_ticker(std::shared_ptr<LoadPlan> plan,
                                                                   ReplayTickerContext context) {
  using namespace boost::asio::experimental::awaitable_operators;
  zir::DataRequest strategy{context.ticker,       plan->warmup_start,         plan->window_end, plan->bar_size,
                            zir::AdjustType::Split, plan->rth_only, zir::get_contract_timezone(context.ticker)};
  if (!plan->observation_bar_size) {
    PreparationOutcome<std::vector<zir::Bar>> bars = co_await load_bars(plan, strategy);
    if (auto* error = std::get_if<PreparationError>(&bars)) co_return PreparationOutcome<TickerLoad>(*error);
    co_return PreparationOutcome<TickerLoad>(
        TickerLoad{std::move(context), std::get<0>(std::move(bars)), std::nullopt});
  }
  zir::DataRequest observation = strategy;
  // Observations start at the replay window, not at the warm-up: build_replay_daily_observations
  // drops sessions before the start, so earlier bars would be fetched for nothing.
  observation.start_date = plan->window_start;
  observation.bar_size = *plan->observation_bar_size;
  // Both requests run side by side, their fetches blocking on pool threads; the join waits for
  // both, since a failed load returns its error instead of throwing.
  auto [first, second] = co_await (load_bars(plan, strategy) && load_bars(plan, observation));
  auto pair = settled_preparation_pair<std::vector<zir::Bar>, std::vector<zir::Bar>>(std::move(first),
                                                                                     std::move(second));
  if (auto* error = std::get_if<PreparationError>(&pair)) co_return PreparationOutcome<TickerLoad>(*error);
  auto& [bars, observed] = std::get<0>(pair);
  co_return PreparationOutcome<TickerLoad>(TickerLoad{std::move(context), std::move(bars), std::move(observed)});
}

// One of the lanes that take the tickers in turn.
boost::asio::awaitable<void> load_lane(std::shared_ptr<LoadPlan> plan) {
  // Reading next and advancing it happen without a suspension between them, so lanes interleaved
  // on one strand do not take the same index. With 5 tickers and 2 lanes, lane one takes 0, lane
  // two takes 1, and whichever finishes first takes 2.
  while (plan->next < plan->contexts.size()) {
    const std::size_t index = plan->next++;
    PreparationOutcome<TickerLoad> result = co_await load_ticker(plan, plan->contexts[index]);
    const bool loaded = std::holds_alternative<TickerLoad>(result);
    // Results sit in context order whatever order the loads finish in. A slot is filled before its
    // lane moves on, so each one has a value once done is set, and the attempt may dereference it
    // without a test.
    plan->results[index] = std::move(result);
    if (loaded && plan->app != nullptr) {
      ReplayPreparationUpdate done = preparation_update::TickerCompleted{plan->contexts[index].ticker};
      co_await update_replay_preparation(*plan->app, plan->run_id, std::move(done));
    }
  }
  if (--plan->lanes_left == 0) plan->done.set();
}

zir::UtcDateTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

zir::TradingDate utc_date(zir::UtcDateTime instant) {
  return zir::TradingDate{std::chrono::floor<std::chrono::days>(instant)};
}

std::string ticker_list_text(const std::vector<zir::Ticker>& tickers) {
  std::string out;
  for (const zir::Ticker& t : tickers) {
    if (!out.empty()) out += ",";
    out += t.to_string();
  }
  return out;
}

// The strategy events, canonical bars and warm-up of one loaded ticker.
struct Artifacts {
  std::vector<zir::ReplayWarmupBar> warmup;
  std::vector<zir::SourceBarEvent> events;
  std::vector<zir::ReplayCanonicalSessionBar> canonical;
  // A set, so that tickers trading on the same day add one session key and resolved_sessions comes
  // out sorted: two tickers over the same three days give three keys.
  std::set<zir::SessionKey> sessions;
};

// Values worked out once from the seed and its replay metadata, then read by build_artifacts and
// the fetch path. w0 and w1 bound intraday bars as a half-open range. observation_bar_size is set
// exactly when daily is true, which build_artifacts relies on when it dereferences it.
struct AttemptFrame {
  ReplayProvider provider = ReplayProvider::Tws;
  ReplayDatasetSource source = ReplayDatasetSource::IbHistoricalTrades;
  zir::TradingDate start_session{};
  zir::TradingDate end_session{};
  zir::UtcDateTime w0{};
  zir::UtcDateTime w1{};
  zir::UtcDateTime warmup_start{};
  zir::ReplayMarketSource market_source;
  std::chrono::seconds duration{};
  std::string time_zone;
  zir::VenueKey venue = zir::VenueKey::Nyse;
  bool daily = false;
  std::optional<zir::BarSize> observation_bar_size;
};

// Adds one ticker's bars to out, which gathers the tickers in call order; source ordinals start
// again at 0 for each ticker. An intraday replay turns each bar in the window into a complete
// event. A daily one first emits observations of the day taking shape and then one canonical event
// per session bar.
void build_artifacts(const AttemptFrame& f, const TickerLoad& load, Artifacts& out) {
  const zir::Ticker& ticker = load.context.ticker;
  std::uint64_t ordinal = 0;
  if (!f.daily) {
    for (const zir::Bar& bar : load.strategy) {
      // A bar stamped exactly w0 is replayed and one stamped exactly w1 is dropped, so
      // back-to-back windows do not share a bar.
      if (bar.t < f.w0) {
        out.warmup.push_back({ticker, bar});
      } else if (bar.t < f.w1) {
        out.sessions.insert(zir::SessionKey{f.venue, utc_date(bar.t)});
        zir::SourceBarEvent event;
        event.ticker = ticker;
        event.start_time = bar.t - f.duration;
        event.duration_secs = f.duration.count();
        event.bar = bar;
        event.is_complete = true;
        event.source_bar_kind = zir::SourceBarKind::Standard;
        event.source_ordinal = ordinal++;
        event.source = f.market_source;
        out.events.push_back(std::move(event));
      }
    }
    return;
  }
  std::vector<std::pair<zir::SessionKey, zir::Bar>> kept;
  for (const zir::Bar& bar : load.strategy) {
    // Daily bars from Futu are dated in the replay's time zone, others by UTC day. In Hong Kong
    // time, a stamp of 2024-03-04 16:00 UTC is midnight on 5 March, so the UTC day would put that
    // bar one session early.
    const zir::TradingDate date =
        f.provider == ReplayProvider::Futu ? replay_local_session_date(bar.t, f.time_zone) : utc_date(bar.t);
    if (date < f.start_session) {
      out.warmup.push_back({ticker, bar});
    } else if (!(f.end_session < date)) {
      const zir::SessionKey key{f.venue, date};
      out.sessions.insert(key);
      out.canonical.push_back({ticker, key, bar, zir::SourceBarKind::CanonicalSessionBar});
      kept.emplace_back(key, bar);
    }
  }
  zir::ReplayMarketSource observed_source;
  observed_source.label = load.context.label + " strategy observations";
  observed_source.provider = bundle_provider(f.provider);
  observed_source.source_type = zir::ReplaySourceType::MinuteBars;
  const auto observation_duration = replay_bar_duration(*f.observation_bar_size);
  std::vector<zir::SourceBarEvent> observations = build_replay_daily_observations(
      ticker, load.observations.value_or(std::vector<zir::Bar>{}), observation_duration, f.time_zone,
      f.start_session, f.end_session, observed_source, 0);
  // Holds each session's first observation start and last observation end. For 30-minute bars
  // starting from 14:30 to 20:30 the span is 14:30 to 21:00, since an observation event's bar.t is
  // the input bar's start plus its duration.
  ReplaySessionBounds bounds;
  for (const zir::SourceBarEvent& event : observations) {
    zir::TradingDate date;
    try {
      date = replay_local_session_date(event.bar.t, f.time_zone);
    } catch (const std::exception&) {
      continue;
    }
    auto [it, fresh] = bounds.try_emplace(date, event.start_time, event.bar.t);
    if (!fresh) {
      it->second.first = std::min(it->second.first, event.start_time);
      it->second.second = std::max(it->second.second, event.bar.t);
    }
  }
  // Canonical events continue the numbering, as the observations were numbered from 0: 13
  // observations take 0 to 12 and the first canonical event takes 13. Within a ticker, canonical
  // events therefore rank after the observations.
  ordinal = observations.size();
  for (auto& event : observations) out.events.push_back(std::move(event));
  // Serves sessions that have a daily bar but no finer observations: their hours are taken from
  // the sessions that were observed. With no clock either, the loop below fails the preparation
  // instead of inventing a time.
  const std::optional<ReplaySessionClock> clock = typical_session_clock(bounds, f.time_zone);
  for (const auto& [key, bar] : kept) {
    std::pair<zir::UtcDateTime, zir::UtcDateTime> span;
    if (const auto found = bounds.find(key.trading_date); found != bounds.end()) {
      span = found->second;
    } else if (clock) {
      span = synthesized_session_bounds(key.trading_date, *clock, f.time_zone);
      const std::string date = zir::to_string(key.trading_date);
      log::warn("no sub-daily replay observations for this session; timing the canonical daily bar from the venue "
                "session clock",
                {{"ticker", load.context.label}, {"session", date}});
    } else {
      throw PreparationError::message("provider returned no sub-daily replay observations for " +
                                      load.context.label + " session " + zir::to_string(key.trading_date));
    }
    zir::SourceBarEvent event;
    event.ticker = ticker;
    event.start_time = span.first;
    // The event covers the session and its bar is stamped at the end, in place of the provider's
    // own stamp, so a finished daily bar is not dated before the session closes. A span from 14:30
    // to 21:00 gives 23400 seconds.
    event.duration_secs = std::chrono::duration_cast<std::chrono::seconds>(span.second - span.first).count();
    event.bar = bar;
    event.bar.t = span.second;
    event.is_complete = true;
    event.source_bar_kind = zir::SourceBarKind::CanonicalSessionBar;
    event.source_ordinal = ordinal++;
    event.source = f.market_source;
    out.events.push_back(std::move(event));
  }
}

// Turns what an artifact step throws into a preparation failure.
template <class F>
void as_preparation_step(F step) {
  try {
    step();
  } catch (const PreparationError&) {
    throw;
  } catch (const std::exception& e) {
    throw PreparationError::message(e.what());
  }
}

// T has to be named by the caller, because it cannot be deduced from F. The call is moved to the
// pool, so it must own what it uses; exceptions it throws surface at the co_await and are turned
// into preparation failures here.
template <class T, class F>
boost::asio::awaitable<T> on_blocking_pool(App& app, F call) {
  try {
    co_return co_await app.runtime().blocking().run(std::move(call));
  } catch (const PreparationError&) {
    throw;
  } catch (const std::exception& e) {
    throw PreparationError::message(e.what());
  }
}

}  // namespace bundle_acquisition_detail

namespace {

using namespace bundle_acquisition_detail;
namespace up = preparation_update;

}  // namespace

// A disconnected snapshot counts as no health information, not as bad health:
// prepare_grafyn_bundle_attempt then skips the health check, and a missing provider is caught by
// its null test instead.
bool tws_health_tracks_bridge(const TwsHealthSnapshot& snapshot) noexcept {
  return snapshot.state != TwsBridgeState::Disconnected;
}

PreparationSources build_preparation_sources(std::shared_ptr<AppState> state) {
  PreparationSources sources;
  // The coroutine body reads state through the lambda object, so the stored callable has to
  // outlive the awaitable it returns. The attempt holds sources as a by-value parameter in its own
  // frame, which meets that.
  sources.provider = [state](ReplayProvider provider) -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> {
    if (provider == ReplayProvider::Tws) {
      auto slot = co_await state->tws_provider.lock();
      co_return std::shared_ptr<zir::DataProvider>(*slot);
    }
    auto slot = co_await state->futu_provider.lock();
    co_return std::shared_ptr<zir::DataProvider>(*slot);
  };
  sources.tws_health = [state]() -> std::optional<TwsHealthSnapshot> {
    TwsHealthSnapshot snapshot = state->tws_health.snapshot();
    if (!tws_health_tracks_bridge(snapshot)) return std::nullopt;
    return snapshot;
  };
  sources.splits = [](const std::vector<zir::Ticker>& tickers, zir::UtcDateTime start, zir::UtcDateTime end) {
    return fetch_splits_for_tickers(tickers, start, end);
  };
  return sources;
}

// At least one thread, as a pool of zero could not run a fetch; a fetch_threads of 0 becomes 1.
PreparationDataCache::PreparationDataCache(PreparationCommandsReceiver commands,
                                           std::shared_ptr<std::atomic<bool>> cancellation, std::size_t fetch_threads)
    : commands_(std::move(commands)), cancellation_(std::move(cancellation)), pool_(std::max<std::size_t>(fetch_threads, 1)) {}

// Mixes each part in turn, so order counts and a key with start and end swapped is expected to
// hash differently. It must use no field that key equality ignores, or equal keys could land in
// different buckets.
std::size_t PreparationDataCache::KeyHash::operator()(const Key& key) const noexcept {
  std::size_t h = key.ticker.hash();
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(key.bar_size));
  mix(std::hash<std::int64_t>{}(key.start.time_since_epoch().count()));
  mix(std::hash<std::int64_t>{}(key.end.time_since_epoch().count()));
  return h;
}

// Adjustment type, trading-hours flag and time zone are left out of the key. Requests that differ
// only in those share one entry, so a cache has to be kept to requests that agree on them, as the
// ones made within one attempt do: split-adjusted, with the seed's flag and the contract's zone.
PreparationDataCache::Key PreparationDataCache::key_of(const zir::DataRequest& request) {
  return Key{request.ticker, request.bar_size.to_string(), request.start_date, request.end_date};
}

zir::SharedTickerData PreparationDataCache::find(const zir::DataRequest& request) const {
  const Key key = key_of(request);
  std::lock_guard lock(mutex_);
  const auto found = data_.find(key);
  return found == data_.end() ? nullptr : found->second;
}

void PreparationDataCache::insert(const zir::DataRequest& request, zir::SharedTickerData data) {
  Key key = key_of(request);
  std::lock_guard lock(mutex_);
  data_.insert_or_assign(std::move(key), std::move(data));
}

std::size_t PreparationDataCache::size() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

// Waits while the preparation is paused and returns once it may run. stopped is tested before
// paused, so a stop given during a pause ends the wait with an error. After each change the
// commands are read again, because a change need not be a resume.
boost::asio::awaitable<void> preparation_permission(PreparationCommandsReceiver commands) {
  for (;;) {
    const PreparationCommands now = commands.borrow();
    if (now.stopped) throw PreparationError::message(std::string(kPreparationStoppedReason));
    if (!now.paused) co_return;
    // False means the control side is gone: nobody could lift the pause any more, so the wait ends
    // with an error.
    if (!co_await commands.changed()) throw PreparationError::message("Replay preparation control closed");
  }
}

boost::asio::awaitable<zir::SharedTickerData> preparation_ticker_data(std::shared_ptr<zir::DataProvider> provider,
                                                                      zir::DataRequest request,
                                                                      std::shared_ptr<PreparationDataCache> cache) {
  // A cached hit is returned before the permission check, so it is served even while paused. The
  // mutex is not held across the fetch, so two loads that miss on the same key both fetch, and the
  // later insert replaces the earlier.
  if (zir::SharedTickerData cached = cache->find(request)) co_return cached;
  co_await preparation_permission(cache->commands());
  FetchTickerData fetch{provider, request, cache->cancellation()};
  zir::SharedTickerData data;
  try {
    data = co_await cache->fetch_pool().run(std::move(fetch));
  } catch (const zir::InterpreterError& e) {
    // Fetch failures are raised as engine errors, unlike the plain messages used for conversion
    // steps. They are not cached, so a later call asks the provider again.
    throw PreparationError::engine(e);
  } catch (const std::exception& e) {
    throw PreparationError::engine(zir::InterpreterError::runtime(e.what()));
  }
  cache->insert(request, data);
  co_return data;
}

// Shows how each daily bar took shape: for every input bar in range it emits the day as known so
// far, with first open, highest high, lowest low, latest close and summed volume. Bars 10-12-9-11
// with volume 100 and 11-13-10-12 with volume 50 give 10-12-9-11 with 100, then 10-13-9-12 with
// 150.
std::vector<zir::SourceBarEvent> build_replay_daily_observations(const zir::Ticker& ticker,
                                                                 std::vector<zir::Bar> bars,
                                                                 std::chrono::seconds duration,
                                                                 std::string_view time_zone,
                                                                 zir::TradingDate start_session,
                                                                 zir::TradingDate end_session,
                                                                 const zir::ReplayMarketSource& source,
                                                                 std::uint64_t first_ordinal) {
  // The day's open and close depend on time order; a stable sort keeps bars with equal stamps in
  // the order given.
  std::stable_sort(bars.begin(), bars.end(), [](const zir::Bar& a, const zir::Bar& b) { return a.t < b.t; });
  std::map<zir::TradingDate, zir::Bar> forming;
  std::vector<zir::SourceBarEvent> out;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (const zir::Bar& bar : bars) {
    const zir::TradingDate date = replay_local_session_date(bar.t, time_zone);
    if (date < start_session || end_session < date) continue;
    auto [it, fresh] = forming.try_emplace(date, bar);
    zir::Bar& day = it->second;
    if (!fresh) {
      // NaN does not win over a number: a NaN day high is replaced by the next high, and a NaN bar
      // high is skipped. Highs of NaN, 10, NaN, 12 give NaN, 10, 10, 12.
      if (std::isnan(day.h) || (!std::isnan(bar.h) && bar.h > day.h)) day.h = bar.h;
      if (std::isnan(day.l) || (!std::isnan(bar.l) && bar.l < day.l)) day.l = bar.l;
      day.c = bar.c;
      std::int64_t volume = 0;
      if (__builtin_add_overflow(day.v, bar.v, &volume)) {
        // Saturates in place of overflowing: the sum can pass the maximum only with a positive
        // addend and the minimum only with a negative one, so the sign of bar.v tells which limit
        // to use.
        volume = bar.v > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
      }
      day.v = volume;
    }
    // The partial bar is stamped with the end of the input bar, the first moment its values are
    // known: a five-minute bar starting at 14:30 gives 14:35.
    day.t = bar.t + duration;
    zir::SourceBarEvent event;
    event.ticker = ticker;
    event.start_time = bar.t;
    event.duration_secs = duration.count();
    event.bar = day;
    event.is_complete = false;
    event.source_bar_kind = zir::SourceBarKind::IntradayObservation;
    // Clamped at the largest value; comparing against kMax minus the count avoids the wrap the
    // addition itself could cause. out.size() is read before the push, so the first event gets
    // first_ordinal.
    event.source_ordinal = first_ordinal > kMax - out.size() ? kMax : first_ordinal + out.size();
    event.source = source;
    out.push_back(std::move(event));
  }
  return out;
}

// The count is the difference between the dates, not the number of sessions: 1 March to 31 March
// is 30 and gets 5-minute bars, 1 March to 1 April is 31 and gets 30-minute bars.
zir::BarSize replay_daily_observation_bar_size(const ReplaySessionRange& range) noexcept {
  const auto days = (std::chrono::sys_days(range.end_session) - std::chrono::sys_days(range.start_session)).count();
  return days < 31 ? zir::BarSize(zir::BarSize::Kind::Minute5) : zir::BarSize(zir::BarSize::Kind::Minute30);
}

// The order of steps matters: both bundle searches come before the provider is asked for, so a hit
// needs no connection. The arguments are held by value across suspensions, except app, which must
// outlive the attempt.
boost::asio::awaitable<zir::ReplaySealedBundle> prepare_grafyn_bundle_attempt(
    App& app, PreparationSources sources, ReplayChildSessionSeed seed, std::filesystem::path store_root,
    std::shared_ptr<PreparationDataCache> cache) {
  const std::string run_id = seed.run_id;
  const Report report{&app, run_id};
  // 1. The replay metadata.
  const ReplaySessionDescriptor* metadata = replay_metadata(seed);
  if (metadata == nullptr) throw PreparationError::message("replay child descriptor is missing replay metadata");
  const ReplaySessionDescriptor replay = *metadata;
  AttemptFrame f;
  {
    const auto provider = parse_replay_provider(replay.provider);
    const auto source = parse_replay_dataset_source(replay.source);
    const auto start = zir::parse_session_date(replay.start_session);
    const auto end = zir::parse_session_date(replay.end_session);
    if (!provider || !source || !start || !end) {
      throw PreparationError::message("replay child descriptor is missing replay metadata");
    }
    f.provider = *provider;
    f.source = *source;
    f.start_session = *start;
    f.end_session = *end;
  }
  // Unknown fidelity text falls back to trade ticks, unlike the fields above, where text that does
  // not parse ends the attempt.
  const auto fidelity = parse_replay_fidelity(replay.fidelity).value_or(ReplayFidelity::TradeTicks);
  // 2-3. The reference series and the start.
  const std::vector<zir::Ticker> references = resolve_reference_symbols(f.provider, seed.chart_script,
                                                                        seed.ticker_contexts);
  std::vector<zir::Ticker> traded;
  for (const ReplayTickerContext& context : seed.ticker_contexts) traded.push_back(context.ticker);
  {
    std::vector<zir::Ticker> all = traded;
    all.insert(all.end(), references.begin(), references.end());
    // References are resolved before this report, so the progress list holds them from the
    // beginning, beside the traded tickers.
    ReplayPreparationUpdate start = up::Start{std::move(all)};
    co_await report(std::move(start));
  }
  // 4. A bundle sealed for this request.
  {
    FindExact find{store_root, seed};
    if (auto found = co_await on_blocking_pool<std::optional<zir::ReplaySealedBundle>>(app, std::move(find))) {
      log::info("replay exact bundle cache hit",
                {{"dataset_id", replay.dataset_id}, {"revision_hash", found->manifest.revision_hash}});
      {
        ReplayPreparationUpdate update = up::AllCompleted{};
        co_await report(std::move(update));
      }
      co_return std::move(*found);
    }
  }
  // 5-6. The window, the zone and the venue.
  f.w0 = utc_session_boundary(f.start_session);
  // One day past the last session, so that day is included whole: a range ending on 31 March gets
  // the boundary of 1 April. Going through sys_days carries the step over month ends.
  f.w1 = utc_session_boundary(zir::TradingDate{std::chrono::sys_days(f.end_session) + std::chrono::days(1)});
  f.warmup_start = replay_warmup_start(f.w0, seed.chart_script, seed.bar_size);
  f.market_source = core_market_source(f.provider, f.source);
  f.duration = replay_bar_duration(seed.bar_size);
  f.time_zone = "UTC";
  if (!seed.ticker_contexts.empty()) {
    if (auto zone = zir::get_contract_timezone(seed.ticker_contexts.front().ticker)) f.time_zone = *zone;
  }
  if (seed.ticker_contexts.empty()) throw PreparationError::message("replay child has no ticker context");
  f.venue = zir::infer_venue_key(seed.ticker_contexts.front().ticker);
  for (const ReplayTickerContext& context : seed.ticker_contexts) {
    // One venue key and one time zone, both taken from the first ticker, serve the whole bundle,
    // so a ticker of another venue would get session keys that are not its own.
    if (zir::infer_venue_key(context.ticker) != f.venue) {
      throw PreparationError::message("replay preparation requires one venue per child session");
    }
  }
  f.daily = seed.bar_size.kind() == zir::BarSize::Kind::Daily;
  if (f.daily) f.observation_bar_size = replay_daily_observation_bar_size({f.start_session, f.end_session});
  // 7. The reference series the script reads.
  if (!references.empty()) {
    const std::string symbols = ticker_list_text(references);
    log::info("replay resolved script reference series alongside the traded universe",
              {{"dataset_id", replay.dataset_id}, {"symbols", symbols}});
  }
  // 8. Bars of a compatible root bundle, resealed.
  ReplayBaseBarRequirements requirements;
  requirements.symbols = traded;
  requirements.reference_symbols = references;
  requirements.timezone = f.time_zone;
  requirements.start_session = f.start_session;
  requirements.end_session = f.end_session;
  requirements.window_start = f.w0;
  requirements.window_end = f.w1;
  requirements.warmup_start = f.warmup_start;
  requirements.bar_size = seed.bar_size;
  requirements.observation_bar_size = f.observation_bar_size;
  requirements.session_kind = f.daily ? zir::ReplaySessionKind::EodSwing : zir::ReplaySessionKind::Intraday;
  requirements.rth_only = seed.rth_only;
  requirements.provider = bundle_provider(f.provider);
  requirements.venue = f.venue;
  requirements.source_type = f.market_source.source_type;
  const std::string start_text = zir::to_string(f.start_session);
  const std::string end_text = zir::to_string(f.end_session);
  {
    FindBaseBars find{store_root, requirements};
    if (auto found = co_await on_blocking_pool<std::optional<zir::ReplaySealedBundle>>(app, std::move(find))) {
      log::info("replay base-bar cache hit; resealing strategy-owned root",
                {{"dataset_id", replay.dataset_id},
                 {"source_dataset_id", found->manifest.dataset_id},
                 {"source_revision_hash", found->manifest.revision_hash},
                 {"tickers", seed.ticker_contexts.size()},
                 {"start_session", start_text},
                 {"end_session", end_text}});
      Reseal reseal{store_root, seed, requirements, std::move(*found)};
      zir::ReplaySealedBundle resealed = co_await on_blocking_pool<zir::ReplaySealedBundle>(app, std::move(reseal));
      {
        ReplayPreparationUpdate update = up::AllCompleted{};
        co_await report(std::move(update));
      }
      co_return resealed;
    }
    log::info("replay base-bar cache miss; fetching provider bars", {{"dataset_id", replay.dataset_id},
                                                                     {"tickers", seed.ticker_contexts.size()},
                                                                     {"start_session", start_text},
                                                                     {"end_session", end_text}});
  }
  // 9. The provider.
  if (f.provider == ReplayProvider::Tws && sources.tws_health) {
    if (const auto health = sources.tws_health(); health && !health->historical_available()) {
      throw PreparationError::provider_unavailable();
    }
  }
  std::shared_ptr<zir::DataProvider> provider = co_await sources.provider(f.provider);
  if (!provider) {
    throw PreparationError::message(f.provider == ReplayProvider::Tws
                                        ? "TWS replay preparation requires a connected TWS provider"
                                        : "Futu replay preparation requires a connected Futu provider");
  }
  // 10-11. Permission, then the split history of every instrument.
  {
    ReplayPreparationUpdate update = up::Phase{ReplayPreparationPhase::CorporateActions};
    co_await report(std::move(update));
  }
  co_await preparation_permission(cache->commands());
  std::vector<zir::Ticker> instruments = traded;
  instruments.insert(instruments.end(), references.begin(), references.end());
  // Starts 604800 seconds, seven days, before the warm-up and runs to a day past now, not to w1:
  // split-adjusted prices also reflect splits made after the replay window, so restoring the
  // prices needs those as well.
  FetchSplits fetch_splits{sources.splits, instruments, f.warmup_start - std::chrono::seconds(604800),
                           utc_now() + std::chrono::seconds(86400)};
  auto splits = std::make_shared<const SplitMap>(co_await on_blocking_pool<SplitMap>(app, std::move(fetch_splits)));
  // 12-13. Every traded ticker, at most four at a time.
  {
    ReplayPreparationUpdate update = up::Phase{ReplayPreparationPhase::LoadingTickers};
    co_await report(std::move(update));
  }
  auto plan = std::make_shared<LoadPlan>();
  plan->app = &app;
  plan->run_id = run_id;
  plan->provider = provider;
  plan->cache = cache;
  plan->splits = splits;
  plan->contexts = seed.ticker_contexts;
  plan->warmup_start = f.warmup_start;
  plan->window_start = f.w0;
  plan->window_end = f.w1;
  plan->bar_size = seed.bar_size;
  plan->observation_bar_size = f.observation_bar_size;
  plan->rth_only = seed.rth_only;
  plan->start_session = f.start_session;
  plan->time_zone = f.time_zone;
  plan->results.resize(plan->contexts.size());
  // At least one lane, as an empty context list was rejected above; with no lane nothing would set
  // done and the wait below would not end.
  plan->lanes_left = std::min(kMaxTickerLoadsInFlight, plan->contexts.size());
  {
    // The lanes share the plan on one strand.
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    for (std::size_t lane = 0; lane < plan->lanes_left; ++lane) {
      boost::asio::co_spawn(strand, load_lane(plan), boost::asio::detached);
    }
    co_await plan->done.wait();
  }
  // 14. A permanent failure first, in context order; else the first transient one.
  for (const auto& result : plan->results) {
    // Two passes, because a transient error may be worth another attempt and a permanent one is
    // not: with the first ticker's error transient and the second's permanent, the second is
    // thrown although it comes later.
    const auto* error = std::get_if<PreparationError>(&*result);
    if (error != nullptr && !error->is_transient()) throw *error;
  }
  Artifacts artifacts;
  for (const auto& result : plan->results) {
    if (const auto* error = std::get_if<PreparationError>(&*result)) throw *error;
    // Built in context order, not in order of completion, so the timing of the loads does not
    // affect the order of events in the bundle.
    as_preparation_step([&] { build_artifacts(f, std::get<TickerLoad>(*result), artifacts); });
  }
  // 15.
  if (artifacts.events.empty()) {
    throw PreparationError::message("provider returned no strategy bars for the selected replay range");
  }
  // 16. The reference series, one after the other.
  for (const zir::Ticker& reference : references) {
    zir::DataRequest request{reference,       f.warmup_start, f.w1, seed.bar_size, zir::AdjustType::Split,
                             seed.rth_only, zir::get_contract_timezone(reference)};
    zir::SharedTickerData data = co_await preparation_ticker_data(provider, request, cache);
    std::vector<zir::Bar> bars;
    as_preparation_step([&] {
      bars = zir::ticker_data_to_bars(*data);
      static const std::vector<DetectedSplit> kNone;
      const auto found = splits->find(reference);
      restore_point_in_time_prices(bars, f.start_session, seed.bar_size, f.time_zone,
                                   found == splits->end() ? kNone : found->second);
    });
    if (bars.empty()) {
      throw PreparationError::message("provider returned no reference bars for " + reference.to_string() +
                                      ", which this strategy reads through Foreign()");
    }
    log::info("replay sealed a script reference series", {{"ticker", reference.to_string()}, {"bars", bars.size()}});
    // Reference bars go to the warm-up list even when they fall inside the window: they are data
    // the strategy reads, not events that drive the replay.
    for (zir::Bar& bar : bars) artifacts.warmup.push_back({reference, bar});
    {
      ReplayPreparationUpdate update = up::TickerCompleted{reference};
      co_await report(std::move(update));
    }
  }
  // 17-18. Sealed as a new root revision.
  {
    ReplayPreparationUpdate update = up::Phase{ReplayPreparationPhase::BuildingChart};
    co_await report(std::move(update));
  }
  zir::ReplayBundleDraft draft;
  as_preparation_step([&] { draft.dataset_hash = replay_dataset_identity_hash(seed, f.w0, f.w1); });
  draft.dataset_id = replay.dataset_id;
  draft.symbols = traded;
  draft.reference_symbols = references;
  draft.timezone = f.time_zone;
  draft.start_session = f.start_session;
  draft.end_session = f.end_session;
  draft.session_kind = requirements.session_kind;
  draft.rth_only = seed.rth_only;
  draft.provider = bundle_provider(f.provider);
  draft.venue = f.venue;
  draft.source_type = f.market_source.source_type;
  draft.fidelity = bundle_fidelity(fidelity);
  switch (fidelity) {
    case ReplayFidelity::TradeTicks:
    case ReplayFidelity::RecentTradeTicks: draft.event_resolution = zir::ReplayEventResolution::TradeTicks; break;
    case ReplayFidelity::IntradayBars: draft.event_resolution = zir::ReplayEventResolution::IntradayBars; break;
    case ReplayFidelity::MinuteBars: draft.event_resolution = zir::ReplayEventResolution::MinuteBars; break;
  }
  draft.acquired_at = utc_now();
  draft.adjustment_mode = std::string(kReusableBaseBarAdjustment);
  for (const ReplayTickerContext& context : seed.ticker_contexts) {
    draft.coverage.push_back({context.ticker, f.w0, f.w1, zir::ReplayCoverageKind::Covered});
  }
  draft.resolved_sessions.assign(artifacts.sessions.begin(), artifacts.sessions.end());
  draft.warmup = std::move(artifacts.warmup);
  draft.source_bars = std::move(artifacts.events);
  draft.canonical_session_bars = std::move(artifacts.canonical);
  for (const auto& [ticker, list] : *splits) {
    for (const DetectedSplit& split : list) {
      // The split history spans far more than the replay. Just the splits effective from w0 to w1,
      // both ends included, are recorded here, though the wider set was needed to restore the
      // prices.
      if (split.effective_at >= f.w0 && split.effective_at <= f.w1) draft.corporate_actions.push_back(split.to_zir());
    }
  }
  draft.revision = zir::ReplayBundleRevision{1, std::nullopt};
  Seal seal{store_root, std::move(draft)};
  co_return co_await on_blocking_pool<zir::ReplaySealedBundle>(app, std::move(seal));
}

}  // namespace quenlor::app
