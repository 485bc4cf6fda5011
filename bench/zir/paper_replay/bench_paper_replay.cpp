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
//   RunAccounting_Frontiers_Kept/N    the accounting's part of N frontiers of
//                               a long run: two executions of four tickers
//                               taken in, then the P&L and the realized
//                               figures asked twice, as the replay asks
//                               them, of books that keep what they folded;
//   RunAccounting_Frontiers_FromScratch/N   baseline: the same with the
//                               folded books dropped before every answer,
//                               so each one sorts and folds the whole run.
// Read items_per_second of each beside its twin.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "zir/accounting/accounting.h"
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

// N frontiers of a run on four tickers, each taking in a buy and a sell,
// then asking the P&L once and the realized figures twice.
void run_accounting_frontiers(benchmark::State& state, bool keep_folds) {
  const auto frontiers = static_cast<std::int64_t>(state.range(0));
  // Futu US securities: priced in USD without a symbol index.
  std::vector<zir::Ticker> tickers;
  std::map<std::string, double> marks;
  zir::BrokerAccountSnapshot snapshot;
  snapshot.currency = "USD";
  for (int k = 0; k < 4; ++k) {
    tickers.push_back(zir::Ticker(zir::FutuSecurity{zir::FutuMarket::US, "BENCH" + std::to_string(k), {}}));
    marks[tickers.back().to_string()] = 101 + k;
    zir::BrokerPosition position;
    position.ticker = tickers.back();
    position.qty = 1e9;
    snapshot.positions.push_back(position);
  }
  const auto fill = [&](std::int64_t n, std::int64_t k, zir::BrokerSide side) {
    zir::BrokerExecution e;
    e.execution_id = "x" + std::to_string(n) + "-" + std::to_string(k);
    e.order_id = e.execution_id;
    e.ticker = tickers[static_cast<std::size_t>(n % 4)];
    e.side = side;
    e.qty = 100;
    e.price = 100.0 + static_cast<double>((n * 7 + k) % 13);
    e.commission = zir::BrokerCommission{1.0, "USD"};
    char time[40];
    const auto t = static_cast<long long>(n);
    std::snprintf(time, sizeof time, "1900-01-01T%02lld:%02lld:%02lldZ", t / 3600, t / 60 % 60, t % 60);
    e.time = time;
    return e;
  };
  double sink = 0;
  for (auto _ : state) {
    zir::RunAccounting book;
    for (std::int64_t n = 0; n < frontiers; ++n) {
      book.ingest(fill(n, 0, zir::BrokerSide::Buy));
      book.ingest(fill(n, 1, n % 3 == 0 ? zir::BrokerSide::Buy : zir::BrokerSide::Sell));
      if (!keep_folds) book.positions.fold_cache = {};
      for (const auto& held : book.realized_by_contract()) sink += held.net_qty;
      if (!keep_folds) book.positions.fold_cache = {};
      sink += book.pnl("USD", marks, snapshot, kFirstDay);
      if (!keep_folds) book.positions.fold_cache = {};
      for (const auto& held : book.realized_by_contract()) sink += held.realized_pnl;
    }
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * frontiers);
}

void BM_RunAccounting_Frontiers_Kept(benchmark::State& state) { run_accounting_frontiers(state, true); }
BENCHMARK(BM_RunAccounting_Frontiers_Kept)->Arg(1'000)->Arg(3'000)->Unit(benchmark::kMillisecond);

void BM_RunAccounting_Frontiers_FromScratch(benchmark::State& state) { run_accounting_frontiers(state, false); }
BENCHMARK(BM_RunAccounting_Frontiers_FromScratch)->Arg(1'000)->Arg(3'000)->Unit(benchmark::kMillisecond);

}  // namespace
