#pragma once
// Times the records' job and the baseline's side by side in one run of a
// benchmark: each iteration runs every pair once, the side that goes first
// taking turns so that neither always runs on warmer caches, and the
// counters "<name>_records_ms", "<name>_baseline_ms" and "<name>_ratio"
// (records time / baseline time; without the "<name>_" for a pair without
// a name) report each pair. Returns the seconds of each pair, records then
// baseline, for ratios over several pairs.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ordano_bench {

struct SideBySide {
  std::string name;
  std::function<std::size_t()> records;
  std::function<std::size_t()> baseline;
};

inline std::vector<std::array<double, 2>> time_side_by_side(benchmark::State& state,
                                                            const std::vector<SideBySide>& pairs) {
  using Clock = std::chrono::steady_clock;
  const auto timed = [](const std::function<std::size_t()>& work) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  std::vector<std::array<double, 2>> seconds(pairs.size(), {0, 0});
  bool records_first = true;
  for (auto _ : state) {
    const int first = records_first ? 0 : 1;
    for (const int side : {first, 1 - first}) {
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        seconds[i][side] += timed(side == 0 ? pairs[i].records : pairs[i].baseline);
      }
    }
    records_first = !records_first;
  }
  const double n = static_cast<double>(state.iterations());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string prefix = pairs[i].name.empty() ? "" : pairs[i].name + "_";
    state.counters[prefix + "records_ms"] = 1e3 * seconds[i][0] / n;
    state.counters[prefix + "baseline_ms"] = 1e3 * seconds[i][1] / n;
    state.counters[prefix + "ratio"] = seconds[i][0] / seconds[i][1];
  }
  return seconds;
}

}  // namespace ordano_bench
