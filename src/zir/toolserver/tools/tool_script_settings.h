#pragma once
// The script a strategy tool runs: the form's settings block written into
// the loaded script, then the stock financing options appended after
// everything the script and its block set, so the financing a request names
// always wins.
//
// Errors: ToolError, from the settings block (backtest_settings.h) or the
// financing checks (leverage_settings.h).
#include <optional>
#include <string_view>

#include "zir/toolserver/tools/backtest_settings.h"

namespace zir::toolserver {

struct StockFinancing {
  std::optional<double> leverage;
  std::optional<double> margin_rate;
  std::optional<double> long_maintenance_margin;
  std::optional<double> short_maintenance_margin;
};

PreparedBacktestScript prepare_tool_script(std::string_view script, const BacktestScriptSettings& settings,
                                           bool portfolio, const StockFinancing& financing);

}  // namespace zir::toolserver
