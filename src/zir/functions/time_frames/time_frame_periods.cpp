/*
 * Sorts base bars into the periods of a longer bar size and moves values between the two, one
 * value per period or back onto the bars. calculate_bar_key names the period of a time, and
 * grouping and compression work on those keys, keeping just the ones between the first and the
 * last base date. Both take a single pass over runs of equal keys while the keys never go back,
 * and otherwise gather the periods in an ordered map, so the periods come out in ascending order
 * either way. The groups from group_by_period then drive expand_groups and unfinished_last_period.
 * No state is kept between calls.
 */
#include "zir/functions/time_frames/time_frame_periods.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "zir/error/interpreter_error.h"

namespace zir {
namespace time_frame_periods_detail {

constexpr std::int64_t kDay = 86'400;
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

// Integer division in C++ truncates toward zero, so a negative inexact quotient is moved one down.
// For a = -1 and b = 86400 the quotient is 0 with remainder -1, the signs differ, and the result
// is -1: the day before 1970-01-01. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The key of every base bar, computed once.
std::vector<std::int64_t> keys_of(std::span<const std::int64_t> dates, BarSize size) {
  std::vector<std::int64_t> keys(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) keys[i] = calculate_bar_key(dates[i], size);
  return keys;
}

// Needs a non-empty dates, as front() and back() have no meaning on an empty span. It compares
// with the first and last elements, not the smallest and largest. With 300-second periods and a
// first bar at 360, the bars from 360 to 599 have key 300 and drop out; the first period kept
// starts at 600.
bool in_range(std::int64_t key, std::span<const std::int64_t> dates) noexcept {
  return key >= dates.front() && key <= dates.back();
}

// Collects the figures for all five modes at once, for the out-of-order path of
// compress_to_periods. NaN values must be filtered out before add. That caller creates an entry
// only together with its first add, so the infinities of an empty accumulator never reach the
// result.
struct Accumulator {
  double first = kNull;
  double last = kNull;
  double highest = -std::numeric_limits<double>::infinity();
  double lowest = std::numeric_limits<double>::infinity();
  // Negative zero is the neutral start of a sum: -0.0 + -0.0 stays -0.0, while 0.0 + -0.0 would
  // lose the sign. Fold<4> starts the same way, so both paths agree.
  double sum = -0.0;
  bool any = false;

  void add(double v) noexcept {
    if (!any) first = v;
    any = true;
    last = v;
    highest = std::max(highest, v);
    lowest = std::min(lowest, v);
    sum += v;
  }
  double value(std::int64_t mode) const noexcept {
    switch (mode) {
      case 0: return last;
      case 1: return first;
      case 2: return highest;
      case 3: return lowest;
      case 4: return sum;
      default: return kNull;
    }
  }
};

// The period key of a time under one bar size, the intraday division
// prepared once.
class KeyOf {
 public:
  // A length of 0 stands both for sizes without a fixed length and for Minutes(0). Either goes on
  // to calculate_bar_key, which treats the two cases separately, so the division below never sees
  // a zero.
  explicit KeyOf(BarSize size) : size_(size), length_(period_seconds(size).value_or(0)) {}
  std::int64_t operator()(std::int64_t seconds) const noexcept {
    return length_ > 0 ? seconds / length_ * length_ : calculate_bar_key(seconds, size_);
  }

 private:
  BarSize size_;
  std::int64_t length_;
};

// One mode's value of a run of values.
template <std::int64_t Mode>
struct Fold {
  // The last, first, highest or lowest of a single value is that value, so a run of modes 0 to 3
  // simply starts with it.
  static double start(double v) noexcept { return v; }
  static double add(double acc, double v) noexcept {
    // The mode is a template argument, so the choice is made at compile time and the loop in
    // fold_runs has no switch per bar.
    if constexpr (Mode == 0) return v;
    if constexpr (Mode == 1) return acc;
    if constexpr (Mode == 2) return std::max(acc, v);
    if constexpr (Mode == 3) return std::min(acc, v);
    return acc + v;
  }
};
template <>
struct Fold<4> {
  static double start(double v) noexcept { return -0.0 + v; }
  static double add(double acc, double v) noexcept { return acc + v; }
};

// The periods' values when the keys never go back; false (out partly
// filled) as soon as one does.
template <std::int64_t Mode>
bool fold_runs(std::span<const std::int64_t> dates, std::span<const double> values, const KeyOf& key_of,
               std::vector<double>& out) {
  // The same limits as in_range, read once before the loop. dates must not be empty and values
  // must not be longer than dates; compress_to_periods sees to both.
  const std::int64_t first = dates.front();
  const std::int64_t last = dates.back();
  // The lowest possible key, so that the first bar can never count as going back.
  std::int64_t previous_key = std::numeric_limits<std::int64_t>::min();
  std::int64_t current_key = 0;
  double acc = 0.0;
  bool open = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::int64_t key = key_of(dates[i]);
    // Tested before the skip below, so a bar that is NaN or out of range still counts when the
    // order is judged.
    if (key < previous_key) return false;
    previous_key = key;
    const double v = values[i];
    // A skipped bar does not close the open run: 5, NaN, 7 in one period sum to 12. A period with
    // nothing but NaN never opens and so yields no value.
    if (std::isnan(v) || key < first || key > last) continue;
    if (open && key == current_key) {
      acc = Fold<Mode>::add(acc, v);
      continue;
    }
    // A new key closes the run before it. Keys 300, 300, 600 with values 1, 2, 4 under mode 4 push
    // 3 here and leave 4 open.
    if (open) out.push_back(acc);
    acc = Fold<Mode>::start(v);
    current_key = key;
    open = true;
  }
  // No later key closes the final run, so it is pushed after the loop.
  if (open) out.push_back(acc);
  // The keys of bars past the values' end must not go back either.
  for (std::size_t i = values.size(); i < dates.size(); ++i) {
    const std::int64_t key = key_of(dates[i]);
    if (key < previous_key) return false;
    previous_key = key;
  }
  return true;
}

// Turns the run-time mode into the template argument of fold_runs. On false, out may already hold
// some periods, and the caller has to clear it.
bool compress_runs(std::span<const std::int64_t> dates, std::span<const double> values, const KeyOf& key_of,
                   std::int64_t mode, std::vector<double>& out) {
  switch (mode) {
    case 0: return fold_runs<0>(dates, values, key_of, out);
    case 1: return fold_runs<1>(dates, values, key_of, out);
    case 2: return fold_runs<2>(dates, values, key_of, out);
    case 3: return fold_runs<3>(dates, values, key_of, out);
    case 4: return fold_runs<4>(dates, values, key_of, out);
    default: {
      // Every period is null: only how many there are matters.
      std::vector<double> counted;
      if (!fold_runs<0>(dates, values, key_of, counted)) return false;
      out.assign(counted.size(), kNull);
      return true;
    }
  }
}

}  // namespace time_frame_periods_detail


// The exact codes come first so that they get their named kinds; 1800, which has no code of its
// own, becomes Minutes(30). Weekly and Monthly lie outside both ranges below and can be reached by
// their exact codes only.
BarSize interval_to_bar_size(std::int64_t interval, const char* function) {
  switch (interval) {
    case 60: return BarSize::Kind::Minute1;
    case 300: return BarSize::Kind::Minute5;
    case 900: return BarSize::Kind::Minute15;
    case 3600: return BarSize::Kind::Hour1;
    case 86'400: return BarSize::Kind::Daily;
    case 432'001: return BarSize::Kind::Weekly;
    case 2'160'001: return BarSize::Kind::Monthly;
    default: break;
  }
  if (interval >= 1 && interval <= 3599) {
    if (interval % 60 != 0) {
      throw InterpreterError::invalid_args(function, "Interval must be a multiple of 60 seconds (1 minute)");
    }
    // At most 3540 / 60 = 59 here, so the narrowing cast loses nothing; the hours below reach 23
    // at most.
    return BarSize::minutes(static_cast<std::uint8_t>(interval / 60));
  }
  if (interval >= 3600 && interval <= 86'399) {
    if (interval % 3600 != 0) {
      throw InterpreterError::invalid_args(function, "Interval must be a multiple of 3600 seconds (1 hour)");
    }
    return BarSize::hours(static_cast<std::uint8_t>(interval / 3600));
  }
  // Reached by zero, negative values and anything above 86400 without its own code, such as
  // 604800.
  throw InterpreterError::invalid_args(function, "Invalid interval value");
}

// An empty result means the period has to be found by calendar days. Minutes(0) and Hours(0) give
// 0 rather than an empty result, so a caller that divides must test for it.
std::optional<std::int64_t> period_seconds(BarSize size) noexcept {
  switch (size.kind()) {
    case BarSize::Kind::Minute1: return 60;
    case BarSize::Kind::Minute5: return 300;
    case BarSize::Kind::Minute15: return 900;
    case BarSize::Kind::Minute30: return 1800;
    case BarSize::Kind::Minutes: return std::int64_t{size.count()} * 60;
    case BarSize::Kind::Hour1: return 3600;
    case BarSize::Kind::Hour4: return 14'400;
    case BarSize::Kind::Hours: return std::int64_t{size.count()} * 3600;
    default: return std::nullopt;
  }
}

std::int64_t calculate_bar_key(std::int64_t seconds, BarSize size) noexcept {
  using time_frame_periods_detail::floor_div;
  using time_frame_periods_detail::kDay;
  if (const std::optional<std::int64_t> length = period_seconds(size)) {
    // A zero-length period (Minutes(0)) has no periods: every bar is its own.
    return *length <= 0 ? seconds : seconds / *length * *length;
  }
  // Rounded down, so that a time before 1970 falls into its own day and not into the following
  // one.
  const std::int64_t day = floor_div(seconds, kDay);
  switch (size.kind()) {
    case BarSize::Kind::Weekly: {
      // 1970-01-01 was a Thursday: weekday 0 is Sunday.
      const std::int64_t weekday = ((day + 4) % 7 + 7) % 7;
      // Moves forward to the Saturday that ends the week. Day 0 has weekday 4 and gives day 2, key
      // 172800; Sunday, day 3, has weekday 0 and gives day 9; a Saturday stays put. The double
      // modulo above keeps the weekday in 0 to 6 for negative days too.
      return (day + (6 - weekday)) * kDay;
    }
    case BarSize::Kind::Monthly: {
      using namespace std::chrono;
      const year_month_day date{sys_days{days{day}}};
      return sys_days{date.year() / date.month() / 1}.time_since_epoch().count() * kDay;
    }
    default: return day * kDay;
  }
}

PeriodGroups group_by_period(std::span<const std::int64_t> dates, BarSize size) {
  using time_frame_periods_detail::in_range;
  // offsets begins with a 0 and gains one entry for each closed period, so it is always one longer
  // than keys, as group(k) requires. Keys 0, 0, 300, all in range, give offsets 0, 2, 3.
  PeriodGroups groups;
  if (dates.empty()) return groups;
  const std::vector<std::int64_t> keys = time_frame_periods_detail::keys_of(dates, size);
  if (std::is_sorted(keys.begin(), keys.end())) {
    // Base bars in time order (the normal case): periods are runs of keys.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!in_range(keys[i], dates)) continue;
      if (groups.keys.empty() || groups.keys.back() != keys[i]) {
        if (!groups.keys.empty()) groups.offsets.push_back(groups.members.size());
        groups.keys.push_back(keys[i]);
      }
      groups.members.push_back(i);
    }
    if (!groups.keys.empty()) groups.offsets.push_back(groups.members.size());
    return groups;
  }
  // The map puts the periods in key order, while the indices of each are added in base order, so
  // the result has the same form as the sorted path's.
  std::map<std::int64_t, std::vector<std::size_t>> ordered;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (in_range(keys[i], dates)) ordered[keys[i]].push_back(i);
  }
  for (const auto& [key, members] : ordered) {
    groups.keys.push_back(key);
    groups.members.insert(groups.members.end(), members.begin(), members.end());
    groups.offsets.push_back(groups.members.size());
  }
  return groups;
}

std::vector<double> compress_to_periods(std::span<const std::int64_t> dates, std::span<const double> values,
                                        BarSize size, std::int64_t mode) {
  namespace detail = time_frame_periods_detail;
  std::vector<double> compressed;
  if (!dates.empty()) {
    const std::size_t n = std::min(dates.size(), values.size());
    const detail::KeyOf key_of(size);
    // Base bars in time order (the normal case): periods are runs of keys,
    // one pass. Out of order: an ordered map of the periods.
    if (!detail::compress_runs(dates, values.first(n), key_of, mode, compressed)) {
      // The failed pass may have pushed some periods; left in place they would be counted twice.
      compressed.clear();
      std::map<std::int64_t, detail::Accumulator> ordered;
      for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t key = key_of(dates[i]);
        if (!std::isnan(values[i]) && detail::in_range(key, dates)) ordered[key].add(values[i]);
      }
      for (const auto& [key, accumulator] : ordered) compressed.push_back(accumulator.value(mode));
    }
  }
  std::vector<double> aligned(dates.size(), time_frame_periods_detail::kNull);
  // Each period holds at least one bar, so there are never more periods than bars. Six bars with
  // the period values 3 and 4 give four NaN, then 3, 4.
  const std::size_t g = std::min(compressed.size(), aligned.size());
  std::copy(compressed.end() - static_cast<std::ptrdiff_t>(g), compressed.end(),
            aligned.end() - static_cast<std::ptrdiff_t>(g));
  return aligned;
}

std::vector<double> period_values_by_position(std::span<const double> values, std::size_t base_length,
                                              std::size_t groups) {
  // The size test also keeps the step back from the end inside the array. With base length 6 and 2
  // groups, four NaN followed by 3, 4 give back 3, 4.
  if (values.size() == base_length && values.size() > groups) {
    return std::vector<double>(values.end() - static_cast<std::ptrdiff_t>(groups), values.end());
  }
  return std::vector<double>(values.begin(), values.end());
}

bool unfinished_last_period(const PeriodGroups& groups, std::int64_t last_base_date, BarSize base_size,
                            BarSize requested) noexcept {
  if (groups.size() == 0) return false;
  const std::optional<std::int64_t> requested_length = period_seconds(requested);
  const std::optional<std::int64_t> base_length = period_seconds(base_size);
  if (!requested_length || !base_length) return false;
  if (*base_length >= *requested_length) return false;
  // With 60-second bars and a 300-second period starting at 600, a last bar at 780 ends at 840,
  // before 900, so the period is open. A last bar at 840 ends exactly at 900 and the period counts
  // as finished.
  return last_base_date + *base_length < groups.keys.back() + *requested_length;
}

std::vector<double> expand_groups(const PeriodGroups& groups, std::span<const double> period_values,
                                  std::size_t base_length, std::int64_t mode, bool last_unfinished) {
  std::vector<double> out(base_length, time_frame_periods_detail::kNull);
  std::size_t writable = std::min(groups.size(), period_values.size());
  // Drops the last period only if it would get a value; when there are fewer values than periods
  // it has none already, and an earlier period must not lose its own.
  if ((mode == 1 || mode == 2) && last_unfinished && writable == groups.size() && writable > 0) --writable;
  for (std::size_t k = 0; k < writable; ++k) {
    const double value = period_values[k];
    if (std::isnan(value)) continue;
    const std::span<const std::size_t> members = groups.group(k);
    switch (mode) {
      case 0:
        for (const std::size_t i : members) out[i] = value;
        break;
      case 1:
      // The highest index is the period's last bar in base order, even when its bars are not
      // adjacent.
      case 2: out[*std::max_element(members.begin(), members.end())] = value; break;
      default:
        throw InterpreterError::invalid_args("expand_array_from_timeframe",
                                             "Invalid expansion mode (use 0=expandFirst, 1=expandLast, 2=expandPoint)");
    }
  }
  if (mode == 1) {
    // Bars before the first written value stay NaN. Periods of bars 0 to 1 and 2 to 3 with values
    // 5 and 6 give NaN, 5, 5, 6.
    double carried = time_frame_periods_detail::kNull;
    for (double& v : out) {
      if (std::isnan(v)) {
        v = carried;
      } else {
        carried = v;
      }
    }
  }
  return out;
}

}  // namespace zir
