/*
 * Supplies fixed placeholder content for charts and whole dashboards. One half picks a sample by
 * chart kind and visualisation type and returns its JSON as a literal or parsed. The other half
 * builds a dashboard in two steps: a branch per kind fills local lists of charts and datasets,
 * then a shared tail turns them into configs, numbers the charts and places them. The halves meet
 * in the chart id, whose leading word is the kind that the sample choice expects. Nothing here
 * keeps state, so equal arguments give equal results.
 */
#include "app/charts/samples.h"

#include "app/charts/strategy_dashboard.h"

namespace quenlor::app {

// The views point at string literals, so they stay valid for the whole program and callers need
// not copy them. Line up "coltypes" with "colnames" by position when editing: in the generic table
// the 0 in the middle belongs to column2, the one column of plain numbers.
std::string_view sample_dataset_text(SampleDataset sample) {
    switch (sample) {
        case SampleDataset::GenericTable:
            return R"({"colnames":["column1","column2","column3"],"coltypes":[1,0,1],"data":[{"column1":"Row 1","column2":10,"column3":"Data A"},{"column1":"Row 2","column2":15,"column3":"Data B"},{"column1":"Row 3","column2":7,"column3":"Data C"},{"column1":"Row 4","column2":20,"column3":"Data D"}]})";
        case SampleDataset::GenericBar:
            return R"({"colnames":["x","y"],"coltypes":[1,0],"data":[{"x":"Category A","y":10},{"x":"Category B","y":15},{"x":"Category C","y":7},{"x":"Category D","y":20}]})";
        case SampleDataset::GenericPie:
            return R"({"colnames":["name","value"],"coltypes":[1,0],"data":[{"name":"Category A","value":20},{"name":"Category B","value":30},{"name":"Category C","value":15},{"name":"Category D","value":35}]})";
        // The timestamps are epoch milliseconds at month starts, so the gaps are uneven: the first
        // is 2678400000 (31 days), the second 2505600000 (29 days).
        case SampleDataset::GenericLine:
            return R"({"colnames":["__timestamp","y"],"coltypes":[2,0],"data":[{"__timestamp":1577836800000,"y":10},{"__timestamp":1580515200000,"y":15},{"__timestamp":1583020800000,"y":7},{"__timestamp":1585699200000,"y":20},{"__timestamp":1588291200000,"y":12}]})";
        // Close and RSI cells are objects whose "data" is text, with a format and width beside it,
        // so these two columns carry the same type code as Ticker. The RSI figures match those of
        // the explorer bar sample ticker by ticker (66.2 for the first in both), so change them
        // together.
        case SampleDataset::ExplorerTable:
            return R"({"colnames":["Ticker","Date","Close","RSI"],"coltypes":[1,1,1,1],"data":[{"Ticker":"AAPL","Date":"2020/12/30","Close":{"data":"130.76","format":"1.2","width":6},"RSI":{"data":"66.2","format":"1.1","width":4}},{"Ticker":"MSFT","Date":"2020/12/30","Close":{"data":"222.42","format":"1.2","width":6},"RSI":{"data":"61.5","format":"1.1","width":4}},{"Ticker":"GOOGL","Date":"2020/12/30","Close":{"data":"1757.28","format":"1.2","width":6},"RSI":{"data":"59.8","format":"1.1","width":4}},{"Ticker":"AMZN","Date":"2020/12/30","Close":{"data":"3285.85","format":"1.2","width":6},"RSI":{"data":"53.2","format":"1.1","width":4}},{"Ticker":"FB","Date":"2020/12/30","Close":{"data":"276.40","format":"1.2","width":6},"RSI":{"data":"58.7","format":"1.1","width":4}}]})";
        case SampleDataset::ExplorerBar:
            return R"({"colnames":["x","RSI","Benchmark"],"coltypes":[1,0,0],"data":[{"x":"AAPL","RSI":66.2,"Benchmark":60.0},{"x":"MSFT","RSI":61.5,"Benchmark":60.0},{"x":"GOOGL","RSI":59.8,"Benchmark":60.0},{"x":"AMZN","RSI":53.2,"Benchmark":60.0},{"x":"FB","RSI":58.7,"Benchmark":60.0}]})";
        case SampleDataset::ExplorerLine:
            return R"({"colnames":["__timestamp","Close","SMA","EMA"],"coltypes":[2,0,0,0],"data":[{"__timestamp":1577836800000,"Close":75.0,"SMA":72.0,"EMA":73.0},{"__timestamp":1580515200000,"Close":70.0,"SMA":73.0,"EMA":72.0},{"__timestamp":1583020800000,"Close":65.0,"SMA":70.0,"EMA":69.0},{"__timestamp":1585699200000,"Close":70.0,"SMA":68.0,"EMA":69.5},{"__timestamp":1588291200000,"Close":80.0,"SMA":71.0,"EMA":73.0},{"__timestamp":1590969600000,"Close":85.0,"SMA":75.0,"EMA":77.0}]})";
        // Rows are grouped by symbol, not sorted by date overall. Within a symbol they alternate
        // Buy and Sell, starting with a Buy and ending with a Sell, so every trade shown is
        // closed.
        case SampleDataset::ScannerTrades:
            return R"({"colnames":["Symbol","Trade","Date","Close"],"coltypes":[1,1,2,0],"data":[{"Symbol":"AAPL","Trade":"Buy","Date":"2020-02-04T05:00:00Z","Close":77.28},{"Symbol":"AAPL","Trade":"Sell","Date":"2020-02-21T05:00:00Z","Close":76.05},{"Symbol":"AAPL","Trade":"Buy","Date":"2020-03-31T04:00:00Z","Close":61.78},{"Symbol":"AAPL","Trade":"Sell","Date":"2020-04-01T04:00:00Z","Close":58.53},{"Symbol":"AAPL","Trade":"Buy","Date":"2020-04-06T04:00:00Z","Close":63.77},{"Symbol":"AAPL","Trade":"Sell","Date":"2020-07-24T04:00:00Z","Close":90.25},{"Symbol":"AAPL","Trade":"Buy","Date":"2020-07-30T04:00:00Z","Close":93.73},{"Symbol":"AAPL","Trade":"Sell","Date":"2020-09-08T04:00:00Z","Close":110.13},{"Symbol":"AAPL","Trade":"Buy","Date":"2020-09-29T04:00:00Z","Close":111.37},{"Symbol":"AAPL","Trade":"Sell","Date":"2020-10-21T04:00:00Z","Close":114.09},{"Symbol":"MSFT","Trade":"Buy","Date":"2020-03-26T04:00:00Z","Close":149.72},{"Symbol":"MSFT","Trade":"Sell","Date":"2020-05-28T04:00:00Z","Close":174.46},{"Symbol":"MSFT","Trade":"Buy","Date":"2020-05-29T04:00:00Z","Close":176.24},{"Symbol":"MSFT","Trade":"Sell","Date":"2020-07-17T04:00:00Z","Close":195.12},{"Symbol":"0700.HK","Trade":"Buy","Date":"2020-02-04T16:00:00Z","Close":352.06},{"Symbol":"0700.HK","Trade":"Sell","Date":"2020-02-23T16:00:00Z","Close":350.44},{"Symbol":"0700.HK","Trade":"Buy","Date":"2020-03-24T16:00:00Z","Close":341.11},{"Symbol":"0700.HK","Trade":"Sell","Date":"2020-05-24T16:00:00Z","Close":375.09}]})";
        // Both curves start at 10000, which makes them comparable. They end at 12100 and 10100,
        // gains of 21% and 1%, the same as the "Total Return" row of the strategy metrics sample;
        // edit the two together.
        case SampleDataset::StrategyEquity:
            return R"({"colnames":["__timestamp","Equity","Benchmark"],"coltypes":[2,0,0],"data":[{"__timestamp":1577836800000,"Equity":10000,"Benchmark":10000},{"__timestamp":1580515200000,"Equity":10300,"Benchmark":9800},{"__timestamp":1583020800000,"Equity":9800,"Benchmark":8500},{"__timestamp":1585699200000,"Equity":10500,"Benchmark":9200},{"__timestamp":1588291200000,"Equity":11200,"Benchmark":9500},{"__timestamp":1590969600000,"Equity":12100,"Benchmark":10100}]})";
        case SampleDataset::StrategySummary:
            return R"({"colnames":["metric","value","change"],"coltypes":[1,1,1],"data":[{"metric":"Total Return","value":"+24.5%","change":"+2.3%"},{"metric":"Win Rate","value":"68%","change":"+5%"},{"metric":"Max Drawdown","value":"-12.3%","change":"-0.5%"},{"metric":"Sharpe Ratio","value":"1.8","change":"+0.2"}]})";
        case SampleDataset::StrategyMetrics:
            return R"({"colnames":["Metric","Value","Benchmark"],"coltypes":[1,1,1],"data":[{"Metric":"Total Return","Value":"21.0%","Benchmark":"1.0%"},{"Metric":"Annualized Return","Value":"42.0%","Benchmark":"2.0%"},{"Metric":"Sharpe Ratio","Value":"1.8","Benchmark":"0.4"},{"Metric":"Max Drawdown","Value":"12.5%","Benchmark":"15.0%"},{"Metric":"Win Rate","Value":"65.0%","Benchmark":"N/A"},{"Metric":"Profit Factor","Value":"2.3","Benchmark":"N/A"},{"Metric":"Total Trades","Value":"32","Benchmark":"N/A"}]})";
    }
    // The switch has no default, so a compiler with switch warnings can point out a new enumerator
    // that lacks a text. A value outside the enumeration gets an empty view, which is not JSON, so
    // sample_dataset needs a real enumerator.
    return {};
}

codec::JsonValue sample_dataset(SampleDataset sample) { return codec::JsonValue::parse(sample_dataset_text(sample)); }

SampleDataset choose_sample_dataset(std::string_view kind, std::string_view viz) {
    // Tested before the kind because there is a single pie sample: "strategy" with "pie" gets the
    // generic one.
    if (viz == "pie") return SampleDataset::GenericPie;
    if (kind == "explorer") {
        if (viz == "table") return SampleDataset::ExplorerTable;
        if (viz == "bar") return SampleDataset::ExplorerBar;
        if (viz == "line") return SampleDataset::ExplorerLine;
        // The explorer branch always returns, so an unlisted type such as "summary" gets the
        // generic table here.
        return SampleDataset::GenericTable;
    }
    // Unlike the explorer, scanner and strategy fall through when they have no sample of their
    // own: "scanner" with "line" reaches the generic line, "strategy" with "bar" the generic bar,
    // and an unlisted type the generic table at the end.
    if (kind == "scanner" && viz == "table") return SampleDataset::ScannerTrades;
    if (kind == "strategy") {
        if (viz == "table") return SampleDataset::StrategyMetrics;
        if (viz == "line") return SampleDataset::StrategyEquity;
        if (viz == "summary") return SampleDataset::StrategySummary;
    }
    if (viz == "bar") return SampleDataset::GenericBar;
    if (viz == "line") return SampleDataset::GenericLine;
    return SampleDataset::GenericTable;
}

namespace {

// A chart before it has an id. The title is a borrowed pointer, so it must refer to text that
// outlives the build; the callers below use string literals. Rows and columns count from 1.
struct SampleChart {
    const char* title;
    ChartFormData form;
    std::uint32_t row, column, width, height;
};

struct SampleDatasetDecl {
    std::string id;
    std::string name;
    std::vector<std::pair<std::string, std::string>> columns;
};

// Takes the form by value and returns it, so a chart can be created, formatted and added in a
// single expression.
ChartFormData line_with_format(ChartFormData form, std::string format) {
    form.y_axis_format = std::move(format);
    return form;
}

}  // namespace

// Unknown kinds are not an error: they take the last branch. The id is used as given, even when
// empty, and ends up in the title, the description and each chart id.
DashboardData create_mock_dashboard_data(std::string_view kind, std::string_view id) {
    const std::string d(id);
    std::string title;
    std::string prefix;
    std::vector<SampleChart> charts;
    std::vector<SampleDatasetDecl> datasets;
    if (kind == "scanner") {
        title = "Scanner Dashboard: " + d;
        prefix = "scanner";
        charts.push_back({"Trade Signals", create_table_chart("scanner-dataset-1", {"Symbol", "Trade", "Date", "Close"}),
                          1, 1, 12, 6});
        // Positions follow from the neighbours: the table above starts at row 1 with height 6, so
        // this row is 7. The chart beside it starts at column 7, just past this one's six columns.
        charts.push_back({"Price History",
                          line_with_format(create_line_chart("scanner-dataset-2", {"AAPL", "MSFT", "GOOGL"}, "__timestamp"),
                                           "$.2f"),
                          7, 1, 6, 6});
        charts.push_back({"Trade Counts", create_bar_chart("scanner-dataset-3", {"Buy", "Sell"}, {"x"}), 7, 7, 6, 6});
        // Names and type codes repeat those of the scanner trades sample (1, 1, 2, 0), here as
        // text, so a change to that sample's columns belongs here too.
        datasets = {{"scanner-dataset-1", "Scanner Trade Signals", {{"Symbol", "1"}, {"Trade", "1"}, {"Date", "2"}, {"Close", "0"}}},
                    {"scanner-dataset-2", "Scanner Price History",
                     {{"__timestamp", "2"}, {"AAPL", "0"}, {"MSFT", "0"}, {"GOOGL", "0"}}},
                    {"scanner-dataset-3", "Scanner Trade Counts", {{"x", "1"}, {"Buy", "0"}, {"Sell", "0"}}}};
    } else if (kind == "explorer") {
        title = "Explorer Dashboard: " + d;
        prefix = "explorer";
        charts.push_back({"Data Explorer", create_table_chart("explorer-dataset-1", {"Ticker", "Date", "Close", "RSI"}),
                          1, 1, 12, 6});
        charts.push_back({"Technical Indicators",
                          line_with_format(create_line_chart("explorer-dataset-2", {"Close", "SMA", "EMA"}, "__timestamp"),
                                           "$.2f"),
                          7, 1, 6, 6});
        charts.push_back(
            {"Metric Comparison", create_bar_chart("explorer-dataset-3", {"RSI", "Benchmark"}, {"x"}), 7, 7, 6, 6});
        datasets = {{"explorer-dataset-1", "Explorer Data", {{"Ticker", "1"}, {"Date", "1"}, {"Close", "1"}, {"RSI", "1"}}},
                    {"explorer-dataset-2", "Explorer Technical Indicators",
                     {{"__timestamp", "2"}, {"Close", "0"}, {"SMA", "0"}, {"EMA", "0"}}},
                    {"explorer-dataset-3", "Explorer Metric Comparison", {{"x", "1"}, {"RSI", "0"}, {"Benchmark", "0"}}}};
    } else if (kind == "strategy") {
        title = "Strategy Dashboard: " + d;
        prefix = "strategy";
        // The summary form is filled in by hand. Its metrics are spelled exactly like the "metric"
        // cells of the strategy summary sample, and in the same order.
        ChartFormData summary;
        summary.viz_type = "summary";
        summary.datasource = "strategy-dataset-1";
        summary.metrics = std::vector<std::string>{"Total Return", "Win Rate", "Max Drawdown", "Sharpe Ratio"};
        charts.push_back({"Key Metrics", std::move(summary), 1, 1, 12, 3});
        // The rows stack by height: 1 + 3 puts this chart at 4, and 4 + 6 puts the next at 10.
        // Changing a height means moving what lies below.
        charts.push_back(
            {"Equity Curve", create_line_chart("strategy-dataset-2", {"Equity", "Benchmark"}, "__timestamp"), 4, 1, 12, 6});
        charts.push_back({"Performance Metrics",
                          create_table_chart("strategy-dataset-3", {"Metric", "Value", "Benchmark"}), 10, 1, 6, 6});
        datasets = {{"strategy-dataset-1", "Strategy Key Metrics", {{"metric", "1"}, {"value", "1"}, {"change", "1"}}},
                    {"strategy-dataset-2", "Strategy Equity Curve",
                     {{"__timestamp", "2"}, {"Equity", "0"}, {"Benchmark", "0"}}},
                    {"strategy-dataset-3", "Strategy Performance Metrics",
                     {{"Metric", "1"}, {"Value", "1"}, {"Benchmark", "1"}}},
                    {"strategy-dataset-4", "Strategy Key Indicators", {{"x", "1"}, {"value", "0"}}}};
    } else {
        title = "Dashboard: " + d;
        // Fixed instead of taken from the kind, which can be any text here. As "chart" is not a
        // kind that choose_sample_dataset knows, these charts get the generic samples.
        prefix = "chart";
        ChartFormData pie;
        pie.viz_type = "pie";
        pie.datasource = "dataset-3";
        pie.metrics = std::vector<std::string>{"value"};
        pie.groupby = std::vector<std::string>{"category"};
        pie.color_scheme = "supersetColors";
        pie.show_legend = true;
        // The order matters: the loop below pairs entry n - 1 with title n - 1 and declares
        // "dataset-n". The pie names "dataset-3" and therefore has to stay third.
        ChartFormData forms[] = {create_bar_chart("dataset-1", {"sum"}, {"category"}),
                                 create_line_chart("dataset-2", {"y"}, "__timestamp"), std::move(pie),
                                 create_table_chart("dataset-4", {"column1", "column2", "column3"})};
        static const char* const kTitles[] = {"bar Chart 1", "line Chart 2", "pie Chart 3", "table Chart 4"};
        for (std::uint32_t n = 1; n <= 4; ++n) {
            // Odd numbers go to column 1 and even ones to column 7, so n = 2 lands right of n = 1.
            // The u suffixes keep the choice unsigned; a plain int chosen at run time would be a
            // narrowing error inside the braces.
            charts.push_back({kTitles[n - 1], std::move(forms[n - 1]), (n - 1) / 2 + 1, n % 2 == 1 ? 1u : 7u, 6, 4});
            datasets.push_back({"dataset-" + std::to_string(n), "Dataset " + std::to_string(n),
                                {{"category", "1"}, {"value", "0"}}});
        }
    }

    DashboardData dashboard;
    dashboard.config.id = d;
    dashboard.config.dashboard_title = std::move(title);
    dashboard.config.description = "This is a " + std::string(kind) + " dashboard for " + d;
    dashboard.config.metadata = DashboardMetadata{std::nullopt, "supersetColors"};
    std::uint32_t n = 1;
    for (SampleChart& chart : charts) {
        // For kind "scanner" and id "abc" the ids run "scanner-abc-1", "scanner-abc-2" and so on.
        // The text before the first "-" is what choose_sample_dataset takes as its kind, so the
        // prefix must not contain a "-". Numbers follow the order in which the branch added the
        // charts.
        ChartConfig config{prefix + "-" + d + "-" + std::to_string(n++), chart.title, std::move(chart.form)};
        // Placed while config is still whole; the next line moves it away.
        place_chart(dashboard.config.position_data, config, chart.row, chart.column, chart.width, chart.height);
        dashboard.chart_data.push_back(std::move(config));
    }
    for (SampleDatasetDecl& dataset : datasets) {
        DatasetConfig config{std::move(dataset.id), std::move(dataset.name), {}};
        // The loop binds by non-const reference so that both texts can be moved out; the local
        // list is not read again.
        for (auto& [name, type] : dataset.columns) config.columns.push_back(dataset_column(std::move(name), std::move(type)));
        dashboard.dataset_data.push_back(std::move(config));
    }
    return dashboard;
}

}  // namespace quenlor::app
