// The in-process backtest of the view: run_zir_backtest of 20 tickers x 10
// years of daily bars (held in memory, the provider a run is handed; the
// dashboard cache keeps nothing, so every run computes) beside the
// engine's run_portfolio_backtest of the same script and bars alone. What
// the command adds: the settings, the script and the runtime id, the
// equity series and the bar dates, the six datasets as JSON text, the
// trade rows, the stores and the dashboard. Nobody is signed in, so no
// evidence file is written. Goal: a ratio of at most 1.15. A second
// benchmark times the engine's run alone through the same hops (the
// runtime, the blocking pool) beside it, the share of the ratio that the
// threads' hand-offs take on the machine of the run.
//
// Both keep freed memory for reuse, as the application's program does from
// its start (and the engine's own benchmarks): without it glibc hands the
// engine's large freed blocks back to the kernel and each run faults them
// in again, a cost that falls unevenly on the caller's thread and the
// pool's and would hide what the command itself adds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/charts/run_caches.h"
#include "app/script_runs/commands/backtest_run.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/allocator_tuning.h"
#include "common/log/log_setup.h"
#include "support/time_over_baseline.h"
#include "zir/backtest/script_objects.h"
#include "zir/context/zir_context.h"
#include "zir/functions/library/function_library.h"
#include "zir/history/csv_data_provider.h"
#include "zir/interpreter/interpreter.h"
#include "zir/market/in_memory_providers.h"
#include "zir/runs/portfolio_backtest.h"

namespace {

using quenlor::codec::JsonValue;

constexpr const char* kScript =
    "SetOption(\"MaxOpenPositions\", 5);\n"
    "SetPositionSize(20, spsPercentOfEquity);\n"
    "Buy = Cross(MA(C, 10), MA(C, 40));\n"
    "Sell = Cross(MA(C, 40), MA(C, 10));\n"
    "PositionScore = ROC(C, 20);\n";

const char* const kSymbols[] = {"ACME", "BOLT", "CRUX", "DYNA", "ECHO", "FLUX", "GRID", "HALO", "IONX", "JADE",
                                "KITE", "LUMA", "MOXY", "NOVA", "ORBT", "PIKE", "QUAD", "RIFT", "SOLA", "SYM"};

struct Bars {
  std::vector<zir::Ticker> tickers;
  std::shared_ptr<zir::DataProvider> provider;
  JsonValue params;
};

const Bars& bars() {
  static const Bars kBars = [] {
    Bars b;
    const std::filesystem::path data = std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "market";
    zir::CsvDataProvider csv(data);
    std::unordered_map<zir::Ticker, zir::SharedTickerData> series;
    JsonValue symbols = JsonValue::array();
    for (const char* symbol : kSymbols) {
      zir::DataRequest request;
      request.ticker = zir::Ticker::symbol(symbol);
      request.start_date = zir::make_utc(2015, 1, 1);
      request.end_date = zir::make_utc(2024, 12, 31);
      request.bar_size = zir::BarSize(zir::BarSize::Kind::Daily);
      series.emplace(request.ticker, csv.get_ticker_data(request));
      b.tickers.push_back(request.ticker);
      symbols.push_back(symbol);
    }
    b.provider = std::make_shared<zir::MultiTickerInMemoryProvider>(std::move(series));
    b.params = JsonValue::object();
    b.params["tickers"] = std::move(symbols);
    b.params["dateRange"] = {{"start", "2015-01-01"}, {"end", "2024-12-31"}};
    b.params["timeframe"] = "1d";
    return b;
  }();
  return kBars;
}

void BM_RunZirBacktestOverTheEngine(benchmark::State& state) {
  quenlor::keep_freed_memory_for_reuse();
  quenlor::log::setup({.default_level = quenlor::log::Level::off});
  zir::install_function_library();
  zir::install_backtester_factory();
  // A dashboard cache of one byte keeps no dashboard: every run computes.
  ::setenv("QUENLOR_DASHBOARD_CACHE_MAX_BYTES", "1", 1);
  char folder[] = "/tmp/bench-backtest-run-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(folder);
  ::setenv("HOME", home.c_str(), 1);
  const Bars& b = bars();
  quenlor::app::App app({.folders = {home / "data", home / "config"}},
                        std::make_shared<quenlor::app::AppServices>(),
                        std::make_shared<quenlor::app::CommandRegistry>());
  auto app_state = std::make_shared<quenlor::app::AppState>();
  app.manage(app_state);
  quenlor::app::BacktestRunSeams seams;
  seams.provider = [&b](quenlor::app::AppState&, std::string, std::vector<std::string>, std::optional<std::string>)
      -> boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> { co_return b.provider; };
  const zir::UtcDateTime start = zir::make_utc(2015, 1, 1);
  const zir::UtcDateTime end = zir::make_utc(2024, 12, 31);
  bench_support::time_over_baseline(
      state,
      [&] {
        return app.runtime().block_on(
            quenlor::app::run_zir_backtest(app, *app_state, kScript, b.params, seams));
      },
      [&] {
        zir::ZirInterpreter interpreter(zir::ZirContext{b.provider});
        auto result = zir::run_portfolio_backtest(interpreter, kScript, b.tickers,
                                                  zir::BarSize(zir::BarSize::Kind::Daily), start, end);
        return result.ok();
      });
  app.runtime().stop();
  std::filesystem::remove_all(home);
}

}  // namespace

BENCHMARK(BM_RunZirBacktestOverTheEngine)->Unit(benchmark::kMillisecond)->Iterations(60);
namespace {

// The control: the engine's run alone, handed to the blocking pool and
// waited for as the command's own run is, beside the same run on the
// benchmark's thread. The command's ratio above over this one is what the
// command's own work adds beyond the hops its run takes.
boost::asio::awaitable<bool> engine_on_the_pool(quenlor::app::App& app, const Bars& b) {
  auto call = [&b] {
    zir::ZirInterpreter interpreter(zir::ZirContext{b.provider});
    return zir::run_portfolio_backtest(interpreter, kScript, b.tickers, zir::BarSize(zir::BarSize::Kind::Daily),
                                       zir::make_utc(2015, 1, 1), zir::make_utc(2024, 12, 31))
        .ok();
  };
  co_return co_await app.runtime().blocking().run(std::move(call));
}

void BM_BlockingPoolHopOverTheEngine(benchmark::State& state) {
  quenlor::keep_freed_memory_for_reuse();
  quenlor::log::setup({.default_level = quenlor::log::Level::off});
  zir::install_function_library();
  zir::install_backtester_factory();
  char folder[] = "/tmp/bench-backtest-hop-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(folder);
  const Bars& b = bars();
  quenlor::app::App app({.folders = {home / "data", home / "config"}}, std::make_shared<quenlor::app::AppServices>(),
                        std::make_shared<quenlor::app::CommandRegistry>());
  bench_support::time_over_baseline(
      state, [&] { return app.runtime().block_on(engine_on_the_pool(app, b)); },
      [&] {
        zir::ZirInterpreter interpreter(zir::ZirContext{b.provider});
        return zir::run_portfolio_backtest(interpreter, kScript, b.tickers, zir::BarSize(zir::BarSize::Kind::Daily),
                                           zir::make_utc(2015, 1, 1), zir::make_utc(2024, 12, 31))
            .ok();
      });
  app.runtime().stop();
  std::filesystem::remove_all(home);
}

}  // namespace

BENCHMARK(BM_BlockingPoolHopOverTheEngine)->Unit(benchmark::kMillisecond)->Iterations(60);
