#pragma once
// The handlers of the trading family, one group per file beside the table:
//   signal_shift.cpp    REF, CROSS, IIF
//   signal_latches.cpp  FLIP, EXREM, EXREMSPAN
//   bars_since.cpp      BARSSINCE, BARSSINCECOMPARE
//   value_when.cpp      VALUEWHEN, LASTVALUE
//   equity.cpp          EQUITY
//   options.cpp         SETOPTION, GETOPTION (the option table)
//   run_settings.cpp    SETTRADEDELAYS, SETBACKTESTMODE,
//                       ENABLEROTATIONALTRADING, SETSTOPPRECEDENCE
//   apply_stop.cpp      APPLYSTOP
//   position_size.cpp   SETPOSITIONSIZE
//
// Arguments, rows of a batch and element types follow
// zir/functions/conventions.h. The signal kernels read every bar as a double
// (NaN counts as true) and walk each row of a batch on its own. Argument
// problems are refused with InterpreterError::invalid_args under the labels
// below; state problems are Runtime errors; failing array operations pass on
// as the array library's errors. Nothing in the run changes before every
// check has passed.
//
// Labels: "REF", "CROSS", "IIF", "FLIP", "EXREM", "EXREMSPAN", "BarsSince",
// "BarsSinceCompare", "ValueWhen", "LASTVALUE", "Equity", "SETOPTION",
// "GETOPTION", "SetTradeDelays", "SetBacktestMode", "EnableRotationalTrading",
// "SetStopPrecedence", "ApplyStop", "SetPositionSize".
#include <span>

#include "zir/context/call_context.h"
#include "zir/value/value.h"

namespace zir::trading {

// Signals.
Value handle_ref(CallContext& call, std::span<const Value> arguments);
Value handle_cross(CallContext& call, std::span<const Value> arguments);
// CROSS both ways (SwappedPairHandler): Cross(a, b) and Cross(b, a).
bool cross_both_ways(std::span<const Value> arguments, Value& result, Value& swapped);
Value handle_iif(CallContext& call, std::span<const Value> arguments);
Value handle_flip(CallContext& call, std::span<const Value> arguments);
Value handle_exrem(CallContext& call, std::span<const Value> arguments);
Value handle_exrem_span(CallContext& call, std::span<const Value> arguments);
Value handle_bars_since(CallContext& call, std::span<const Value> arguments);
Value handle_bars_since_compare(CallContext& call, std::span<const Value> arguments);
Value handle_value_when(CallContext& call, std::span<const Value> arguments);
Value handle_last_value(CallContext& call, std::span<const Value> arguments);
Value handle_equity(CallContext& call, std::span<const Value> arguments);

// Run settings.
Value handle_set_option(CallContext& call, std::span<const Value> arguments);
Value handle_get_option(CallContext& call, std::span<const Value> arguments);
Value handle_set_trade_delays(CallContext& call, std::span<const Value> arguments);
Value handle_set_backtest_mode(CallContext& call, std::span<const Value> arguments);
Value handle_enable_rotational_trading(CallContext& call, std::span<const Value> arguments);
Value handle_set_stop_precedence(CallContext& call, std::span<const Value> arguments);
Value handle_apply_stop(CallContext& call, std::span<const Value> arguments);
Value handle_set_position_size(CallContext& call, std::span<const Value> arguments);

}  // namespace zir::trading
