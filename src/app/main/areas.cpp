// The areas of the application, installed into the program: each adds its
// services (AppServices), binds its rows of the command table and adds its
// developer subcommands.
#include <nlohmann/json.hpp>

#include "app/account/account_commands.h"
#include "app/agent/conversation.h"
#include "app/bridges/futu/service.h"
#include "app/bridges/tws/service.h"
#include "app/capture/capture_commands.h"
#include "app/commands/trading/trading_commands.h"
#include "app/charts/chart_commands.h"
#include "app/charts/script_runs_dev.h"
#include "app/commands/strategy/strategy_rows.h"
#include "app/cron/cron_jobs.h"
#include "app/dashboard_store/store_commands.h"
#include "app/commands/strategy/evolution.h"
#include "app/commands/strategy/grafyn.h"
#include "app/evolution/create_session.h"
#include "app/live/allocation/allocation_commands.h"
#include "app/live/eligibility/eligibility_prepare.h"
#include "app/live/monitor/grafyn_commands.h"
#include "app/live/replay/replay_commands.h"
#include "app/live/supervisor/arm.h"
#include "app/live/script_runs/live_run.h"
#include "app/script_runs/mcp_backtest/mcp_backtest.h"
#include "app/live/supervisor/live_session_commands.h"
#include "app/live/supervisor/rehydrate.h"
#include "app/live/supervisor/session_registry.h"
#include "app/financial/chart_commands.h"
#include "app/financial/financial_commands.h"
#include "app/tws/chart_data.h"
#include "app/mic_recorder/mic_commands.h"
#include "app/realtime/realtime_commands.h"
#include "app/main/dev_commands.h"
#include "app/main/program.h"
#include "app/notification/notification_client.h"
#include "app/notification/notification_daemon.h"
#include "app/oauth/oauth_plugin.h"
#include "app/schedule/commands.h"
#include "app/script_runs/commands/run_commands.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/commands.h"
#include "app/shell/desktop_commands.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "app/shell/window/headless_window_layer.h"
#include "app/sqlplugin/sql_plugin.h"
#include "app/usage/usage_commands.h"
#include "app/workspace/get_started_docs.h"
#include "app/workspace/learn.h"
#include "app/workspace/skills.h"
#include "app/workspace/context/context_commands.h"
#include "app/workspace/search/workspace_search.h"
#include "app/workspace/ui_actions/enrichment.h"
#include "app/trade_alerts/trade_alert_commands.h"
#include "app/transcription/transcription.h"
#include "app/updater/updater.h"
#include "app/watchlists/watchlist_commands.h"
#include "app/workspace_cleanup/workspace_cleanup.h"
#include "common/process/process.h"
#include "uimcp/plugin/book_commands.h"
#include "uimcp/transport/ui_mcp_runtime.h"
#include "vesko/memory/recall/recall_memory.h"

namespace quenlor::app {
namespace areas_detail {

#ifdef QUENLOR_DEV_COMMANDS
// {"type":"dev","op":"tws_child"|"futu_child","program":P,"args":[...]}:
// starts P as the bridge process of that slot, for the exit's tests.
DevOp bridge_child(bool tws) {
  // Makes the handler of one bridge slot: `tws` picks `tws_child` or `futu_child`, and the rest is
  // the same for both. The handler is a coroutine, so it takes `line` by value to keep it across
  // suspension, while `tws` lives in the lambda object itself, which must therefore stay alive
  // until the call has finished.
  return [tws](App& app, codec::JsonValue line) -> boost::asio::awaitable<codec::JsonValue> {
    // The request is checked in full before anything is started, so a missing state or a malformed
    // line ends the call with an error and leaves no process behind.
    auto state = app.try_state<AppState>();
    if (!state) throw AppError("the application state is not set up");
    const auto program = line.find("program");
    if (program == line.end() || !program->is_string()) throw AppError("`program` must be a string");
    process::SpawnRequest request;
    request.program = program->get<std::string>();
    // `args` may be left out, and the program then starts with no arguments of its own. One
    // element that is not a string refuses the whole request: ["-p", 7] throws at the 7, although
    // "-p" has already been copied into the request.
    if (const auto args = line.find("args"); args != line.end()) {
      if (!args->is_array()) throw AppError("`args` must be an array of strings");
      for (const auto& a : *args) {
        if (!a.is_string()) throw AppError("`args` must be an array of strings");
        request.args.push_back(a.get<std::string>());
      }
    }
    // The child's output is discarded: it can neither mix with this process's own output nor block
    // on a pipe that nobody reads.
    request.stdout_stream = process::Stdio::null();
    request.stderr_stream = process::Stdio::null();
    // The lock is held from here to the end of the coroutine, across the check, the spawn and the
    // store. Releasing it in between would let two calls both find the slot empty, and the second
    // child would overwrite the first.
    auto slot = co_await (tws ? state->tws_child : state->futu_child).lock();
    // The test is whether the slot holds a child, not whether that child still runs, so a process
    // that has ended blocks the slot until something empties it.
    if (slot->has_value()) throw AppError("a bridge process is already in that slot");
    process::Child child = process::spawn(request);
    codec::JsonValue out = codec::JsonValue::object();
    // The id is read before the child is moved into the slot, because `child` must not be asked
    // for it afterwards.
    out["pid"] = static_cast<std::int64_t>(child.id());
    *slot = std::move(child);
    co_return out;
  };
}
#endif

}  // namespace areas_detail

// Fills the three registries that the caller owns. Most installers take `commands`; those that
// also provide something to the rest of the program take `services` too. Members of `services` set
// by plain assignment keep the last value written, so an installer that sets the same member must
// be placed with that in mind.
void install_areas(AppServices& services, CommandRegistry& commands, DevSubcommands& dev) {
  // The window: headless until a toolkit's layer replaces its set-up.
  install_headless_window(services);
  bind_desktop_commands(commands);
  add_store_plugin(commands);
  install_account(services, commands);
  install_agent_conversations(services, commands);
  // The recall memory over the signed-in user's sessions store (made at
  // start-up and again at each sign-in); it opens the store at first use.
  services.open_recall = [](const std::filesystem::path& sessions_db) {
    // Each call makes a new memory object owned by the caller's shared pointer. Nothing is cached
    // here, so a change of user needs only another call with the new path.
    return std::make_shared<vesko::RecallMemory>(sessions_db);
  };
  install_sql_plugin(services, commands);
  install_oauth_plugin(commands);
  install_usage(commands);
  install_skills(commands);
  install_get_started_docs(services, commands);
  install_learn(commands);
  context::install_context_commands(commands);
  search::install_workspace_search(commands);
  ui_actions::install_ui_action_commands(commands);
  install_notification_commands(commands);
  install_notification_daemon(commands);
  install_timed_jobs(services);
  install_updater(services, commands);
  install_capture_commands(commands);
  install_dashboard_store(commands);
  install_live_session_commands(commands);
  install_live_session_arm(commands);
  install_grafyn_commands(commands);
  install_live_run_command(commands);
  install_allocation_commands(commands);
  install_trading_commands(commands);
  // A revalidation is the application's own exact backtest, run by the
  // formula tool server.
  install_live_eligibility_prepare(
      commands, [](App& app, AppState& state, std::string script, codec::JsonValue params) -> boost::asio::awaitable<void> {
        (void)co_await run_zir_backtest_via_mcp(app, state, std::move(script), std::move(params));
      });
  install_live_session_rehydrate(commands);
  // The same rehydration as a service, so that code holding the services can start it without
  // going through the command table. The lambda passes on what live_session_rehydrate returns.
  services.live_session_rehydrate = [](App& app) { return live_session_rehydrate(app); };
  install_replay_commands(commands);
  // live_sessions_at_exit() is called now, during installation, and its result is stored; the
  // rehydration hook above runs only when somebody calls it.
  services.live_sessions = live_sessions_at_exit();
  financial::install_financial_commands(services, commands);
  financial::install_financial_chart_commands(commands);
  tws::install_tws_chart_commands(commands);
  install_tws_bridge(services, commands);
  install_futu_bridge(services, commands);
  install_realtime(services, commands);
  install_chart_commands(commands);
  install_script_run_commands(services, commands);
  install_mcp_backtest_command(commands);
  strategy::install_strategy_rows(commands);
  install_watchlists(services, commands);
  install_schedule(commands);
  install_workspace_cleanup(commands);
  add_mic_recorder_plugin(commands);
  install_transcription_commands(commands);
  install_trade_alerts(services, commands);
  evolution::install_evolution_sessions(services);
  strategy::install_evolution_commands(commands);
  strategy::install_grafyn_session_commands(commands);
  uimcp::install_ui_mcp(services);
  uimcp::install_ui_mcp_plugin(commands);
#ifdef QUENLOR_DEV_COMMANDS
  // Both ops come from one factory, told apart by the flag. They are compiled under the same macro
  // as bridge_child, so the two blocks must stay under the same condition or the build breaks.
  services.dev_ops["tws_child"] = areas_detail::bridge_child(true);
  services.dev_ops["futu_child"] = areas_detail::bridge_child(false);
#endif
  add_shell_dev_subcommands(dev);
  // From here on the developer subcommands are registered by name. The factory given to add_ops
  // runs when the subcommand is started, not now, and gets the App made for that run.
  dev.add_ops("bridge-commands", [](App&) {
    DevOps ops;
    ops.op = realtime_bridge_commands_dev_op;
    // `at_end` stays unset, as in the other factories here, so the end of the input triggers no
    // further step of the subcommand's own.
    return ops;
  });
  dev.add_ops("charts", [](App&) {
    DevOps ops;
    ops.op = charts_dev_op;
    return ops;
  });
  // Registered as a single run: the handler gets the output descriptor and the arguments, reads no
  // input lines through the shared loop, and its return value is the exit status.
  dev.add_once_with_args("chart-payload", chart_payload_dev);
  dev.add_ops("script-runs", [](App&) {
    DevOps ops;
    ops.op = [](const codec::JsonValue& line) {
      // Two handlers share this subcommand. An empty optional means the tool server's handler did
      // not take the line, which then goes on to script_runs_dev_op; an answer or an exception
      // from the first keeps the second from seeing it. The order therefore decides who wins when
      // both know an op.
      if (std::optional<codec::JsonValue> out = tool_server_dev_op(line)) return std::move(*out);
      return script_runs_dev_op(line);
    };
    return ops;
  });
  dev.add_ops("symbol-index", [](App& app) {
    DevOps ops;
    // Holding `app` by reference works because DevSubcommands::run declares its App before the
    // DevOps, so the App is destroyed after this lambda.
    ops.op = [&app](const codec::JsonValue& line) { return financial::symbol_index_dev_op(app, line); };
    return ops;
  });
  dev.add_ops("financial", [](App& app) {
    DevOps ops;
    // The reference to `app` follows the same lifetime rule as for "symbol-index": the op must not
    // be kept beyond the run that made it.
    ops.op = [&app](const codec::JsonValue& line) { return financial::financial_dev_op(app, line); };
    return ops;
  });
  dev.add_ops("evolution", [](App&) {
    DevOps ops;
    ops.op = evolution::evolution_dev_op;
    return ops;
  });
  dev.add_ops("schedule", [](App&) {
    DevOps ops;
    ops.op = schedule::schedule_dev_op;
    return ops;
  });
  dev.add_ops("trade-alerts", [](App&) {
    DevOps ops;
    ops.op = trade_alerts_dev_op;
    return ops;
  });
  dev.add_ops_with_args("strategy-report", [](App&, const std::vector<std::string>& args) {
    DevOps ops;
    // strategy_report_dev_op is called with the arguments while the factory runs, before the first
    // input line is read, and what it returns becomes the op. If it throws, run prints the message
    // on standard error and returns 2.
    ops.op = strategy_report_dev_op(args);
    return ops;
  });
}

}  // namespace quenlor::app
