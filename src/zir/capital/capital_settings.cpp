/*
 * Builds the sizing settings by starting from the struct's defaults and replacing each field whose
 * script option can be read.
 */
#include "zir/capital/capital_settings.h"

#include "zir/capital/option_reading.h"

namespace zir {

CapitalSizingSettings CapitalSizingSettings::from_context(const ZirContext& context) {
  CapitalSizingSettings out;
  // value_or hands back the field's current value, so the defaults live in the header alone:
  // without "ShortMargin" the field stays 200, with 150 it becomes 150.
  out.initial_equity = read_real_option(context, "InitialEquity").value_or(out.initial_equity);
  out.account_margin = read_real_option(context, "AccountMargin").value_or(out.account_margin);
  out.short_margin = read_real_option(context, "ShortMargin").value_or(out.short_margin);
  out.margin_deposit = read_real_option(context, "MarginDeposit").value_or(out.margin_deposit);
  out.position_size_multiplier =
      read_real_option(context, "PositionSizeMultiplier").value_or(out.position_size_multiplier);
  // Counts go through the whole-number reader, whose error for a fractional or negative number
  // leaves from_context without a result.
  out.commission_mode = read_count_option(context, "CommissionMode").value_or(out.commission_mode);
  out.commission_amount = read_real_option(context, "CommissionAmount").value_or(out.commission_amount);
  out.max_open_positions = read_count_option(context, "MaxOpenPositions").value_or(out.max_open_positions);
  out.max_open_long = read_count_option(context, "MaxOpenLong").value_or(out.max_open_long);
  out.max_open_short = read_count_option(context, "MaxOpenShort").value_or(out.max_open_short);
  return out;
}

}  // namespace zir
