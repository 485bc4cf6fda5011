// Portfolio backtest runs over many daily tickers (2,520 bars each, from
// CSV files), phase by phase, at 1, 2, 4 and 8 threads, with a light and a
// heavy script; beside them the same moving-average-cross-and-rank
// portfolio as a plain C++ program and as a numpy program
// (ma_cross_rank.py), end to end from the same files; and optimisation
// runs of growing grids over the same tickers, with their reads and peak
// memory.
//
// The files are written once per ticker count under the temporary folder
// (quenlor_bench_runs/N{count}) and kept for later runs.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <sys/resource.h>
#include <atomic>
#include <string>
#include <vector>

#include "zir/functions/library/function_library.h"
#include "zir/history/csv_data_provider.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/optimize_run.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/runs/signal_evaluation.h"
#include "zir/runs/trades_table.h"
#include "support/random_walk_bars.h"

namespace {

namespace fs = std::filesystem;
constexpr int kBars = bench_support::kRandomWalkBars;

// Pads to four digits, so 7 gives T0007. The name serves as the ticker's symbol and, in
// plain_ma_cross_rank, as the stem of its CSV file, so both must keep coming from here.
std::string ticker_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "T%04d", i);
  return name;
}

// N random walks with a shared market factor and a reference ticker "REF",
// daily from 2014-01-02 (weekdays).
fs::path bench_data(int count) {
  // Each ticker count has a folder of its own, so runs of different sizes never mix their files.
  const fs::path root = fs::temp_directory_path() / "quenlor_bench_runs" / ("N" + std::to_string(count));
  // Only the marker's presence is checked, not the data behind it: after a change to the generated
  // bars the folder must be deleted by hand, or the old files are used again.
  if (fs::exists(root / "complete")) return root;
  std::vector<std::string> names;
  for (int t = 0; t < count; ++t) names.push_back(ticker_name(t));
  // REF gets a file but is left out of bench_tickers, so it is never traded; the heavy script
  // reaches it through Foreign.
  names.push_back("REF");
  bench_support::write_random_walk_bars(root / "1_day", names, 42);
  // Written last, so a run interrupted while writing the bars leaves no marker and the next one
  // writes them again.
  std::ofstream(root / "complete") << "ok\n";
  return root;
}

std::vector<zir::Ticker> bench_tickers(int count) {
  std::vector<zir::Ticker> tickers;
  for (int i = 0; i < count; ++i) tickers.push_back(zir::Ticker::symbol(ticker_name(i)));
  return tickers;
}

// Signals are delayed by one bar and filled at the open, which is the next-open rule
// plain_ma_cross_rank follows; change the periods, position limit or score here and there
// together, or the two stop being comparable.
constexpr const char* kLight =
    "SetTradeDelays(1, 1, 1, 1); BuyPrice = Open; SellPrice = Open;\n"
    "SetOption(\"MaxOpenPositions\", 10); SetPositionSize(10, spsPercentOfEquity);\n"
    "fast = MA(C, 20); slow = MA(C, 50);\n"
    "Buy = Cross(fast, slow); Sell = Cross(slow, fast);\n"
    "PositionScore = ROC(C, 50);\n";

// Some terms are there for their cost rather than their effect: C / r > 0 holds for any positive
// prices but needs REF's bars, and a7 * 0 adds nothing for a finite MACD yet keeps it an operand.
constexpr const char* kHeavy =
    "SetTradeDelays(1, 1, 1, 1); BuyPrice = Open; SellPrice = Open;\n"
    "SetOption(\"MaxOpenPositions\", 10); SetPositionSize(10, spsPercentOfEquity);\n"
    "r = Foreign(\"REF\", \"C\");\n"
    "a1 = MA(C, 10); a2 = EMA(C, 20); a3 = RSI(14); a4 = ATR(14); a5 = BBandTop(C, 20, 2);\n"
    "a6 = BBandBot(C, 20, 2); a7 = MACD(12, 26); a8 = StDev(C, 20); a9 = ROC(C, 10); a10 = HHV(H, 20);\n"
    "Buy = Cross(a1, a2) AND a3 < 70 AND C > a6 AND C / r > 0;\n"
    "Sell = Cross(a2, a1) OR a3 > 80 OR C < a10 - 3 * a4 OR C > a5 + a8 + a7 * 0;\n"
    "PositionScore = a9;\n";

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Args: tickers, threads, script (0 light, 1 heavy, 2 load only).
void BM_PortfolioBacktest(benchmark::State& state) {
  zir::install_function_library();
  const int count = static_cast<int>(state.range(0));
  // Called before the timing loop, so writing the files on a first run is not measured.
  const fs::path data = bench_data(count);
  const std::vector<zir::Ticker> tickers = bench_tickers(count);
  const char* script = state.range(2) == 0 ? kLight : state.range(2) == 1 ? kHeavy : "Buy = 0; Sell = 0;";
  // The limit holds only while this object lives, so it must stay in scope for the whole loop; it
  // ends with the function and does not leak into the next thread count.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  const zir::UtcDateTime start = zir::make_utc(2014, 1, 1);
  const zir::UtcDateTime end = zir::make_utc(2024, 12, 31);
  double signals_s = 0, engine_s = 0, result_s = 0;
  std::size_t trades = 0;
  for (auto _ : state) {
    // A new provider and interpreter for each iteration, so nothing they hold from one pass can
    // shorten the next. Building them falls outside the three phase timers, though inside the
    // benchmark's own time.
    zir::ZirInterpreter interpreter(zir::ZirContext(std::make_shared<zir::CsvDataProvider>(data)));
    Clock::time_point t0 = Clock::now();
    auto evaluated = zir::eval_signals(interpreter, script, tickers, zir::BarSize::Kind::Daily, start, end);
    signals_s += seconds_since(t0);
    if (!evaluated) {
      state.SkipWithError(evaluated.error().text().c_str());
      return;
    }
    // The load-only script stops after its signals, so its engine_s, result_s and trades counters
    // stay 0.
    if (state.range(2) == 2) continue;
    t0 = Clock::now();
    interpreter.context().trim_accounting_before(start);
    // The signals are moved out, so evaluated must not be read after this call.
    auto result = zir::finish_portfolio_backtest(interpreter, std::move(evaluated.value().ticker_signals),
                                                 std::move(evaluated.value().portfolio_statements));
    engine_s += seconds_since(t0);
    if (!result) {
      state.SkipWithError(result.error().text().c_str());
      return;
    }
    t0 = Clock::now();
    std::string json = zir::backtest_result_json(result.value());
    auto rows = zir::get_trades_table_rows(interpreter);
    json += zir::trade_rows_json(rows.value());
    result_s += seconds_since(t0);
    trades = rows.value().size();
    benchmark::DoNotOptimize(json);
  }
  // The phase sums cover all iterations, so they are divided to give seconds per run: 1.2 s and
  // 1.0 s report 1.1. The trade count is simply that of the last run.
  const double n = static_cast<double>(state.iterations());
  state.counters["load_signals_s"] = signals_s / n;
  state.counters["engine_s"] = engine_s / n;
  state.counters["result_s"] = result_s / n;
  state.counters["trades"] = static_cast<double>(trades);
}

// --- The plain C++ program --------------------------------------------------------

struct Series {
  std::vector<double> open, close;
};

// Reads the whole file at once and parses it in place. A file that cannot be opened leaves the
// text empty, and the result is a Series without bars.
Series read_csv(const fs::path& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    text.resize(fs::file_size(path));
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
  }
  Series s;
  s.open.reserve(kBars);
  s.close.reserve(kBars);
  // Skips the header line. On empty text find gives npos, which wraps to 0 when 1 is added, and
  // the loop below does not start.
  std::size_t pos = text.find('\n') + 1;
  while (pos < text.size()) {
    const std::size_t eol = text.find('\n', pos);
    // Starts after the first comma, so the leading column is never parsed.
    const char* p = text.data() + text.find(',', pos) + 1;
    const char* line_end = text.data() + (eol == std::string::npos ? text.size() : eol);
    double fields[4];
    for (double& f : fields) {
      // from_chars stops at the comma after the number, and the added 1 steps over it. All four
      // fields are parsed because the close, the fourth, can only be reached through the two
      // between.
      p = std::from_chars(p, line_end, f).ptr + 1;
    }
    s.open.push_back(fields[0]);
    s.close.push_back(fields[3]);
    // A last line without a newline moves the position to the end of the text, which ends the
    // loop.
    pos = eol == std::string::npos ? text.size() : eol + 1;
  }
  return s;
}

// The same rules as ma_cross_rank.py: MA 20 / 50 cross, entries at the next
// open ranked by ROC 50, 10 positions of 10 % of equity, exits at the next open.
std::pair<double, int> plain_ma_cross_rank(const fs::path& folder, int count) {
  std::vector<Series> series(count);
  for (int i = 0; i < count; ++i) series[i] = read_csv(folder / "1_day" / (ticker_name(i) + ".csv"));
  std::size_t bars = series[0].close.size();
  // Cut to the shortest series so that every index is valid for every ticker. Bars are matched by
  // row, not by date, so the files must cover the same days.
  for (const Series& s : series) bars = std::min(bars, s.close.size());
  std::vector<std::vector<std::uint8_t>> buy(count, std::vector<std::uint8_t>(bars)), sell = buy;
  std::vector<std::vector<double>> score(count, std::vector<double>(bars, 0));
  for (int i = 0; i < count; ++i) {
    const std::vector<double>& c = series[i].close;
    double fast_sum = 0, slow_sum = 0;
    bool was_above = false;
    bool have_previous = false;
    for (std::size_t t = 0; t < bars; ++t) {
      // Running sums: each bar adds its close and drops the one that left the window, so at t = 20
      // the fast sum holds closes 1 to 20. The cost per bar does not depend on the period.
      fast_sum += c[t] - (t >= 20 ? c[t - 20] : 0);
      slow_sum += c[t] - (t >= 50 ? c[t - 50] : 0);
      // The slow window is first full at t = 49. That bar only sets the previous state, so the
      // earliest cross is at t = 50 and its fill at the open of bar 51. Equal averages count as
      // not above.
      if (t + 1 >= 50) {
        const bool above = fast_sum / 20 > slow_sum / 50;
        buy[i][t] = have_previous && above && !was_above;
        sell[i][t] = have_previous && !above && was_above;
        was_above = above;
        have_previous = true;
      }
      // Percentage change over 50 bars: 110 against 100 gives 10. It starts at t = 50, the first
      // bar that can carry a cross, so the default 0 never ranks a real candidate.
      if (t >= 50) score[i][t] = (c[t] / c[t - 50] - 1) * 100;
    }
  }
  double cash = 100000;
  std::vector<double> shares(count, 0);
  int held = 0, trades = 0;
  std::vector<int> candidates;
  // Starts at 1 because each bar acts on the signals and scores of the one before; only the open
  // of bar t itself is used.
  for (std::size_t t = 1; t < bars; ++t) {
    // Exits come before entries, so their cash and their places are free for purchases at the same
    // open.
    for (int i = 0; i < count; ++i) {
      if (shares[i] > 0 && sell[i][t - 1]) {
        cash += shares[i] * series[i].open[t];
        shares[i] = 0;
        --held;
        ++trades;
      }
    }
    candidates.clear();
    for (int i = 0; i < count; ++i) {
      if (buy[i][t - 1] && shares[i] == 0) candidates.push_back(i);
    }
    if (candidates.empty() || held >= 10) continue;
    // Ranks by magnitude, so a score of -30 comes before 20. The stable sort leaves ties in ticker
    // order, which keeps the trades repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](int a, int b) { return std::abs(score[a][t - 1]) > std::abs(score[b][t - 1]); });
    // Taken once before any entry, with holdings at the previous close, so all purchases of this
    // bar are sized from the same equity.
    double equity = cash;
    for (int i = 0; i < count; ++i) equity += shares[i] * series[i].close[t - 1];
    for (const int i : candidates) {
      if (held >= 10) break;
      const double price = series[i].open[t];
      // Whole shares only: equity of 120000 at a price of 37 gives 12000 / 37 = 324.3, so 324
      // shares.
      const double units = std::floor(equity * 0.1 / price);
      // A candidate that is too dear for the cash left, or for even one share, uses no place; the
      // next in rank is tried.
      if (units > 0 && units * price <= cash) {
        shares[i] = units;
        cash -= units * price;
        ++held;
      }
    }
  }
  // Positions still open are valued at the last close and counted as trades, so the profit leaves
  // nothing unrealised.
  for (int i = 0; i < count; ++i) {
    if (shares[i] > 0) {
      cash += shares[i] * series[i].close[bars - 1];
      ++trades;
    }
  }
  return {cash - 100000, trades};
}

void BM_PlainCpp(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path data = bench_data(count);
  int trades = 0;
  for (auto _ : state) {
    const auto [profit, made] = plain_ma_cross_rank(data, count);
    benchmark::DoNotOptimize(profit);
    trades = made;
  }
  state.counters["trades"] = trades;
}

// The numpy program's own measure of its work (reading included, the
// interpreter's start and numpy's import not).
void BM_Numpy(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path data = bench_data(count);
  const std::string command = "/usr/bin/python3 " + std::string(QUENLOR_SOURCE_DIR) +
                              "/bench/zir/runs/ma_cross_rank.py " + data.string() + " " + std::to_string(count);
  int trades = 0;
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("cannot start python3");
      return;
    }
    double seconds = 0, profit = 0;
    // The script must print seconds, profit and trades in this order.
    const int read = std::fscanf(pipe, "%lf %lf %d", &seconds, &profit, &trades);
    // pclose stands first in the condition so that it runs even when the output was short; a
    // failing exit status and missing numbers both end the benchmark.
    if (pclose(pipe) != 0 || read != 3) {
      state.SkipWithError("the numpy program failed (python3-numpy installed?)");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["trades"] = trades;
}

// Counts the reads that reach the files.
class CountingProvider final : public zir::DataProvider {
 public:
  explicit CountingProvider(std::shared_ptr<zir::DataProvider> inner) : inner_(std::move(inner)) {}
  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
    // Counted before the call is passed on, so a request that fails counts too. The other
    // forwarded calls are not counted.
    ++reads;
    return inner_->get_ticker_data(request);
  }
  std::vector<zir::Ticker> get_index_tickers(const zir::MarketIndex& index) const override {
    return inner_->get_index_tickers(index);
  }
  std::vector<zir::Ticker> get_watchlist_tickers(const std::string& name) const override {
    return inner_->get_watchlist_tickers(name);
  }
  std::pair<zir::UtcDateTime, zir::UtcDateTime> get_ticker_date_range(const zir::Ticker& ticker) const override {
    return inner_->get_ticker_date_range(ticker);
  }
  bool has_ticker_data(const zir::Ticker& ticker, zir::BarSize bar_size) const override {
    return inner_->has_ticker_data(ticker, bar_size);
  }
  std::vector<zir::MarketIndex> get_available_indices() const noexcept override { return {}; }
  std::vector<std::string> get_available_watchlists() const noexcept override { return {}; }

  // Mutable because get_ticker_data is const, and atomic because concurrent backtests may ask for
  // data at the same time.
  mutable std::atomic<std::uint64_t> reads{0};

 private:
  std::shared_ptr<zir::DataProvider> inner_;
};

// Uses fast and slow without defining them; BM_Optimize puts their Optimize lines in front.
constexpr const char* kOptimizeBody =
    "SetTradeDelays(1, 1, 1, 1); BuyPrice = Open; SellPrice = Open;\n"
    "SetOption(\"MaxOpenPositions\", 10); SetPositionSize(10, spsPercentOfEquity);\n"
    "Buy = Cross(MA(C, fast), MA(C, slow)); Sell = Cross(MA(C, slow), MA(C, fast));\n"
    "PositionScore = ROC(C, 50);\n";

// Args: tickers, values per parameter (the grid is its square). Reads and
// the process's peak resident size show that memory follows tickers x bars,
// not the number of combinations (at most 8 backtests in flight).
void BM_Optimize(benchmark::State& state) {
  zir::install_function_library();
  const int count = static_cast<int>(state.range(0));
  const int values = static_cast<int>(state.range(1));
  const fs::path data = bench_data(count);
  // With 3 values fast takes 10, 20, 30 and slow 50, 60, 70, hence 9 combinations; with 15 they
  // reach 150 and 190, hence 225. In the larger grids fast can exceed slow.
  std::string script = "fast = Optimize(\"fast\", 10, 10, ";
  script += std::to_string(10 * values);
  script += ", 10);\nslow = Optimize(\"slow\", 50, 50, ";
  script += std::to_string(50 + 10 * (values - 1));
  script += ", 10);\n";
  script += kOptimizeBody;
  std::uint64_t reads = 0;
  std::size_t results = 0;
  for (auto _ : state) {
    // Kept in a variable as well as handed to the interpreter, so the count can be read after the
    // run. A new one per iteration makes it the reads of a single run.
    auto counting = std::make_shared<CountingProvider>(std::make_shared<zir::CsvDataProvider>(data));
    zir::ZirInterpreter interpreter{zir::ZirContext(counting)};
    const zir::ItemRunSettings settings{script, bench_tickers(count), zir::BarSize::Kind::Daily,
                                        zir::make_utc(2014, 1, 1), zir::make_utc(2024, 12, 31), 8};
    auto result = zir::run_optimize(interpreter, settings);
    if (!result) {
      state.SkipWithError(result.error().text().c_str());
      return;
    }
    results = result.value().size();
    reads = counting->reads.load();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["combinations"] = static_cast<double>(results);
  state.counters["reads"] = static_cast<double>(reads);
  // Linux gives ru_maxrss in kilobytes, hence the division. It is the highest value since the
  // process began and never falls, so benchmarks run earlier in the same process count too; filter
  // to a single grid for a figure of its own.
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Gives 3 x 3 x 4 = 36 runs. The order of the arguments must match the state.range indices in
// BM_PortfolioBacktest and the ArgNames below.
void backtest_args(benchmark::internal::Benchmark* b) {
  for (const int count : {50, 500, 2000}) {
    for (const int script : {0, 1, 2}) {
      for (const int threads : {1, 2, 4, 8}) b->Args({count, threads, script});
    }
  }
}

}  // namespace

// Real time is used because the work spreads over TBB's threads, which the main thread's CPU time
// would miss.
BENCHMARK(BM_PortfolioBacktest)->Apply(backtest_args)->ArgNames({"tickers", "threads", "script"})
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Optimize)->Args({50, 3})->Args({50, 9})->Args({50, 15})->ArgNames({"tickers", "values"})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PlainCpp)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(2);
// Manual time is what makes the benchmark report the seconds passed to SetIterationTime instead of
// timing the child process from outside.
BENCHMARK(BM_Numpy)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

BENCHMARK_MAIN();
