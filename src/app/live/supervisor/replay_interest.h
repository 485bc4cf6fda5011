#pragma once
// The execution interest of a replay child: its open paper orders need
// execution data (trade prints, execution bars, auction prices, or proof
// that the market never reached them) that the sealed bundle may lack. The
// child loop synchronises the interest after every driven slice, every
// session edge and every delivery that changed the paper book, always at
// the current market time t:
//
//   1. every active paper order (Unknown, PendingSubmit, Submitted,
//      PartiallyFilled) becomes an owner of its ticker's lease in the
//      loop's own market-data manager; owners of orders gone, and of orders
//      whose fingerprint changed, are released;
//   2. a new owner whose lease coverage already serves its activation is
//      released for processing at once ("replay reused active sealed Time &
//      Sales coverage for new paper interest"); every other one is pending;
//   3. per ticker with pending interest: its window (the window functions
//      below), the evidence that can settle it, a window already sealed or
//      a new one resolved (sealed strategy bars, auction fallbacks, the
//      resolver) and sealed as the bundle's next revision, its coverage fed
//      to the lease, then the paper orders told that data is ready, that
//      they may advance over the sealed price ranges, or that they are
//      rejected for unavailable data.
// The windows resolved or reused, in processing order, go back to the loop
// for its timeline.
//
// Evidence, the first that applies: intraday-bar fidelity (probe bars, no
// Time & Sales ever); a trailing-stop-only interest of a regular-hours
// bundle whose next session opens on a later date (that open, as one
// print); an opening-auction-only interest (the opening print); sealed bar
// ranges the paper book cannot reach (an observation bar spanning the
// window, else an OHLC probe for windows of 120 s or more); a paper
// snapshot (prints until it settles); otherwise the continuous tape. An
// auction order without a reportable print falls back to the auction bid
// and ask, then to the canonical daily bar.
//
// Log lines, under kReplaySupervisorLog (info unless said):
//   "replay reused active sealed Time & Sales coverage for new paper interest"   ticker, order_id, activation
//   "replay OHLC probe failed; acquiring the full tape instead" (warn)           ticker, start, end, error
//   "replay OHLC probe proved the window cannot reach the paper book"            ticker, start, end, bars
//   "replay reused sealed historical Time & Sales signal window"                 ticker, start, end, trade_count
//   "replay resolved execution from intraday bars without requesting Time & Sales"  ticker, start, end, bars
//   "replay skipped opening Time & Sales for overnight protective trailing stops"   ticker, open_time, open_price, interest_count
//   "replay skipped historical Time & Sales because the sealed OHLC cover cannot reach the paper book"
//                                                                                ticker, start, end, low, high, ranges, interest_count
//   "replay requesting historical Time & Sales for actionable paper interest"    ticker, start, acquisition_start, end, interest_count, evidence
//   "auction Time & Sales unavailable; trying bid/ask then EOD bar" (warn)       ticker, error
//   "historical auction bid/ask unavailable; using EOD bar fallback" (warn)      ticker, error
//   "replay resolved auction order without Time & Sales"                         ticker, auction, source, trade_count
//   "replay sealed historical execution signal window"                           ticker, start, end, trade_count, bar_count, coverage, revision
//
// A ticker's interest is rejected (the lease's resolver failed with the
// text, the paper orders of the ticker rejected with it) and the next
// ticker goes on, with:
//   "replay has no immediate next strategy bar for {ticker} after {t}"
//   "invalid replay acquisition interval for {ticker}: logical [{start}, {end}), provider [{acquisition}, {end})"
//   "historical intraday-bar provider is unavailable for {ticker} signal window"
//   "replay has no sealed session open/close price for {ticker} auction order"
//   "paper-book range exclusion requires at least one sealed OHLC range"
//   "overnight-open replay evidence requires a valid next-session open price"
//   "historical Time & Sales provider is unavailable for {ticker} signal window"
//   "historical replay execution resolver returned incomplete coverage for {ticker} [{start}, {end})"
//   "historical replay execution data is unavailable"     (a pending owner not ready after ingestion)
//   "replay bundle sealing task failed: {error}", the resolver's, the
//   restoration's and the seal's own texts
// Errors that end the synchronisation (AppError; what was done stays): the
// manager's, the handler's, the fingerprint's, the end-of-day and
// overnight-open prices' texts, and "resolved paper-book range exclusion
// lost its price ranges". Instants are written as RFC 3339 UTC.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/replay/execution_resolver.h"
#include "app/live/supervisor/replay_evidence.h"
#include "app/live/supervisor/replay_support.h"
#include "zir/live/execution_market_data.h"
#include "zir/replay/bundle_store.h"

namespace zir {
class LiveExecutionHandler;
}

namespace quenlor::async {
class BlockingPool;
}

namespace quenlor::app {

// What a replay child obtains and keeps execution data with: the bundle
// store new revisions are sealed into, the resolver (none: no provider data
// can be had) and the pool the seal task runs on (none: on the calling
// thread).
struct ReplayExecutionResolution {
  std::filesystem::path store_root;
  std::shared_ptr<const ReplayExecutionWindowResolver> resolver;
  async::BlockingPool* blocking = nullptr;
};

struct ReplayExecutionProgress {
  std::string state = "idle";  // "idle", "acquiring", "ready", "degraded"
  std::uint64_t active_lease_count = 0;
  std::optional<zir::UtcDateTime> coverage_watermark;
  std::optional<std::string> degraded_reason;  // diagnostic form: ReplayResolverFailed("text")
  bool operator==(const ReplayExecutionProgress&) const = default;
};

using ReplayLeaseOwners = std::map<std::string, ReplayLeaseOwner>;

// --- Interest windows ------------------------------------------------------

struct ReplayInterestWindow {
  zir::UtcDateTime start{};
  zir::UtcDateTime acquisition_start{};  // start <= acquisition_start
  zir::UtcDateTime end{};                // exclusive
  bool is_auction_window = false;
  bool operator==(const ReplayInterestWindow&) const = default;
};

struct ReplayObservationRange {
  double low = 0;
  double high = 0;
  bool is_forming_observation = false;
  bool operator==(const ReplayObservationRange&) const = default;
};

// Per-ticker sorted views of a bundle's source bars, so that each window
// question is a few binary searches instead of a scan. It reads the bundle
// it was built from (or rebound to), which must stay unchanged and alive.
class ReplayBundleIndex {
 public:
  // Bars by bar time, bundle order among equal times.
  struct Sorted {
    std::vector<zir::UtcDateTime> bar_times;
    std::vector<zir::UtcDateTime> start_times;
    bool empty() const noexcept { return bar_times.empty(); }
  };
  // A bar that may give an observation range: not a control bar, high
  // finite, low finite and above 0, low <= high.
  struct Candidate {
    zir::UtcDateTime bar_time{};
    zir::UtcDateTime start_time{};
    double low = 0;
    double high = 0;
    bool forming = false;
    std::uint64_t position = 0;  // in the bundle's source bars
  };
  struct TickerBars {
    Sorted forming;    // incomplete intraday observations
    Sorted complete;   // complete bars of any kind
    Sorted canonical;  // complete canonical session bars
    std::vector<Candidate> candidates;  // by bar time
    zir::UtcDateTime latest_bar_time = zir::UtcDateTime::min();
  };

  explicit ReplayBundleIndex(const zir::ReplaySealedBundle& bundle);

  const zir::ReplaySealedBundle& bundle() const noexcept { return *bundle_; }
  // Points the index at a revision with the same source bars (a child).
  void rebind(const zir::ReplaySealedBundle& bundle) noexcept { bundle_ = &bundle; }
  // Null for a ticker without source bars.
  const TickerBars* bars_of(const zir::Ticker& ticker) const;

 private:
  const zir::ReplaySealedBundle* bundle_;
  std::unordered_map<zir::Ticker, TickerBars> tickers_;
};

// The execution interest kept between synchronisations: the lease owners
// by paper order id and the index of the revision in use (rebuilt when the
// bundle's source bars change; kept across the child revisions sealed here).
class ReplayInterestState {
 public:
  ReplayLeaseOwners owners;

  const ReplayBundleIndex& index_for(const zir::ReplaySealedBundle& bundle);

 private:
  std::optional<ReplayBundleIndex> index_;
  std::string revision_;
  std::size_t source_bar_count_ = 0;
};

// The window the paper interest of `ticker` needs at t: the opening auction
// of the next open reconciliation ([order-entry start, or regular open, up
// to 1 s and no later than the reconciliation), the closing auction of the
// next canonical close ([closing order-entry start, or close - 60 s, to the
// canonical close)), a short observation window inside a forming bar (at
// most 60 s), else the signal window up to the next strategy bar (pushed
// to the next canonical session bar for a closing-auction order). Nothing
// when no strategy bar lies at or before t, none follows it, or the window
// would be empty.
std::optional<ReplayInterestWindow> replay_execution_interest_window(const ReplayBundleIndex& index,
                                                                     const zir::Ticker& ticker, zir::UtcDateTime t,
                                                                     bool open_auction_order, bool close_auction_order,
                                                                     const ReplaySessionSchedules& schedules);
// With the handler's working auction orders of the ticker.
std::optional<ReplayInterestWindow> replay_execution_interest_window(const ReplayBundleIndex& index,
                                                                     const zir::Ticker& ticker, zir::UtcDateTime t,
                                                                     const zir::LiveExecutionHandler& handler,
                                                                     const ReplaySessionSchedules& schedules);

// At intraday fidelity, an end at or after the regular open of the next
// session to close becomes the later of it and that session's close;
// otherwise `end`.
zir::UtcDateTime replay_bar_acquisition_end(bool intraday, const ReplaySessionSchedules& schedules,
                                            zir::UtcDateTime t, zir::UtcDateTime end);

// The replay has nothing more to deliver for the ticker: t at or after the
// canonical close of the last session, no terminal tail, a canonical
// session bar of the ticker for that session, no source bar and no
// execution window of it ending after t.
bool replay_execution_horizon_reached(const ReplayBundleIndex& index, const zir::Ticker& ticker, zir::UtcDateTime t,
                                      const ReplaySessionSchedules& schedules);

// The band of the tightest non-control bar spanning [acquisition_start,
// end) (the first in bundle order of equal spans).
std::optional<ReplayObservationRange> replay_execution_observation_range(const ReplayBundleIndex& index,
                                                                         const zir::Ticker& ticker,
                                                                         zir::UtcDateTime acquisition_start,
                                                                         zir::UtcDateTime end);

// A copy of the first sealed window that covers the request: a continuous
// tape answers any request, a window of opening-auction prints or intraday
// bars answers its own kind, any other answers its own kind and interest
// ids; a window holding a synthetic auction print only its own kind and
// interest ids.
std::optional<zir::ReplayExecutionWindow> cached_replay_window(const zir::ReplaySealedBundle& bundle,
                                                               const zir::Ticker& ticker, zir::UtcDateTime start,
                                                               zir::UtcDateTime end,
                                                               zir::ReplayWindowEvidence evidence,
                                                               std::span<const std::string> interest_ids);

// Where a window's proven coverage ends: a settled paper book at its last
// print (never before start + 1 ns nor after its end), every other at its end.
zir::UtcDateTime replay_window_coverage_end(const zir::ReplayExecutionWindow& window);

// --- Synchronisation -------------------------------------------------------

// Whether a paper order of this status still holds execution interest:
// Unknown, PendingSubmit, Submitted and PartiallyFilled do (an order of
// unknown outcome may still fill), the ended ones do not.
bool replay_order_is_active(zir::BrokerOrderStatus status) noexcept;

boost::asio::awaitable<std::vector<zir::ReplayExecutionWindow>> sync_replay_execution_interest(
    std::string_view run_id, zir::ReplaySealedBundle& bundle, const ReplayExecutionResolution& resolution,
    zir::ExecutionMarketDataManager& manager, zir::LiveExecutionHandler& handler, ReplayInterestState& state,
    const ReplaySessionSchedules& schedules, zir::UtcDateTime market_time);

// A sealed window that answers the request, else one obtained and sealed
// as the bundle's next revision (`bundle` then holds it).
boost::asio::awaitable<zir::ReplayExecutionWindow> resolve_and_seal_replay_window(
    zir::ReplaySealedBundle& bundle, const ReplayExecutionResolution& resolution,
    ReplayExecutionWindowRequest request);

ReplayExecutionProgress replay_execution_progress(const zir::ExecutionMarketDataManager& manager,
                                                  std::string_view run_id);

// Releases every owner at the end of the replay (the map ends empty even
// when a release fails) and lets the leases linger out: "degraded" with the
// reason seen before when the run was degraded, else "idle".
ReplayExecutionProgress finish_replay_execution_interest(zir::ExecutionMarketDataManager& manager,
                                                         ReplayLeaseOwners& owners, std::string_view run_id,
                                                         zir::UtcDateTime market_time);

// ReplayResolverFailed("a \"quoted\" text") and the bare kind names.
std::string degraded_reason_text(const zir::ExecutionLeaseDegradedReason& reason);

}  // namespace quenlor::app
