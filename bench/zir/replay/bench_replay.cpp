// Replay bundle hot paths beside the plain code a good engineer would write:
//   BundleDigest            both FNV-1a passes in one sweep over the bytes;
//   BundleDigest_TwoLoops   baseline: two separate textbook FNV-1a loops.
//   CanonicalJson           strategy bars written by the canonical writer;
//   CanonicalJson_General   baseline: the same records through the general
//                           compact JSON writer of the record codec.
// Read bytes_per_second of each beside its twin: the ratio is what the
// replay code costs over the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/allocator_tuning.h"
#include "zir/replay/canonical_json.h"

namespace {

// Keep freed memory in the process: otherwise every growth of the output maps
// fresh pages, and page faults (costly under some hypervisors) swamp the
// writing for both writers alike.
const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

std::string digest_input() {
  std::string bytes(16 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

void BM_BundleDigest(benchmark::State& state) {
  const std::string bytes = digest_input();
  for (auto _ : state) benchmark::DoNotOptimize(zir::bundle_digest(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_BundleDigest)->Unit(benchmark::kMillisecond);

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h;
}

void BM_BundleDigest_TwoLoops(benchmark::State& state) {
  const std::string bytes = digest_input();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fnv1a(bytes, 0xcbf29ce484222325ULL));
    benchmark::DoNotOptimize(fnv1a(bytes, 0x84222325cbf29ce4ULL));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_BundleDigest_TwoLoops)->Unit(benchmark::kMillisecond);

std::vector<zir::SourceBarEvent> strategy_bars() {
  std::vector<zir::SourceBarEvent> bars(100'000);
  const zir::UtcDateTime start = zir::make_utc(2024, 3, 1, 14, 30);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    zir::SourceBarEvent& e = bars[i];
    const double price = 100.0 + 0.01 * static_cast<double>(i % 997);
    e.ticker = zir::Ticker::symbol(i % 2 ? "ACME" : "BOLT");
    e.start_time = start + std::chrono::minutes(5 * i);
    e.duration_secs = 300;
    e.bar = zir::Bar{price, price + 0.25, price - 0.25, price + 0.125, static_cast<std::int64_t>(1000 + i),
                     e.start_time + std::chrono::minutes(5)};
    e.is_complete = true;
    e.source_ordinal = i;
    e.source = zir::ReplayMarketSource{zir::ReplayProvider::Ib, zir::ReplaySourceType::HistoricalBars,
                                       zir::VenueKey::Nyse, std::string("Replay Intraday Bars")};
  }
  return bars;
}

void BM_CanonicalJson(benchmark::State& state) {
  const auto bars = strategy_bars();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = zir::to_canonical_json(bars);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CanonicalJson)->Unit(benchmark::kMillisecond);

void BM_CanonicalJson_General(benchmark::State& state) {
  const auto bars = strategy_bars();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    text.reserve(128);
    quenlor::codec::write_json_text(text, bars);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CanonicalJson_General)->Unit(benchmark::kMillisecond);

}  // namespace
