/*
 * Turns the options a script has set into the settings of a backtest run, and checks their ranges.
 * Reading and checking are separate steps: from_context fills a BacktestSettings, keeping the
 * default of each option that yields no value, and does not call validate, so out-of-range numbers
 * stay in the struct until validate throws on them. The mode has its own reader, which can also be
 * called alone. Both readers share one table of prehashed option names.
 */
#include "zir/backtest/backtest_settings.h"

#include <cmath>
#include <string>
#include <variant>

#include "zir/records/opportunity_levels.h"
#include "zir/capital/option_reading.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/value/value_text.h"

namespace zir {

namespace {

// The options every backtest reads, each name hashed once for every run.
struct OptionNames {
  PrehashedName backtest_mode{"__backtest_mode"};
  PrehashedName rotational_trading{"__rotational_trading"};
  PrehashedName initial_equity{"InitialEquity"};
  PrehashedName max_open_positions{"MaxOpenPositions"};
  PrehashedName max_open_long{"MaxOpenLong"};
  PrehashedName max_open_short{"MaxOpenShort"};
  PrehashedName same_symbol_reentry_delay_bars{"SameSymbolReentryDelayBars"};
  PrehashedName use_prev_bar_equity_for_pos_sizing{"UsePrevBarEquityForPosSizing"};
  PrehashedName separate_long_short_rank{"SeparateLongShortRank"};
  PrehashedName account_margin{"AccountMargin"};
  PrehashedName commission_mode{"CommissionMode"};
  PrehashedName commission_amount{"CommissionAmount"};
  PrehashedName margin_rate{"MarginRate"};
  PrehashedName interest_rate{"InterestRate"};
  PrehashedName max_daily_loss_percent{"MaxDailyLossPercent"};
  PrehashedName short_borrow_rate{"ShortBorrowRate"};
  PrehashedName short_margin{"ShortMargin"};
  PrehashedName long_maintenance_margin{"LongMaintenanceMargin"};
  PrehashedName short_maintenance_margin{"ShortMaintenanceMargin"};
  PrehashedName position_size_multiplier{"PositionSizeMultiplier"};
  PrehashedName margin_deposit{"MarginDeposit"};
  PrehashedName opportunity_levels{"OpportunityLevels"};
};

// The table is built on the first call and then shared. Initialising a function-local static is
// thread-safe in C++, and the const reference keeps callers from changing it.
const OptionNames& option_names() {
  static const OptionNames names;
  return names;
}

}  // namespace

// Two options can set the mode, and the numeric code wins over the rotational flag. With neither
// usable the mode is Regular.
BacktestMode backtest_mode_from_options(const ZirContext& context) {
  const OptionNames& names = option_names();
  // The range test has to come before the cast to the enumeration. A code outside 0 to 5, such as
  // 7, is not an error; it is treated as if absent and the flag below decides.
  if (const std::optional<std::int64_t> code = read_integer_option(context, names.backtest_mode);
      code && *code >= 0 && *code <= 5) {
    return static_cast<BacktestMode>(*code);
  }
  if (const std::optional<bool> rotational = read_flag_option(context, names.rotational_trading)) {
    return *rotational ? BacktestMode::Rotational : BacktestMode::Regular;
  }
  return BacktestMode::Regular;
}

BacktestSettings BacktestSettings::from_context(const ZirContext& context) {
  const OptionNames& names = option_names();
  // Starts from the struct's defaults. Each value_or below names the same field it assigns, so a
  // reader that returns nothing leaves that default in place; a new option should follow the same
  // pattern.
  BacktestSettings s;
  s.initial_equity = read_real_option(context, names.initial_equity).value_or(s.initial_equity);
  s.max_positions = read_count_option(context, names.max_open_positions).value_or(s.max_positions);
  s.max_long = read_count_option(context, names.max_open_long).value_or(s.max_long);
  s.max_short = read_count_option(context, names.max_open_short).value_or(s.max_short);
  s.same_symbol_reentry_delay_bars =
      read_count_option(context, names.same_symbol_reentry_delay_bars).value_or(s.same_symbol_reentry_delay_bars);
  s.use_prev_bar_equity_for_pos_sizing = read_flag_option(context, names.use_prev_bar_equity_for_pos_sizing)
                                             .value_or(s.use_prev_bar_equity_for_pos_sizing);
  s.separate_long_short_rank =
      read_flag_option(context, names.separate_long_short_rank).value_or(s.separate_long_short_rank);
  s.account_margin = read_real_option(context, names.account_margin).value_or(s.account_margin);
  s.commission_mode = read_count_option(context, names.commission_mode).value_or(s.commission_mode);
  s.commission_amount = read_real_option(context, names.commission_amount).value_or(s.commission_amount);
  s.margin_rate = read_real_option(context, names.margin_rate).value_or(s.margin_rate);
  s.interest_rate = read_real_option(context, names.interest_rate).value_or(s.interest_rate);
  // Not a plain value_or, because a present but unusable limit must become 0 instead of falling
  // back to the default: -5 stores 0, 3 stores 3, and an absent option changes nothing.
  if (const std::optional<double> limit = read_real_option(context, names.max_daily_loss_percent)) {
    s.max_daily_loss_percent = *limit > 0 ? *limit : 0.0;  // a NaN or negative limit is off
  }
  // Uses the shared reader so that the mode stored here and the one callers get directly follow
  // the same precedence.
  s.mode = backtest_mode_from_options(context);
  s.short_borrow_rate = read_real_option(context, names.short_borrow_rate).value_or(s.short_borrow_rate);
  s.short_margin = read_real_option(context, names.short_margin).value_or(s.short_margin);
  s.long_maintenance_margin =
      read_real_option(context, names.long_maintenance_margin).value_or(s.long_maintenance_margin);
  s.short_maintenance_margin =
      read_real_option(context, names.short_maintenance_margin).value_or(s.short_maintenance_margin);
  s.position_size_multiplier =
      read_real_option(context, names.position_size_multiplier).value_or(s.position_size_multiplier);
  s.margin_deposit = read_real_option(context, names.margin_deposit).value_or(s.margin_deposit);

  std::string levels_text;
  // The option may be text or a single number. Numbers are written out as text, the integer 25 as
  // "25", so all forms go through one parser. A value of another type leaves levels_text empty.
  if (const Value* value = context.get_option(names.opportunity_levels)) {
    if (const std::string* text = value->get_if<std::string>()) {
      levels_text = *text;
    } else if (const double* number = value->get_if<double>()) {
      levels_text = plain_float_text(*number);
    } else if (const std::int64_t* integer = value->get_if<std::int64_t>()) {
      levels_text = std::to_string(*integer);
    }
  }
  // Empty text skips the parser and keeps the default levels.
  if (!levels_text.empty()) {
    auto parsed = parse_opportunity_levels(levels_text);
    // The parser returns a variant, and its levels are taken only when it holds the vector;
    // otherwise the defaults stay. Moving is fine because parsed is a local that is not used
    // again.
    if (auto* levels = std::get_if<std::vector<double>>(&parsed)) s.opportunity_levels = std::move(*levels);
  }
  return s;
}

// Throws at the first rule broken, so when several settings are out of range only the earliest in
// this order is reported. Each test negates the accepted condition, which makes the limits
// readable as the legal range.
void BacktestSettings::validate() const {
  auto fail = [](const char* message) { throw InterpreterError::runtime(message); };
  auto finite = [](double x) { return std::isfinite(x); };
  // 0 is refused and 100 accepted, so the percentage can be used as a nonzero divisor.
  if (!(finite(account_margin) && account_margin > 0 && account_margin <= 100)) {
    fail("AccountMargin must be finite and in (0, 100]");
  }
  if (!(finite(position_size_multiplier) && position_size_multiplier > 0)) {
    fail("PositionSizeMultiplier must be finite and positive");
  }
  // Both ends are legal here, unlike AccountMargin, which excludes 0.
  if (!(finite(long_maintenance_margin) && long_maintenance_margin >= 0 && long_maintenance_margin <= 100)) {
    fail("LongMaintenanceMargin must be in [0,100]");
  }
  // 0 is the off switch, and any other value must exceed 100: 130 passes, while 50 and 100 itself
  // are refused.
  if (!(finite(short_maintenance_margin) && (short_maintenance_margin == 0 || short_maintenance_margin > 100))) {
    fail("ShortMaintenanceMargin must be 0 (disabled) or greater than 100");
  }
  if (!(finite(short_borrow_rate) && short_borrow_rate >= 0)) fail("ShortBorrowRate must be finite and nonnegative");
  // There is no off value here, so 0 is refused along with everything else up to and including
  // 100; 150 passes.
  if (!(finite(short_margin) && short_margin > 100)) {
    fail("ShortMargin must be finite and greater than 100 (total collateral percent)");
  }
  if (!(finite(margin_rate) && margin_rate >= 0)) fail("MarginRate must be finite and nonnegative");
  if (!(finite(initial_equity) && initial_equity > 0)) fail("InitialEquity must be finite and positive");
  if (commission_mode < 1 || commission_mode > 3) {
    fail("CommissionMode must be 1 (fraction of traded value), 2 (amount per trade) or 3 (amount per unit)");
  }
  if (!(finite(commission_amount) && commission_amount >= 0)) fail("CommissionAmount must be finite and nonnegative");
  if (!(finite(interest_rate) && interest_rate >= 0)) fail("InterestRate must be finite and nonnegative");
  // Only finiteness is tested because both signs are legal. Going by the message, 500 is an amount
  // per contract and -10 means ten percent of notional.
  if (!finite(margin_deposit)) {
    fail("MarginDeposit must be finite: an amount per contract, or minus a percent of notional");
  }
}

}  // namespace zir
