/*
 * Produces the candle chart payload for one symbol of a portfolio run. portfolio_price_chart
 * settles the symbol first, then takes one of two paths: live bars are turned straight into rows,
 * or a merged script runs in a fresh interpreter whose context is handed to the payload builder.
 * Both the ticker and the time zone come from the same case-insensitive search of the universe, so
 * they agree on which listing is meant.
 */
#include "app/charts/price_chart.h"

#include <algorithm>
#include <cmath>

#include "app/charts/chart_payload.h"
#include "app/charts/symbol_chart.h"
#include "app/financial/chart_payload.h"
#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/log/log.h"
#include "common/utc_text.h"
#include "zir/context/zir_context.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/analysis_run.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

// NaN and the infinities have no JSON number, so they become null and the row keeps its key.
JsonValue price_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// The universe's first ticker of the symbol's text, ASCII case ignored.
const zir::Ticker* universe_ticker(const std::vector<zir::Ticker>& tickers, const std::string& symbol) {
  for (const zir::Ticker& ticker : tickers) {
    if (ascii_iequals(ticker.to_string(), symbol)) return &ticker;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> price_chart_symbol(const std::optional<std::string>& selected,
                                              const std::vector<TradeEventJson>& events,
                                              const std::vector<std::string>& symbols) {
  // A selected symbol wins as it stands, without a check against the universe;
  // portfolio_price_chart copes with one that is not listed. The trade fallback takes the last
  // event in list order and does not compare timestamps.
  if (selected) return selected;
  if (!events.empty()) return events.back().symbol;
  if (!symbols.empty()) return symbols.front();
  return std::nullopt;
}

std::string price_chart_timezone(const std::vector<zir::Ticker>& tickers, const std::string& symbol) {
  const zir::Ticker* listed = universe_ticker(tickers, symbol);
  if (listed == nullptr) return "UTC";
  return zir::get_contract_timezone(*listed).value_or("UTC");
}

JsonValue live_bars_candle_payload(const std::string& symbol, const std::vector<LiveChartBar>& bars) {
  JsonValue rows = JsonValue::array();
  for (const LiveChartBar& bar : bars) {
    JsonValue row = JsonValue::object();
    row["Date"] = rfc3339_with_offset(bar.t);
    row["Open"] = price_number(bar.o);
    row["High"] = price_number(bar.h);
    row["Low"] = price_number(bar.l);
    row["Close"] = price_number(bar.c);
    row["Volume"] = bar.v;
    rows.push_back(std::move(row));
  }
  JsonValue plot = JsonValue::object();
  plot["data"] = JsonValue::array({"Open", "High", "Low", "Close"});
  plot["name"] = "OHLC";
  plot["colorHex"] = nullptr;
  plot["color"] = nullptr;
  plot["styles"] = JsonValue::array({"Candle"});
  plot["xShift"] = 0;
  plot["zOrder"] = 0;
  plot["width"] = 1;
  JsonValue payload = JsonValue::object();
  payload["symbol"] = symbol;
  payload["data"] = std::move(rows);
  payload["config"] = JsonValue{{"plots", JsonValue::array({std::move(plot)})}};
  return payload;
}

std::optional<JsonValue> portfolio_price_chart(const PriceChartInputs& inputs) {
  static const std::vector<TradeEventJson> kNoEvents;
  // A null events pointer counts as no trades. The static empty list lets both branches yield a
  // reference, so the events are not copied.
  const std::optional<std::string> symbol =
      price_chart_symbol(inputs.selected_symbol, inputs.events ? *inputs.events : kNoEvents, inputs.symbols);
  if (!symbol) return std::nullopt;
  if (!inputs.live_bars.empty()) return live_bars_candle_payload(*symbol, inputs.live_bars);

  std::string script = inputs.script;
  // The candle script goes first, so the request's script follows it within one source.
  if (!inputs.candle_script.empty()) {
    script = inputs.candle_script;
    script += kMergedStrategyScriptLine;
    script += inputs.script;
  }
  const zir::Ticker* listed = universe_ticker(inputs.tickers, *symbol);
  financial::ensure_function_library();
  zir::ZirInterpreter interpreter{zir::ZirContext(inputs.provider)};
  zir::AnalysisSettings settings;
  settings.source = std::move(script);
  settings.ticker = listed ? *listed : zir::Ticker::symbol(*symbol);
  settings.bar_size = inputs.bar_size;
  settings.start = inputs.start;
  // With an end of 2024-12-31 and now at 2025-03-01, daily bars run to 2025-03-01, while 5-minute
  // bars stop at 2024-12-31.
  settings.end = inputs.bar_size.is_intraday() ? inputs.end : std::max(inputs.end, inputs.now);
  // A failing script costs only this chart: it is logged and nullopt returned, whereas a payload
  // error below throws to the caller.
  if (auto failed = zir::run_analysis(interpreter, settings)) {
    log::warn("Skipping single-ticker price chart: run_analysis failed",
              {{"symbol", *symbol}, {"bar_size", inputs.bar_size.to_string()}, {"error", failed->text()}});
    return std::nullopt;
  }
  if (!interpreter.context().data().current_ticker()) return std::nullopt;
  const std::string zone = price_chart_timezone(inputs.tickers, *symbol);
  ChartPayloadOutcome outcome = build_chart_payload_from_interp(interpreter, *symbol, inputs.bar_size, zone);
  if (outcome.error) throw AppError(*outcome.error);
  return std::move(outcome.payload);
}

}  // namespace quenlor::app
