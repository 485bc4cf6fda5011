// Fill alerts over a long run:
//   BM_FillEvents  fill_events over a run of 20,000 fills on 40 symbols
//                  (round trips with commissions, some fills without a run
//                  symbol) of which the last 10 are new, beside a plain loop
//                  summing signed quantities per symbol over the same fills.
// Goal: "ratio" (ours over the baseline) at most 3.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "app/trade_alerts/fill_alerts.h"
#include "support/time_over_baseline.h"

namespace {

using zir::BrokerSide;
using zir::LiveFillRecord;

std::vector<LiveFillRecord> run_of_fills(std::size_t count) {
  std::vector<LiveFillRecord> fills;
  fills.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    LiveFillRecord f;
    const std::string symbol = "SYM" + std::to_string(i % 40);
    f.ticker = zir::Ticker::symbol(symbol);
    if (i % 7 != 0) f.run_symbol = symbol;
    f.side = (i / 40) % 2 == 0 ? BrokerSide::Buy : BrokerSide::Sell;
    f.qty = 1 + static_cast<double>(i % 3);
    f.price = 100 + static_cast<double>(i % 97) * 0.25;
    f.order_id = "order-" + std::to_string(i / 2);
    f.execution_id = "exec-" + std::to_string(i);
    f.time = "2024-03-05T14:30:00Z";
    f.commission = zir::BrokerCommission{0.35, "USD"};
    f.paper = true;
    fills.push_back(std::move(f));
  }
  return fills;
}

void BM_FillEvents(benchmark::State& state) {
  const std::vector<LiveFillRecord> fills = run_of_fills(20'000);
  const std::vector<LiveFillRecord> fresh(fills.end() - 10, fills.end());
  const std::optional<std::string> currency = "USD";
  bench_support::time_over_baseline(
      state, [&] { return quenlor::app::trade_alerts::fill_events(fills, fresh, currency).size(); },
      [&] {
        std::unordered_map<std::string, double> positions;
        for (const LiveFillRecord& f : fills) {
          const std::string& key = f.run_symbol ? *f.run_symbol : *f.ticker.plain_text();
          const bool minus = f.side == BrokerSide::Sell || f.side == BrokerSide::Short;
          positions[key] += minus ? -f.qty : f.qty;
        }
        return positions.size();
      });
}

BENCHMARK(BM_FillEvents)->Unit(benchmark::kMillisecond);

}  // namespace
