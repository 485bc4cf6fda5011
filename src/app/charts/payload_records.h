#pragma once
// The chart and dashboard payloads handed to the web view: a dashboard is
// its configuration, its charts (each with its form data, naming the
// dataset it draws) and its dataset declarations. Every member is written,
// an empty optional one as null; keys are snake_case, members in the order
// declared, maps in insertion order; a non-finite float is null. Written
// only (compact text or a JSON value with the same content).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/charts/portfolio_records.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "zir/records/records_json.h"

namespace quenlor::app {

// One column declaration of a dataset ({"name", "type"} for the strategy
// dashboard), in insertion order.
using TextMap = InsertionMap<std::string>;

struct DashboardMetadata {
    std::optional<std::vector<TextMap>> filter_configuration;
    std::optional<std::string> color_scheme;
    QUENLOR_RECORD(DashboardMetadata, QUENLOR_FIELD(filter_configuration, "filter_configuration").null_when_absent(),
                   QUENLOR_FIELD(color_scheme, "color_scheme").null_when_absent())
};

struct DashboardConfig {
    std::string id;
    std::string dashboard_title;
    std::optional<std::string> description;
    PositionMap position_data;
    std::optional<DashboardMetadata> metadata;
    QUENLOR_RECORD(DashboardConfig, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(dashboard_title, "dashboard_title"),
                   QUENLOR_FIELD(description, "description").null_when_absent(),
                   QUENLOR_FIELD(position_data, "position_data"),
                   QUENLOR_FIELD(metadata, "metadata").null_when_absent())
};

struct ChartFormData {
    std::string viz_type;
    std::string datasource;
    std::optional<std::vector<std::string>> metrics;
    std::optional<std::vector<std::string>> groupby;
    std::optional<std::string> query_mode;
    std::optional<std::vector<std::string>> all_columns;
    std::optional<std::uint32_t> page_length;
    std::optional<bool> include_search;
    std::optional<std::string> table_timestamp_format;
    std::optional<bool> show_cell_bars;
    std::optional<std::string> x_axis;
    std::optional<std::string> color_scheme;
    std::optional<std::string> series_type;
    std::optional<bool> area;
    std::optional<float> opacity;
    std::optional<bool> zoomable;
    std::optional<bool> show_legend;
    std::optional<bool> show_value;
    std::optional<bool> stack;
    std::optional<std::string> y_axis_format;
    QUENLOR_RECORD(ChartFormData, QUENLOR_FIELD(viz_type, "viz_type"), QUENLOR_FIELD(datasource, "datasource"),
                   QUENLOR_FIELD(metrics, "metrics").null_when_absent(),
                   QUENLOR_FIELD(groupby, "groupby").null_when_absent(),
                   QUENLOR_FIELD(query_mode, "query_mode").null_when_absent(),
                   QUENLOR_FIELD(all_columns, "all_columns").null_when_absent(),
                   QUENLOR_FIELD(page_length, "page_length").null_when_absent(),
                   QUENLOR_FIELD(include_search, "include_search").null_when_absent(),
                   QUENLOR_FIELD(table_timestamp_format, "table_timestamp_format").null_when_absent(),
                   QUENLOR_FIELD(show_cell_bars, "show_cell_bars").null_when_absent(),
                   QUENLOR_FIELD(x_axis, "x_axis").null_when_absent(),
                   QUENLOR_FIELD(color_scheme, "color_scheme").null_when_absent(),
                   QUENLOR_FIELD(series_type, "series_type").null_when_absent(),
                   QUENLOR_FIELD(area, "area").null_when_absent(),
                   QUENLOR_FIELD(opacity, "opacity").null_when_absent(),
                   QUENLOR_FIELD(zoomable, "zoomable").null_when_absent(),
                   QUENLOR_FIELD(show_legend, "show_legend").null_when_absent(),
                   QUENLOR_FIELD(show_value, "show_value").null_when_absent(),
                   QUENLOR_FIELD(stack, "stack").null_when_absent(),
                   QUENLOR_FIELD(y_axis_format, "y_axis_format").null_when_absent())
};

struct ChartConfig {
    std::string slice_id;
    std::string slice_name;
    ChartFormData form_data;
    QUENLOR_RECORD(ChartConfig, QUENLOR_FIELD(slice_id, "slice_id"), QUENLOR_FIELD(slice_name, "slice_name"),
                   QUENLOR_FIELD(form_data, "form_data"))
};

struct DatasetConfig {
    std::string id;
    std::string name;
    std::vector<TextMap> columns;
    QUENLOR_RECORD(DatasetConfig, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(name, "name"),
                   QUENLOR_FIELD(columns, "columns"))
};

struct DashboardData {
    DashboardConfig config;
    std::vector<ChartConfig> chart_data;
    std::vector<DatasetConfig> dataset_data;
    QUENLOR_RECORD(DashboardData, QUENLOR_FIELD(config, "config"), QUENLOR_FIELD(chart_data, "chart_data"),
                   QUENLOR_FIELD(dataset_data, "dataset_data"))
};

struct IndicatorGroup {
    std::string title;
    std::vector<std::string> data;
    QUENLOR_RECORD(IndicatorGroup, QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(data, "data"))
};

// The indicators and parameters of a chart script, as the view shows them:
// the indicator groups in order, the declared parameters per indicator key
// and their current values per key and name (both maps in insertion order).
// Written only as compact text.
struct IndicatorInfo {
    std::vector<IndicatorGroup> groups;
    InsertionMap<std::vector<zir::ParamConfig>> params;
    InsertionMap<InsertionMap<zir::ParamValue>> param_values;
    QUENLOR_RECORD(IndicatorInfo, QUENLOR_FIELD(groups, "groups"), QUENLOR_FIELD(params, "params"),
                   QUENLOR_FIELD(param_values, "param_values"))
};

// The three standard charts; every member they do not name is null.
ChartFormData create_bar_chart(std::string datasource, std::vector<std::string> metrics,
                               std::vector<std::string> groupby);
ChartFormData create_line_chart(std::string datasource, std::vector<std::string> metrics, std::string x_axis);
ChartFormData create_table_chart(std::string datasource, std::vector<std::string> all_columns);

// A dataset column declaration {"name": name, "type": type}.
TextMap dataset_column(std::string name, std::string type);

std::string dashboard_json_text(const DashboardData& dashboard);
std::string indicator_info_json_text(const IndicatorInfo& info);
codec::JsonValue dashboard_json_value(const DashboardData& dashboard);

}  // namespace quenlor::app
