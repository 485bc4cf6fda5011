// GAPUP, GAPDOWN, INSIDE and OUTSIDE: each bar's high and low against the
// bar before. Strict comparisons, so equal prices never count, and NaN
// never does; bar 0 is always 0.
#include <cstdint>

#include "zir/context/data_side.h"
#include "zir/functions/conventions.h"
#include "zir/functions/patterns/patterns_handlers.h"

namespace zir::patterns {
namespace shape_detail {

enum class BarShape : std::uint8_t { GapUp, GapDown, Inside, Outside };

template <BarShape kShape>
bool holds(double high, double low, double previous_high, double previous_low) {
  switch (kShape) {
    case BarShape::GapUp: return low > previous_high;
    case BarShape::GapDown: return high < previous_low;
    case BarShape::Inside: return high < previous_high && low > previous_low;
    case BarShape::Outside: return high > previous_high && low < previous_low;
  }
  return false;
}

// The gaps take their shape from Low, inside and outside bars from High.
template <BarShape kShape>
Value classify(CallContext& call, std::span<const Value> arguments, std::string_view label) {
  if (!arguments.empty()) refuse_arguments(label, "Expected no arguments");
  // The bars' own prices, not a script's reassignment of High or Low.
  const BarColumns& bars = call.data().require_data("No current ticker selected");
  const Array& high = bars.high;
  const Array& low = bars.low;
  constexpr bool kByLow = kShape == BarShape::GapUp || kShape == BarShape::GapDown;
  const Array& shaping = kByLow ? low : high;
  const Array& other = kByLow ? high : low;
  const SeriesRows rows = SeriesRows::of(shaping.shape());
  const std::size_t have = other.element_count();
  if (rows.batch ? have != rows.elements() : have < rows.elements())
    throw InterpreterError::runtime("High and Low must have a value for every bar");
  const std::span<const double> highs = high.values<double>();
  const std::span<const double> lows = low.values<double>();
  return Value(build_rows<std::int64_t>(shaping.shape(), [&](std::size_t r, std::span<std::int64_t> out) {
    const std::span<const double> h = highs.subspan(r * rows.bars, rows.bars);
    const std::span<const double> l = lows.subspan(r * rows.bars, rows.bars);
    if (!out.empty()) out[0] = 0;
    for (std::size_t i = 1; i < out.size(); ++i) out[i] = holds<kShape>(h[i], l[i], h[i - 1], l[i - 1]) ? 1 : 0;
  }));
}

}  // namespace shape_detail

Value handle_gapup(CallContext& call, std::span<const Value> arguments) {
  return shape_detail::classify<shape_detail::BarShape::GapUp>(call, arguments, "GAPUP");
}
Value handle_gapdown(CallContext& call, std::span<const Value> arguments) {
  return shape_detail::classify<shape_detail::BarShape::GapDown>(call, arguments, "GAPDOWN");
}
Value handle_inside(CallContext& call, std::span<const Value> arguments) {
  return shape_detail::classify<shape_detail::BarShape::Inside>(call, arguments, "INSIDE");
}
Value handle_outside(CallContext& call, std::span<const Value> arguments) {
  return shape_detail::classify<shape_detail::BarShape::Outside>(call, arguments, "OUTSIDE");
}

}  // namespace zir::patterns
