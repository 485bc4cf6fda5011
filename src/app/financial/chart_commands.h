#pragma once
// The command rows of the views' charts and market figures, and the
// developer subcommand `quenlor dev financial`.
//
//   get_financial_chart_data {request}                  -> payload text (chart_data.h)
//   run_watchlist_exploration {request}                 -> WatchlistExplorationResponse
//   get_vesko_daily_data {request}                      -> the service's body text
//   get_upcoming_workspace_events {request}             -> UpcomingWorkspaceEventsResponse
// Failures: the operation's text.
//
// quenlor dev financial, one JSON line per operation:
//   {"op":"bar_size","text"}                             -> {"kind","count","intraday"} or {"error"}
//   {"op":"futu_symbol","text"}                          -> {"market","code"} or {"error"}
//   {"op":"ib_primary","secType","primaryExchange","exchange"} -> {"primaryExchange"}
//   {"op":"chart_timezone","ticker","contract"?}         -> {"timezone"} (the ticker a plain symbol,
//                                                           resolved in the current index)
//   {"op":"attempt_ticker","choice","symbol","contract"?} -> {"ticker"} or {"error"}
//   {"op":"clamp","barSize","start","end"}               -> {"start","end"}

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {
class App;
class CommandRegistry;
}  // namespace quenlor::app

namespace quenlor::app::financial {

void install_financial_chart_commands(CommandRegistry& commands);

codec::JsonValue financial_dev_op(App& app, const codec::JsonValue& line);

}  // namespace quenlor::app::financial
