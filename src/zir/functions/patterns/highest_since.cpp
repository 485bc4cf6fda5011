// HIGHEST, LOWEST and their ...BARS forms (the extreme since the first bar),
// and the ...SINCE and ...SINCEBARS forms (the extreme since the n-th most
// recent bar on which a condition held).
#include <cstdint>
#include <vector>

#include "zir/functions/conventions.h"
#include "zir/functions/patterns/extreme_tracker.h"
#include "zir/functions/patterns/patterns_handlers.h"

namespace zir::patterns {
namespace since_extreme_detail {

// The extreme of bars 0 .. i for every bar; the array must hold doubles.
template <Direction kDirection>
Array cumulative_values(std::span<const Value> arguments, std::string_view label) {
  const Array* values = arguments.size() == 1 ? array_argument(arguments[0]) : nullptr;
  if (values == nullptr) refuse_arguments(label, "Expected (Array)");
  const std::span<const double> all = values->values<double>();
  const SeriesRows rows = SeriesRows::of(values->shape());
  return build_rows<double>(values->shape(), [&](std::size_t r, std::span<double> out) {
    const std::span<const double> v = row_of(all, rows, r);
    double extreme = ExtremeTracker<kDirection, Tie::KeepsOldest>::empty_value();
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Only a strictly better value replaces the running one (NaN never is).
      if (kDirection == Direction::Highest ? v[i] > extreme : v[i] < extreme) extreme = v[i];
      out[i] = extreme;
    }
  });
}

// The bars since the most recent bar holding the extreme of bars 0 .. i.
template <Direction kDirection>
Array cumulative_bars(std::span<const Value> arguments, std::string_view label) {
  const Array* values = arguments.size() == 1 ? array_argument(arguments[0]) : nullptr;
  if (values == nullptr) refuse_arguments(label, "Expected (Array)");
  const std::span<const double> all = values->values<double>();
  const SeriesRows rows = SeriesRows::of(values->shape());
  return build_rows<std::int64_t>(values->shape(), [&](std::size_t r, std::span<std::int64_t> out) {
    const std::span<const double> v = row_of(all, rows, r);
    double extreme = ExtremeTracker<kDirection, Tie::KeepsOldest>::empty_value();
    bool found = false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double x = v[i];
      // An equal value moves the bar to the newest one holding it.
      if (kDirection == Direction::Highest ? x >= extreme : x <= extreme) {
        extreme = x;
        at = i;
        found = true;
      }
      out[i] = found ? static_cast<std::int64_t>(i - at) : 0;
    }
  });
}

// The checked arguments of the since forms: condition, values and n.
struct SinceArguments {
  const Array* condition = nullptr;
  const Array* values = nullptr;
  std::uint64_t nth = 1;
};

SinceArguments since_arguments(std::span<const Value> arguments, std::string_view label) {
  SinceArguments out;
  std::optional<std::int64_t> nth = 1;
  if (arguments.size() == 2 || arguments.size() == 3) {
    out.condition = array_argument(arguments[0]);
    out.values = array_argument(arguments[1]);
    if (arguments.size() == 3) nth = whole_number_argument(arguments[2], label, "n");
  }
  if (out.condition == nullptr || out.values == nullptr || !nth)
    refuse_arguments(label, "Expected (Array, Array) or (Array, Array, Integer)");
  // There is no 0-th or negative most recent event.
  if (*nth < 1) refuse_arguments(label, "n must be at least 1");
  out.nth = static_cast<std::uint64_t>(*nth);
  // Every bar of the values needs a condition bar (extra ones are ignored
  // for a single series; a batch pairs rows one to one).
  const SeriesRows value_rows = SeriesRows::of(out.values->shape());
  const std::size_t have = out.condition->element_count();
  if (value_rows.batch ? have != value_rows.elements() : have < value_rows.elements())
    refuse_arguments(label, "Condition array must have a bar for every bar of the values");
  return out;
}

// For every bar: out(i, bar of the extreme since the anchor, or kNone).
template <Direction kDirection, Tie kTie, class Out>
void since_row(std::span<const double> condition, std::span<const double> values, std::uint64_t nth,
               std::vector<std::size_t>& events, Out&& out) {
  ExtremeTracker<kDirection, kTie> tracker(values);
  events.clear();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (bar_is_true(condition[i])) events.push_back(i);
    tracker.push(i);
    // The n-th most recent event; the first one while there are fewer; bar
    // 0 before any.
    const std::size_t k = events.size();
    const std::size_t anchor = k == 0 ? 0 : (k >= nth ? events[k - nth] : events[0]);
    out(i, tracker.extreme_since(anchor));
  }
}

template <Direction kDirection>
Array since_values(std::span<const Value> arguments, std::string_view label) {
  const SinceArguments checked = since_arguments(arguments, label);
  const F64Elements condition(*checked.condition);
  const F64Elements values(*checked.values);
  const SeriesRows rows = SeriesRows::of(checked.values->shape());
  using Tracker = ExtremeTracker<kDirection, Tie::KeepsOldest>;
  std::vector<std::size_t> events;
  return visit_element_type(checked.values->dtype(), label, "Unsupported data type", [&](auto zero) {
    using T = decltype(zero);
    return build_rows<T>(checked.values->shape(), [&](std::size_t r, std::span<T> out) {
      const std::span<const double> v = row_of(values.values(), rows, r);
      since_row<kDirection, Tie::KeepsOldest>(row_of(condition.values(), rows, r), v, checked.nth, events,
                                              [&](std::size_t i, std::size_t at) {
                                                out[i] = element_from_f64<T>(at == Tracker::kNone ? Tracker::empty_value()
                                                                                                  : v[at]);
                                              });
    });
  });
}

template <Direction kDirection>
Array since_bars(std::span<const Value> arguments, std::string_view label) {
  const SinceArguments checked = since_arguments(arguments, label);
  const F64Elements condition(*checked.condition);
  const F64Elements values(*checked.values);
  const SeriesRows rows = SeriesRows::of(checked.values->shape());
  using Tracker = ExtremeTracker<kDirection, Tie::KeepsNewest>;
  std::vector<std::size_t> events;
  return build_rows<std::int64_t>(checked.values->shape(), [&](std::size_t r, std::span<std::int64_t> out) {
    since_row<kDirection, Tie::KeepsNewest>(row_of(condition.values(), rows, r), row_of(values.values(), rows, r),
                                            checked.nth, events, [&](std::size_t i, std::size_t at) {
                                              out[i] = at == Tracker::kNone ? 0 : static_cast<std::int64_t>(i - at);
                                            });
  });
}

}  // namespace since_extreme_detail

Value handle_highest(CallContext&, std::span<const Value> arguments) {
  return Value(since_extreme_detail::cumulative_values<Direction::Highest>(arguments, "HIGHEST"));
}
Value handle_lowest(CallContext&, std::span<const Value> arguments) {
  return Value(since_extreme_detail::cumulative_values<Direction::Lowest>(arguments, "LOWEST"));
}
Value handle_highestbars(CallContext&, std::span<const Value> arguments) {
  return Value(since_extreme_detail::cumulative_bars<Direction::Highest>(arguments, "HIGHESTBARS"));
}
Value handle_lowestbars(CallContext&, std::span<const Value> arguments) {
  return Value(since_extreme_detail::cumulative_bars<Direction::Lowest>(arguments, "LOWESTBARS"));
}
Value handle_highestsince(CallContext&, std::span<const Value> arguments) {
  return Value(since_extreme_detail::since_values<Direction::Highest>(arguments, "HIGHESTSINCE"));
}
Value handle_lowestsince(CallContext&, std::span<const Value> arguments) {
  return Value(since_extreme_detail::since_values<Direction::Lowest>(arguments, "LOWESTSINCE"));
}
Value handle_highestsincebars(CallContext&, std::span<const Value> arguments) {
  return Value(since_extreme_detail::since_bars<Direction::Highest>(arguments, "HIGHESTSINCEBARS"));
}
Value handle_lowestsincebars(CallContext&, std::span<const Value> arguments) {
  return Value(since_extreme_detail::since_bars<Direction::Lowest>(arguments, "LOWESTSINCEBARS"));
}

}  // namespace zir::patterns
