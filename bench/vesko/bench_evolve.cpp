// Evolution runs of the formula trading domain: 20 generations of the marked
// sample strategy (tests/fixtures/vesko/evolve_seed.zir) whose scripted
// mutations set 20 distinct period pairs, over the 20 sample tickers,
// 2015-01-02 to 2024-12-31 (daily bars from data/market), each child scored
// through the in-process evaluator (gates, backtest, fitness).
//
//   BM_EvolveRun          seed and 20 generations through the controller
//   BM_HandlerBacktests   the same 21 scripts' backtests handed to
//                         Zirserve::handle_request in a plain loop
//   BM_EvolveOverHandler  both, paired, in alternating order: "ratio" is the
//                         run's time over the loop's; "generations_per_s"
//                         the run's rate
//
// Run from any folder: the benchmark works in the source folder, where the
// tool server lets data_dir lie.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/async/run_blocking.h"
#include "sample_trading.h"
#include "support/time_over_baseline.h"
#include "vesko/evolution/controller/controller.h"
#include "vesko/evolution/domains/zir_trading/zir_trading.h"
#include "vesko/evolution/engines/scripted_engine.h"
#include "vesko/evolution/run.h"

namespace {

namespace evolution = vesko::evolution;
namespace trading = vesko::evolution::domains::zir_trading;
using evolution::content::EvolveBlockScript;
using trading::JsonValue;
using Controller = evolution::controller::EvolutionController<trading::ZirTradingDomain,
                                                              evolution::engines::ScriptedMutationEngine>;

constexpr int kGenerations = 20;

const trading::ZirTradingConfig& config() { return bench_vesko::sample_trading_config(); }

const std::string& seed_script() {
  static const std::string instance = bench_vesko::source_file_text("tests/fixtures/vesko/evolve_seed.zir");
  return instance;
}

evolution::traits::ContentPatch patch_of(int generation) {
  const int fast = 6 + generation;
  const int slow = 60 + 5 * generation;
  evolution::traits::ContentPatch patch;
  patch.blocks["entry"] = "Buy = Cross(fastMA, slowMA);\nSell = Cross(slowMA, fastMA);";
  patch.blocks["params"] = "fastPeriod = Param(\"Fast period\", " + std::to_string(fast) +
                           ", 5, 100, 1);\nslowPeriod = Param(\"Slow period\", " + std::to_string(slow) +
                           ", 20, 300, 5);";
  patch.note = "fast " + std::to_string(fast) + " slow " + std::to_string(slow);
  return patch;
}

// The replies of the run: one block patch per generation.
const std::vector<evolution::engines::ScriptedReply>& replies() {
  static const std::vector<evolution::engines::ScriptedReply> instance = [] {
    std::vector<evolution::engines::ScriptedReply> out;
    for (int g = 0; g < kGenerations; ++g) {
      out.push_back({evolution::engines::ScriptedReply::Kind::Reply, quenlor::codec::to_json_text(patch_of(g)), {}});
    }
    return out;
  }();
  return instance;
}

// The run's 21 scripts: the seed and its children.
const std::vector<std::string>& scripts() {
  static const std::vector<std::string> instance = [] {
    std::vector<std::string> out{seed_script()};
    for (int g = 0; g < kGenerations; ++g) {
      EvolveBlockScript child(seed_script());
      if (child.apply_patch(patch_of(g))) throw std::runtime_error("patch");
      out.push_back(child.text());
    }
    return out;
  }();
  return instance;
}

boost::asio::awaitable<std::size_t> evolve_once() {
  Controller controller = Controller::with_experience_tracking(
      trading::ZirTradingDomain(trading::ZirTradingEvaluator(config()), std::string()),
      evolution::engines::ScriptedMutationEngine(replies()), evolution::config::EvolutionConfig{}, {});
  auto seeded = co_await evolution::run::seed_program(controller, EvolveBlockScript(seed_script()));
  if (!seeded) throw std::runtime_error(seeded.error());
  std::size_t inserted = 0;
  (void)co_await evolution::run::run_generations(
      controller, kGenerations, nullptr, nullptr,
      std::function<void(const evolution::run::StepOutcome<EvolveBlockScript>&)>(
          [&](const evolution::run::StepOutcome<EvolveBlockScript>& outcome) {
            if (!outcome.step) throw std::runtime_error(outcome.error->display());
            inserted += outcome.reused ? 0 : 1;
          }));
  if (inserted != kGenerations) throw std::runtime_error("a child was not new");
  co_return controller.database().size();
}

std::size_t run_evolution() { return quenlor::async::run_blocking(evolve_once()); }

const zir::toolserver::Zirserve& server() {
  static const zir::toolserver::Zirserve instance(trading::server_config(config()),
                                                  zir::toolserver::AuthGuard::disabled(), [](const JsonValue&) {});
  return instance;
}

boost::asio::awaitable<std::size_t> backtest_all() {
  static std::uint64_t id = 1;
  std::size_t trades = 0;
  for (const std::string& script : scripts()) {
    std::optional<JsonValue> reply =
        co_await server().handle_request(trading::tool_request(id++, "zir_backtest", trading::backtest_arguments(config(), script)));
    if (!reply || !reply->contains("result")) throw std::runtime_error(reply ? reply->dump() : "no reply");
    trades += (*reply)["result"]["structuredContent"]["trades"].size();
  }
  co_return trades;
}

std::size_t run_backtests() { return quenlor::async::run_blocking(backtest_all()); }

void BM_EvolveRun(benchmark::State& state) {
  config();
  for (auto _ : state) benchmark::DoNotOptimize(run_evolution());
  state.counters["generations_per_s"] =
      benchmark::Counter(static_cast<double>(kGenerations) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvolveRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandlerBacktests(benchmark::State& state) {
  config();
  for (auto _ : state) benchmark::DoNotOptimize(run_backtests());
}
BENCHMARK(BM_HandlerBacktests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EvolveOverHandler(benchmark::State& state) {
  config();
  bench_support::time_over_baseline(state, run_evolution, run_backtests);
  state.counters["generations_per_s"] = static_cast<double>(kGenerations) / (state.counters["ours_ms"] / 1e3);
}
BENCHMARK(BM_EvolveOverHandler)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace
