#pragma once
// The TWS chart data: one Interactive Brokers contract charted straight
// from the TWS provider of the application, over the fixed window
// 2024-01-01 to 2024-12-01 UTC, as {"data","config"} text (the overlay
// and payload rules of app/financial/chart_payload.h).
//
// A custom script replaces the overlays: the candle chart's script, then
// "\n\n// Custom ZIR Script from RazuruVozo\n" and the script, unmerged.
// Intraday "Date" texts are the UTC clock followed by " US/Eastern".
//
// Errors (AppError), in the order they can arise: "Invalid indicators
// object" (no custom script), "Invalid indicator instance: ...", the
// library's text, "Invalid contract object", "Missing symbol", "Missing
// conId", "Missing secType", "Missing currency", "Missing
// primaryExchange", the bar size's, "TWS provider not initialized", the
// engine's parameter error, the run's error, the payload's errors.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "zir/market/ticker.h"

namespace zir {
class DataProvider;
class Scripts;
}  // namespace zir

namespace quenlor::app {
class App;
class CommandRegistry;
struct AppState;
}  // namespace quenlor::app

namespace quenlor::app::tws {

struct TwsChartRequest {
  codec::JsonValue contract;
  std::string bar_size;
  std::string series;
  codec::JsonValue indicators;
  std::optional<std::string> custom_zir_script;
};

struct TwsChartSources {
  // Runs the body with the library held; false without a library.
  std::function<bool(const std::function<void(const zir::Scripts&)>&)> with_scripts;
  std::function<std::shared_ptr<zir::DataProvider>()> tws;  // null when empty
};

// The contract object read key by key (its errors above).
zir::Ticker tws_contract_ticker(const codec::JsonValue& contract);

std::string tws_chart_data(const TwsChartRequest& request, const TwsChartSources& sources);

boost::asio::awaitable<std::string> get_tws_chart_data(App& app, std::shared_ptr<AppState> state,
                                                       TwsChartRequest request);

// The row get_tws_chart_data {contract, barSize, series, indicators,
// customZirScript?} -> the payload text.
void install_tws_chart_commands(CommandRegistry& commands);

}  // namespace quenlor::app::tws
