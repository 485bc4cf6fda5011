// A day of a 50-ticker daily swing session: 390 minute slices of 50 bars
// through ingest_swing_observations (each slice's bars to their
// accumulators, then the session's quality), and aggregate_swing_quality
// once per slice, beside the plain loop an owner would write: every
// accumulator's ingest_live, then each one's quality_through merged by
// hand. Both start from the same bootstrapped accumulators.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/live/supervisor/swing_runtime.h"

namespace {

using namespace quenlor::app;
using zir::Bar;
using zir::Ticker;

constexpr int kTickers = 50;
// One slice for each minute from kOpen up to kClose: 14:30 to 21:00 is 6.5 hours, or 390 minutes.
// Change this together with those two times, or the slices no longer fill the session.
constexpr int kMinutes = 390;
// Monday 2026-03-02 in New York: 14:30 to 21:00 UTC.
const zir::UtcDateTime kOpen = zir::make_utc(2026, 3, 2, 14, 30);
const zir::UtcDateTime kClose = zir::make_utc(2026, 3, 2, 21, 0);

std::vector<Ticker> tickers() {
  std::vector<Ticker> out;
  // T100 to T149: starting at 100 keeps the names distinct and of equal length.
  for (int i = 0; i < kTickers; ++i) out.push_back(Ticker::symbol("T" + std::to_string(100 + i)));
  return out;
}

// The starting state both benchmarks share. It is handed out as const, so each run copies the
// accumulators before feeding them and the next run starts from the same point.
struct Day {
  SwingLiveRuntime runtime;
  std::vector<zir::TimeSlice> slices;
};

// Built on the first call and kept. Both benchmarks call it before their timed loops, so building
// the slices and the bootstrap stay out of the measurement.
const Day& day() {
  static const Day made = [] {
    // The built-in hours decide; the trading-hours service is not asked.
    ::setenv("QUENLOR_DATA_URL", "http://127.0.0.1:1", 1);
    const std::vector<Ticker> all = tickers();
    // The clock stands at the close, so each quality covers the whole day.
    SwingLiveRuntime runtime = resolve_swing_runtime_blocking(all, 0, kClose - std::chrono::seconds(1), false);
    // Done once here, with an empty first argument and the open for both times, so the bars a run
    // ingests come from the slices alone.
    for (auto& [ticker, accumulator] : runtime.accumulators) (void)accumulator.complete_bootstrap({}, kOpen, kOpen);
    std::vector<zir::TimeSlice> slices;
    for (int m = 0; m < kMinutes; ++m) {
      zir::TimeSlice slice;
      slice.timestamp = kOpen + std::chrono::minutes(m);
      for (int i = 0; i < kTickers; ++i) {
        // Each ticker has its own price level and repeats a 17-minute pattern: ticker 0 starts at
        // 20, and ticker 49 at minute 16 closes at 20 + 49 + 0.8 = 69.8. The offsets on the next
        // line keep every price positive and the close between its extremes.
        const double close = 20 + i + (m % 17) * 0.05;
        slice.bars.emplace(all[i], Bar{close - 0.1, close + 0.2, close - 0.3, close, 500, slice.timestamp});
      }
      slices.push_back(std::move(slice));
    }
    return Day{std::move(runtime), std::move(slices)};
  }();
  return made;
}

void BM_SwingRuntime(benchmark::State& state) {
  const Day& d = day();
  for (auto _ : state) {
    // Ingesting changes the accumulators, so every iteration needs its own copy. The copy falls
    // inside the timed part; the plain loop copies its accumulators there too, so neither side
    // gains by it.
    SwingLiveRuntime runtime = d.runtime;
    for (const zir::TimeSlice& slice : d.slices) {
      benchmark::DoNotOptimize(ingest_swing_observations(runtime, slice));
      // Asks as of the end of the slice's minute: the 14:30 slice is judged at 14:31, and the last
      // one, 20:59, at the close.
      benchmark::DoNotOptimize(aggregate_swing_quality(runtime, slice.timestamp + std::chrono::minutes(1)));
    }
  }
  // An item is one bar, so an iteration counts 390 * 50 = 19,500, the same as in the plain loop.
  state.SetItemsProcessed(state.iterations() * kMinutes * kTickers);
}

// The owner's own loop over the same accumulators.
zir::BarQualityMetadata merged_by_hand(const std::vector<std::pair<Ticker, zir::SessionDailyAccumulator>>& accs,
                                       zir::UtcDateTime at) {
  zir::BarQualityMetadata out;
  // Starts true because each ticker's flag is ANDed in below; the two all_ flags work the same
  // way. With no accumulators all three stay true and the result is CanonicalFinal.
  out.opening_bar_seen = true;
  bool all_final = true;
  bool all_complete = true;
  for (const auto& [ticker, accumulator] : accs) {
    // Capped at the ticker's own completed_at, so a later time never asks for quality beyond the
    // end of its session.
    const zir::BarQualityMetadata own = accumulator.quality_through(std::min(at, accumulator.resolved().completed_at));
    out.missing_intervals.insert(out.missing_intervals.end(), own.missing_intervals.begin(),
                                 own.missing_intervals.end());
    // The earliest value wins, since the whole set is observed only as far as its slowest ticker:
    // 14:35 and 14:33 merge to 14:33. A ticker without a value is passed over and does not clear
    // the result.
    if (own.observed_through && (!out.observed_through || *own.observed_through < *out.observed_through)) {
      out.observed_through = own.observed_through;
    }
    // The opposite choice to observed_through: the latest expectation of any ticker stands for the
    // set.
    if (own.expected_through && (!out.expected_through || *own.expected_through > *out.expected_through)) {
      out.expected_through = own.expected_through;
    }
    out.opening_bar_seen = out.opening_bar_seen && own.opening_bar_seen;
    all_final = all_final && own.state == zir::DataQualityState::CanonicalFinal;
    all_complete = all_complete && own.state == zir::DataQualityState::LiveCompleteSoFar;
    // One test for both reasons, so a ticker with a missed opening and a gap is still listed once.
    if (!own.opening_bar_seen || !own.missing_intervals.empty()) out.missing_tickers.push_back(ticker);
  }
  // Sorting comes first because std::unique drops only neighbouring duplicates; a gap shared by
  // several tickers is then reported once.
  std::sort(out.missing_intervals.begin(), out.missing_intervals.end());
  out.missing_intervals.erase(std::unique(out.missing_intervals.begin(), out.missing_intervals.end()),
                              out.missing_intervals.end());
  // The order of the tests matters: a gap in one ticker outranks every other state. A mix, such as
  // one ticker CanonicalFinal and another LiveCompleteSoFar, satisfies neither all_ flag and falls
  // through to PreviewEligible.
  out.state = !out.missing_tickers.empty() || !out.missing_intervals.empty() ? zir::DataQualityState::DataGap
              : all_final                                                    ? zir::DataQualityState::CanonicalFinal
              : all_complete ? zir::DataQualityState::LiveCompleteSoFar
                             : zir::DataQualityState::PreviewEligible;
  return out;
}

void BM_PlainAccumulators(benchmark::State& state) {
  const Day& d = day();
  for (auto _ : state) {
    std::vector<std::pair<Ticker, zir::SessionDailyAccumulator>> accs(d.runtime.accumulators.begin(),
                                                                      d.runtime.accumulators.end());
    std::unordered_map<Ticker, std::size_t> index;
    // Positions by ticker, so each bar finds its accumulator without a search. The positions hold
    // because accs is neither resized nor reordered afterwards.
    for (std::size_t i = 0; i < accs.size(); ++i) index.emplace(accs[i].first, i);
    const zir::UtcDateTime now = d.runtime.clock.now();
    for (const zir::TimeSlice& slice : d.slices) {
      for (const auto& [ticker, bar] : slice.bars) {
        accs[index.at(ticker)].second.ingest_live(zir::LiveBarObservation{std::nullopt, bar, now, false});
      }
      // Two merges for each slice, matching the two calls in BM_SwingRuntime: this one stands for
      // the quality that ingesting yields, the next for the separate aggregate at the end of the
      // slice's minute.
      benchmark::DoNotOptimize(merged_by_hand(accs, now));
      benchmark::DoNotOptimize(merged_by_hand(accs, slice.timestamp + std::chrono::minutes(1)));
    }
  }
  state.SetItemsProcessed(state.iterations() * kMinutes * kTickers);
}

BENCHMARK(BM_SwingRuntime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAccumulators)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
