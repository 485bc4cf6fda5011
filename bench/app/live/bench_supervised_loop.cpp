// 2,000 slices of 3 tickers through run_supervised_loop (the reader thread,
// the bounded channel, the random-order select, the worker thread, the
// frontier event and its emission) beside the plain loop a one-shot run
// would write: LiveRunner::on_slice over the same slices. Paper-live, a
// script that never trades, no session armed (nothing placed or recorded):
// the difference is what the loop itself costs. The serial plain loop is
// the runner as the session's worker drives it (no pool hand-offs), so the
// difference to it is the loop's hand-offs between its threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <optional>

#include "app/live/script_runs/live_frontier_driver.h"
#include "app/live/supervisor/supervised_loop.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "common/allocator_tuning.h"
#include "common/codec/json_value_codec.h"
#include "common/parallel/parallel.h"
#include "zir/live/coalescing_synchronizer.h"
#include "zir/live/live_feed.h"

namespace {

using namespace quenlor::app;
using zir::Bar;
using zir::Ticker;

// As the application does at start-up: freed blocks stay for reuse, so
// page faults of memory just released do not swamp the work measured.
const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

constexpr int kSlices = 2000;
constexpr const char* kScript = "Buy = C < 0; Sell = C < 0;";
const std::vector<Ticker> kTickers = {Ticker::symbol("AAA"), Ticker::symbol("BBB"), Ticker::symbol("CCC")};
const zir::UtcDateTime kFirst = zir::make_utc(2026, 1, 5, 14, 30);

Bar bar_at(std::size_t ticker, int i) {
  const double close = 50 + static_cast<double>(ticker) + static_cast<double>(i % 37) * 0.1;
  return Bar{close - 0.2, close + 0.5, close - 0.6, close, 1000, kFirst + std::chrono::minutes(i)};
}

zir::TimeSlice one_bar(std::size_t ticker, int i) {
  zir::TimeSlice slice;
  slice.timestamp = kFirst + std::chrono::minutes(i);
  slice.bars.emplace(kTickers[ticker], bar_at(ticker, i));
  return slice;
}

// One feed per ticker holding all its slices, its producer gone (the feed
// ends once they are read).
std::vector<zir::LiveSynchronizer> queued_feeds() {
  std::vector<zir::LiveSynchronizer> out;
  for (std::size_t t = 0; t < kTickers.size(); ++t) {
    auto [producer, synchronizer] = zir::make_live_feed(false);
    for (int i = 0; i < kSlices; ++i) producer.send(one_bar(t, i));
    out.push_back(std::move(synchronizer));
  }
  return out;
}

// The same slices, all tickers at once.
std::vector<zir::TimeSlice> whole_slices() {
  std::vector<zir::TimeSlice> slices;
  for (int i = 0; i < kSlices; ++i) {
    zir::TimeSlice slice;
    slice.timestamp = kFirst + std::chrono::minutes(i);
    for (std::size_t t = 0; t < kTickers.size(); ++t) slice.bars.emplace(kTickers[t], bar_at(t, i));
    slices.push_back(std::move(slice));
  }
  return slices;
}

class NoHistory final : public zir::DataProvider {
 public:
  zir::SharedTickerData get_ticker_data(const zir::DataRequest&) const override { return nullptr; }
  std::vector<Ticker> get_index_tickers(const zir::MarketIndex&) const override { return {}; }
  std::vector<Ticker> get_watchlist_tickers(const std::string&) const override { return {}; }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const Ticker&) const override { return {}; }
  bool has_ticker_data(const Ticker&, zir::BarSize) const override { return false; }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }
};

// A window that takes every event (the views' side costs nothing here).
class TakingSink final : public ViewSink {
 public:
  std::optional<std::string> deliver(std::string_view event, const quenlor::codec::JsonValue&) override {
    if (event == "zir-live-frontier") frontiers.fetch_add(1);
    return std::nullopt;
  }
  std::atomic<std::size_t> frontiers{0};
};

TakingSink& bench_sink() {
  static auto* sink = new std::shared_ptr<TakingSink>(std::make_shared<TakingSink>());
  return **sink;
}

// Made once and kept for the program's life: worker threads of earlier
// iterations may still be ending when the benchmarks return.
App& bench_app() {
  static App* app = [] {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "quenlor-bench-supervised-loop";
    auto* made = new App({.folders = {root / "data", root / "config"}, .runtime_threads = 2, .blocking_threads = 2},
                         std::make_shared<AppServices>(), std::make_shared<CommandRegistry>());
    made->set_view_sink(std::shared_ptr<TakingSink>(&bench_sink(), [](TakingSink*) {}));
    return made;
  }();
  return *app;
}

void BM_SupervisedLoop(benchmark::State& state) {
  App& app = bench_app();
  for (auto _ : state) {
    state.PauseTiming();
    // Every slice is queued at its feed before the loop starts; the feeds
    // then end, which ends the loop.
    SupervisedLoopInputs inputs;
    inputs.synchronizers = queued_feeds();
    auto [tx, rx] = quenlor::async::make_channel<SessionControl>(kSessionControlCapacity);
    inputs.tickers = kTickers;
    inputs.app = &app;
    inputs.data_provider = std::make_shared<NoHistory>();
    inputs.run_id = "bench";
    inputs.controls = std::move(rx);
    inputs.runner = std::make_shared<zir::LiveRunner>(kTickers, std::string(kScript), zir::BarSize::minutes(1),
                                                      zir::ExecutionMode::PaperLive);
    inputs.shared = std::make_shared<SessionShared>();
    inputs.worker = SessionWorker::start();
    inputs.normal_end = LiveSessionStatus::Completed;
    const std::size_t before = bench_sink().frontiers.load();
    state.ResumeTiming();
    const LoopOutcome outcome = app.runtime().block_on(run_supervised_loop(std::move(inputs)));
    if (!std::holds_alternative<LiveSessionStatus>(outcome)) state.SkipWithError("the loop failed");
    // Every slice made its frontier: nothing was coalesced away or lost.
    if (bench_sink().frontiers.load() - before != kSlices) state.SkipWithError("slices were lost");
  }
  state.SetItemsProcessed(state.iterations() * kSlices);
}

// `serial`: with the engine's parallel work kept on the calling thread, as
// the session's worker runs it (at a slice's size the pool's hand-offs cost
// more than the work they share out).
void plain_on_slice_loop(benchmark::State& state, bool serial) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<zir::TimeSlice> slices = whole_slices();
    zir::LiveRunner runner(kTickers, std::string(kScript), zir::BarSize::minutes(1), zir::ExecutionMode::PaperLive);
    state.ResumeTiming();
    std::optional<quenlor::parallel::SerialScope> scope;
    if (serial) scope.emplace();
    for (const auto& slice : slices) benchmark::DoNotOptimize(runner.on_slice(slice));
  }
  state.SetItemsProcessed(state.iterations() * kSlices);
}

void BM_PlainOnSliceLoop(benchmark::State& state) { plain_on_slice_loop(state, false); }
void BM_PlainSerialOnSliceLoop(benchmark::State& state) { plain_on_slice_loop(state, true); }

// The plain one-shot run: the same feeds through a coalescing synchroniser
// read on the run's own thread, each slice to on_slice.
void BM_PlainSynchronizedLoop(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<zir::LiveSynchronizer> synchronizers = queued_feeds();
    zir::LiveRunner runner(kTickers, std::string(kScript), zir::BarSize::minutes(1), zir::ExecutionMode::PaperLive);
    state.ResumeTiming();
    zir::CoalescingSynchronizer synchronizer(std::move(synchronizers), zir::CoalescingSynchronizer::kLiveWindow);
    std::size_t slices = 0;
    while (auto slice = synchronizer.next_slice()) {
      benchmark::DoNotOptimize(runner.on_slice(*slice));
      ++slices;
    }
    if (slices != kSlices) state.SkipWithError("slices were lost");
  }
  state.SetItemsProcessed(state.iterations() * kSlices);
}

// The slice step of the loop (runner, frontier event) in a plain loop.
void BM_PlainFrontierLoop(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<zir::TimeSlice> slices = whole_slices();
    zir::LiveRunner runner(kTickers, std::string(kScript), zir::BarSize::minutes(1), zir::ExecutionMode::PaperLive);
    state.ResumeTiming();
    LiveFrontierStep step{&runner, "bench"};
    for (const auto& slice : slices) benchmark::DoNotOptimize(drive_live_frontier(step, slice));
  }
  state.SetItemsProcessed(state.iterations() * kSlices);
}

BENCHMARK(BM_SupervisedLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainOnSliceLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainSerialOnSliceLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainSynchronizedLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainFrontierLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
