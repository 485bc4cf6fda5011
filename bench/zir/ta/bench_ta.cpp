// The indicator engine against plain loops of the same recurrences, batches
// over the worker pool with and without session layouts, and layout builds.
//
// Read ns_per_bar of each engine benchmark beside its *_PlainLoop twin: the
// ratio is the engine's overhead (array conversion, missing-value skip,
// mapping).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <malloc.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "zir/ta/segment_layout.h"
#include "zir/ta/session_boundaries.h"
#include "zir/ta/ta_lib.h"

namespace {

using zir::Array;
using zir::Shape;
using zir::ta::TaLib;
using Vec = std::vector<double>;

// Marks output bars that come before an indicator's first defined value in the plain loops.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kSeriesBars = 1'000'000;

// Keep freed memory in the process: otherwise every iteration maps its
// outputs afresh, and page faults (very costly under some hypervisors and
// sandboxes) swamp the arithmetic for engine and baseline alike.
const bool kAllocatorTuned = [] {
  // With no mmap allowance, glibc serves even an 8 MB output of a million doubles from the heap,
  // so freeing it does not unmap the pages.
  mallopt(M_MMAP_MAX, 0);
  // Free memory at the top of the heap goes back to the system only once it exceeds 1 GiB.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  // The value is unimportant: initialising a namespace-scope constant makes the lambda run during
  // static initialisation, before any benchmark.
  return true;
}();

// Columns of equal length, where one index is the same bar in all three.
struct Ohlc {
  Vec high, low, close;
};

// A random walk fixed by its seed, so repeated runs of one build see the same bars. Each bar draws
// step, high spread and low spread in that order; changing the order changes the whole series.
Ohlc make_ohlc(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0, 0.5);
  std::uniform_real_distribution<double> spread(0, 0.4);
  Ohlc b;
  b.high.resize(n);
  b.low.resize(n);
  b.close.resize(n);
  double price = 100;
  for (std::size_t i = 0; i < n; ++i) {
    // The floor keeps prices positive: 1.2 with a step of -0.5 becomes 1.0, not 0.7. As the spread
    // stays below 0.4, the low stays above zero too.
    price = std::max(1.0, price + step(rng));
    b.close[i] = price;
    b.high[i] = price + spread(rng);
    b.low[i] = price - spread(rng);
  }
  return b;
}

// Built on the first call and kept until exit, so references to it stay valid across benchmarks.
const Ohlc& series_bars() {
  static const Ohlc bars = make_ohlc(kSeriesBars, 42);
  return bars;
}

struct SeriesArrays {
  Array high, low, close;
};

// Made from series_bars(), so the engine and the plain loops work on identical numbers.
const SeriesArrays& series_arrays() {
  static const SeriesArrays arrays{Array::from_span<double>(series_bars().high, Shape{kSeriesBars}),
                                   Array::from_span<double>(series_bars().low, Shape{kSeriesBars}),
                                   Array::from_span<double>(series_bars().close, Shape{kSeriesBars})};
  return arrays;
}

// Builds the shared inputs before the first timed iteration.
void warm_up() {
  (void)series_arrays();
}

// The library multiplies the value by the iterations, divides by the elapsed time and inverts the
// result, giving nanoseconds per bar. A million bars in 2 ms is 0.001 / 0.002 = 0.5, inverted to
// 2. The bars argument must equal what one iteration processes.
void per_bar(benchmark::State& state, std::size_t bars) {
  state.counters["ns_per_bar"] = benchmark::Counter(
      static_cast<double>(bars) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
}

// --- One series: engine ------------------------------------------------------------

void BM_Series_Ema20(benchmark::State& state) {
  warm_up();
  const TaLib ta;
  for (auto _ : state) benchmark::DoNotOptimize(ta.ema(series_arrays().close, 20));
  per_bar(state, kSeriesBars);
}

void BM_Series_Sma20(benchmark::State& state) {
  warm_up();
  const TaLib ta;
  for (auto _ : state) benchmark::DoNotOptimize(ta.sma(series_arrays().close, 20));
  per_bar(state, kSeriesBars);
}

void BM_Series_Rsi14(benchmark::State& state) {
  warm_up();
  const TaLib ta;
  for (auto _ : state) benchmark::DoNotOptimize(ta.rsi(series_arrays().close, 14));
  per_bar(state, kSeriesBars);
}

void BM_Series_Atr14(benchmark::State& state) {
  warm_up();
  const TaLib ta;
  const SeriesArrays& a = series_arrays();
  for (auto _ : state) benchmark::DoNotOptimize(ta.atr(a.close, a.high, a.low, a.close, 14));
  per_bar(state, kSeriesBars);
}

void BM_Series_Macd12_26_9(benchmark::State& state) {
  warm_up();
  const TaLib ta;
  for (auto _ : state) benchmark::DoNotOptimize(ta.macd(series_arrays().close, 12, 26, 9));
  per_bar(state, kSeriesBars);
}

void BM_Series_Bbands20_2(benchmark::State& state) {
  warm_up();
  const TaLib ta;
  for (auto _ : state) benchmark::DoNotOptimize(ta.bollinger_bands(series_arrays().close, 20, 2.0));
  per_bar(state, kSeriesBars);
}

// --- One series: plain loops of the same recurrences ---------------------------------

Vec plain_ema(const Vec& x, std::size_t p) {
  // Needs 1 <= p <= x.size(), because the seed reads the first p values and is stored at p - 1.
  Vec out(x.size(), kNaN);
  // The usual EMA weight: 2/21 for p = 20.
  const double k = 2.0 / static_cast<double>(p + 1);
  double e = 0;
  for (std::size_t i = 0; i < p; ++i) e += x[i];
  // The recurrence starts from the plain mean of the first p values, not from x[0].
  e /= static_cast<double>(p);
  out[p - 1] = e;
  // The chained assignment stores each value and carries it into the next step.
  for (std::size_t i = p; i < x.size(); ++i) out[i] = e = (x[i] - e) * k + e;
  return out;
}

void BM_Series_Ema20_PlainLoop(benchmark::State& state) {
  warm_up();
  for (auto _ : state) benchmark::DoNotOptimize(plain_ema(series_bars().close, 20));
  per_bar(state, kSeriesBars);
}

void BM_Series_Sma20_PlainLoop(benchmark::State& state) {
  warm_up();
  const Vec& x = series_bars().close;
  for (auto _ : state) {
    // Allocating and filling the output happens inside the timed loop, so it counts towards the
    // baseline.
    Vec out(x.size(), kNaN);
    double s = 0;
    // Primes the sum with 19 values; the main loop adds the 20th before its first division.
    for (std::size_t i = 0; i < 19; ++i) s += x[i];
    for (std::size_t i = 19; i < x.size(); ++i) {
      s += x[i];
      out[i] = s / 20.0;
      // Dropping the oldest value after the output leaves 19 in the sum: at i = 19 x[0] goes, and
      // x[20] completes the next window.
      s -= x[i - 19];
    }
    benchmark::DoNotOptimize(out);
  }
  per_bar(state, kSeriesBars);
}

void BM_Series_Rsi14_PlainLoop(benchmark::State& state) {
  warm_up();
  const Vec& x = series_bars().close;
  for (auto _ : state) {
    Vec out(x.size(), kNaN);
    double g = 0, l = 0;
    // Fourteen changes need fifteen prices, so the first result lands at index 14.
    for (std::size_t t = 1; t <= 14; ++t) {
      const double d = x[t] - x[t - 1];
      // l collects the size of falls as a positive number; an unchanged price adds zero to g.
      if (d < 0) l -= d; else g += d;
    }
    g /= 14;
    l /= 14;
    // A window without any movement yields 0 instead of 0/0. Otherwise g = 0.3 and l = 0.1 give
    // 75.
    out[14] = g + l == 0 ? 0 : 100 * (g / (g + l));
    for (std::size_t t = 15; t < x.size(); ++t) {
      const double d = x[t] - x[t - 1];
      // Both averages decay on every bar, though only one receives the change. With g = 0.28, l =
      // 0.14 and a rise of 0.7, g becomes (3.64 + 0.7) / 14 = 0.31 and l becomes 1.82 / 14 = 0.13.
      g *= 13;
      l *= 13;
      if (d < 0) l -= d; else g += d;
      g /= 14;
      l /= 14;
      out[t] = g + l == 0 ? 0 : 100 * (g / (g + l));
    }
    benchmark::DoNotOptimize(out);
  }
  per_bar(state, kSeriesBars);
}

void BM_Series_Atr14_PlainLoop(benchmark::State& state) {
  warm_up();
  const Ohlc& b = series_bars();
  for (auto _ : state) {
    Vec out(b.close.size(), kNaN);
    // Reads the previous close, so t must be at least 1. After a close of 100, a bar from 102 to
    // 103 gives max(1, 3, 2) = 3: the gap counts, not just the bar's own range.
    auto tr = [&](std::size_t t) {
      return std::max({b.high[t] - b.low[t], std::fabs(b.high[t] - b.close[t - 1]),
                       std::fabs(b.low[t] - b.close[t - 1])});
    };
    double a = 0;
    for (std::size_t t = 1; t <= 14; ++t) a += tr(t);
    a /= 14;
    out[14] = a;
    // Weights the old average 13 to 1 against the new range, carrying a from bar to bar.
    for (std::size_t t = 15; t < b.close.size(); ++t) out[t] = a = (a * 13 + tr(t)) / 14;
    benchmark::DoNotOptimize(out);
  }
  per_bar(state, kSeriesBars);
}

void BM_Series_Macd12_26_9_PlainLoop(benchmark::State& state) {
  warm_up();
  const Vec& x = series_bars().close;
  for (auto _ : state) {
    const std::size_t n = x.size();
    Vec line(n, kNaN), signal(n, kNaN), hist(n, kNaN);
    double slow = 0, fast = 0;
    for (std::size_t i = 0; i < 26; ++i) slow += x[i];
    // The fast seed covers bars 14 to 25 so that it ends on the same bar as the slow one, and both
    // averages move together from bar 26.
    for (std::size_t i = 14; i < 26; ++i) fast += x[i];
    slow /= 26;
    fast /= 12;
    Vec macd(n);
    // The first difference exists at bar 25; the zeros before it are never read.
    macd[25] = fast - slow;
    for (std::size_t i = 26; i < n; ++i) {
      fast = (x[i] - fast) * (2.0 / 13) + fast;
      slow = (x[i] - slow) * (2.0 / 27) + slow;
      macd[i] = fast - slow;
    }
    double s = 0;
    // Seeds the signal with the mean of the nine differences at bars 25 to 33.
    for (std::size_t i = 25; i < 34; ++i) s += macd[i];
    s /= 9;
    for (std::size_t i = 33; i < n; ++i) {
      // Bar 33 is already part of the seed, so smoothing starts one bar later; 0.2 is 2 / (9 + 1).
      // All three outputs begin at bar 33, although the difference is known from bar 25.
      if (i > 33) s = (macd[i] - s) * 0.2 + s;
      line[i] = macd[i];
      signal[i] = s;
      hist[i] = macd[i] - s;
    }
    benchmark::DoNotOptimize(line);
    benchmark::DoNotOptimize(signal);
    benchmark::DoNotOptimize(hist);
  }
  per_bar(state, kSeriesBars);
}

void BM_Series_Bbands20_2_PlainLoop(benchmark::State& state) {
  warm_up();
  const Vec& x = series_bars().close;
  for (auto _ : state) {
    const std::size_t n = x.size();
    Vec upper(n, kNaN), middle(n, kNaN), lower(n, kNaN);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < 19; ++i) {
      s1 += x[i];
      s2 += x[i] * x[i];
    }
    for (std::size_t i = 19; i < n; ++i) {
      s1 += x[i];
      s2 += x[i] * x[i];
      const double mean = s1 / 20;
      // Population variance, as the mean of squares less the square of the mean, which needs only
      // the two running sums.
      const double var = s2 / 20 - mean * mean;
      // On nearly flat windows rounding can leave a tiny or negative variance; treating it as zero
      // avoids the NaN of a negative square root.
      const double sd = var < 1e-14 ? 0 : std::sqrt(var);
      middle[i] = mean;
      upper[i] = mean + 2 * sd;
      lower[i] = mean - 2 * sd;
      // Both sums must drop the same oldest bar, or mean and variance would describe different
      // windows.
      s1 -= x[i - 19];
      s2 -= x[i - 19] * x[i - 19];
    }
    benchmark::DoNotOptimize(upper);
    benchmark::DoNotOptimize(middle);
    benchmark::DoNotOptimize(lower);
  }
  per_bar(state, kSeriesBars);
}

// --- Batches -------------------------------------------------------------------------

Array batch(std::size_t rows, std::size_t bars, std::uint64_t seed) {
  // Rows are laid end to end, so row r starts at r * bars, as the shape expects. Each row has its
  // own seed, seed + r, and thus its own walk.
  Vec all;
  all.reserve(rows * bars);
  for (std::size_t r = 0; r < rows; ++r) {
    const Ohlc b = make_ohlc(bars, seed + r);
    all.insert(all.end(), b.close.begin(), b.close.end());
  }
  return Array::from_vector(std::move(all), Shape{rows, bars});
}

const Array& minute_batch() {
  static const Array a = batch(500, 7800, 1000);  // 20 sessions of 390 bars
  return a;
}

const Array& daily_batch() {
  static const Array a = batch(3000, 2520, 5000);  // ten years of trading days
  return a;
}

int threads_of(const benchmark::State& state) {
  const int wanted = static_cast<int>(state.range(0));
  return wanted == 0 ? tbb::info::default_concurrency() : wanted;
}

// range(0): threads (0 = all); range(1): look-back days (-1 = no layout).
void BM_Batch_Minute_Ema20(benchmark::State& state) {
  // The cap lasts as long as this object, so it covers both the untimed first call and the timed
  // loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<std::size_t>(threads_of(state)));
  TaLib ta;
  // A look-back of 0 still attaches a layout; only a negative value leaves the engine without one.
  if (state.range(1) >= 0) {
    std::vector<zir::ta::SegmentBoundary> starts;
    // Lists 390, 780 and so on to 7410: 19 boundaries split the row into 20 sessions, and bar 0 is
    // not listed.
    for (std::size_t s = 390; s < 7800; s += 390) starts.push_back({s, true});
    auto layout = std::make_shared<zir::ta::SegmentLayout>(7800, std::move(starts));
    layout->set_lookback_days(static_cast<std::uint64_t>(state.range(1)));
    ta.set_segment_layout(std::move(layout));
  }
  const Array& input = minute_batch();
  benchmark::DoNotOptimize(ta.ema(input, 20));  // first touch of the output memory
  for (auto _ : state) benchmark::DoNotOptimize(ta.ema(input, 20));
  per_bar(state, 500 * 7800);
  // Reports the resolved count, so a run with argument 0 shows how many threads that meant.
  state.counters["threads"] = threads_of(state);
}

void BM_Batch_Daily_Ema20(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<std::size_t>(threads_of(state)));
  const TaLib ta;
  const Array& input = daily_batch();
  benchmark::DoNotOptimize(ta.ema(input, 20));  // first touch of the output memory
  for (auto _ : state) benchmark::DoNotOptimize(ta.ema(input, 20));
  per_bar(state, 3000 * 2520);
  state.counters["threads"] = threads_of(state);
}

// --- Layout build ----------------------------------------------------------------------

void BM_Layout_NewYork_3000x1950(benchmark::State& state) {
  constexpr std::size_t rows = 3000, bars = 1950;  // five sessions of 390 minutes
  std::vector<std::int64_t> dates(rows * bars);
  const std::int64_t monday_open = 1709562600;  // 2024-03-04 14:30 UTC, 09:30 in New York
  // Bar 391 falls on day 1, minute 1: Tuesday 09:31 in New York. Steps of 86400 seconds keep the
  // open at 09:30 because this Monday-to-Friday week contains no clock change.
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < bars; ++i)
      dates[r * bars + i] = monday_open + static_cast<std::int64_t>(i / 390) * 86400 +
                            static_cast<std::int64_t>(i % 390) * 60;
  const Array prices = Array::full(Shape{rows, bars}, 100.0, zir::DType::F64);
  // The same constant price array fills two fields, so only the dates vary between bars.
  const zir::ta::SessionBars session{Array::from_vector(std::move(dates), Shape{rows, bars}), prices,
                                     prices, std::nullopt, zir::BarSize::Kind::Minute1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        zir::ta::build_segment_layout(session, zir::ta::SegmentPolicy{}, "America/New_York"));
  }
  per_bar(state, rows * bars);
}

constexpr double kMinTime = 0.2;

// Results print in registration order, which puts each plain loop directly below its engine run.
BENCHMARK(BM_Series_Ema20)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Ema20_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Sma20)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Sma20_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Rsi14)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Rsi14_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Atr14)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Atr14_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Macd12_26_9)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Macd12_26_9_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Bbands20_2)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
BENCHMARK(BM_Series_Bbands20_2_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);
// Crosses 3 thread settings with 4 look-backs for 12 runs. Wall time is needed because the default
// CPU time covers only the calling thread and would miss work done by the pool; ns_per_bar then
// uses wall time as well.
BENCHMARK(BM_Batch_Minute_Ema20)
    ->ArgsProduct({{1, 2, 0}, {-1, 0, 2, 10}})
    ->ArgNames({"threads", "lookback"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinTime)
    ->UseRealTime();
BENCHMARK(BM_Batch_Daily_Ema20)
    ->Arg(1)->Arg(2)->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(kMinTime)
    ->UseRealTime();
BENCHMARK(BM_Layout_NewYork_3000x1950)->Unit(benchmark::kMillisecond)->MinTime(kMinTime);

}  // namespace
