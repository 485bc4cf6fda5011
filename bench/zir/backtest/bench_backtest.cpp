// A portfolio backtest of 500 tickers over 2520 daily bars (ten years): a
// 10/30 moving-average cross ranked by the distance above the slow average,
// with a 5 % loss stop, at most 20 positions of 100 shares, 1 of commission
// a fill. The signal sets are built once, outside the timing: the engine is
// measured from pre-processing to the close-out.
//
// BM_Backtest runs the engine (regular mode: interest, corporate actions,
// maintenance, ruin and daily-loss checks, ranked entries, exits, per-bar
// records for the account and every ticker, opportunity capture), with the
// time of its three phases as counters: pre_ms (prices and masks read from
// the context, candidate tables), bars_ms (the per-bar run), post_ms (the
// close-out, opportunity capture at three levels over every ticker and the
// three statistics tables). Pre- and post-processing also run on the oneTBB
// pool; ns_per_bar counts the timing thread's CPU time, so read the Time
// column (wall clock) beside it.
// BM_PlainPortfolioLoop is a hand-written loop over dense arrays with the same
// rules simplified to what this strategy needs: exits, ranked entries under
// the position limit and the equity check, equity at the close. Its input is
// laid out per ticker like the engine's (one flat array per field); each bar
// gathers its entry candidates with their score and sorts them by it. Read
// ns_per_bar of both; their final equities agree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/allocator_tuning.h"
#include "zir/backtest/backtester.h"
#include "zir/context/zir_context.h"

namespace {

using zir::Array;

constexpr std::size_t kTickers = 500;
constexpr std::size_t kBars = 2520;
constexpr double kUnits = 100;
constexpr double kCommission = 1;
constexpr std::int64_t kMaxPositions = 20;

const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

// Instrument facts without the symbol index: plain stocks.
class PlainStocks final : public zir::InstrumentReference {
 public:
  std::optional<double> point_value(const zir::Ticker&) const override { return std::nullopt; }
  std::uint64_t lot_size(const zir::Ticker&) const override { return 1; }
  std::optional<double> tick_size_at(const zir::Ticker&, double) const override { return std::nullopt; }
  std::optional<std::string> currency(const zir::Ticker&) const override { return std::nullopt; }
};

struct Market {
  std::vector<std::vector<double>> open, high, low, close;
  std::shared_ptr<zir::BarColumns> bars;
  std::vector<zir::TickerSignals> sets;
  // Dense forms for the plain loop, one array each, ticker by ticker (bar b
  // of ticker t at t * kBars + b): the signal kind (1 entry, 2 exit), its
  // price and score, and the closes.
  std::vector<std::uint8_t> kind;
  std::vector<double> price;
  std::vector<double> score;
  std::vector<double> closes;
};

Array stack(const std::vector<std::vector<double>>& rows) {
  std::vector<double> flat;
  flat.reserve(kTickers * kBars);
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return Array::from_vector(std::move(flat), zir::Shape{kTickers, kBars});
}

const Market& market() {
  static const Market m = [] {
    Market out;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> common(0, 0.008);
    std::normal_distribution<double> own(0, 0.015);
    std::vector<double> factor(kBars);
    for (double& f : factor) f = common(rng);
    std::vector<std::int64_t> dates(kBars);
    for (std::size_t b = 0; b < kBars; ++b) dates[b] = 1104537600 + static_cast<std::int64_t>(b) * 86400;

    std::vector<zir::StopSettings> stops(1);
    stops[0].stop_type = zir::StopType::StopTypeLoss;
    stops[0].mode = zir::StopMode::StopModePercent;
    stops[0].amount = Array::from_vector(std::vector<double>(kBars, 5.0));
    stops[0].exit_at_stop = zir::ExitAtStop::CheckHLAndExitIntradayTrade;
    stops[0].valid_to = -1;

    for (std::size_t t = 0; t < kTickers; ++t) {
      std::vector<double> o(kBars), h(kBars), l(kBars), c(kBars);
      double p = 20 + 180 * std::uniform_real_distribution<double>(0, 1)(rng);
      for (std::size_t b = 0; b < kBars; ++b) {
        o[b] = p;
        p *= std::exp(factor[b] + own(rng));
        c[b] = p;
        h[b] = std::max(o[b], c[b]) * 1.005;
        l[b] = std::min(o[b], c[b]) * 0.995;
      }
      auto average = [&](std::size_t b, std::size_t n) {
        double sum = 0;
        for (std::size_t k = b + 1 - n; k <= b; ++k) sum += c[k];
        return sum / static_cast<double>(n);
      };
      std::vector<double> buy(kBars, 0), sell(kBars, 0), rank(kBars, 0);
      for (std::size_t b = 31; b < kBars; ++b) {
        const bool above = average(b, 10) > average(b, 30);
        const bool was_above = average(b - 1, 10) > average(b - 1, 30);
        buy[b] = above && !was_above ? 1 : 0;
        sell[b] = !above && was_above ? 1 : 0;
        rank[b] = c[b] / average(b, 30) - 1;
      }
      zir::RawSignalMap raw = {
          {"Date", Array::from_vector(std::vector<std::int64_t>(dates))},
          {"Open", Array::from_vector(std::vector<double>(o))},
          {"High", Array::from_vector(std::vector<double>(h))},
          {"Low", Array::from_vector(std::vector<double>(l))},
          {"Close", Array::from_vector(std::vector<double>(c))},
          {"Buy", Array::from_vector(std::move(buy))},
          {"Sell", Array::from_vector(std::move(sell))},
          {"PositionScore", Array::from_vector(std::move(rank))},
          {"PositionSize", Array::from_vector(std::vector<double>(kBars, kUnits))},
          {"PositionSizeMethod", Array::from_vector(std::vector<std::uint8_t>(kBars, zir::kSpsShares))},
      };
      std::string name = "T";
      name += std::to_string(t);
      zir::TickerSignals set = zir::TickerSignals::from_raw_signals(
          zir::Ticker::symbol(name), std::move(raw), stops, std::nullopt,
          zir::BacktestMode::Regular, false);

      std::vector<std::uint8_t> kind(kBars, 0);
      std::vector<double> price(kBars, 0), score(kBars, 0);
      for (std::size_t b = 0; b < kBars; ++b) {
        const zir::UtcDateTime time{std::chrono::seconds(dates[b])};
        if (const zir::TradeSignal* s = set.signals.find(time)) {
          kind[b] = s->signal_type == zir::SignalType::Buy ? 1 : 2;
          price[b] = s->price;
          score[b] = s->position_score;
        }
      }
      out.kind.insert(out.kind.end(), kind.begin(), kind.end());
      out.price.insert(out.price.end(), price.begin(), price.end());
      out.score.insert(out.score.end(), score.begin(), score.end());
      out.closes.insert(out.closes.end(), c.begin(), c.end());
      out.sets.push_back(std::move(set));
      out.open.push_back(std::move(o));
      out.high.push_back(std::move(h));
      out.low.push_back(std::move(l));
      out.close.push_back(std::move(c));
    }
    out.bars = std::make_shared<zir::BarColumns>();
    out.bars->open = stack(out.open);
    out.bars->high = stack(out.high);
    out.bars->low = stack(out.low);
    out.bars->close = stack(out.close);
    out.bars->volume = Array::zeros(zir::Shape{kTickers, kBars}, zir::DType::I64);
    out.bars->dates = Array::from_vector(std::move(dates));
    return out;
  }();
  return m;
}

void BM_Backtest(benchmark::State& state) {
  const Market& m = market();
  zir::ZirContext context;
  context.data().install_current_data(m.bars, std::nullopt);
  context.set_option("MaxOpenPositions", zir::Value(kMaxPositions));
  context.set_option("CommissionAmount", zir::Value(kCommission));
  const auto reference = std::make_shared<PlainStocks>();
  double equity = 0;
  std::size_t trades = 0;
  // The three phases of backtest(), timed apart.
  using Clock = std::chrono::steady_clock;
  double pre_ms = 0;
  double bars_ms = 0;
  double post_ms = 0;
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  // The signal sets are copied in and the previous run torn down outside the
  // timing: both are the benchmark's set-up, not the engine's work.
  std::optional<zir::Backtester> previous;
  for (auto _ : state) {
    state.PauseTiming();
    previous.reset();
    zir::Backtester& backtester = previous.emplace(context, reference);
    backtester.set_ticker_signals(m.sets);
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    backtester.pre_process(context);
    const Clock::time_point processed = Clock::now();
    backtester.run_bars(context, [&](zir::ZirContext& ctx, std::size_t bar) { backtester.process_trade_signal(ctx, bar); });
    const Clock::time_point run = Clock::now();
    backtester.post_process(context);
    const Clock::time_point done = Clock::now();
    pre_ms += ms(start, processed);
    bars_ms += ms(processed, run);
    post_ms += ms(run, done);
    equity = backtester.account.equity;
    trades = backtester.book.closed_trades.size();
    benchmark::DoNotOptimize(backtester);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["pre_ms"] = pre_ms / iterations;
  state.counters["bars_ms"] = bars_ms / iterations;
  state.counters["post_ms"] = post_ms / iterations;
  state.counters["final_equity"] = equity;
  state.counters["trades"] = static_cast<double>(trades);
  state.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(state.iterations() * kBars),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Backtest)->Unit(benchmark::kMillisecond);

void BM_PlainPortfolioLoop(benchmark::State& state) {
  const Market& m = market();
  double final_equity = 0;
  std::size_t trades = 0;
  for (auto _ : state) {
    struct Position {
      std::size_t ticker = 0;
      double shares = 0;
      double cost = 0;  // what a cash account ties up: the entry value
      double loan = 0;
    };
    struct Candidate {
      double rank = 0;  // the score's magnitude
      std::size_t ticker = 0;
    };
    std::vector<Position> positions;  // in opening order
    positions.reserve(kMaxPositions);
    std::vector<std::uint8_t> holding(kTickers, 0);
    std::vector<Candidate> candidates;
    candidates.reserve(kTickers);
    std::vector<double> equity_series;
    equity_series.reserve(kBars + 1);
    double cash = 100000;
    double used = 0;
    std::size_t closed = 0;
    equity_series.push_back(cash);
    auto at = [](std::size_t t, std::size_t b) { return t * kBars + b; };
    auto equity_at_close = [&](std::size_t b) {
      double e = cash;
      for (const Position& p : positions) e += p.shares * m.closes[at(p.ticker, b)] - p.loan;
      return e;
    };
    auto close_at = [&](std::size_t i, double price) {
      const Position& p = positions[i];
      cash += p.shares * price - kCommission - p.loan;
      used -= p.cost;
      holding[p.ticker] = 0;
      positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(i));
      ++closed;
    };
    for (std::size_t b = 0; b < kBars; ++b) {
      const double equity = equity_at_close(b);
      candidates.clear();
      for (std::size_t t = 0; t < kTickers; ++t) {
        if (m.kind[at(t, b)] == 1) candidates.push_back({std::fabs(m.score[at(t, b)]), t});
      }
      // Largest score first, ties in ticker order (the order gathered).
      std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        return x.rank > y.rank || (x.rank == y.rank && x.ticker < y.ticker);
      });
      for (const Candidate& candidate : candidates) {
        const std::size_t t = candidate.ticker;
        if (holding[t] != 0 || positions.size() >= static_cast<std::size_t>(kMaxPositions)) continue;
        const double value = kUnits * m.price[at(t, b)];
        if (value > equity - used - kCommission) continue;
        const double loan = std::max(kCommission + value - cash, 0.0);
        cash = std::max(cash - value - kCommission, 0.0);
        positions.push_back({t, kUnits, value, loan});
        holding[t] = 1;
        used += value;
      }
      for (std::size_t i = 0; i < positions.size();) {
        const std::size_t t = positions[i].ticker;
        if (m.kind[at(t, b)] == 2) {
          close_at(i, m.price[at(t, b)]);
        } else {
          ++i;
        }
      }
      equity_series.push_back(equity_at_close(b));
    }
    while (!positions.empty()) close_at(0, m.closes[at(positions[0].ticker, kBars - 1)]);
    final_equity = cash;
    trades = closed;
    benchmark::DoNotOptimize(equity_series);
  }
  state.counters["final_equity"] = final_equity;
  state.counters["trades"] = static_cast<double>(trades);
  state.counters["ns_per_bar"] = benchmark::Counter(static_cast<double>(state.iterations() * kBars),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainPortfolioLoop)->Unit(benchmark::kMillisecond);

}  // namespace
