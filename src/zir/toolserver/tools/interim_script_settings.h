#pragma once
// The backtest settings that the backtest and minimum-capital tools write
// into a script before running it, and the stock financing options appended
// after them.
//
// INTERIM: the full settings-block writer (merging into an existing
// generated block, the conflict checks on code after it) is being built
// beside the prepare-backtest-script tool. Until it lands, this file writes a
// new block after a script that holds none and refuses a script that
// already holds one. Callers use these functions only through
// prepare_tool_script(), so switching to the full writer is one edit.
//
// Errors (ToolError): "leverage must be positive and finite",
// "margin_rate must be nonnegative and finite", "long_maintenance_margin must
// be finite and between 0 and 100", "short_maintenance_margin must be finite
// and either zero or greater than 100", "Invalid portfolio_mode '{}'",
// "portfolio_mode=single requires exactly one explicit ticker and no
// watchlist", "Invalid trade_scenario '{}'", "Invalid portfolio_rank '{}'",
// "initial_capital must be positive and finite", "position_size_pct must be
// finite and in (0, 100]", "commission_bps and slippage_bps must be finite",
// "max_positions must be at least 1" (and the long/short forms), and the
// refusal of a script that already holds a generated block.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zir::toolserver {

inline constexpr std::string_view kSettingsBlockStart = "// --- Quenlor backtest config (generated) ---";
inline constexpr std::string_view kSettingsBlockEnd = "// --- End Quenlor backtest config ---";

struct BacktestScriptSettings {
  std::optional<double> initial_capital;
  std::optional<std::string> portfolio_mode;
  std::optional<std::uint64_t> max_positions;
  std::optional<std::uint64_t> max_long_positions;
  std::optional<std::uint64_t> max_short_positions;
  std::optional<double> position_size_pct;
  std::optional<std::string> portfolio_rank;
  std::optional<std::string> trade_scenario;
  std::optional<std::uint64_t> trade_delay_bars;
  std::optional<bool> allow_same_bar_exit;
  std::optional<bool> use_prev_bar_equity_for_pos_sizing;
  std::optional<std::uint64_t> same_symbol_reentry_delay_bars;
  std::optional<double> commission_bps;
  std::optional<double> slippage_bps;
};

struct StockFinancing {
  std::optional<double> leverage;
  std::optional<double> margin_rate;
  std::optional<double> long_maintenance_margin;
  std::optional<double> short_maintenance_margin;
};

struct PreparedBacktestScript {
  std::string script;
  std::vector<std::string> applied_settings;
  bool portfolio = false;
};

namespace interim {

void validate_leverage_args(std::optional<double> leverage, std::optional<double> margin_rate);
void validate_maintenance_args(std::optional<double> long_margin, std::optional<double> short_margin);

// "auto" (or absent): a portfolio unless the universe is one explicit ticker;
// "portfolio": a portfolio; "single": one explicit ticker only.
bool resolve_portfolio_semantics(const std::optional<std::string>& mode, bool index_or_watchlist,
                                 std::size_t symbol_count);

PreparedBacktestScript prepare_loaded_script(std::string_view script, const BacktestScriptSettings& settings,
                                             bool portfolio);

std::string apply_leverage_settings(std::string_view script, const StockFinancing& financing);

}  // namespace interim

// The settings block and then the financing options: what every tool run
// uses.
PreparedBacktestScript prepare_tool_script(std::string_view script, const BacktestScriptSettings& settings,
                                           bool portfolio, const StockFinancing& financing);

// The shortest decimal text that reads back as the same double, without
// exponent; whole values without a fraction.
std::string script_number(double value);

}  // namespace zir::toolserver
