// The live runtime's hot paths beside the plain code a good engineer would
// write for the same job:
// - lease delivery: 100,000 ticks taken in one by one by a lease with two
//   ready owners, each owner handed every tick exactly once, against
//   inserting the same ticks into a std::map keyed by (time, sequence,
//   identity): a tick log that must recognise a tick sent again after a
//   reconnect needs the tick's identity, so the plain log builds it too;
// - bar consolidation: 100,000 ticks folded into five-minute bars by
//   BarConsolidator::update_tick, against a plain OHLCV fold over the same
//   ticks.
// Goals: the lease at most 3 times the map, the consolidator at most 2 times
// the fold.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zir/live/bar_consolidator.h"
#include "zir/live/execution_market_data.h"
#include "zir/market/utc_time.h"

namespace {

using namespace zir;

constexpr std::size_t kTicks = 100'000;

UtcDateTime session_start() { return make_utc(2024, 3, 15, 13, 30); }

// One tick every 200 ms from the open, prices on a small deterministic walk.
std::vector<TradeEvent> make_trades() {
  std::vector<TradeEvent> trades(kTicks);
  const UtcDateTime start = session_start();
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  double price = 100;
  for (std::size_t i = 0; i < kTicks; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    price += static_cast<double>(static_cast<std::int64_t>(state >> 61) - 3) * 0.01;
    TradeEvent& trade = trades[i];
    trade.ticker = Ticker::symbol("AAPL");
    trade.event_time = start + std::chrono::milliseconds(200 * static_cast<std::int64_t>(i));
    trade.provider_sequence = i + 1;
    trade.source_ordinal = i;
    trade.price = price;
    trade.size = static_cast<std::int64_t>(1 + (state >> 60));
  }
  return trades;
}

const std::vector<TradeEvent>& trades() {
  static const std::vector<TradeEvent> all = make_trades();
  return all;
}

void BM_LeaseDeliveryToTwoOwners(benchmark::State& state) {
  const ExecutionMarketDataKey key{"tws", Ticker::symbol("AAPL")};
  const ExecutionActivationCursor activation{session_start() - std::chrono::seconds(30), std::nullopt, std::nullopt,
                                             std::nullopt};
  std::size_t delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ExecutionMarketDataManager manager({{"tws", {100, 5000}}});
    for (const char* who : {"run-a", "run-b"}) {
      manager.acquire({key, {who, 0, ""}, ExecutionLeaseBackend::Realtime, ExecutionLeasePriority{1}, activation});
    }
    manager.ingest_historical(key, {session_start() - std::chrono::minutes(1), session_start()}, std::nullopt);
    state.ResumeTiming();
    delivered = 0;
    for (const TradeEvent& trade : trades()) {
      const ExecutionManagerUpdate update =
          manager.ingest_live(key, ExecutionTickEvent{trade, trade.event_time, ExecutionTickSource::Live});
      for (const ExecutionEventDelivery& d : update.deliveries) delivered += d.events.size();
    }
    benchmark::DoNotOptimize(delivered);
    state.PauseTiming();
    {
      // Freeing the manager's log is not part of the delivery path.
      ExecutionMarketDataManager gone = std::move(manager);
    }
    state.ResumeTiming();
  }
  if (delivered != 2 * kTicks) state.SkipWithError("not every tick reached both owners exactly once");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
}
BENCHMARK(BM_LeaseDeliveryToTwoOwners)->Unit(benchmark::kMillisecond);

void BM_PlainMapInsert(benchmark::State& state) {
  for (auto _ : state) {
    std::map<std::tuple<UtcDateTime, std::uint64_t, std::string>, TradeEvent> log;
    for (const TradeEvent& trade : trades()) {
      log.emplace(std::tuple{trade.event_time, *trade.provider_sequence, trade.identity_key()}, trade);
    }
    benchmark::DoNotOptimize(log.size());
    state.PauseTiming();
    log.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
}
BENCHMARK(BM_PlainMapInsert)->Unit(benchmark::kMillisecond);

std::vector<TradeTick> make_ticks() {
  std::vector<TradeTick> ticks;
  ticks.reserve(kTicks);
  for (const TradeEvent& trade : trades()) {
    ticks.push_back({trade.price, trade.size, trade.event_time});
  }
  return ticks;
}

const std::vector<TradeTick>& ticks() {
  static const std::vector<TradeTick> all = make_ticks();
  return all;
}

void BM_ConsolidatorUpdateTick(benchmark::State& state) {
  std::size_t closed = 0;
  for (auto _ : state) {
    BarConsolidator consolidator(BarSize::Kind::Minute5);
    closed = 0;
    for (const TradeTick& tick : ticks()) closed += consolidator.update_tick(tick).has_value();
    benchmark::DoNotOptimize(closed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
}
BENCHMARK(BM_ConsolidatorUpdateTick)->Unit(benchmark::kMicrosecond);

// The fold a good engineer would write: bucket by whole periods since the
// epoch, emit the working bar when a later bucket starts.
void BM_PlainOhlcvFold(benchmark::State& state) {
  constexpr std::int64_t period_ns = 300'000'000'000;
  std::size_t closed = 0;
  for (auto _ : state) {
    closed = 0;
    bool working = false;
    std::int64_t bucket = 0;
    double o = 0, h = 0, l = 0, c = 0;
    std::int64_t v = 0;
    for (const TradeTick& tick : ticks()) {
      const std::int64_t ns = tick.time.time_since_epoch().count();
      const std::int64_t b = ns / period_ns;
      if (!working || b != bucket) {
        if (working) {
          ++closed;
          benchmark::DoNotOptimize(o + h + l + c + static_cast<double>(v));
        }
        working = true;
        bucket = b;
        o = h = l = c = tick.price;
        v = tick.size;
        continue;
      }
      h = tick.price > h ? tick.price : h;
      l = tick.price < l ? tick.price : l;
      c = tick.price;
      v += tick.size;
    }
    benchmark::DoNotOptimize(closed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
}
BENCHMARK(BM_PlainOhlcvFold)->Unit(benchmark::kMicrosecond);

}  // namespace
