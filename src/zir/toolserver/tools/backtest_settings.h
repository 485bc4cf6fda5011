#pragma once
// The backtest settings of a configuration form, written into a strategy
// script as one generated block between two marker lines:
//
//   Buy = Cross(C, MA(C, 20));
//
//   // --- Quenlor backtest config (generated) ---
//   SetOption("InitialEquity", 100000);
//   SetOption("CommissionMode", 1);
//   SetOption("CommissionAmount", 0.0007);
//   ...
//   PositionScore = ROC(Close, 60);
//   // --- End Quenlor backtest config ---
//
// The block is authoritative: it runs after the code before it, and code
// after it may not write a setting it holds (setting_writes.h). Applying a
// form to a script that already holds a block clears the old generated lines
// of the settings the form sets (only lines that hold exactly one plain
// statement of that setting) and appends the new ones, so the same form
// applied twice gives the same text. The prepare tool, the backtest tool and
// the application's script runs all go through prepare_loaded_script.
//
// Reading from JSON (an object, or an array of the fourteen values in
// declaration order): null and absent are alike; counts are whole numbers
// of 0 or more. commission_bps and slippage_bps also take a text as a form
// box holds it: blank is absent, otherwise a finite decimal number, else
// "invalid float literal" (so "NaN", "inf" and "1e400" are refused); any
// kind but number or text: "data did not match any variant of untagged enum
// NumberOrBlank".
//
// Errors: prepare_loaded_script and resolve_portfolio_semantics throw
// ToolError with one of these texts, no lead-in:
//   "initial_capital must be greater than zero"
//   "position limits must be greater than zero"
//   "{count} must be at most 9223372036854775807" (the five counts)
//   "position_size_pct must be greater than zero and at most 100"
//   "commission_bps and slippage_bps cannot be negative"
//   "Invalid trade_scenario '{}'", "Invalid portfolio_rank '{}'"
//   "Malformed or multiple generated backtest config blocks; repair the markers before applying overrides"
//   "Generated backtest markers must occupy complete comment lines"
//   "Generated backtest config must follow complete top-level ZIR statements"
//   "Generated backtest config is not valid ZIR; repair it before applying overrides"
//   "Generated overrides are not valid ZIR"
//   "Cannot establish override precedence: ZIR after the generated block is invalid"
//   "Manual code after the generated block writes an overridden or dynamic execution setting; resolve the conflicting write before applying form overrides"
//   "Cannot clear a noncanonical generated PositionScore statement; move the intended script ranking outside the generated block first"
//   "portfolio_mode=single requires exactly one explicit ticker and no watchlist"
//   "Invalid portfolio_mode '{}' (expected auto, single, or portfolio)"
// Real values that are not finite fail the check of their field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"

namespace zir::toolserver {

inline constexpr std::string_view kSettingsStartMarker = "// --- Quenlor backtest config (generated) ---";
inline constexpr std::string_view kSettingsEndMarker = "// --- End Quenlor backtest config ---";

// Reads a number-or-blank field (see above).
void read_number_or_blank(quenlor::codec::Content& content, std::optional<double>& out,
                          const quenlor::codec::ReadContext& context);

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

  QUENLOR_RECORD(BacktestScriptSettings,
                 QUENLOR_FIELD(initial_capital, "initial_capital"),
                 QUENLOR_FIELD(portfolio_mode, "portfolio_mode"),
                 QUENLOR_FIELD(max_positions, "max_positions"),
                 QUENLOR_FIELD(max_long_positions, "max_long_positions"),
                 QUENLOR_FIELD(max_short_positions, "max_short_positions"),
                 QUENLOR_FIELD(position_size_pct, "position_size_pct"),
                 QUENLOR_FIELD(portfolio_rank, "portfolio_rank"),
                 QUENLOR_FIELD(trade_scenario, "trade_scenario"),
                 QUENLOR_FIELD(trade_delay_bars, "trade_delay_bars"),
                 QUENLOR_FIELD(allow_same_bar_exit, "allow_same_bar_exit"),
                 QUENLOR_FIELD(use_prev_bar_equity_for_pos_sizing, "use_prev_bar_equity_for_pos_sizing"),
                 QUENLOR_FIELD(same_symbol_reentry_delay_bars, "same_symbol_reentry_delay_bars"),
                 QUENLOR_FIELD(commission_bps, "commission_bps").read_with(read_number_or_blank),
                 QUENLOR_FIELD(slippage_bps, "slippage_bps").read_with(read_number_or_blank))
  bool operator==(const BacktestScriptSettings&) const = default;
};

struct PreparedBacktestScript {
  std::string effective_script;
  std::vector<std::string> applied_settings;
  bool portfolio = false;
};

// The script with the settings' block applied (see above).
PreparedBacktestScript prepare_loaded_script(std::string_view script, const BacktestScriptSettings& settings,
                                             bool portfolio);

// Shared-capital portfolio semantics (true) or a single ticker (false):
// "auto" (or absent) is a portfolio for two or more tickers or any
// watchlist; "single" refuses those; "portfolio" always is.
bool resolve_portfolio_semantics(const std::optional<std::string>& portfolio_mode, bool watchlist_given,
                                 std::size_t ticker_count);

// The PositionScore expression of a ranking policy; nothing for "script".
std::optional<std::string> portfolio_rank_expression(std::string_view rank);

// A real as ZIR source text: whole numbers (within 2^-52) without a fraction,
// others in the shortest round-trip decimal form, never with an exponent.
// A whole number beyond the script's whole numbers (2^63 - 1 and past) ends
// in ".0", so that the script reads it as the real it is.
std::string zir_number(double value);

// The shortest round-trip decimal text of `value` appended to `out`, never
// with an exponent, with ".0" after a whole number beyond 2^63 - 1.
void append_zir_real(std::string& out, double value);

}  // namespace zir::toolserver
