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

// The form settings and the financing of a strategy tool's arguments: every
// such argument record names these fields alike.
template <class Args>
BacktestScriptSettings form_settings_of(const Args& args) {
  BacktestScriptSettings s;
  s.initial_capital = args.initial_capital;
  s.portfolio_mode = args.portfolio_mode;
  s.max_positions = args.max_positions;
  s.max_long_positions = args.max_long_positions;
  s.max_short_positions = args.max_short_positions;
  s.position_size_pct = args.position_size_pct;
  s.portfolio_rank = args.portfolio_rank;
  s.trade_scenario = args.trade_scenario;
  s.trade_delay_bars = args.trade_delay_bars;
  s.allow_same_bar_exit = args.allow_same_bar_exit;
  s.use_prev_bar_equity_for_pos_sizing = args.use_prev_bar_equity_for_pos_sizing;
  s.same_symbol_reentry_delay_bars = args.same_symbol_reentry_delay_bars;
  return s;
}

template <class Args>
StockFinancing financing_of(const Args& args) {
  return StockFinancing{args.leverage, args.margin_rate, args.long_maintenance_margin, args.short_maintenance_margin};
}

PreparedBacktestScript prepare_tool_script(std::string_view script, const BacktestScriptSettings& settings,
                                           bool portfolio, const StockFinancing& financing);

}  // namespace zir::toolserver
