// 200,000 source-bar events of two tickers (100,000 five-minute slices)
// through run_replay_bundle_child_loop at "max" (the timeline, the runner
// on the child's worker thread, the paper executor, the run's record, the
// frontier events, the progress events and the controls listened for
// between events) beside the plain loop a one-shot run would write: the
// same slices through LiveRunner::on_slice, the engine's parallel work kept
// on the calling thread as the worker keeps it. A script that never trades.
// The live-run file lies in memory (/dev/shm) where the machine has one, so
// the disk's flush time is not what is measured.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/live/supervisor/replay_loop.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "common/allocator_tuning.h"
#include "common/parallel/parallel.h"
#include "zir/liverun/live_runner.h"

namespace {

using namespace quenlor::app;
using zir::Bar;
using zir::Ticker;

const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

// QUENLOR_BENCH_REPLAY_SLICES changes the count (for profiling by hand).
const int kSlices = [] {
  // A missing variable, text that is not a number (atoi gives 0) and a count below 1 all fall back
  // to 100,000; "250" gives 250 slices.
  const char* text = std::getenv("QUENLOR_BENCH_REPLAY_SLICES");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100'000;
}();
constexpr const char* kScript = "Buy = C < 0; Sell = C < 0;";
const std::vector<Ticker> kTickers = {Ticker::symbol("AAA"), Ticker::symbol("BBB")};
const zir::UtcDateTime kFirst = zir::make_utc(2024, 3, 4, 0, 0);

// Both benchmarks take their bars from here, so they see the same prices. Closes repeat every 37
// bars: for ticker 1, i = 38 gives 50 + 1 + 0.1 = 51.1. The bar is stamped with its end, so i = 0
// carries 00:05.
Bar bar_at(std::size_t ticker, int i) {
  const double close = 50 + static_cast<double>(ticker) + static_cast<double>(i % 37) * 0.1;
  return Bar{close - 0.2, close + 0.5, close - 0.6, close, 1000, kFirst + std::chrono::minutes(5 * (i + 1))};
}

zir::ReplaySealedBundle bundle_of_slices() {
  zir::ReplaySealedBundle bundle;
  bundle.manifest.dataset_id = "bench-replay";
  bundle.manifest.symbols = kTickers;
  bundle.manifest.timezone = "UTC";
  bundle.manifest.start_session = zir::TradingDate{std::chrono::year(2024), std::chrono::month(3), std::chrono::day(4)};
  // 100,000 slices of five minutes last about 347 days and end in February 2025, within these
  // sessions.
  bundle.manifest.end_session = zir::TradingDate{std::chrono::year(2025), std::chrono::month(12), std::chrono::day(31)};
  for (int i = 0; i < kSlices; ++i) {
    // Both tickers' events of one slice stand next to each other and share its ordinal, which
    // keeps the source bars in time order.
    for (std::size_t t = 0; t < kTickers.size(); ++t) {
      zir::SourceBarEvent event;
      event.ticker = kTickers[t];
      event.bar = bar_at(t, i);
      event.start_time = event.bar.t - std::chrono::minutes(5);
      event.duration_secs = 300;
      event.is_complete = true;
      event.source_ordinal = static_cast<std::uint64_t>(i);
      bundle.source_bars.push_back(std::move(event));
    }
  }
  return bundle;
}

const zir::ReplaySealedBundle& the_bundle() {
  static const auto* bundle = new zir::ReplaySealedBundle(bundle_of_slices());
  return *bundle;
}

std::vector<zir::TimeSlice> whole_slices() {
  std::vector<zir::TimeSlice> slices;
  for (int i = 0; i < kSlices; ++i) {
    zir::TimeSlice slice;
    // A slice is stamped with its start and its bars with their end: slice 0 says 00:00 while its
    // bars say 00:05.
    slice.timestamp = kFirst + std::chrono::minutes(5 * i);
    for (std::size_t t = 0; t < kTickers.size(); ++t) slice.bars.emplace(kTickers[t], bar_at(t, i));
    slices.push_back(std::move(slice));
  }
  return slices;
}

class TakingSink final : public ViewSink {
 public:
  std::optional<std::string> deliver(std::string_view event, const quenlor::codec::JsonValue& payload) override {
    // Only a progress event with a "state" key is counted; the replay benchmark expects exactly
    // one in each run. The counter is atomic because deliveries may come from the app's threads
    // while the benchmark reads it.
    if (event == "live-replay-progress" && payload.contains("state")) completed.fetch_add(1);
    return std::nullopt;
  }
  std::atomic<std::size_t> completed{0};
};

TakingSink& bench_sink() {
  static auto* sink = new std::shared_ptr<TakingSink>(std::make_shared<TakingSink>());
  return **sink;
}

std::filesystem::path scratch() {
  const std::filesystem::path shm = "/dev/shm";
  // The error_code overload reports a missing /dev/shm as false instead of throwing, so the
  // temporary directory is taken.
  std::error_code ec;
  const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
  return base / "quenlor-bench-replay-loop";
}

App& bench_app() {
  static App* app = [] {
    const std::filesystem::path root = scratch();
    auto* made = new App({.folders = {root / "data", root / "config"}, .runtime_threads = 2, .blocking_threads = 2},
                         std::make_shared<AppServices>(), std::make_shared<CommandRegistry>());
    // The deleter does nothing, as bench_sink keeps the sink alive through a static pointer that
    // is never deleted; the app gets a non-owning handle.
    made->set_view_sink(std::shared_ptr<TakingSink>(&bench_sink(), [](TakingSink*) {}));
    return made;
  }();
  return *app;
}

void BM_ReplayChildLoop(benchmark::State& state) {
  App& app = bench_app();
  const zir::ReplaySealedBundle& bundle = the_bundle();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ReplayLoopInputs in;
    in.app = &app;
    // The counter is raised here and used again for the state file, so each iteration has its own
    // run id and its own file: run 1 uses runs-1.json.
    in.run_id = "bench-" + std::to_string(++run) + "-replay-1";
    in.seed.run_id = in.run_id;
    in.seed.chart_script = kScript;
    in.seed.bar_size = zir::BarSize::Kind::Minute5;
    in.seed.collateral = quenlor::codec::JsonValue::object();
    in.seed.descriptor.session_kind = LiveSessionKind::ReplayChild;
    ReplaySessionDescriptor replay;
    replay.dataset_id = "bench-replay";
    replay.start_session = "2024-03-04";
    replay.end_session = "2024-03-05";
    replay.fidelity = "intraday_bars";
    replay.speed = "max";
    in.seed.descriptor.replay = replay;
    // The shared bundle is copied while the timer is paused, since the inputs are moved into the
    // loop and every run needs its own.
    in.bundle = bundle;
    in.shared = std::make_shared<SessionShared>();
    // tx stays in scope to the end of the iteration, so the channel keeps a sender although no
    // control is sent. controls is a local that in.controls points to, so it has to outlive
    // block_on.
    auto [tx, rx] = quenlor::async::make_channel<SessionControl>(kReplayControlCapacity);
    ControlReceiver controls = std::move(rx);
    in.controls = &controls;
    in.allocated_capital = 1000;
    in.max_loss = 200;
    std::filesystem::create_directories(scratch());
    in.state_path = scratch() / ("runs-" + std::to_string(run) + ".json");
    const std::size_t before = bench_sink().completed.load();
    // Kept apart because in is moved away by the call below, while the wait for the worker still
    // needs it.
    std::shared_ptr<SessionShared> shared = in.shared;
    state.ResumeTiming();
    const ReplayLoopOutcome outcome = app.runtime().block_on(run_replay_bundle_child_loop(std::move(in)));
    state.PauseTiming();
    if (!std::holds_alternative<LiveSessionStatus>(outcome)) state.SkipWithError(std::get<std::string>(outcome).c_str());
    if (bench_sink().completed.load() - before != 1) state.SkipWithError("the replay did not complete");
    // Waited for outside the timed part, so a worker still winding down does not overlap the next
    // iteration.
    if (shared->worker_idle) (void)app.runtime().block_on(shared->worker_idle->wait());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSlices * 2);
}

void BM_PlainSerialOnSliceLoop(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<zir::TimeSlice> slices = whole_slices();
    zir::LiveRunner runner(kTickers, std::string(kScript), zir::BarSize::Kind::Minute5, zir::ExecutionMode::PaperLive);
    state.ResumeTiming();
    // The scope has to live as long as the slice loop, since the engine's work is kept on this
    // thread only while it exists.
    quenlor::parallel::SerialScope scope;
    for (const auto& slice : slices) benchmark::DoNotOptimize(runner.on_slice(slice));
  }
  state.SetItemsProcessed(state.iterations() * kSlices * 2);
}

// Real time is measured because the replay works on other threads, whose CPU time the benchmark
// thread's clock would miss.
BENCHMARK(BM_ReplayChildLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PlainSerialOnSliceLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
