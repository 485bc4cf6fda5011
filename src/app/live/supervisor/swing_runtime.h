#pragma once
// SwingLiveRuntime: the state behind a daily swing session, one exchange
// session at a time. The strategy runs on daily bars; before the close it
// decides on a preview of the still-forming daily bar, its orders go to
// the closing auction (or a market order timed near the close), and after
// the close the day's bar is finalised from the provider's canonical daily
// bar. Per ticker an accumulator builds the day from provider-native minute
// bars (a one-minute history bootstrap up to a watermark, then the live
// bars); the edge clock says when the pre-close decision, the auction
// submission, the canonical close and the open reconciliation are due; one
// data-quality value over all tickers gates edge orders and is shown to the
// views as a swing status ("zir-live-frontier" with no tickers).
//
// The runtime belongs to the task that owns it (the supervised loop) and
// has no locks. Its clock is the provider's time at resolution carried
// forward on a monotonic clock, so edges follow the broker's time, not the
// machine's.
//
// Calling order: resolve_swing_runtime; the caller subscribes the feeds;
// bootstrap_swing_runtime up to native_subdaily_watermark of the clock's
// now; then ingest_swing_observations for every live slice (emit_swing_status
// when the state changed) and run_swing_edge_tick once a second.
//
// Errors: AppError with exactly these texts (resolution, bootstrap,
// ingestion; the caller decides whether the session goes on):
//   "daily swing live requires at least one ticker"                 no provider call
//   "failed to resolve swing session for {ticker}: {error}"
//   "daily swing live does not support cross-exchange/session ticker universes; arm one venue per run"
//   "failed to initialize swing session for {ticker}: {error}"
//   "invalid swing auction schedule: {error}"
//   "failed to merge swing bootstrap for {ticker}: {error}"
//   "daily swing feed produced unexpected ticker {ticker}"
//   "failed to ingest swing bar for {ticker}: {error}"
// Logged, not failed (warning unless said): "swing Minute1 bootstrap
// failed; edge orders remain ineligible" (ticker, error; that ticker is
// bootstrapped without bars), "failed to emit swing data-quality status"
// (run_id, error), "pre-close preview is ineligible" (ticker, error),
// "canonical Daily reconciliation failed" (ticker, error), "canonical close
// completed but the next exchange session is not yet resolvable" (run_id,
// old_session), "failed to roll daily swing scheduler to the next session"
// (run_id, error).
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/swing_edges.h"
#include "zir/instruments/auction_schedule.h"
#include "zir/live/clock.h"
#include "zir/live/session_daily_accumulator.h"
#include "zir/live/session_edge_clock.h"
#include "zir/live/slice_records.h"
#include "zir/market/data_provider.h"
#include "zir/market/ticker.h"

namespace quenlor::async {
class BlockingPool;
}

namespace quenlor::app {

class App;

// The total order of tickers: by alternative (symbol, IB contract, Futu
// security, custom), then field by field.
struct TickerOrder {
  bool operator()(const zir::Ticker& a, const zir::Ticker& b) const;
};

using SwingAccumulators = std::map<zir::Ticker, zir::SessionDailyAccumulator, TickerOrder>;

struct SwingLiveRuntime {
  zir::LiveClock clock;
  // Set 5 s after a canonical close that did not complete; cleared when an
  // edge is recorded.
  std::optional<zir::MonotonicClock::Instant> edge_retry_at;
  zir::SessionKey session;
  zir::VenueKey venue = zir::VenueKey::UnknownUs;
  zir::AuctionRealization realization = zir::AuctionRealization::Disabled;
  // Empty when the following session could not be resolved, or resolved to
  // this one.
  std::optional<zir::SessionKey> next_session;
  SwingAccumulators accumulators;
  std::unordered_set<zir::SessionEdge> fired_edges;
  std::uint64_t auction_safety_margin_secs = 0;
  zir::AuctionSchedule schedule;
  zir::SessionEdgeClock edge_clock;
  // A live bar for a minute already held is merged into it (else it
  // replaces it): set when the feed's native bars are under a minute.
  bool merge_partial_minutes = false;
  std::optional<zir::DataQualityState> last_reported_state;
  bool opening_submitted = false;
  std::vector<zir::Ticker> tickers;  // as resolved, in list order
};

// The runtime of the session in effect at `now` (blocking: the session may
// be asked of the trading-hours service).
SwingLiveRuntime resolve_swing_runtime_blocking(
    const std::vector<zir::Ticker>& tickers, std::uint64_t auction_safety_margin_secs, zir::UtcDateTime now,
    bool merge_partial_minutes,
    std::shared_ptr<const zir::MonotonicClock> monotonic = zir::steady_monotonic_clock());

// The same on the blocking pool.
boost::asio::awaitable<SwingLiveRuntime> resolve_swing_runtime(
    async::BlockingPool& pool, std::vector<zir::Ticker> tickers, std::uint64_t auction_safety_margin_secs,
    zir::UtcDateTime now, bool merge_partial_minutes,
    std::shared_ptr<const zir::MonotonicClock> monotonic = zir::steady_monotonic_clock());

// Minute bars from each accumulator's session open up to the watermark, all
// requested at once; a watermark before the session open requests nothing.
boost::asio::awaitable<zir::BarQualityMetadata> bootstrap_swing_runtime(
    async::BlockingPool& pool, std::vector<zir::Ticker> tickers, std::shared_ptr<const zir::DataProvider> provider,
    SwingLiveRuntime& runtime, zir::UtcDateTime watermark, bool use_rth);

// Every bar of the slice as a live observation of its ticker, at the
// clock's now.
zir::BarQualityMetadata ingest_swing_observations(SwingLiveRuntime& runtime, const zir::TimeSlice& slice);

// The quality of all tickers at `at` (their own through the earlier of
// `at` and the final close). Never fails.
zir::BarQualityMetadata aggregate_swing_quality(const SwingLiveRuntime& runtime, zir::UtcDateTime at);

// The swing status: "zir-live-frontier" {"runId","frontier" (clock now),
// "tickers": [], "alignedFrontierBars": 0, "metadata"} with the quality,
// the session, the schedule's acknowledgement deadline, `realization` and
// source_bar_kind intraday_observation.
void emit_swing_status(App& app, std::string_view run_id, const SwingLiveRuntime& runtime,
                       const zir::BarQualityMetadata& quality, std::optional<zir::AuctionRealization> realization);

// The one Daily request per ticker of an edge slice: from its
// accumulator's day start to `end`.
std::vector<zir::DataRequest> swing_edge_slice_requests(const SwingLiveRuntime& runtime,
                                                        const std::vector<zir::Ticker>& tickers, zir::UtcDateTime end,
                                                        bool use_rth);

// What the edge cycle of a supervised loop works with.
struct SwingEdgeInputs {
  App* app = nullptr;
  async::BlockingPool* pool = nullptr;
  std::string run_id;
  std::shared_ptr<const zir::DataProvider> provider;
  std::vector<zir::Ticker> tickers;  // the session's data tickers
  bool use_rth = true;
  // The armed state's, when one is installed.
  std::optional<zir::AuctionRealization> armed_realization;
  // The feed's native sub-daily period; none or 0: 60 s.
  std::chrono::nanoseconds native_period{0};
};

// The due edge of this tick: the opening auction's submission first, else
// the first edge of the clock not yet handled (a canonical close only once
// its retry time has come).
std::optional<zir::SessionEdgeEvent> pick_due_swing_edge(const SwingLiveRuntime& runtime, zir::UtcDateTime now);

// The synthetic daily slice of an edge (at most one daily bar per ticker)
// with its metadata and quality.
boost::asio::awaitable<std::shared_ptr<zir::TimeSlice>> build_swing_edge_slice(const SwingEdgeInputs& in,
                                                                              SwingLiveRuntime& runtime,
                                                                              const zir::SessionEdgeEvent& edge);

// One edge-timer tick: pick the due edge; an open reconcile first
// bootstraps accumulators not bootstrapped yet; build the slice, record the
// edge (a canonical close only when every ticker reconciled; else retried
// no sooner than 5 s later), drive the slice, and after a fired canonical
// close roll the runtime to the next session. `drive` evaluates a slice
// (true: a halt; it throws the slice's error).
using SwingSliceDriver = std::function<boost::asio::awaitable<bool>(std::shared_ptr<zir::TimeSlice>)>;
struct SwingEdgeTick {
  std::optional<zir::SessionEdgeEvent> edge;  // none: nothing was due
  std::optional<std::string> error;           // the session ends with it
  bool halted = false;
};
boost::asio::awaitable<SwingEdgeTick> run_swing_edge_tick(const SwingEdgeInputs& in, SwingLiveRuntime& runtime,
                                                          const SwingSliceDriver& drive);

}  // namespace quenlor::app
