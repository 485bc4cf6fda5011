// What a paper run's durable writes cost as the run grows: the bundled
// 5-minute bars of ACME, BOLT and SYM (1,560 bars each) traded by a moving
// average cross with a stop and a target, frontier by frontier, as `zir
// live run --mode paper` does it (the venue's bar step, the frontier with
// its checkpoints, the frontier's record), in a runs file of its own.
//   CheckpointAtFrontier    a forced checkpoint of the run's handler, as the
//                           checkpoint callback writes it (the state taken
//                           from the handler beforehand, untimed), at
//                           frontier 1,500 ("ours") and at frontier 100 of
//                           the same run ("baseline"): the ratio is what the
//                           run's age adds to a checkpoint (the goal: at
//                           most 1.5)
//   CheckpointAtFrontier_PlainAppend  the same checkpoint at frontier 1,500,
//                           the state's taking included, beside the plain
//                           code a good engineer would write for a durable
//                           record of it: its compact JSON appended to a
//                           file and fsynced
//   WholeRun                the whole run of 1,560 frontiers ("ours") and of
//                           its first 390 ("baseline"): linear is 4 (the
//                           goal: at most 4.5)
//   WholeRun_RunnerAlone    the same slices through the live runner alone:
//                           what the script's evaluation over a growing
//                           history adds by itself
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/allocator_tuning.h"
#include "common/codec/record.h"
#include "support/time_over_baseline.h"
#include "zir/accounting/confidence.h"
#include "zir/broker/simulated_brokerage.h"
#include "zir/history/csv_data_provider.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/live_execution/frontier_checkpoint.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/liverun/live_runner.h"
#include "zir/live_state/run_state_store.h"
#include "zir/market/in_memory_providers.h"
#include "zir/market/orderings.h"

namespace {

namespace fs = std::filesystem;
using namespace zir;

const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  // The currencies of the bundled tickers, for the run's P&L.
  ::setenv("QUENLOR_SYMBOL_INDEX_FILE", QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json", 0);
  return true;
}();

constexpr const char* kScript =
    "Buy = Cross(MA(C,5),MA(C,20)); Sell = Cross(MA(C,20),MA(C,5));"
    " ApplyStop(stopTypeLoss, stopModePercent, 3); ApplyStop(stopTypeProfit, stopModePercent, 6);"
    " SetPositionSize(30, spsPercentOfEquity);";

using BarsByTime = std::map<UtcDateTime, std::unordered_map<Ticker, Bar>>;

const std::vector<Ticker>& tickers() {
  static const std::vector<Ticker> list = {Ticker::symbol("ACME"), Ticker::symbol("BOLT"), Ticker::symbol("SYM")};
  return list;
}

const BarsByTime& bars_by_time() {
  static const BarsByTime bars = [] {
    BarsByTime out;
    const CsvDataProvider provider(QUENLOR_SOURCE_DIR "/data/market");
    for (const Ticker& ticker : tickers()) {
      const DataRequest request{ticker,          make_utc(2000, 1, 1, 0, 0), make_utc(2100, 1, 1, 0, 0),
                                BarSize::minutes(5), AdjustType::None,      false,
                                request_zone(ticker)};
      for (const Bar& bar : ticker_data_to_bars(*provider.get_ticker_data(request))) out[bar.t][ticker] = bar;
    }
    return out;
  }();
  return bars;
}

LiveExecutionConfig run_config(const std::string& run_id) {
  LiveExecutionConfig config;
  config.run_id = run_id;
  config.tickers = tickers();
  config.account = "DU1";
  config.capital_currency = "USD";
  config.allocated_capital = 100000;
  config.bar_size = BarSize::minutes(5);
  config.execution_mode = ExecutionMode::PaperLive;
  return config;
}

// The limits `zir live run` gives a run by default.
RiskLimits risk_limits() {
  RiskLimits limits;
  limits.allocated_capital = 100000;
  limits.max_loss = 20000;
  limits.confidence_halt_below = ConfidenceValidator{}.halt_below;
  limits.confidence_halt_frontiers = 2;
  return limits;
}

// One paper run in a folder of its own, advanced frontier by frontier.
class PaperRun {
 public:
  explicit PaperRun(const std::string& name)
      : dir_(fs::temp_directory_path() / ("bench_paper_run_" + std::to_string(::getpid()) + "_" + name)),
        config_(run_config(name)),
        store_(dir_ / "zir-live-runs.json"),
        handler_(LiveExecutionHandler::create(config_, risk_limits())),
        runner_(tickers(), std::string(kScript), BarSize::minutes(5), ExecutionMode::PaperLive),
        broker_(config_.account, 100000),
        checkpoint_(stored_checkpoint_callback(store_, config_.run_id)),
        frontier_broker_(broker_, handler_, checkpoint_),
        next_(bars_by_time().begin()) {
    handler_.defer_checkpoints = true;  // as zir live run: one write a paper frontier
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    display_ = tickers();
    sort_tickers_by_text(display_);
    (void)store_.record_start_or_resume(config_, std::nullopt);
  }
  ~PaperRun() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  PaperRun(const PaperRun&) = delete;
  PaperRun& operator=(const PaperRun&) = delete;

  // Runs bar times until `frontiers` frontiers have been executed or the
  // bars are used up; false in the second case.
  bool advance_to(std::size_t frontiers) {
    const auto period = std::chrono::seconds(runner_.bar_period_seconds());
    while (executed_ < frontiers) {
      if (next_ == bars_by_time().end()) return false;
      const auto& [time, bars] = *next_++;
      const BrokerExecutionUpdate update = apply_stored_paper_bars(handler_, broker_, display_, bars, index_++, period);
      if (!update.fills.empty()) {
        (void)store_.write_execution_runtime(config_.run_id, handler_.runtime_state(), CheckpointWrite::Forced,
                                             &update);
      }
      TimeSlice slice;
      slice.timestamp = time;
      slice.bars = bars;
      const std::optional<LiveFrontier> frontier = runner_.on_slice(slice);
      if (!frontier) continue;
      const LiveExecutionReport report =
          execute_frontier_with_checkpoint(handler_, frontier_broker_, *frontier, nullptr, checkpoint_);
      store_.write_execution(config_, format_rfc3339_utc(frontier->timestamp), report, handler_.runtime_state());
      handler_.checkpoint_due = false;
      ++executed_;
    }
    return true;
  }

  // The handler's state, a mark moved so that every write has something to
  // say.
  LiveExecutionRuntimeState next_state() {
    handler_.last_marks[display_.front().to_string()] += 0.01;
    return handler_.runtime_state();
  }
  // One forced checkpoint of `state`, as the checkpoint callback writes it.
  void checkpoint(LiveExecutionRuntimeState state) { checkpoint_(std::move(state)); }

  const LiveExecutionHandler& handler() const { return handler_; }
  const fs::path& dir() const { return dir_; }
  std::size_t executed() const { return executed_; }

 private:
  fs::path dir_;
  LiveExecutionConfig config_;
  LiveRunStateStore store_;
  LiveExecutionHandler handler_;
  LiveRunner runner_;
  SimulatedBrokerage broker_;
  CheckpointCallback checkpoint_;
  CheckpointFlushingBrokerage frontier_broker_;
  std::vector<Ticker> display_;
  BarsByTime::const_iterator next_;
  std::size_t index_ = 0;
  std::size_t executed_ = 0;
};

PaperRun& run_at(std::size_t frontiers) {
  static std::map<std::size_t, std::unique_ptr<PaperRun>> runs;
  std::unique_ptr<PaperRun>& run = runs[frontiers];
  if (!run) {
    run = std::make_unique<PaperRun>("at" + std::to_string(frontiers));
    if (!run->advance_to(frontiers)) std::abort();
  }
  return *run;
}

// Forced checkpoints of the late run and of the early one in turn, each
// state taken from its handler beforehand (untimed): "ours_ms" the late,
// "baseline_ms" the early, "ratio" the one over the other.
void BM_CheckpointAtFrontier(benchmark::State& state) {
  PaperRun& late = run_at(1500);
  PaperRun& early = run_at(100);
  const auto write = [](PaperRun& run) {
    return [&run](LiveExecutionRuntimeState checkpoint) {
      run.checkpoint(std::move(checkpoint));
      return true;
    };
  };
  bench_support::time_over_baseline_prepared(
      state, [&] { return late.next_state(); }, write(late), [&] { return early.next_state(); }, write(early));
  state.counters["file_MB"] = static_cast<double>(fs::file_size(late.dir() / "zir-live-runs.json")) / 1e6;
}
BENCHMARK(BM_CheckpointAtFrontier)->Unit(benchmark::kMillisecond)->MinTime(2);

// The late run's forced checkpoint beside the plain durable record of the
// same state: its compact JSON appended to a file and fsynced. Both time
// the state's taking from the handler too.
void BM_CheckpointAtFrontier_PlainAppend(benchmark::State& state) {
  PaperRun& late = run_at(1500);
  const fs::path journal = late.dir() / "plain.jsonl";
  const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  bench_support::time_over_baseline(
      state,
      [&] {
        late.checkpoint(late.next_state());
        return true;
      },
      [&] {
        std::string text = quenlor::codec::to_json_text(late.next_state());
        text.push_back('\n');
        return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
      });
  ::close(fd);
  fs::remove(journal);
}
BENCHMARK(BM_CheckpointAtFrontier_PlainAppend)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_WholeRun(benchmark::State& state) {
  std::size_t round = 0;
  bench_support::time_over_baseline(
      state,
      [&] {
        PaperRun run("whole-long-" + std::to_string(round));
        return run.advance_to(1560);
      },
      [&] {
        PaperRun run("whole-short-" + std::to_string(round++));
        return run.advance_to(390);
      });
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kSecond)->Iterations(2);

// The live runner of those runs alone (the script evaluated slice by slice,
// no handler, no file): the part of the whole run's growth that is the
// evaluation's over a longer history.
void BM_WholeRun_RunnerAlone(benchmark::State& state) {
  const auto slices = [](std::size_t count) {
    LiveRunner runner(tickers(), std::string(kScript), BarSize::minutes(5), ExecutionMode::PaperLive);
    std::size_t done = 0;
    for (const auto& [time, bars] : bars_by_time()) {
      if (done++ == count) break;
      TimeSlice slice;
      slice.timestamp = time;
      slice.bars = bars;
      benchmark::DoNotOptimize(runner.on_slice(slice));
    }
    return done;
  };
  bench_support::time_over_baseline(
      state, [&] { return slices(1560); }, [&] { return slices(390); });
}
BENCHMARK(BM_WholeRun_RunnerAlone)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
