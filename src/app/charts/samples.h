#pragma once
// Fixed sample chart datasets, for charts that have no data of their own,
// and the sample dashboards that name them. Constant: the same request
// always gets the same text. A sample's numbers keep their written form
// (60.0 stays a decimal, 10000 an integer).

#include <string>
#include <string_view>

#include "app/charts/payload_records.h"

namespace quenlor::app {

enum class SampleDataset {
    GenericTable,
    GenericBar,
    GenericPie,
    GenericLine,
    ExplorerTable,
    ExplorerBar,
    ExplorerLine,
    ScannerTrades,
    StrategyEquity,
    StrategySummary,
    StrategyMetrics,
};

// The sample's compact JSON text.
std::string_view sample_dataset_text(SampleDataset sample);
codec::JsonValue sample_dataset(SampleDataset sample);

// The sample for a chart kind (the chart id's text before its first "-",
// empty without one) and visualisation type, both matched exactly.
SampleDataset choose_sample_dataset(std::string_view chart_kind, std::string_view viz_type);

// The sample dashboard of a kind ("scanner", "explorer", "strategy", any
// other text the generic one) and id.
DashboardData create_mock_dashboard_data(std::string_view kind, std::string_view id);

}  // namespace quenlor::app
