// 10,000 spawn_chart_refresh requests for a live chart while a refresh
// runs (its build held for the length of the burst, then 1 ms), beside the
// plain loop every request contains: copying the runner's bar snapshot
// 10,000 times. The requests coalesce: each replaces the waiting snapshot,
// and once the burst has settled exactly one more build renders the newest
// (counted as builds_after_burst).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/live/monitor/chart_refresh.h"
#include "app/live/monitor/grafyn_chart.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "common/allocator_tuning.h"
#include "zir/liverun/live_runner.h"

namespace {

using namespace quenlor::app;
using quenlor::codec::JsonValue;

// The initializer is called for its effect: it sets the allocator during static initialization,
// ahead of the benchmarks.
const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

constexpr int kRequests = 10'000;
constexpr int kBarsPerTicker = 390;  // a session of minute bars
const std::vector<zir::Ticker> kTickers = {zir::Ticker::symbol("AAA"), zir::Ticker::symbol("BBB"),
                                           zir::Ticker::symbol("CCC")};

class DiscardingSink final : public ViewSink {
 public:
  std::optional<std::string> deliver(std::string_view, const JsonValue&) override { return std::nullopt; }
};

App& bench_app() {
  // The pointer is never deleted, so the app and its threads last until the process ends and no
  // destructor runs at exit.
  static App* app = [] {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "quenlor-bench-chart-refresh";
    auto* made = new App({.folders = {root / "data", root / "config"}, .runtime_threads = 2, .blocking_threads = 2},
                         std::make_shared<AppServices>(), std::make_shared<CommandRegistry>());
    made->set_view_sink(std::make_shared<DiscardingSink>());
    return made;
  }();
  return *app;
}

const zir::LiveRunner& bench_runner() {
  static const zir::LiveRunner* runner = [] {
    auto* made = new zir::LiveRunner(kTickers, std::string("Buy = C < 0; Sell = C < 0;"), zir::BarSize::minutes(1),
                                     zir::ExecutionMode::PaperLive);
    const zir::UtcDateTime first = zir::make_utc(2026, 1, 5, 14, 30);
    for (const zir::Ticker& ticker : kTickers) {
      std::vector<zir::Bar> bars;
      for (int i = 0; i < kBarsPerTicker; ++i) {
        // Closes rise from 50 to 53.89 over the 390 bars, so the script's C < 0 is false on each
        // of them.
        const double c = 50 + i * 0.01;
        bars.push_back(zir::Bar{c, c + 0.1, c - 0.1, c, 100, first + std::chrono::minutes(i)});
      }
      made->seed_warmup(ticker, std::move(bars));
    }
    return made;
  }();
  return *runner;
}

// The build: the first of a burst waits until the burst is over, every
// build takes 1 ms.
struct Builds {
  // The mutex guards hold, started and finished; each change to them is followed by notify_all,
  // and waiters test their condition again under the lock.
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = true;
  int started = 0;
  int finished = 0;
};

SymbolChartBuilder slow_builder(std::shared_ptr<Builds> builds) {
  // The builds pointer is captured by value, so the counters outlive the loop iteration that made
  // them if the chart still holds its builder.
  return [builds](const zir::Ticker&, const GrafynChartScript&, std::shared_ptr<zir::DataProvider>, std::string_view,
                  std::string_view, zir::UtcDateTime, zir::UtcDateTime, zir::BarSize) -> std::optional<JsonValue> {
    {
      std::unique_lock held(builds->mutex);
      ++builds->started;
      builds->changed.notify_all();
      // Every build passes this gate, but only those that start while hold is true stop at it;
      // wait gives up the mutex meanwhile, so the benchmark thread can clear hold.
      builds->changed.wait(held, [&] { return !builds->hold; });
    }
    // The sleep stands outside the lock, so it does not keep the benchmark thread from reading or
    // changing the counters.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard held(builds->mutex);
    ++builds->finished;
    builds->changed.notify_all();
    return JsonValue::object();
  };
}

void BM_SpawnChartRefreshBurst(benchmark::State& state) {
  App& app = bench_app();
  const zir::LiveRunner& runner = bench_runner();
  double after_burst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto builds = std::make_shared<Builds>();
    auto chart = std::make_shared<GrafynChart>(std::vector<GrafynSymbol>{{kTickers[0], "AAA"}}, "tws", "", "AAA",
                                               GrafynChartScript{}, zir::BarSize::minutes(1), true);
    chart->builder = slow_builder(builds);
    // This request starts the build that the burst must meet. Waiting for started to reach 1 makes
    // sure it is inside the builder, held, before timing begins.
    spawn_chart_refresh(app, "bench", chart, runner);
    {
      std::unique_lock held(builds->mutex);
      builds->changed.wait(held, [&] { return builds->started == 1; });
    }
    state.ResumeTiming();
    for (int i = 0; i < kRequests; ++i) spawn_chart_refresh(app, "bench", chart, runner);
    state.PauseTiming();
    {
      std::unique_lock held(builds->mutex);
      // Once released, the held build and the one for the waiting snapshot both have to finish;
      // waiting for only one would return before the coalesced build.
      builds->hold = false;
      builds->changed.notify_all();
      builds->changed.wait(held, [&] { return builds->finished >= 2; });
    }
    while (chart->refresh_running.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    {
      // Read only after refresh_running has gone false, so that a third build, had the requests
      // not coalesced, would be counted here as well.
      std::lock_guard held(builds->mutex);
      // The held build is left out: finished at 2 adds 1, and the counter's average over the
      // iterations is then 1.
      after_burst += builds->finished - 1;
      if (builds->finished != 2) state.SkipWithError("the burst was not rendered by exactly one more build");
    }
    // The benchmark loop stops the timer itself when it ends, so the timer has to be running again
    // here.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
  state.counters["builds_after_burst"] = benchmark::Counter(after_burst / static_cast<double>(state.iterations()));
}

void BM_PlainSnapshotCopies(benchmark::State& state) {
  const zir::LiveRunner& runner = bench_runner();
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) benchmark::DoNotOptimize(runner.analysis_snapshot());
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

BENCHMARK(BM_SpawnChartRefreshBurst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSnapshotCopies)->Unit(benchmark::kMillisecond);

}  // namespace
