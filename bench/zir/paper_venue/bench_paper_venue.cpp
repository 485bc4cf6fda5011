// Trade prints through a paper venue late in a long run:
//   PaperPrints_AmongEndedOrders  100,000 prints against 10 open orders in a
//                                 venue that also holds 10,000 ended orders
//                                 (filled, cancelled, missed; half of them on
//                                 the printed instrument);
//   PaperPrints_OpenOrdersOnly    baseline: the same prints against a venue
//                                 of only the 10 open orders.
// Read items_per_second of each beside its twin: the ratio is what the
// venue's history costs each print (the open-order index keeps it near 1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zir/paper/paper.h"

namespace {

const zir::Ticker kPrinted = zir::Ticker::symbol("BENCH");
const zir::Ticker kOther = zir::Ticker::symbol("OTHER");
const zir::UtcDateTime kStart = zir::make_utc(2024, 3, 15, 14, 30);
constexpr int kPrints = 100'000;

zir::OrderRequest bench_request(zir::BrokerSide side, zir::BrokerOrderType type, const zir::Ticker& ticker) {
  zir::OrderRequest r;
  r.ticker = ticker;
  r.side = side;
  r.qty = 100;
  r.order_type = type;
  r.run_id = "bench";
  r.execution_mode = zir::ExecutionMode::PaperLive;
  return r;
}

// Ten working orders the prints below (100 to 101) move but never fill:
// buy limits under the market, sell stops and trailing stops beneath it.
void add_open_orders(zir::PaperLiveVenue& venue) {
  for (int i = 0; i < 10; ++i) {
    zir::OrderRequest r;
    if (i < 4) {
      r = bench_request(zir::BrokerSide::Buy, zir::BrokerOrderType::Limit, kPrinted);
      r.limit_price = 90.0 + i;
    } else if (i < 7) {
      r = bench_request(zir::BrokerSide::Sell, zir::BrokerOrderType::Stop, kPrinted);
      r.stop_price = 80.0 + i;
    } else {
      r = bench_request(zir::BrokerSide::Sell, zir::BrokerOrderType::Trailing, kPrinted);
      r.trail = zir::TrailSpec{zir::TrailKind::Percent, 5.0 + i, std::nullopt};
    }
    const std::string id = zir::queue_paper_order(venue, r, kStart, r.trail ? std::optional<double>(100.0) : std::nullopt);
    venue.mark_market_data_ready(id, kStart);
  }
}

// Ended orders of a long run, queued before the open ones.
void add_ended_orders(zir::PaperLiveVenue& venue, int count) {
  std::uint64_t ordinal = venue.last_event_ordinal();
  for (int i = 0; i < count; ++i) {
    const zir::Ticker& ticker = i % 2 == 0 ? kPrinted : kOther;
    const std::string id = zir::queue_paper_order(
        venue, bench_request(i % 3 == 0 ? zir::BrokerSide::Sell : zir::BrokerSide::Buy, zir::BrokerOrderType::Market, ticker),
        kStart, std::nullopt);
    if (i % 3 == 1) {
      venue.cancel_order(id);
      continue;
    }
    venue.mark_market_data_ready(id, kStart);
    zir::NormalizedTradeEvent fill;
    fill.ticker = ticker;
    fill.ordinal = ++ordinal;
    fill.price = 100;
    fill.size = 400;
    fill.time = kStart;
    venue.process_trade(fill);
  }
}

std::vector<zir::NormalizedTradeEvent> prints() {
  std::vector<zir::NormalizedTradeEvent> out(kPrints);
  std::uint32_t x = 12345;
  for (int i = 0; i < kPrints; ++i) {
    x = x * 1664525u + 1013904223u;
    zir::NormalizedTradeEvent& p = out[i];
    p.ticker = kPrinted;
    p.price = 100.0 + static_cast<double>(x >> 22) / 1024.0;  // 100 to 101
    p.size = static_cast<double>(100 + (x & 0x3FF));
    p.time = kStart + std::chrono::milliseconds(i);
  }
  return out;
}

void run_prints(benchmark::State& state, zir::PaperLiveVenue& venue) {
  std::vector<zir::NormalizedTradeEvent> tape = prints();
  std::uint64_t ordinal = venue.last_event_ordinal();
  for (auto _ : state) {
    for (zir::NormalizedTradeEvent& p : tape) {
      p.ordinal = ++ordinal;
      benchmark::DoNotOptimize(venue.process_trade(p));
    }
  }
  if (!venue.executions().empty() && venue.executions().back().ticker == kPrinted &&
      venue.executions().back().event_ordinal > ordinal - static_cast<std::uint64_t>(kPrints)) {
    state.SkipWithError("an open order filled");
  }
  state.SetItemsProcessed(state.iterations() * kPrints);
}

void BM_PaperPrints_AmongEndedOrders(benchmark::State& state) {
  zir::PaperLiveVenue venue;
  add_ended_orders(venue, 10'000);
  add_open_orders(venue);
  run_prints(state, venue);
}
BENCHMARK(BM_PaperPrints_AmongEndedOrders)->Unit(benchmark::kMillisecond);

void BM_PaperPrints_OpenOrdersOnly(benchmark::State& state) {
  zir::PaperLiveVenue venue;
  add_open_orders(venue);
  run_prints(state, venue);
}
BENCHMARK(BM_PaperPrints_OpenOrdersOnly)->Unit(benchmark::kMillisecond);

}  // namespace
