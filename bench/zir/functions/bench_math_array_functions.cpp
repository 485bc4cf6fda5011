// Math and array built-ins called as a script calls them (handler, Value
// arguments, a new result array) against the plain loop a good engineer
// would write for the same job (an uninitialised result buffer, one pass).
// Series of 10^6 bars; batches of 500 tickers x 2520 bars (ten years of
// daily bars), which the array family maps row-parallel.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "zir/context/data_side.h"
#include "zir/context/zir_context.h"
#include "zir/functions/array/array_handlers.h"
#include "zir/functions/math/math_handlers.h"

namespace {

// One million values per series; a batch holds 500 x 2520 = 1,260,000.
constexpr std::size_t kBars = 1'000'000;
constexpr std::size_t kTickers = 500;
constexpr std::size_t kBatchBars = 2520;

// Fills a vector with uniform prices from 50 to 150, each replaced by NaN with probability
// nan_share. The unit draw lies in [0, 1), so a share of 0 gives no NaN at all. The same seed
// gives the same values on each run.
std::vector<double> random_series(std::size_t count, unsigned seed, double nan_share) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> price(50.0, 150.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> v(count);
  for (double& x : v) x = unit(rng) < nan_share ? std::nan("") : price(rng);
  return v;
}

// Built once and free of NaN, which the sort and Max loops below rely on.
const std::vector<double>& series() {
  static const std::vector<double> values = random_series(kBars, 1, 0.0);
  return values;
}

// One flat block, row after row: ticker r starts at r * kBatchBars. About one value in a hundred
// is NaN, so the batch loops must handle it.
const std::vector<double>& batch() {
  static const std::vector<double> values = random_series(kTickers * kBatchBars, 2, 0.01);
  return values;
}

// Copies the cached series, so the plain loops keep their input. The copy is made while the
// arguments of handler_loop are built, outside the timed loop.
zir::Value series_value() { return zir::Value(zir::Array::from_vector(std::vector<double>(series()))); }
zir::Value batch_value() {
  return zir::Value(zir::Array::from_vector(std::vector<double>(batch()), zir::Shape{kTickers, kBatchBars}));
}

// A context with bars of the series' length (CUM reads the bar count).
struct Run {
  // CallContext is built on this member, so a Run has to outlive the calls made through it.
  zir::ZirContext context;
  Run() {
    auto bars = std::make_shared<zir::BarColumns>();
    // Close and dates must have the same length, kBars.
    bars->close = zir::Array::from_vector(std::vector<double>(series()));
    bars->dates = zir::Array::zeros(zir::Shape::vector(kBars), zir::DType::I64);
    context.data().install_current_data(std::move(bars), std::string("BENCH"));
  }
};

// Reports throughput: the items of one pass times the number of passes. Handler and loop of a pair
// must pass the same count to be comparable.
void items(benchmark::State& state, std::size_t per_iteration) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}

// Times one handler on fixed arguments. The context and the arguments are made once, before the
// loop, so an iteration covers the call, its result array and the release of that result, as the
// plain loops also allocate and free their buffer on each pass.
template <class F>
void handler_loop(benchmark::State& state, F handler, std::vector<zir::Value> arguments, std::size_t count) {
  Run run;
  zir::CallContext call(run.context);
  for (auto _ : state) benchmark::DoNotOptimize(handler(call, arguments));
  items(state, count);
}

// --- Cum: the running sum ------------------------------------------------------
void BM_Cum_Handler(benchmark::State& state) {
  handler_loop(state, zir::builtins_math::handle_cum, {series_value()}, kBars);
}
void BM_Cum_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = series();
  for (auto _ : state) {
    // new double[n] without parentheses leaves the memory unset. Zeroing it first would add a
    // second pass over the buffer to the baseline.
    std::unique_ptr<double[]> out(new double[x.size()]);
    double sum = 0.0;
    // Adds first, then stores the new sum: 1, 2, 3 gives 1, 3, 6. Each step needs the one before
    // it, unlike the element-wise loops below.
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = sum += x[i];
    benchmark::DoNotOptimize(out.get());
  }
  items(state, kBars);
}

// --- Round and Sqrt: element-wise ------------------------------------------------
void BM_Round_Handler(benchmark::State& state) {
  handler_loop(state, zir::builtins_math::handle_round, {series_value()}, kBars);
}
void BM_Round_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = series();
  for (auto _ : state) {
    std::unique_ptr<double[]> out(new double[x.size()]);
    // std::round takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = std::round(x[i]);
    benchmark::DoNotOptimize(out.get());
  }
  items(state, kBars);
}
void BM_Sqrt_Handler(benchmark::State& state) {
  handler_loop(state, zir::builtins_math::handle_sqrt, {series_value()}, kBars);
}
void BM_Sqrt_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = series();
  for (auto _ : state) {
    std::unique_ptr<double[]> out(new double[x.size()]);
    // A negative input gives 0 instead of the NaN of std::sqrt. The series starts at 50, so the
    // test costs time but never changes a value here.
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] < 0 ? 0.0 : std::sqrt(x[i]);
    benchmark::DoNotOptimize(out.get());
  }
  items(state, kBars);
}

// --- Max(C, 100): an array with a number -------------------------------------------
void BM_MaxWithNumber_Handler(benchmark::State& state) {
  handler_loop(state, zir::builtins_math::handle_max, {series_value(), zir::Value(100.0)}, kBars);
}
void BM_MaxWithNumber_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = series();
  for (auto _ : state) {
    std::unique_ptr<double[]> out(new double[x.size()]);
    // 120 stays 120 and 80 becomes 100. A NaN would fail the comparison and become 100, but the
    // series has none.
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] > 100.0 ? x[i] : 100.0;
    benchmark::DoNotOptimize(out.get());
  }
  items(state, kBars);
}

// --- IsNan over a batch: one element test, rows in parallel ------------------------
void BM_IsNanBatch_Handler(benchmark::State& state) {
  handler_loop(state, zir::builtins_array::handle_is_nan, {batch_value()}, kTickers * kBatchBars);
}
void BM_IsNanBatch_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = batch();
  for (auto _ : state) {
    std::unique_ptr<double[]> out(new double[x.size()]);
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = std::isnan(x[i]) ? 1.0 : 0.0;
    benchmark::DoNotOptimize(out.get());
  }
  items(state, kTickers * kBatchBars);
}

// --- Hold over a batch: a count-down per row --------------------------------------
void BM_HoldBatch_Handler(benchmark::State& state) {
  // The 5 must stay equal to the count that BM_HoldBatch_PlainLoop sets.
  handler_loop(state, zir::builtins_array::handle_hold, {batch_value(), zir::Value(std::int64_t{5})},
               kTickers * kBatchBars);
}
void BM_HoldBatch_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = batch();
  for (auto _ : state) {
    std::unique_ptr<double[]> out(new double[x.size()]);
    for (std::size_t r = 0; r < kTickers; ++r) {
      // Starts again at 0 for each row, so a hold at the end of one ticker does not run into the
      // next.
      std::int64_t left = 0;
      for (std::size_t i = r * kBatchBars; i < (r + 1) * kBatchBars; ++i) {
        // True for nonzero numbers only. NaN fails both comparisons, whereas x[i] != 0 would
        // accept it and restart the hold.
        if (x[i] < 0 || x[i] > 0) left = 5;
        // Written before the count goes down, so the bar that starts the hold counts as the first
        // of five: a start at bar 3 with nothing after it marks bars 3 to 7, and bar 8 is 0.
        out[i] = left > 0 ? 1.0 : 0.0;
        if (left > 0) --left;
      }
    }
    benchmark::DoNotOptimize(out.get());
  }
  items(state, kTickers * kBatchBars);
}

// --- PercentRank(x, 20) over a batch ----------------------------------------------
void BM_PercentRankBatch_Handler(benchmark::State& state) {
  // The 20 must match range in BM_PercentRankBatch_PlainLoop.
  handler_loop(state, zir::builtins_array::handle_percent_rank, {batch_value(), zir::Value(std::int64_t{20})},
               kTickers * kBatchBars);
}
void BM_PercentRankBatch_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = batch();
  constexpr std::size_t range = 20;
  for (auto _ : state) {
    std::unique_ptr<double[]> out(new double[x.size()]);
    for (std::size_t r = 0; r < kTickers; ++r) {
      const double* row = x.data() + r * kBatchBars;
      double* o = out.get() + r * kBatchBars;
      for (std::size_t i = 0; i < kBatchBars; ++i) {
        // The first 20 bars lack a full window. Skipping them also keeps i - range below from
        // wrapping under zero.
        if (i < range || std::isnan(row[i])) {
          o[i] = std::nan("");
          continue;
        }
        std::size_t below = 0;
        // Compares with the 20 bars before i, not bar i itself. Ties do not count as below, and
        // neither does a NaN in the window.
        for (std::size_t j = i - range; j < i; ++j) below += row[j] < row[i];
        // The divisor stays 20 even when the window holds NaN. With 15 lower values the rank is 15
        // * 100 / 20 = 75.
        o[i] = static_cast<double>(below) * 100.0 / range;
      }
    }
    benchmark::DoNotOptimize(out.get());
  }
  items(state, kTickers * kBatchBars);
}

// --- Sort: a stable sort of the values ----------------------------------------------
void BM_Sort_Handler(benchmark::State& state) {
  handler_loop(state, zir::builtins_array::handle_sort, {series_value()}, kBars);
}
void BM_Sort_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = series();
  for (auto _ : state) {
    // A fresh copy for each pass, since the sort works in place and a second pass would otherwise
    // get sorted input. The copy is part of the measured time.
    std::vector<double> out(x);
    // Needs input without NaN, which would break the ordering that std::stable_sort requires.
    std::stable_sort(out.begin(), out.end());
    benchmark::DoNotOptimize(out.data());
  }
  items(state, kBars);
}

// The single-series pairs keep the library's default timing by CPU time of the main thread.
BENCHMARK(BM_Cum_Handler);
BENCHMARK(BM_Cum_PlainLoop);
BENCHMARK(BM_Round_Handler);
BENCHMARK(BM_Round_PlainLoop);
BENCHMARK(BM_Sqrt_Handler);
BENCHMARK(BM_Sqrt_PlainLoop);
BENCHMARK(BM_MaxWithNumber_Handler);
BENCHMARK(BM_MaxWithNumber_PlainLoop);
// Batch handlers spread rows over threads, and CPU time of the main thread would miss the work
// done by the others. Wall time is used for the plain loops too, so that each pair is measured
// alike.
BENCHMARK(BM_IsNanBatch_Handler)->UseRealTime();
BENCHMARK(BM_IsNanBatch_PlainLoop)->UseRealTime();
BENCHMARK(BM_HoldBatch_Handler)->UseRealTime();
BENCHMARK(BM_HoldBatch_PlainLoop)->UseRealTime();
BENCHMARK(BM_PercentRankBatch_Handler)->UseRealTime();
BENCHMARK(BM_PercentRankBatch_PlainLoop)->UseRealTime();
BENCHMARK(BM_Sort_Handler);
BENCHMARK(BM_Sort_PlainLoop);

}  // namespace
