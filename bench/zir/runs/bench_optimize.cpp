// Optimisation sweeps against the plain crossover loop a good engineer would
// write for the same job, in one run of one binary:
//
//   crossover_800     fast 2-41 x slow 60-250 step 10 (800 combinations) over
//                     one ticker of 5,000 daily bars: long only, all in at the
//                     close, no costs;
//   crossover_10000   fast 2-101 x slow 60-555 step 5 (10,000 combinations)
//                     over the 20 bundled daily tickers (data/market): 5 % of
//                     equity a position, at most 20 open, at the close.
//
// Each benchmark runs in rounds. A round times the plain loop (reading the
// CSV files included) before and after the engine's optimisation
// (run_optimize, its first analysis and reads included) with one worker,
// then the engine's with eight, twice. It reports backtests per second of
// each, the engine's rate per core against the plain loop's (per_core_ratio;
// the goal is at least 0.2), the eight-worker rate against the one-worker
// rate (scaling_8w; goal at least 6), the peak resident memory of the first
// eight-worker run (peak_mib; goal below 1,024 for the 10,000 grid), and how
// many combinations' final equity or trade count differ from the plain
// loop's over all rounds (mismatches; must be 0).
//
// The one-worker run takes the core the plain loop has just kept busy. The
// first eight-worker run of a round starts on cores that have been idle
// through the plain loop, the second a moment after the first, its cores
// awake as the one-worker run's is: scaling_8w is the second's rate, and
// scaling_8w_after_idle the first's. On a virtual machine the gap between
// them is the machine's: eight threads of plain arithmetic, 4.6 ms each,
// woken after 100 ms idle, end up to a third later than woken 1 ms after
// their last work, while one such thread takes as long either way.
//
// The first round runs in a new process, as `zir optimize` does: its
// workers' heaps are new and take their page faults. The later rounds run as
// the tool server and the application run one optimisation after another:
// their workers find the heaps the round before left. The first round's
// ratios are given apart (per_core_ratio_cold, scaling_8w_cold); the others,
// and the rates, are the median over the later rounds, with the lowest and
// highest of them beside the ratios (_min, _max).
//
// What eight workers can gain is bounded by the machine: each round also
// runs eight one-worker optimisations at once, each on its own thread with
// its own interpreter and reads, sharing nothing (independent_8x: the sum of
// their rates against the round's one-worker rate). On a virtual machine
// whose cores are not all as fast as the one the one-worker run took, this
// stays below 8 however the work is spread; scaling_8w_of_independent is the
// engine's eight-worker rate against it.
//
// The machine may be shared, and a virtual machine's speed can change by
// half within a minute with nothing else running on it: a ratio is taken
// within each round, from runs a moment apart. A loop that loses its core for
// a while runs slower by the clock, not by the processor time it takes, so
// the rates per core are also given in processor time (plain_cpu_per_s,
// engine_1w_cpu_per_s, per_core_ratio_cpu: the process's time, the engine's
// pool threads included), with the one-minute load average before the first
// round (load_1m).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/allocator_tuning.h"
#include "support/random_walk_bars.h"
#include "zir/error/stack_guard.h"
#include "zir/functions/library/function_library.h"
#include "zir/history/csv_data_provider.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/optimize_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The processor time of the whole process so far, in seconds.
double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double load_average_1m() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// --- Data ------------------------------------------------------------------------------

fs::path long_ticker_data() {
  const fs::path root = fs::temp_directory_path() / "quenlor_bench_optimize" / "W5000";
  if (fs::exists(root / "complete")) return root;
  bench_support::write_random_walk_bars(root / "1_day", {"W5000"}, 2024, 5000);
  std::ofstream(root / "complete") << "ok\n";
  return root;
}

fs::path bundled_data() { return fs::path(QUENLOR_SOURCE_DIR) / "data" / "market"; }

const std::vector<std::string> kBundled = {"ACME", "BOLT", "CRUX", "DYNA", "ECHO", "FLUX", "GRID",
                                           "HALO", "IONX", "JADE", "KITE", "LUMA", "MOXY", "NOVA",
                                           "ORBT", "PIKE", "QUAD", "RIFT", "SOLA", "SYM"};

// The closes of a CSV file of the local layout (time,open,high,low,close,volume).
std::vector<double> read_closes(const fs::path& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    text.resize(fs::file_size(path));
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
  }
  std::vector<double> closes;
  std::size_t pos = text.find('\n') + 1;
  while (pos < text.size()) {
    const std::size_t eol = std::min(text.find('\n', pos), text.size());
    const char* p = text.data() + pos;
    const char* end = text.data() + eol;
    for (int comma = 0; comma < 4 && p < end; p++) comma += *p == ',' ? 1 : 0;
    double close = 0;
    std::from_chars(p, end, close);
    closes.push_back(close);
    pos = eol + 1;
  }
  return closes;
}

// --- The plain loops ----------------------------------------------------------------------

struct Outcome {
  double equity = 0;
  int trades = 0;
};

constexpr double kInitial = 100000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A moving average rolled forward bar by bar: the sum gains the new close and
// loses the oldest after the average is read (NaN until `period` closes).
class RollingMean {
 public:
  explicit RollingMean(std::size_t period) : period_(period), divisor_(static_cast<double>(period)) {}
  double next(const std::vector<double>& closes, std::size_t t) {
    total_ += closes[t];
    if (t + 1 < period_) return kNaN;
    const double mean = total_ / divisor_;
    total_ -= closes[t + 1 - period_];
    return mean;
  }

 private:
  std::size_t period_;
  double divisor_;
  double total_ = 0;
};

// The crossings of a fast over a slow average, bar by bar.
struct Crossings {
  RollingMean fast, slow;
  double previous_fast = kNaN, previous_slow = kNaN;
  bool up = false, down = false;
  void next(const std::vector<double>& closes, std::size_t t) {
    const double f = fast.next(closes, t);
    const double s = slow.next(closes, t);
    up = f > s && previous_fast <= previous_slow;
    down = s > f && previous_slow <= previous_fast;
    previous_fast = f;
    previous_slow = s;
  }
};

// The most whole units of `units` that `available` pays for at `price`.
double affordable(double units, double price, double available) {
  while (units > 0 && units * price > available) units -= 1;
  return units;
}

// One ticker, all in at the close on a cross up, out at the close on a cross
// down, out at the last close.
Outcome all_in_crossover(const std::vector<double>& closes, std::size_t fast, std::size_t slow) {
  Crossings cross{RollingMean(fast), RollingMean(slow)};
  double cash = kInitial;
  double units = 0;
  int trades = 0;
  for (std::size_t t = 0; t < closes.size(); ++t) {
    cross.next(closes, t);
    const double price = closes[t];
    if (cross.up && units == 0) {
      const double equity = cash;
      const double wanted = std::floor(equity * 1.0 / price);
      const double bought = affordable(wanted, price, cash);
      if (bought > 0) {
        units = bought;
        cash = std::max(cash - bought * price, 0.0);
      }
    } else if (cross.down && units > 0) {
      cash += price * units;
      units = 0;
      ++trades;
    }
  }
  if (units > 0) {
    cash += closes.back() * units;
    ++trades;
  }
  return {cash, trades};
}

// Many tickers on one date axis: at each close, entries in ticker order at 5 %
// of the equity (at most 20 open), paid from cash, then the exits. The equity
// and the collateral in use are summed over the open positions in the order
// they were opened.
Outcome portfolio_crossover(const std::vector<std::vector<double>>& closes, std::size_t fast, std::size_t slow) {
  const std::size_t tickers = closes.size();
  const std::size_t bars = closes.front().size();
  std::vector<Crossings> cross;
  cross.reserve(tickers);
  for (std::size_t k = 0; k < tickers; ++k) cross.push_back({RollingMean(fast), RollingMean(slow)});
  std::vector<double> units(tickers, 0), paid(tickers, 0);
  std::vector<std::size_t> open;  // in order of opening
  open.reserve(tickers);
  double cash = kInitial;
  int trades = 0;
  for (std::size_t t = 0; t < bars; ++t) {
    for (std::size_t k = 0; k < tickers; ++k) cross[k].next(closes[k], t);
    double equity = cash + 0.0;
    for (const std::size_t k : open) equity += units[k] * closes[k][t];
    for (std::size_t k = 0; k < tickers; ++k) {
      if (!cross[k].up || units[k] != 0 || open.size() >= 20) continue;
      const double price = closes[k][t];
      double used = 0;
      for (const std::size_t j : open) used += paid[j];
      const double wanted = std::floor(equity * (5 / 100.0) / price);
      const double bought = affordable(wanted, price, std::min(std::max(equity - used, 0.0), std::max(cash, 0.0)));
      if (bought <= 0 || bought * price > equity - used) continue;
      units[k] = bought;
      paid[k] = bought * price;
      cash = std::max(cash - bought * price, 0.0);
      open.push_back(k);
    }
    for (std::size_t k = 0; k < tickers; ++k) {
      if (!cross[k].down || units[k] == 0) continue;
      cash += closes[k][t] * units[k];
      units[k] = 0;
      open.erase(std::find(open.begin(), open.end(), k));
      ++trades;
    }
  }
  for (const std::size_t k : open) {
    cash += closes[k].back() * units[k];
    ++trades;
  }
  return {cash, trades};
}

// --- The grids -----------------------------------------------------------------------------

struct Grid {
  const char* name;
  fs::path data;
  std::vector<std::string> tickers;
  std::size_t fast_first, fast_last, slow_first, slow_last, slow_step;
  int percent;          // of equity per position
  int max_positions;    // 0: no limit
  std::size_t rounds;    // the first and at least one more
  double plain_seconds;  // the least time the plain loop is repeated for in a round
};

std::string grid_script(const Grid& grid) {
  std::string s = "fast = Optimize(\"fast\", " + std::to_string(grid.fast_first) + ", " +
                  std::to_string(grid.fast_first) + ", " + std::to_string(grid.fast_last) + ", 1);\n";
  s += "slow = Optimize(\"slow\", " + std::to_string(grid.slow_first) + ", " + std::to_string(grid.slow_first) + ", " +
       std::to_string(grid.slow_last) + ", " + std::to_string(grid.slow_step) + ");\n";
  s += "SetTradeDelays(0, 0, 0, 0); BuyPrice = Close; SellPrice = Close;\n";
  if (grid.max_positions > 0) s += "SetOption(\"MaxOpenPositions\", " + std::to_string(grid.max_positions) + ");\n";
  s += "SetPositionSize(" + std::to_string(grid.percent) + ", spsPercentOfEquity);\n";
  s += "Buy = Cross(MA(C, fast), MA(C, slow));\nSell = Cross(MA(C, slow), MA(C, fast));\n";
  return s;
}

using Key = std::pair<std::size_t, std::size_t>;  // fast, slow

std::map<Key, Outcome> run_plain(const Grid& grid) {
  std::vector<std::vector<double>> closes;
  for (const std::string& ticker : grid.tickers) closes.push_back(read_closes(grid.data / "1_day" / (ticker + ".csv")));
  std::map<Key, Outcome> out;
  for (std::size_t fast = grid.fast_first; fast <= grid.fast_last; ++fast) {
    for (std::size_t slow = grid.slow_first; slow <= grid.slow_last; slow += grid.slow_step) {
      out[{fast, slow}] = closes.size() == 1 ? all_in_crossover(closes.front(), fast, slow)
                                             : portfolio_crossover(closes, fast, slow);
    }
  }
  return out;
}

std::vector<zir::OptimizeResult> run_engine(const Grid& grid, std::size_t workers) {
  std::vector<zir::Ticker> tickers;
  for (const std::string& name : grid.tickers) tickers.push_back(zir::Ticker::symbol(name));
  zir::ZirInterpreter interpreter{zir::ZirContext(std::make_shared<zir::CsvDataProvider>(grid.data))};
  const zir::ItemRunSettings settings{grid_script(grid), tickers, zir::BarSize::Kind::Daily, zir::make_utc(2000, 1, 1),
                                      zir::make_utc(2040, 12, 31), workers};
  auto result = zir::run_optimize(interpreter, settings);
  if (!result) throw std::runtime_error(result.error().text());
  return std::move(result).value();
}

std::size_t integer_parameter(const zir::OptimizeResult& result, const char* name) {
  for (const auto& [key, value] : result.parameters) {
    if (key == name) return static_cast<std::size_t>(std::get<zir::ParamValue::Integer>(value.value).value);
  }
  return 0;
}

std::size_t mismatches(const std::vector<zir::OptimizeResult>& rows, const std::map<Key, Outcome>& plain) {
  std::size_t differ = plain.size() == rows.size() ? 0 : plain.size();
  for (const zir::OptimizeResult& row : rows) {
    const auto found = plain.find({integer_parameter(row, "fast"), integer_parameter(row, "slow")});
    const double* equity = row.metrics.statistic("EndingCapital");
    const double* trades = row.metrics.statistic("AllQty");
    if (found == plain.end() || equity == nullptr || trades == nullptr || *equity != found->second.equity ||
        *trades != static_cast<double>(found->second.trades)) {
      ++differ;
    }
  }
  return differ;
}

// The peak resident size since the last reset, and the reset (Linux: writing
// 5 to clear_refs starts the high-water mark again from the current size).
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// One round's times (seconds) and what it found.
struct Round {
  double plain_s = 0, plain_cpu_s = 0;  // a plain loop's run, averaged over its repeats
  double one_s = 0, one_cpu_s = 0;
  double eight_after_idle_s = 0, eight_s = 0;  // the round's first eight-worker run, and its second
  double independent_8x = 0;  // eight one-worker runs at once: their rates summed, against one_s's
  double peak_mib = 0;
  std::size_t mismatches = 0;
};

// Eight one-worker runs started together, each on a thread of its own: each
// run's time in `seconds`, and how many of its combinations differ from the
// plain loop's added to `differ`.
void run_independent(const Grid& grid, const std::map<Key, Outcome>& plain, std::vector<double>& seconds,
                     std::size_t& differ) {
  constexpr std::size_t kRuns = 8;
  seconds.assign(kRuns, 0);
  std::vector<std::size_t> differs(kRuns, 0);
  std::vector<std::exception_ptr> failures(kRuns);
  std::atomic<std::size_t> ready{0};
  std::vector<std::thread> threads;
  threads.reserve(kRuns);
  for (std::size_t i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kRuns) std::this_thread::yield();
      try {
        const Clock::time_point start = Clock::now();
        const std::vector<zir::OptimizeResult> rows = run_engine(grid, 1);
        seconds[i] = seconds_since(start);
        differs[i] = mismatches(rows, plain);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (const std::size_t d : differs) differ += d;
}

// The plain loop, repeated for at least `seconds`: a run's time by the
// clock and in processor time, added to `clock` and `cpu`; the runs counted
// in `runs`.
void time_plain(const Grid& grid, double seconds, std::map<Key, Outcome>& plain, double& clock, double& cpu,
                std::size_t& runs) {
  const Clock::time_point start = Clock::now();
  const double cpu_start = process_cpu_seconds();
  do {
    plain = run_plain(grid);
    ++runs;
  } while (seconds_since(start) < seconds);
  clock += seconds_since(start);
  cpu += process_cpu_seconds() - cpu_start;
}

// The plain loop's time is taken half before and half after the one-worker
// run, so that it stands for the same stretch of the machine's speed.
Round run_round(const Grid& grid, std::map<Key, Outcome>& plain) {
  Round round;
  double plain_clock = 0, plain_cpu = 0;
  std::size_t plain_runs = 0;
  time_plain(grid, grid.plain_seconds / 2, plain, plain_clock, plain_cpu, plain_runs);

  Clock::time_point t0 = Clock::now();
  const double one_cpu_start = process_cpu_seconds();
  const std::vector<zir::OptimizeResult> one = run_engine(grid, 1);
  round.one_s = seconds_since(t0);
  round.one_cpu_s = process_cpu_seconds() - one_cpu_start;

  time_plain(grid, grid.plain_seconds / 2, plain, plain_clock, plain_cpu, plain_runs);
  round.plain_s = plain_clock / static_cast<double>(plain_runs);
  round.plain_cpu_s = plain_cpu / static_cast<double>(plain_runs);

  round.mismatches = mismatches(one, plain);
  reset_peak_memory();
  t0 = Clock::now();
  {
    const std::vector<zir::OptimizeResult> after_idle = run_engine(grid, 8);
    round.eight_after_idle_s = seconds_since(t0);
    round.peak_mib = peak_memory_mib();
    round.mismatches += mismatches(after_idle, plain);
  }
  t0 = Clock::now();
  const std::vector<zir::OptimizeResult> eight = run_engine(grid, 8);
  round.eight_s = seconds_since(t0);
  round.mismatches += mismatches(eight, plain);

  std::vector<double> independent;
  run_independent(grid, plain, independent, round.mismatches);
  for (const double seconds : independent) round.independent_8x += round.one_s / seconds;
  return round;
}

// The median of `values` (the mean of the middle two of an even count).
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A ratio's median over the rounds under `name`, with its lowest and highest
// round under `name`_min and _max.
void report_spread(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  state.counters[name] = median(values);
  state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
  state.counters[name + "_max"] = *std::max_element(values.begin(), values.end());
}

void run_grid(benchmark::State& state, const Grid& grid) {
  // The engine as `zir` and the application run it: freed blocks stay in
  // the process for the next combination instead of going back to the
  // kernel and coming back as page faults; and the main thread's stack,
  // which the first script's parse needs, measured beside the set-up, as
  // `zir` does (found in the process's whole map of memory, it would fall
  // to the first round's analysis).
  [[maybe_unused]] static const bool stack_measured = (zir::measure_this_thread_stack_ahead(), true);
  quenlor::keep_freed_memory_for_reuse();
  zir::install_function_library();
  for (auto _ : state) {
    const double load = load_average_1m();
    std::map<Key, Outcome> plain;
    std::vector<Round> rounds;
    for (std::size_t r = 0; r < std::max<std::size_t>(grid.rounds, 2); ++r) rounds.push_back(run_round(grid, plain));

    // The first round apart; the median over the others.
    const Round& cold = rounds.front();
    const std::span<const Round> warm(rounds.begin() + 1, rounds.end());
    const auto each = [&](auto&& of) {
      std::vector<double> out;
      for (const Round& round : warm) out.push_back(of(round));
      return out;
    };
    const std::vector<double> per_core = each([](const Round& r) { return r.plain_s / r.one_s; });
    const std::vector<double> scaling = each([](const Round& r) { return r.one_s / r.eight_s; });
    const double plain_s = median(each([](const Round& r) { return r.plain_s; }));
    const double one_s = median(each([](const Round& r) { return r.one_s; }));
    const double eight_s = median(each([](const Round& r) { return r.eight_s; }));
    const double plain_cpu_s = median(each([](const Round& r) { return r.plain_cpu_s; }));
    const double one_cpu_s = median(each([](const Round& r) { return r.one_cpu_s; }));
    std::size_t differ = 0;
    for (const Round& round : rounds) differ += round.mismatches;

    state.SetIterationTime(one_s);
    const double n = static_cast<double>(plain.size());
    double trades = 0;
    for (const auto& [key, outcome] : plain) trades += outcome.trades;
    state.counters["combinations"] = n;
    state.counters["trades"] = trades;
    state.counters["rounds"] = static_cast<double>(rounds.size());  // the first included
    state.counters["plain_per_s"] = n / plain_s;
    state.counters["engine_1w_per_s"] = n / one_s;
    state.counters["engine_8w_per_s"] = n / eight_s;
    report_spread(state, "per_core_ratio", per_core);
    state.counters["per_core_ratio_cold"] = cold.plain_s / cold.one_s;
    state.counters["plain_cpu_per_s"] = n / plain_cpu_s;
    state.counters["engine_1w_cpu_per_s"] = n / one_cpu_s;
    state.counters["per_core_ratio_cpu"] =
        median(each([](const Round& r) { return r.plain_cpu_s / r.one_cpu_s; }));
    state.counters["load_1m"] = load;
    report_spread(state, "scaling_8w", scaling);
    report_spread(state, "scaling_8w_after_idle", each([](const Round& r) { return r.one_s / r.eight_after_idle_s; }));
    report_spread(state, "independent_8x", each([](const Round& r) { return r.independent_8x; }));
    state.counters["scaling_8w_of_independent"] =
        median(each([](const Round& r) { return r.one_s / r.eight_s / r.independent_8x; }));
    state.counters["scaling_8w_cold"] = cold.one_s / cold.eight_after_idle_s;
    // The later rounds' peaks would hold what the earlier ones left free.
    state.counters["peak_mib"] = cold.peak_mib;
    state.counters["mismatches"] = static_cast<double>(differ);
  }
}

void BM_Crossover800(benchmark::State& state) {
  run_grid(state, Grid{"crossover_800", long_ticker_data(), {"W5000"}, 2, 41, 60, 250, 10, 100, 0, 21, 0.2});
}

void BM_Crossover10000(benchmark::State& state) {
  run_grid(state, Grid{"crossover_10000", bundled_data(), kBundled, 2, 101, 60, 555, 5, 5, 20, 3, 0.5});
}

}  // namespace

BENCHMARK(BM_Crossover800)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Crossover10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

BENCHMARK_MAIN();
