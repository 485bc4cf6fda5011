// FLIP, EXREM and EXREMSPAN: signals latched on and off, and repeated
// signals removed. One state per row, one pass over its bars.
#include <cstdint>
#include <limits>

#include "zir/functions/conventions.h"
#include "zir/functions/trading/trading_handlers.h"

namespace zir::trading {
namespace latch_detail {

// The two arrays of a (set, reset) signal function, checked and read as
// doubles.
struct SignalPair {
  F64Elements set;
  F64Elements reset;
};

SignalPair signal_pair(std::span<const Value> arguments, std::string_view label) {
  const Array* a = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  const Array* b = arguments.size() == 2 ? array_argument(arguments[1]) : nullptr;
  if (a == nullptr || b == nullptr) refuse_arguments(label, "Expected (Array, Array)");
  require_same_dimensions(*a, *b, label);
  return {F64Elements(*a), F64Elements(*b)};
}

}  // namespace latch_detail

Value handle_flip(CallContext&, std::span<const Value> arguments) {
  const latch_detail::SignalPair pair = latch_detail::signal_pair(arguments, "FLIP");
  const SeriesRows rows = SeriesRows::of(pair.set.array().shape());
  return Value(build_rows<std::uint8_t>(pair.set.array().shape(), [&](std::size_t r, std::span<std::uint8_t> out) {
    const std::span<const double> set = row_of(pair.set.values(), rows, r);
    const std::span<const double> reset = row_of(pair.reset.values(), rows, r);
    bool on = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (bar_is_true(reset[i])) {
        on = false;  // a reset on the bar of a set wins
      } else if (bar_is_true(set[i])) {
        on = true;
      }
      out[i] = on ? 1 : 0;
    }
  }));
}

Value handle_exrem(CallContext&, std::span<const Value> arguments) {
  const latch_detail::SignalPair pair = latch_detail::signal_pair(arguments, "EXREM");
  const SeriesRows rows = SeriesRows::of(pair.set.array().shape());
  return Value(build_rows<std::uint8_t>(pair.set.array().shape(), [&](std::size_t r, std::span<std::uint8_t> out) {
    const std::span<const double> signal = row_of(pair.set.values(), rows, r);
    const std::span<const double> reset = row_of(pair.reset.values(), rows, r);
    bool active = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = 0;
      if (bar_is_true(signal[i]) && !active) {
        out[i] = 1;
        active = true;
      }
      // A reset on the bar of a passed signal re-arms for the next bar.
      if (bar_is_true(reset[i])) active = false;
    }
  }));
}

Value handle_exrem_span(CallContext&, std::span<const Value> arguments) {
  const Array* signal = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  const std::optional<std::int64_t> span =
      arguments.size() == 2 ? whole_number_argument(arguments[1], "EXREMSPAN", "span") : std::nullopt;
  if (signal == nullptr || !span) refuse_arguments("EXREMSPAN", "Expected (Array, Integer)");
  const F64Elements values(*signal);
  const SeriesRows rows = SeriesRows::of(signal->shape());
  // The span as an unsigned count: a negative one is longer than any
  // series, so every signal after the first is removed.
  const auto bars = static_cast<std::uint64_t>(*span);
  return Value(build_rows<std::uint8_t>(signal->shape(), [&](std::size_t r, std::span<std::uint8_t> out) {
    const std::span<const double> a = row_of(values.values(), rows, r);
    bool active = false;
    std::uint64_t counter = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = 0;
      if (bar_is_true(a[i]) && !active) {
        out[i] = 1;
        active = true;
        counter = 0;
      } else if (active) {
        // The bars after a signal are removed while the counter is below
        // the span; the bar right after it always is.
        ++counter;
        active = counter < bars;
      }
    }
  }));
}

}  // namespace zir::trading
