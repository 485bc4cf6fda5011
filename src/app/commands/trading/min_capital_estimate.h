#pragma once
// live_min_capital_estimate {scriptSource, params, allocatedCapital?,
// marginAccount?}: the minimum capital a strategy needs, from the formula
// tool server's "zir_min_capital" called with the arguments a backtest of
// the strategy would get. The tool's answer is the reply, unchanged.
//
// The steps, in this order (the first failure ends the command, and no
// tool server is started before the call itself):
//   1. the data-source configuration: params' "dataSourceConfig", else
//      params itself;
//   2. the script (resolve_live_script: "script:NAME" from the library);
//   3. the tickers (resolve_ticker_symbols_from_ds_cfg), none:
//        "No tickers found for the capital estimate"
//   4. the backtest arguments (mcp_backtest_arguments) without
//      "start_date", "end_date", "title", "validation", "initial_capital";
//   5. allocatedCapital, when given, as "allocated_capital"; anything but a
//      finite amount above 0:
//        "Allocated capital must be a positive amount."
//   6. marginAccount, trimmed of white space, as "margin_account" unless
//      blank or the arguments hold "futures_margin_config" (null counts);
//   7. the tool call; its failure text is the reply.
//
// Errors: AppError. This header brings in Boost.Asio.

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

class App;
class CommandRegistry;
struct AppState;

inline constexpr const char* kMinCapitalTool = "zir_min_capital";

struct MinCapitalRequest {
  std::string script_source;
  codec::JsonValue params;
  std::optional<double> allocated_capital;
  std::optional<std::string> margin_account;
};

// Steps 1 to 6: the tool's argument object.
boost::asio::awaitable<codec::JsonValue> min_capital_arguments(App& app, AppState& state, MinCapitalRequest request);

// One call of a formula tool (name, arguments) -> its answer.
using FormulaToolCall =
    std::function<boost::asio::awaitable<codec::JsonValue>(App&, AppState&, std::string, codec::JsonValue)>;

boost::asio::awaitable<codec::JsonValue> live_min_capital_estimate(App& app, AppState& state,
                                                                   MinCapitalRequest request,
                                                                   FormulaToolCall call_tool);

// The row, its tool calls made by `call_tool`.
void install_min_capital_estimate(CommandRegistry& commands, FormulaToolCall call_tool);

}  // namespace quenlor::app
