// SETTRADEDELAYS, SETBACKTESTMODE, ENABLEROTATIONALTRADING and
// SETSTOPPRECEDENCE: when signals trade, the backtest mode and the order in
// which stops are tested.
#include <cstdint>

#include "zir/context/signals_and_trace.h"
#include "zir/functions/conventions.h"
#include "zir/functions/trading/trading_handlers.h"

namespace zir::trading {

// The delays are gathered in a local set and handed to the signals only once all four have passed,
// so a refused call leaves the earlier delays in force. Zero is accepted.
Value handle_set_trade_delays(CallContext& call, std::span<const Value> arguments) {
  if (arguments.size() != 4) refuse_arguments("SetTradeDelays", "Expected (buydelay, selldelay, shortdelay, coverdelay)");
  TradeDelays delays{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The names follow the argument order, and the same index places the delay in the set: at i =
    // 2 the third argument is reported as "short delay" and stored in delays[2].
    static constexpr std::string_view kNames[] = {"buy delay", "sell delay", "short delay", "cover delay"};
    const std::optional<std::int64_t> delay = whole_number_argument(arguments[i], "SetTradeDelays", kNames[i]);
    if (!delay) refuse_arguments("SetTradeDelays", "All arguments must be integers");
    delays[i] = *delay;
  }
  // A negative delay would trade a signal on a bar before it: look-ahead.
  for (const std::int64_t delay : delays)
    if (delay < 0) refuse_arguments("SetTradeDelays", "Delays must not be negative (a negative delay trades before the signal)");
  call.signals().set_trade_delays(delays);
  return Value(0);
}

Value handle_set_backtest_mode(CallContext& call, std::span<const Value> arguments) {
  if (arguments.size() != 1) refuse_arguments("SetBacktestMode", "Expected a single integer mode argument");
  const std::optional<std::int64_t> mode = whole_number_argument(arguments[0], "SetBacktestMode", "mode");
  // The empty result is tested first, since the range test reads through it. Both ends, 0 and 5,
  // are accepted.
  if (!mode || *mode < 0 || *mode > 5)
    refuse_arguments("SetBacktestMode", "Mode must be an integer constant between backtestRegular and backtestRotational");
  call.set_option("__backtest_mode", Value(*mode));
  // Written for every mode, not just 5, so that a call with mode 2 after EnableRotationalTrading
  // turns the flag off again.
  call.set_option("__rotational_trading", Value(*mode == 5));
  return Value(0);
}

// Leaves the same two options as SetBacktestMode(5), so whichever of the two calls runs last
// decides. The 5 here must stay equal to the one compared there.
Value handle_enable_rotational_trading(CallContext& call, std::span<const Value> arguments) {
  if (!arguments.empty()) refuse_arguments("EnableRotationalTrading", "Expected no arguments");
  call.set_option("__rotational_trading", Value(true));
  call.set_option("__backtest_mode", Value(5));
  return Value(0);
}

// The position in the stored tuple is the precedence: (2, 0, 1, 3) is kept in just that order, and
// a type given twice is kept twice.
Value handle_set_stop_precedence(CallContext& call, std::span<const Value> arguments) {
  if (arguments.size() != 4) refuse_arguments("SetStopPrecedence", "Expected (type1, type2, type3, type4)");
  Tuple order;
  order.reserve(4);
  for (const Value& argument : arguments) {
    const std::optional<std::int64_t> type = whole_number_argument(argument, "SetStopPrecedence", "stop type");
    if (!type) refuse_arguments("SetStopPrecedence", "All arguments must be integers");
    if (*type < 0 || *type > 3) refuse_arguments("SetStopPrecedence", "Invalid stop type");
    order.emplace_back(*type);
  }
  // Reached only when all four types have passed, so a refused call leaves the earlier order in
  // place.
  call.set_option("__stop_precedence", Value(std::move(order)));
  return Value(0);
}

}  // namespace zir::trading
