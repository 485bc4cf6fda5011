/*
 * Runs one chart session as a coroutine, from seeding a LiveRunner to the end of its live loop.
 * MonitorTask::run drives the stages and its fields carry the state between them: prepare loads
 * history and publishes the first payloads, then the feeds must deliver data before hand_over
 * gives everything to run_supervised_loop. Daily charts with a feed subscribe before history is
 * loaded, other timeframes after the first payloads. A stage that fails reports the error, closes
 * the subscriptions made so far and goes on answering controls. Without a feed the session stays a
 * chart that answers controls but refuses to trade.
 */
#include "app/live/monitor/monitor_task.h"

#include <algorithm>
#include <exception>
#include <random>
#include <stop_token>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/live/monitor/blocking_all.h"
#include "app/live/monitor/chart_refresh.h"
#include "app/live/monitor/preparation_failure.h"
#include "app/live/monitor/seeding/runner_seeding.h"
#include "app/live/monitor/series_cache.h"
#include "app/live/supervisor/armed_state.h"
#include "app/live/supervisor/blocking_within.h"
#include "app/live/supervisor/inert_controls.h"
#include "app/live/supervisor/session_registry.h"
#include "app/live/supervisor/session_worker.h"
#include "app/live/supervisor/supervised_loop.h"
#include "app/live/supervisor/swing_edges.h"
#include "app/live/supervisor/swing_runtime.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "common/log/log.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/live/live_feed.h"
#include "zir/live_state/run_state_store.h"
#include "zir/liverun/live_runner.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app {
namespace monitor_task_detail {

using codec::JsonValue;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// The pause between the two attempts that MonitorTask::subscribe makes for a ticker.
constexpr auto kRetryPause = std::chrono::milliseconds(400);
// The longest gap between two readiness checks while waiting for first data; a control arriving
// earlier brings the next check forward.
constexpr auto kReadinessPeriod = std::chrono::milliseconds(250);
constexpr auto kMirrorPeriod = std::chrono::seconds(2);
constexpr std::string_view kWaitingForData = "Grafyn is waiting for its first verified market-data observation";
constexpr std::string_view kSwingNeedsBroker =
    "swing live requires a broker data provider; the connected twslink or futulink has not attached to this Grafyn "
    "yet";

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

zir::UtcDateTime system_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// --- Blocking calls (named types: a coroutine frame holds them) -----------------

struct SyncTime {
  std::shared_ptr<zir::DataProvider> provider;
  // Dereferences the feed unchecked, as Subscribe does, so callers must have seen has_feed()
  // return true.
  zir::UtcDateTime operator()() const { return provider->as_live_feed()->sync_time(); }
};

struct Subscribe {
  std::shared_ptr<zir::DataProvider> provider;
  zir::DataRequest request;
  // Passed straight through to the feed: true for the minute subscriptions of a daily chart, false
  // for intraday ones.
  bool live_source = false;
  zir::LiveSubscription operator()() const {
    return provider->as_live_feed()->subscribe_with_live_source(request, live_source);
  }
};

struct Unsubscribe {
  std::shared_ptr<zir::DataProvider> provider;
  std::vector<zir::LiveSubscriptionKey> keys;
  std::string reason;
  void operator()() const {
    // Checks the feed itself, so a provider without one makes this a no-op.
    if (zir::DataFeed* feed = provider->as_live_feed()) unsubscribe_subscriptions(*feed, keys, reason);
  }
};

// One symbol's completed history, its failure as the result's text.
struct FetchHistory {
  std::shared_ptr<zir::DataProvider> provider;
  zir::DataRequest request;
  std::string live_ticker;
  std::string history_provider;
  HistoryResult operator()() const {
    const std::string history_ticker = request.ticker.to_string();
    zir::SharedTickerData data;
    // Fetching and decoding have separate try blocks so that the log tells which one failed. Both
    // return the error text instead of throwing, so one symbol's failure doesn't discard the
    // results of the others.
    try {
      data = provider->get_ticker_data(request);
    } catch (const std::exception& e) {
      log::warn("Grafyn completed-history warmup failed", {{"live_ticker", live_ticker},
                                                            {"history_ticker", history_ticker},
                                                            {"history_provider", history_provider},
                                                            {"error", e.what()}});
      return std::string(e.what());
    }
    try {
      // A null series becomes a failure text through the handler below. A series without bars is
      // no error at this point and comes back as an empty list.
      if (!data) throw std::runtime_error("the provider returned no series");
      return zir::ticker_data_to_bars(*data);
    } catch (const std::exception& e) {
      log::warn("Grafyn completed-history decode failed", {{"live_ticker", live_ticker},
                                                            {"history_ticker", history_ticker},
                                                            {"history_provider", history_provider},
                                                            {"error", e.what()}});
      return std::string(e.what());
    }
  }
};

// One symbol's first payload.
struct BuildInitial {
  std::shared_ptr<const GrafynChart> chart;
  std::shared_ptr<zir::DataProvider> provider;
  zir::Ticker ticker;
  std::string label;
  zir::UtcDateTime start;
  zir::UtcDateTime end;
  std::optional<JsonValue> operator()() const {
    try {
      // Copied once at the start of the job, so a script set while the payload is being built
      // doesn't affect it.
      const GrafynChartScript script = chart->chart_script();
      if (chart->builder) {
        return chart->builder(ticker, script, provider, chart->strategy_script, label, start, end, chart->bar_size);
      }
      return build_symbol_chart_payload(ticker, script, provider, chart->strategy_script, label, start, end,
                                        chart->bar_size);
    } catch (const std::exception& e) {
      log::warn("grafyn initial chart payload failed", {{"symbol", label}, {"error", e.what()}});
      // A failed build is only logged here; check_payloads later finds that the label is missing
      // from the cache and ends the preparation.
      return std::nullopt;
    }
  }
};

// Writes the run's end to the state store: interrupted if the loop failed, otherwise completed. A
// store error is logged and dropped, so it can't disturb the worker that runs this job.
struct RecordRunEnd {
  std::string run_id;
  bool failed = false;
  void operator()() const {
    try {
      const zir::LiveRunStateStore store(zir::LiveRunStateStore::default_path());
      if (failed) {
        (void)store.record_interrupted(run_id);
      } else {
        (void)store.record_completed(run_id);
      }
    } catch (const std::exception& e) {
      log::warn("grafyn monitor " + run_id + " end could not be recorded: " + e.what());
    }
  }
};

// A call to the feed or the history provider within the limit; its
// overrun as "{operation} timed out after N seconds".
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> bounded(App& app, F job, std::chrono::seconds limit,
                                                        const char* operation) {
  // Only the overrun is translated; other exceptions from the job pass through unchanged. With
  // operation "subscribe" and a limit of 30 seconds the text is "subscribe timed out after 30
  // seconds". Callers can then treat an overrun like any other std::exception.
  try {
    co_return co_await blocking_within(app, std::move(job), limit, operation);
  } catch (const BrokerCallTimedOut& e) {
    throw std::runtime_error(std::string(operation) + " timed out after " + std::to_string(e.limit.count()) +
                             " seconds");
  }
}

// --- Waiting on the controls and a timer ----------------------------------------

struct Waited {
  bool timer = false;
  std::optional<SessionControl> control;  // none with !timer: the channel ended
};

std::size_t coin() {
  // One generator per thread, so drawing needs no lock.
  thread_local std::minstd_rand generator(std::random_device{}());
  return std::uniform_int_distribution<std::size_t>(0, 1)(generator);
}

boost::asio::awaitable<void> sleep_until(Clock::time_point at) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, at);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// The next control, or the timer at `at`, whichever comes first; both ready
// at once: either, at random.
boost::asio::awaitable<Waited> next_control_or(ControlReceiver& controls, Clock::time_point at) {
  // Without the draw, one side would win whenever both are ready: a busy control channel could
  // hold off the timer, or an overdue timer the controls. Half the calls look at the timer first,
  // the others at the queue.
  const bool timer_first = coin() == 0;
  if (timer_first && Clock::now() >= at) co_return Waited{true, std::nullopt};
  // Takes a control that is already queued without suspending. The timer is tested again below for
  // the calls that looked at the queue first.
  if (std::optional<SessionControl> queued = controls.try_recv()) co_return Waited{false, std::move(queued)};
  if (Clock::now() >= at) co_return Waited{true, std::nullopt};
  // Whichever finishes first cancels the other. Index 1 is the timer; index 0 holds the control,
  // or none if the channel has ended.
  auto first = co_await (controls.recv() || sleep_until(at));
  if (first.index() == 1) co_return Waited{true, std::nullopt};
  co_return Waited{false, std::get<0>(std::move(first))};
}

// The controls a session answers while it waits for its first data: false
// when the wait ends (Stop).
bool answer_while_waiting(App& app, const std::string& session_id, const std::shared_ptr<GrafynChart>& chart,
                          const zir::LiveRunner& runner, SessionControl& control) {
  // Stop is the only control that ends the wait. Arm, allocation and stop-tightening requests each
  // get a refusal, so their senders aren't left waiting for a reply, while rebuild and refresh
  // work already because the runner holds history.
  if (std::holds_alternative<StopControl>(control)) return false;
  if (std::holds_alternative<RebuildChartControl>(control)) {
    spawn_chart_rebuild(app, session_id, chart, runner);
  } else if (std::holds_alternative<RefreshChartControl>(control)) {
    spawn_chart_refresh(app, session_id, chart, runner);
  } else if (auto* arm = std::get_if<ArmControl>(&control)) {
    // Let go before the refusal is sent, so that the requester doesn't read the answer while this
    // control still holds the armed state.
    arm->armed_state.reset();
    (void)arm->reply.send(std::string(kWaitingForData));
  } else if (auto* change = std::get_if<SetAllocationControl>(&control)) {
    (void)change->reply.send(std::string(kSessionNotArmed));
  } else if (auto* move = std::get_if<TightenStopControl>(&control)) {
    (void)move->reply.send(std::string(kSessionNotArmed));
  }
  return true;  // Pause and Resume: ignored
}

// Each feed asked once without waiting: true when all delivered data; the
// first failure's text thrown.
bool all_ready_now(std::vector<zir::LiveSynchronizer>& synchronizers) {
  // The stop is requested in advance, so wait_until_ready reports the present state instead of
  // blocking the coroutine's thread.
  std::stop_source asked;
  asked.request_stop();
  bool ready = true;
  for (zir::LiveSynchronizer& synchronizer : synchronizers) {
    // The loop goes on after a feed that isn't ready, so a later feed's failure still surfaces.
    // With the first of three feeds quiet and the third broken, this pass throws instead of
    // returning false.
    if (!synchronizer.wait_until_ready(asked.get_token())) ready = false;
  }
  return ready;
}

// Stopped also covers a control channel that has ended. Failed comes with the feed's error text,
// which wait_for_grafyn_streams returns through its reference parameter.
enum class Readiness { Ready, Stopped, Failed };

// --- The task -----------------------------------------------------------------

struct MonitorTask {
  GrafynMonitorInputs in;
  Clock::time_point started = Clock::now();
  std::vector<GrafynSymbol> pairs;
  // Same order as `pairs` and, once prepare has compared the sizes, matched by index with
  // in.history_tickers.
  std::vector<zir::Ticker> live_tickers;
  zir::BarSize timeframe;
  std::shared_ptr<zir::LiveRunner> runner;
  // Set only for a daily chart with a feed. Later stages test it to choose the daily path, and
  // hand_over moves it into the loop.
  std::optional<SwingLiveRuntime> swing;
  std::optional<zir::UtcDateTime> watermark;
  // Grows together with `synchronizers`, one entry each per successful subscription. The keys are
  // copied into the loop while the synchronizers are moved, and unsubscribe needs only the keys.
  std::vector<zir::LiveSubscriptionKey> keys;
  std::vector<zir::LiveSynchronizer> synchronizers;

  App& app() { return *in.app; }
  async::BlockingPool& pool() { return in.app->runtime().blocking(); }
  bool has_feed() const { return in.runtime_data_provider && in.runtime_data_provider->as_live_feed() != nullptr; }

  boost::asio::awaitable<void> fail(std::string message) {
    co_await fail_grafyn_preparation(app(), in.session_id, std::move(message), *in.chart, in.shared->status,
                                     in.descriptor);
  }

  // Does nothing without a feed or a subscription, so exits can call it without knowing how far
  // the start got. A failure is only logged, because the session is already ending and the
  // original error matters more.
  boost::asio::awaitable<void> unsubscribe(std::string reason) {
    if (!has_feed() || keys.empty()) co_return;
    try {
      Unsubscribe release{in.runtime_data_provider, keys, std::move(reason)};
      co_await bounded(app(), std::move(release), in.call_limit, "unsubscribe");
    } catch (const std::exception& e) {
      log::warn("live subscription cleanup failed", {{"run_id", in.session_id}, {"error", e.what()}});
    }
  }

  // Exits A, B and C: the report, the subscriptions made so far closed
  // (with `reason`), the controls answered with the message.
  boost::asio::awaitable<void> end_with(std::string message, std::optional<std::string> reason) {
    // The failure is reported before the cleanup, which may take up to the call limit. `message`
    // is copied here because the drain needs it again. The drain takes the control channel away,
    // so callers must return afterwards without reading in.controls. An absent `reason` means
    // nothing has been subscribed yet.
    co_await fail(message);
    if (reason) co_await unsubscribe(*reason);
    co_await drain_inert_controls(std::move(in.controls), std::move(message));
  }

  // The status lock is awaited rather than blocked on, and is held just for the assignment.
  boost::asio::awaitable<void> set_status(LiveSessionStatus status) {
    auto held = co_await in.shared->status.lock();
    *held = status;
  }

  // Falls back to the machine's clock when the provider can't answer in time, so a failed time
  // call doesn't stop the session. `failure_log` chooses the wording of the warning and nothing
  // else.
  boost::asio::awaitable<zir::UtcDateTime> provider_time(const char* failure_log) {
    try {
      SyncTime sync{in.runtime_data_provider};
      co_return co_await bounded(app(), std::move(sync), in.call_limit, "sync_time");
    } catch (const std::exception& e) {
      if (std::string_view(failure_log) == "daily") {
        log::warn("daily monitor sync_time failed; using system UTC",
                  {{"session_id", in.session_id}, {"error", e.what()}});
      } else {
        log::warn(std::string("grafyn monitor sync_time failed (") + e.what() + "); using system UTC");
      }
    }
    co_return system_now();
  }

  // One subscription, retried once after 400 ms; the failure's text.
  boost::asio::awaitable<std::optional<std::string>> subscribe(zir::DataRequest request, bool live_source) {
    std::string error;
    // Two attempts at most. `error` keeps the latest failure, so if the first fails with X and the
    // second with Y, the caller gets the ticker followed by ": Y" and X appears only in the log.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) {
        if (live_source) {
          log::warn("daily monitor subscribe failed; retry once",
                    {{"ticker", request.ticker.to_string()}, {"error", error}});
        } else {
          log::warn("grafyn monitor subscribe failed for " + request.ticker.to_string() + " (" + error +
                    "); retry once");
        }
        co_await session_sleep(kRetryPause);
      }
      try {
        // Built anew for each attempt, because the call is moved into bounded and can't be used
        // again.
        Subscribe call{in.runtime_data_provider, request, live_source};
        zir::LiveSubscription subscription = co_await bounded(app(), std::move(call), in.call_limit, "subscribe");
        // Both lists are extended only after the call has succeeded, which lets callers compare
        // synchronizers.size() with the number of tickers to see whether all subscriptions stand.
        keys.push_back(subscription.key);
        synchronizers.push_back(std::move(*subscription.synchronizer));
        co_return std::nullopt;
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    co_return request.ticker.to_string() + ": " + error;
  }

  // Start and end are both `now`: the request asks for no past bars, which come from warm_up
  // through the history provider.
  zir::DataRequest live_request(const zir::Ticker& ticker, zir::UtcDateTime now, zir::BarSize size) const {
    return zir::DataRequest{ticker, now, now, size, zir::AdjustType::Split, in.use_rth,
                            zir::get_contract_timezone(ticker)};
  }

  // --- Preparation ---

  // Steps up to the first series; false when the task ended at an exit.
  boost::asio::awaitable<bool> prepare() {
    pairs = in.chart->symbols;
    timeframe = in.chart->bar_size;
    for (const auto& [ticker, label] : pairs) live_tickers.push_back(ticker);
    // warm_up indexes history_tickers by symbol position, so unequal lengths would read past the
    // end or pair the wrong series. Nothing is subscribed yet, hence no unsubscribe reason.
    if (in.history_tickers.size() != live_tickers.size()) {
      co_await end_with("Grafyn history/live ticker mapping mismatch: " + std::to_string(in.history_tickers.size()) +
                            " history ticker(s) for " + std::to_string(live_tickers.size()) + " live ticker(s)",
                        std::nullopt);
      co_return false;
    }
    runner = std::make_shared<zir::LiveRunner>(live_tickers, in.chart->strategy_script, timeframe,
                                               zir::ExecutionMode::PaperLive);
    const std::string context = "Grafyn monitor " + in.session_id;
    // Corporate actions and reference series go into the runner before any warm-up bars do, and
    // before the first snapshot is charted.
    co_await seed_runner_corporate_actions(pool(), *runner, live_tickers, in.history_start, in.history_end, context);
    ReferenceSeeding references{in.chart->strategy_script, live_tickers,    in.chart->labels(),
                                in.runtime_data_provider,  in.provider,     in.history_start,
                                in.history_end,            timeframe,       in.use_rth,
                                context};
    co_await seed_runner_reference_series(pool(), *runner, std::move(references));

    // (No co_await inside a condition: g++ 12 destroys its temporaries twice.)
    if (timeframe.kind() == zir::BarSize::Kind::Daily && has_feed()) {
      // Subscribes before history is fetched, so that live data is already arriving while warm_up
      // runs and the watermark is fixed before the bootstrap that needs it.
      const bool swinging = co_await start_swing();
      if (!swinging) co_return false;
    }
    const bool warmed = co_await warm_up();
    if (!warmed) co_return false;
    co_await initial_payloads();
    const bool complete = co_await check_payloads();
    co_return complete;
  }

  boost::asio::awaitable<bool> start_swing() {
    const zir::UtcDateTime now = co_await provider_time("daily");
    const std::chrono::nanoseconds period = in.runtime_data_provider->as_live_feed()->native_subdaily_period();
    // Carries the error out of the handler, since C++ forbids co_await inside a catch block and
    // end_with has to be awaited.
    std::optional<std::string> unresolved;
    try {
      // The last argument tells whether the feed's native period is shorter than a minute: 5
      // seconds gives true, exactly 60 seconds gives false.
      swing.emplace(co_await resolve_swing_runtime(pool(), live_tickers, 0, now, period < std::chrono::seconds(60)));
    } catch (const std::exception& e) {
      unresolved = e.what();
    }
    if (unresolved) {
      co_await end_with(std::move(*unresolved), std::nullopt);
      co_return false;
    }
    std::vector<std::string> failures;
    for (const zir::Ticker& ticker : live_tickers) {
      // Asks for one-minute bars although the chart is daily, because the day's bar is formed from
      // finer data. A failed ticker doesn't stop the loop, so the final message can list every
      // failure.
      std::optional<std::string> failure = co_await subscribe(live_request(ticker, now, zir::BarSize::Kind::Minute1), true);
      if (failure) failures.push_back(std::move(*failure));
    }
    // All or nothing: with two of three tickers subscribed the session ends and the two are
    // released again.
    if (synchronizers.size() < live_tickers.size()) {
      co_await end_with("swing live requires a provider-native sub-daily subscription for every ticker (subscribed " +
                            std::to_string(synchronizers.size()) + "/" + std::to_string(live_tickers.size()) +
                            "): " + join(failures, "; "),
                        std::string("daily Grafyn startup rollback"));
      co_return false;
    }
    const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(period).count();
    // The period is cut to whole seconds, so 5.7 becomes 5 and half a second becomes 0. The clamp
    // comes before the unsigned cast, where a negative value would turn into a huge one.
    watermark = native_subdaily_watermark(swing->clock.now(), static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)));
    log::info("Grafyn live broker subscriptions ready", {{"session_id", in.session_id},
                                                          {"provider", in.provider},
                                                          {"subscriptions", synchronizers.size()},
                                                          {"elapsed_ms", elapsed_ms(started)}});
    co_return true;
  }

  boost::asio::awaitable<bool> warm_up() {
    const auto warmup_started = Clock::now();
    std::vector<FetchHistory> fetches;
    // One fetch per symbol, in symbol order; the code below reads results[i] as the history of
    // pairs[i].
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const zir::Ticker& history_ticker = in.history_tickers[i];
      fetches.push_back(FetchHistory{in.history_data_provider,
                                     zir::DataRequest{history_ticker, in.history_start, in.history_end, timeframe,
                                                      zir::AdjustType::Split, in.use_rth,
                                                      zir::get_contract_timezone(history_ticker)},
                                     pairs[i].first.to_string(), in.history_provider});
    }
    std::vector<HistoryResult> results = co_await run_all_blocking(pool(), std::move(fetches));
    std::size_t loaded = 0;
    for (const HistoryResult& result : results) {
      // Counted for the log only: a failure text and an empty series both count as not loaded.
      if (const auto* bars = std::get_if<std::vector<zir::Bar>>(&result); bars && !bars->empty()) ++loaded;
    }
    log::info("Grafyn completed-history warmup finished", {{"session_id", in.session_id},
                                                            {"history_provider", in.history_provider},
                                                            {"tickers", in.history_tickers.size()},
                                                            {"loaded", loaded},
                                                            {"elapsed_ms", elapsed_ms(warmup_started)}});
    // Must come before the seeding loop, which takes each result as a list of bars: std::get would
    // throw on one that holds a failure text.
    if (std::optional<std::string> failure = grafyn_history_failure(results, pairs, in.history_provider)) {
      co_await end_with(std::move(*failure), std::string("Grafyn history failure rollback"));
      co_return false;
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      std::vector<zir::Bar> bars = std::get<std::vector<zir::Bar>>(std::move(results[i]));
      const zir::Ticker& ticker = pairs[i].first;
      // An intraday chart takes the whole history, since it has no accumulator forming the current
      // bar.
      if (!swing) {
        runner->seed_warmup(ticker, std::move(bars));
        continue;
      }
      const auto accumulator = swing->accumulators.find(ticker);
      if (accumulator == swing->accumulators.end()) {
        log::error("swing runtime is missing an accumulator", {{"ticker", ticker.to_string()}});
        continue;
      }
      // The day being formed stays with the accumulator.
      const zir::UtcDateTime day_start = accumulator->second.resolved().canonical_daily_timestamp;
      // Keeping such a bar would put the current day in the runner twice, once from history and
      // once from the accumulator. If day_start is Tuesday's timestamp, Monday's bar stays and
      // Tuesday's is dropped.
      std::erase_if(bars, [&](const zir::Bar& bar) { return bar.t >= day_start; });
      runner->seed_warmup(ticker, std::move(bars));
    }
    if (swing && watermark) {
      const auto bootstrap_started = Clock::now();
      try {
        // Runs after seeding and covers the part of the day up to the watermark. A failure here
        // doesn't end the session: the chart goes on, but edge orders stay ineligible.
        const zir::BarQualityMetadata quality = co_await bootstrap_swing_runtime(
            pool(), live_tickers, in.runtime_data_provider, *swing, *watermark, in.use_rth);
        log::info("Grafyn daily swing bootstrap completed", {{"session_id", in.session_id},
                                                             {"venue", zir::to_string(swing->venue)},
                                                             {"realization", zir::to_string(swing->realization)},
                                                             {"quality", codec::to_json_value(quality).dump()},
                                                             {"elapsed_ms", elapsed_ms(bootstrap_started)}});
      } catch (const std::exception& e) {
        log::warn("Grafyn daily swing bootstrap failed; edge orders remain ineligible",
                  {{"session_id", in.session_id}, {"error", e.what()}});
      }
    }
    co_return true;
  }

  boost::asio::awaitable<void> initial_payloads() {
    const BarSnapshot snapshot = runner->analysis_snapshot();
    std::shared_ptr<zir::DataProvider> provider;
    try {
      // If this throws, `provider` stays null and the builds are skipped; check_payloads then
      // decides whether the session can continue.
      provider = zir::in_memory_provider_from_bars(snapshot, timeframe, zir::AdjustType::Split);
    } catch (const std::exception& e) {
      log::warn("grafyn initial chart provider build failed for " + in.session_id + ": " + e.what());
    }
    if (provider) {
      std::vector<BuildInitial> builds;
      for (const auto& [ticker, label] : pairs) {
        const auto bars = snapshot.find(ticker);
        // A symbol without bars or without a chart window gets no build. It isn't reported here,
        // but its label will be missing from the cache.
        if (bars == snapshot.end()) continue;
        const auto window = chart_window_of(bars->second);
        if (!window) continue;
        builds.push_back(BuildInitial{in.chart, provider, ticker, label, window->first, window->second});
      }
      std::vector<std::string> labels;
      // Copied before `builds` is moved away, so that payload i can still be matched with its
      // label.
      for (const BuildInitial& build : builds) labels.push_back(build.label);
      std::vector<std::optional<JsonValue>> payloads = co_await run_all_blocking(pool(), std::move(builds));
      // Taken only after the builds have been awaited. A std::mutex must be unlocked by the thread
      // that locked it, and a coroutine may resume on another one.
      std::lock_guard held(in.chart->payload_mutex);
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (payloads[i]) in.chart->payload_cache.insert_or_assign(labels[i], std::move(*payloads[i]));
      }
    }
    std::optional<LabelledPayload> forming;
    if (swing) forming = update_forming_daily_chart_cache(in.session_id, *in.chart, *swing);
    // Read before payload_mutex is taken, so the lock behind the active symbol and the payload
    // lock are never nested here.
    const std::string active = in.chart->active_symbol();
    std::optional<LabelledPayload> first;
    {
      std::lock_guard held(in.chart->payload_mutex);
      // The payload is chosen under the lock but emitted after it is released, so other users of
      // the cache don't wait for the event.
      first = initial_chart_payload(std::move(forming), active, in.chart->payload_cache);
    }
    if (first) {
      (void)app().emit(kGrafynSeriesEvent,
                       grafyn_series_payload(in.session_id, first->first, *in.chart, false, std::move(first->second)));
    }
  }

  boost::asio::awaitable<bool> check_payloads() {
    const auto checked = Clock::now();
    std::vector<std::string> missing;
    {
      // The inner block releases the mutex before end_with is awaited below.
      std::lock_guard held(in.chart->payload_mutex);
      for (const auto& [ticker, label] : pairs) {
        // Every symbol needs a payload, not just the active one: with two symbols of which one
        // failed to build, the session ends and names that one.
        if (!in.chart->payload_cache.contains(label)) missing.push_back(label);
      }
    }
    if (!missing.empty()) {
      co_await end_with("Grafyn could not prepare chart data for " + join(missing, ", "),
                        std::string("Grafyn chart preparation failure"));
      co_return false;
    }
    log::info("Grafyn initial chart payloads ready",
              {{"session_id", in.session_id}, {"tickers", live_tickers.size()}, {"elapsed_ms", elapsed_ms(checked)}});
    co_return true;
  }

  // --- Attachment ---

  boost::asio::awaitable<void> inert() {
    const bool daily = timeframe.kind() == zir::BarSize::Kind::Daily;
    const std::string reason = daily ? std::string(kSwingNeedsBroker) : std::string("session has no live feed");
    // The stored status changes before the event goes out, so a listener that reacts by reading it
    // finds Running.
    co_await set_status(LiveSessionStatus::Running);
    emit_session_status(app(), in.session_id, LiveSessionStatus::Running, in.descriptor, std::nullopt);
    if (daily) {
      // Both drains take in.controls by reference and return on a control they don't handle or
      // when the channel ends. Only the daily one also keeps refreshing the bar being formed.
      co_await drain_inert_controls_mirroring_forming_bar(app(), in.session_id, in.chart, runner, in.controls, reason);
    } else {
      co_await drain_static_chart_controls(app(), in.session_id, in.chart, runner, in.controls, reason);
    }
    co_await set_status(LiveSessionStatus::Halted);
    JsonValue closing = JsonValue::object();
    closing["run_id"] = in.session_id;
    closing["status"] = std::string(status_json(LiveSessionStatus::Halted));
    (void)app().emit(kLiveSessionStatusEvent, closing);
  }

  boost::asio::awaitable<bool> subscribe_intraday() {
    const zir::UtcDateTime now = co_await provider_time("intraday");
    std::vector<std::string> failures;
    // Tries every ticker even after a failure, so the message can name them all, for example "(1/3
    // ready)" followed by two errors.
    for (const zir::Ticker& ticker : live_tickers) {
      std::optional<std::string> failure = co_await subscribe(live_request(ticker, now, timeframe), false);
      if (failure) failures.push_back(std::move(*failure));
    }
    if (synchronizers.size() >= live_tickers.size()) co_return true;
    const std::string message = "Grafyn live subscription failed (" + std::to_string(synchronizers.size()) + "/" +
                                std::to_string(live_tickers.size()) + " ready): " + join(failures, "; ");
    co_await fail(message);
    // Releases the tickers that did succeed, so a partial start leaves no subscription running
    // while the controls are drained.
    co_await unsubscribe("Grafyn partial subscription rollback");
    co_await drain_inert_controls(std::move(in.controls), message);
    co_return false;
  }

  // Until every feed has delivered data, a Stop, or a feed's failure (its
  // text in `failure`).
  boost::asio::awaitable<Readiness> wait_for_grafyn_streams(std::string& failure) {
    // Lets market_wait_reason explain the missing data to the user. The loop leaves by `break`
    // rather than by returning, so that each outcome passes the line that clears the flag.
    in.chart->market_wait.store(true);
    Readiness outcome = Readiness::Stopped;
    for (;;) {
      try {
        if (all_ready_now(synchronizers)) {
          outcome = Readiness::Ready;
          break;
        }
      } catch (const std::exception& e) {
        failure = zir::live_failure_text(e);
        outcome = Readiness::Failed;
        break;
      }
      // The deadline is counted afresh on each pass. After a control has been answered the feeds
      // are asked again at once, without waiting out the rest of the 250 ms.
      Waited waited = co_await next_control_or(in.controls, Clock::now() + kReadinessPeriod);
      if (waited.timer) continue;
      // An ended channel counts as a Stop, since no control could arrive any more.
      if (!waited.control || !answer_while_waiting(app(), in.session_id, in.chart, *runner, *waited.control)) {
        outcome = Readiness::Stopped;
        break;
      }
    }
    in.chart->market_wait.store(false);
    co_return outcome;
  }

  boost::asio::awaitable<void> hand_over() {
    // From here on the loop owns the synchronizers, the control channel and the swing runtime,
    // which are moved out of this task. Whatever runs after the loop may use only what was copied
    // or shared, such as the runner, the keys and in.shared.
    SupervisedLoopInputs loop;
    loop.tickers = live_tickers;
    loop.subscription_keys = keys;
    loop.synchronizers = std::move(synchronizers);
    loop.app = in.app;
    loop.data_provider = in.runtime_data_provider;
    loop.run_id = in.session_id;
    loop.controls = std::move(in.controls);
    loop.runner = runner;
    loop.shared = in.shared;
    loop.worker = in.worker;
    loop.descriptor = in.descriptor;
    loop.use_rth = in.use_rth;
    loop.swing = std::move(swing);
    loop.chart = session_chart(app(), in.session_id, in.chart);
    const LoopOutcome outcome = co_await run_supervised_loop(std::move(loop));
    // Points into `outcome`, or is null if the loop ended with a status. It also decides how an
    // armed run is recorded: an error as interrupted, a status as completed.
    const auto* error = std::get_if<std::string>(&outcome);
    if (error) {
      log::error("grafyn monitor " + in.session_id + " loop error: " + *error);
      co_await fail(*error);
    } else {
      const LiveSessionStatus status = std::get<LiveSessionStatus>(outcome);
      co_await set_status(status);
      emit_session_status(app(), in.session_id, status, in.descriptor, std::nullopt);
    }
    // On the worker: after any call still running there, and under the
    // run's claim that the worker keeps until then.
    if (in.shared->armed.load()) in.worker->post(RecordRunEnd{in.session_id, error != nullptr});
  }

  boost::asio::awaitable<void> run() {
    const bool prepared = co_await prepare();
    // The exit inside prepare has already reported the failure and drained the controls, so
    // nothing is left to do.
    if (!prepared) co_return;
    if (!has_feed()) {
      co_await inert();
      co_return;
    }
    // A daily chart with a feed subscribed during prepare; doing so again would double its
    // subscriptions.
    if (!swing) {
      const bool subscribed = co_await subscribe_intraday();
      if (!subscribed) co_return;
    }
    std::string failure;
    const Readiness readiness = co_await wait_for_grafyn_streams(failure);
    // A Stop is no failure: the subscriptions are closed and the status becomes Halted, with no
    // error report and no drain.
    if (readiness == Readiness::Stopped) {
      co_await unsubscribe("Grafyn preparation ended");
      co_await set_status(LiveSessionStatus::Halted);
      co_return;
    }
    if (readiness == Readiness::Failed) {
      // The same order as in end_with: report, release, then answer controls with the failure text
      // until the drain ends.
      co_await fail(failure);
      co_await unsubscribe("Grafyn preparation ended");
      co_await drain_inert_controls(std::move(in.controls), failure);
      co_return;
    }
    co_await set_status(LiveSessionStatus::Running);
    log::info("Grafyn monitor ready", {{"session_id", in.session_id},
                                       {"provider", in.provider},
                                       {"history_provider", in.history_provider},
                                       {"tickers", live_tickers.size()},
                                       {"elapsed_ms", elapsed_ms(started)}});
    emit_session_status(app(), in.session_id, LiveSessionStatus::Running, in.descriptor, std::nullopt);
    co_await hand_over();
  }
};

}  // namespace monitor_task_detail

using namespace monitor_task_detail;

boost::asio::awaitable<void> run_grafyn_monitor_task(GrafynMonitorInputs inputs) {
  // The task lives in this coroutine's frame, so the references and `this` used by its member
  // coroutines stay valid until run has finished.
  MonitorTask task{std::move(inputs)};
  co_await task.run();
}

boost::asio::awaitable<void> drain_static_chart_controls(App& app, std::string session_id,
                                                         std::shared_ptr<GrafynChart> chart,
                                                         std::shared_ptr<zir::LiveRunner> runner,
                                                         ControlReceiver& controls, std::string reason) {
  // Rebuild and refresh still work because they need only the runner's bars. Other controls go to
  // reject_inert_control, whose false ends the drain, as does the end of the channel. `controls`
  // is a reference, so the caller must keep it alive while this coroutine runs.
  for (;;) {
    std::optional<SessionControl> control = co_await controls.recv();
    if (!control) co_return;
    if (std::holds_alternative<RebuildChartControl>(*control)) {
      spawn_chart_rebuild(app, session_id, chart, *runner);
    } else if (std::holds_alternative<RefreshChartControl>(*control)) {
      spawn_chart_refresh(app, session_id, chart, *runner);
    } else if (!reject_inert_control(*control, reason)) {
      co_return;
    }
  }
}

boost::asio::awaitable<void> drain_inert_controls_mirroring_forming_bar(App& app, std::string session_id,
                                                                        std::shared_ptr<GrafynChart> chart,
                                                                        std::shared_ptr<zir::LiveRunner> runner,
                                                                        ControlReceiver& controls, std::string reason) {
  // Due at once, so the first mirror doesn't wait two seconds.
  Clock::time_point next_mirror = Clock::now();
  for (;;) {
    Waited waited = co_await next_control_or(controls, next_mirror);
    if (waited.timer) {
      // Counted from now, not from the missed deadline, so a delay causes no burst: a mirror due
      // at second 10 but handled at 15 is followed by one at 17. Controls leave next_mirror alone,
      // so frequent refresh requests don't push it back.
      next_mirror = Clock::now() + kMirrorPeriod;
      // Nothing to mirror means no event; the timer simply runs again.
      if (auto mirrored = mirror_forming_bar_into_cache(*chart)) {
        (void)app.emit(kGrafynSeriesEvent,
                       grafyn_series_payload(session_id, mirrored->first, *chart, false, std::move(mirrored->second)));
      }
      continue;
    }
    if (!waited.control) co_return;
    SessionControl& control = *waited.control;
    if (std::holds_alternative<RebuildChartControl>(control)) {
      spawn_chart_rebuild(app, session_id, chart, *runner);
    } else if (std::holds_alternative<RefreshChartControl>(control)) {
      spawn_chart_refresh(app, session_id, chart, *runner);
    } else if (!reject_inert_control(control, reason)) {
      co_return;
    }
  }
}

}  // namespace quenlor::app
