/*
 * Fills the form data of the standard charts, writes dashboards and indicator lists as JSON, and
 * maps indicator instance ids back to script paths. The chart builders set only the members their
 * chart uses; the record declarations turn the others into null when written.
 */
#include "app/charts/payload_records.h"

#include <cctype>

namespace quenlor::app {

ChartFormData create_bar_chart(std::string datasource, std::vector<std::string> metrics,
                               std::vector<std::string> groupby) {
    ChartFormData form;
    form.viz_type = "bar";
    form.datasource = std::move(datasource);
    form.metrics = std::move(metrics);
    form.groupby = std::move(groupby);
    form.color_scheme = "supersetColors";
    form.show_legend = true;
    return form;
}

ChartFormData create_line_chart(std::string datasource, std::vector<std::string> metrics, std::string x_axis) {
    ChartFormData form;
    form.viz_type = "line";
    form.datasource = std::move(datasource);
    form.metrics = std::move(metrics);
    form.x_axis = std::move(x_axis);
    form.color_scheme = "supersetColors";
    form.series_type = "line";
    form.area = false;
    // A 32-bit float, which is why dashboard_json_value goes through the text.
    form.opacity = 0.2f;
    form.zoomable = true;
    form.show_legend = true;
    form.show_value = false;
    form.stack = false;
    form.y_axis_format = "~s";
    return form;
}

ChartFormData create_table_chart(std::string datasource, std::vector<std::string> all_columns) {
    ChartFormData form;
    form.viz_type = "table";
    form.datasource = std::move(datasource);
    form.query_mode = "raw";
    // Set even when the list is empty, so a table without named columns is written with [] and not
    // null.
    form.all_columns = std::move(all_columns);
    form.page_length = 20;
    form.include_search = true;
    form.table_timestamp_format = "smart_date";
    form.show_cell_bars = true;
    return form;
}

// The order of the two inserts is the order of the keys in the JSON.
TextMap dataset_column(std::string name, std::string type) {
    TextMap column;
    column.insert_or_assign("name", std::move(name));
    column.insert_or_assign("type", std::move(type));
    return column;
}

std::string dashboard_json_text(const DashboardData& dashboard) { return codec::to_json_text(dashboard); }

std::string indicator_info_json_text(const IndicatorInfo& info) { return codec::to_json_text(info); }

// Through the text, so a 32-bit float keeps its shortest digits (0.2, not
// the widened 0.20000000298023224) wherever the value is written later.
codec::JsonValue dashboard_json_value(const DashboardData& dashboard) {
    return codec::JsonValue::parse(dashboard_json_text(dashboard));
}

// Cuts the trailing digits off each id and appends the path of the first entry with that display
// name. "RSI12" looks up "RSI"; "RSI1" and "RSI2" together append its path twice, and an unknown
// name appends nothing.
void collect_indicator_paths(const std::vector<std::string>& instance_ids,
                             const std::vector<std::pair<std::string, std::string>>& name_map,
                             std::vector<std::string>& paths) {
    for (const std::string& id : instance_ids) {
        // The cast to unsigned char matters, as std::isdigit is undefined for negative values.
        std::size_t end = id.size();
        while (end > 0 && std::isdigit(static_cast<unsigned char>(id[end - 1]))) --end;
        // A view into the id, without a copy; it is used only within this pass of the loop.
        const std::string_view name(id.data(), end);
        for (const auto& [display, path] : name_map) {
            if (display == name) {
                paths.push_back(path);
                break;
            }
        }
    }
}

}  // namespace quenlor::app
