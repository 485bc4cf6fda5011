/*
 * Builds one ticker's chart from bars already in memory: it derives the time window from the
 * ticker's own bars, wraps the whole snapshot in a data provider, and hands both to a chart
 * builder.
 */
#include "app/charts/active_chart.h"

#include <chrono>
#include <exception>

#include "common/log/log.h"
#include "zir/market/in_memory_providers.h"

namespace quenlor::app {

// Relies on the bars being in time order, as only the first and last are read. A last bar at
// midnight on the 10th ends the window at midnight on the 11th.
std::optional<std::pair<zir::UtcDateTime, zir::UtcDateTime>> chart_window_of(const std::vector<zir::Bar>& bars) {
  if (bars.empty()) return std::nullopt;
  return std::make_pair(bars.front().t, bars.back().t + std::chrono::seconds(86'400));
}

std::optional<codec::JsonValue> build_active_chart_payload(const GrafynChartScript& chart_script,
                                                           std::string_view strategy_script, const zir::Ticker& ticker,
                                                           std::string_view symbol, const BarSnapshot& snapshot,
                                                           zir::BarSize bar_size, const SymbolChartBuilder& builder) {
  const auto found = snapshot.find(ticker);
  if (found == snapshot.end()) return std::nullopt;
  // Checked before the provider is built, so a ticker without bars costs only a lookup.
  const auto window = chart_window_of(found->second);
  if (!window) return std::nullopt;
  std::shared_ptr<zir::DataProvider> provider;
  try {
    provider = zir::in_memory_provider_from_bars(snapshot, bar_size, zir::AdjustType::Split);
  } catch (const std::exception& e) {
    log::warn("chart payload: in-memory provider build failed", {{"symbol", symbol}, {"error", e.what()}});
    return std::nullopt;
  }
  // An empty std::function tests false, which selects the standard builder; calling it would
  // throw.
  if (builder) {
    return builder(ticker, chart_script, std::move(provider), strategy_script, symbol, window->first, window->second,
                   bar_size);
  }
  return build_symbol_chart_payload(ticker, chart_script, std::move(provider), strategy_script, symbol, window->first,
                                    window->second, bar_size);
}

}  // namespace quenlor::app
