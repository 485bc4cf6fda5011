#pragma once
// The price chart of a portfolio chart: one symbol's candles under the
// user's script.
//
// The symbol: the selected one, else that of the last trade event, else
// the universe's first; none: no chart. With live chart bars in the
// request the chart is those bars as candles, every bar of the request
// (no script runs): {"symbol", "data": [{"Date" (RFC 3339, "+00:00"),
// "Open", "High", "Low", "Close", "Volume"}], "config": {"plots": [the
// "OHLC" candle plot]}}. Otherwise the library's candle chart script,
// "\n\n// Portfolio merged strategy script\n" and the request's own script
// (the script alone without the library script) run as a chart analysis
// of the symbol (the universe's ticker of that text, ASCII case ignored,
// else a plain symbol) over the data provider, from the window's start to
// its end (for daily and longer bars to the later of the end and now),
// and the chart payload (chart_payload.h) of that run in the zone of the
// first universe ticker of that text ("UTC" when it has none).
//
// A failed analysis gives no chart and the warning "Skipping single-ticker
// price chart: run_analysis failed" (symbol, bar_size, error), as does an
// analysis without a current ticker; a payload that cannot be built
// throws AppError with the builder's text (the whole portfolio chart then
// fails). It blocks while the script runs.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/charts/portfolio_records.h"
#include "app/script_runs/live_chart_provider.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {
class DataProvider;
}

namespace quenlor::app {

struct PriceChartInputs {
  std::optional<std::string> selected_symbol;
  const std::vector<TradeEventJson>* events = nullptr;
  std::vector<zir::Ticker> tickers;  // the universe
  std::vector<std::string> symbols;
  std::vector<LiveChartBar> live_bars;  // every bar the request carried
  std::shared_ptr<zir::DataProvider> provider;
  std::string script;         // the request's script
  std::string candle_script;  // the library's candle chart script, empty when there is none
  zir::UtcDateTime start{};
  zir::UtcDateTime end{};
  zir::BarSize bar_size = zir::BarSize::Kind::Daily;
  zir::UtcDateTime now{};
};

std::optional<std::string> price_chart_symbol(const std::optional<std::string>& selected,
                                              const std::vector<TradeEventJson>& events,
                                              const std::vector<std::string>& symbols);

// The zone of the universe's first ticker whose text is the symbol's (ASCII
// case ignored); "UTC" when none is, or it has none.
std::string price_chart_timezone(const std::vector<zir::Ticker>& tickers, const std::string& symbol);

codec::JsonValue live_bars_candle_payload(const std::string& symbol, const std::vector<LiveChartBar>& bars);

std::optional<codec::JsonValue> portfolio_price_chart(const PriceChartInputs& inputs);

}  // namespace quenlor::app
