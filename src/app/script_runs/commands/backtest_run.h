#pragma once
// The in-process backtest of the view: run_zir_backtest (app, state, script
// source, params) backtests a formula script as a portfolio in this process
// and answers the compact JSON text of its strategy dashboard, whose six
// datasets it stores under "ds-" + R + "-summary", "-equity", "-daily-pnl",
// "-daily-pnl-distribution", "-metrics", "-trades" (R the dashboard id:
// the runtime id of the script and settings extended by the data-source
// configuration), served later by get_chart_data. A run whose R is cached
// answers the cached text without a backtest.
//
// Steps: the settings (dates, time frame, provider, capital, tickers), the
// data provider, the context (the capital as "InitialEquity", the frozen
// futures margins), the script ("script:NAME" from the library, the
// buy-and-hold script with the configuration's equity), the frozen futures
// commission, R, the cache, the backtest, the equity and the bar dates, the
// datasets and the trade rows (side by side), the baseline evidence under R
// (written only for a signed-in user with a master key; otherwise the
// evidence warning says why), the stores, the dashboard.
//
// Trace: a line of 32 hyphens, the "[timing] ..." lines with each phase's
// time (elapsed_text: 1.25s, 12.5ms, 850µs, 42ns) and a closing line of
// hyphens go to the log at debug level under the target "quenlor::timing",
// never to standard output (`quenlor ipc` speaks there).
//
// Errors: AppError with the settings' texts (run_settings.h), "No tickers
// found (provide tickers[] or watchlistId)", the provider's, the futures
// settings' (replay_settings.h), the script reference's
// (strategy_script.h), the formula error's display text or the backtest's
// message, the bar dates' error, "invalid metrics" (metrics that are no
// object: nothing is stored). The backtest, the datasets and the evidence
// run on the blocking pool; no lock is held across them.
//
// This header brings in Boost.Asio.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/utc_time.h"

namespace zir {
class DataProvider;
class Ticker;
class ZirInterpreter;
}  // namespace zir

namespace quenlor::app {

class App;
struct AppState;

using RunProviderBuilder = std::function<boost::asio::awaitable<std::shared_ptr<zir::DataProvider>>(
    AppState&, std::string provider, std::vector<std::string> symbols, std::optional<std::string> watchlist)>;

// The backtest itself: the metrics value, or a throw with the failure's
// text.
struct BacktestCall {
  const std::string& script;
  std::span<const zir::Ticker> tickers;
  zir::UtcDateTime start;
  zir::UtcDateTime end;
  zir::BarSize bar_size;
};
using RunBacktest = std::function<codec::JsonValue(zir::ZirInterpreter&, const BacktestCall&)>;

// Empty members take the application's own.
struct BacktestRunSeams {
  RunProviderBuilder provider;  // build_runtime_data_provider
  RunBacktest backtest;         // the engine's portfolio backtest
};

boost::asio::awaitable<std::string> run_zir_backtest(App& app, AppState& state, std::string script_source,
                                                     codec::JsonValue params, BacktestRunSeams seams);
// The same with the real provider and engine: a plain function rather than a default argument, as
// g++ 12 destroys an aggregate default argument built inside a co_await
// expression twice.
inline boost::asio::awaitable<std::string> run_zir_backtest(App& app, AppState& state, std::string script_source,
                                                            codec::JsonValue params) {
  return run_zir_backtest(app, state, std::move(script_source), std::move(params), BacktestRunSeams{});
}

// Three significant digits and a unit: 1.25s, 12.5ms, 850µs, 42ns.
std::string elapsed_text(std::chrono::nanoseconds elapsed);

}  // namespace quenlor::app
