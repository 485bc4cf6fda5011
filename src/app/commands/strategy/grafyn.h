#pragma once
// The live chart sessions of a strategy ("Grafyn" sessions) as the view
// opens and steers them:
//
//   open_grafyn_session {sessionId, scriptSource, params}
//       -> the JSON text {"sessionId","activeSymbol","symbols"} of the chart
//          monitor's reply (re-opening an armed session answers its own
//          symbols and replaces nothing)
//   select_grafyn_ticker {sessionId, symbol}
//       -> the JSON text {"sessionId","activeSymbol","provider","timeframe",
//          "live","price","pending","preparationError"}; a changed symbol
//          advances the chart's refresh generation and offers RefreshChart
//   grafyn_market_status {sessionId}  -> why a starting chart waits, or null
//   set_grafyn_indicators {sessionId, series?, indicators} -> null; the new
//          chart script installed, then RebuildChart offered
//   close_grafyn_session {sessionId}  -> null; an armed session stays
//
// Texts: "No such Grafyn session", "session is not a Grafyn strategy
// session", "{SYMBOL} is not part of this Grafyn session", "Grafyn session
// is not accepting chart refreshes: " + "no available capacity" or
// "channel closed". Controls are offered without waiting; only a refused
// RebuildChart is reported. The registry is held for reading by select,
// status and indicators, for writing (under the arm guard) by close.
//
// Opening (prepare_grafyn_opening): the view's script and chart
// configuration turned into what the chart monitor needs, in this order (the
// first failure ends the opening, nothing built is kept):
//
//   the data-source configuration  params["dataSourceConfig"] when the key is
//                                  there (whatever its value), else params
//   start, then end                "dateRange" -> "start" / "end" texts, else
//                                  "2000-01-01" / "2024-12-31"; RFC 3339 or
//                                  "%Y-%m-%d" ("Invalid date '{text}': {reason}");
//                                  an end in the past becomes now
//   bar size                       "timeframe" text, else "1d" (parse_bar_size)
//   strategy script                resolve_live_script of the source
//   history start                  grafyn_history_start
//   symbols                        resolve_ticker_symbols_from_ds_cfg, none:
//                                  "No tickers found (provide tickers[] or watchlistId)"
//   provider attempts              provider_attempts of "provider" with live data
//                                  wanted for intraday bars, or for daily bars
//                                  while a bridge is usable; Futu first for a
//                                  Hong Kong symbol when live and usable
//   runtime provider               select_grafyn_runtime_provider
//   history provider               grafyn_history_provider_name; the runtime
//                                  provider itself when the names agree (ASCII
//                                  case ignored), else resolved and built apart
//   chart script                   grafyn_chart_script of params' "series" and
//                                  "indicators"
//   symbol pairs, active symbol    runtime tickers with the symbols trimmed and
//                                  upper-cased; selected_grafyn_symbol or the
//                                  first symbol
//   regular trading hours          the first present of "useRTH", "useRth",
//                                  "use_rth" when a boolean, else false as soon
//                                  as a runtime ticker is a futures contract
//   workspace, project             params' texts, "" when absent
//
// A key of another JSON type than the one above counts as absent.
//
// select_grafyn_runtime_provider: the attempts in order, the first whose
// tickers resolve one per symbol and whose provider can be built; else
// "No available data provider can serve every strategy ticker: " and one
// entry per attempt ("{name}: {text}" or "{name}: resolved {n}/{m} strategy
// tickers") joined by "; ".
//
// grafyn_chart_script: "charts/Line" for a series of exactly "Line", else
// "charts/Candles", then the library script of each indicator instance
// whose id less its trailing digits names one, merged; the indicators
// value kept as sent (null when absent). Without a loaded script library:
// the empty script, no sections, null.
//
// Errors: AppError with the texts above and those of the helpers named.
// This header brings in Boost.Asio: include it only where coroutines live.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/charts/symbol_chart.h"
#include "app/provider_selection/provider_attempts.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {
class DataProvider;
}

namespace quenlor::app {
class App;
class CommandRegistry;
struct AppState;
}  // namespace quenlor::app

namespace quenlor::app::strategy {

inline constexpr std::string_view kNoGrafynProviderText =
    "No available data provider can serve every strategy ticker: ";

struct RuntimeProviderSelection {
  std::string name;
  std::shared_ptr<zir::DataProvider> provider;
  std::vector<zir::Ticker> tickers;  // in the order of the symbols
};

// Everything an opening hands the chart monitor.
struct GrafynOpening {
  std::string workspace;
  std::string project;
  std::string runtime_provider_name;
  std::shared_ptr<zir::DataProvider> runtime_provider;
  std::string history_provider_name;
  std::shared_ptr<zir::DataProvider> history_provider;  // the runtime provider when the names agree
  std::vector<zir::Ticker> history_tickers;
  // Runtime ticker and its symbol (trimmed, upper case), as many as the
  // shorter of the two lists.
  std::vector<std::pair<zir::Ticker, std::string>> pairs;
  std::string active_symbol;
  GrafynChartScript chart_script;
  std::string script_source;    // as sent
  std::string strategy_script;  // the source resolved
  zir::BarSize bar_size;
  zir::UtcDateTime history_start{};
  zir::UtcDateTime end{};
  bool use_rth = true;
};

boost::asio::awaitable<GrafynOpening> prepare_grafyn_opening(App& app, AppState& state, std::string script_source,
                                                             codec::JsonValue params);

boost::asio::awaitable<RuntimeProviderSelection> select_grafyn_runtime_provider(
    AppState& state, std::vector<provider_selection::ProviderChoice> attempts, std::vector<std::string> symbols,
    std::string watchlist);

boost::asio::awaitable<GrafynChartScript> grafyn_chart_script(AppState& state, std::optional<std::string> series,
                                                              std::optional<codec::JsonValue> indicators);

void install_grafyn_session_commands(CommandRegistry& commands);

}  // namespace quenlor::app::strategy
