#include "app/commands/trading/trading_commands.h"

#include "app/commands/trading/broker_queries.h"

namespace quenlor::app {

void install_trading_commands(CommandRegistry& commands) { install_broker_query_commands(commands); }

}  // namespace quenlor::app
