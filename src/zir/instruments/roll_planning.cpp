/*
 * Turns a calendar's segments into the legs of one chain over a requested window. Segment dates
 * become UTC instants, the chosen segments are sorted by start, and a cursor then passes over them
 * and cuts each to the part of the window not yet covered. Open segments are also held against the
 * month in their contract code. Errors are thrown where they are met, so a plan is returned whole
 * or not at all.
 */
#include "zir/instruments/roll_planning.h"

#include <algorithm>
#include <limits>

#include "common/codec/debug_writer.h"
#include "zir/market/text_rules.h"
#include "zir/instruments/trading_hours.h"

namespace zir {
namespace {

// The position in this string is the month less one: H is at 2, so March. The order of the letters
// must stay as it is.
constexpr std::string_view kRollMonthCodes = "FGHJKMNQUVXZ";

std::optional<UtcDateTime> midnight_of(TradingDate date) {
  // Gives nothing when the day's midnight lies outside what UtcDateTime can hold, so callers must
  // test the result.
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  return utc_from_unix_seconds(days * 86400);
}

struct RollCandidate {
  // Points into the caller's calendar, which must stay unchanged while the candidates are in use.
  const RollSegment* segment;
  UtcDateTime start;
  std::optional<UtcDateTime> end;  // last instant of the end day; absent: open
};

}  // namespace

RollPlanError RollPlanError::no_segments(std::string root, std::uint8_t offset) {
  std::string detail = std::to_string(offset);
  std::string text = "roll calendar for " + root + " has no segments at offset " + detail;
  return RollPlanError(Kind::NoSegments, std::move(root), std::move(detail), std::move(text));
}

RollPlanError RollPlanError::no_coverage(std::string root, std::uint8_t offset) {
  std::string detail = std::to_string(offset);
  std::string text = "roll calendar for " + root + " does not cover the requested window at offset " + detail;
  return RollPlanError(Kind::NoCoverage, std::move(root), std::move(detail), std::move(text));
}

RollPlanError RollPlanError::stale(std::string root, std::string contract) {
  std::string text = "roll calendar for " + root + " is stale: open leg " + contract +
                     " cannot cover dates after its contract month; refresh the futures roll calendar";
  return RollPlanError(Kind::Stale, std::move(root), std::move(contract), std::move(text));
}

RollPlanError RollPlanError::bad_date(std::string root, std::string date_text) {
  std::string text = "roll calendar for " + root + " has an unparseable segment date ";
  quenlor::codec::append_debug_text(text, date_text);
  return RollPlanError(Kind::BadDate, std::move(root), std::move(date_text), std::move(text));
}

UtcDateTime day_start(std::string_view root, std::string_view date_text) {
  // Trimming is for parsing alone; the error below carries the text as written, spaces included.
  if (const std::optional<TradingDate> date = parse_session_date(instruments_text::trim(date_text))) {
    if (const std::optional<UtcDateTime> start = midnight_of(*date)) return *start;
  }
  throw RollPlanError::bad_date(std::string(root), std::string(date_text));
}

std::optional<UtcDateTime> contract_month_end(std::string_view contract) {
  const std::size_t equals = contract.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view code = contract.substr(equals + 1);
  // A suffix after the dot is dropped, so "HSI=F26.HK" leaves "F26".
  if (const std::size_t dot = code.find('.'); dot != std::string_view::npos) code = code.substr(0, dot);
  if (code.size() != 3) return std::nullopt;
  const std::size_t month_index = kRollMonthCodes.find(code[0]);
  if (month_index == std::string_view::npos) return std::nullopt;
  const char sign = code[1];
  const char digit = code[2];
  if (digit < '0' || digit > '9') return std::nullopt;
  int yy = 0;
  if (sign >= '0' && sign <= '9') {
    yy = (sign - '0') * 10 + (digit - '0');
  } else if (sign == '+' || sign == '-') {
    // A signed digit counts from 2000 as well: "+5" gives 2005 and "-5" gives 1995, while "26"
    // gives 2026.
    yy = sign == '-' ? -(digit - '0') : digit - '0';
  } else {
    return std::nullopt;
  }
  const int year = 2000 + yy;
  const unsigned month = static_cast<unsigned>(month_index) + 1;
  // The month's end is found from the start of the next month, which spares a table of month
  // lengths. For "ES=H26" that start is 2026-04-01, and one nanosecond less is the last instant of
  // 31 March. December has to step into January of the next year.
  const TradingDate next_month_start = month == 12 ? TradingDate{std::chrono::year{year + 1}, std::chrono::January,
                                                                 std::chrono::day{1}}
                                                   : TradingDate{std::chrono::year{year},
                                                                 std::chrono::month{month + 1}, std::chrono::day{1}};
  const std::optional<UtcDateTime> start = midnight_of(next_month_start);
  if (!start) return std::nullopt;
  return *start - std::chrono::nanoseconds{1};
}

std::vector<PlannedSegment> plan_segments(const RollCalendar& calendar, std::uint8_t offset, UtcDateTime start,
                                          UtcDateTime end) {
  if (calendar.segments.empty()) throw RollPlanError::no_segments(calendar.root, offset);

  constexpr std::chrono::nanoseconds kLastInstantOfDay{86'399'999'999'999};
  std::vector<RollCandidate> candidates;
  for (const RollSegment& segment : calendar.segments) {
    // Other chains are skipped before their dates are parsed, so a bad date there does not stop
    // this plan.
    if (segment.offset != offset) continue;
    const UtcDateTime s = day_start(calendar.root, segment.start);
    std::optional<UtcDateTime> e;
    if (segment.end) {
      const UtcDateTime end_day = day_start(calendar.root, *segment.end);
      // The last day an instant can name ends early; saturate rather than wrap.
      e = end_day > UtcDateTime::max() - kLastInstantOfDay ? UtcDateTime::max() : end_day + kLastInstantOfDay;
    }
    candidates.push_back(RollCandidate{&segment, s, e});
  }
  if (candidates.empty()) throw RollPlanError::no_segments(calendar.root, offset);
  // Stable, so segments with equal starts keep their file order and the earlier one takes the
  // shared days.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const RollCandidate& a, const RollCandidate& b) { return a.start < b.start; });

  std::vector<PlannedSegment> plan;
  UtcDateTime cursor = start;
  for (const RollCandidate& candidate : candidates) {
    // With a window from 1 to 20 March, a segment ending on 12 March gives a leg from 1 March to
    // the last nanosecond of the 12th. The cursor then stands at 13 March 00:00, where an open
    // segment starting that day takes over.
    const UtcDateTime lo = std::max(cursor, candidate.start);
    const UtcDateTime hi = candidate.end ? std::min(end, *candidate.end) : end;
    // Nothing is left of this segment: it ended before the cursor or starts after the window.
    if (lo > hi) continue;
    if (!candidate.end) {
      // Tested after the overlap check, so an open segment that adds nothing to the window cannot
      // make the calendar stale. A contract whose month cannot be read is accepted without this
      // test.
      if (const std::optional<UtcDateTime> month_end = contract_month_end(candidate.segment->contract)) {
        if (end > *month_end) throw RollPlanError::stale(calendar.root, candidate.segment->contract);
      }
    }
    std::optional<UtcDateTime> leg_end;
    // The end is left empty when the segment reaches the requested end, which tells the caller
    // that the leg runs to the end of the window.
    if (candidate.end && *candidate.end < end) leg_end = candidate.end;
    plan.push_back(PlannedSegment{candidate.segment->contract, lo, leg_end});
    // Stepping one nanosecond past the largest instant would overflow, so the walk stops here.
    if (hi == UtcDateTime::max()) break;
    cursor = hi + std::chrono::nanoseconds{1};
    if (cursor > end) break;
  }
  // Reached when each candidate lies outside the window, and also when the requested start is
  // after the requested end.
  if (plan.empty()) throw RollPlanError::no_coverage(calendar.root, offset);
  return plan;
}

}  // namespace zir
