/*
 * Plays a sealed market-data bundle through a paper-trading strategy run and reports how the run
 * ended. setup checks the bundle, seeds the runner, opens the run's record and builds one
 * timeline; play then walks that timeline by cursor_, serving queued commands between events.
 * Trades, execution bars and auction settlements become small jobs awaited on the session worker,
 * and source bars or session edges become slices for the strategy. After changes the loop syncs
 * its execution interest, which may insert further entries ahead of the cursor. The free functions
 * prepare, register and announce the replay session that owns such a loop.
 */
#include "app/live/supervisor/replay_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/live/forming_bar/forming_bar.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/live/replay/execution_config.h"
#include "app/live/replay/session_clock.h"
#include "app/live/supervisor/replay_edges.h"
#include "app/live/supervisor/replay_evidence.h"
#include "app/live/supervisor/replay_schedules.h"
#include "app/live/supervisor/supervised_loop.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "common/overloaded.h"
#include "zir/analysis/static_options.h"
#include "zir/instruments/trading_hours.h"
#include "zir/live_execution/live_broker_side.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_state/run_state_store.h"
#include "zir/liverun/live_runner.h"
#include "zir/replay/timeline.h"

namespace quenlor::app {

namespace replay_loop_detail {

using Clock = std::chrono::steady_clock;

// --- Engine work, on the child's worker (named types: a coroutine frame holds them)

// The run's record, started or resumed, under the run's claim (kept by the
// worker until its last call).
struct StartRun {
  std::shared_ptr<SessionWorker> worker;
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  void operator()() const {
    // The claim is taken before the record is touched, so a take that throws leaves the stored run
    // as it was.
    auto claim = std::make_shared<zir::LiveRunClaim>(
        zir::LiveRunClaim::take(store->path(), armed->handler->config.run_id));
    zir::LiveRunState state = store->record_start_or_resume(armed->handler->config, std::nullopt);
    // A resumed run gets its saved runtime state back here. setup awaits this job before playback
    // starts, so the first delivered event already meets the restored handler.
    if (state.execution_runtime) armed->handler->restore_runtime_state(*state.execution_runtime);
    worker->keep_until_idle(std::move(claim));
  }
};

// Feeds one trade to the handler and returns what changed. Tickers are collected from the fills,
// so two fills of one ticker give two fills but one ticker entry, and a trade that fills nothing
// returns an update with both parts empty, which after_delivery reads as unchanged.
struct DeliverTrade {
  std::shared_ptr<ArmedState> armed;
  zir::NormalizedTradeEvent trade;
  zir::BrokerExecutionUpdate operator()() const {
    zir::LiveExecutionHandler& handler = *armed->handler;
    const zir::Brokerage& broker = *armed->execution_provider->as_brokerage();
    // The callback captures locals by reference, so it is valid only while process_paper_trade
    // runs and must not be kept by the handler.
    const auto reconcile = [&](const std::set<std::string>& touched) {
      (void)zir::reconcile_cached_tickers(handler, broker, touched);
    };
    zir::BrokerExecutionUpdate update;
    update.fills = handler.process_paper_trade(trade, reconcile);
    for (const auto& fill : update.fills) update.tickers.insert(fill.ticker.to_string());
    return update;
  }
};

// The bar counterpart of DeliverTrade: same reconcile callback, same way of deriving tickers from
// fills, so after_delivery can treat both results alike.
struct DeliverBar {
  std::shared_ptr<ArmedState> armed;
  zir::PaperExecutionBar bar;
  zir::BrokerExecutionUpdate operator()() const {
    zir::LiveExecutionHandler& handler = *armed->handler;
    const zir::Brokerage& broker = *armed->execution_provider->as_brokerage();
    const auto reconcile = [&](const std::set<std::string>& touched) {
      (void)zir::reconcile_cached_tickers(handler, broker, touched);
    };
    zir::BrokerExecutionUpdate update;
    update.fills = handler.process_paper_execution_bar(bar, reconcile);
    for (const auto& fill : update.fills) update.tickers.insert(fill.ticker.to_string());
    return update;
  }
};

// The ticker's working auction orders of the phase settled.
struct SettleAuction {
  std::shared_ptr<ArmedState> armed;
  zir::Ticker ticker;
  zir::AuctionPhase phase = zir::AuctionPhase::Closing;
  zir::BrokerExecutionUpdate operator()() const {
    zir::LiveExecutionHandler& handler = *armed->handler;
    const zir::Brokerage& broker = *armed->execution_provider->as_brokerage();
    const auto reconcile = [&](const std::set<std::string>& touched) {
      (void)zir::reconcile_cached_tickers(handler, broker, touched);
    };
    zir::BrokerExecutionUpdate update;
    // The ticker and phase are owned by the job, so the waiting coroutine's arguments may already
    // have been moved from when this runs.
    update.fills = handler.finalize_paper_auction(ticker, phase, reconcile);
    for (const auto& fill : update.fills) update.tickers.insert(fill.ticker.to_string());
    return update;
  }
};

struct WriteCheckpoint {
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  // Empty when nothing changed; the job then passes a null pointer and writes only the runtime
  // state. A present update is owned here, so the pointer stays valid for the whole write.
  std::optional<zir::BrokerExecutionUpdate> update;
  void operator()() const {
    (void)store->write_execution_runtime(armed->handler->config.run_id, armed->handler->runtime_state(),
                                         zir::CheckpointWrite::Forced, update ? &*update : nullptr);
  }
};

// Applies the new capital to the handler first and stores it second. A throw from the handler
// reaches the caller and nothing is stored, whereas a failed store write is only logged, since by
// then the handler already works with the new amount.
struct ChangeAllocation {
  std::shared_ptr<ArmedState> armed;
  std::shared_ptr<const zir::LiveRunStateStore> store;
  double capital = 0;
  void operator()() const {
    (void)armed->handler->apply_allocation_change(armed->execution_provider->as_brokerage(), capital);
    try {
      (void)store->record_allocation_change(armed->handler->config.run_id, capital);
    } catch (const std::exception& e) {
      log::warn("persist allocation change failed for " + armed->handler->config.run_id + ": " + e.what());
    }
  }
};

struct TakeSnapshot {
  std::shared_ptr<zir::LiveRunner> runner;
  BarSnapshot operator()() const { return runner->analysis_snapshot(); }
};

struct ResultHash {
  std::shared_ptr<ArmedState> armed;
  std::string operator()() const { return armed->handler->paper_result_hash(); }
};

// Closes the stored run as completed or interrupted. It needs only the store and a copy of the run
// id, not the handler.
struct RecordEnd {
  std::shared_ptr<const zir::LiveRunStateStore> store;
  std::string run_id;
  bool completed = false;
  void operator()() const {
    if (completed) {
      (void)store->record_completed(run_id);
    } else {
      (void)store->record_interrupted(run_id);
    }
  }
};

// Clears the run's forming bars however the loop ends.
struct FormingBarCleanup {
  std::string run_id;
  ~FormingBarCleanup() { clear_forming_run(run_id); }
};

// The market time of an event (pacing and "marketTime").
zir::UtcDateTime market_time_of(const zir::ReplayEvent& event) {
  // Execution bars count at their end and source bars at their start. A 09:30 to 09:31 bar is thus
  // dated 09:31 as an execution bar and 09:30 as a source bar; pacing and the reported market time
  // both follow from this choice.
  return std::visit(Overloaded{[](const zir::TradeEvent& e) { return e.event_time; },
                               [](const zir::ReplayExecutionBar& e) { return e.end_time; },
                               [](const zir::SourceBarEvent& e) { return e.start_time; },
                               [](const zir::ReplayScheduledSessionEdge& e) { return e.at; },
                               [](const zir::ReplayControlEvent& e) { return e.at; }},
                    event.value);
}

zir::UtcDateTime utc_now() {
  // The cast fixes the precision at nanoseconds, because the tick of system_clock differs between
  // platforms.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

codec::JsonValue instant_or_null(const std::optional<zir::UtcDateTime>& at) {
  return at ? codec::JsonValue(zir::format_rfc3339_utc(*at)) : codec::JsonValue();
}

// What a command leads to.
enum class Served : std::uint8_t { GoOn, StartOver, Halted };

}  // namespace replay_loop_detail

namespace {

using namespace replay_loop_detail;
using namespace boost::asio::experimental::awaitable_operators;
using codec::JsonValue;

// One replay from setup to outcome, meant for a single run() call. Each path that plays an entry
// has to move cursor_ past it, or play would take the same entry again. The private base lets the
// session-edge code call back into this loop for auctions, checkpoints, slices and cursor moves.
class ReplayLoop final : private ReplayEdgeHost {
 public:
  explicit ReplayLoop(ReplayLoopInputs inputs) : in_(std::move(inputs)) {}

  boost::asio::awaitable<ReplayLoopOutcome> run() {
    co_await setup();
    co_return co_await play();
  }

 private:
  // --- Setup -----------------------------------------------------------------

  boost::asio::awaitable<void> setup() {
    // The cheap checks on inputs come first, so a bad request fails before the worker is started
    // or the run's record is claimed.
    const auto& manifest = in_.bundle.manifest;
    // The finite test is needed beside the sign test: NaN <= 0 is false, so NaN would otherwise
    // pass.
    if (!std::isfinite(in_.allocated_capital) || in_.allocated_capital <= 0) {
      throw AppError("replay initial capital must be finite and positive");
    }
    if (manifest.symbols.empty()) throw AppError("replay bundle has no symbols");
    const ReplaySessionDescriptor* replay = replay_metadata(in_.seed);
    if (replay == nullptr) throw AppError("replay child descriptor is missing replay metadata");
    replay_ = *replay;
    if (manifest.dataset_id != replay_.dataset_id) {
      throw AppError("replay bundle dataset " + manifest.dataset_id + " does not match child dataset " +
                     replay_.dataset_id);
    }
    {
      // Both ends are inclusive. With a bundle covering 2 to 31 January, a request for 2 to 31
      // January passes and one ending 1 February is refused. A date that cannot be parsed ends in
      // the same error.
      const auto first = zir::parse_session_date(replay_.start_session);
      const auto last = zir::parse_session_date(replay_.end_session);
      if (!first || !last || *first < manifest.start_session || manifest.end_session < *last) {
        throw AppError("replay bundle does not cover the requested inclusive session range");
      }
    }
    // Text that parse_replay_speed does not know is no error: the replay then runs at Max.
    speed_ = parse_replay_speed(replay_.speed).value_or(ReplaySpeed::Max);

    // The runner, seeded.
    runner_ = std::make_shared<zir::LiveRunner>(manifest.symbols, in_.seed.chart_script, in_.seed.bar_size,
                                                zir::ExecutionMode::PaperLive);
    runner_->seed_corporate_actions(in_.bundle.corporate_actions);
    std::unordered_map<zir::Ticker, std::vector<zir::Bar>> warmup;
    // Warmup bars arrive as one mixed list and are grouped by ticker here, so each series can be
    // moved out whole below.
    for (const zir::ReplayWarmupBar& bar : in_.bundle.warmup) warmup[bar.ticker].push_back(bar.bar);
    for (const zir::Ticker& symbol : manifest.symbols) {
      std::vector<zir::Bar> bars;
      // A symbol without warmup bars is still seeded, with an empty series. Taking a series
      // removes it from the map, so a ticker listed both as symbol and as reference finds nothing
      // left in the second loop and raises its error.
      if (auto found = warmup.find(symbol); found != warmup.end()) {
        bars = std::move(found->second);
        warmup.erase(found);
      }
      // The stable sort puts bars in time order and keeps bars of equal time in bundle order, so
      // the same bundle gives the same seed on each run.
      std::stable_sort(bars.begin(), bars.end(), [](const zir::Bar& a, const zir::Bar& b) { return a.t < b.t; });
      runner_->seed_warmup(symbol, std::move(bars));
    }
    for (const zir::Ticker& reference : manifest.reference_symbols) {
      // Unlike a symbol, a reference without bars stops the setup. Its bars are handed over in
      // bundle order, without the sort used above.
      const auto found = warmup.find(reference);
      if (found == warmup.end()) {
        throw AppError("replay bundle declares " + reference.to_string() +
                       " as a reference series but sealed no bars for it");
      }
      log::info("replay seeded a script reference series",
                {{"run_id", in_.run_id}, {"ticker", reference.to_string()}, {"bars", found->second.size()}});
      runner_->seed_reference_series(reference, std::move(found->second));
      warmup.erase(found);
    }

    // The paper book, the handler and the run's record.
    auto broker = std::make_shared<zir::SimulatedBrokerage>(std::nullopt, in_.allocated_capital);
    auto provider = std::make_shared<ReplayLocalProvider>(broker);
    zir::LiveExecutionConfig config = replay_child_execution_config(in_.seed, manifest.symbols, in_.allocated_capital);
    zir::RiskLimits limits;
    limits.allocated_capital = in_.allocated_capital;
    limits.max_loss = in_.max_loss;
    limits.confidence_halt_below = in_.confidence.confidence_halt_below;
    limits.confidence_halt_frontiers = 2;
    limits.max_daily_loss_pct = zir::script_max_daily_loss_percent(in_.seed.chart_script);
    armed_ = std::make_shared<ArmedState>();
    // Failures of engine calls are turned into AppError here and in the blocks below, because
    // run_replay_bundle_child_loop turns only that type into an error outcome.
    try {
      armed_->handler = std::make_unique<zir::LiveExecutionHandler>(zir::LiveExecutionHandler::create(config, limits));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    armed_->execution_provider = provider;
    armed_->provider = "replay-local";
    armed_->confidence = in_.confidence.validator();
    armed_->warn_below = in_.confidence.confidence_warn_below;
    armed_->state_path = in_.state_path;
    armed_->execution_mode = zir::ExecutionMode::PaperLive;
    // The manifest says whether the data is limited to regular hours; the armed state holds the
    // opposite sense, hence the negation.
    armed_->outside_rth = !manifest.rth_only;
    armed_->auction_realization = config.auction_realization;
    store_ = std::make_shared<const zir::LiveRunStateStore>(in_.state_path);
    worker_ = SessionWorker::start();
    in_.shared->worker_idle = worker_->idle();
    try {
      // The job holds its own shared pointers, so worker, handler and store stay alive while it
      // runs, whatever becomes of this frame.
      StartRun start{worker_, armed_, store_};
      co_await worker_->call(std::move(start));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    // The temporary's destructor runs on this line too, so the run's forming bars are cleared once
    // here, before playback, and again when the loop is destroyed.
    cleanup_.emplace(FormingBarCleanup{in_.run_id});

    if (in_.chart.refresh_cache_and_emit) co_await in_.chart.refresh_cache_and_emit(*runner_);

    // Session schedules and edges belong to daily charts, whose strategy
    // runs on the edges' slices: their source bars only form the day.
    daily_ = in_.seed.bar_size.kind() == zir::BarSize::Kind::Daily;
    std::vector<zir::ReplayScheduledSessionEdge> edges;
    std::vector<zir::SourceBarEvent> source_bars;
    if (daily_) {
      // The first symbol's schedule stands for the whole chart. front() is valid because an empty
      // symbol list was refused at the top.
      schedules_ = replay_daily_session_schedules(in_.bundle, manifest.symbols.front());
      edges = replay_scheduled_session_edges(schedules_);
      for (const zir::SourceBarEvent& bar : in_.bundle.source_bars) {
        // Only incomplete bars are kept for a daily chart, so play_source_bars finds no finished
        // bars there and leaves the strategy to the edges. Other charts keep complete and
        // incomplete bars alike.
        if (!bar.is_complete) source_bars.push_back(bar);
      }
    } else {
      source_bars = in_.bundle.source_bars;
    }
    try {
      // The timeline starts with source bars and edges alone. Execution windows are added during
      // playback, by sync_interest.
      timeline_ = zir::ReplayTimeline::build(std::move(source_bars), {}, std::move(edges), {});
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    // Playback relies on at least one entry: the progress percentage divides by the entry count.
    if (timeline_.entries.empty()) throw AppError("replay bundle timeline is empty");

    {
      // The block ends the status lock before the registry lock is taken below.
      // prepare_grafyn_replay_child takes the registry first and a session's status inside it, so
      // holding the status here while waiting for the registry would reverse that order.
      auto held = co_await in_.shared->status.lock();
      *held = LiveSessionStatus::Running;
    }
    if (in_.app != nullptr) {
      ReplayPreparationUpdate ready = preparation_update::Phase{ReplayPreparationPhase::Ready};
      co_await update_replay_preparation(*in_.app, in_.run_id, std::move(ready));
      emit_session_status(*in_.app, in_.run_id, LiveSessionStatus::Running, in_.seed.descriptor, std::nullopt);
    }

    std::map<zir::ExecutionProviderId, zir::ExecutionProviderPolicy> policies;
    policies.emplace(std::string(execution_provider_name(manifest.provider)),
                     zir::ExecutionProviderPolicy{100, 5000});
    manager_.emplace(std::move(policies));
    playback_start_ = Clock::now();
    // Set one second back so that the first event already passes the 100 ms test in play and
    // progress shows at once.
    last_progress_ = playback_start_ - std::chrono::seconds(1);
    checkpoint_clock_ = playback_start_;
    profile_ = ReplayLoopProfile(playback_start_);
  }

  // --- Playback --------------------------------------------------------------

  boost::asio::awaitable<ReplayLoopOutcome> play() {
    for (;;) {
      // The end is tested before the command queue is read, so once the cursor has passed the last
      // entry the run completes without taking further commands.
      if (cursor_ >= timeline_.entries.size()) co_return co_await complete();
      // Every queued command before the next event; all of them while paused.
      for (;;) {
        std::optional<SessionControl> control;
        // While paused the coroutine sleeps in recv, and only a command or a closed channel wakes
        // it. Otherwise try_recv drains the queue without waiting; its empty result can mean no
        // command yet or no more ever, which is why ended() is asked before going on.
        if (paused_) {
          control = co_await in_.controls->recv();
          if (!control) co_return std::string(kReplayChannelClosed);
        } else {
          control = in_.controls->try_recv();
          if (!control) {
            if (in_.controls->ended()) co_return std::string(kReplayChannelClosed);
            break;
          }
        }
        const Served served = co_await serve(std::move(*control), false);
        if (served == Served::Halted) co_return LiveSessionStatus::Halted;
      }
      // A copy, not a reference: playing the entry can insert windows into the timeline, which may
      // move its storage. The handlers below keep references into this copy across their awaits.
      const zir::ReplayTimelineEntry entry = timeline_.entries[cursor_];
      const zir::UtcDateTime at = market_time_of(entry.event);
      profile_.count_event();
      (void)profile_.after_event(in_.run_id, at);
      if (previous_time_) {
        // No delay comes back at Max speed or when the time does not move forward; the entry is
        // then played at once.
        if (const auto delay = replay_presentation_delay(*previous_time_, at, speed_)) {
          // Whichever finishes first cancels the other. Index 0 means a command arrived before the
          // wait was over.
          auto first = co_await (in_.controls->recv() || session_sleep(*delay));
          if (first.index() == 0) {
            std::optional<SessionControl> control = std::get<0>(std::move(first));
            if (!control) co_return std::string(kReplayChannelClosed);
            const Served served = co_await serve(std::move(*control), true);
            if (served == Served::Halted) co_return LiveSessionStatus::Halted;
            // previous_time_ is still the last played event, so the full delay is computed again.
            // With a 1 s wait and a command after 0.4 s, the event plays about 1.4 s after the
            // wait first began. After a pause command the loop first blocks in the paused branch
            // above.
            continue;  // the same entry, its whole wait again
          }
        }
      }
      // Set only once the wait is over, just before the entry is played, so an interrupted wait
      // leaves it untouched.
      previous_time_ = at;
      co_await play_entry(entry);
      const auto now = Clock::now();
      // Progress goes out at most about ten times a second, but the last entry always reports. The
      // cursor is tested after play_entry because that call moved it.
      if (now - last_progress_ >= std::chrono::milliseconds(100) || cursor_ >= timeline_.entries.size()) {
        last_progress_ = now;
        emit_playback_progress(at, now);
      }
      // At Max speed there are no waits, so the loop could hold its executor for long stretches.
      // Reposting itself when the cursor lands on a multiple of 1024 lets other queued work run.
      if (speed_ == ReplaySpeed::Max && cursor_ % 1024 == 0) {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      }
    }
  }

  // Each case has to leave the cursor further on. Source bars may consume several entries at once,
  // and an edge moves on through advance_and_sync, which the edge code calls on this loop.
  boost::asio::awaitable<void> play_entry(const zir::ReplayTimelineEntry& entry) {
    const zir::ReplayEvent& event = entry.event;
    switch (event.kind()) {
      case zir::ReplayEvent::Kind::TradePrint: co_await play_trade(entry); break;
      case zir::ReplayEvent::Kind::ExecutionBar: co_await play_execution_bar(entry); break;
      case zir::ReplayEvent::Kind::SourceBar: co_await play_source_bars(); break;
      case zir::ReplayEvent::Kind::ScheduledEdge: co_await play_edge(entry); break;
      // A control event only moves the cursor on.
      case zir::ReplayEvent::Kind::Control: ++cursor_; break;
    }
  }

  boost::asio::awaitable<void> play_trade(const zir::ReplayTimelineEntry& entry) {
    const auto started = Clock::now();
    const auto& trade = std::get<zir::TradeEvent>(entry.event.value);
    // A trade that may not be delivered is stepped over without reaching the handler. It does not
    // count towards the checkpoint rule either.
    if (!replay_trade_is_deliverable(*manager_, trade)) {
      ++cursor_;
      profile_.add(ReplayLoopProfile::Phase::Trades, Clock::now() - started);
      co_return;
    }
    // The number handed on is the entry's position plus one, so position 0 becomes 1; execution
    // bars are numbered the same way.
    DeliverTrade deliver{armed_, replay_normalized_trade(entry.position + 1, trade, schedules_)};
    zir::BrokerExecutionUpdate update;
    try {
      update = co_await worker_->call(std::move(deliver));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    co_await after_delivery(std::move(update), trade.event_time);
    // Phases overlap: this span includes the checkpoint and the interest sync done in
    // after_delivery, which are also booked under their own phases. The phase times therefore do
    // not add up to the run time.
    profile_.add(ReplayLoopProfile::Phase::Trades, Clock::now() - started);
  }

  boost::asio::awaitable<void> play_execution_bar(const zir::ReplayTimelineEntry& entry) {
    const auto started = Clock::now();
    const auto& bar = std::get<zir::ReplayExecutionBar>(entry.event.value);
    DeliverBar deliver{armed_, zir::PaperExecutionBar{bar.ticker, entry.position + 1, bar.open, bar.low, bar.high,
                                                      bar.close, bar.start_time, bar.end_time}};
    zir::BrokerExecutionUpdate update;
    try {
      update = co_await worker_->call(std::move(deliver));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    co_await after_delivery(std::move(update), bar.end_time);
    profile_.add(ReplayLoopProfile::Phase::ExecutionBars, Clock::now() - started);
  }

  // The checkpoint rule after a delivered trade or execution bar.
  boost::asio::awaitable<void> after_delivery(zir::BrokerExecutionUpdate update, zir::UtcDateTime at) {
    ++deliveries_;
    const bool changed = !update.fills.empty() || !update.tickers.empty();
    const auto now = Clock::now();
    // An unchanged delivery skips the write while less than 5 s have passed since the last
    // checkpoint and no more than 2047 deliveries have piled up. The 2048th quiet delivery in a
    // row forces one, as does a single fill.
    if (!changed && now - checkpoint_clock_ < std::chrono::seconds(5) && deliveries_ <= 2047) {
      ++cursor_;
      co_return;
    }
    const auto started = Clock::now();
    // The update is copied into the job only when something changed; a write forced by time or
    // count carries none.
    WriteCheckpoint write{armed_, store_, changed ? std::optional(update) : std::nullopt};
    try {
      co_await worker_->call(std::move(write));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    profile_.add(ReplayLoopProfile::Phase::Checkpoints, Clock::now() - started);
    deliveries_ = 0;
    // The clock is read again after the write, so the time the write itself took does not count
    // towards the next 5 s.
    checkpoint_clock_ = Clock::now();
    // The cursor moves before sync_interest, which passes it to the timeline as the insertion
    // bound; it must already point past the entry just played.
    ++cursor_;
    if (changed) {
      emit_book_updated();
      co_await sync_interest(at);
    }
  }

  boost::asio::awaitable<void> play_source_bars() {
    const auto started = Clock::now();
    // This reference points into the timeline itself, so all that is needed from it is read before
    // the first await.
    const auto& first = std::get<zir::SourceBarEvent>(timeline_.entries[cursor_].event.value);
    const zir::UtcDateTime slice_time = first.start_time;
    auto slice = std::make_shared<zir::TimeSlice>();
    slice->timestamp = slice_time;
    slice->metadata.source_bar_kind = first.source_bar_kind;
    // Neighbouring source bars of one start time form one slice: three bars at 09:30 followed by
    // one at 09:31 give a slice of three, and the 09:31 bar waits for the next call. An entry of
    // another kind also ends the slice. If a ticker repeats within the same group, the later bar
    // replaces the earlier.
    while (cursor_ < timeline_.entries.size()) {
      const auto* bar = std::get_if<zir::SourceBarEvent>(&timeline_.entries[cursor_].event.value);
      if (bar == nullptr || bar->start_time != slice_time) break;
      (bar->is_complete ? slice->bars : slice->working_bars).insert_or_assign(bar->ticker, bar->bar);
      ++cursor_;
    }
    if (daily_ && !slice->working_bars.empty()) co_await form_daily_bars(slice->working_bars);
    // On a daily chart the bars gathered here have done their work once they are in observed_; the
    // strategy runs later, on the session edge.
    if (daily_ && slice->bars.empty()) {
      profile_.add(ReplayLoopProfile::Phase::StrategyBars, Clock::now() - started);
      co_return;
    }
    co_await drive_slice(std::move(slice));
    // The interest is read from the handler, so it is synced after the strategy has had the slice.
    co_await sync_interest(slice_time);
    profile_.add(ReplayLoopProfile::Phase::StrategyBars, Clock::now() - started);
  }

  // The day's observations: each the observed bar of its session, and the
  // forming daily chart redrawn.
  boost::asio::awaitable<void> form_daily_bars(const std::unordered_map<zir::Ticker, zir::Bar>& forming) {
    const auto started = Clock::now();
    const zir::ReplayBundleManifest& manifest = in_.bundle.manifest;
    for (const auto& [ticker, bar] : forming) {
      // Venue and local trading date name the session. A later observation of the same ticker
      // replaces the earlier one, so the edge code reads the newest bar of each session.
      const zir::SessionKey session{manifest.venue, replay_local_trading_date(bar.t, manifest.timezone)};
      observed_[session].insert_or_assign(ticker, bar);
    }
    if (in_.app != nullptr && in_.chart.grafyn) {
      emit_replay_forming_daily_chart(*in_.app, in_.run_id, *in_.chart.grafyn, forming, manifest.timezone);
    }
    profile_.add(ReplayLoopProfile::Phase::FormingCharts, Clock::now() - started);
    // The body awaits nothing, so this statement is what makes the function a coroutine.
    co_return;
  }

  // A slice through the strategy; a Halt decision pauses the replay.
  boost::asio::awaitable<void> drive_slice(std::shared_ptr<zir::TimeSlice> slice) {
    SliceDrive drive;
    drive.app = in_.app;
    drive.run_id = in_.run_id;
    drive.runner = runner_;
    drive.armed = armed_;
    drive.store = store_;
    drive.shared = in_.shared;
    drive.worker = worker_;
    drive.chart = in_.chart.chart;
    const bool halted = co_await drive_supervised_slice(drive, std::move(slice));
    // With an app the helper also publishes the Paused status; without one only the flag is set.
    // Either way the slice is already finished, and play blocks for a command before its next
    // event.
    if (halted && in_.app != nullptr) {
      co_await pause_replay_on_risk_halt(*in_.app, in_.run_id, in_.seed.descriptor, *in_.shared, paused_);
    } else if (halted) {
      paused_ = true;
    }
  }

  // --- Session edges (daily charts) ------------------------------------------

  boost::asio::awaitable<void> play_edge(const zir::ReplayTimelineEntry& entry) {
    const auto started = Clock::now();
    const auto& edge = std::get<zir::ReplayScheduledSessionEdge>(entry.event.value);
    // The edge code receives this loop as its host and drives auctions, slices and the cursor
    // through the overrides below. observed_ holds the bars gathered by form_daily_bars up to this
    // point.
    co_await play_replay_session_edge(*this, edge, schedules_, observed_, in_.bundle);
    profile_.add(ReplayLoopProfile::Phase::SessionEdges, Clock::now() - started);
  }

  bool has_working_auction_order(const zir::Ticker& ticker, zir::AuctionPhase phase) override {
    const zir::LiveExecutionHandler& handler = *armed_->handler;
    // Any phase other than Opening is answered from the closing-auction orders.
    return phase == zir::AuctionPhase::Opening ? handler.has_working_paper_open_auction_order(ticker)
                                               : handler.has_working_paper_close_auction_order(ticker);
  }
  boost::asio::awaitable<zir::BrokerExecutionUpdate> finalize_auction(zir::Ticker ticker,
                                                                      zir::AuctionPhase phase) override {
    SettleAuction settle{armed_, std::move(ticker), phase};
    try {
      co_return co_await worker_->call(std::move(settle));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
  boost::asio::awaitable<void> record_runtime(zir::BrokerExecutionUpdate update) override {
    // The edge's update is always passed on, even an empty one. This write leaves deliveries_ and
    // checkpoint_clock_ alone, so the rule in after_delivery keeps its own count.
    WriteCheckpoint write{armed_, store_, std::move(update)};
    try {
      co_await worker_->call(std::move(write));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  }
  void book_updated() override { emit_book_updated(); }
  boost::asio::awaitable<void> drive(std::shared_ptr<zir::TimeSlice> slice) override {
    co_await drive_slice(std::move(slice));
  }
  void clear_forming_bars() override {
    // Clears symbol by symbol under the labels of the seed's ticker contexts, while
    // FormingBarCleanup clears the run as a whole at the end.
    for (const ReplayTickerContext& context : in_.seed.ticker_contexts) clear_forming_symbol(in_.run_id, context.label);
  }
  boost::asio::awaitable<void> refresh_chart() override {
    if (in_.chart.refresh_cache_and_emit) co_await in_.chart.refresh_cache_and_emit(*runner_);
  }
  boost::asio::awaitable<void> advance_and_sync(zir::UtcDateTime at) override {
    // The cursor moves first, for the same reason as in after_delivery: new windows must land
    // after the finished edge.
    ++cursor_;
    co_await sync_interest(at);
  }

  boost::asio::awaitable<void> sync_interest(zir::UtcDateTime at) {
    const auto started = Clock::now();
    std::vector<zir::ReplayExecutionWindow> windows = co_await sync_replay_execution_interest(
        in_.run_id, in_.bundle, in_.resolution, *manager_, *armed_->handler, owners_, schedules_, at);
    // New windows are placed from the cursor on, so entries already played keep their place. The
    // timeline, and with it the event total, can therefore grow during playback.
    if (!windows.empty()) {
      try {
        (void)timeline_.insert_future_execution_windows(std::move(windows), cursor_, at);
      } catch (const std::exception& e) {
        throw AppError(e.what());
      }
    }
    profile_.add(ReplayLoopProfile::Phase::InterestSyncs, Clock::now() - started);
  }

  // --- Commands --------------------------------------------------------------

  boost::asio::awaitable<Served> serve(SessionControl control, bool waiting) {
    // The flag says whether the command broke into a wait. It decides the return value and also
    // limits what is allowed, since an event is then still pending.
    const Served after = waiting ? Served::StartOver : Served::GoOn;
    if (std::holds_alternative<PauseControl>(control)) {
      co_await set_paused(true);
      co_return after;
    }
    if (std::holds_alternative<ResumeControl>(control)) {
      // A wait only happens while not paused, so a resume arriving during one has nothing to
      // change.
      if (!waiting) co_await set_paused(false);
      co_return after;
    }
    if (std::holds_alternative<RebuildChartControl>(control) || std::holds_alternative<RefreshChartControl>(control)) {
      // Without a chart the command is dropped quietly. Otherwise the worker takes the snapshot
      // and the chart either rebuilds or refreshes from it.
      if (in_.chart.chart) {
        TakeSnapshot take{runner_};
        BarSnapshot snapshot = co_await worker_->call(std::move(take));
        if (std::holds_alternative<RebuildChartControl>(control)) {
          in_.chart.chart->rebuild(std::move(snapshot));
        } else {
          in_.chart.chart->refresh(std::move(snapshot));
        }
      }
      co_return after;
    }
    if (auto* change = std::get_if<SetAllocationControl>(&control)) {
      // A change of capital is refused during a wait, with a text reply and no effect on the run;
      // it is applied only between events or while paused.
      if (waiting) {
        (void)change->reply.send(std::string(kReplayAllocationDeferred));
        co_return after;
      }
      // Left in its default state when the job succeeds and replaced by the error text when it
      // throws, so the sender gets a reply in both cases and the replay goes on.
      ControlOutcome outcome;
      try {
        ChangeAllocation job{armed_, store_, change->capital};
        co_await worker_->call(std::move(job));
      } catch (const std::exception& e) {
        outcome = std::string(e.what());
      }
      (void)change->reply.send(std::move(outcome));
      co_return after;
    }
    // setup has already armed the run, so the request is answered with a fixed refusal instead of
    // being ignored, which would leave the sender waiting.
    if (auto* arm = std::get_if<ArmControl>(&control)) {
      (void)arm->reply.send(std::string(kReplayAlreadyArmed));
      co_return after;
    }
    if (auto* move = std::get_if<TightenStopControl>(&control)) {
      (void)move->reply.send(StopMoveOutcome(std::string(kReplayStopsFixed)));
      co_return after;
    }
    // Stop: the run recorded Interrupted (a failure changes nothing).
    try {
      // Whatever was not matched above ends up here. A new kind of SessionControl has to be
      // handled before this point, or it would end the run.
      RecordEnd end{store_, in_.run_id, false};
      co_await worker_->call(std::move(end));
    } catch (const std::exception& e) {
      log::warn("replay run could not be marked interrupted", {{"run_id", in_.run_id}, {"error", e.what()}});
    }
    co_return Served::Halted;
  }

  boost::asio::awaitable<void> set_paused(bool paused) {
    // The flag changes before the lock is awaited. A repeated command is not filtered out: it sets
    // the same status and announces it again.
    paused_ = paused;
    const LiveSessionStatus status = paused ? LiveSessionStatus::Paused : LiveSessionStatus::Running;
    {
      auto held = co_await in_.shared->status.lock();
      *held = status;
    }
    if (in_.app != nullptr) emit_session_status(*in_.app, in_.run_id, status, in_.seed.descriptor, std::nullopt);
  }

  // --- Events ----------------------------------------------------------------

  void emit_book_updated() {
    if (in_.app == nullptr) return;
    JsonValue payload = JsonValue::object();
    payload["run_id"] = in_.run_id;
    (void)in_.app->emit("broker-book-updated", payload);
  }

  void put_execution(JsonValue& out, const ReplayExecutionProgress& progress) const {
    // The four keys are written each time, with null for an absent watermark or reason, so
    // progress events keep one shape during playback and at completion.
    out["executionDataState"] = progress.state;
    out["activeLeaseCount"] = progress.active_lease_count;
    out["coverageWatermark"] = instant_or_null(progress.coverage_watermark);
    out["degradedReason"] = progress.degraded_reason ? JsonValue(*progress.degraded_reason) : JsonValue();
  }

  void emit_playback_progress(zir::UtcDateTime at, Clock::time_point now) {
    if (in_.app == nullptr) return;
    // With 250 of 1000 entries played in 0.5 s, this reports 25 percent and 500 events per second.
    // The clock runs from the start of playback, pauses included, and the tiny floor keeps the
    // division defined when no time has passed. The percentage can drop when windows are inserted.
    const double processed = static_cast<double>(cursor_);
    const double total = static_cast<double>(timeline_.entries.size());
    const double seconds = std::chrono::duration<double>(now - playback_start_).count();
    JsonValue out = JsonValue::object();
    out["runId"] = in_.run_id;
    out["datasetId"] = in_.bundle.manifest.dataset_id;
    out["marketTime"] = zir::format_rfc3339_utc(at);
    out["eventsProcessed"] = static_cast<std::uint64_t>(cursor_);
    out["eventsTotal"] = static_cast<std::uint64_t>(timeline_.entries.size());
    out["progressPct"] = processed / total * 100.0;
    out["effectiveEventsPerSecond"] = processed / std::max(seconds, 2.220446049250313e-16);
    out["fidelity"] = replay_.fidelity;
    out["speedRequested"] = replay_.speed;
    put_execution(out, replay_execution_progress(*manager_, in_.run_id));
    (void)in_.app->emit(kReplayProgressEvent, out);
  }

  boost::asio::awaitable<ReplayLoopOutcome> complete() {
    // The interest is closed at the last event's time. The current time is only a fallback, as
    // setup refuses an empty timeline and each played event sets previous_time_.
    const zir::UtcDateTime last = previous_time_.value_or(utc_now());
    const ReplayExecutionProgress finished = finish_replay_execution_interest(*manager_, owners_.owners, in_.run_id, last);
    std::string hash;
    try {
      // The closing order matters: the final state is written first, then the hash is taken from
      // the handler, so both describe the run after its last event.
      WriteCheckpoint write{armed_, store_, std::nullopt};
      co_await worker_->call(std::move(write));
      ResultHash result{armed_};
      hash = co_await worker_->call(std::move(result));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    if (in_.app != nullptr) {
      JsonValue out = JsonValue::object();
      out["runId"] = in_.run_id;
      out["datasetId"] = in_.bundle.manifest.dataset_id;
      out["marketTime"] = instant_or_null(previous_time_);
      out["eventsProcessed"] = static_cast<std::uint64_t>(timeline_.entries.size());
      out["eventsTotal"] = static_cast<std::uint64_t>(timeline_.entries.size());
      out["progressPct"] = 100.0;
      out["fidelity"] = replay_.fidelity;
      out["speedRequested"] = replay_.speed;
      out["resultHash"] = hash;
      out["state"] = "completed";
      put_execution(out, finished);
      (void)in_.app->emit(kReplayProgressEvent, out);
    }
    try {
      // A failed write here becomes an error outcome, whereas the stop command only logs one: a
      // run is reported as Completed only after its record says so.
      RecordEnd end{store_, in_.run_id, true};
      co_await worker_->call(std::move(end));
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
    co_return LiveSessionStatus::Completed;
  }

  ReplayLoopInputs in_;
  ReplaySessionDescriptor replay_;
  ReplaySpeed speed_ = ReplaySpeed::Max;
  std::shared_ptr<zir::LiveRunner> runner_;
  // Shared with the worker's jobs, each of which keeps its own pointer to it.
  std::shared_ptr<ArmedState> armed_;
  std::shared_ptr<const zir::LiveRunStateStore> store_;
  std::shared_ptr<SessionWorker> worker_;
  // Filled only after the run's record is open, so a setup that fails earlier does not clear the
  // run's forming bars.
  std::optional<FormingBarCleanup> cleanup_;
  zir::ReplayTimeline timeline_;
  // Index of the next entry to play. All entries before it are done, and new windows are inserted
  // from here on.
  std::size_t cursor_ = 0;
  bool paused_ = false;
  std::optional<zir::UtcDateTime> previous_time_;
  bool daily_ = false;
  // Filled only for daily charts; elsewhere it stays empty and is passed on as such.
  ReplaySessionSchedules schedules_;
  ReplayObservedSessionBars observed_;
  ReplayInterestState owners_;
  // Optional because its policies are keyed by the manifest's provider. setup fills it last, and
  // playback dereferences it without a check.
  std::optional<zir::ExecutionMarketDataManager> manager_;
  // Deliveries since the last checkpoint made by after_delivery.
  std::uint64_t deliveries_ = 0;
  Clock::time_point checkpoint_clock_{};
  Clock::time_point playback_start_{};
  Clock::time_point last_progress_{};
  ReplayLoopProfile profile_;
};

}  // namespace

boost::asio::awaitable<void> update_replay_preparation(App& app, std::string run_id, ReplayPreparationUpdate update) {
  auto& registry = live_sessions();
  // The write lock is kept through the emit, so the payload matches the state just applied. An
  // unknown run, a session of another kind and an update that apply refuses all end quietly,
  // without an event.
  auto held = co_await registry.lock.write();
  const auto found = registry.sessions.find(run_id);
  if (found == registry.sessions.end()) co_return;
  LiveStrategySession& session = *found->second;
  if (session.descriptor.session_kind != LiveSessionKind::ReplayChild) co_return;
  if (!session.preparation.apply(update)) co_return;
  JsonValue payload = JsonValue::object();
  payload["runId"] = run_id;
  payload["datasetId"] = session.descriptor.replay ? JsonValue(session.descriptor.replay->dataset_id) : JsonValue();
  payload["preparation"] = session.preparation.preparation ? to_json(*session.preparation.preparation) : JsonValue();
  (void)app.emit(kReplayProgressEvent, payload);
}

boost::asio::awaitable<void> set_replay_session_status(App& app, std::string run_id, LiveSessionStatus status) {
  // The shared state and a copy of the descriptor are taken under the registry lock, which is
  // released before the status lock is awaited. The shared pointer keeps the state alive even if
  // the session is unregistered in between.
  std::shared_ptr<SessionShared> shared;
  LiveSessionDescriptor descriptor;
  {
    auto& registry = live_sessions();
    auto held = co_await registry.lock.read();
    const auto found = registry.sessions.find(run_id);
    if (found == registry.sessions.end()) co_return;
    shared = found->second->shared;
    descriptor = found->second->descriptor;
  }
  {
    auto held = co_await shared->status.lock();
    *held = status;
  }
  emit_session_status(app, run_id, status, descriptor, std::nullopt);
}

boost::asio::awaitable<ReplayChildPreparation> prepare_grafyn_replay_child(ReplayChildSessionRequest request) {
  const auto blank = [](std::string_view text) { return codec::trim_unicode_white_space(text).empty(); };
  if (blank(request.parent_run_id)) throw AppError("replay parent_run_id is required");
  if (blank(request.child_run_id)) throw AppError("replay child_run_id is required");
  // The two ids key the same registry, so equal ids would make the child collide with its own
  // parent.
  if (request.child_run_id == request.parent_run_id) {
    throw AppError("replay child_run_id must differ from parent_run_id");
  }
  // Equal dates are allowed and mean a replay of a single session.
  if (request.end_session < request.start_session) {
    throw AppError("replay end_session " + zir::to_string(request.end_session) + " precedes start_session " +
                   zir::to_string(request.start_session));
  }
  ReplayChildPreparation out;
  ReplayChildSessionSeed& seed = out.seed;
  auto& registry = live_sessions();
  // The read lock is held while the parent is inspected and copied, so the session cannot be
  // removed meanwhile. The id check below is only an early answer: the lock is released before
  // registration, which checks again under the write lock.
  auto held = co_await registry.lock.read();
  if (registry.sessions.contains(request.child_run_id)) {
    throw AppError("replay child_run_id " + request.child_run_id + " is already in use");
  }
  const auto found = registry.sessions.find(request.parent_run_id);
  if (found == registry.sessions.end()) throw AppError("no live session with run_id=" + request.parent_run_id);
  const LiveStrategySession& parent = *found->second;
  if (parent.descriptor.session_kind == LiveSessionKind::ReplayChild) {
    throw AppError("nested replay child sessions are not supported");
  }
  {
    auto status = co_await parent.shared->status.lock();
    // Only these three states count as ended; a paused parent can still start a replay.
    if (*status == LiveSessionStatus::Halted || *status == LiveSessionStatus::Completed ||
        *status == LiveSessionStatus::Error) {
      throw AppError("replay parent session " + request.parent_run_id + " is terminal");
    }
  }
  if (!parent.chart) throw AppError("replay children require an open Grafyn strategy session");
  // A blank or missing override falls back to the parent's value, and a given one is trimmed. A
  // label of "  Alpha " becomes "Alpha" and, with the suffix added below, "Alpha · Replay".
  const auto chosen = [&](const std::optional<std::string>& wanted, const std::string& fallback) {
    return wanted && !blank(*wanted) ? std::string(codec::trim_unicode_white_space(*wanted)) : fallback;
  };
  seed.workspace = chosen(request.workspace, parent.workspace);
  seed.project = chosen(request.project, parent.project);
  seed.label = chosen(request.label, parent.label) + " \u00b7 Replay";
  if (!replay_provider_matches_connector(request.provider, parent.provider)) {
    throw AppError("replay market data must come from the open chart's provider (chart " + parent.provider +
                   ", requested " + std::string(display_name(request.provider)) +
                   "); reopen the chart on the selected data provider first");
  }
  const GrafynChart& chart = *parent.chart;
  seed.run_id = request.child_run_id;
  seed.provider = parent.provider;
  seed.script_ref = parent.script_ref;
  seed.tickers = parent.tickers;
  seed.active_symbol = chart.active_symbol();
  seed.bar_size = chart.bar_size;
  seed.rth_only = chart.use_rth;
  // The repair works on text for the child; the parent's chart is reached through a const
  // reference and keeps its script.
  auto [script, repaired] = repair_replay_script_predicates(chart.strategy_script);
  if (repaired > 0) {
    log::warn("replay repaired legacy always-true StrFind(Name(), ...) symbol selector",
              {{"parent_run_id", request.parent_run_id}, {"repaired_predicates", repaired}});
  }
  seed.chart_script = std::move(script);
  seed.ticker_contexts = replay_ticker_contexts(chart.symbols);
  out.parent_chart = parent.chart;
  // From here on only the request is used. The parent and chart references rely on the lock and
  // must not be read below this line.
  held.unlock();
  seed.descriptor.session_kind = LiveSessionKind::ReplayChild;
  ReplaySessionDescriptor replay;
  replay.parent_run_id = request.parent_run_id;
  replay.dataset_id = request.dataset_id;
  replay.provider = std::string(wire_text(request.provider));
  replay.broker = std::string(wire_text(request.broker));
  replay.source = std::string(wire_text(request.source));
  replay.fidelity = std::string(wire_text(request.fidelity));
  replay.start_session = zir::to_string(request.start_session);
  replay.end_session = zir::to_string(request.end_session);
  replay.speed = std::string(wire_text(request.speed));
  seed.descriptor.replay = std::move(replay);
  seed.honor_script_trade_timing = request.honor_script_trade_timing;
  seed.allow_estimated_same_day_moc = request.allow_estimated_same_day_moc;
  co_return out;
}

boost::asio::awaitable<void> register_replay_child_session(std::unique_ptr<LiveStrategySession> session) {
  if (session->descriptor.session_kind != LiveSessionKind::ReplayChild) {
    throw AppError("replay child registration requires session_kind=replay_child");
  }
  auto& registry = live_sessions();
  auto held = co_await registry.lock.write();
  // Checked under the write lock that also covers the insert, so two registrations of one id
  // cannot both succeed.
  if (registry.sessions.contains(session->run_id)) {
    throw AppError("replay child run_id " + session->run_id + " is already registered");
  }
  // The id is copied out first, because the session that holds it is moved in the same call.
  std::string run_id = session->run_id;
  registry.sessions.emplace(std::move(run_id), std::move(session));
}

// Owns the loop for the whole replay and maps its end to an outcome: a status when it ran to an
// end, or the message of an AppError as text. The loop is destroyed with this frame, which also
// clears the forming bars.
boost::asio::awaitable<ReplayLoopOutcome> run_replay_bundle_child_loop(ReplayLoopInputs inputs) {
  ReplayLoop loop(std::move(inputs));
  try {
    co_return co_await loop.run();
  } catch (const AppError& e) {
    co_return std::string(e.what());
  }
}

// Turns the market time between two events into a wall-clock wait. The gap is capped at one second
// before the speed is applied, so an overnight break costs 1 s at x1 rather than hours. A 60 s gap
// at x10 gives 100 ms, and 250 ms at x100 gives 2.5 ms. Equal or backward times give no wait.
std::optional<std::chrono::nanoseconds> replay_presentation_delay(zir::UtcDateTime previous, zir::UtcDateTime next,
                                                                  ReplaySpeed speed) noexcept {
  double factor = 0;
  switch (speed) {
    case ReplaySpeed::X1: factor = 1; break;
    case ReplaySpeed::X10: factor = 10; break;
    case ReplaySpeed::X100: factor = 100; break;
    case ReplaySpeed::X1000: factor = 1000; break;
    case ReplaySpeed::Max: return std::nullopt;
  }
  const auto gap = next - previous;
  if (gap <= std::chrono::nanoseconds::zero()) return std::nullopt;
  const double seconds = std::chrono::duration<double>(std::min<std::chrono::nanoseconds>(gap, std::chrono::seconds(1))).count();
  const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds / factor * 1e9)));
  // Rounding can reach zero: a 400 ns gap at x1000 is 0.4 ns and becomes 0, which is returned as
  // no wait instead of an empty timer.
  if (delay <= std::chrono::nanoseconds::zero()) return std::nullopt;
  return delay;
}

// Matches the exact lower-case words only; "X10" or "10" gives nothing, and the caller picks the
// fallback.
std::optional<ReplaySpeed> parse_replay_speed(std::string_view text) noexcept {
  if (text == "x1") return ReplaySpeed::X1;
  if (text == "x10") return ReplaySpeed::X10;
  if (text == "x100") return ReplaySpeed::X100;
  if (text == "x1000") return ReplaySpeed::X1000;
  if (text == "max") return ReplaySpeed::Max;
  return std::nullopt;
}

boost::asio::awaitable<void> pause_replay_on_risk_halt(App& app, std::string_view run_id,
                                                       const LiveSessionDescriptor& descriptor,
                                                       SessionShared& shared, bool& paused) {
  // A replay that is already paused is left alone, so a second halt does not announce the pause
  // again. The paused flag belongs to the caller and, like the run id view, must outlive this
  // coroutine.
  if (paused) co_return;
  paused = true;
  {
    auto held = co_await shared.status.lock();
    *held = LiveSessionStatus::Paused;
  }
  emit_session_status(app, run_id, LiveSessionStatus::Paused, descriptor, std::nullopt);
  log::info("replay auto-paused after a risk-gate halt (e.g. max_loss breached); orders/trades/positions/equity are preserved",
            {{"run_id", run_id}});
}

}  // namespace quenlor::app
