#pragma once
// Both sides of a comparison timed in turn within one benchmark, the first
// side alternating so neither always runs on warmer caches. Counters:
// "ours_ms" and "baseline_ms" per iteration, and "ratio", ours over the
// baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>

namespace bench_support {

// Each side in two parts: `prepare` makes, untimed, what the timed `run`
// takes (a fresh input each time, say).
template <typename OursPrepare, typename OursRun, typename BaselinePrepare, typename BaselineRun>
void time_over_baseline_prepared(benchmark::State& state, OursPrepare ours_prepare, OursRun ours_run,
                                 BaselinePrepare baseline_prepare, BaselineRun baseline_run) {
  using Clock = std::chrono::steady_clock;
  double ours_s = 0, baseline_s = 0;
  const auto timed = [](auto& prepare, auto& run) {
    auto input = prepare();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(run(std::move(input)));
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours_s += timed(ours_prepare, ours_run);
      baseline_s += timed(baseline_prepare, baseline_run);
    } else {
      baseline_s += timed(baseline_prepare, baseline_run);
      ours_s += timed(ours_prepare, ours_run);
    }
    ours_first = !ours_first;
  }
  state.counters["ours_ms"] = 1e3 * ours_s / static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = 1e3 * baseline_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_s / baseline_s;
}

template <typename Ours, typename Baseline>
void time_over_baseline(benchmark::State& state, Ours ours, Baseline baseline) {
  const auto nothing = [] { return 0; };
  time_over_baseline_prepared(
      state, nothing, [&](int) { return ours(); }, nothing, [&](int) { return baseline(); });
}

}  // namespace bench_support
