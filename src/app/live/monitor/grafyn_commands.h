#pragma once
// The chart session developer command (the view's chart session commands:
// app/commands/strategy/grafyn.h):
//   grafyn_monitor_open {sessionId, workspace?, project?, provider, historyProvider?,
//                        symbols: [{"symbol","label"}], activeSymbol,
//                        chartScript: {"text","names","indicatorSettings"}?, strategyScript,
//                        historyStart, historyEnd?, timeframe, useRth?}
//       -> open_grafyn_monitor's reply {"sessionId","activeSymbol","symbols"}
//     (a developer command: the symbols resolved for the provider and the
//     history provider, both providers built as formula runs build them;
//     the active symbol trimmed and upper-cased; dates RFC 3339 or
//     YYYY-MM-DD; historyEnd now when absent; useRth true unless a symbol is
//     a futures contract)

namespace quenlor::app {

class CommandRegistry;

void install_grafyn_commands(CommandRegistry& commands);

}  // namespace quenlor::app
