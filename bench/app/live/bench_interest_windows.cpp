// 10,000 questions of replay_execution_interest_window, at rising market
// times, over a bundle of 100,000 one-minute source bars of one ticker,
// beside the plain loop a good engineer would write: gather the ticker's
// bars once, then for each question scan them for the latest bar at or
// before t and the first one after it. Ours builds the bundle's per-ticker sorted index once,
// inside the timed part, and answers each question by binary search.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/live/supervisor/replay_interest.h"
#include "support/time_over_baseline.h"

namespace {

using namespace quenlor::app;
using zir::UtcDateTime;

constexpr int kBars = 100'000;
constexpr int kQuestions = 10'000;

const zir::Ticker kTicker = zir::Ticker::symbol("SPY");
const UtcDateTime kStart = *zir::utc_from_unix_seconds(1709562600);  // 2024-03-04 14:30 UTC

zir::ReplaySealedBundle make_bundle() {
  zir::ReplaySealedBundle bundle;
  bundle.manifest.symbols = {kTicker};
  bundle.manifest.timezone = "America/New_York";
  bundle.manifest.rth_only = true;
  bundle.source_bars.reserve(kBars);
  for (int i = 0; i < kBars; ++i) {
    zir::SourceBarEvent bar;
    bar.ticker = kTicker;
    bar.start_time = kStart + std::chrono::minutes(i);
    bar.duration_secs = 60;
    bar.bar = zir::Bar{100, 101, 99, 100.5, 10, bar.start_time + std::chrono::minutes(1)};
    bar.is_complete = true;
    bar.source_ordinal = static_cast<std::uint64_t>(i);
    bundle.source_bars.push_back(std::move(bar));
  }
  return bundle;
}

// Market times from the first bar's close to the last bar's start, a little
// past each step.
std::vector<UtcDateTime> question_times() {
  std::vector<UtcDateTime> times;
  const auto step = std::chrono::minutes(kBars - 2) / kQuestions;
  for (int i = 0; i < kQuestions; ++i) times.push_back(kStart + std::chrono::minutes(1) + step * i + std::chrono::seconds(7));
  return times;
}

// The sum of the windows' ends, so that both sides do all their work.
std::int64_t ours(const zir::ReplaySealedBundle& bundle, const std::vector<UtcDateTime>& times) {
  const ReplayBundleIndex index(bundle);
  const ReplaySessionSchedules schedules;
  std::int64_t sum = 0;
  for (const UtcDateTime t : times) {
    if (const auto window = replay_execution_interest_window(index, kTicker, t, false, false, schedules)) {
      sum += window->end.time_since_epoch().count();
    }
  }
  return sum;
}

// The ticker's complete bars gathered once, then one pass over them per
// question: the latest bar at or before t, and the earliest after t (which
// is the earliest after that bar's time).
std::int64_t plain(const zir::ReplaySealedBundle& bundle, const std::vector<UtcDateTime>& times) {
  struct Span {
    UtcDateTime start, end;
  };
  std::vector<Span> bars;
  for (const zir::SourceBarEvent& bar : bundle.source_bars) {
    if (bar.ticker == kTicker && bar.is_complete) bars.push_back({bar.start_time, bar.bar.t});
  }
  std::int64_t sum = 0;
  for (const UtcDateTime t : times) {
    const Span* latest = nullptr;
    const Span* next = nullptr;
    for (const Span& bar : bars) {
      if (bar.end <= t) {
        if (!latest || bar.end >= latest->end) latest = &bar;
      } else if (!next || bar.end < next->end) {
        next = &bar;
      }
    }
    if (latest == nullptr || next == nullptr || latest->start >= next->end) continue;
    sum += next->end.time_since_epoch().count();
  }
  return sum;
}

void BM_InterestWindows(benchmark::State& state) {
  const zir::ReplaySealedBundle bundle = make_bundle();
  const std::vector<UtcDateTime> times = question_times();
  if (ours(bundle, times) != plain(bundle, times)) {
    state.SkipWithError("the two sides found different windows");
    return;
  }
  bench_support::time_over_baseline(
      state, [&] { return ours(bundle, times); }, [&] { return plain(bundle, times); });
}
BENCHMARK(BM_InterestWindows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
