// The TWS bridge output watcher's step: 200,000 twslink output lines (a
// mix of publish, farm, reconnecting and plain lines, about 120 bytes
// each) through TwsOutputWatcher::step in the batches the sidecar kit hands
// over (256 events), beside append_line of the same lines alone; both
// flush the log after every 2,000 lines, so the time includes the writer
// thread's writes. Goal: a ratio of at most 1.3.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/bridges/tws/watcher.h"
#include "app/logs/sidecar_log.h"
#include "support/time_over_baseline.h"

namespace {

namespace fs = std::filesystem;
using quenlor::app::SidecarEvent;

constexpr int kLines = 200000;
constexpr int kFlushEvery = 2000;
// 200,000 lines make 781 full batches and a last one of 64 lines.
constexpr std::size_t kBatch = 256;

// Makes 16 lines of each of the four kinds, told apart by `i`. A batch of 256 goes through the 64
// samples four times, so a full batch carries the same mix.
std::vector<std::string> sample_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 64; ++i) {
    std::string line;
    switch (i % 4) {
      case 0:
        line = "TWS publish: topic=ibtws:ticks:by_tick bytes=96 {\"reqId\":" + std::to_string(50000 + i) +
               ",\"tickType\":\"Last\",\"price\":187.25,\"size\":\"100\"}";
        break;
      case 1:
        line = "Error. Id: -1, Code: 2104, Msg: Market data farm connection is OK:usfarm" + std::to_string(i);
        break;
      case 2:
        line = "Disconnected from TWS; attempting to reconnect (attempt " + std::to_string(i) + ")";
        break;
      default:
        line = "tickByTickAllLast reqId=" + std::to_string(50000 + i) + " time=1717000000 price=187.25 size=100";
        break;
    }
    // The texts are all shorter than 120 bytes, so this pads them with blanks; the full stop then
    // keeps the lines from ending in blanks.
    line.resize(120, ' ');
    line.back() = '.';
    lines.push_back(line);
  }
  return lines;
}

// Stands in for the real receiver of the watcher's signals at almost no cost, so the timing is
// that of the watcher and the log. `pulses` adds up the lengths of the kinds, not the number of
// calls.
struct CountingOutlet final : quenlor::app::TwsWatcherOutlet {
  std::uint64_t emitted = 0;
  std::uint64_t pulses = 0;
  void emit_health() override { ++emitted; }
  void pulse(std::string kind) override { pulses += kind.size(); }
};

void BM_TwsWatcherStepOverAppendLine(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("bench-tws-watcher-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ours_path = dir / "ibtws.log";
  const fs::path plain_path = dir / "plain.log";
  const auto lines = sample_lines();
  // Writing to both logs and flushing before the timing keeps the first-use work out of either
  // side's figures.
  quenlor::app::append_line(ours_path, "start");
  quenlor::app::append_line(plain_path, "start");
  quenlor::app::flush_logs(std::chrono::seconds(10));

  quenlor::app::TwsHealth health;
  // The health record and its epoch are shared by all runs, while `ours` makes a new watcher for
  // each.
  const std::uint64_t epoch = health.start();
  CountingOutlet outlet;

  // The events as the sidecar kit hands them over, made before the timing.
  const auto batches = [&] {
    std::vector<std::vector<SidecarEvent>> out;
    for (int i = 0; i < kLines; i += static_cast<int>(kBatch)) {
      std::vector<SidecarEvent> batch;
      for (int j = i; j < std::min(kLines, i + static_cast<int>(kBatch)); ++j) {
        batch.push_back(SidecarEvent{SidecarEvent::Kind::Stdout, lines[static_cast<std::size_t>(j) % lines.size()], {}});
      }
      out.push_back(std::move(batch));
    }
    return out;
  };
  const auto ours = [&](std::vector<std::vector<SidecarEvent>> input) {
    ::truncate(ours_path.c_str(), 0);
    quenlor::app::TwsOutputWatcher watcher(health, epoch, ours_path, outlet);
    int done = 0;
    for (const auto& batch : input) {
      watcher.step(batch);
      const int before = done;
      done += static_cast<int>(batch.size());
      // Batches do not end on multiples of 2,000, so this flushes when a batch crosses one: going
      // from 1,792 to 2,048 lines changes the quotient from 0 to 1. A batch is smaller than 2,000
      // and crosses at most one multiple, which gives 100 flushes, as many as the plain loop
      // makes.
      if (done / kFlushEvery != before / kFlushEvery) quenlor::app::flush_logs(std::chrono::seconds(10));
    }
    // Covers lines written since the last crossing, should `kLines` not be a multiple of
    // `kFlushEvery`.
    quenlor::app::flush_logs(std::chrono::seconds(10));
    return outlet.emitted;
  };
  const auto plain = [&](std::vector<std::vector<SidecarEvent>> input) {
    ::truncate(plain_path.c_str(), 0);
    int done = 0;
    for (const auto& batch : input) {
      for (const SidecarEvent& event : batch) {
        quenlor::app::append_line(plain_path, event.text);
        if (++done % kFlushEvery == 0) quenlor::app::flush_logs(std::chrono::seconds(10));
      }
    }
    quenlor::app::flush_logs(std::chrono::seconds(10));
    return done;
  };
  bench_support::time_over_baseline_prepared(state, batches, ours, batches, plain);
  // The outlet outlives the single runs, so this is the total over all of them, not a count per
  // iteration.
  state.counters["health_emits"] = static_cast<double>(outlet.emitted);
  fs::remove_all(dir);
}

BENCHMARK(BM_TwsWatcherStepOverAppendLine)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
