// HOLD and PERCENTRANK: two windows over the bars of each row.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "zir/error/interpreter_error.h"
#include "zir/functions/array/array_handlers.h"
#include "zir/functions/math/number_casts.h"

namespace zir::builtins_array {
namespace hold_detail {

// A window length: an Integer above 0 or a Double of at least 1
// (truncated); nothing for anything else.
std::optional<std::int64_t> positive_bars(const Value& value) {
  if (const auto* integer = value.get_if<std::int64_t>()) {
    if (*integer > 0) return *integer;
    return std::nullopt;
  }
  if (const auto* number = value.get_if<double>()) {
    if (*number >= 1.0) return truncate_to_i64(*number);
  }
  return std::nullopt;
}

bool truthy(double x) { return x < 0 || x > 0; }

}  // namespace hold_detail

Value handle_hold(CallContext&, Arguments arguments) {
  if (arguments.size() != 2 || !arguments[0].is(ValueKind::Array)) {
    throw InterpreterError::invalid_args("HOLD", "Expected (Array, periods)");
  }
  const std::optional<std::int64_t> periods = hold_detail::positive_bars(arguments[1]);
  if (!periods) throw InterpreterError::invalid_args("HOLD", "Expected (Array, positive number of bars)");
  const std::int64_t window = *periods;
  // 1 on every true bar and the window - 1 bars after it; a true bar inside
  // a running window starts it again.
  return Value(
      map_1d_or_2d(*arguments[0].get_if<Array>(), [window](std::span<const double> row, std::span<double> out) {
        std::int64_t left = 0;
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (hold_detail::truthy(row[i])) left = window;
          if (left > 0) {
            out[i] = 1.0;
            --left;
          } else {
            out[i] = 0.0;
          }
        }
      }));
}

Value handle_percent_rank(CallContext&, Arguments arguments) {
  if (arguments.size() != 2 || !arguments[0].is(ValueKind::Array)) {
    throw InterpreterError::invalid_args("PERCENTRANK", "Expected (Array, range)");
  }
  const std::optional<std::int64_t> periods = hold_detail::positive_bars(arguments[1]);
  if (!periods) throw InterpreterError::invalid_args("PERCENTRANK", "Expected (Array, positive number of bars)");
  const auto range = static_cast<std::uint64_t>(*periods);
  const double divisor = static_cast<double>(range);
  // The share of the `range` bars before each bar (not the bar itself) that
  // are strictly below it; nulls never count but the divisor stays `range`.
  return Value(
      map_1d_or_2d(*arguments[0].get_if<Array>(), [range, divisor](std::span<const double> row, std::span<double> out) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t i = 0; i < row.size(); ++i) {
          const double x = row[i];
          if (i < range || std::isnan(x)) {
            out[i] = nan;
            continue;
          }
          std::uint64_t below = 0;
          for (std::size_t j = i - range; j < i; ++j) below += row[j] < x ? 1 : 0;
          out[i] = static_cast<double>(below) * 100.0 / divisor;
        }
      }));
}

}  // namespace zir::builtins_array
