// Statistics and indicator built-ins called as a script calls them (the
// registry's handler through the call protocol, over the current ticker's
// closes), beside the kernel or engine operation called directly and a
// plain loop a good engineer would write for the same numbers.
//
// Read ns_per_bar: *_BuiltIn / *_Kernel is what the call layer adds (goal:
// under 10%); *_Kernel / *_PlainLoop is the kernel against plain code.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "zir/context/call_context.h"
#include "zir/context/zir_context.h"
#include "zir/functions/call_protocol.h"
#include "zir/functions/library/function_library.h"
#include "zir/functions/statistics/window_statistics.h"
#include "zir/ta/ta_lib.h"

namespace {

using zir::Array;
using zir::Value;
using Vec = std::vector<double>;

// Length of every series and of every buffer() result; the loops index up to it without further
// checks.
constexpr std::size_t kBars = 20'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keep freed memory in the process, so page faults do not swamp the
// arithmetic for built-in and baseline alike.
const bool kAllocatorTuned = [] {
  // With no mmap allowed, malloc serves large blocks from the heap, where a freed block can be
  // used again. A buffer here is 20,000 * 8 = 160,000 bytes, above glibc's default mmap threshold
  // of 128 KiB, so each one could otherwise be mapped and unmapped anew.
  mallopt(M_MMAP_MAX, 0);
  // Free memory at the top of the heap goes back to the system only once it exceeds 1 GiB.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  return true;
}();

struct Prices {
  Vec open, close;
};

// Built once from a fixed seed, so built-in, kernel and plain loop all work on the same random
// walk, on each run.
const Prices& prices() {
  static const Prices p = [] {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0, 0.5);
    Prices out;
    double price = 100;
    for (std::size_t i = 0; i < kBars; ++i) {
      // The open is stored before the step and the close after it, so each bar opens at the
      // previous close.
      out.open.push_back(price);
      price = std::max(1.0, price + step(rng));
      out.close.push_back(price);
    }
    return out;
  }();
  return p;
}

// A context holding the bars, as a script run has it.
struct Run {
  zir::ZirContext context;
  Value close, open;

  Run() {
    auto bars = std::make_shared<zir::BarColumns>();
    bars->open = Array::from_span<double>(prices().open, zir::Shape{kBars});
    bars->close = Array::from_span<double>(prices().close, zir::Shape{kBars});
    // High and low reuse the close and open columns; the calls in these benchmarks pass only close
    // and open.
    bars->high = bars->close;
    bars->low = bars->open;
    std::vector<std::int64_t> dates(kBars);
    for (std::size_t i = 0; i < kBars; ++i) dates[i] = 1'500'000'000 + static_cast<std::int64_t>(i) * 86'400;
    bars->volume = Array::from_vector(std::vector<std::int64_t>(kBars, 1000));
    bars->dates = Array::from_vector(std::move(dates));
    // The two Values must be taken before the move below, which leaves bars empty.
    close = Value(bars->close);
    open = Value(bars->open);
    context.data().install_current_data(std::move(bars), std::string("SYM"));
  }

  // Does on each call what the BuiltIn figures are meant to include: a new CallContext, the lookup
  // by name and the call protocol, on top of the computation itself.
  Value call(const char* name, std::vector<Value> arguments) {
    zir::CallContext call(context);
    return zir::call_builtin(zir::function_registry().lookup(name), call, std::move(arguments), {});
  }
};

// One context shared by the BuiltIn benchmarks and the kernels that use the engine. It is made on
// first use, before the timed loop, and stays alive to the end of the program.
Run& run() {
  static Run r;
  return r;
}

void per_bar(benchmark::State& state) {
  // The library multiplies the value by the iterations, divides by the time and inverts. The
  // factor 1e-9 turns seconds into nanoseconds: a pass of 40 us gives 2e-5 / 4e-5 = 0.5, inverted
  // 2 ns per bar.
  state.counters["ns_per_bar"] = benchmark::Counter(
      static_cast<double>(kBars) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The elements are left unset, so whoever takes a buffer must write all kBars of them. Each pass
// takes a new one, which puts the allocation into the baseline as well.
std::unique_ptr<double[]> buffer() { return std::make_unique_for_overwrite<double[]>(kBars); }

// --- StDev(C, 20) ----------------------------------------------------------------------

void BM_StDev20_BuiltIn(benchmark::State& state) {
  Run& r = run();
  for (auto _ : state) benchmark::DoNotOptimize(r.call("STDEV", {r.close, Value(20)}));
  per_bar(state);
}

void BM_StDev20_Kernel(benchmark::State& state) {
  const Vec& x = prices().close;
  for (auto _ : state) {
    auto out = buffer();
    // Writes straight into the caller's buffer, without Value arguments or a lookup.
    zir::stats::window_stdev<double>(x, 20, true, {}, {out.get(), kBars});
    benchmark::DoNotOptimize(out);
  }
  per_bar(state);
}

void BM_StDev20_PlainLoop(benchmark::State& state) {
  const Vec& x = prices().close;
  for (auto _ : state) {
    auto out = buffer();
    for (std::size_t i = 0; i < kBars; ++i) {
      // Start of the window, cut off at bar 0 while fewer than 20 bars exist; testing i + 1 first
      // keeps i - 19 from wrapping. Bar 5 uses bars 0 to 5 (k = 6), bar 30 uses bars 11 to 30 (k =
      // 20).
      const std::size_t s = i + 1 < 20 ? 0 : i - 19;
      const double k = static_cast<double>(i - s + 1);
      double sum = 0;
      for (std::size_t j = s; j <= i; ++j) sum += x[j];
      const double mean = sum / k;
      double squares = 0;
      for (std::size_t j = s; j <= i; ++j) squares += (x[j] - mean) * (x[j] - mean);
      // Divides by k, not k - 1, so the first bar gives 0 instead of 0 / 0. For the values 1 and 3
      // the mean is 2, the squares add up to 2 and the result is 1.
      out[i] = std::sqrt(squares / k);
    }
    benchmark::DoNotOptimize(out);
  }
  per_bar(state);
}

// --- Percentile(C, 100, 50) ------------------------------------------------------------

void BM_Percentile100_BuiltIn(benchmark::State& state) {
  Run& r = run();
  for (auto _ : state) benchmark::DoNotOptimize(r.call("PERCENTILE", {r.close, Value(100), Value(50)}));
  per_bar(state);
}

void BM_Percentile100_Kernel(benchmark::State& state) {
  const Vec& x = prices().close;
  for (auto _ : state) {
    auto out = buffer();
    zir::stats::window_percentile<double>(x, 100, 50, {out.get(), kBars});
    benchmark::DoNotOptimize(out);
  }
  per_bar(state);
}

// Each window copied and its element selected in linear time.
void BM_Percentile100_PlainLoop(benchmark::State& state) {
  const Vec& x = prices().close;
  for (auto _ : state) {
    auto out = buffer();
    Vec window;
    // Reserved once per pass; no window is longer than 100, so assign never has to allocate.
    window.reserve(100);
    for (std::size_t i = 0; i < kBars; ++i) {
      const std::size_t s = i + 1 < 100 ? 0 : i - 99;
      window.assign(x.begin() + static_cast<std::ptrdiff_t>(s), x.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      // Picks the nearest rank without interpolation; 0.5 stands for the 50 passed to the
      // built-in. A full window gives 0.5 * 99 = 49.5, rounded to index 50, and a window of one
      // value gives index 0.
      const auto index = static_cast<std::ptrdiff_t>(std::round(0.5 * static_cast<double>(window.size() - 1)));
      // Reorders the window, which is harmless because it is a copy that the next bar fills again.
      std::nth_element(window.begin(), window.begin() + index, window.end());
      out[i] = window[static_cast<std::size_t>(index)];
    }
    benchmark::DoNotOptimize(out);
  }
  per_bar(state);
}

// --- Correlation(C, O, 20) -------------------------------------------------------------

void BM_Correlation20_BuiltIn(benchmark::State& state) {
  Run& r = run();
  for (auto _ : state) benchmark::DoNotOptimize(r.call("CORRELATION", {r.close, r.open, Value(20)}));
  per_bar(state);
}

// The same five moving averages of the engine and the same combination.
void BM_Correlation20_Kernel(benchmark::State& state) {
  Run& r = run();
  const zir::ta::TaLib& ta = r.context.data().ta();
  // Dereferenced without a check: the constructor of Run stored an Array in both Values.
  const Array& a = *r.close.get_if<Array>();
  const Array& b = *r.open.get_if<Array>();
  for (auto _ : state) {
    // The averages of a, b, ab, aa and bb are all the formula needs, so no second pass over the
    // windows is made.
    const Array ea = ta.sma(a, 20), eb = ta.sma(b, 20);
    const Array eab = ta.sma(zir::multiply(a, b), 20), eaa = ta.sma(zir::multiply(a, a), 20),
                ebb = ta.sma(zir::multiply(b, b), 20);
    auto out = buffer();
    // These pointers look into the arrays above, which must live until the loop has finished.
    const double *pa = ea.values<double>().data(), *pb = eb.values<double>().data(),
                 *pab = eab.values<double>().data(), *paa = eaa.values<double>().data(),
                 *pbb = ebb.values<double>().data();
    // Covariance as the mean of ab less the product of the means, over the product of the two
    // standard deviations, each found in the same way from the mean square.
    for (std::size_t i = 0; i < kBars; ++i)
      out[i] = (pab[i] - pa[i] * pb[i]) / (std::sqrt(paa[i] - pa[i] * pa[i]) * std::sqrt(pbb[i] - pb[i] * pb[i]));
    benchmark::DoNotOptimize(out);
  }
  per_bar(state);
}

// One pass with five running sums.
void BM_Correlation20_PlainLoop(benchmark::State& state) {
  const Vec& a = prices().close;
  const Vec& b = prices().open;
  for (auto _ : state) {
    auto out = buffer();
    double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < kBars; ++i) {
      sa += a[i];
      sb += b[i];
      sab += a[i] * b[i];
      saa += a[i] * a[i];
      sbb += b[i] * b[i];
      // The new bar is already added, so dropping bar i - 20 leaves exactly the last 20. At i = 20
      // bar 0 goes and bars 1 to 20 remain.
      if (i >= 20) {
        const std::size_t j = i - 20;
        sa -= a[j];
        sb -= b[j];
        sab -= a[j] * b[j];
        saa -= a[j] * a[j];
        sbb -= b[j] * b[j];
      }
      // Bars 0 to 18 have no full window. The test has to follow the additions, or those bars
      // would be missing from the sums that bar 19 uses.
      if (i < 19) {
        out[i] = kNaN;
        continue;
      }
      const double ma = sa / 20, mb = sb / 20;
      out[i] = (sab / 20 - ma * mb) / (std::sqrt(saa / 20 - ma * ma) * std::sqrt(sbb / 20 - mb * mb));
    }
    benchmark::DoNotOptimize(out);
  }
  per_bar(state);
}

// --- LinRegSlope(C, 20) ------------------------------------------------------------------

void BM_LinRegSlope20_BuiltIn(benchmark::State& state) {
  Run& r = run();
  for (auto _ : state) benchmark::DoNotOptimize(r.call("LINREGSLOPE", {r.close, Value(20)}));
  per_bar(state);
}

void BM_LinRegSlope20_Kernel(benchmark::State& state) {
  const Vec& x = prices().close;
  for (auto _ : state) {
    auto slope = buffer();
    auto intercept = buffer();
    // Fills slope and intercept in one call and so needs two buffers, while
    // BM_LinRegSlope20_PlainLoop works out the slope alone.
    zir::stats::linear_regression<double>(x, 20, {slope.get(), kBars}, {intercept.get(), kBars});
    benchmark::DoNotOptimize(slope);
    benchmark::DoNotOptimize(intercept);
  }
  per_bar(state);
}

void BM_LinRegSlope20_PlainLoop(benchmark::State& state) {
  const Vec& x = prices().close;
  for (auto _ : state) {
    auto out = buffer();
    for (std::size_t i = 0; i < kBars; ++i) {
      // c is the first bar of the window and h its length, which grows from 1 to 20 and then stays
      // there.
      const std::size_t c = i + 1 < 20 ? 0 : i - 19;
      const std::size_t h = i + 1 - c;
      double sy = 0, sxy = 0;
      for (std::size_t t = 0; t < h; ++t) {
        sy += x[c + t];
        sxy += static_cast<double>(t) * x[c + t];
      }
      // Sums of t and of t squared for t = 0 to h - 1 in closed form, so the inner loop need not
      // add them up. For h = 20 they are 190 and 2470.
      const double sx = static_cast<double>((h - 1) * h / 2);
      const double sxx = static_cast<double>((h - 1) * h * (2 * h - 1)) / 6;
      const double n = static_cast<double>(h);
      // Least-squares slope per bar. The values 10 and 12 give (12 * 2 - 22 * 1) / (1 * 2 - 1) =
      // 2. The first bar has a single point, so it is 0 / 0, which is NaN.
      out[i] = (sxy * n - sy * sx) / (sxx * n - sx * sx);
    }
    benchmark::DoNotOptimize(out);
  }
  per_bar(state);
}

// --- MA(C, 20) -------------------------------------------------------------------------

void BM_Ma20_BuiltIn(benchmark::State& state) {
  Run& r = run();
  for (auto _ : state) benchmark::DoNotOptimize(r.call("MA", {r.close, Value(20)}));
  per_bar(state);
}

void BM_Ma20_Kernel(benchmark::State& state) {
  Run& r = run();
  const zir::ta::TaLib& ta = r.context.data().ta();
  // Taken out of the Value before the loop, so only the engine's average is timed.
  const Array& close = *r.close.get_if<Array>();
  for (auto _ : state) benchmark::DoNotOptimize(ta.sma(close, 20));
  per_bar(state);
}

void BM_Ma20_PlainLoop(benchmark::State& state) {
  const Vec& x = prices().close;
  for (auto _ : state) {
    auto out = buffer();
    double s = 0;
    // Adds up the first 19 closes and marks those bars NaN, as their window is not full.
    for (std::size_t i = 0; i < 19; ++i) {
      s += x[i];
      out[i] = kNaN;
    }
    for (std::size_t i = 19; i < kBars; ++i) {
      s += x[i];
      out[i] = s / 20.0;
      // Dropped only after the result is written, so that s holds 19 closes when the next bar adds
      // its own. At i = 19 the result covers bars 0 to 19, then bar 0 leaves.
      s -= x[i - 19];
    }
    benchmark::DoNotOptimize(out);
  }
  per_bar(state);
}

// Each group is registered as built-in, kernel, plain loop, so the figures to be divided stand
// next to each other in the report.
BENCHMARK(BM_StDev20_BuiltIn);
BENCHMARK(BM_StDev20_Kernel);
BENCHMARK(BM_StDev20_PlainLoop);
BENCHMARK(BM_Percentile100_BuiltIn);
BENCHMARK(BM_Percentile100_Kernel);
BENCHMARK(BM_Percentile100_PlainLoop);
BENCHMARK(BM_Correlation20_BuiltIn);
BENCHMARK(BM_Correlation20_Kernel);
BENCHMARK(BM_Correlation20_PlainLoop);
BENCHMARK(BM_LinRegSlope20_BuiltIn);
BENCHMARK(BM_LinRegSlope20_Kernel);
BENCHMARK(BM_LinRegSlope20_PlainLoop);
BENCHMARK(BM_Ma20_BuiltIn);
BENCHMARK(BM_Ma20_Kernel);
BENCHMARK(BM_Ma20_PlainLoop);

}  // namespace
