#pragma once
// The IPC rows of the in-process formula runs and the cached strategy
// dashboards:
//   run_zir_backtest {"scriptSource","params"}  -> the dashboard's JSON text
//   run_zir_scan {"scriptSource","params"}      -> the scanner dashboard's JSON text
//   get_strategy_dashboard_from_cache {"scriptSource","params","reportId"?,"reportScope"?}
//       -> the cached dashboard with its datasets and images, or the saved
//          report's dashboard ("reportScope" is read only with a "reportId")
// A failure answers its text. With the developer commands, `quenlor ipc`
// also takes
//   {"type":"dev","op":"cache_strategy_dashboard","script","tickers","request","result","baselineRequest"?}
//       -> {"type":"dev","value": the dashboard's text, or null}
// which caches an agent-reported result (never live-eligibility evidence).

namespace quenlor::app {

class CommandRegistry;
struct AppServices;

void install_script_run_commands(AppServices& services, CommandRegistry& commands);

}  // namespace quenlor::app
