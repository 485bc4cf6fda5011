/*
 * Connects IPC command names to coroutines that pass the call's arguments on to the backtest, the
 * scan and the dashboard cache. Each row adds the App taken from the call context and hands back
 * the awaited text unchanged, so an exception from the run goes straight to the dispatcher. The
 * rows own their arguments by value, because the work outlives the call that started it. With
 * QUENLOR_DEV_COMMANDS a further operation is registered in the service's dev table rather than in
 * the command registry.
 */
#include "app/script_runs/commands/run_commands.h"

#include "app/charts/strategy_cache.h"
#include "app/commands/binder.h"
#include "app/script_runs/commands/backtest_run.h"
#include "app/script_runs/commands/scan_run.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"

namespace quenlor::app {
namespace run_commands_detail {

using codec::JsonValue;

// The shared_ptr parameter lives in the coroutine frame, so the AppState& passed on stays valid
// until the awaited run has finished.
boost::asio::awaitable<std::string> backtest_row(CommandContext& call, std::shared_ptr<AppState> state,
                                                 std::string script, JsonValue params) {
  // Named and moved in: g++ 12 destroys an aggregate default argument built
  // inside a co_await expression twice.
  BacktestRunSeams seams;
  co_return co_await run_zir_backtest(call.app(), *state, std::move(script), std::move(params), std::move(seams));
}

boost::asio::awaitable<std::string> scan_row(CommandContext& call, std::shared_ptr<AppState> state, std::string script,
                                             JsonValue params) {
  co_return co_await run_zir_scan(call.app(), *state, std::move(script), std::move(params));
}

boost::asio::awaitable<std::string> cached_dashboard_row(CommandContext& call, std::shared_ptr<AppState> state,
                                                         std::string script, JsonValue params,
                                                         std::optional<std::string> report_id) {
  // A scope means nothing without a report: it is not even read then.
  std::optional<StrategyReportScope> scope;
  if (report_id) scope = call.optional_arg<StrategyReportScope>("reportScope");
  co_return co_await get_strategy_dashboard_from_cache(call.app(), *state, std::move(script), std::move(params),
                                                       std::move(report_id), std::move(scope));
}

#ifdef QUENLOR_DEV_COMMANDS
// The fallback is a static null, so the returned reference is valid on both paths; a found member
// lives only as long as line.
const JsonValue& member(const JsonValue& line, const char* key) {
  static const JsonValue kNull;
  const auto found = line.find(key);
  return found == line.end() ? kNull : *found;
}

boost::asio::awaitable<JsonValue> cache_dashboard_op(App& app, JsonValue line) {
  const auto script = dev_line_member<std::string>(line, "script");
  const auto tickers = dev_line_member<std::vector<std::string>>(line, "tickers");
  std::optional<JsonValue> baseline;
  // An absent baselineRequest and an explicit null both leave baseline empty.
  if (const JsonValue& b = member(line, "baselineRequest"); !b.is_null()) baseline = b;
  // The references into line hold across the suspension because the coroutine took line by value.
  std::optional<std::string> text = co_await cache_strategy_dashboard_from_backtest_request(
      script, tickers, std::move(baseline), app, member(line, "request"), member(line, "result"),
      EvidenceOrigin::AgentReported);
  co_return text ? JsonValue(std::move(*text)) : JsonValue(nullptr);
}
#endif

}  // namespace run_commands_detail

void install_script_run_commands([[maybe_unused]] AppServices& services, CommandRegistry& commands) {
  namespace detail = run_commands_detail;
  bind_async(commands, "run_zir_backtest", detail::backtest_row, managed<AppState>("appState"),
             arg<std::string>("scriptSource"), arg<codec::JsonValue>("params"));
  bind_async(commands, "run_zir_scan", detail::scan_row, managed<AppState>("appState"), arg<std::string>("scriptSource"),
             arg<codec::JsonValue>("params"));
  // Only reportId is bound here; cached_dashboard_row reads reportScope itself, since that depends
  // on whether a report was named.
  bind_async(commands, "get_strategy_dashboard_from_cache", detail::cached_dashboard_row, managed<AppState>("appState"),
             arg<std::string>("scriptSource"), arg<codec::JsonValue>("params"),
             arg<std::optional<std::string>>("reportId"));
#ifdef QUENLOR_DEV_COMMANDS
  services.dev_ops["cache_strategy_dashboard"] = detail::cache_dashboard_op;
#endif
}

}  // namespace quenlor::app
