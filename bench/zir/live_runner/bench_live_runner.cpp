// The live runner's step against the plain signal evaluation a good engineer
// would write for the same job, in one run of one binary:
//
//   last_slice_3x2000   three tickers of 2,000 daily bars (random walks read
//                       through the CSV provider). Each iteration times one
//                       plain eval_signals over the whole bars (a fresh
//                       interpreter over an in-memory provider already
//                       holding them) and the runner's last on_slice, the
//                       2,000th bar of each ticker appended to histories the
//                       runner has already evaluated (so its kept columns
//                       are in step, as in a live run). The plain
//                       evaluation is timed from the script's text and, as
//                       the runner keeps its parsed script, also from the
//                       script parsed once.
//
// Reported: the median plain_ms, plain_parsed_ms and runner_ms of the
// iterations (medians, as the machine may be shared), the ratios runner /
// plain (the goal is at most 1.3) and runner / plain_parsed,
// and mismatches: instruments whose last-bar signals differ between the
// runner and the plain evaluation (must be 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/random_walk_bars.h"
#include "zir/functions/library/function_library.h"
#include "zir/history/csv_data_provider.h"
#include "zir/interpreter/interpreter.h"
#include "zir/liverun/live_runner.h"
#include "zir/market/in_memory_providers.h"
#include "zir/runs/signal_evaluation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBars = 2000;

constexpr const char* kScript =
    "fast = MA(C, 20); slow = MA(C, 50); r = RSI(C, 14);"
    "Buy = Cross(fast, slow) AND r < 70; Sell = Cross(slow, fast) OR r > 80;"
    "Short = Cross(slow, fast) AND r > 30; Cover = Cross(fast, slow);"
    "PositionScore = ROC(C, 20); ApplyStop(stopTypeLoss, stopModePercent, 8);";

const std::vector<zir::Ticker>& tickers() {
  static const std::vector<zir::Ticker> list = {zir::Ticker::symbol("RW1"), zir::Ticker::symbol("RW2"),
                                                zir::Ticker::symbol("RW3")};
  return list;
}

// The bars of the three random walks, read once through the CSV provider.
const std::unordered_map<zir::Ticker, std::vector<zir::Bar>>& walk_bars() {
  static const std::unordered_map<zir::Ticker, std::vector<zir::Bar>> bars = [] {
    const fs::path root = fs::temp_directory_path() / "quenlor_bench_live_runner";
    if (!fs::exists(root / "complete")) {
      bench_support::write_random_walk_bars(root / "1_day", {"RW1", "RW2", "RW3"}, 7, kBars);
      std::ofstream(root / "complete") << "ok\n";
    }
    const zir::CsvDataProvider csv(root);
    std::unordered_map<zir::Ticker, std::vector<zir::Bar>> out;
    for (const zir::Ticker& ticker : tickers()) {
      zir::DataRequest request{ticker, zir::make_utc(1970, 1, 1), zir::make_utc(2100, 1, 1),
                               zir::BarSize::Kind::Daily};
      out[ticker] = zir::ticker_data_to_bars(*csv.get_ticker_data(request));
    }
    return out;
  }();
  return bars;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The runner one bar before the end, evaluated once so that its columns are
// in step.
zir::LiveRunner runner_before_last() {
  zir::LiveRunner runner(tickers(), std::string(kScript), zir::BarSize::Kind::Daily, zir::ExecutionMode::PaperLive);
  zir::TimeSlice previous;
  for (const zir::Ticker& ticker : tickers()) {
    const std::vector<zir::Bar>& all = walk_bars().at(ticker);
    runner.seed_warmup(ticker, std::vector<zir::Bar>(all.begin(), all.end() - 2));
    previous.bars.emplace(ticker, all[all.size() - 2]);
    previous.timestamp = all[all.size() - 2].t;
  }
  (void)runner.on_slice(previous);
  return runner;
}

void last_slice_3x2000(benchmark::State& state) {
  zir::install_function_library();
  const auto provider = zir::in_memory_provider_from_bars(walk_bars(), zir::BarSize::Kind::Daily, zir::AdjustType::Split);
  zir::TimeSlice last;
  for (const zir::Ticker& ticker : tickers()) {
    last.bars.emplace(ticker, walk_bars().at(ticker).back());
    last.timestamp = walk_bars().at(ticker).back().t;
  }
  const zir::UtcDateTime first = walk_bars().at(tickers()[0]).front().t;
  std::vector<double> plain_ms;
  std::vector<double> parsed_ms;
  std::vector<double> runner_ms;
  std::int64_t mismatches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    zir::LiveRunner runner = runner_before_last();
    state.ResumeTiming();

    Clock::time_point start = Clock::now();
    zir::ZirInterpreter interpreter{zir::ZirContext(provider)};
    const auto plain = zir::eval_signals(interpreter, kScript, tickers(), zir::BarSize::Kind::Daily, first, last.timestamp);
    plain_ms.push_back(ms_since(start));

    start = Clock::now();
    zir::ZirInterpreter parsed_interpreter{zir::ZirContext(provider)};
    const auto script = zir::prepare_signal_script(parsed_interpreter, kScript);
    const auto parsed = zir::eval_signals(parsed_interpreter, *script, tickers(), zir::BarSize::Kind::Daily, first,
                                          last.timestamp);
    parsed_ms.push_back(ms_since(start));

    start = Clock::now();
    const std::optional<zir::LiveFrontier> frontier = runner.on_slice(last);
    runner_ms.push_back(ms_since(start));

    if (!plain || !parsed || !frontier) {
      state.SkipWithError("an evaluation failed");
      return;
    }
    const zir::BarColumns& aligned = *interpreter.context().data().current_data();
    for (std::size_t row = 0; row < tickers().size(); ++row) {
      const zir::LiveSignals expected = zir::read_live_signals(interpreter.context(), aligned, row).signals;
      const zir::LiveTickerUpdate* update = nullptr;
      for (const zir::LiveTickerUpdate& candidate : frontier->updates) {
        if (candidate.ticker == tickers()[row]) update = &candidate;
      }
      if (update == nullptr || !update->signals || !(*update->signals == expected)) ++mismatches;
    }
    benchmark::DoNotOptimize(frontier);
  }
  const double plain = median(plain_ms);
  const double parsed = median(parsed_ms);
  const double runner = median(runner_ms);
  state.counters["plain_ms"] = plain;
  state.counters["plain_parsed_ms"] = parsed;
  state.counters["runner_ms"] = runner;
  state.counters["ratio"] = runner / plain;
  state.counters["ratio_parsed"] = runner / parsed;
  state.counters["mismatches"] = static_cast<double>(mismatches);
}

BENCHMARK(last_slice_3x2000)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
