#pragma once
// The trading rows this folder binds: the six broker queries
// (broker_queries.h) and the minimum-capital estimate
// (min_capital_estimate.h). The other trading rows are bound beside their
// bodies (live sessions, allocations, replay datasets, bridges).

namespace quenlor::app {

class CommandRegistry;

void install_trading_commands(CommandRegistry& commands);

}  // namespace quenlor::app
