/*
 * Renders chart payloads from bar snapshots on the blocking pool and emits them as series events.
 * A refresh leaves its snapshot in the chart's pending slot for a single draining task, while a
 * rebuild runs in a task of its own. Both draw a number from refresh_generation and meet in
 * refresh_and_emit_chart, where published_generation decides whether the result may still go out.
 * Cached and forming-bar payloads are emitted directly, without drawing a number.
 */
#include "app/live/monitor/chart_refresh.h"

#include <chrono>
#include <exception>

#include "app/live/monitor/series_cache.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "common/async/blocking_pool.h"
#include "common/log/log.h"
#include "zir/liverun/live_runner.h"

namespace quenlor::app {
namespace chart_refresh_detail {

using codec::JsonValue;

// The shown symbol's payload, on the pool.
struct BuildActive {
  // The callable owns or shares what it reads, so the chart and the snapshot stay alive on the
  // pool thread even if the session lets go of them.
  std::shared_ptr<const GrafynChart> chart;
  zir::Ticker ticker;
  std::string label;
  std::shared_ptr<const BarSnapshot> snapshot;
  // A std::exception becomes an empty result here, which refresh_and_emit_chart treats as nothing
  // to emit.
  std::optional<JsonValue> operator()() const {
    try {
      return build_active_chart_payload(chart->chart_script(), chart->strategy_script, ticker, label, *snapshot,
                                        chart->bar_size, chart->builder);
    } catch (const std::exception& e) {
      log::warn("chart payload build failed", {{"symbol", label}, {"error", e.what()}});
      return std::nullopt;
    }
  }
};

// Raises `counter` to `value`; the value it held before.
std::uint64_t raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
  // A failed exchange reloads `seen`, so the loop ends once the value is written or another thread
  // has gone at least as high. Raising 5 to 7 returns 5; asking for 7 when the counter holds 9
  // leaves it and returns 9.
  std::uint64_t seen = counter.load();
  while (seen < value && !counter.compare_exchange_weak(seen, value)) {
  }
  return seen;
}

// Takes the pending snapshots until the slot stays empty.
boost::asio::awaitable<void> refresh_task(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart) {
  // On entry refresh_running is already true, set by spawn_chart_refresh; this task owns the flag
  // until it clears it below.
  for (;;) {
    std::optional<std::pair<std::uint64_t, BarSnapshot>> taken;
    {
      std::lock_guard held(chart->pending_mutex);
      // Only the swap happens under the lock. Rendering comes after it, so new requests can fill
      // the slot meanwhile.
      taken.swap(chart->pending_refresh);
    }
    if (taken) {
      const auto started = std::chrono::steady_clock::now();
      const std::uint64_t generation = taken->first;
      auto snapshot = std::make_shared<const BarSnapshot>(std::move(taken->second));
      taken.reset();
      bool published = false;
      try {
        published = co_await refresh_and_emit_chart(app, run_id, chart, std::move(snapshot), generation);
      } catch (const std::exception& e) {
        // The next request renders afresh; this chart keeps its refresh task.
        log::warn("live frontier chart refresh failed", {{"run_id", run_id}, {"error", e.what()}});
      }
      const auto chart_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      log::debug("live frontier chart refreshed",
                 {{"run_id", run_id}, {"generation", generation}, {"published", published}, {"chart_ms", chart_ms}});
      continue;
    }
    // The flag must fall before the second look at the slot. In the reverse order, a request
    // arriving between the two would see a running task, start none, and leave its snapshot
    // waiting until some later request.
    chart->refresh_running.store(false, std::memory_order_release);
    {
      // A snapshot stored before this look is seen here; one stored after it finds the flag
      // cleared, and its request starts a new task.
      std::lock_guard held(chart->pending_mutex);
      if (!chart->pending_refresh) co_return;
    }
    // A request came between the two looks: this task goes on unless the
    // request started a task of its own.
    if (chart->refresh_running.exchange(true, std::memory_order_acq_rel)) co_return;
  }
}

// Both steps share one snapshot, so the shown symbol and the others come from the same bars. The
// first step's result is ignored: the other series are rebuilt even when the shown one was
// superseded.
boost::asio::awaitable<void> rebuild_task(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart,
                                          std::shared_ptr<const BarSnapshot> snapshot, std::uint64_t generation) {
  // Fixed before the first suspension. refresh_and_emit_chart reads the shown symbol for itself,
  // so a switch in between does not alter the label passed to rebuild_grafyn_series.
  const std::string active = chart->active_symbol();
  (void)co_await refresh_and_emit_chart(app, run_id, chart, snapshot, generation);
  std::optional<SeriesRebuild> rebuilt = co_await rebuild_grafyn_series(app.runtime().blocking(), chart, snapshot, active);
  if (rebuilt) store_rebuilt_series(*chart, std::move(*rebuilt));
}

// Binds the application, run id and chart together so that a supervised loop needs to pass only
// its data. The application is held by reference and must outlive this object; each spawned task
// gets its own copy of the id and chart pointer.
class GrafynSessionChart final : public SessionChart {
 public:
  GrafynSessionChart(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart)
      : app_(app), run_id_(std::move(run_id)), chart_(std::move(chart)) {}
  void refresh(BarSnapshot snapshot) override { spawn_chart_refresh(app_, run_id_, chart_, std::move(snapshot)); }
  void rebuild(BarSnapshot snapshot) override { spawn_chart_rebuild(app_, run_id_, chart_, std::move(snapshot)); }
  void emit_forming_daily(const SwingLiveRuntime& runtime) override {
    emit_forming_daily_chart(app_, run_id_, *chart_, runtime);
  }

 private:
  App& app_;
  std::string run_id_;
  std::shared_ptr<GrafynChart> chart_;
};

}  // namespace chart_refresh_detail

using namespace chart_refresh_detail;

JsonValue grafyn_series_payload(std::string_view session_id, std::string_view symbol, const GrafynChart& chart,
                                bool live, JsonValue price) {
  JsonValue payload = JsonValue::object();
  payload["sessionId"] = std::string(session_id);
  payload["symbol"] = std::string(symbol);
  payload["provider"] = chart.provider;
  payload["timeframe"] = chart.bar_size.to_string();
  payload["live"] = live;
  payload["price"] = std::move(price);
  return payload;
}

void spawn_chart_refresh(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart, BarSnapshot snapshot) {
  // fetch_add returns the old value, so adding 1 gives this request's own number: a counter at 0
  // yields 1.
  const std::uint64_t generation = chart->refresh_generation.fetch_add(1) + 1;
  std::optional<std::pair<std::uint64_t, BarSnapshot>> superseded;
  {
    std::lock_guard held(chart->pending_mutex);
    // The waiting snapshot is swapped out rather than overwritten, so that freeing its bars does
    // not prolong the lock.
    superseded.swap(chart->pending_refresh);
    chart->pending_refresh.emplace(generation, std::move(snapshot));
  }
  superseded.reset();  // outside the lock
  // This has to follow the store into the slot: a task that is already running is trusted to pick
  // the snapshot up.
  if (chart->refresh_running.exchange(true, std::memory_order_acq_rel)) return;
  app.runtime().spawn("chart refresh", refresh_task(app, std::move(run_id), std::move(chart)));
}

void spawn_chart_refresh(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart,
                         const zir::LiveRunner& runner) {
  // The task receives only the snapshot and never refers to the runner, which may go on changing
  // or end.
  spawn_chart_refresh(app, std::move(run_id), std::move(chart), runner.analysis_snapshot());
}

void spawn_chart_rebuild(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart, BarSnapshot snapshot) {
  // Sharing the counter with refreshes orders the two kinds. If refresh 5 is published before
  // rebuild 4 finishes rendering, the rebuild emits nothing for the shown symbol but still goes on
  // to the other series.
  const std::uint64_t generation = chart->refresh_generation.fetch_add(1) + 1;
  auto shared = std::make_shared<const BarSnapshot>(std::move(snapshot));
  app.runtime().spawn("chart rebuild", rebuild_task(app, std::move(run_id), std::move(chart), std::move(shared), generation));
}

void spawn_chart_rebuild(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart,
                         const zir::LiveRunner& runner) {
  spawn_chart_rebuild(app, std::move(run_id), std::move(chart), runner.analysis_snapshot());
}

boost::asio::awaitable<bool> refresh_and_emit_chart(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart,
                                                    std::shared_ptr<const BarSnapshot> snapshot,
                                                    std::uint64_t generation) {
  const std::string active = chart->active_symbol();
  // The pointer leads into the chart's symbol list and is used only before the suspension; the
  // ticker is copied into the callable.
  const GrafynSymbol* symbol = chart->symbol_of(active);
  if (symbol == nullptr) co_return false;
  BuildActive build{chart, symbol->first, active, std::move(snapshot)};
  std::optional<JsonValue> payload = co_await app.runtime().blocking().run(std::move(build));
  if (!payload) co_return false;
  // The view moved to another symbol while this one was built.
  if (chart->active_symbol() != active) co_return false;
  {
    // The generation check and the cache write share one lock, so a slower, older render cannot
    // overwrite the cached payload of a newer one. An equal generation is refused too.
    std::lock_guard held(chart->payload_mutex);
    if (raise_to(chart->published_generation, generation) >= generation) co_return false;
    chart->payload_cache.insert_or_assign(active, *payload);
  }
  (void)app.emit(kGrafynSeriesEvent,
                 grafyn_series_payload(run_id, active, *chart, chart->live_provider(), std::move(*payload)));
  co_return true;
}

void emit_cached_active_chart(App& app, std::string_view session_id, const GrafynChart& chart) {
  const std::string active = chart.active_symbol();
  // This is a copy, so the payload lock is no longer held while the event is emitted.
  std::optional<JsonValue> cached = chart.cached_payload(active);
  if (!cached) return;
  (void)app.emit(kGrafynSeriesEvent, grafyn_series_payload(session_id, active, chart, false, std::move(*cached)));
}

void emit_forming_daily_chart(App& app, std::string_view session_id, GrafynChart& chart,
                              const SwingLiveRuntime& runtime) {
  // The label comes back with the payload instead of being read again, so the two match even if
  // the view switches in between.
  auto updated = update_forming_daily_chart_cache(session_id, chart, runtime);
  if (!updated) return;
  (void)app.emit(kGrafynSeriesEvent, grafyn_series_payload(session_id, updated->first, chart, chart.live_provider(),
                                                           std::move(updated->second)));
}

std::optional<LabelledPayload> initial_chart_payload(std::optional<LabelledPayload> computed, std::string active,
                                                     const std::map<std::string, JsonValue>& cache) {
  // A payload computed for "A" is dropped when the view has moved to "B"; the cache is then asked
  // for "B", and without an entry there is no first payload.
  if (computed && computed->first == active) return computed;
  const auto found = cache.find(active);
  if (found == cache.end()) return std::nullopt;
  return LabelledPayload{std::move(active), found->second};
}

std::shared_ptr<SessionChart> session_chart(App& app, std::string run_id, std::shared_ptr<GrafynChart> chart) {
  return std::make_shared<GrafynSessionChart>(app, std::move(run_id), std::move(chart));
}

}  // namespace quenlor::app
