#pragma once
// The strategy dashboard of one backtest, from its runtime id R alone: six
// charts ("strategy-R-1".."6", grid keys "pos-" + the chart id) over six
// datasets stored under "ds-R-summary", "-equity", "-daily-pnl",
// "-daily-pnl-distribution", "-metrics" and "-trades". Pure.

#include <string>
#include <string_view>

#include "app/charts/payload_records.h"

namespace quenlor::app {

enum class StrategyDataset { Summary, Equity, DailyPnl, DailyPnlDistribution, Metrics, Trades };

std::string strategy_dataset_id(std::string_view runtime_id, StrategyDataset dataset);

DashboardData build_strategy_dashboard(std::string_view runtime_id);

// A grid item keyed and named "pos-" + chart id.
void place_chart(PositionMap& grid, const ChartConfig& chart, std::uint32_t row, std::uint32_t column,
                 std::uint32_t width, std::uint32_t height);

}  // namespace quenlor::app
