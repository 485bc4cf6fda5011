#pragma once
// The capital sizing settings a script's options define: starting capital,
// leverage, futures collateral, position-size multiplier, commission and
// position limits. Read by the minimum-capital estimate and the sizing probe.
//
// JSON form (record codec): an object with the ten field names as keys, in
// declared order; the integer fields are non-negative integers.
//
// Errors: from_context throws InterpreterError (Runtime) from the shared
// whole-number reader (option_reading.h) for a count given as a fractional
// or negative number; values are otherwise taken as given, unchecked.
#include <cstdint>

#include "common/codec/record.h"

namespace zir {

class ZirContext;

struct CapitalSizingSettings {
  double initial_equity = 100000;
  double account_margin = 100;  // percent of a long stock-like position held as collateral
  double short_margin = 200;    // collateral of a short stock-like position, percent of its value, proceeds included
  double margin_deposit = 0;    // futures: > 0 per contract, < 0 minus a percent of notional, 0 not set
  double position_size_multiplier = 1;
  std::uint64_t commission_mode = 2;
  double commission_amount = 0;
  std::uint64_t max_open_positions = 0;  // 0 = no limit
  std::uint64_t max_open_long = 0;
  std::uint64_t max_open_short = 0;

  // Options "InitialEquity", "AccountMargin", "ShortMargin", "MarginDeposit",
  // "PositionSizeMultiplier", "CommissionMode", "CommissionAmount",
  // "MaxOpenPositions", "MaxOpenLong", "MaxOpenShort"; an absent option or
  // one of another kind keeps the default.
  static CapitalSizingSettings from_context(const ZirContext& context);

  QUENLOR_RECORD(CapitalSizingSettings,
                 QUENLOR_FIELD(initial_equity, "initial_equity"),
                 QUENLOR_FIELD(account_margin, "account_margin"),
                 QUENLOR_FIELD(short_margin, "short_margin"),
                 QUENLOR_FIELD(margin_deposit, "margin_deposit"),
                 QUENLOR_FIELD(position_size_multiplier, "position_size_multiplier"),
                 QUENLOR_FIELD(commission_mode, "commission_mode"),
                 QUENLOR_FIELD(commission_amount, "commission_amount"),
                 QUENLOR_FIELD(max_open_positions, "max_open_positions"),
                 QUENLOR_FIELD(max_open_long, "max_open_long"),
                 QUENLOR_FIELD(max_open_short, "max_open_short"))
  bool operator==(const CapitalSizingSettings&) const = default;
};

}  // namespace zir
