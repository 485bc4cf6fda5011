/*
 * Describes the fixed six-chart dashboard of a backtest and names the datasets behind it, from the
 * runtime id alone and without reading any results. Charts and dataset descriptions get their ids
 * from the same function that the cache uses when storing the data, and these ids are what tie a
 * chart to its rows. Each chart is placed in the grid first and then moved into the chart list.
 */
#include "app/charts/strategy_dashboard.h"

#include "app/charts/backtest_datasets.h"

namespace quenlor::app {

std::string strategy_dataset_id(std::string_view runtime_id, StrategyDataset dataset) {
    // Indexed by the enum's numeric value, so the order must follow StrategyDataset and a new
    // enumerator needs a suffix here. Runtime id "abc" with Equity gives "ds-abc-equity".
    static constexpr std::string_view kSuffixes[] = {"-summary", "-equity",  "-daily-pnl", "-daily-pnl-distribution",
                                                     "-metrics", "-trades"};
    std::string id = "ds-";
    id.append(runtime_id);
    id.append(kSuffixes[static_cast<int>(dataset)]);
    return id;
}

// The grid is keyed by the item's own id, so placing a chart with the same slice id again replaces
// its earlier position.
void place_chart(PositionMap& grid, const ChartConfig& chart, std::uint32_t row, std::uint32_t column,
                 std::uint32_t width, std::uint32_t height) {
    PositionData item;
    item.id = "pos-" + chart.slice_id;
    item.meta = PositionMeta{chart.slice_id, chart.slice_name};
    item.row = row;
    item.column = column;
    item.width = width;
    item.height = height;
    // The key is copied out first because the item, id included, is moved in the same call.
    std::string key = item.id;
    grid.insert_or_assign(std::move(key), std::move(item));
}

DashboardData build_strategy_dashboard(std::string_view runtime_id) {
    const std::string r(runtime_id);
    const auto id = [&](StrategyDataset dataset) { return strategy_dataset_id(r, dataset); };
    DashboardData dashboard;
    dashboard.config.id = r;
    dashboard.config.dashboard_title = "Strategy Dashboard: " + r;
    dashboard.config.description = "ZIR backtest results";
    dashboard.config.metadata = DashboardMetadata{std::nullopt, "supersetColors"};

    ChartFormData summary;
    summary.viz_type = "summary";
    summary.datasource = id(StrategyDataset::Summary);
    summary.metrics = std::vector<std::string>{"Total Return", "Win Rate", "Max Drawdown", "Sharpe Ratio"};

    // Pairs a chart with its grid cell so that the layout can be read as one table.
    struct Place {
        const char* title;
        ChartFormData form;
        std::uint32_t row, column, width, height;
    };
    // Rows and columns count from 1, and each band starts where the one above ends: 1 + 3 = 4, 4 +
    // 6 = 10, 10 + 4 = 14. Widths in a band add up to 12, as with 8 from column 1 and 4 from
    // column 9. Changing a height means shifting the rows below it.
    Place places[] = {
        {"Key Metrics", std::move(summary), 1, 1, 12, 3},
        {"Equity Curve", create_line_chart(id(StrategyDataset::Equity), {"Equity"}, "__timestamp"), 4, 1, 12, 6},
        {"Daily PnL % Bars", create_bar_chart(id(StrategyDataset::DailyPnl), {"Daily PnL %"}, {"__timestamp"}), 10, 1,
         8, 4},
        {"Daily PnL Distribution",
         create_line_chart(id(StrategyDataset::DailyPnlDistribution), {"Density"}, "Daily PnL %"), 10, 9, 4, 4},
        {"Performance Metrics", create_table_chart(id(StrategyDataset::Metrics), {"Metric", "Value", "Benchmark"}),
         14, 1, 6, 6},
        {"Trades", create_table_chart(id(StrategyDataset::Trades), trades_table_columns()), 14, 7, 6, 6},
    };
    // Numbers follow the table order, so "Key Metrics" is strategy-<id>-1 and "Trades" is
    // strategy-<id>-6. Reordering the table gives charts different slice ids.
    int number = 1;
    for (Place& place : places) {
        ChartConfig chart{"strategy-" + r + "-" + std::to_string(number++), place.title, std::move(place.form)};
        // Reads the slice id and name, so it has to come before the chart is moved into the list.
        place_chart(dashboard.config.position_data, chart, place.row, place.column, place.width, place.height);
        dashboard.chart_data.push_back(std::move(chart));
    }

    // Expands name and type-code pairs into column descriptions. The names have to match the
    // fields in the dataset texts and, where a chart refers to them, the names used there.
    const auto columns = [](std::initializer_list<std::pair<const char*, const char*>> list) {
        std::vector<TextMap> out;
        for (const auto& [name, type] : list) out.push_back(dataset_column(name, type));
        return out;
    };
    dashboard.dataset_data.push_back({id(StrategyDataset::Summary), "Strategy Key Metrics",
                                      columns({{"metric", "1"}, {"value", "1"}, {"change", "1"}})});
    dashboard.dataset_data.push_back(
        {id(StrategyDataset::Equity), "Strategy Equity Curve", columns({{"__timestamp", "2"}, {"Equity", "0"}})});
    dashboard.dataset_data.push_back({id(StrategyDataset::Metrics), "Strategy Performance Metrics",
                                      columns({{"Metric", "1"}, {"Value", "1"}, {"Benchmark", "1"}})});
    dashboard.dataset_data.push_back({id(StrategyDataset::DailyPnl), "Strategy Daily PnL Percent",
                                      columns({{"__timestamp", "2"}, {"Daily PnL %", "0"}})});
    dashboard.dataset_data.push_back({id(StrategyDataset::DailyPnlDistribution), "Strategy Daily PnL Distribution",
                                      columns({{"Daily PnL %", "0"}, {"Density", "0"}})});
    // Built from the same list as the Trades chart above, so the chart and its dataset cannot name
    // different columns.
    std::vector<TextMap> trade_columns;
    for (const std::string& name : trades_table_columns()) {
        const bool text = name == "Symbol" || name == "Trade";
        const bool date = name == "Date" || name == "Ex. date";
        // "Symbol" gets "1", "Ex. date" gets "2", and a name not listed above falls to "0". A new
        // text or date column must be added to these tests.
        trade_columns.push_back(dataset_column(name, text ? "1" : date ? "2" : "0"));
    }
    dashboard.dataset_data.push_back({id(StrategyDataset::Trades), "Strategy Trades", std::move(trade_columns)});
    return dashboard;
}

}  // namespace quenlor::app
