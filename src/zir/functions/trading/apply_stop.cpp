// APPLYSTOP: one more automatic stop for the run's signals.
#include <cmath>
#include <cstdint>

#include "zir/context/data_side.h"
#include "zir/context/signals_and_trace.h"
#include "zir/functions/conventions.h"
#include "zir/functions/trading/trading_handlers.h"

namespace zir::trading {
namespace stop_detail {

// The script's mode number for a stop type: 0 disables; for the n-bar stop
// 1 counts bars, for the others 1 is a percentage; 2 points, 3 risk.
StopMode stop_mode(StopType type, std::int64_t mode) {
  switch (mode) {
    case 0: return StopMode::StopModeDisable;
    case 1: return type == StopType::StopTypeNBar ? StopMode::StopModeBars : StopMode::StopModePercent;
    case 2: return StopMode::StopModePoint;
    default: return StopMode::StopModeRisk;
  }
}

// An Integer as it is, a finite Double truncated toward zero, anything else
// (or nothing) the fallback.
std::int64_t bar_number(std::span<const Value> arguments, std::size_t position, std::int64_t fallback) {
  if (position >= arguments.size()) return fallback;
  if (const std::optional<std::int64_t> integer = integer_argument(arguments[position])) return *integer;
  if (const double* number = arguments[position].get_if<double>())
    if (std::isfinite(*number)) return element_from_f64<std::int64_t>(*number);
  return fallback;
}

}  // namespace stop_detail

Value handle_apply_stop(CallContext& call, std::span<const Value> arguments) {
  if (arguments.size() < 3) refuse_arguments("ApplyStop", "Expected at least (type, mode, amount)");
  const std::optional<std::int64_t> type_code = whole_number_argument(arguments[0], "ApplyStop", "stop type");
  if (!type_code) refuse_arguments("ApplyStop", "Stop type must be integer");
  if (*type_code < 0 || *type_code > 3) refuse_arguments("ApplyStop", "Invalid stop type");
  const std::optional<std::int64_t> mode_code = whole_number_argument(arguments[1], "ApplyStop", "stop mode");
  if (!mode_code) refuse_arguments("ApplyStop", "Stop mode must be integer");
  if (*mode_code < 0 || *mode_code > 3) refuse_arguments("ApplyStop", "Invalid stop mode");

  ExitAtStop exit_at_stop = ExitAtStop::CheckHLAndExitIntradayTrade;
  if (arguments.size() > 3) {
    if (const std::optional<std::int64_t> exit = whole_number_argument(arguments[3], "ApplyStop", "exit_at_stop")) {
      if (*exit < 0 || *exit > 2) refuse_arguments("ApplyStop", "Invalid exit_at_stop value");
      exit_at_stop = static_cast<ExitAtStop>(*exit);
    } else if (arguments[3].is(ValueKind::Array)) {
      // No stop exits by a per-bar rule; an array here is a refused number
      // spread over the bars by the call's retry, which must not come back
      // as the default.
      refuse_arguments("ApplyStop", "Invalid exit_at_stop value");
    }
  }
  bool volatile_ = false;
  if (arguments.size() > 4) {
    if (const bool* flag = arguments[4].get_if<bool>()) volatile_ = *flag;
    if (const std::optional<std::int64_t> integer = integer_argument(arguments[4])) volatile_ = *integer != 0;
  }
  const auto type = static_cast<StopType>(*type_code);
  call.signals().apply_stop(call.data().current_data().get(), type, stop_detail::stop_mode(type, *mode_code),
                            arguments[2], exit_at_stop, volatile_, stop_detail::bar_number(arguments, 5, 0),
                            stop_detail::bar_number(arguments, 6, 0), stop_detail::bar_number(arguments, 7, -1));
  return Value(1);
}

}  // namespace zir::trading
