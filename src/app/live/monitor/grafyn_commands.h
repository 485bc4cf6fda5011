#pragma once
// The chart session commands:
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
//   close_grafyn_session {sessionId}            -> null; an armed session is left running
//                                                  ("close_grafyn_session: session is armed; left running for the desk")
//   select_grafyn_ticker {sessionId, symbol}    -> null; the chart refreshed when the symbol changed
//   set_grafyn_indicators {sessionId, indicators} -> null; the chart rebuilt
//                                                  ("Grafyn session is not accepting chart refreshes: {error}")
//   grafyn_market_status {sessionId}            -> the market wait reason of a starting chart, else null
// An id without a chart session: "no grafyn session with run_id={id}; open the chart first"
// (close: null).

namespace quenlor::app {

class CommandRegistry;

void install_grafyn_commands(CommandRegistry& commands);

}  // namespace quenlor::app
