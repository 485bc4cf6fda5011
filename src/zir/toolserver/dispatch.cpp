/*
 * Maps a tool name to the function that runs it. One constant table pairs names with definitions
 * and runs, and two compile-time checks tie its length and order to kToolOrder. Both the call path
 * and the refusal of repeated keys search that table through tool_table(), so they agree on which
 * names exist. Failures leave as ToolError, and nothing here changes after start-up.
 */
#include "zir/toolserver/dispatch.h"

#include <iterator>
#include <utility>

#include "zir/toolserver/tools/analyze_tool.h"
#include "zir/toolserver/tools/backtest_tool.h"
#include "zir/toolserver/tools/doctor_tool.h"
#include "zir/toolserver/tools/explore_tool.h"
#include "zir/toolserver/tools/min_capital_tool.h"
#include "zir/toolserver/tools/optimize_tool.h"
#include "zir/toolserver/tools/prepare_tool.h"
#include "zir/toolserver/tools/resolve_future_tool.h"
#include "zir/toolserver/tools/scan_tool.h"
#include "zir/toolserver/tools/tool_definitions.h"
#include "zir/toolserver/tools/universe_tools.h"

namespace zir::toolserver {
namespace dispatch_detail {

// One row per tool, in the published order (kToolOrder). A row without a run
// is a tool that is listed but not built yet. The runs that evaluate scripts
// over market data (backtest, scan, explore, optimise, analyse, minimum
// capital) join through the engine's run entry point.
constexpr ToolEntry kToolTable[] = {
    {"zir_backtest", backtest_tool_def, run_backtest_call},
    {"zir_prepare_backtest_script", prepare_backtest_script_tool_def, run_prepare_call},
    {"zir_scan", scan_tool_def, run_scan_call},
    {"zir_explore", explore_tool_def, run_explore_call},
    {"zir_optimize", optimize_tool_def, run_optimize_call},
    {"zir_analyze", analyze_tool_def, run_analyze_call},
    {"zir_doctor", doctor_tool_def, run_doctor_call},
    {"zir_list_plates", list_plates_tool_def, run_list_plates_call},
    {"zir_list_indices", list_indices_tool_def, run_list_indices_call},
    {"zir_define_index", define_index_tool_def, run_define_index_call},
    {"zir_align_tickers", align_tickers_tool_def, run_align_tickers_call},
    {"zir_resolve_future", resolve_future_tool_def, run_resolve_future_call},
    {"zir_min_capital", min_capital_tool_def, run_min_capital_call},
};
static_assert(std::size(kToolTable) == kToolOrder.size());

// Compares names position by position during compilation, so swapping two rows stops the build.
// The size check above keeps the index inside both arrays.
constexpr bool table_follows_published_order() {
  for (std::size_t i = 0; i < kToolOrder.size(); ++i) {
    if (kToolTable[i].name != kToolOrder[i]) return false;
  }
  return true;
}
static_assert(table_follows_published_order());

}  // namespace dispatch_detail

std::span<const ToolEntry> tool_table() { return dispatch_detail::kToolTable; }

// Looks the name up first, so an unknown tool is reported as unknown even when its arguments also
// repeat a key.
void refuse_repeated_argument(std::string_view name, std::string_view key) {
  bool listed = false;
  for (const ToolEntry& tool : tool_table()) listed = listed || tool.name == name;
  if (!listed) throw ToolError("Unknown tool: " + std::string(name));
  const std::string reading = "duplicate field `" + std::string(key) + "`";
  if (name == "zir_prepare_backtest_script") throw ToolError(reading);
  throw ToolError("Invalid arguments for " + std::string(name), reading);
}

// A coroutine whose parameters are held by value: the run takes context by reference, and the
// frame keeps it alive until the awaited run ends. Errors therefore surface when the result is
// awaited, not at the call.
boost::asio::awaitable<Json> call_tool_with_auth(std::string name, Json arguments, ToolContext context) {
  for (const ToolEntry& tool : tool_table()) {
    if (tool.name != name) continue;
    if (tool.run == nullptr) throw ToolError(name + std::string(kNotBuiltYet));
    co_return co_await tool.run(std::move(arguments), context);
  }
  throw ToolError("Unknown tool: " + name);
}

}  // namespace zir::toolserver
