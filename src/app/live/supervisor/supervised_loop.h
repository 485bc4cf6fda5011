#pragma once
// run_supervised_loop: the task that drives one live strategy session from
// its first slice to its end, and drive_supervised_slice, its step per
// slice.
//
// A reader thread takes the synchroniser's slices (a blocking read) into a
// channel of 64; the loop waits on that channel, the session's controls
// and, while an armed session is not paused, a one-second broker-book
// timer, each wait starting at a random one of them so that none starves
// the others. A live session's marks task publishes each working bar the
// synchroniser absorbs as one mark ("live-marks") and keeps it for the stop
// moves, beside the marks of each slice. Engine work (the runner, the execution handler, every broker
// call) runs in order on the session's worker thread; a call that reaches a
// broker is awaited at most the broker-call limit, and one that runs out
// ends the session with
//   "broker {operation} timed out after {n} seconds; checkpoint preserved for reconciliation"
// sending nothing again (the checkpoint written before the call stands).
//
// An Arm control is refused with its reply ("session is already armed",
// "arm request expired before the monitor could accept it", "selected
// broker schedule does not match the monitor session", a failed feed's
// text, which also ends the session) or accepted: the script replaced, the
// armed state and the run's claim installed, status running; an arm whose
// caller is gone before the acknowledgement is undone ("Arm caller
// disappeared before acknowledgement; reverting monitor to read-only").
//
// Endings (the text of the outcome, else its status):
//   a Stop control                    halted, after the wind-down it asks for
//   a Halt decision of the risk gate  halted, without wind-down
//   the feed's end                    normal_end when it is completed, else
//     "live broker feed ended unexpectedly; the strategy was not explicitly stopped"
//   20 slice errors in a row          "live feed failed 20x: {error}"
//   a failed feed                     its text (status error)
//   the control channel closed        armed: "live session control channel closed without an explicit stop"
//   a slice, control or paper failure its text
// Intraday sessions on a live feed repair the seam between warm-up and live
// bars (up to 3 attempts, one per slice) and gaps after feed outages from
// provider history (seam_repair.h).
// Shutdown always writes halting, winds down a live run when a Stop asked
// for it, releases the subscriptions and clears the run's forming bars.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/supervisor/armed_state.h"
#include "app/live/supervisor/session_chart.h"
#include "app/live/supervisor/session_registry.h"
#include "app/live/supervisor/session_worker.h"
#include "app/live/supervisor/swing_runtime.h"
#include "zir/live/clock.h"
#include "zir/live/live_feed.h"
#include "zir/liverun/live_runner.h"
#include "zir/market/data_provider.h"

namespace zir {
class LiveRunStateStore;
}

namespace quenlor::app {

inline constexpr std::chrono::seconds kDefaultBrokerCallLimit{30};
inline constexpr std::size_t kSliceChannelCapacity = 64;
inline constexpr std::uint32_t kMaxConsecutiveSliceErrors = 20;

struct SupervisedLoopInputs {
  std::shared_ptr<ArmedState> armed;  // none: a read-only monitor
  std::vector<zir::Ticker> tickers;
  std::vector<zir::LiveSubscriptionKey> subscription_keys;
  std::vector<zir::LiveSynchronizer> synchronizers;
  // Read instead of the synchronisers when set (a test's source of slices
  // and slice errors; the synchronisers still tell a failed feed).
  std::shared_ptr<zir::Synchronizer> slice_source;
  App* app = nullptr;
  std::shared_ptr<zir::DataProvider> data_provider;
  std::string run_id;
  ControlReceiver controls;
  std::shared_ptr<zir::LiveRunner> runner;
  std::shared_ptr<SessionShared> shared;
  std::shared_ptr<SessionWorker> worker;
  LiveSessionDescriptor descriptor;
  LiveSessionStatus normal_end = LiveSessionStatus::Running;
  bool use_rth = true;
  // A daily swing session's runtime: feed slices are only its observations
  // and the strategy acts on its session edges, checked once a second.
  std::optional<SwingLiveRuntime> swing;
  // The session's chart: refreshed after each evaluated frontier, refreshed
  // or rebuilt on the view's requests, its forming daily bar laid over after
  // each swing observation.
  std::shared_ptr<SessionChart> chart;
  std::chrono::seconds broker_call_limit = kDefaultBrokerCallLimit;
  std::chrono::milliseconds slice_error_pause{500};
  // The synchroniser's coalescing window is measured on it.
  std::shared_ptr<const zir::MonotonicClock> clock = zir::steady_monotonic_clock();
};

// The final status, or the error the session ended with.
using LoopOutcome = std::variant<LiveSessionStatus, std::string>;

boost::asio::awaitable<LoopOutcome> run_supervised_loop(SupervisedLoopInputs inputs);

// One slice through the runner (and the handler, when armed, not paused
// and the slice's bar quality allows execution): true on a Halt decision of
// an armed, unpaused session. Throws AppError with the failure's text.
struct SliceDrive {
  App* app = nullptr;
  std::string run_id;
  std::shared_ptr<zir::LiveRunner> runner;
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  std::shared_ptr<SessionShared> shared;
  std::shared_ptr<SessionWorker> worker;
  bool paused = false;
  std::chrono::seconds broker_call_limit = kDefaultBrokerCallLimit;
  std::shared_ptr<SessionChart> chart;  // asked to refresh after a frontier
};
boost::asio::awaitable<bool> drive_supervised_slice(const SliceDrive& drive, std::shared_ptr<zir::TimeSlice> slice);

// The last price of each ticker of the slice (the other bars over the
// finalized ones), closes that are not finite and above 0 left out.
std::map<std::string, double> live_marks(const zir::TimeSlice& slice);
// Releases each subscription (a blocking call per key); a failure is logged
// as the warning "live subscription cleanup failed" with the ticker, the
// request id, the error and `operation`, and the others go on.
void unsubscribe_subscriptions(zir::DataFeed& feed, const std::vector<zir::LiveSubscriptionKey>& keys,
                               std::string_view operation);

// A paper run's working orders meet the slice's closed bars, ticker by
// ticker in byte order (fills stored with a forced checkpoint); true when
// anything filled. A one-shot live run and a session alike call it before
// the frontier of each intraday slice. Blocks (the handler's thread).
bool advance_paper_orders(zir::LiveExecutionHandler& handler, const zir::Brokerage& broker,
                          const zir::LiveRunStateStore& store, std::string_view run_id, const zir::TimeSlice& slice,
                          std::int64_t period_seconds);

// Copies the previous report onto a current frontier that has none.
void keep_last_execution_report(const std::optional<ZirLiveFrontierEvent>& previous, ZirLiveFrontierEvent& current);

}  // namespace quenlor::app
