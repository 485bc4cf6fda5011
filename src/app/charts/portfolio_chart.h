#pragma once
// The portfolio chart of the views: a portfolio backtest of a script over
// a ticker universe, run in process, as
//   {"timeseries": {"dates", "equityTotal", "equityPeak", "drawdownPct",
//                   "cash", "borrowing", "perTicker"?},
//    "graph": {"lanes", "nodes", "edges"}, "trades": [events],
//    "price": the price chart?}
// (portfolio_records.h, trade_graph.h, price_chart.h).
//
// The request (`params`): the flags "extendToCurrentDate" (else
// "extend_to_current_date") and "liveTrading" (else "live_trading",
// "keepOpenPositions", "keep_open_positions"), the first that is a boolean
// deciding (false without one); the run settings in its
// "dataSourceConfig" when present, else in itself: "dateRange" "start" /
// "end" ("2000-01-01" / "2024-12-31"; RFC 3339 or "%Y-%m-%d"), the end
// moved to now when extending and now is later; "timeframe" ("1d");
// "provider"; "watchlistId" ("default_financial"); the initial capital
// (the first number of "initialCapital", "initial_capital",
// "initialEquity", "initial_equity"; 100000 unless finite and above 0);
// the symbols ("tickers", else the watchlist), the selected symbol and a
// live chart's bars (live_chart_provider.h). The provider is the first of
// the request's provider attempts ("vesko" with none) and the tickers
// resolved for it; live chart bars that the simulation window keeps
// replace history with a provider over them, the universe narrowed to the
// selected symbol.
//
// The run: the initial capital as "InitialEquity", the saved futures
// margins, "__keep_open_positions" when keeping open positions, the
// script with the request's forced exits and its replay preparation
// (replay_settings.h). The series after the run, each fitted to the run's
// dates (cut, or padded with its last value, or 0): equity, its running
// high-water mark and drawdown (a fraction), cash plus collateral,
// borrowing as produced (zeros without it), and per symbol of the
// universe its market value when the run left one.
//
// Errors (AppError): "Invalid date '{text}': {reason}", the time frame's
// text, the symbols' and the provider selection's texts, "No tickers found
// (provide tickers[] or watchlistId)", the ticker resolution's text, "No
// chart symbol for the supplied live chart bars", the data provider's, the
// saved margins' and the replay script's texts, the backtest's formula
// error, the run's dates' error and the price chart payload's text.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/charts/portfolio_records.h"
#include "app/script_runs/live_chart_provider.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {
class DataProvider;
class ZirContext;
}  // namespace zir

namespace quenlor::app {

class App;
struct AppState;

inline constexpr std::string_view kNoLiveChartSymbolText = "No chart symbol for the supplied live chart bars";

struct PortfolioChartSettings {
  bool extend_to_current_date = false;
  bool keep_open_positions = false;
  zir::UtcDateTime start{};
  zir::UtcDateTime end{};
  zir::BarSize bar_size = zir::BarSize::Kind::Daily;
  std::optional<std::string> provider;
  std::string watchlist;
  double initial_capital = 100000.0;
};

// The flags, the window, the bar size, the provider, the watchlist and the
// initial capital of a request, in that order of checks.
PortfolioChartSettings read_portfolio_chart_settings(const codec::JsonValue& params, zir::UtcDateTime now);

// A series fitted to `n` values.
std::vector<double> fit_series(std::vector<double> series, std::size_t n);

// The series the backtest left in the context (steps above).
PortfolioTimeseriesJson portfolio_timeseries(const zir::ZirContext& context, const std::vector<zir::UtcDateTime>& dates,
                                             const std::vector<std::string>& symbols);

// Everything the run needs, resolved.
struct PortfolioChartRun {
  std::string script;
  codec::JsonValue config;  // the data-source configuration
  PortfolioChartSettings settings;  // the window as the live chart's bars left it
  std::vector<zir::Ticker> tickers;  // the universe
  std::vector<std::string> symbols;
  std::shared_ptr<zir::DataProvider> provider;
  std::optional<std::string> selected_symbol;
  std::vector<LiveChartBar> live_bars;  // every bar the request carried
  std::string candle_script;            // the library's candle chart script, or empty
  zir::UtcDateTime now{};
};

// The payload; blocks while the backtest and the price chart's script run.
codec::JsonValue run_portfolio_chart(const PortfolioChartRun& run);

// The command: the request resolved against the application (the
// symbols, the bridges' availability, the provider, the library's candle
// script), then the run on the blocking pool; the payload's compact text.
boost::asio::awaitable<std::string> get_portfolio_chart_data(App& app, std::shared_ptr<AppState> state,
                                                             std::string script_source, codec::JsonValue params);

}  // namespace quenlor::app
