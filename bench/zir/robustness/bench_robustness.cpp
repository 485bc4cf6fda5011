// The block bootstrap of the significance step (1000 resamples, blocks of 5)
// over ten years of daily returns, beside a plain loop doing the same draws
// with a fresh sample vector per resample and a two-pass mean and deviation.
//
// Read the time of BM_Bootstrap beside BM_Bootstrap_PlainLoop: the ratio is
// what buffer reuse and the shared helpers cost or save.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "zir/toolserver/robustness/random.h"
#include "zir/toolserver/robustness/stats.h"

namespace {

using namespace zir::robustness;

std::vector<double> daily_returns(std::size_t n) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> r(0.0004, 0.011);
  std::vector<double> out(n);
  for (double& x : out) x = r(rng);
  return out;
}

void BM_Bootstrap(benchmark::State& state) {
  const std::vector<double> returns = daily_returns(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto interval = block_bootstrap_sharpe_ci(returns, 5, 1000, 2591, 0.95);
    benchmark::DoNotOptimize(interval);
  }
  state.SetItemsProcessed(state.iterations() * 1000 * state.range(0));
}

void BM_Bootstrap_PlainLoop(benchmark::State& state) {
  const std::vector<double> returns = daily_returns(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = returns.size();
  for (auto _ : state) {
    ChaCha12Stream stream = ChaCha12Stream::from_seed(2591);
    std::vector<double> sharpes;
    for (int r = 0; r < 1000; ++r) {
      std::vector<double> sample;
      while (sample.size() < n) {
        const std::size_t start = uniform_index(stream, n);
        for (std::size_t k = 0; k < 5; ++k) sample.push_back(returns[(start + k) % n]);
      }
      sample.resize(n);
      double sum = 0;
      for (double x : sample) sum += x;
      const double m = sum / static_cast<double>(n);
      double squares = 0;
      for (double x : sample) squares += (x - m) * (x - m);
      const double sd = std::sqrt(squares / static_cast<double>(n));
      sharpes.push_back(sd <= kEpsilon ? 0.0 : m / sd);
    }
    std::sort(sharpes.begin(), sharpes.end());
    const auto pick = [&](double q) {
      const double pos = q * static_cast<double>(sharpes.size() - 1);
      const auto lo = static_cast<std::size_t>(std::floor(pos));
      const auto hi = static_cast<std::size_t>(std::ceil(pos));
      return sharpes[lo] * (1 - (pos - std::floor(pos))) + sharpes[hi] * (pos - std::floor(pos));
    };
    std::pair<double, double> interval{pick(0.025), pick(0.975)};
    benchmark::DoNotOptimize(interval);
  }
  state.SetItemsProcessed(state.iterations() * 1000 * state.range(0));
}

void BM_ChaCha12Words(benchmark::State& state) {
  ChaCha12Stream stream = ChaCha12Stream::from_seed(2591);
  for (auto _ : state) {
    std::uint64_t acc = 0;
    for (int i = 0; i < 4096; ++i) acc += stream.next_u64();
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(state.iterations() * 4096 * 8);
}

BENCHMARK(BM_Bootstrap)->Arg(2520)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bootstrap_PlainLoop)->Arg(2520)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChaCha12Words);

}  // namespace
