#pragma once
// The chart commands of the web view and their developer form.
//
// IPC: get_chart_data {"chartId", "formData" (an object), "dataSourceId"?}
// -> the dataset's JSON text as a string; get_dashboard_data
// {"dashboardType", "dashboardId"} -> the sample dashboard's text. A
// failure answers its text. The datasets come from the application's run
// caches (RunCaches, one per application, made on first use).
//
// `quenlor dev charts`: a JSON line in, one out ({"error"} on failure):
//   {"op":"summary","metrics"}                -> the summary dataset
//   {"op":"daily_pnl","dates","equity"}        -> {"dataset","changes"}
//   {"op":"distribution","changes"}            -> the distribution dataset
//   {"op":"equity","dates","values"}           -> the equity curve dataset
//   {"op":"ts_index","text","dates"}           -> {"index"}
//   {"op":"strategy_dashboard","runtimeId"}    -> the dashboard
//   {"op":"sample_dashboard","kind","id"}      -> the sample dashboard
// (dates in RFC 3339; equity values may be null for a missing value).

#include <memory>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class App;
class CommandRegistry;
class RunCaches;

// The application's run caches.
std::shared_ptr<RunCaches> app_run_caches(App& app);

void install_chart_commands(CommandRegistry& commands);

codec::JsonValue charts_dev_op(const codec::JsonValue& line);

}  // namespace quenlor::app
