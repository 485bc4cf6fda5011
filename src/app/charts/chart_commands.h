#pragma once
// The chart commands of the web view and their developer form.
//
// IPC: get_chart_data {"chartId", "formData" (an object), "dataSourceId"?}
// -> the dataset's JSON text as a string; get_dashboard_data
// {"dashboardType", "dashboardId"} -> the sample dashboard's text;
// get_portfolio_chart_data {"scriptSource", "params"} -> the portfolio
// chart's text (portfolio_chart.h). A failure answers its text. The
// datasets come from the application's run caches (RunCaches, one per
// application, made on first use).
//
// `quenlor dev charts`: a JSON line in, one out ({"error"} on failure):
//   {"op":"summary","metrics"}                -> the summary dataset
//   {"op":"daily_pnl","dates","equity"}        -> {"dataset","changes"}
//   {"op":"distribution","changes"}            -> the distribution dataset
//   {"op":"equity","dates","values"}           -> the equity curve dataset
//   {"op":"ts_index","text","dates"}           -> {"index"}
//   {"op":"strategy_dashboard","runtimeId"}    -> the dashboard
//   {"op":"sample_dashboard","kind","id"}      -> the sample dashboard
//   {"op":"live_chart_bars","params"}          -> the request's live chart bars
//   {"op":"simulation_window","bars","script","barSize","start","end"}
//                                              -> {"bars","start","end"}
//   {"op":"trade_graph","rows","dates"}        -> {"trades","graph"}
// (dates in RFC 3339; equity values may be null for a missing value; bars
// as a live chart sends them, answered {"o","h","l","c","v","t"}).

#include <memory>
#include <string>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class App;
class CommandRegistry;
class RunCaches;

// The application's run caches.
std::shared_ptr<RunCaches> app_run_caches(App& app);

void install_chart_commands(CommandRegistry& commands);

codec::JsonValue charts_dev_op(const codec::JsonValue& line);

// `quenlor dev chart-payload --script F --symbol S --bar-size B --start D
// --end D [--chart-script F|script:NAME] [--params P] [--indicators J]
// [--csv DIR]`: the symbol chart of the script (symbol_chart.h) as one
// line, or "null" (its warning on standard error). The chart script is a
// file or a library script (merged, its sections the parameter list);
// --params a JSON array of texts replacing that list, --indicators the
// indicators JSON; the bars from the CSV folder, else the data service
// with the environment's credentials. B as the tool server reads bar
// sizes, D RFC 3339 or "%Y-%m-%d". Exit 0; 2 for a wrong option or value.
int chart_payload_dev(int out_fd, const std::vector<std::string>& args);

}  // namespace quenlor::app
