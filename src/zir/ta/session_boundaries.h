#pragma once

// Finding segment starts in intraday bars: the first bar of every local
// trading day (in the exchange's time zone), the first bar after a pause long
// compared with the bar length, and, when enabled, a bar that opens far from
// the previous close.
//
// Errors: a malformed data set (prices of the wrong rank) throws
// InterpreterError wrapping the array error. Unknown zone names are not
// errors: they fall back to UTC.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zir/array/array.h"
#include "zir/market/bar_size.h"
#include "zir/ta/segment_layout.h"
#include "zir/ta/segment_policy.h"

namespace date {
class time_zone;
}

namespace zir::ta {

// Seconds per bar; a Minutes or Hours count of 0 counts as 1; a month is 30 days.
std::uint64_t bar_size_seconds(BarSize size);

// A zone of the operating system's time-zone database, or UTC.
class TimeZone {
 public:
  TimeZone() = default;  // UTC
  // The named zone; UTC when there is no name or the database does not know it.
  static TimeZone resolve(std::optional<std::string_view> name);
  const date::time_zone* zone() const noexcept { return zone_; }  // null for UTC

 private:
  const date::time_zone* zone_ = nullptr;
};

// The boundaries of one row of bars: dates in UTC seconds; open, close and
// validity bytes optional and possibly shorter than the dates. A bar with
// timestamp 0, an invalid mask entry or a time outside the calendar is
// skipped and does not become the previous bar. Normalised.
std::vector<SegmentBoundary> detect_session_boundaries_with_flags(
    std::span<const std::int64_t> dates, std::optional<std::span<const double>> open,
    std::optional<std::span<const double>> close,
    std::optional<std::span<const std::uint8_t>> valid, const SegmentPolicy& policy,
    std::uint64_t bar_seconds, const TimeZone& zone);

// What the layout build reads of the current bars: dates as seconds (one
// series, or rows x bars), open and close prices of the same layout, an
// optional validity mask (rows x bars, non-zero for a real bar).
struct SessionBars {
  Array dates;
  Array open;
  Array close;
  std::optional<Array> valid;
  BarSize bar_size;
};

// The layout of the bars under the policy, or none when the bars are not
// segmented (session reset off, daily or longer bars, dates of another rank).
// `lookback_days` of the result is 0.
std::optional<SegmentLayout> build_segment_layout(const SessionBars& bars,
                                                  const SegmentPolicy& policy,
                                                  std::optional<std::string_view> zone_name);

}  // namespace zir::ta
