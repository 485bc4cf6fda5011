#pragma once
// run_zir_backtest_via_mcp {scriptSource, params}: a strategy backtest run
// by the formula tool server ("zir_backtest" through a one-shot zirserve,
// zir_mcp_call.h) and kept as a cached strategy dashboard, whose compact
// JSON text it answers. The application's own run: its dashboard's evidence
// (EvidenceOrigin::ApplicationRun) is what Live eligibility reads, and its
// revalidation backtest is this one.
//
// The configuration is params["dataSourceConfig"] when that member is
// there (whatever its value), else params. With a text "report_id" it reruns
// that saved report (its "report_scope" required) with the report's own
// script and frozen arguments, under a fresh "rerun-" report id; the
// caller's script and other settings are not used then.
//
// Intraday time frames run on IB TWS data only: without a recorded
// "backtest_arguments", a minute or hour bar size takes the provider "tws"
// when TWS is connected and among the providers the request may use
// (provider_attempts); Futu never serves these backtests.
//
// Texts (AppError), in the order of the steps that give them:
//   "Saved report scope required", "Invalid saved report scope", the report store's
//   the ticker resolution's, "No tickers found (provide tickers[] or watchlistId)"
//   provider_attempts' ("Unsupported provider: {name}", "Intraday bar sizes require IB TWS or Futu OpenD to be connected")
//   "Intraday ZIR MCP benchmark backtests require IB TWS data provider support"
//   "script reference is empty (expected script:<name>)", "ZIR scripts not initialized", "ZIR script not found: {path}"
//   call_zir_mcp_tool's
//   "ZIR MCP backtest completed but dashboard data could not be cached"
//
// This header brings in Boost.Asio.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppState;

inline constexpr std::string_view kIntradayNeedsTws =
    "Intraday ZIR MCP benchmark backtests require IB TWS data provider support";

// A copy with "provider" set when one is given (and the copy is an object).
codec::JsonValue with_provider_override(const codec::JsonValue& config, const std::optional<std::string>& provider);

// "tws" for an intraday bar size when TWS is connected and allowed; nothing
// for daily and coarser ones (or a time frame that does not parse: the
// tool reports it). Throws AppError otherwise.
std::optional<std::string> mcp_intraday_provider_override(const codec::JsonValue& config,
                                                          const std::vector<std::string>& tickers, bool tws_connected,
                                                          bool futu_available);

boost::asio::awaitable<std::string> run_zir_backtest_via_mcp(App& app, AppState& state, std::string script,
                                                             codec::JsonValue params);

// "run_zir_backtest_via_mcp" {scriptSource, params}.
void install_mcp_backtest_command(CommandRegistry& commands);

// `quenlor dev script-runs` ops of the tool-server path; nothing for any
// other op:
//   {"op":"tool_content","result"}                 -> the decoded content
//   {"op":"bridge_arguments","arguments","ports"}  -> the arguments sent (ports: [pub, cmd] or null)
//   {"op":"intraday_override","config","tickers","twsConnected","futuAvailable"} -> the provider or null
std::optional<codec::JsonValue> tool_server_dev_op(const codec::JsonValue& line);

}  // namespace quenlor::app
