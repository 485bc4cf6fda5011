#include "app/commands/trading/trading_commands.h"

#include "app/commands/trading/broker_queries.h"
#include "app/commands/trading/min_capital_estimate.h"
#include "app/script_runs/zir_mcp_call/zir_mcp_call.h"

namespace quenlor::app {

void install_trading_commands(CommandRegistry& commands) {
  install_broker_query_commands(commands);
  // Each estimate is one tool call through a formula tool server of its own.
  install_min_capital_estimate(commands, [](App& app, AppState& state, std::string tool, codec::JsonValue arguments) {
    return call_zir_mcp_tool(app, state, std::move(tool), std::move(arguments));
  });
}

}  // namespace quenlor::app
