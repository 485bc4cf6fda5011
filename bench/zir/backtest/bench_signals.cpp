// Building one ticker's signal set (the signal state machine with a loss
// stop) against a plain loop that applies the same rules to plain vectors.
//
// Read ns_per_bar of BM_FromRawSignals beside BM_PlainLoop: the ratio is what
// the general machine costs (reading typed arrays, delays and payloads, the
// time-keyed signal map, stop bookkeeping) over the bare rules.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/allocator_tuning.h"
#include "zir/backtest/ticker_signals.h"

namespace {

using zir::Array;

// Every input vector has this length, and ns_per_bar divides by it.
constexpr std::size_t kBars = 2520;  // ten years of daily bars

// As the programs that evaluate scripts do: freed blocks stay for reuse, so
// page faults of memory just released do not swamp the work measured.
const bool kAllocatorTuned = [] {
  // Runs while the namespace constant is initialised, so the setting is in place before the
  // benchmarks start.
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

// Holds the same data in two forms: plain vectors for BM_PlainLoop, and the raw map with its stops
// for BM_FromRawSignals. A change to one form must be made in the other, or the two benchmarks no
// longer do the same job.
struct Inputs {
  std::vector<double> open, high, low, close, buy, sell;
  std::vector<std::int64_t> dates;
  zir::RawSignalMap raw;
  std::vector<zir::StopSettings> stops;
};

const Inputs& inputs() {
  // Built once, on the first call. Both benchmarks call inputs() before their timed loop, so the
  // set-up is not measured.
  static const Inputs in = [] {
    Inputs b;
    // The fixed seed gives the same prices, and so the same crosses, on each run.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0, 1.0);
    double price = 100;
    for (std::size_t i = 0; i < kBars; ++i) {
      // Each bar opens at the previous close, so the series has no gaps; the floor of 1.0 keeps
      // prices positive.
      const double open = price;
      price = std::max(1.0, price + step(rng));
      b.open.push_back(open);
      b.close.push_back(price);
      b.high.push_back(std::max(open, price) + 0.5);
      b.low.push_back(std::min(open, price) - 0.5);
      b.dates.push_back(1704067200 + static_cast<std::int64_t>(i) * 86400);
    }
    // A 10/30 moving-average cross.
    auto average = [&](std::size_t i, std::size_t window) {
      // Averages the closes of the window that ends at bar i, bar i included. Needs i + 1 >=
      // window, or the unsigned start index wraps. For i = 31 and window 10 it reads bars 22 to
      // 31.
      double sum = 0;
      for (std::size_t k = i + 1 - window; k <= i; ++k) sum += b.close[k];
      return sum / static_cast<double>(window);
    };
    b.buy.assign(kBars, 0);
    b.sell.assign(kBars, 0);
    // The 30-bar average is also taken at i - 1, so the loop must not start before bar 30. At i =
    // 31 that earlier window covers bars 1 to 30.
    for (std::size_t i = 31; i < kBars; ++i) {
      const bool above = average(i, 10) > average(i, 30);
      const bool was_above = average(i - 1, 10) > average(i - 1, 30);
      // Only the bar where the order of the averages changes is marked, and never as both buy and
      // sell. Equal averages count as not above.
      if (above && !was_above) b.buy[i] = 1;
      if (!above && was_above) b.sell[i] = 1;
    }
    // The arrays take copies, because BM_PlainLoop still reads the vectors. Both delays are 0 to
    // match that loop, which acts on the signal's own bar.
    b.raw = {{"Date", Array::from_vector(std::vector<std::int64_t>(b.dates))},
             {"Open", Array::from_vector(std::vector<double>(b.open))},
             {"High", Array::from_vector(std::vector<double>(b.high))},
             {"Low", Array::from_vector(std::vector<double>(b.low))},
             {"Close", Array::from_vector(std::vector<double>(b.close))},
             {"Buy", Array::from_vector(std::vector<double>(b.buy))},
             {"Sell", Array::from_vector(std::vector<double>(b.sell))},
             {"__BuyDelay", Array::scalar<std::int64_t>(0)},
             {"__SellDelay", Array::scalar<std::int64_t>(0)}};
    zir::StopSettings loss;
    loss.stop_type = zir::StopType::StopTypeLoss;
    loss.mode = zir::StopMode::StopModePercent;
    // Five percent on each bar, the same rule as the factor 0.95 in BM_PlainLoop.
    loss.amount = Array::from_vector(std::vector<double>(kBars, 5.0));
    loss.valid_to = -1;
    b.stops = {loss};
    return b;
  }();
  return in;
}

void BM_FromRawSignals(benchmark::State& state) {
  const Inputs& in = inputs();
  const zir::Ticker ticker = zir::Ticker::symbol("AAA");
  std::size_t signals = 0;
  for (auto _ : state) {
    zir::TickerSignals set = zir::TickerSignals::from_raw_signals(ticker, in.raw, in.stops, std::nullopt,
                                                                  zir::BacktestMode::Regular, false);
    signals = set.signals.size();
    benchmark::DoNotOptimize(set);
  }
  state.counters["signals"] = static_cast<double>(signals);
  // Total bars as a rate over time, then inverted, gives seconds per bar, which the report scales
  // with a prefix. One pass of 25.2 us over 2520 bars shows as 10n.
  state.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(state.iterations() * kBars),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FromRawSignals)->Unit(benchmark::kMicrosecond);

void BM_PlainLoop(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t signals = 0;
  for (auto _ : state) {
    std::vector<zir::TradeSignal> out;
    // A bar adds at most one signal, so this capacity suffices and the vector never grows inside
    // the loop.
    out.reserve(kBars);
    bool long_open = false;
    double level = 0;
    for (std::size_t i = 0; i < kBars; ++i) {
      const zir::UtcDateTime time{std::chrono::seconds(in.dates[i])};
      if (long_open) {
        // The stop is tested before the sell signal, so a bar that meets both yields only a
        // StopSell. It looks at the close, not the low, and exits at that close.
        if (in.close[i] <= level) {
          zir::TradeSignal exit;
          exit.date = time;
          exit.signal_type = zir::SignalType::StopSell;
          exit.from_stop = zir::StopType::StopTypeLoss;
          exit.price = in.close[i];
          out.push_back(exit);
          long_open = false;
          continue;
        }
        // The buy test sits in the else branch, so a bar that closes a position cannot also open
        // one.
        if (in.sell[i] != 0) {
          zir::TradeSignal exit;
          exit.date = time;
          exit.signal_type = zir::SignalType::Sell;
          exit.price = in.close[i];
          out.push_back(exit);
          long_open = false;
        }
      } else if (in.buy[i] != 0) {
        zir::TradeSignal entry;
        entry.date = time;
        entry.signal_type = zir::SignalType::Buy;
        entry.price = in.close[i];
        out.push_back(entry);
        long_open = true;
        // The level is set once at entry and does not trail: an entry at 100 stops out on the
        // first later close at or below 95.
        level = in.close[i] * 0.95;
      }
    }
    signals = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["signals"] = static_cast<double>(signals);
  state.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(state.iterations() * kBars),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
