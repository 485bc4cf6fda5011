// HHV, LLV, HHVBARS and LLVBARS: the extreme of a trailing window of bars,
// and how many bars ago it was, computed in one pass per row.
#include "zir/functions/patterns/window_extremes.h"

#include <algorithm>
#include <vector>

#include "zir/context/data_side.h"
#include "zir/functions/conventions.h"
#include "zir/functions/patterns/extreme_tracker.h"
#include "zir/functions/patterns/patterns_handlers.h"
#include "zir/functions/patterns/sliding_extremes.h"
#include "zir/ta/segmented_apply.h"

namespace zir::patterns {
namespace window_detail {

// Where the window of each bar may start at the earliest: the start of the
// bar's segment, or further back by the layout's look-back in days; 0
// without a layout.
class SegmentLimit {
 public:
  // One instance serves one row, since its segment position starts at 0 and never goes back.
  explicit SegmentLimit(const std::optional<ta::SegmentView>& view) : view_(view) {}

  // Bars must be asked for in ascending order, because the segment cursor only moves forward; over
  // a row it passes each start at most once.
  std::size_t at(std::size_t bar) {
    if (!view_) return 0;
    const std::span<const std::size_t> starts = view_->starts;
    bool moved = false;
    // A loop rather than a single step, because window_row skips this call for bars with a period
    // of 0, so several segment starts may have gone by. With starts 0, 5 and 9, a call for bar 10
    // straight after bar 3 moves from segment 0 to segment 2.
    while (segment_ + 1 < starts.size() && starts[segment_ + 1] <= bar) {
      ++segment_;
      moved = true;
    }
    // The limit changes only with the segment, so it is looked up once per move; bars of the first
    // segment keep the initial 0.
    if (moved) limit_ = starts[ta::span_first_segment(*view_, segment_)];
    return limit_;
  }

 private:
  std::optional<ta::SegmentView> view_;
  std::size_t segment_ = 0;
  std::size_t limit_ = 0;
};

// The periods of one row as i64, read from the period array by the cast
// rule (fractions toward zero, NaN 0, saturated), or the one period.
class RowPeriods {
 public:
  RowPeriods(const WindowPeriods& periods, const SeriesRows& value_rows, std::string_view label)
      : constant_(periods.constant) {
    // A fixed period applies to every row and bar, so there is no shape to check.
    if (periods.per_bar == nullptr) return;
    const SeriesRows rows = SeriesRows::of(periods.per_bar->shape());
    // The period array may have more rows or bars than the values, but not fewer, and both must be
    // batches or neither. This check is what keeps the subspan in row() within the array.
    if (rows.batch != value_rows.batch || rows.rows < value_rows.rows || rows.bars < value_rows.bars)
      refuse_arguments(label, "Period array must give a period for every bar");
    per_bar_ = periods.per_bar;
    rows_ = rows;
  }

  // Callers test this before calling row(), which dereferences per_bar_.
  bool constant() const noexcept { return per_bar_ == nullptr; }
  std::int64_t constant_period() const noexcept { return constant_; }

  // The periods of row r (valid until the next call).
  std::span<const std::int64_t> row(std::size_t r, std::size_t bars) {
    // One buffer is refilled for each row, which is why an earlier row's span must not be kept.
    buffer_.resize(bars);
    visit_element_type(per_bar_->dtype(), "", "Unsupported data type", [&](auto zero) {
      using T = decltype(zero);
      const std::span<const T> all = per_bar_->values<T>();
      // The stride is the period array's own row length, not that of the values: with 120 periods
      // per row and 100 bars of values, row 2 starts at element 240 and its last 20 periods are
      // ignored.
      const std::span<const T> row = all.subspan(r * rows_.bars, bars);
      for (std::size_t i = 0; i < bars; ++i) {
        if constexpr (std::is_floating_point_v<T>) {
          // A NaN or a fraction below one becomes 0 here, which window_start then treats as the
          // bar alone.
          buffer_[i] = element_from_f64<std::int64_t>(static_cast<double>(row[i]));
        } else {
          // Integers skip the detour through double, which could not hold every value beyond 2^53
          // exactly.
          buffer_[i] = static_cast<std::int64_t>(row[i]);
        }
      }
    });
    return buffer_;
  }

 private:
  std::int64_t constant_;
  const Array* per_bar_ = nullptr;
  SeriesRows rows_;
  std::vector<std::int64_t> buffer_;
};

// The first bar of the window of bar i before the segment limit; nothing
// for a period of 0 (the bar alone, no window).
inline std::optional<std::size_t> window_start(std::size_t i, std::int64_t period) {
  if (period == 0) return std::nullopt;
  // Comparing before subtracting keeps the unsigned result from wrapping. For bar 10, a period of
  // 3 gives start 8, while a period of 20 exceeds the 11 bars so far and falls through to 0.
  if (period > 0 && static_cast<std::uint64_t>(period) <= i + 1) return i + 1 - static_cast<std::size_t>(period);
  // A negative period also ends here and means every bar so far, up to the segment limit.
  return 0;
}

// One row: out(i, value at i, bar of the extreme or kNone, whether the bar
// stands alone).
template <Direction kDirection, Tie kTie, class Out>
void window_row(std::span<const double> values, RowPeriods& periods, std::size_t r,
                const std::optional<ta::SegmentView>& view, Out&& out) {
  using Tracker = ExtremeTracker<kDirection, kTie>;
  Tracker tracker(values);
  SegmentLimit limit(view);
  const std::size_t n = values.size();
  const auto step = [&](std::size_t i, std::int64_t period) {
    // The bar joins before the query because its window includes it, and it joins even when its
    // own period is 0, since later windows may reach back over it.
    tracker.push(i);
    const std::optional<std::size_t> start = window_start(i, period);
    if (!start) {
      out(i, Tracker::kNone, true);
      return;
    }
    // The later of the two starts wins, so a window never crosses the segment limit: at bar 12 a
    // period of 5 gives start 8, but a limit of 10 leaves bars 10 to 12. With a period per bar the
    // start may move backward, which the tracker handles by binary search.
    out(i, tracker.extreme_since(std::max(*start, limit.at(i))), false);
  };
  if (periods.constant()) {
    const std::int64_t period = periods.constant_period();
    for (std::size_t i = 0; i < n; ++i) step(i, period);
  } else {
    const std::span<const std::int64_t> row = periods.row(r, n);
    for (std::size_t i = 0; i < n; ++i) step(i, row[i]);
  }
}

std::optional<ta::SegmentView> view_of(const ta::SegmentLayout* layout, const SeriesRows& rows, std::size_t r) {
  // An empty view has two effects: SegmentLimit answers 0 for every bar, and plain_window may
  // choose the sliding pass.
  if (layout == nullptr) return std::nullopt;
  return layout->view_for_row(rows.batch, r, rows.bars);
}

// A fixed period of at least one bar over a row without segment limits
// takes the sliding pass (sliding_extremes.h); every other row the tracker.
bool plain_window(const RowPeriods& periods, const std::optional<ta::SegmentView>& view) {
  // The sliding pass advances by whole periods, so a period of 0 would never leave its first
  // block; negative periods need the tracker's meaning of every bar so far.
  return periods.constant() && periods.constant_period() >= 1 && !view;
}

// Extremes are found in double precision and converted back to the element type of the values,
// with the method chosen row by row.
template <Direction kDirection>
Array extreme_values(std::string_view label, const Array& values, const WindowPeriods& periods,
                     const ta::SegmentLayout* layout) {
  const SeriesRows rows = SeriesRows::of(values.shape());
  RowPeriods row_periods(periods, rows, label);
  const F64Elements doubles(values);
  using Tracker = ExtremeTracker<kDirection, Tie::KeepsOldest>;
  // Declared outside the row callback so that its storage is reused from row to row.
  std::vector<double> scratch;
  return visit_element_type(values.dtype(), label, "Unsupported data type", [&](auto zero) {
    using T = decltype(zero);
    return build_rows<T>(values.shape(), [&](std::size_t r, std::span<T> out) {
      const std::span<const double> v = row_of(doubles.values(), rows, r);
      const std::optional<ta::SegmentView> view = view_of(layout, rows, r);
      if (plain_window(row_periods, view)) {
        const auto period = static_cast<std::size_t>(row_periods.constant_period());
        // Only a double output can be written directly; other types go through scratch and are
        // converted afterwards.
        if constexpr (std::is_same_v<T, double>) {
          sliding_extreme_values<kDirection>(v, period, out);
        } else {
          scratch.resize(v.size());
          sliding_extreme_values<kDirection>(v, period, scratch);
          for (std::size_t i = 0; i < out.size(); ++i) out[i] = element_from_f64<T>(scratch[i]);
        }
        // Leaves this row's callback only; build_rows still goes on to the remaining rows.
        return;
      }
      window_row<kDirection, Tie::KeepsOldest>(v, row_periods, r, view,
                                               [&](std::size_t i, std::size_t at, bool alone) {
                                                 // A bar standing alone yields its own value, even
                                                 // NaN, whereas a window holding nothing but NaN
                                                 // yields the fold's starting infinity.
                                                 const double x = alone                   ? v[i]
                                                                  : at == Tracker::kNone ? Tracker::empty_value()
                                                                                         : v[at];
                                                 out[i] = element_from_f64<T>(x);
                                               });
    });
  });
}

// Same path as extreme_values, but the result is a bar count, so the output is i64 whatever the
// values' type. Keeping the newest of equal values makes the count go to the latest one: for 5, 7,
// 7 and a period of 3, HHVBARS gives 0 at the last bar, not 1.
template <Direction kDirection>
Array extreme_bars(std::string_view label, const Array& values, const WindowPeriods& periods,
                   const ta::SegmentLayout* layout) {
  const SeriesRows rows = SeriesRows::of(values.shape());
  RowPeriods row_periods(periods, rows, label);
  const F64Elements doubles(values);
  using Tracker = ExtremeTracker<kDirection, Tie::KeepsNewest>;
  return build_rows<std::int64_t>(values.shape(), [&](std::size_t r, std::span<std::int64_t> out) {
    const std::span<const double> v = row_of(doubles.values(), rows, r);
    const std::optional<ta::SegmentView> view = view_of(layout, rows, r);
    if (plain_window(row_periods, view)) {
      sliding_extreme_bars<kDirection>(v, static_cast<std::size_t>(row_periods.constant_period()), out);
      return;
    }
    window_row<kDirection, Tie::KeepsNewest>(
        v, row_periods, r, view, [&](std::size_t i, std::size_t at, bool alone) {
          // A count of 0 can therefore mean that the bar itself is the extreme, that its period is
          // 0, or that the window holds no number.
          out[i] = alone || at == Tracker::kNone ? 0 : static_cast<std::int64_t>(i - at);
        });
  });
}

// The checked arguments of the four handlers.
WindowPeriods window_arguments(std::span<const Value> arguments, std::string_view label, const Array*& values) {
  // A wrong argument count leaves values null, so it ends in the same refusal as a wrong type.
  values = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  WindowPeriods periods;
  if (values != nullptr) {
    // A number is tried first and leaves per_bar null, which is how RowPeriods recognises a fixed
    // period.
    if (const std::optional<std::int64_t> period = whole_number_argument(arguments[1], label, "period")) {
      periods.constant = *period;
      return periods;
    }
    periods.per_bar = array_argument(arguments[1]);
  }
  if (values == nullptr || periods.per_bar == nullptr) refuse_arguments(label, "Expected (Array, Number) or (Array, Array)");
  return periods;
}

// The result may be null, which view_of takes as no segment limits.
const ta::SegmentLayout* layout_of(CallContext& call) { return call.data().ta().segment_layout(); }

}  // namespace window_detail

// The four functions from here take the layout as a parameter instead of reading it from a call,
// and the label only names the function in errors.
Array hhv_with_layout(std::string_view label, const Array& values, const WindowPeriods& periods,
                      const ta::SegmentLayout* layout) {
  return window_detail::extreme_values<Direction::Highest>(label, values, periods, layout);
}
Array llv_with_layout(std::string_view label, const Array& values, const WindowPeriods& periods,
                      const ta::SegmentLayout* layout) {
  return window_detail::extreme_values<Direction::Lowest>(label, values, periods, layout);
}
Array hhvbars_with_layout(std::string_view label, const Array& values, const WindowPeriods& periods,
                          const ta::SegmentLayout* layout) {
  return window_detail::extreme_bars<Direction::Highest>(label, values, periods, layout);
}
Array llvbars_with_layout(std::string_view label, const Array& values, const WindowPeriods& periods,
                          const ta::SegmentLayout* layout) {
  return window_detail::extreme_bars<Direction::Lowest>(label, values, periods, layout);
}

// The handlers dereference values without a check because window_arguments refuses the call unless
// it has set it.
Value handle_hhv(CallContext& call, std::span<const Value> arguments) {
  const Array* values = nullptr;
  const WindowPeriods periods = window_detail::window_arguments(arguments, "HHV", values);
  return Value(hhv_with_layout("HHV", *values, periods, window_detail::layout_of(call)));
}

Value handle_llv(CallContext& call, std::span<const Value> arguments) {
  const Array* values = nullptr;
  const WindowPeriods periods = window_detail::window_arguments(arguments, "LLV", values);
  return Value(llv_with_layout("LLV", *values, periods, window_detail::layout_of(call)));
}

Value handle_hhvbars(CallContext& call, std::span<const Value> arguments) {
  const Array* values = nullptr;
  const WindowPeriods periods = window_detail::window_arguments(arguments, "HHVBARS", values);
  return Value(hhvbars_with_layout("HHVBARS", *values, periods, window_detail::layout_of(call)));
}

Value handle_llvbars(CallContext& call, std::span<const Value> arguments) {
  const Array* values = nullptr;
  const WindowPeriods periods = window_detail::window_arguments(arguments, "LLVBARS", values);
  return Value(llvbars_with_layout("LLVBARS", *values, periods, window_detail::layout_of(call)));
}

}  // namespace zir::patterns
