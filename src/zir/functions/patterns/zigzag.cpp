// ZIG, PEAK, TROUGH, PEAKBARS and TROUGHBARS: the zig-zag line, and the
// value of (or bars since) its n-th most recent peak or trough.
#include "zir/functions/patterns/zigzag.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "zir/functions/conventions.h"
#include "zir/functions/patterns/patterns_handlers.h"

namespace zir::patterns {

namespace {

// The marks of a series whose first and last bars hold numbers, into
// `marks` (all 0 on entry).
void mark_pivots(std::span<const double> v, double change, std::span<double> marks) {
  const std::size_t n = v.size();
  const double up = 1.0 + change / 100.0;
  const double down = 1.0 - change / 100.0;

  // The direction of the first move decides what bar 0 is.
  struct Point {
    double value;
    std::size_t bar;
  };
  Point high{v[0], 0};
  Point low{v[0], 0};
  bool decided = false;
  for (std::size_t i = 1; i < n && !decided; ++i) {
    if (v[i] / low.value >= up) {
      marks[0] = low.bar == 0 ? 1.0 : -1.0;
      decided = true;
    } else if (v[i] / high.value <= down) {
      marks[0] = high.bar == 0 ? -1.0 : 1.0;
      decided = true;
    } else {
      if (v[i] > high.value) high = {v[i], i};
      if (v[i] < low.value) low = {v[i], i};
    }
  }
  if (!decided) marks[0] = v[0] < v[n - 1] ? -1.0 : 1.0;

  // Track the opposite kind of pivot: -1 a trough, +1 a peak.
  double tracking = -marks[0];
  if (n == 1) {
    marks[0] = tracking;
    return;
  }
  std::size_t candidate = 0;
  double reference = v[0];
  for (std::size_t j = 1; j < n; ++j) {
    if (tracking < 0) {
      if (v[j] / reference >= up) {
        marks[candidate] = -1.0;
        tracking = 1.0;
        candidate = j;
        reference = v[j];
      } else if (v[j] < reference) {
        candidate = j;
        reference = v[j];
      }
    } else {
      if (v[j] / reference <= down) {
        marks[candidate] = 1.0;
        tracking = -1.0;
        candidate = j;
        reference = v[j];
      } else if (v[j] > reference) {
        candidate = j;
        reference = v[j];
      }
    }
  }
  // The last bar: the open candidate when it is the last bar, else the
  // opposite kind to the candidate (which stays unmarked).
  if (candidate == n - 1) {
    marks[n - 1] = tracking;
  } else if (marks[n - 1] == 0.0) {
    marks[n - 1] = -tracking;
  }
}

bool is_number(double x) { return x == x; }

}  // namespace

std::vector<double> compute_zigzag_pivots(std::span<const double> v, double change) {
  std::vector<double> marks(v.size(), 0.0);
  // Bars without a value before the first number and after the last one
  // (an indicator's warm-up, a series not yet known to its end) take no
  // part: a NaN first bar would be the reference no later bar can ever be
  // compared with, and a NaN last bar would be marked in place of the
  // pivot it ends on.
  const auto first = std::find_if(v.begin(), v.end(), is_number);
  if (first == v.end()) return marks;
  const auto last = std::find_if(v.rbegin(), v.rend(), is_number).base();
  const auto begin = static_cast<std::size_t>(first - v.begin());
  const auto count = static_cast<std::size_t>(last - first);
  mark_pivots(v.subspan(begin, count), change, std::span<double>(marks).subspan(begin, count));
  return marks;
}

void zigzag(std::span<const double> v, double change, std::span<double> out) {
  const std::size_t n = v.size();
  const std::vector<double> marks = compute_zigzag_pivots(v, change);
  // The line runs from the first bar with a number to the last one; the
  // bars outside have no value.
  const auto first = std::find_if(v.begin(), v.end(), is_number);
  const auto begin = static_cast<std::size_t>(first - v.begin());
  const auto end = first == v.end()
                       ? begin
                       : static_cast<std::size_t>(std::find_if(v.rbegin(), v.rend(), is_number).base() - v.begin());
  for (std::size_t i = 0; i < n; ++i) out[i] = i >= begin && i < end ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  std::size_t previous = n;  // no pivot yet
  const auto segment = [&](std::size_t a, std::size_t b) {
    const double va = v[a];
    const double slope = (v[b] - va) / static_cast<double>(b - a);
    for (std::size_t i = a; i <= b; ++i) out[i] = va + slope * static_cast<double>(i - a);
    out[b] = v[b];  // every pivot holds its own value exactly
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (marks[i] == 0.0) continue;
    if (previous != n) segment(previous, i);
    previous = i;
  }
  if (previous != n && previous != end - 1) segment(previous, end - 1);
}

namespace zigzag_detail {

// The change in percent, checked: a number above 0.
double change_argument(const Value& value, std::string_view label) {
  const std::optional<double> change = number_argument(value);
  if (!change) refuse_arguments(label, "Change parameter must be a number");
  if (!(*change > 0.0)) refuse_arguments(label, "Change percentage must be positive");
  return *change;
}

enum class Pivot : bool { Peak, Trough };
enum class Report : bool { Value, Bars };

template <Pivot kPivot, Report kReport>
Value nth_pivot(std::span<const Value> arguments, std::string_view label) {
  const Array* values = (arguments.size() == 2 || arguments.size() == 3) ? array_argument(arguments[0]) : nullptr;
  const std::optional<std::int64_t> nth =
      arguments.size() == 3 ? whole_number_argument(arguments[2], label, "n") : std::int64_t{1};
  if (values == nullptr || !nth) refuse_arguments(label, "Expected (Array, Number) or (Array, Number, Integer)");
  const double change = change_argument(arguments[1], label);
  // Pivots are counted back from the newest: there is no 0-th.
  if (*nth < 1) refuse_arguments(label, "n must be at least 1");
  const auto k_back = static_cast<std::size_t>(*nth);
  const std::span<const double> all = values->values<double>();
  const SeriesRows rows = SeriesRows::of(values->shape());
  using Out = std::conditional_t<kReport == Report::Value, double, std::int64_t>;
  std::vector<std::size_t> pivots;
  return Value(build_rows<Out>(values->shape(), [&](std::size_t r, std::span<Out> out) {
    const std::span<const double> v = row_of(all, rows, r);
    const std::vector<double> marks = compute_zigzag_pivots(v, change);
    pivots.clear();
    for (std::size_t i = 0; i < marks.size(); ++i)
      if (kPivot == Pivot::Peak ? marks[i] > 0.5 : marks[i] < -0.5) pivots.push_back(i);
    std::size_t known = 0;  // pivots at or before bar i
    for (std::size_t i = 0; i < out.size(); ++i) {
      while (known < pivots.size() && pivots[known] <= i) ++known;
      if (known == 0) {
        out[i] = 0;
        continue;
      }
      // The n-th most recent, or the earliest while fewer are known.
      const std::size_t bar = known >= k_back ? pivots[known - k_back] : pivots[0];
      if constexpr (kReport == Report::Value) {
        out[i] = v[bar];
      } else {
        out[i] = static_cast<std::int64_t>(i - bar);
      }
    }
  }));
}

}  // namespace zigzag_detail

Value handle_zig(CallContext&, std::span<const Value> arguments) {
  const Array* values = arguments.size() == 2 ? array_argument(arguments[0]) : nullptr;
  if (values == nullptr) refuse_arguments("ZIG", "Expected (Array, Number)");
  const double change = zigzag_detail::change_argument(arguments[1], "ZIG");
  const F64Elements doubles(*values);
  const SeriesRows rows = SeriesRows::of(values->shape());
  std::vector<double> line;
  return visit_element_type(values->dtype(), "ZIG", "Unsupported data type", [&](auto zero) {
    using T = decltype(zero);
    return Value(build_rows<T>(values->shape(), [&](std::size_t r, std::span<T> out) {
      line.resize(out.size());
      zigzag(row_of(doubles.values(), rows, r), change, line);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = element_from_f64<T>(line[i]);
    }));
  });
}

Value handle_peak(CallContext&, std::span<const Value> arguments) {
  using namespace zigzag_detail;
  return nth_pivot<Pivot::Peak, Report::Value>(arguments, "PEAK");
}
Value handle_trough(CallContext&, std::span<const Value> arguments) {
  using namespace zigzag_detail;
  return nth_pivot<Pivot::Trough, Report::Value>(arguments, "TROUGH");
}
Value handle_peakbars(CallContext&, std::span<const Value> arguments) {
  using namespace zigzag_detail;
  return nth_pivot<Pivot::Peak, Report::Bars>(arguments, "PEAKBARS");
}
Value handle_troughbars(CallContext&, std::span<const Value> arguments) {
  using namespace zigzag_detail;
  return nth_pivot<Pivot::Trough, Report::Bars>(arguments, "TROUGHBARS");
}

}  // namespace zir::patterns
