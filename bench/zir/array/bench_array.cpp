// Element-wise array operations against a plain loop over std::vector doing
// the same work (including allocating its result), over 10^6 f64 elements.
// The goal is to stay within 2x of the plain loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zir/array/array.h"

namespace {

// Pairs each Array operation with a hand-written loop over the same random inputs. series() owns
// four fixed data sets; array() copies one into a zir::Array, while the plain loops read the
// vectors directly. Inputs are made before the timed loop, so an iteration covers only the
// operation and its result, and set_bytes turns the iteration count into a rate that can be
// compared within a pair.
constexpr std::size_t kElements = 1'000'000;

std::vector<double> random_series(unsigned seed) {
  // A fixed seed gives the same values in [-100, 100) on every run.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-100.0, 100.0);
  std::vector<double> v(kElements);
  for (double& x : v) x = dist(rng);
  return v;
}

const std::vector<double>& series(int which) {
  // All four sets are built on the first call, whichever is asked for; which must be 0 to 3, as it
  // is not checked.
  static const std::vector<double> all[] = {random_series(1), random_series(2), random_series(3),
                                            random_series(4)};
  return all[which];
}

// from_vector gets a temporary copy, so the shared series stays intact for the plain loops.
zir::Array array(int which) { return zir::Array::from_vector(std::vector<double>(series(which))); }

void set_bytes(benchmark::State& state) {
  // Counts elements, not bytes, and an element once however many inputs the operation reads. Call
  // it after the timed loop, when iterations() holds the final count.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kElements));
}

// x + 1
void BM_AddScalar_Array(benchmark::State& state) {
  const zir::Array x = array(0);
  for (auto _ : state) benchmark::DoNotOptimize(zir::add(x, 1.0));
  set_bytes(state);
}
void BM_AddScalar_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = series(0);
  for (auto _ : state) {
    // Allocated inside the timed loop because the Array operation also makes a new result each
    // time; the vector's zero fill is part of the measured cost.
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] + 1.0;
    // Letting the pointer escape keeps the compiler from dropping the stores into out.
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// x * y
void BM_Multiply_Array(benchmark::State& state) {
  const zir::Array x = array(0);
  const zir::Array y = array(1);
  for (auto _ : state) benchmark::DoNotOptimize(zir::multiply(x, y));
  set_bytes(state);
}
void BM_Multiply_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = series(0);
  const std::vector<double>& y = series(1);
  for (auto _ : state) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] * y[i];
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// x > y, as 0/1 bytes
void BM_Greater_Array(benchmark::State& state) {
  const zir::Array x = array(0);
  const zir::Array y = array(1);
  for (auto _ : state) benchmark::DoNotOptimize(zir::compare(x, zir::Comparison::Greater, y));
  set_bytes(state);
}
void BM_Greater_PlainLoop(benchmark::State& state) {
  const std::vector<double>& x = series(0);
  const std::vector<double>& y = series(1);
  for (auto _ : state) {
    std::vector<std::uint8_t> out(x.size());
    // The bool converts to 0 or 1, one byte per element.
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = x[i] > y[i];
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// (a > b) AND (c < d): two comparisons and a logical and, as the evaluator
// runs it, against one fused plain loop.
void BM_AndOfComparisons_Array(benchmark::State& state) {
  const zir::Array a = array(0);
  const zir::Array b = array(1);
  const zir::Array c = array(2);
  const zir::Array d = array(3);
  for (auto _ : state) {
    // Both compare calls finish before logical_and starts, so this side makes three calls where
    // the plain loop makes one pass.
    benchmark::DoNotOptimize(zir::logical_and(zir::compare(a, zir::Comparison::Greater, b),
                                              zir::compare(c, zir::Comparison::Less, d)));
  }
  set_bytes(state);
}
void BM_AndOfComparisons_PlainLoop(benchmark::State& state) {
  const std::vector<double>& a = series(0);
  const std::vector<double>& b = series(1);
  const std::vector<double>& c = series(2);
  const std::vector<double>& d = series(3);
  for (auto _ : state) {
    std::vector<std::uint8_t> out(a.size());
    // A single & evaluates both comparisons without a branch. With random inputs each is true
    // about half the time, so a short-circuiting && could add mispredicted jumps to the baseline.
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = (a[i] > b[i]) & (c[i] < d[i]);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// Each Array case is registered just before its plain loop, so the two appear on neighbouring rows
// of the report.
BENCHMARK(BM_AddScalar_Array);
BENCHMARK(BM_AddScalar_PlainLoop);
BENCHMARK(BM_Multiply_Array);
BENCHMARK(BM_Multiply_PlainLoop);
BENCHMARK(BM_Greater_Array);
BENCHMARK(BM_Greater_PlainLoop);
BENCHMARK(BM_AndOfComparisons_Array);
BENCHMARK(BM_AndOfComparisons_PlainLoop);

}  // namespace
