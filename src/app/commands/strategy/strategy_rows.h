#pragma once
// The IPC rows of the strategy views that no run area binds itself:
//   run_zir_explore {"scriptSource","params","dashboardId"?}
//       -> the explorer dashboard's JSON text (explore_command.h)
//   save_strategy_chart_image {"runtimeId","imageKey","dataUrl"} -> null
//       keeps a chart's picture (data-URL text, stored as it came) for the
//       run's cached dashboard; "data_url is empty" for "", the run caches'
//       "chart image exceeds 8388608 bytes" for a larger one
//   get_indicator_info -> the library's indicators (indicator_info.h)
//   dashboard_datasets_available {"datasetIds"} -> true or false
//       (datasets_available.h)
// Arguments are decoded in that order, the application state first except
// for dashboard_datasets_available, which takes it after its list; a text
// result travels as a JSON string. A failure answers its text.

namespace quenlor::app {
class CommandRegistry;
}

namespace quenlor::app::strategy {

void install_strategy_rows(CommandRegistry& commands);

}  // namespace quenlor::app::strategy
