// Built-ins of the trading and patterns families over one series of 10^6
// bars, each beside the plain loop a good engineer would write for the same
// job on raw doubles.
//
// Read ns_per_bar of each built-in beside its *_PlainLoop twin: the ratio is
// what the built-in costs on top (argument checks, the array and its element
// type, NaN handling, segment limits, the result array). The window
// extremes run at periods 20, 200 and 2000: their cost per bar must not grow
// with the period. *_FreshScan is the rescan of every window that the
// one-pass kernel replaces, for scale.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "zir/context/call_context.h"
#include "zir/context/zir_context.h"
#include "zir/functions/library/function_library.h"

namespace {

using zir::Array;
using zir::Shape;
using zir::Value;
using Vec = std::vector<double>;

constexpr std::size_t kBars = 1'000'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Keep freed memory in the process, so that every iteration does not map
// its output afresh (page faults would swamp built-in and baseline alike).
const bool kAllocatorTuned = [] {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  return true;
}();

struct Inputs {
  Vec close, low, signal, average;
  Array close_array, low_array, signal_array, average_array;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs out;
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0, 0.5);
    std::uniform_real_distribution<double> unit(0, 1);
    double price = 100;
    for (std::size_t i = 0; i < kBars; ++i) {
      price = std::max(1.0, price + step(rng));
      out.close.push_back(price);
      out.low.push_back(price - 0.4 * unit(rng));
      out.signal.push_back(unit(rng) < 0.05 ? 1.0 : 0.0);
    }
    // A ten-bar mean of the close, NaN before it is warm: a series the
    // close crosses now and then, as a moving average's.
    out.average.assign(kBars, kNaN);
    double sum = 0;
    for (std::size_t i = 0; i < kBars; ++i) {
      sum += out.close[i];
      if (i >= 10) sum -= out.close[i - 10];
      if (i >= 9) out.average[i] = sum / 10;
    }
    out.average_array = Array::from_span<double>(out.average, Shape{kBars});
    out.close_array = Array::from_span<double>(out.close, Shape{kBars});
    out.low_array = Array::from_span<double>(out.low, Shape{kBars});
    out.signal_array = Array::from_span<double>(out.signal, Shape{kBars});
    return out;
  }();
  return in;
}

// A buffer of n elements left uninitialised: every element is written
// before it is read, so zero-filling would only cost time.
template <class T>
std::unique_ptr<T[]> buffer(std::size_t n) {
  return std::unique_ptr<T[]>(new T[n]);
}

void per_bar(benchmark::State& state) {
  state.counters["ns_per_bar"] = benchmark::Counter(
      static_cast<double>(kBars) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One built-in called as the evaluator calls it, in a run without bars.
void run_builtin(benchmark::State& state, const char* name, std::vector<Value> arguments) {
  const zir::BuiltinHandler handler = zir::function_registry().lookup(name);
  zir::ZirContext context;
  zir::CallContext call(context);
  for (auto _ : state) benchmark::DoNotOptimize(handler(call, arguments));
  per_bar(state);
}

// --- Window extremes -----------------------------------------------------------------

void BM_Hhv(benchmark::State& state) {
  run_builtin(state, "HHV", {Value(inputs().close_array), Value(state.range(0))});
}

void BM_LlvBars(benchmark::State& state) {
  run_builtin(state, "LLVBARS", {Value(inputs().low_array), Value(state.range(0))});
}

// Sliding maximum with a ring of candidate indices (NaN bars skipped).
void BM_Hhv_PlainLoop(benchmark::State& state) {
  const Vec& x = inputs().close;
  const auto period = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto out = buffer<double>(x.size());
    auto ring = buffer<std::size_t>(x.size());
    std::size_t head = 0, tail = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] == x[i]) {
        while (tail > head && x[ring[tail - 1]] < x[i]) --tail;
        ring[tail++] = i;
      }
      const std::size_t start = i + 1 >= period ? i + 1 - period : 0;
      while (head < tail && ring[head] < start) ++head;
      out[i] = head < tail ? x[ring[head]] : -std::numeric_limits<double>::infinity();
    }
    benchmark::DoNotOptimize(out.get());
  }
  per_bar(state);
}

// Bars since the sliding minimum, ties to the newest.
void BM_LlvBars_PlainLoop(benchmark::State& state) {
  const Vec& x = inputs().low;
  const auto period = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto out = buffer<std::int64_t>(x.size());
    auto ring = buffer<std::size_t>(x.size());
    std::size_t head = 0, tail = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] == x[i]) {
        while (tail > head && x[ring[tail - 1]] >= x[i]) --tail;
        ring[tail++] = i;
      }
      const std::size_t start = i + 1 >= period ? i + 1 - period : 0;
      while (head < tail && ring[head] < start) ++head;
      out[i] = head < tail ? static_cast<std::int64_t>(i - ring[head]) : 0;
    }
    benchmark::DoNotOptimize(out.get());
  }
  per_bar(state);
}

// The rescan of every window the one-pass kernel replaces.
void BM_Hhv_FreshScan(benchmark::State& state) {
  const Vec& x = inputs().close;
  const auto period = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto out = buffer<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      double m = -std::numeric_limits<double>::infinity();
      for (std::size_t j = i + 1 >= period ? i + 1 - period : 0; j <= i; ++j)
        if (x[j] > m) m = x[j];
      out[i] = m;
    }
    benchmark::DoNotOptimize(out.get());
  }
  per_bar(state);
}

// --- Crossings ---------------------------------------------------------------------------

void BM_Cross(benchmark::State& state) {
  run_builtin(state, "CROSS", {Value(inputs().close_array), Value(inputs().average_array)});
}

void BM_Cross_PlainLoop(benchmark::State& state) {
  const Vec& a = inputs().close;
  const Vec& b = inputs().average;
  for (auto _ : state) {
    auto out = buffer<std::uint8_t>(a.size());
    out[0] = 0;  // NaN before the first bar: never a crossing
    for (std::size_t i = 1; i < a.size(); ++i) out[i] = a[i] > b[i] && a[i - 1] <= b[i - 1] ? 1 : 0;
    benchmark::DoNotOptimize(out.get());
  }
  per_bar(state);
}

// --- Bars since and values when -----------------------------------------------------

void BM_BarsSince(benchmark::State& state) { run_builtin(state, "BARSSINCE", {Value(inputs().signal_array)}); }

void BM_BarsSince_PlainLoop(benchmark::State& state) {
  const Vec& x = inputs().signal;
  for (auto _ : state) {
    auto out = buffer<std::uint32_t>(x.size());
    bool seen = false;
    std::size_t last = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] != 0.0) {
        seen = true;
        last = i;
      }
      out[i] = seen ? static_cast<std::uint32_t>(i - last) : 0;
    }
    benchmark::DoNotOptimize(out.get());
  }
  per_bar(state);
}

void BM_ValueWhen(benchmark::State& state) {
  run_builtin(state, "VALUEWHEN", {Value(inputs().signal_array), Value(inputs().close_array)});
}

void BM_ValueWhen_PlainLoop(benchmark::State& state) {
  const Vec& when = inputs().signal;
  const Vec& x = inputs().close;
  for (auto _ : state) {
    auto out = buffer<double>(x.size());
    double held = kNaN;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (when[i] != 0.0) held = x[i];
      out[i] = held;
    }
    benchmark::DoNotOptimize(out.get());
  }
  per_bar(state);
}

// --- Zig-zag ---------------------------------------------------------------------------

void BM_Zig(benchmark::State& state) { run_builtin(state, "ZIG", {Value(inputs().close_array), Value(5)}); }

// Swings of 5 %: pivots marked in one pass after the first move, then
// straight lines between them.
void BM_Zig_PlainLoop(benchmark::State& state) {
  const Vec& v = inputs().close;
  const double up = 1.05, down = 0.95;
  for (auto _ : state) {
    const std::size_t n = v.size();
    Vec marks(n, 0.0);
    double hi = v[0], lo = v[0];
    std::size_t hi_bar = 0, lo_bar = 0;
    bool decided = false;
    for (std::size_t i = 1; i < n && !decided; ++i) {
      if (v[i] / lo >= up) {
        marks[0] = lo_bar == 0 ? 1 : -1;
        decided = true;
      } else if (v[i] / hi <= down) {
        marks[0] = hi_bar == 0 ? -1 : 1;
        decided = true;
      } else {
        if (v[i] > hi) hi = v[i], hi_bar = i;
        if (v[i] < lo) lo = v[i], lo_bar = i;
      }
    }
    if (!decided) marks[0] = v[0] < v[n - 1] ? -1 : 1;
    double tracking = -marks[0];
    std::size_t candidate = 0;
    double reference = v[0];
    for (std::size_t j = 1; j < n; ++j) {
      if (tracking < 0 ? v[j] / reference >= up : v[j] / reference <= down) {
        marks[candidate] = tracking;
        tracking = -tracking;
        candidate = j;
        reference = v[j];
      } else if (tracking < 0 ? v[j] < reference : v[j] > reference) {
        candidate = j;
        reference = v[j];
      }
    }
    if (candidate == n - 1) {
      marks[n - 1] = tracking;
    } else if (marks[n - 1] == 0) {
      marks[n - 1] = -tracking;
    }
    Vec line(n, 0.0);
    std::size_t previous = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (marks[i] == 0) continue;
      if (previous != n) {
        const double slope = (v[i] - v[previous]) / static_cast<double>(i - previous);
        for (std::size_t k = previous; k < i; ++k) line[k] = v[previous] + slope * static_cast<double>(k - previous);
        line[i] = v[i];
      }
      previous = i;
    }
    benchmark::DoNotOptimize(line);
  }
  per_bar(state);
}

}  // namespace

BENCHMARK(BM_Hhv)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hhv_PlainLoop)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hhv_FreshScan)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LlvBars)->Arg(50)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LlvBars_PlainLoop)->Arg(50)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cross)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cross_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarsSince)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarsSince_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueWhen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueWhen_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zig_PlainLoop)->Unit(benchmark::kMillisecond);
