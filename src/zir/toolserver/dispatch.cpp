#include "zir/toolserver/dispatch.h"

#include <utility>

#include "zir/toolserver/tools/doctor_tool.h"

namespace zir::toolserver {
namespace dispatch_detail {

// One row per built tool, in the published order (kToolOrder). The tools
// that run scripts over market data (backtest, scan, explore, optimise,
// analyse, minimum capital) join here once the engine's run entry point is
// in place; the universe tools once the watchlist resolver and the custom
// index store are.
constexpr ToolEntry kBuiltTools[] = {
    {"zir_doctor", doctor_tool_def, run_doctor_call},
};

}  // namespace dispatch_detail

std::span<const ToolEntry> built_tools() { return dispatch_detail::kBuiltTools; }

boost::asio::awaitable<Json> call_tool_with_auth(std::string name, Json arguments, ToolContext context) {
  for (const ToolEntry& tool : built_tools()) {
    if (tool.name == name) co_return co_await tool.run(std::move(arguments), context);
  }
  throw ToolError("Unknown tool: " + name);
}

}  // namespace zir::toolserver
