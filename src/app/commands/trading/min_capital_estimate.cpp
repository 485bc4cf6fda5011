/*
 * Builds the argument object for the minimum-capital tool out of a backtest's arguments, then
 * hands it to the tool caller given at installation. The bound command packs its parameters into a
 * MinCapitalRequest, which min_capital_arguments turns into JSON and live_min_capital_estimate
 * sends on. The order matters: the backtest arguments are built first, and the capital and margin
 * account are laid over them afterwards. An exception in an earlier step leaves the coroutine
 * before the tool is called.
 */
#include "app/commands/trading/min_capital_estimate.h"

#include <cmath>
#include <utility>
#include <vector>

#include "app/commands/binder.h"
#include "app/live/supervisor/execution_checks.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/tool_arguments.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/utf8.h"

namespace quenlor::app {
namespace min_capital_detail {

using codec::JsonValue;

// The tickers as the blocking pool reads them (a watchlist is read from
// the user's encrypted store when the configuration names no tickers).
struct ResolveTickers {
  // Points at the application without owning it, so the application must outlive the pool's work;
  // the configuration is a copy of its own.
  const App* app;
  JsonValue cfg;
  std::vector<std::string> operator()() const { return resolve_ticker_symbols_from_ds_cfg(*app, cfg); }
};

}  // namespace min_capital_detail

using namespace min_capital_detail;

boost::asio::awaitable<JsonValue> min_capital_arguments(App& app, AppState& state, MinCapitalRequest request) {
  const JsonValue cfg = data_source_config(request.params);
  const std::string script = co_await resolve_live_script(state, std::move(request.script_source));
  ResolveTickers resolve{&app, cfg};
  const std::vector<std::string> tickers = co_await app.runtime().blocking().run(std::move(resolve));
  if (tickers.empty()) throw AppError("No tickers found for the capital estimate");

  JsonValue arguments = mcp_backtest_arguments(script, cfg, tickers);
  // The erasures and assignments below need a JSON object, so anything else goes back as it came.
  if (!arguments.is_object()) co_return arguments;
  // The estimate sizes the strategy for the capital it is given, over the
  // tool's own window: the backtest's dates, title, validation and capital
  // are not its business.
  for (const char* key : {"start_date", "end_date", "title", "validation", "initial_capital"}) {
    arguments.erase(std::string(key));
  }
  if (request.allocated_capital) {
    const double capital = *request.allocated_capital;
    // isfinite turns away NaN and the infinities, the comparison zero and negative amounts: 2500.5
    // passes, 0 and -1 throw.
    if (!std::isfinite(capital) || !(capital > 0)) throw AppError("Allocated capital must be a positive amount.");
    arguments["allocated_capital"] = capital;
  }
  if (request.margin_account) {
    // White space around the name is dropped, so " DU1 " is sent as "DU1" and a text of blanks
    // adds no member.
    const std::string_view account = codec::trim_unicode_white_space(*request.margin_account);
    // A futures margin configuration decides the margin itself.
    if (!account.empty() && !arguments.contains("futures_margin_config")) {
      arguments["margin_account"] = std::string(account);
    }
  }
  co_return arguments;
}

boost::asio::awaitable<JsonValue> live_min_capital_estimate(App& app, AppState& state, MinCapitalRequest request,
                                                            FormulaToolCall call_tool) {
  JsonValue arguments = co_await min_capital_arguments(app, state, std::move(request));
  std::string tool = kMinCapitalTool;
  co_return co_await call_tool(app, state, std::move(tool), std::move(arguments));
}

void install_min_capital_estimate(CommandRegistry& commands, FormulaToolCall call_tool) {
  bind_async(
      commands, "live_min_capital_estimate",
      [call_tool = std::move(call_tool)](CommandContext& call, std::shared_ptr<AppState> state,
                                         std::string script_source, JsonValue params,
                                         std::optional<double> allocated_capital,
                                         std::optional<std::string> margin_account) {
        // The braces fill MinCapitalRequest by position, so this order must follow the order of
        // its fields.
        MinCapitalRequest request{std::move(script_source), std::move(params), allocated_capital,
                                  std::move(margin_account)};
        // call_tool is copied into the coroutine, which leaves the handler its own for later
        // calls.
        return live_min_capital_estimate(call.app(), *state, std::move(request), call_tool);
      },
      managed<AppState>("appState"), arg<std::string>("scriptSource"), arg<JsonValue>("params"),
      arg<std::optional<double>>("allocatedCapital"), arg<std::optional<std::string>>("marginAccount"));
}

}  // namespace quenlor::app
