#pragma once
// zir_prepare_backtest_script: applies a backtest configuration form to a
// script and returns the script that a backtest would run, without fetching
// data or running anything.
//
// Arguments: a JSON object with
//   script      text, required: a library script name, a script file (read
//               only as load_script allows: under the permitted folders,
//               within its size cap) or inline ZIR text
//   tickers     a list of texts or one comma-separated text; only the count
//               of non-blank entries is used (portfolio_mode "auto")
//   watchlist   text; only whether a non-blank one is given matters
// and, beside them, the fourteen settings of BacktestScriptSettings
// (backtest_settings.h). Other keys are ignored; any value but an object is
// refused ("invalid type: ..., expected struct PrepareArgs").
//
// Result: {"effective_script": text, "portfolio_semantics": bool,
// "applied_settings": [names]}.
//
// Errors: ToolError with no lead-in: the reader's message, the loader's
// error, or a text of backtest_settings.h. This header brings in Boost.Asio.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/dispatch.h"
#include "zir/toolserver/tools/backtest_settings.h"

namespace zir::toolserver {

struct TickersInput {
  std::variant<std::vector<std::string>, std::string> value;
  static constexpr auto union_table = quenlor::codec::untagged("TickersInput", {"List", "Text"});

  // Entries that are not blank after trimming; a text is split at commas.
  std::size_t count() const;
  bool operator==(const TickersInput&) const = default;
};

struct PrepareArgs {
  std::string script;
  std::optional<TickersInput> tickers;
  std::optional<std::string> watchlist;
  BacktestScriptSettings settings;  // read from the same object
};

PrepareArgs read_prepare_args(const Json& arguments);

Json run_prepare_tool(const PrepareArgs& args, const ScriptFiles& files);

boost::asio::awaitable<Json> run_prepare_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
