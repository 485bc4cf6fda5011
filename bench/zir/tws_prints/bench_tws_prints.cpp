// Taking in Time & Sales pages, beside copying the same prints into trade
// events with no identity counting:
//   TwsCollectorIngest   100 pages of 1,000 prints through the page
//                        collector: window filter, the identity counts that
//                        drop the prints a page repeats from the one before
//                        (each page starts at the last second of the one
//                        before, so 50 prints a page come again), events
//   CopyRecordsToEvents  the same pages made into the same events by a plain
//                        loop that keeps every print
// Read ns_per_print of both: their ratio is what the identity counting costs
// (the goal is at most 3).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zir/bridge/tws/tws_trades.h"
#include "zir/instruments/market_calendar.h"

namespace {

constexpr std::size_t kPages = 100;
constexpr std::size_t kPageSize = 1000;
constexpr std::int64_t kPrintsPerSecond = 50;
constexpr std::int64_t kFirstSecond = 1710509400;  // 2024-03-15 13:30:00 UTC

zir::Ticker spy() { return zir::Ticker(zir::IbContract{"SPY", 756733, "STK", "ARCA", "USD", std::nullopt}); }

// A tape of 50 prints a second, each page the first 1,000 prints from the
// page's start, which is the latest second of the page before.
const std::vector<std::vector<zir::TwsHistoricalTradeRecord>>& pages() {
  static const std::vector<std::vector<zir::TwsHistoricalTradeRecord>> built = [] {
    const char* exchanges[] = {"ARCA", "NASDAQ", "NYSE", "IEX"};
    const char* conditions[] = {"@ F", "@ T", " ", "@"};
    std::vector<std::vector<zir::TwsHistoricalTradeRecord>> out;
    std::int64_t start = kFirstSecond;
    for (std::size_t page = 0; page < kPages; ++page) {
      std::vector<zir::TwsHistoricalTradeRecord> records;
      for (std::int64_t i = 0; records.size() < kPageSize; ++i) {
        const std::int64_t index = (start - kFirstSecond) * kPrintsPerSecond + i;
        zir::TwsHistoricalTradeRecord record;
        record.reqId = static_cast<std::int32_t>(900'000'001 + page);
        record.time = kFirstSecond + index / kPrintsPerSecond;
        record.price = 500.0 + static_cast<double>(index % 211) * 0.01;
        const double size = static_cast<double>(1 + index % 300);
        record.size = zir::TwsTradeSize{static_cast<std::int64_t>(size), size};
        record.exchange = exchanges[index % 4];
        if (index % 5 != 0) record.specialConditions = conditions[index % 4];
        records.push_back(std::move(record));
      }
      start = records.back().time;
      out.push_back(std::move(records));
    }
    return out;
  }();
  return built;
}

zir::UtcDateTime at(std::int64_t seconds) { return *zir::utc_from_unix_seconds(seconds); }

void set_counters(benchmark::State& state) {
  state.counters["ns_per_print"] = benchmark::Counter(static_cast<double>(kPages * kPageSize) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void TwsCollectorIngest(benchmark::State& state) {
  const auto& tape = pages();
  const zir::UtcDateTime start = at(kFirstSecond);
  const zir::UtcDateTime end = at(kFirstSecond + 86400);
  std::size_t kept = 0;
  for (auto _ : state) {
    zir::TwsHistoricalTradeCollector collector(spy(), start, end, zir::TwsTradeEvidence::whole_window());
    for (const auto& page : tape) benchmark::DoNotOptimize(collector.ingest_page(at(page.front().time), page));
    const std::vector<zir::TradeEvent> events = std::move(collector).finish();
    kept = events.size();
    benchmark::DoNotOptimize(events.data());
  }
  state.counters["events"] = static_cast<double>(kept);
  set_counters(state);
}
BENCHMARK(TwsCollectorIngest)->Unit(benchmark::kMillisecond);

void CopyRecordsToEvents(benchmark::State& state) {
  const auto& tape = pages();
  const zir::Ticker ticker = spy();
  const zir::UtcDateTime start = at(kFirstSecond);
  const zir::UtcDateTime end = at(kFirstSecond + 86400);
  const zir::ReplayMarketSource source{zir::ReplayProvider::Ib, zir::ReplaySourceType::HistoricalTrades,
                                       zir::infer_venue_key(ticker), std::string("IB Historical Trades")};
  for (auto _ : state) {
    std::vector<zir::TradeEvent> events;
    for (const auto& page : tape) {
      for (const zir::TwsHistoricalTradeRecord& record : page) {
        const zir::UtcDateTime time = at(record.time);
        if (time < start || time >= end) continue;
        zir::TradeEvent event;
        event.ticker = ticker;
        event.event_time = time;
        event.source_ordinal = events.size();
        event.price = record.price;
        event.size = record.size.units;
        if (record.exchange && !record.exchange->empty()) event.exchange = record.exchange;
        if (record.specialConditions && !record.specialConditions->empty()) {
          event.conditions.push_back(*record.specialConditions);
        }
        event.source = source;
        if (record.pastLimit) event.flags.emplace_back("past_limit");
        if (record.unreported) event.flags.emplace_back("unreported");
        events.push_back(std::move(event));
      }
    }
    benchmark::DoNotOptimize(events.data());
  }
  set_counters(state);
}
BENCHMARK(CopyRecordsToEvents)->Unit(benchmark::kMillisecond);

}  // namespace
