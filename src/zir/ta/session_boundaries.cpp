/*
 * Turns the timestamps and prices of intraday bars into the segment starts from which a
 * SegmentLayout is built. build_segment_layout decides whether the bars are segmented at all,
 * resolves the zone and bar length once, and then runs the boundary detection on the single series
 * or on each date row. The detection walks a row in order, comparing each usable bar with the last
 * usable one by local day, then elapsed time, then price gap. Local days come from a small cache
 * that holds one zone offset period at a time, so it works best on bars in time order.
 */
#include "zir/ta/session_boundaries.h"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "zir/error/interpreter_error.h"

namespace zir::ta {
namespace {

using Seconds = std::chrono::seconds;
using SysSeconds = date::sys_time<Seconds>;

// Plain division rounds toward zero, which would put the second before 1970 in day 0; here -1 /
// 86400 gives -1. The divisor must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The instants the calendar can name: years -32767 to 32767.
const std::int64_t kFirstInstant =
    std::int64_t{date::sys_days{date::year::min() / date::January / 1}.time_since_epoch().count()} *
    86400;
// The added 86399 seconds make the whole last day count, not just its midnight.
const std::int64_t kLastInstant =
    std::int64_t{date::sys_days{date::year::max() / date::December / 31}.time_since_epoch().count()} *
        86400 +
    86399;

// Local day numbers of instants in one zone, remembering the last offset
// period so that consecutive bars cost no zone lookup.
class LocalDays {
 public:
  // Keeps only the pointer, which is null for UTC; the time-zone database owns the zone.
  explicit LocalDays(const TimeZone& zone) : zone_(zone.zone()) {}

  std::int64_t day_of(std::int64_t t) {
    if (!zone_) return floor_div(t, 86400);
    const SysSeconds instant{Seconds{t}};
    // An offset period includes its begin and excludes its end, so an instant equal to `end` needs
    // a new lookup. Without this test bars after a daylight-saving change would keep the old
    // offset.
    if (!known_ || instant < info_.begin || instant >= info_.end) {
      info_ = zone_->get_info(instant);
      known_ = true;
    }
    // The offset is added before the division so that days break at local midnight: 7200 with an
    // offset of -18000 gives -10800, which is day -1, the evening before.
    return floor_div(t + info_.offset.count(), 86400);
  }

 private:
  const date::time_zone* zone_;
  date::sys_info info_{};
  bool known_ = false;
};

// Casting a double outside the integer range is undefined behaviour, so such values are clamped
// first and NaN becomes 0.
std::int64_t to_int64_saturating(double v) {
  if (std::isnan(v)) return 0;
  // This is 2^63, one above the largest int64, which a double cannot hold exactly. Hence the upper
  // test includes equality, while -2^63 itself is a valid value and the lower test does not.
  constexpr double kTop = 9223372036854775808.0;
  if (v >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Marked noreturn, so callers can use the array's dimensions right after the check without another
// branch.
[[noreturn]] void throw_rank(const char* what, const Array& a, std::size_t expected) {
  throw InterpreterError(ArrayError(
      ArrayErrorKind::ShapeMismatch, std::string(what) + " must have rank " +
                                         std::to_string(expected) + ", got shape " +
                                         a.shape().to_string()));
}

}  // namespace

std::uint64_t bar_size_seconds(BarSize size) {
  // Only the Minutes and Hours kinds use the count; the floor keeps them from giving a bar length
  // of zero.
  const std::uint64_t count = size.count() == 0 ? 1 : size.count();
  switch (size.kind()) {
    case BarSize::Kind::Minute1: return 60;
    case BarSize::Kind::Minute5: return 300;
    case BarSize::Kind::Minute15: return 900;
    case BarSize::Kind::Minute30: return 1800;
    case BarSize::Kind::Minutes: return 60 * count;
    case BarSize::Kind::Hour1: return 3600;
    case BarSize::Kind::Hour4: return 14400;
    case BarSize::Kind::Hours: return 3600 * count;
    case BarSize::Kind::Daily: return 86400;
    case BarSize::Kind::Weekly: return 604800;
    case BarSize::Kind::Monthly: return 2592000;
  }
  // Reached only if the kind is none of the enumerators above; it then counts as a day.
  return 86400;
}

TimeZone TimeZone::resolve(std::optional<std::string_view> name) {
  TimeZone zone;
  if (!name) return zone;
  // locate_zone reports an unknown name by throwing, so the failure has to be caught here to
  // become the UTC fallback.
  try {
    zone.zone_ = date::locate_zone(*name);
  } catch (const std::exception&) {
    zone.zone_ = nullptr;  // unknown names count as UTC
  }
  return zone;
}

// The day, pause and price tests form one else-if chain, so a bar adds one boundary at most, and
// the earliest test that matches decides its flag.
std::vector<SegmentBoundary> detect_session_boundaries_with_flags(
    std::span<const std::int64_t> dates, std::optional<std::span<const double>> open,
    std::optional<std::span<const double>> close,
    std::optional<std::span<const std::uint8_t>> valid, const SegmentPolicy& policy,
    std::uint64_t bar_seconds, const TimeZone& zone) {
  // Bar 0 opens a segment even if every bar of the row is skipped below.
  std::vector<SegmentBoundary> boundaries{{0, false}};
  const bool price_test = open && close && policy.price_gap_reset;
  // The larger of the two limits wins. With a factor of 1.5 and 300-second bars the first is 450;
  // a floor of 600 raises the threshold to 600, and a pause must exceed it to split.
  const std::int64_t threshold = to_int64_saturating(
      std::max(std::ceil(policy.gap_factor * static_cast<double>(bar_seconds)),
               static_cast<double>(policy.gap_floor_seconds)));
  LocalDays days(zone);
  bool have_previous = false;
  std::size_t previous = 0;
  std::int64_t previous_day = 0;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const std::int64_t t = dates[i];
    if (t == 0) continue;
    if (valid && (i >= valid->size() || (*valid)[i] == 0)) continue;
    // The range check comes before day_of because the calendar types cannot represent instants
    // beyond it. It also keeps the offset addition and the subtraction of two times far from
    // overflow.
    if (t < kFirstInstant || t > kLastInstant) continue;
    const std::int64_t day = days.day_of(t);
    if (have_previous) {
      const std::int64_t elapsed = t - dates[previous];
      // Tested before the pause, since an overnight break usually passes both tests and must carry
      // the true flag, which only a change of local day sets.
      if (day != previous_day) {
        boundaries.push_back({i, true});
      } else if (elapsed > threshold) {
        boundaries.push_back({i, false});
      } else if (price_test) {
        // The price spans may be shorter than the dates; a missing index becomes NaN, which the
        // finite test below rejects, so no boundary is added.
        const double last_close = previous < close->size() ? (*close)[previous] : NAN;
        const double this_open = i < open->size() ? (*open)[i] : NAN;
        if (std::isfinite(last_close) && last_close != 0.0 && std::isfinite(this_open)) {
          const double gap = std::fabs((this_open - last_close) / last_close);
          // The gap is a fraction, not per cent: from 100 to 103 it is 0.03. A gap equal to the
          // limit already splits.
          if (gap >= policy.price_gap_pct) boundaries.push_back({i, false});
        }
      }
    }
    // Only a bar that passed every skip test gets here, so elapsed time and price gap are measured
    // across skipped bars.
    have_previous = true;
    previous = i;
    previous_day = day;
  }
  auto [starts, flags] = normalize_boundaries(std::move(boundaries), dates.size());
  std::vector<SegmentBoundary> result(starts.size());
  for (std::size_t j = 0; j < starts.size(); ++j) result[j] = {starts[j], flags[j] != 0};
  return result;
}

std::optional<SegmentLayout> build_segment_layout(const SessionBars& bars,
                                                  const SegmentPolicy& policy,
                                                  std::optional<std::string_view> zone_name) {
  // Returning none, not a layout with a single segment, tells the caller that the bars are not
  // segmented.
  if (!policy.session_reset || !bars.bar_size.is_intraday()) return std::nullopt;
  const std::size_t rank = bars.dates.rank();
  if (rank != 1 && rank != 2) return std::nullopt;
  const TimeZone zone = TimeZone::resolve(zone_name);
  const std::uint64_t seconds = bar_size_seconds(bars.bar_size);
  try {
    // The cast array is a local that must outlive all_dates, which only views its values.
    const Array dates = bars.dates.cast(DType::I64);
    const std::span<const std::int64_t> all_dates = dates.values<std::int64_t>();
    const std::size_t bar_count = dates.shape().last_dim();
    if (rank == 1) {
      // One date series shared by a batch of price rows: no single open and close belongs to it,
      // so only the day and pause tests apply.
      if (bars.close.rank() == 2) {
        return SegmentLayout(bar_count,
                             detect_session_boundaries_with_flags(all_dates, std::nullopt,
                                                                  std::nullopt, std::nullopt,
                                                                  policy, seconds, zone));
      }
      if (bars.open.rank() != 1) throw_rank("open", bars.open, 1);
      if (bars.close.rank() != 1) throw_rank("close", bars.close, 1);
      const Array open = bars.open.cast(DType::F64);
      const Array close = bars.close.cast(DType::F64);
      return SegmentLayout(bar_count, detect_session_boundaries_with_flags(
                                          all_dates, open.values<double>(), close.values<double>(),
                                          std::nullopt, policy, seconds, zone));
    }
    // One date row per ticker: every row gets its own boundaries.
    auto rows_of = [](const Array& a, const char* what) {
      if (a.rank() != 2) throw_rank(what, a, 2);
      return std::pair<std::size_t, std::size_t>{a.dim(0), a.dim(1)};
    };
    const Array open = bars.open.cast(DType::F64);
    const Array close = bars.close.cast(DType::F64);
    const auto [open_rows, open_bars] = rows_of(open, "open");
    const auto [close_rows, close_bars] = rows_of(close, "close");
    std::optional<Array> valid;
    std::size_t valid_rows = 0;
    std::size_t valid_bars = 0;
    // The mask is read only with two-dimensional dates; the single-series branch above passes
    // none.
    if (bars.valid) {
      valid = bars.valid->cast(DType::U8);
      std::tie(valid_rows, valid_bars) = rows_of(*valid, "validity mask");
    }
    const std::size_t row_count = dates.dim(0);
    std::vector<std::vector<SegmentBoundary>> rows;
    rows.reserve(row_count);
    for (std::size_t r = 0; r < row_count; ++r) {
      const auto row_dates = all_dates.subspan(r * bar_count, bar_count);
      std::optional<std::span<const double>> row_open;
      std::optional<std::span<const double>> row_close;
      // A ticker without a row in both price arrays still gets its day and pause boundaries; only
      // the price test drops out.
      if (r < open_rows && r < close_rows) {
        row_open = open.values<double>().subspan(r * open_bars, open_bars);
        row_close = close.values<double>().subspan(r * close_bars, close_bars);
      }
      std::optional<std::span<const std::uint8_t>> row_valid;
      if (valid && r < valid_rows)
        row_valid = valid->values<std::uint8_t>().subspan(r * valid_bars, valid_bars);
      rows.push_back(detect_session_boundaries_with_flags(row_dates, row_open, row_close,
                                                          row_valid, policy, seconds, zone));
    }
    // The layout-wide boundaries are just the start at bar 0; the real splits are in the per-row
    // lists, in the order of the date rows.
    return SegmentLayout(bar_count, {{0, false}}, std::move(rows));
  } catch (const ArrayError& e) {
    throw InterpreterError(e);
  }
}

}  // namespace zir::ta
