// Operators applied through Values against a plain loop over std::vector
// doing the same work (including allocating its result), over 10^6 bars.
// Dispatch happens once per call, so the Value path should stay within a
// small factor of the plain loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zir/value/operators.h"

namespace {

// Times elementwise comparison, scaling and addition on two cached random series, once through
// zir::Value operators and once as hand-written loops. Benchmark bodies fetch their inputs before
// the timed loop, so generating and copying the series stays out of the measurement, while
// allocating and freeing results stays in. Both sides draw on the same cached numbers and report
// bars through the same counter, which makes their rates directly comparable.
constexpr std::size_t kBars = 1'000'000;

// A fixed seed gives the same numbers on every run with a given standard library. Values fall in
// [50, 150).
std::vector<double> random_series(unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(50.0, 150.0);
  std::vector<double> v(kBars);
  for (double& x : v) x = dist(rng);
  return v;
}

const std::vector<double>& series(int which) {
  // Built on the first call and shared afterwards. The seeds must differ: with equal ones every C
  // > O would be false. The index is unchecked, so only 0 and 1 are valid.
  static const std::vector<double> all[] = {random_series(1), random_series(2)};
  return all[which];
}

// Copies the cached vector first, so the shared series stays intact for the plain loops.
zir::Value value(int which) { return zir::Value(zir::Array::from_vector(std::vector<double>(series(which)))); }

void count_items(benchmark::State& state) {
  // A bar counts once per iteration, even where two operations run over it: 10 iterations report
  // 10,000,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBars));
}

// C > O
void BM_Greater_Value(benchmark::State& state) {
  const zir::Value close = value(0);
  const zir::Value open = value(1);
  for (auto _ : state) benchmark::DoNotOptimize(zir::eval_binary_op_on_values(close, zir::Operator::Greater, open));
  count_items(state);
}
void BM_Greater_PlainLoop(benchmark::State& state) {
  const std::vector<double>& c = series(0);
  const std::vector<double>& o = series(1);
  for (auto _ : state) {
    // Declared inside the loop so that allocation, zero fill and release are timed on every pass.
    std::vector<std::uint8_t> out(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) out[i] = c[i] > o[i];
    benchmark::DoNotOptimize(out.data());
  }
  count_items(state);
}

// (C > O) * 0.5: the comparison, then the scaling of its u8 result (f64 out).
void BM_GreaterTimesHalf_Value(benchmark::State& state) {
  const zir::Value close = value(0);
  const zir::Value open = value(1);
  for (auto _ : state) {
    zir::Value flags = zir::eval_binary_op_on_values(close, zir::Operator::Greater, open);
    // Moving is fine because flags is rebuilt on each iteration; close and open are reused, so
    // they are passed without a move.
    benchmark::DoNotOptimize(zir::eval_binary_op_on_values(std::move(flags), zir::Operator::Multiply, zir::Value(0.5)));
  }
  count_items(state);
}
// The same two steps as two plain loops.
void BM_GreaterTimesHalf_PlainLoop(benchmark::State& state) {
  const std::vector<double>& c = series(0);
  const std::vector<double>& o = series(1);
  for (auto _ : state) {
    std::vector<std::uint8_t> flags(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) flags[i] = c[i] > o[i];
    std::vector<double> out(c.size());
    // The flag is promoted to int before scaling: 120 > 100 gives 1, then 0.5; 90 > 100 gives 0,
    // then 0.0.
    for (std::size_t i = 0; i < c.size(); ++i) out[i] = flags[i] * 0.5;
    benchmark::DoNotOptimize(out.data());
  }
  count_items(state);
}
// One fused plain loop: the best a hand-written version can do.
void BM_GreaterTimesHalf_FusedLoop(benchmark::State& state) {
  const std::vector<double>& c = series(0);
  const std::vector<double>& o = series(1);
  for (auto _ : state) {
    std::vector<double> out(c.size());
    // The bool converts directly, which saves the 1,000,000-byte flags buffer and a second pass.
    for (std::size_t i = 0; i < c.size(); ++i) out[i] = (c[i] > o[i]) * 0.5;
    benchmark::DoNotOptimize(out.data());
  }
  count_items(state);
}

// a + b
void BM_Add_Value(benchmark::State& state) {
  const zir::Value a = value(0);
  const zir::Value b = value(1);
  for (auto _ : state) benchmark::DoNotOptimize(zir::eval_binary_op_on_values(a, zir::Operator::Add, b));
  count_items(state);
}
void BM_Add_PlainLoop(benchmark::State& state) {
  const std::vector<double>& a = series(0);
  const std::vector<double>& b = series(1);
  for (auto _ : state) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
    benchmark::DoNotOptimize(out.data());
  }
  count_items(state);
}

// C * 2 (array with scalar)
void BM_TimesScalar_Value(benchmark::State& state) {
  const zir::Value c = value(0);
  // The scalar Value is constructed inside the timed loop, so its cost counts too.
  for (auto _ : state) benchmark::DoNotOptimize(zir::eval_binary_op_on_values(c, zir::Operator::Multiply, zir::Value(2)));
  count_items(state);
}
void BM_TimesScalar_PlainLoop(benchmark::State& state) {
  const std::vector<double>& c = series(0);
  for (auto _ : state) {
    std::vector<double> out(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) out[i] = c[i] * 2.0;
    benchmark::DoNotOptimize(out.data());
  }
  count_items(state);
}

BENCHMARK(BM_Greater_Value);
BENCHMARK(BM_Greater_PlainLoop);
BENCHMARK(BM_GreaterTimesHalf_Value);
BENCHMARK(BM_GreaterTimesHalf_PlainLoop);
BENCHMARK(BM_GreaterTimesHalf_FusedLoop);
BENCHMARK(BM_Add_Value);
BENCHMARK(BM_Add_PlainLoop);
BENCHMARK(BM_TimesScalar_Value);
BENCHMARK(BM_TimesScalar_PlainLoop);

}  // namespace
