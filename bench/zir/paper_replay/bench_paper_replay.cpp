// The paper replay over a long run, where the venue holds every order the
// run has ever queued and only a few of them are still open:
//   PaperReplay_Long/T/K        a whole replay of T daily bar times of K
//                               tickers whose bars alternate up and down, so
//                               every frontier reverses every position: two
//                               orders a bar, about 2 T K orders in the venue
//                               at the end. Read items_per_second (bars) of
//                               the short run beside the long one: the less
//                               they differ, the less a bar costs for the
//                               history behind it. Built against an earlier
//                               replay, the same run gives the before/after
//                               ratio of the whole path.
//   OpenOrderCheck_Index        the replay's per-update question "has this
//                               ticker an open order?" asked of the venue's
//                               open-order index, in a venue holding 100,000
//                               ended orders and two open ones;
//   OpenOrderCheck_FullScan     baseline: the same question answered by
//                               walking every order the venue holds.
//   WorkingOrders_Index / _FullScan   the same for the list of working
//                               orders a halt cancels.
// Read items_per_second of each beside its twin.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "zir/liverun/paper_replay.h"
#include "zir/market/in_memory_providers.h"
#include "zir/paper/paper.h"

namespace {

const zir::Ticker kBench = zir::Ticker::symbol("BENCH");
const zir::Ticker kOther = zir::Ticker::symbol("OTHER");
const zir::UtcDateTime kFirstDay = zir::make_utc(1900, 1, 1);

constexpr const char* kReversing = "Buy = C > O; Short = C < O; Sell = C < 0; Cover = C < 0;";

zir::UtcDateTime day(std::int64_t i) { return kFirstDay + std::chrono::hours(24) * i; }

void BM_PaperReplay_Long(benchmark::State& state) {
  const auto times = static_cast<std::int64_t>(state.range(0));
  const auto count = static_cast<std::size_t>(state.range(1));
  std::vector<zir::Ticker> tickers;
  for (std::size_t k = 0; k < count; ++k) tickers.push_back(zir::Ticker::symbol("BENCH" + std::to_string(k)));
  std::unordered_map<zir::Ticker, std::vector<zir::Bar>> bars;
  for (std::size_t k = 0; k < count; ++k) {
    for (std::int64_t i = 0; i < times; ++i) {
      const double open = 100.0 + static_cast<double>((i + static_cast<std::int64_t>(k)) % 7);
      bars[tickers[k]].push_back(i % 2 == 0 ? zir::Bar{open, open + 2, open - 1, open + 1, 1000, day(i)}
                                            : zir::Bar{open, open + 1, open - 2, open - 1, 1000, day(i)});
    }
  }
  const auto provider = zir::in_memory_provider_from_bars(bars, zir::BarSize::Kind::Daily, zir::AdjustType::Split);
  zir::PaperReplaySettings settings;
  settings.script = kReversing;
  settings.tickers = tickers;
  settings.start = day(0);
  settings.end = day(times - 1);
  settings.capital = 1e9;
  settings.max_loss = 1e9;
  settings.warmup = 10;
  zir::PaperReplayObserver quiet;
  std::uint64_t orders = 0;
  for (auto _ : state) {
    const zir::PaperReplayReport report = zir::run_paper_replay(settings, *provider, quiet);
    orders = report.orders;
    benchmark::DoNotOptimize(report.paper_result_hash);
  }
  state.counters["orders"] = static_cast<double>(orders);
  state.SetItemsProcessed(state.iterations() * times * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_PaperReplay_Long)->Args({1'000, 4})->Args({4'000, 4})->Unit(benchmark::kMillisecond)->Iterations(1);

zir::OrderRequest market(zir::BrokerSide side, const zir::Ticker& ticker) {
  zir::OrderRequest r;
  r.ticker = ticker;
  r.side = side;
  r.qty = 100;
  r.order_type = zir::BrokerOrderType::Market;
  r.run_id = "bench";
  r.execution_mode = zir::ExecutionMode::PaperLive;
  return r;
}

// A venue late in a long run: 100,000 filled orders on two tickers, then
// one working order on each.
const zir::PaperLiveVenue& long_run_venue() {
  static const zir::PaperLiveVenue venue = [] {
    zir::PaperLiveVenue v;
    std::uint64_t ordinal = 0;
    for (int i = 0; i < 100'000; ++i) {
      const zir::Ticker& ticker = i % 2 == 0 ? kBench : kOther;
      const std::string id = zir::queue_paper_order(
          v, market(i % 4 < 2 ? zir::BrokerSide::Buy : zir::BrokerSide::Sell, ticker), day(0), std::nullopt);
      v.mark_market_data_ready(id, day(0));
      ++ordinal;
      v.process_execution_bar(zir::PaperExecutionBar{ticker, ordinal, 100, 99, 101, 100, day(0), day(1)});
    }
    for (const zir::Ticker& ticker : {kBench, kOther}) {
      zir::OrderRequest r = market(zir::BrokerSide::Buy, ticker);
      r.order_type = zir::BrokerOrderType::Limit;
      r.limit_price = 50;
      v.mark_market_data_ready(zir::queue_paper_order(v, r, day(0), std::nullopt), day(0));
    }
    return v;
  }();
  return venue;
}

void BM_OpenOrderCheck_Index(benchmark::State& state) {
  const zir::PaperLiveVenue& venue = long_run_venue();
  for (auto _ : state) {
    const auto open = venue.open_orders(kBench);
    benchmark::DoNotOptimize(std::any_of(open.begin(), open.end(), [](zir::PaperOrders::const_iterator order) {
      return order->second.open_qty() > 1e-9;
    }));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenOrderCheck_Index);

void BM_OpenOrderCheck_FullScan(benchmark::State& state) {
  const zir::PaperLiveVenue& venue = long_run_venue();
  for (auto _ : state) {
    bool open = false;
    for (const auto& [id, order] : venue.orders()) {
      if (order.request.ticker == kBench && !zir::is_terminal(order.state) && order.open_qty() > 1e-9) {
        open = true;
        break;
      }
    }
    benchmark::DoNotOptimize(open);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenOrderCheck_FullScan);

void BM_WorkingOrders_Index(benchmark::State& state) {
  const zir::PaperLiveVenue& venue = long_run_venue();
  for (auto _ : state) {
    std::vector<std::string> ids;
    for (const zir::PaperOrders::const_iterator open : venue.open_orders()) ids.push_back(open->first);
    benchmark::DoNotOptimize(ids);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkingOrders_Index);

void BM_WorkingOrders_FullScan(benchmark::State& state) {
  const zir::PaperLiveVenue& venue = long_run_venue();
  for (auto _ : state) {
    std::vector<std::string> ids;
    for (const auto& [id, order] : venue.orders()) {
      if (!zir::is_terminal(order.state)) ids.push_back(id);
    }
    benchmark::DoNotOptimize(ids);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkingOrders_FullScan);

}  // namespace
