// The regular-hours mask over a million five-minute New York bars (eight
// years, sixteen clock changes), against the plain loop that asks the zone
// database for the offset of every bar; and the splice of two legs of half
// a million bars each with back-adjustment, against a plain copy of the
// columns. Compare the times of each pair.

#include <benchmark/benchmark.h>

#include <date/tz.h>

#include <cstdint>
#include <vector>

#include "common/allocator_tuning.h"
#include "zir/instruments/continuous_futures.h"
#include "zir/instruments/market_calendar.h"

namespace {

constexpr std::size_t kBars = 1'000'000;

// As the programs that evaluate scripts do: freed blocks stay for reuse, so
// page faults of memory just released do not swamp the work measured.
const bool kMarketHoursAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

// Five-minute bars from 09:30 to 15:55 New York time on weekdays, as UTC
// seconds (EST offsets; the mask does not care that a few sit an hour off).
const std::vector<std::int64_t>& session_stamps() {
  static const std::vector<std::int64_t> stamps = [] {
    std::vector<std::int64_t> out;
    out.reserve(kBars);
    std::int64_t day = zir::unix_seconds(zir::make_utc(2016, 1, 4)) / 86400;
    while (out.size() < kBars) {
      const unsigned weekday = static_cast<unsigned>((day + 4) % 7);  // 1970-01-01 was a Thursday
      if (weekday != 0 && weekday != 6) {
        for (int bar = 0; bar < 78 && out.size() < kBars; ++bar) out.push_back(day * 86400 + 14 * 3600 + 1800 + bar * 300);
      }
      ++day;
    }
    return out;
  }();
  return stamps;
}

void BM_RthMask(benchmark::State& state) {
  const std::vector<std::int64_t>& stamps = session_stamps();
  for (auto _ : state) {
    std::vector<double> mask = zir::rth_mask(stamps, "America/New_York", 34200, 57600);
    benchmark::DoNotOptimize(mask.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stamps.size()));
}
BENCHMARK(BM_RthMask)->Unit(benchmark::kMillisecond);

void BM_RthMaskPlainPerBarLookup(benchmark::State& state) {
  const std::vector<std::int64_t>& stamps = session_stamps();
  const date::time_zone* zone = date::locate_zone("America/New_York");
  for (auto _ : state) {
    std::vector<double> mask(stamps.size());
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      const std::int64_t t = stamps[i];
      const std::int64_t offset = zone->get_info(date::sys_seconds{std::chrono::seconds{t}}).offset.count();
      std::int64_t local = (t + offset) % 86400;
      if (local < 0) local += 86400;
      mask[i] = local >= 34200 && local < 57600 ? 1.0 : 0.0;
    }
    benchmark::DoNotOptimize(mask.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stamps.size()));
}
BENCHMARK(BM_RthMaskPlainPerBarLookup)->Unit(benchmark::kMillisecond);

zir::LegBars bench_leg(const char* contract, std::int64_t first, double base) {
  zir::LegBars leg;
  leg.contract = contract;
  const std::size_t n = kBars / 2;
  leg.times.resize(n);
  leg.open.resize(n);
  leg.high.resize(n);
  leg.low.resize(n);
  leg.close.resize(n);
  leg.volume.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    leg.times[i] = first + static_cast<std::int64_t>(i) * 300;
    leg.open[i] = base + static_cast<double>(i % 100);
    leg.high[i] = leg.open[i] + 1;
    leg.low[i] = leg.open[i] - 1;
    leg.close[i] = leg.open[i] + 0.5;
    leg.volume[i] = static_cast<std::int64_t>(i);
  }
  return leg;
}

const std::vector<zir::LegBars>& bench_legs() {
  static const std::vector<zir::LegBars> legs = {bench_leg("ES=H26", 0, 100),
                                                 bench_leg("ES=M26", static_cast<std::int64_t>(kBars / 2) * 300, 180)};
  return legs;
}

void BM_SpliceTwoLegsAdjusted(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<zir::LegBars> legs = bench_legs();
    state.ResumeTiming();
    zir::Splice splice = zir::splice_legs("ES=C0", std::move(legs), zir::AdjustType::Split);
    benchmark::DoNotOptimize(splice.close.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBars));
}
BENCHMARK(BM_SpliceTwoLegsAdjusted)->Unit(benchmark::kMillisecond);

// The floor: the six columns of both legs copied end to end into reserved
// columns, the earlier leg's prices scaled by one factor.
void BM_SplicePlainCopy(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<zir::LegBars> legs = bench_legs();
    state.ResumeTiming();
    zir::Splice splice;
    splice.times.reserve(kBars);
    splice.open.reserve(kBars);
    splice.high.reserve(kBars);
    splice.low.reserve(kBars);
    splice.close.reserve(kBars);
    splice.volume.reserve(kBars);
    const double factor = legs[1].open.front() / legs[0].close.back();
    for (std::size_t k = 0; k < legs.size(); ++k) {
      const double f = k == 0 ? factor : 1.0;
      for (std::size_t i = 0; i < legs[k].times.size(); ++i) {
        splice.times.push_back(legs[k].times[i]);
        splice.open.push_back(legs[k].open[i] * f);
        splice.high.push_back(legs[k].high[i] * f);
        splice.low.push_back(legs[k].low[i] * f);
        splice.close.push_back(legs[k].close[i] * f);
        splice.volume.push_back(legs[k].volume[i]);
      }
    }
    benchmark::DoNotOptimize(splice.close.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBars));
}
BENCHMARK(BM_SplicePlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace
