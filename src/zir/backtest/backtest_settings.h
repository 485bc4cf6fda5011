#pragma once
// The run settings of one backtest, read once from the script's options
// (SetOption and the hidden run options) when the backtester is built and
// checked once before the first bar.
//
// Reading: each option accepts certain value kinds and falls back to its
// default otherwise; counts and codes go through the shared whole-number
// reader (capital/option_reading.h), so 10.0 reads as 10 and 3.5 is refused.
//
// Errors: from_context throws the whole-number reader's InterpreterError;
// validate() throws Runtime errors that name the option (texts at validate).
#include <cstdint>
#include <vector>

#include "zir/backtest/signal_records.h"

namespace zir {

class ZirContext;

struct BacktestSettings {
  std::uint64_t max_positions = 0;  // "MaxOpenPositions"; 0 = no limit
  std::uint64_t max_long = 0;       // "MaxOpenLong"
  std::uint64_t max_short = 0;      // "MaxOpenShort"
  std::uint64_t same_symbol_reentry_delay_bars = 0;  // "SameSymbolReentryDelayBars"
  bool use_prev_bar_equity_for_pos_sizing = false;   // "UsePrevBarEquityForPosSizing"
  bool separate_long_short_rank = false;             // "SeparateLongShortRank"
  double account_margin = 100;  // "AccountMargin": percent of a long paid from own capital
  double short_margin = 200;    // "ShortMargin": total collateral of a short, percent of its value
  double short_borrow_rate = 0;        // "ShortBorrowRate", annual percent
  double long_maintenance_margin = 0;  // "LongMaintenanceMargin", percent; 0 = off
  double short_maintenance_margin = 0; // "ShortMaintenanceMargin", percent; 0 = off
  double position_size_multiplier = 1; // "PositionSizeMultiplier" (stocks only)
  std::uint64_t commission_mode = 2;   // "CommissionMode"
  double commission_amount = 0;        // "CommissionAmount"
  double margin_deposit = 0;           // "MarginDeposit": futures collateral per contract
  BacktestMode mode = BacktestMode::Regular;  // "__backtest_mode", "__rotational_trading"
  double max_daily_loss_percent = 0;   // "MaxDailyLossPercent", at least 0 (NaN reads as 0)
  double initial_equity = 100000;      // "InitialEquity"
  double margin_rate = 0;              // "MarginRate", annual percent on the margin loan
  double interest_rate = 0;            // "InterestRate", annual percent on positive cash
  std::vector<double> opportunity_levels = {5, 10, 20};  // "OpportunityLevels"

  static BacktestSettings from_context(const ZirContext& context);

  // In this order:
  //   "AccountMargin must be finite and in (0, 100]"
  //   "PositionSizeMultiplier must be finite and positive"
  //   "LongMaintenanceMargin must be in [0,100]"
  //   "ShortMaintenanceMargin must be 0 (disabled) or greater than 100"
  //   "ShortBorrowRate must be finite and nonnegative"
  //   "ShortMargin must be finite and greater than 100 (total collateral percent)"
  //   "MarginRate must be finite and nonnegative"
  //   "InitialEquity must be finite and positive"
  //   "CommissionMode must be 1 (fraction of traded value), 2 (amount per trade) or 3 (amount per unit)"
  //   "CommissionAmount must be finite and nonnegative"
  //   "InterestRate must be finite and nonnegative"
  //   "MarginDeposit must be finite: an amount per contract, or minus a percent of notional"
  void validate() const;
};

// The backtest mode of a script's options: "__backtest_mode" when it holds a
// whole number 0 to 5; else Rotational when "__rotational_trading" is true,
// Regular when it is false; else Regular. Signal evaluation and the
// backtester choose by this one rule.
BacktestMode backtest_mode_from_options(const ZirContext& context);

}  // namespace zir
