#pragma once
// Both sides of a comparison timed in turn within one benchmark, the first
// side alternating so neither always runs on warmer caches. Counters:
// "ours_ms" and "baseline_ms" per iteration, and "ratio", ours over the
// baseline.
#include <benchmark/benchmark.h>

#include <chrono>

namespace bench_support {

template <typename Ours, typename Baseline>
void time_over_baseline(benchmark::State& state, Ours ours, Baseline baseline) {
  using Clock = std::chrono::steady_clock;
  double ours_s = 0, baseline_s = 0;
  const auto timed = [](auto& work) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours_s += timed(ours);
      baseline_s += timed(baseline);
    } else {
      baseline_s += timed(baseline);
      ours_s += timed(ours);
    }
    ours_first = !ours_first;
  }
  state.counters["ours_ms"] = 1e3 * ours_s / static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = 1e3 * baseline_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_s / baseline_s;
}

}  // namespace bench_support
