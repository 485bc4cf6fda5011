#pragma once
// EconEvent(series, [minutesBefore], [minutesAfter]): 1 on the bars that lie
// in a window around a scheduled release of one of the named economic series,
// 0 elsewhere, as a u8 array of the bar dates' shape.
//
// The release dates come from the process's EconCalendarSource
// (econ_calendar_source.h); the evaluating thread waits while they load.
// When the calendar of a series ends 61 days or more before the last bar,
// one warning per series and process says that later events go unflagged.
//
// Errors: argument faults throw InterpreterError::invalid_args naming
// "EconEvent"; no bars, no calendar and a failed load are Runtime errors
// beginning "EconEvent: " where the load failed; the array library's errors
// pass through. A failed call leaves nothing behind but a warning already
// given.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/context/call_context.h"
#include "zir/functions/econ/econ_calendar_source.h"
#include "zir/value/value.h"

namespace zir::econ_fns {

Value handle_econ_event(CallContext& call, std::span<const Value> arguments);

// The series names of a text: split at commas, blanks trimmed, ASCII letters
// lower-cased, empty names and repeats dropped, first-seen order kept.
std::vector<std::string> parse_series_list(std::string_view text);

// One flag per bar time t: 1 when some release r of some calendar has
// r - before <= t < r + after (seconds), else 0; 0 for t = 0. Each
// calendar's release times must be ascending.
std::vector<std::uint8_t> event_window_flags(std::span<const std::int64_t> bar_times,
                                             std::span<const SharedEconReleases> calendars, std::int64_t before,
                                             std::int64_t after);

// The warnings about calendars that end 61 days or more before the date of
// the last bar, each series at most once per process; each is given to the
// source's warn() and returned.
std::vector<std::string> warn_if_calendar_ends_early(const EconCalendarSource& source,
                                                     std::span<const SharedEconReleases> calendars,
                                                     std::span<const std::int64_t> bar_times);

}  // namespace zir::econ_fns
