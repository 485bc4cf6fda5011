#pragma once
// Planning the legs of a continuous futures series over a requested window
// from the roll calendar of its root.
//
// The segments of the requested chain (offset) are taken in order of their
// start day (file order on equal starts). A segment covers its start day
// from 00:00:00 UTC to the last nanosecond of its end day, or to the
// requested end when it is open. A cursor walks from the requested start:
// each segment contributes the part of the window between the cursor and
// its own end, so overlapping segments are cut where an earlier leg ends, a
// gap between segments stays a gap, and no leg reaches past the requested
// end.
//
// An open segment whose contract month ends before the requested end cannot
// be the right contract any more: the calendar is stale (the continuous
// provider then reloads it from the data service once).
//
// Errors: RollPlanError, first met in the order of the steps:
//   BadDate     "roll calendar for {root} has an unparseable segment date {"text"}"
//   NoSegments  "roll calendar for {root} has no segments at offset {n}"
//   Stale       "roll calendar for {root} is stale: open leg {contract} cannot cover
//                dates after its contract month; refresh the futures roll calendar"
//   NoCoverage  "roll calendar for {root} does not cover the requested window at offset {n}"
// {root} is the calendar's own "root"; the date text is shown in double
// quotes with quotes, backslashes and control characters escaped.
// Everything here is pure.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zir/instruments/roll_calendar.h"
#include "zir/market/utc_time.h"

namespace zir {

struct PlannedSegment {
  std::string contract;
  UtcDateTime start;               // first instant of the leg
  std::optional<UtcDateTime> end;  // last instant, when before the requested end

  bool operator==(const PlannedSegment&) const = default;
};

class RollPlanError : public std::exception {
 public:
  enum class Kind : std::uint8_t { NoSegments, NoCoverage, Stale, BadDate };

  static RollPlanError no_segments(std::string root, std::uint8_t offset);
  static RollPlanError no_coverage(std::string root, std::uint8_t offset);
  static RollPlanError stale(std::string root, std::string contract);
  static RollPlanError bad_date(std::string root, std::string date_text);

  Kind kind() const noexcept { return kind_; }
  const std::string& root() const noexcept { return root_; }
  // The offset (NoSegments, NoCoverage), the contract (Stale) or the date
  // text (BadDate), as text.
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  RollPlanError(Kind kind, std::string root, std::string detail, std::string text)
      : kind_(kind), root_(std::move(root)), detail_(std::move(detail)), text_(std::move(text)) {}

  Kind kind_;
  std::string root_;
  std::string detail_;
  std::string text_;
};

// The legs in time order.
std::vector<PlannedSegment> plan_segments(const RollCalendar& calendar, std::uint8_t offset, UtcDateTime start,
                                          UtcDateTime end);

// The trimmed "%Y-%m-%d" text at 00:00:00 UTC; BadDate (with the text as
// written) otherwise, also for a day no instant can hold.
UtcDateTime day_start(std::string_view root, std::string_view date_text);

// The last nanosecond of the contract's month: the three characters after
// the first "=" (up to the next "."), an upper-case month code and a year
// 2000 + YY written as two digits or a sign and a digit. Nothing for any
// other text.
std::optional<UtcDateTime> contract_month_end(std::string_view contract);

}  // namespace zir
