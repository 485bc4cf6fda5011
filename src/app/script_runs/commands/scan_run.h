#pragma once
// The in-process scan of the view: run_zir_scan (app, state, script, params)
// runs the script as a scan over the request's tickers (at most 4 at a
// time), stores its signal rows as the table dataset "ds-" + R + "-signals"
// (columns Symbol, Trade, Date, Close; R the runtime id of the script and
// settings) and answers the compact JSON text of a one-chart dashboard
// ("Scanner Dashboard: " + R, the table "Trade Signals" as
// "scanner-" + R + "-1"). The same scan again names the same chart and
// replaces the same dataset. The script is used as given ("script:" names
// nothing here).
//
// Errors: AppError with the settings' texts (the dates as given, not
// trimmed), "No tickers found (provide tickers[] or watchlistId)", the
// provider's texts, the scan's formula error. Nothing is stored on failure.
// The scan runs on the blocking pool. This header brings in Boost.Asio.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/script_runs/commands/backtest_run.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app {

class App;
struct AppState;

inline constexpr std::size_t kScanWorkers = 4;

boost::asio::awaitable<std::string> run_zir_scan(App& app, AppState& state, std::string script,
                                                 codec::JsonValue params, RunProviderBuilder provider = {});

}  // namespace quenlor::app
