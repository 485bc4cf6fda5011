/*
 * Runs one live, paper or replay session as a single coroutine that takes its events one after
 * another until a stop, an error or the end of the feed. A reader thread pulls slices from the
 * synchroniser into a bounded channel, and the loop waits on that channel, the control channel and
 * one timer together. Work on the runner and the execution handler goes to the session's worker as
 * named job objects, so it runs there in order while the coroutine waits. The loop's state (armed,
 * paused, stop, last_error) belongs to the coroutine; the marks map is shared with a second thread
 * under a mutex. A set last_error ends the loop after the current event and decides the outcome.
 * Shutdown winds down orders first, then stops the reader, then releases the feed subscriptions.
 */
#include "app/live/supervisor/supervised_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/live/allocation/allocation.h"
#include "app/live/forming_bar/forming_bar.h"
#include "app/live/script_runs/live_frontier_driver.h"
#include "app/live/supervisor/seam_repair.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "common/async/run_blocking.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/channel.h"
#include "zir/live/coalescing_synchronizer.h"
#include "zir/live_execution/live_broker_side.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/live_state/run_state_store.h"
#include "zir/liverun/live_setup.h"

namespace quenlor::app {
namespace supervised_loop_detail {

using codec::JsonValue;

// The reader's last item when next_slice gives nothing; the loop also puts one in place of a
// closed slice channel, so both ends of a feed take the same path in on_slice.
struct FeedEnd {};
struct FeedError {
  std::string text;
  // True for LiveFeedUnavailable, which ends both the reader and the loop at once. Other read
  // errors leave it false and are counted until a limit is reached.
  bool unavailable = false;
};
using ReaderItem = std::variant<zir::TimeSlice, FeedError, FeedEnd>;
using SliceChannel = async::Channel<ReaderItem>;

// The thread that reads the synchroniser (a blocking read) into the loop's
// bounded channel; a full channel holds it back. Destroying the reader
// closes the channel, ends the synchroniser's wait and joins the thread.
class SliceReader {
 public:
  // Reads `source`, else the synchroniser.
  SliceReader(std::shared_ptr<zir::CoalescingSynchronizer> synchronizer, std::shared_ptr<zir::Synchronizer> source)
      : synchronizer_(std::move(synchronizer)), source_(std::move(source)) {
    // The channel is made and the thread started in the constructor's body, when all members
    // exist: read() uses the synchroniser, the source and the stop flag through `this`.
    auto [sender, receiver] = async::make_channel<ReaderItem>(kSliceChannelCapacity);
    receiver_ = std::move(receiver);
    thread_ = std::thread([this, tx = std::move(sender)]() mutable { read(std::move(tx)); });
  }
  ~SliceReader() { stop(); }
  // The thread holds `this`, so a reader must stay where it was built.
  SliceReader(const SliceReader&) = delete;
  SliceReader& operator=(const SliceReader&) = delete;

  SliceChannel::Receiver& receiver() { return receiver_; }
  // The order matters for the join: the flag ends the read loop, closing the receiver frees a push
  // that waits for room, and the interrupt wakes a read waiting in the synchroniser. A join before
  // these could wait for ever. The loop calls it during shutdown and the destructor calls it
  // again, which the joinable() test makes harmless.
  void stop() {
    stopping_.store(true);
    receiver_.close();
    synchronizer_->interrupt();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Tries without waiting first; a full channel then blocks this thread until there is room. The
  // item is not moved into try_send, because the waiting send still needs it. False means the
  // channel is closed, and read() ends on it.
  static bool push(const SliceChannel::Sender& tx, ReaderItem item) {
    switch (tx.try_send(item)) {
      case SliceChannel::Sender::TrySend::Sent: return true;
      case SliceChannel::Sender::TrySend::Closed: return false;
      case SliceChannel::Sender::TrySend::Full: break;
    }
    return async::run_blocking(tx.send(std::move(item)));
  }

  // Sends one item per read, errors included. A failed read does not end the thread unless the
  // feed is unavailable, so the loop decides how many failures it accepts.
  void read(SliceChannel::Sender tx) {
    while (!stopping_.load()) {
      ReaderItem item;
      bool last = false;
      try {
        std::optional<zir::TimeSlice> slice = source_ ? source_->next_slice() : synchronizer_->next_slice();
        if (slice) {
          item = std::move(*slice);
        } else {
          item = FeedEnd{};
          last = true;
        }
      } catch (const zir::InterpreterError& e) {
        const bool unavailable = e.get_if<zir::InterpreterError::LiveFeedUnavailable>() != nullptr;
        item = FeedError{e.what(), unavailable};
        last = unavailable;
      } catch (const std::exception& e) {
        item = FeedError{e.what(), false};
      }
      // The flag may have been set while next_slice was blocked: what that read gave, often just
      // the effect of the interrupt, is dropped.
      if (stopping_.load()) return;
      if (!push(tx, std::move(item)) || last) return;
    }
  }

  std::shared_ptr<zir::CoalescingSynchronizer> synchronizer_;
  std::shared_ptr<zir::Synchronizer> source_;
  SliceChannel::Receiver receiver_;
  std::atomic<bool> stopping_{false};
  // Declared last, so the members the thread uses are built before it and destroyed after it.
  std::thread thread_;
};

// The marks task of a live session: each working bar the synchroniser
// absorbs, with a finite close above 0, is stored as its ticker's mark (for
// the stop moves) and published as one mark. It ends with the loop: its
// stop is asked, and the listener's channel closes with the synchroniser.
class WorkingMarks {
 public:
  using Receiver = zir::ChannelReceiver<std::pair<zir::Ticker, zir::Bar>>;
  // The mutex and the map are borrowed by reference and must outlive this object. The jthread's
  // destructor asks for the stop and joins, so the thread touches neither afterwards.
  WorkingMarks(App& app, std::string run_id, std::mutex& mutex, std::map<std::string, double>& marks,
               Receiver receiver)
      : thread_([&app, run_id = std::move(run_id), &mutex, &marks,
                 rx = std::move(receiver)](std::stop_token stop) mutable {
          while (std::optional<std::pair<zir::Ticker, zir::Bar>> working = rx.recv(stop)) {
            const double close = working->second.c;
            if (!std::isfinite(close) || close <= 0) continue;
            const std::string ticker = working->first.to_string();
            {
              // Held for the map write alone; the event is built and sent after the lock is
              // released, so a slow emit does not hold up the loop's own use of the marks.
              std::lock_guard held(mutex);
              marks[ticker] = close;
            }
            JsonValue one = JsonValue::object();
            one[ticker] = close;
            JsonValue payload = JsonValue::object();
            payload["run_id"] = run_id;
            payload["marks"] = std::move(one);
            (void)app.emit("live-marks", payload);
          }
        }) {}

 private:
  std::jthread thread_;
};

// The loop's one timer has run out. It serves both the broker book and the swing session's edges;
// the loop checks which of them is due.
struct BookTick {};
struct WaitedControl {
  // Nothing when the control channel is closed, which ends the loop.
  std::optional<SessionControl> control;
};
struct WaitedSlice {
  // Nothing when the slice channel is closed, which the loop treats as the end of the feed.
  std::optional<ReaderItem> item;
};
using LoopEvent = std::variant<std::monostate, WaitedControl, WaitedSlice, BookTick>;

// The three waits share the result type LoopEvent, so co_spawn gives one operation type for all
// and they fit into one vector for the parallel group. The channel is passed by pointer and must
// outlive the wait.
boost::asio::awaitable<LoopEvent> wait_control(ControlReceiver* controls) {
  std::optional<SessionControl> control = co_await controls->recv();
  co_return WaitedControl{std::move(control)};
}
boost::asio::awaitable<LoopEvent> wait_slice(SliceChannel::Receiver* slices) {
  std::optional<ReaderItem> item = co_await slices->recv();
  co_return WaitedSlice{std::move(item)};
}
// A time already past completes at once. A cancelled timer throws out of async_wait, which select
// sees as a failure of a wait that did not win and skips.
boost::asio::awaitable<LoopEvent> wait_tick(std::chrono::steady_clock::time_point at) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return BookTick{};
}

// `n` must be at least 1: with 0, n - 1 would wrap to the largest size_t. The generator is per
// thread, so sessions resumed on different runtime threads share no state.
std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand generator(std::random_device{}());
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

// Waits on every source at once, starting at a random one; the first to
// finish wins and the others are cancelled. A wait that was cancelled takes
// nothing, but one that had finished before its cancellation arrived keeps
// what it took: those events follow the winner's, in completion order, so
// nothing is lost.
boost::asio::awaitable<std::vector<LoopEvent>> select(ControlReceiver& controls, SliceChannel::Receiver& slices,
                                                      std::optional<std::chrono::steady_clock::time_point> tick) {
  const auto executor = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(executor, wait_control(&controls), boost::asio::deferred));
  // The makers capture locals by reference, which is sound because they are used within this
  // coroutine's frame. The deferred operations they make start nothing until the parallel group is
  // launched.
  std::vector<std::function<Op()>> makers;
  makers.emplace_back([&] { return boost::asio::co_spawn(executor, wait_control(&controls), boost::asio::deferred); });
  makers.emplace_back([&] { return boost::asio::co_spawn(executor, wait_slice(&slices), boost::asio::deferred); });
  if (tick) {
    makers.emplace_back([&] { return boost::asio::co_spawn(executor, wait_tick(*tick), boost::asio::deferred); });
  }
  const std::size_t first = random_below(makers.size());
  std::vector<Op> ops;
  ops.reserve(makers.size());
  // Keeps the cyclic order and moves its start. With three makers and first = 2 the waits start as
  // timer, control, slice; with first = 1 as slice, timer, control.
  for (std::size_t i = 0; i < makers.size(); ++i) ops.push_back(makers[(first + i) % makers.size()]());
  // wait_for_one cancels the rest when the first wait completes, but the group itself completes
  // only when all of them have ended. So `order` lists every wait, and none still refers to the
  // channels after this line.
  auto [order, failures, values] =
      co_await boost::asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  std::vector<LoopEvent> out;
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const std::size_t index = order[rank];
    if (rank == 0) {
      // The winner's exception fails the select. Failures of the other waits are normally their
      // cancellation and are skipped below.
      if (failures[index]) std::rethrow_exception(failures[index]);
      out.push_back(std::move(values[index]));
      continue;
    }
    if (failures[index]) continue;
    // A late event is kept only if it carries an item. A late tick can be dropped because the due
    // times have not moved, so the next pass finds the timer due again; a late closed channel
    // reports itself again on the next receive.
    LoopEvent& late = values[index];
    if (auto* c = std::get_if<WaitedControl>(&late); c && c->control) out.push_back(std::move(late));
    if (auto* s = std::get_if<WaitedSlice>(&late); s && s->item) out.push_back(std::move(late));
  }
  co_return out;
}

// What is ready now, taken without waiting: one source's item, the sources
// tried from a random one as the select does, so that a busy feed starves
// neither the controls nor the timer. Nothing when no source is ready; the
// select then waits (and tells a closed channel).
std::optional<LoopEvent> ready_now(ControlReceiver& controls, SliceChannel::Receiver& slices,
                                   std::optional<std::chrono::steady_clock::time_point> tick) {
  // Without a tick there are two sources, so the remainder is 0 or 1 and the default case, which
  // reads *tick, is not reached. With three sources and first = 2 the order is timer, controls,
  // slices.
  const std::size_t sources = tick ? 3 : 2;
  const std::size_t first = random_below(sources);
  for (std::size_t i = 0; i < sources; ++i) {
    switch ((first + i) % sources) {
      case 0:
        if (std::optional<SessionControl> control = controls.try_recv()) return WaitedControl{std::move(control)};
        break;
      case 1:
        if (std::optional<ReaderItem> item = slices.try_recv()) return WaitedSlice{std::move(item)};
        break;
      default:
        if (std::chrono::steady_clock::now() >= *tick) return BookTick{};
        break;
    }
  }
  return std::nullopt;
}

void emit_book_updated(App& app, std::string_view run_id) {
  JsonValue payload = JsonValue::object();
  payload["run_id"] = std::string(run_id);
  (void)app.emit("broker-book-updated", payload);
}

// Accepts any report shape: a report that is no object, a missing key or a value of another type
// counts as empty. The object test comes first because the later ones look up a key.
bool non_empty_array(const JsonValue& report, const char* key) {
  return report.is_object() && report.contains(key) && report[key].is_array() && !report[key].empty();
}

// A halt is a risk_decision object with the key "Halt". A decision written as a plain string, or a
// report without one, is no halt.
bool is_halt(const JsonValue& report) {
  if (!report.is_object() || !report.contains("risk_decision")) return false;
  const JsonValue& decision = report["risk_decision"];
  return decision.is_object() && decision.contains("Halt");
}

// A slice without quality data may trade. During a backfill or a data gap it is still evaluated,
// but without a broker, so the strategy's state moves on and no order is sent.
bool quality_allows_execution(const zir::TimeSlice& slice) {
  if (!slice.metadata.quality) return true;
  const auto state = slice.metadata.quality->state;
  return state != zir::DataQualityState::Backfilling && state != zir::DataQualityState::DataGap;
}

// The callback holds its own share of the store and its own copy of the run id, so it stays valid
// inside a job that runs on after the loop has given up waiting. Its writes are forced, not
// throttled.
zir::CheckpointCallback checkpoint_of(std::shared_ptr<const zir::LiveRunStateStore> store, std::string run_id) {
  return [store = std::move(store), run_id = std::move(run_id)](zir::LiveExecutionRuntimeState state) {
    (void)store->record_execution_runtime(run_id, state, zir::CheckpointWrite::Forced);
  };
}

std::string no_broker_text(std::string_view provider) {
  return "Provider '" + std::string(provider) + "' does not implement broker commands";
}

// --- Worker jobs (named types: a coroutine frame holds them) -------------------

struct EvaluatedSlice {
  std::optional<ZirLiveFrontierEvent> event;
  std::optional<BarSnapshot> snapshot;  // for the chart, after an evaluated frontier
  std::int64_t slice_lag_ms = 0;
  std::int64_t eval_ms = 0;
};

// Like the other jobs it owns what it uses through shared pointers and copies: after
// BrokerCallTimedOut the coroutine goes on and may end while this call is still running on the
// worker.
struct EvaluateSlice {
  std::shared_ptr<zir::LiveRunner> runner;
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  std::shared_ptr<zir::TimeSlice> slice;
  std::string run_id;
  bool execute = false;
  bool snapshot = false;
  EvaluatedSlice operator()() const {
    const auto started = std::chrono::steady_clock::now();
    // A slice carries its bar's start, so one bar period is added to get the close. A 60-second
    // bar stamped 14:30:00 and evaluated at 14:31:02.500 has a lag of 2500 ms; one evaluated
    // before its close has a negative lag.
    const auto close = slice->timestamp + std::chrono::seconds(runner->bar_period_seconds());
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    EvaluatedSlice out;
    out.slice_lag_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - close).count();
    LiveFrontierStep step{runner.get(), run_id};
    // `armed` may be null when `execute` is false, so it is read only in here. Without these
    // fields the step has no broker or handler and the frontier is just evaluated.
    if (execute) {
      step.brokerage = armed->execution_provider->as_brokerage();
      step.handler = armed->handler.get();
      step.validator = armed->confidence ? &*armed->confidence : nullptr;
      step.store = store.get();
      step.warn_below = armed->warn_below;
      step.execution_tickers = &armed->ticker_map;
    }
    out.event = drive_live_frontier(step, *slice);
    // Taken in the same job, before the worker can start the next one, so the chart shows the
    // runner exactly as this slice left it.
    if (snapshot && out.event) out.snapshot = runner->analysis_snapshot();
    out.eval_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return out;
  }
};

// The paper venue's working orders meet the slice's bars, ticker by ticker
// in byte order; true when anything filled.
struct AdvancePaperOrders {
  // The brokerage pointer is used without a test here; on_slice has ruled out null before handing
  // the job over.
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  std::shared_ptr<zir::TimeSlice> slice;
  std::string run_id;
  std::int64_t period_seconds = 60;
  bool operator()() const {
    return advance_paper_orders(*armed->handler, *armed->execution_provider->as_brokerage(), *store, run_id, *slice,
                                period_seconds);
  }
};

// One broker-book tick of a live run with live orders: the broker's
// executions taken in, the resting protective prices kept in step; true
// when the book changed.
struct BookTickJob {
  // Runs on the worker, so the handler is not used by an evaluation meanwhile. Broker and store
  // failures are logged and do not leave the job: one bad tick does not end the session, and a
  // later one tries again. Only running out of the call limit does, through engine().
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  std::string run_id;
  bool price_sync = false;
  bool operator()() const {
    zir::LiveExecutionHandler& handler = *armed->handler;
    const zir::Brokerage& broker = *armed->execution_provider->as_brokerage();
    bool changed = false;
    std::optional<zir::BrokerExecutionUpdate> update;
    try {
      if (broker.supports_execution_reconciliation()) {
        const std::vector<zir::BrokerExecution> executions = broker.get_executions();
        zir::ExecutionIngest ingest = zir::ingest_live_executions(handler, executions);
        // Runs on each tick with such a broker, also when no new execution came in, so
        // cancellations that failed earlier get another try.
        handler.retry_pending_intent_cancellations(broker);
        if (!ingest.fills.empty()) {
          zir::activate_filled_brackets(handler, ingest.touched_tickers);
          // The resting prices are read again before the reconcile, so that it works from the
          // stops as the broker holds them now. If that read fails, the reconcile still runs on
          // the prices known before.
          try {
            const auto open = broker.get_open_orders();
            (void)handler.reconciler.refresh_resting_prices(run_id, open);
          } catch (const std::exception& e) {
            log::warn(std::string("could not re-read resting stop prices before a fill reconcile: ") + e.what());
          }
          (void)zir::reconcile_cached_tickers(handler, broker, ingest.touched_tickers);
          update.emplace();
          update->fills = std::move(ingest.fills);
          update->tickers = std::move(ingest.touched_tickers);
          changed = true;
        }
      }
      // Without fills this is a routine checkpoint, which the store may throttle; with fills they
      // are passed along with the state. A failed write is logged and the tick goes on.
      try {
        (void)store->record_execution_runtime(run_id, handler.runtime_state(), zir::CheckpointWrite::Throttled,
                                              update ? &*update : nullptr);
      } catch (const std::exception& e) {
        log::warn("persist execution checkpoint failed for " + run_id + ": " + e.what());
      }
    } catch (const std::exception& e) {
      log::warn("execution push reconcile failed for " + run_id + ": " + e.what());
    }
    // Skipped when no protective order rests, which saves the broker a request. A failure here is
    // logged at debug level only, since the sync comes round again two ticks later.
    if (price_sync && handler.reconciler.has_resting_protection(run_id)) {
      try {
        const auto open = broker.get_open_orders();
        if (handler.reconciler.refresh_resting_prices(run_id, open)) {
          try {
            (void)store->record_execution_runtime(run_id, handler.runtime_state(), zir::CheckpointWrite::Forced);
          } catch (const std::exception& e) {
            log::warn("persist protective price sync failed for " + run_id + ": " + e.what());
          }
          log::info("protective order price changed at the broker for " + run_id);
          changed = true;
        }
      } catch (const std::exception& e) {
        log::debug("protective price sync failed for " + run_id + ": " + e.what());
      }
    }
    return changed;
  }
};

struct AccountSnapshotJob {
  std::shared_ptr<ArmedState> armed;
  zir::BrokerAccountSnapshot operator()() const { return armed->execution_provider->as_brokerage()->account_snapshot(); }
};

// Read through the worker, not directly, because the handler has no lock and a job before this one
// may still be changing the allocation.
struct CurrentAllocation {
  std::shared_ptr<ArmedState> armed;
  double operator()() const { return armed->handler->config.allocated_capital; }
};

// The handler's change comes first and is recorded after it. If the record cannot be written the
// change still stands, and the caller gets the orders it caused.
struct ChangeAllocation {
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  std::string run_id;
  double capital = 0;
  std::vector<std::string> operator()() const {
    const zir::Brokerage* broker = armed->execution_provider->as_brokerage();
    auto change = armed->handler->apply_allocation_change(broker, capital);
    try {
      (void)store->record_allocation_change(run_id, capital);
    } catch (const std::exception& e) {
      log::warn("persist allocation change failed for " + run_id + ": " + e.what());
    }
    return std::move(change.orders);
  }
};

// `prices` holds the current prices the new stop is checked against; tighten_stop makes sure there
// is at least one. The handler gets a checkpoint callback for its own writes, and the final state
// is written once more after it returns. If the handler throws, that last write is not made.
struct TightenStopJob {
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  std::string run_id;
  std::string symbol;
  double price = 0;
  std::vector<double> prices;
  zir::ManualStopUpdate operator()() const {
    const zir::Brokerage& broker = *armed->execution_provider->as_brokerage();
    auto update = armed->handler->tighten_stop_manually(broker, symbol, price, prices, checkpoint_of(store, run_id));
    try {
      (void)store->record_execution_runtime(run_id, armed->handler->runtime_state(), zir::CheckpointWrite::Forced);
    } catch (const std::exception& e) {
      log::warn("persist manual stop change failed for " + run_id + ": " + e.what());
    }
    return update;
  }
};

// Writes no checkpoint of its own: wind_down_owned gets the callback for it. `cancel` and
// `flatten` are passed on unchanged, so a stop can ask for one without the other.
struct WindDownJob {
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  std::string run_id;
  bool cancel = false;
  bool flatten = false;
  zir::WindDownResult operator()() const {
    const zir::Brokerage& broker = *armed->execution_provider->as_brokerage();
    return zir::wind_down_owned(*armed->handler, broker, zir::OrderReason::OperatorFlatten, cancel, flatten,
                                checkpoint_of(store, run_id));
  }
};

struct TakeSnapshot {
  std::shared_ptr<zir::LiveRunner> runner;
  BarSnapshot operator()() const { return runner->analysis_snapshot(); }
};

struct ReplaceScript {
  std::shared_ptr<zir::LiveRunner> runner;
  std::string script;
  void operator()() const { runner->set_script(script); }
};

// The broker's positions seeded into the runner after an accepted arm that
// asks for it: the runner's own tickers by initialize_live_runner, the
// chart tickers traded under another execution ticker by the map.
struct SeedBrokerPositions {
  std::shared_ptr<zir::LiveRunner> runner;
  std::shared_ptr<ArmedState> armed;
  void operator()() const {
    const zir::Brokerage& broker = *armed->execution_provider->as_brokerage();
    const zir::BrokerAccountSnapshot seeded = zir::initialize_live_runner(*runner, broker);
    // Maps a position back to the chart's ticker. With A traded as B and a broker position of 5 B,
    // the runner gets 5 for A. When the broker holds no B, this step leaves A as it is.
    for (const auto& [data_ticker, exec_ticker] : armed->ticker_map) {
      for (const auto& position : seeded.positions) {
        if (position.ticker == exec_ticker) {
          runner->seed_broker_position(data_ticker, position.qty);
          break;
        }
      }
    }
  }
};

struct RunnerSeams {
  std::shared_ptr<zir::LiveRunner> runner;
  SeamMap operator()() const { return runner_seams(*runner); }
};

struct WriteSeamRepairs {
  std::shared_ptr<zir::LiveRunner> runner;
  std::vector<zir::SeamBars> repairs;
  std::size_t operator()() const { return write_seam_repairs(*runner, repairs); }
};

struct Unsubscribe {
  std::shared_ptr<zir::DataProvider> provider;
  std::vector<zir::LiveSubscriptionKey> keys;
  // Kept as a bare pointer, so it must be a string literal or something else that outlives the
  // job, which may still run after the loop has stopped waiting for it.
  const char* operation;
  void operator()() const {
    if (zir::DataFeed* feed = provider ? provider->as_live_feed() : nullptr) unsubscribe_subscriptions(*feed, keys, operation);
  }
};

// --- The loop ------------------------------------------------------------------

struct Loop {
  SupervisedLoopInputs in;
  std::shared_ptr<zir::CoalescingSynchronizer> synchronizer;
  // Exists exactly while `in.armed` does; use_armed changes the two together.
  std::shared_ptr<const zir::LiveRunStateStore> store;
  // Guards `marks`, which the working-marks thread writes while the loop reads and writes it. It
  // is a thread mutex, so it must not be held across a co_await.
  std::mutex marks_mutex;
  std::map<std::string, double> marks;
  bool paused = false;
  // Set by a Stop control or by a halt. Its flags decide the wind-down, and its presence turns the
  // outcome into Halted when there is no error.
  std::optional<StopControl> stop;
  // Once set, the loop ends after the current event, even when the handler returned true, and the
  // text becomes the outcome ahead of any stop.
  std::optional<std::string> last_error;
  // Failures in a row: a slice that was read sets it back to 0.
  std::uint32_t slice_errors = 0;
  std::uint32_t book_ticks = 0;
  // Both due times start at the present, so the first book tick and the first edge tick come
  // without a second's delay.
  std::chrono::steady_clock::time_point next_tick = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point next_edge_tick = std::chrono::steady_clock::now();
  // The history/live seam: the runner's last warm-up bar per ticker.
  SeamMap warmup_end;
  // Attempts left for the warm-up seam, used up one per slice with bars; a success sets it to 0.
  std::uint32_t seam_repairs_left = 0;
  bool gap_repair = false;

  App& app() { return *in.app; }

  // The lock is released before the event goes out, so a listener that reads the status does not
  // wait on this coroutine. Error is set with `emit` false.
  boost::asio::awaitable<void> set_status(LiveSessionStatus status, bool emit,
                                          std::optional<std::string> error = std::nullopt) {
    {
      auto held = co_await in.shared->status.lock();
      *held = status;
    }
    if (emit) emit_session_status(app(), in.run_id, status, in.descriptor, error);
  }

  void use_armed(std::shared_ptr<ArmedState> armed) {
    in.armed = std::move(armed);
    store = in.armed ? std::make_shared<const zir::LiveRunStateStore>(in.armed->state_path) : nullptr;
  }

  // Only live sessions with orders get a limit. Other calls are awaited to their end, since giving
  // up on one would end the session without need.
  std::optional<std::chrono::seconds> limit_for_broker() const {
    if (in.armed && in.armed->live_with_orders()) return in.broker_call_limit;
    return std::nullopt;
  }

  // The end of a loop: the text of a call that failed or timed out.
  template <class F>
  boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> engine(F job, const char* operation) {
    // Turns a failed call into last_error and an empty result, so a caller needs one test: nothing
    // means end the loop, and the reason is already stored.
    try {
      co_return co_await in.worker->call(std::move(job), limit_for_broker(), operation);
    } catch (const BrokerCallTimedOut& e) {
      last_error = e.what();
    } catch (const std::exception& e) {
      last_error = e.what();
    }
    co_return std::nullopt;
  }

  // --- Controls (true: the loop goes on) ---

  boost::asio::awaitable<bool> on_control(SessionControl control) {
    if (std::holds_alternative<PauseControl>(control)) {
      // A pause stops execution and the broker-book ticks, not the session: slices are still
      // evaluated and reported, and working paper orders still meet their bars.
      paused = true;
      co_await set_status(LiveSessionStatus::Paused, true);
      co_return true;
    }
    if (std::holds_alternative<ResumeControl>(control)) {
      paused = false;
      co_await set_status(LiveSessionStatus::Running, true);
      co_return true;
    }
    if (std::holds_alternative<RebuildChartControl>(control) || std::holds_alternative<RefreshChartControl>(control)) {
      if (!in.chart) co_return true;  // a trading session without a chart
      TakeSnapshot take{in.runner};
      BarSnapshot snapshot = co_await in.worker->call(std::move(take));
      if (std::holds_alternative<RefreshChartControl>(control)) {
        in.chart->refresh(std::move(snapshot));
      } else {
        in.chart->rebuild(std::move(snapshot));
      }
      co_return true;
    }
    if (auto* change = std::get_if<SetAllocationControl>(&control)) {
      // Returns true below even after a broker time-out: the caller gets its answer, and the loop
      // then ends because last_error is set.
      ControlOutcome outcome = co_await set_allocation(change->capital);
      (void)change->reply.send(std::move(outcome));
      co_return true;
    }
    if (auto* arm = std::get_if<ArmControl>(&control)) {
      const bool goes_on = co_await on_arm(*arm);
      co_return goes_on;
    }
    if (auto* move = std::get_if<TightenStopControl>(&control)) {
      StopMoveOutcome outcome = co_await tighten_stop(*move);
      (void)move->reply.send(std::move(outcome));
      co_return true;
    }
    // Stop is the one alternative left here. A new control type must be handled above this line,
    // or std::get throws bad_variant_access.
    stop = std::get<StopControl>(control);
    co_return false;
  }

  // Gives nothing on success, else the refusal for the caller. Ordinary failures leave the session
  // running; a broker time-out also sets last_error and so ends it.
  boost::asio::awaitable<ControlOutcome> set_allocation(double capital) {
    if (!in.armed) co_return std::string("session is not armed; allocation applies to a live/paper-live run");
    if (!std::isfinite(capital) || capital <= 0) co_return std::string("allocated capital must be a positive amount");
    if (in.armed->execution_provider->as_brokerage() == nullptr) co_return no_broker_text(in.armed->provider);
    try {
      const auto limit = limit_for_broker();
      if (in.armed->live_with_orders()) {
        CurrentAllocation read{in.armed};
        const double current = co_await in.worker->call(std::move(read));
        // Only an increase needs buying power. From 10000 to 12000 the account is read and checked
        // first; from 10000 to 8000 the check is skipped, so a cut is not blocked by an account
        // that cannot be read.
        if (capital > current) {
          zir::BrokerAccountSnapshot snapshot;
          try {
            AccountSnapshotJob read{in.armed};
            snapshot = co_await in.worker->call(std::move(read), limit, "account snapshot");
          } catch (const BrokerCallTimedOut&) {
            // Passed on to the outer handler, which ends the loop. The handler below would take it
            // for an ordinary refusal and leave the session running behind a stuck call.
            throw;
          } catch (const std::exception& e) {
            co_return "account snapshot failed: " + std::string(e.what());
          }
          try {
            co_await validate_allocation_against_buying_power(in.run_id, in.armed->provider, std::move(snapshot),
                                                              in.armed->capital_denomination, in.armed->account,
                                                              capital);
          } catch (const std::exception& e) {
            co_return std::string(e.what());
          }
        }
      }
      ChangeAllocation change{in.armed, store, in.run_id, capital};
      const auto orders = co_await in.worker->call(std::move(change), limit, "allocation change");
      if (!orders.empty()) {
        std::string list = "[";
        // Two orders X and Y give ["X", "Y"]: the first entry opens with a quote, later ones with
        // a comma, a space and a quote.
        for (std::size_t i = 0; i < orders.size(); ++i) list += (i ? ", \"" : "\"") + orders[i] + "\"";
        list += "]";
        log::info("allocation decrease deleveraged " + std::to_string(orders.size()) + " position(s) for " +
                  in.run_id + ": " + list);
      }
    } catch (const BrokerCallTimedOut& e) {
      // The cut may be at the broker: the loop ends holding it for
      // reconciliation rather than acting on a book it cannot read.
      last_error = e.what();
      co_return std::string(e.what());
    } catch (const std::exception& e) {
      co_return std::string(e.what());
    }
    emit_book_updated(app(), in.run_id);
    co_return std::nullopt;
  }

  // The stop is checked against up to two prices: the one the caller saw and the latest mark
  // stored here. With neither, the move is refused, because there is nothing to test it against.
  boost::asio::awaitable<StopMoveOutcome> tighten_stop(const TightenStopControl& move) {
    if (!in.armed) co_return std::string("session is not armed; there is no stop order to move");
    if (in.armed->execution_provider->as_brokerage() == nullptr) co_return no_broker_text(in.armed->provider);
    std::vector<double> prices;
    if (move.last_price) prices.push_back(*move.last_price);
    {
      // The lock ends with this block, before the worker is awaited.
      std::lock_guard held(marks_mutex);
      if (const auto found = marks.find(move.ticker); found != marks.end()) prices.push_back(found->second);
    }
    if (prices.empty()) {
      co_return "Runtime error: STOP_NOT_ADJUSTABLE: no current price for " + move.ticker + " to check the stop against";
    }
    try {
      TightenStopJob job{in.armed, store, in.run_id, move.ticker, move.price, prices};
      zir::ManualStopUpdate update = co_await in.worker->call(std::move(job), limit_for_broker(), "stop amendment");
      emit_book_updated(app(), in.run_id);
      co_return update;
    } catch (const BrokerCallTimedOut& e) {
      last_error = e.what();
      co_return std::string(e.what());
    } catch (const std::exception& e) {
      co_return std::string(e.what());
    }
  }

  static void refuse_arm(ArmControl& arm, std::string text) { (void)arm.reply.send(std::move(text)); }

  // The monitor's own swing session must be the one the armed schedule was
  // resolved for; the armed schedule's clock replaces the monitor's.
  std::optional<std::string> install_armed_schedule(const ArmedState& armed) {
    if (!in.swing || !armed.schedule) return std::nullopt;
    if (armed.schedule->session != in.swing->session || armed.schedule->venue != in.swing->venue) {
      return std::string("selected broker schedule does not match the monitor session");
    }
    std::string refusal;
    // The clock is built before anything is changed, so a refused schedule leaves the monitor's
    // own clock and schedule in place.
    std::optional<zir::SessionEdgeClock> clock = zir::SessionEdgeClock::create(*armed.schedule, &refusal);
    if (!clock) return refusal;
    in.swing->edge_clock = std::move(*clock);
    in.swing->schedule = *armed.schedule;
    return std::nullopt;
  }

  // Each path answers the caller through the reply. False is returned only for a failed feed; a
  // refused arm leaves the session running as a read-only monitor.
  boost::asio::awaitable<bool> on_arm(ArmControl& arm) {
    std::optional<std::string> feed_failure;
    try {
      if (synchronizer) synchronizer->check_failure();
    } catch (const std::exception& e) {
      // Only the text is kept here: C++ allows no co_await inside a handler, and the status change
      // below needs one.
      feed_failure = e.what();
    }
    if (feed_failure) {
      refuse_arm(arm, *feed_failure);
      co_await set_status(LiveSessionStatus::Error, false);
      last_error = std::move(feed_failure);
      co_return false;
    }
    if (in.armed) {
      refuse_arm(arm, "session is already armed");
      co_return true;
    }
    if (std::chrono::steady_clock::now() >= arm.deadline || !arm.armed_state) {
      refuse_arm(arm, "arm request expired before the monitor could accept it");
      co_return true;
    }
    {
      // The status lock is held from the claim until Running is stored, so others do not see an
      // armed session with its old status.
      auto held = co_await in.shared->status.lock();
      // The deadline is tested again because the wait for the lock may have used it up. The claim
      // comes second: an expired request is refused without being accepted, and once accept()
      // succeeds the caller can no longer withdraw it.
      if (std::chrono::steady_clock::now() >= arm.deadline || (arm.claim && !arm.claim->accept())) {
        refuse_arm(arm, "arm request expired before the monitor could accept it");
        co_return true;
      }
      if (std::optional<std::string> refusal = install_armed_schedule(*arm.armed_state)) {
        refuse_arm(arm, std::move(*refusal));
        co_return true;
      }
      if (arm.script) {
        // The new script is in the runner before the session counts as armed. The loop drives no
        // slice during this wait, so the first slice that can trade runs the new script.
        ReplaceScript replace{in.runner, *arm.script};
        co_await in.worker->call(std::move(replace));
      }
      use_armed(arm.armed_state);
      in.shared->armed.store(true);
      paused = false;
      *held = LiveSessionStatus::Running;
    }
    emit_session_status(app(), in.run_id, LiveSessionStatus::Running, in.descriptor, std::nullopt);
    // A failed send means nobody is waiting for the answer, and a session must not trade without
    // its caller knowing. The revert comes before the run's claim is given to the worker, so the
    // claim is not held for an arm that did not happen.
    if (!arm.reply.send(std::nullopt)) {
      log::warn("Arm caller disappeared before acknowledgement; reverting monitor to read-only",
                {{"run_id", in.run_id}});
      use_armed(nullptr);
      in.shared->armed.store(false);
      co_return true;
    }
    // From here the run is the loop's: its claim stays until the worker's
    // last call, the session's end record included.
    if (arm.armed_state->run_claim) in.worker->keep_until_idle(arm.armed_state->run_claim);
    if (arm.initialize_from_broker && in.armed->execution_provider->as_brokerage() != nullptr) {
      try {
        SeedBrokerPositions seed{in.runner, in.armed};
        co_await in.worker->call(std::move(seed), limit_for_broker(), "account snapshot");
      } catch (const std::exception& e) {
        // A failure or time-out here is only logged, unlike other broker calls: the arm has been
        // acknowledged and stays in force, with the runner's positions as they were.
        log::warn("arm reconcile failed for " + in.run_id + ": " + e.what());
      }
    }
    co_return true;
  }

  // --- Slices (true: the loop goes on) ---

  boost::asio::awaitable<bool> on_slice(ReaderItem item) {
    if (std::holds_alternative<FeedEnd>(item)) {
      // A session whose normal end is Completed is expected to run out of data. For others an
      // ended feed is an error, since nobody asked the strategy to stop.
      if (in.normal_end != LiveSessionStatus::Completed) {
        last_error = "live broker feed ended unexpectedly; the strategy was not explicitly stopped";
      }
      co_return false;
    }
    if (auto* failure = std::get_if<FeedError>(&item)) {
      if (failure->unavailable) {
        co_await set_status(LiveSessionStatus::Error, false);
        last_error = failure->text;
        co_return false;
      }
      ++slice_errors;
      log::warn("live feed slice error for " + in.run_id + " (" + std::to_string(slice_errors) + "/" +
                std::to_string(kMaxConsecutiveSliceErrors) + "): " + failure->text);
      // The count includes the present failure: with a limit of 5, four failures in a row are each
      // followed by a pause and the fifth ends the loop.
      if (slice_errors >= kMaxConsecutiveSliceErrors) {
        last_error = "live feed failed " + std::to_string(slice_errors) + "x: " + failure->text;
        co_return false;
      }
      // Keeps a feed that fails at once from using up the whole count in an instant. The loop
      // takes no controls during the pause, so it should stay short.
      co_await session_sleep(in.slice_error_pause);
      co_return true;
    }
    // Shared, because the worker's jobs hold the slice too and may outlast this coroutine's wait
    // for them.
    auto slice = std::make_shared<zir::TimeSlice>(std::get<zir::TimeSlice>(std::move(item)));
    // Before the slice is handled, so only unbroken runs of read errors count towards the limit.
    slice_errors = 0;
    // Synthetic slices change no marks and publish none, so a stop move is checked against prices
    // that came from the feed.
    if (!slice->synthetic) {
      const auto slice_marks = live_marks(*slice);
      if (!slice_marks.empty()) {
        JsonValue prices = JsonValue::object();
        {
          std::lock_guard held(marks_mutex);
          for (const auto& [ticker, price] : slice_marks) {
            marks[ticker] = price;
            prices[ticker] = price;
          }
        }
        JsonValue payload = JsonValue::object();
        payload["run_id"] = in.run_id;
        payload["marks"] = std::move(prices);
        (void)app().emit("live-marks", payload);
      }
    }
    if (in.swing) {
      // Feed slices of a swing session are observations: the strategy acts
      // on the session's edges.
      try {
        const zir::BarQualityMetadata quality = ingest_swing_observations(*in.swing, *slice);
        // The status goes out when the state changes, not with each slice.
        if (in.swing->last_reported_state != quality.state) {
          in.swing->last_reported_state = quality.state;
          emit_swing_status(app(), in.run_id, *in.swing, quality, armed_realization());
        }
      } catch (const std::exception& e) {
        last_error = e.what();
        co_return false;
      }
      if (in.chart) in.chart->emit_forming_daily(*in.swing);
      co_return true;
    }
    // Before the evaluation, so the strategy sees the repaired bars on this very slice.
    if (!slice->synthetic && !slice->bars.empty()) co_await repair_seams(*slice);
    const bool intraday = in.runner->bar_period_seconds() < 86400;
    // Orders already working meet the slice's bars before the strategy is evaluated on them, so
    // fills are in the handler when it decides. Live orders are left to the broker, and bars of a
    // day or longer do not take this path.
    if (in.armed && !in.armed->live_with_orders() && intraday && !slice->synthetic) {
      if (in.armed->execution_provider->as_brokerage() == nullptr) {
        last_error = no_broker_text(in.armed->provider);
        co_return false;
      }
      AdvancePaperOrders advance{in.armed, store, slice, in.run_id, in.runner->bar_period_seconds()};
      const auto changed = co_await engine(std::move(advance), "paper advance");
      if (!changed) co_return false;
      if (*changed) emit_book_updated(app(), in.run_id);
    }
    SliceDrive drive{in.app,    in.run_id, in.runner, in.armed,           store,
                     in.shared, in.worker, paused,    in.broker_call_limit, in.chart};
    // Not inside a condition: g++ 12 destroys the temporaries of a
    // co_await there twice.
    bool halted = false;
    try {
      halted = co_await drive_supervised_slice(drive, std::move(slice));
    } catch (const std::exception& e) {
      last_error = e.what();
      co_return false;
    }
    if (halted) {
      // A halt asks for neither cancelling nor flattening, so wind_down does nothing and the
      // outcome is Halted.
      stop = StopControl{false, false};
      co_return false;
    }
    co_return true;
  }

  std::optional<zir::AuctionRealization> armed_realization() const {
    if (!in.armed) return std::nullopt;
    return in.armed->auction_realization;
  }

  // --- Seams ---

  boost::asio::awaitable<void> start_seam_repair() {
    const bool live_feed = in.data_provider && in.data_provider->as_live_feed() != nullptr;
    // Repair is for intraday sessions on a live feed. Swing sessions, replays and bars of a day or
    // longer leave both kinds of repair off.
    if (in.runner->bar_period_seconds() >= 86400 || in.swing || in.descriptor.replay || !live_feed) co_return;
    gap_repair = true;
    RunnerSeams seams{in.runner};
    warmup_end = co_await in.worker->call(std::move(seams));
    const bool every_ticker = std::all_of(in.tickers.begin(), in.tickers.end(),
                                          [&](const zir::Ticker& ticker) { return warmup_end.contains(ticker); });
    // The warm-up seam is tried only if each ticker has a last warm-up bar to start from. all_of
    // is true for an empty list, hence the second test. Gap repair stays on either way.
    seam_repairs_left = every_ticker && !in.tickers.empty() ? 3 : 0;
  }

  boost::asio::awaitable<std::size_t> repair(const SeamMap& seams, zir::UtcDateTime slice_time) {
    // The history is fetched on the blocking pool, so a slow provider does not occupy the worker;
    // only the write into the runner is a worker job. Failures go to the caller, which logs them.
    auto repairs = co_await fetch_seam_repairs(in.app->runtime().blocking(), in.data_provider, seams, slice_time,
                                               in.runner->bar_size(), in.use_rth);
    WriteSeamRepairs write{in.runner, std::move(repairs)};
    co_return co_await in.worker->call(std::move(write));
  }

  boost::asio::awaitable<void> repair_seams(const zir::TimeSlice& slice) {
    const std::string first_live = zir::format_rfc3339_utc(slice.timestamp);
    if (seam_repairs_left > 0) {
      // Counted before the attempt, so a failure uses it up: the first of three logs attempts_left
      // 2, and after the third no more are made.
      --seam_repairs_left;
      try {
        const std::size_t repaired = co_await repair(warmup_end, slice.timestamp);
        seam_repairs_left = 0;
        log::info("history/live seam repaired from provider history",
                  {{"run_id", in.run_id}, {"first_live", first_live}, {"repaired_bars", repaired}});
      } catch (const std::exception& e) {
        log::warn("history/live seam repair failed; seam bars keep their warmup values",
                  {{"run_id", in.run_id}, {"error", e.what()}, {"attempts_left", seam_repairs_left}});
      }
    }
    if (!gap_repair) co_return;
    RunnerSeams current{in.runner};
    // Read after the warm-up repair, so bars that repair has just written are not taken for a gap.
    SeamMap seams = co_await in.worker->call(std::move(current));
    std::vector<std::pair<zir::Ticker, zir::UtcDateTime>> latest;
    for (const auto& [ticker, bar] : slice.bars) latest.emplace_back(ticker, bar.t);
    // Clamped before the cast: a negative period would turn into a huge unsigned number.
    const auto period = static_cast<std::uint64_t>(std::max<std::int64_t>(in.runner->bar_period_seconds(), 0));
    SeamMap gaps = feed_gap_seams(std::move(seams), latest, period);
    if (gaps.empty()) co_return;
    try {
      const std::size_t repaired = co_await repair(gaps, slice.timestamp);
      log::info("live feed gap filled from provider history",
                {{"run_id", in.run_id}, {"resumed_at", first_live}, {"repaired_bars", repaired}});
    } catch (const std::exception& e) {
      log::warn("live feed gap could not be filled; bars missed during the outage stay missing",
                {{"run_id", in.run_id}, {"error", e.what()}});
    }
  }

  // --- The swing session's edges ---

  boost::asio::awaitable<bool> on_edge_tick() {
    // Counted from now, not from the last due time, so ticks missed during a long call are not
    // made up in a burst.
    next_edge_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    SwingEdgeInputs edges;
    edges.app = in.app;
    edges.pool = &in.app->runtime().blocking();
    edges.run_id = in.run_id;
    edges.provider = in.data_provider;
    edges.tickers = in.tickers;
    edges.use_rth = in.use_rth;
    edges.armed_realization = armed_realization();
    if (const zir::DataFeed* feed = in.data_provider ? in.data_provider->as_live_feed() : nullptr) {
      edges.native_period = feed->native_subdaily_period();
    }
    // The coroutine lambda refers to its own closure through `this`. That is sound because `drive`
    // lives in this frame and run_swing_edge_tick is awaited to its end here.
    const SwingSliceDriver drive = [this](std::shared_ptr<zir::TimeSlice> slice) -> boost::asio::awaitable<bool> {
      SliceDrive step{in.app,    in.run_id, in.runner, in.armed,           store,
                      in.shared, in.worker, paused,    in.broker_call_limit, in.chart};
      const bool halted = co_await drive_supervised_slice(step, std::move(slice));
      co_return halted;
    };
    const SwingEdgeTick tick = co_await run_swing_edge_tick(edges, *in.swing, drive);
    // Tested before the halt, since an error must become the outcome even when the strategy also
    // halted.
    if (tick.error) {
      last_error = tick.error;
      co_return false;
    }
    if (tick.halted) {
      stop = StopControl{false, false};
      co_return false;
    }
    co_return true;
  }

  boost::asio::awaitable<bool> on_book_tick() {
    // Moved before the tests below: an armed paper session ticks too, and if its due time stayed
    // in the past the timer would fire without end.
    next_tick = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    if (!in.armed || !in.armed->live_with_orders()) co_return true;
    if (in.armed->execution_provider->as_brokerage() == nullptr) {
      last_error = no_broker_text(in.armed->provider);
      co_return false;
    }
    // Syncs prices on each second tick: book_ticks 0 and 2 skip it, 1 and 3 do it, so about every
    // two seconds.
    const bool price_sync = (book_ticks % 2) == 1;
    ++book_ticks;
    BookTickJob job{in.armed, store, in.run_id, price_sync};
    const auto changed = co_await engine(std::move(job), "book refresh");
    if (!changed) co_return false;
    if (*changed) emit_book_updated(app(), in.run_id);
    co_return true;
  }

  // --- Shutdown ---

  boost::asio::awaitable<void> wind_down() {
    // Runs only if the stop asked for something. A loop that ended on an error without a stop
    // leaves its orders and positions as they are.
    if (!stop || (!stop->cancel_open_orders && !stop->flatten_positions)) co_return;
    if (!in.armed || in.armed->execution_mode != zir::ExecutionMode::Live) co_return;
    if (in.armed->execution_provider->as_brokerage() == nullptr) {
      last_error = "Execution provider unavailable during run-owned wind-down";
      co_return;
    }
    try {
      WindDownJob job{in.armed, store, in.run_id, stop->cancel_open_orders, stop->flatten_positions};
      const zir::WindDownResult result = co_await in.worker->call(std::move(job), limit_for_broker(), "wind-down");
      // A cancel alone is complete when the call returns. A flatten is complete only when the
      // result is flat; otherwise last_error makes the session end with an error, not as Halted.
      const bool complete = !stop->flatten_positions || result.flat;
      if (complete) {
        emit_book_updated(app(), in.run_id);
      } else {
        last_error = "Run-owned wind-down is pending broker confirmation; checkpoint preserved for reconciliation";
      }
    } catch (const BrokerCallTimedOut& e) {
      last_error = e.what();
    } catch (const zir::InterpreterError& e) {
      // The wind-down's own refusals read as the handler states them.
      const auto* runtime = e.get_if<zir::InterpreterError::Runtime>();
      last_error = runtime ? runtime->message : std::string(e.what());
      log::error("flatten failed for run " + in.run_id + ": " + *last_error);
    } catch (const std::exception& e) {
      log::error("flatten failed for run " + in.run_id + ": " + e.what());
      last_error = e.what();
    }
  }

  boost::asio::awaitable<void> release_subscriptions() {
    if (!in.data_provider || in.data_provider->as_live_feed() == nullptr || in.subscription_keys.empty()) co_return;
    // On the blocking pool, not the worker: a broker call stuck there must
    // not keep the feed subscribed.
    using namespace boost::asio::experimental::awaitable_operators;
    Unsubscribe job{in.data_provider, in.subscription_keys, "supervised loop shutdown"};
    auto done = in.app->runtime().blocking().run(std::move(job));
    // Done is index 0 here and the timer index 1, because the job returns nothing and has no
    // second alternative. After the time-out the loop ends anyway; the job owns its provider and
    // keys and can finish by itself.
    const auto first = co_await (std::move(done) || session_sleep(in.broker_call_limit));
    if (first.index() == 1) {
      log::warn("live subscription cleanup failed",
                {{"run_id", in.run_id}, {"error", "unsubscribe timed out"}, {"operation", "supervised loop shutdown"}});
    }
  }

  // An error outranks a stop, so a stop whose wind-down failed is not reported as a clean Halted.
  LoopOutcome outcome() const {
    if (last_error) return *last_error;
    if (stop) return LiveSessionStatus::Halted;
    return in.normal_end;
  }
};

}  // namespace supervised_loop_detail

using namespace supervised_loop_detail;

void unsubscribe_subscriptions(zir::DataFeed& feed, const std::vector<zir::LiveSubscriptionKey>& keys,
                               std::string_view operation) {
  for (const auto& key : keys) {
    // One try per key, so a failure on one subscription does not leave the rest in place.
    try {
      feed.unsubscribe(key);
    } catch (const std::exception& e) {
      log::warn("live subscription cleanup failed", {{"ticker", key.ticker.to_string()},
                                                     {"request_id", std::to_string(key.req_id)},
                                                     {"error", e.what()},
                                                     {"operation", std::string(operation)}});
    }
  }
}

// Working bars are taken second and replace finished ones: a finished close of 101.5 and a working
// close of 101.8 give 101.8. A close that is not finite or not above 0 is skipped, so it does not
// replace a good one.
std::map<std::string, double> live_marks(const zir::TimeSlice& slice) {
  std::map<std::string, double> out;
  const auto take = [&out](const std::unordered_map<zir::Ticker, zir::Bar>& bars) {
    for (const auto& [ticker, bar] : bars) {
      if (std::isfinite(bar.c) && bar.c > 0) out.insert_or_assign(ticker.to_string(), bar.c);
    }
  };
  take(slice.bars);
  take(slice.working_bars);
  return out;
}

bool advance_paper_orders(zir::LiveExecutionHandler& handler, const zir::Brokerage& broker,
                          const zir::LiveRunStateStore& store, std::string_view run_id, const zir::TimeSlice& slice,
                          std::int64_t period_seconds) {
  std::vector<std::pair<std::string, const std::pair<const zir::Ticker, zir::Bar>*>> bars;
  for (const auto& entry : slice.bars) bars.emplace_back(entry.first.to_string(), &entry);
  // The slice's bars come from an unordered map. Sorting by text makes the order, and with it the
  // event ordinals given out below, the same on each run. The pointers stay valid because the
  // slice is not changed here.
  std::stable_sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto reconcile = [&](const std::set<std::string>& touched) {
    (void)zir::reconcile_cached_tickers(handler, broker, touched);
  };
  bool changed = false;
  for (const auto& [key, entry] : bars) {
    const zir::Ticker& ticker = entry->first;
    const zir::Bar& bar = entry->second;
    bool working = false;
    for (const zir::BrokerOrder& order : handler.paper_orders()) {
      if (order.ticker == ticker && zir::is_working_status(order.status)) {
        working = true;
        break;
      }
    }
    // A ticker without a working paper order uses no event ordinal and is not processed.
    if (!working) continue;
    // A bar starting 14:30:00 with a period of 60 seconds ends 14:31:00. Orders are marked ready
    // up to the start before the bar is processed and up to the end only after it.
    const auto end = bar.t + std::chrono::seconds(period_seconds);
    handler.mark_paper_orders_ready_through(ticker, bar.t, false);
    const zir::PaperExecutionBar execution_bar{ticker, handler.paper_venue.last_event_ordinal() + 1,
                                               bar.o, bar.l, bar.h, bar.c, bar.t, end};
    std::vector<zir::LiveFillRecord> fills = handler.process_paper_execution_bar(execution_bar, reconcile);
    handler.mark_paper_orders_ready_through(ticker, end, true);
    if (!fills.empty()) {
      // Written ticker by ticker, so the fills of earlier tickers are on record if a later one
      // throws. `tickers` is a set: several fills of one ticker name it once.
      zir::BrokerExecutionUpdate update;
      for (const auto& fill : fills) update.tickers.insert(fill.ticker.to_string());
      update.fills = std::move(fills);
      (void)store.record_execution_runtime(run_id, handler.runtime_state(), zir::CheckpointWrite::Forced, &update);
      changed = true;
    }
  }
  return changed;
}

// A frontier without an execution report keeps the one before it, so readers of the last frontier
// still see the latest report.
void keep_last_execution_report(const std::optional<ZirLiveFrontierEvent>& previous, ZirLiveFrontierEvent& current) {
  if (current.execution) return;
  if (previous && previous->execution) current.execution = previous->execution;
}

// The common path for feed slices and swing edges. Returns true when the strategy's risk decision
// is a halt. Exceptions, time-outs included, go to the caller, which ends the loop with their
// text.
boost::asio::awaitable<bool> drive_supervised_slice(const SliceDrive& drive, std::shared_ptr<zir::TimeSlice> slice) {
  const bool armed = drive.armed != nullptr;
  const bool execute = armed && !drive.paused && quality_allows_execution(*slice);
  // Tested before the job is queued, because EvaluateSlice passes the pointer on without a test.
  if (execute && drive.armed->execution_provider->as_brokerage() == nullptr) {
    throw AppError(no_broker_text(drive.armed->provider));
  }
  // Counted now: the slice is moved into the job on the next line.
  const std::size_t finalized = slice->bars.size();
  EvaluateSlice job{drive.runner, drive.armed, drive.store, std::move(slice), drive.run_id, execute,
                    drive.chart != nullptr};
  std::optional<std::chrono::seconds> limit;
  // An evaluation that cannot reach a real broker is awaited without a limit, so a slow script
  // alone does not end the session.
  if (execute && drive.armed->live_with_orders()) limit = drive.broker_call_limit;
  EvaluatedSlice evaluated = co_await drive.worker->call(std::move(job), limit, "frontier execution");
  // The slice produced no frontier event: nothing to report or store, and no halt.
  if (!evaluated.event) co_return false;
  ZirLiveFrontierEvent& event = *evaluated.event;
  log::info("live frontier evaluated", {{"run_id", drive.run_id},
                                         {"frontier", event.frontier},
                                         {"finalized_tickers", std::to_string(finalized)},
                                         {"aligned_bars", std::to_string(event.aligned_frontier_bars)},
                                         {"slice_lag_ms", std::to_string(evaluated.slice_lag_ms)},
                                         {"eval_ms", std::to_string(evaluated.eval_ms)},
                                         {"armed", armed ? "true" : "false"}});
  bool halted = false;
  if (armed && !drive.paused && event.execution) halted = is_halt(*event.execution);
  if (event.execution &&
      (non_empty_array(*event.execution, "submitted_order_ids") || non_empty_array(*event.execution, "flatten_actions"))) {
    emit_book_updated(*drive.app, drive.run_id);
  }
  {
    // One lock covers reading the previous report and storing the new event. The old report is
    // carried over only after the halt and book tests above, so a past halt or order is not acted
    // on a second time.
    auto held = co_await drive.shared->last_frontier.lock();
    if (armed) keep_last_execution_report(*held, event);
    *held = event;
  }
  emit_live_frontier(*drive.app, event);
  if (drive.chart && evaluated.snapshot) drive.chart->refresh(std::move(*evaluated.snapshot));
  co_return halted;
}

boost::asio::awaitable<LoopOutcome> run_supervised_loop(SupervisedLoopInputs inputs) {
  Loop loop{std::move(inputs)};
  // Opens the run-state store for a session that starts armed; for one that starts as a monitor it
  // stays null until on_arm.
  loop.use_armed(loop.in.armed);
  auto synchronizer = std::make_shared<zir::CoalescingSynchronizer>(
      std::move(loop.in.synchronizers),
      loop.in.swing ? zir::CoalescingSynchronizer::kSimulatedWindow : zir::CoalescingSynchronizer::kLiveWindow,
      loop.in.clock);
  loop.synchronizer = synchronizer;
  // Declared after the loop: it ends before the marks it writes.
  std::optional<WorkingMarks> working_marks;
  if (!loop.in.descriptor.replay) {
    auto [listener, received] = zir::make_channel<std::pair<zir::Ticker, zir::Bar>>();
    // Attached before the reader starts below, so no working bar is absorbed without its listener
    // and the synchroniser is not changed while it is being read.
    synchronizer->with_working_listener(std::move(listener));
    working_marks.emplace(loop.app(), loop.in.run_id, loop.marks_mutex, loop.marks, std::move(received));
  }
  // Declared last and so destroyed first: if an exception leaves this coroutine, the reading
  // thread is joined before the marks task and the loop go away.
  SliceReader reader(synchronizer, loop.in.slice_source);
  if (loop.in.swing) {
    SwingLiveRuntime& swing = *loop.in.swing;
    const zir::BarQualityMetadata quality = aggregate_swing_quality(swing, swing.clock.now());
    swing.last_reported_state = quality.state;
    emit_swing_status(*loop.in.app, loop.in.run_id, swing, quality, loop.armed_realization());
    if (loop.in.chart) loop.in.chart->emit_forming_daily(swing);
  }
  co_await loop.start_seam_repair();
  for (bool running = true; running;) {
    std::optional<std::string> feed_failure;
    try {
      // Looked at on each pass, so a stored feed failure ends the loop even when slices are still
      // waiting in the channel.
      synchronizer->check_failure();
    } catch (const std::exception& e) {
      feed_failure = e.what();
    }
    if (feed_failure) {
      co_await loop.set_status(LiveSessionStatus::Error, false);
      loop.last_error = std::move(feed_failure);
      break;
    }
    // One timer for the broker book (armed, not paused) and the swing
    // session's edges, at the earlier of the two.
    std::optional<std::chrono::steady_clock::time_point> tick;
    const bool book = loop.in.armed && !loop.paused;
    if (book) tick = loop.next_tick;
    // With the book due in 0.8 s and the edges in 0.3 s the timer is set to 0.3 s. A monitor
    // without a swing session, or a paused one, has no timer.
    if (loop.in.swing) tick = tick ? std::min(*tick, loop.next_edge_tick) : loop.next_edge_tick;
    std::vector<LoopEvent> events;
    if (std::optional<LoopEvent> ready = ready_now(loop.in.controls, reader.receiver(), tick)) {
      events.push_back(std::move(*ready));
    } else {
      events = co_await select(loop.in.controls, reader.receiver(), tick);
    }
    // More than one event comes when a wait finished just as another won. They are handled in
    // completion order, and once one ends the loop the rest are dropped.
    for (LoopEvent& event : events) {
      if (auto* control = std::get_if<WaitedControl>(&event)) {
        if (!control->control) {
          // An armed session must be stopped explicitly, so losing its control channel is an
          // error. A monitor just ends with its normal outcome.
          if (loop.in.armed) loop.last_error = "live session control channel closed without an explicit stop";
          running = false;
        } else {
          SessionControl next = std::move(*control->control);
          running = co_await loop.on_control(std::move(next));
        }
      } else if (auto* slice = std::get_if<WaitedSlice>(&event)) {
        // A closed slice channel is the reader's end: the feed ended.
        ReaderItem item = slice->item ? std::move(*slice->item) : ReaderItem(FeedEnd{});
        running = co_await loop.on_slice(std::move(item));
      } else if (std::holds_alternative<BookTick>(event)) {
        // One timer serves two due times, so each is tested by itself and both may run on one
        // tick. The edges are skipped if the book tick has just failed.
        const auto now = std::chrono::steady_clock::now();
        if (book && now >= loop.next_tick) running = co_await loop.on_book_tick();
        if (running && !loop.last_error && loop.in.swing && now >= loop.next_edge_tick) {
          running = co_await loop.on_edge_tick();
        }
      }
      if (!running || loop.last_error) {
        running = false;
        break;
      }
    }
  }
  co_await loop.set_status(LiveSessionStatus::Halting, true);
  // The subscriptions are still in place during the wind-down. The reader is joined before they
  // are released, so no read is going on while the feed is unsubscribed.
  co_await loop.wind_down();
  reader.stop();
  co_await loop.release_subscriptions();
  clear_forming_run(loop.in.run_id);
  co_return loop.outcome();
}

}  // namespace quenlor::app
