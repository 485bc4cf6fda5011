/*
 * Marks the bars that fall in a time window around scheduled economic releases. The handler checks
 * its arguments, takes the bar dates, loads the calendars of the named series from the installed
 * source, warns about calendars that stop well before the data, and then computes the flags. The
 * flagging step walks bars and releases side by side, so it relies on ascending release times. The
 * set of series already warned about outlives a call and is shared by the evaluating threads
 * behind a mutex.
 */
#include "zir/functions/econ/econ_event.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <set>

#include "zir/context/bar_columns.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/datetime/civil_time.h"
#include "zir/functions/string/text_units.h"

namespace zir::econ_fns {
namespace {

constexpr const char* kEconName = "EconEvent";
constexpr double kMaxWindowMinutes = 10080;  // one week
constexpr std::int64_t kEarlyEndDays = 61;

// The window width an argument asks for, in whole seconds (halves away from
// zero).
std::int64_t window_seconds(const Value* argument, const char* name, double default_minutes) {
  double minutes = default_minutes;
  if (argument != nullptr) {
    if (const std::int64_t* integer = argument->get_if<std::int64_t>()) {
      minutes = static_cast<double>(*integer);
    } else if (const double* number = argument->get_if<double>()) {
      minutes = *number;
    } else {
      throw InterpreterError::invalid_args(kEconName, std::string(name) + " must be a number of minutes");
    }
  }
  // The finiteness test has to be there for NaN, which compares false with both bounds and would
  // otherwise reach the integer cast below.
  if (!std::isfinite(minutes) || minutes < 0 || minutes > kMaxWindowMinutes)
    throw InterpreterError::invalid_args(kEconName, std::string(name) + " must be between 0 and 10080 minutes");
  // For example 0.125 minutes are 7.5 seconds and give 8.
  return static_cast<std::int64_t>(std::round(minutes * 60));
}

std::vector<SharedEconReleases> load_calendars(const EconCalendarSource& source,
                                               const std::vector<std::string>& series) {
  std::vector<SharedEconReleases> calendars;
  try {
    calendars = source.load(series);
  } catch (const EconCalendarFailure& failure) {
    throw InterpreterError::runtime(std::string("EconEvent: ") + failure.text());
  } catch (const std::bad_alloc&) {
    // Running out of memory passes through unchanged; this clause must stay ahead of the
    // catch-all, which would report it as a loader failure.
    throw;
  } catch (...) {
    throw InterpreterError::runtime("EconEvent: calendar loader panicked");
  }
  // Later steps dereference each calendar without a test, so null entries go here. Positions may
  // then no longer match the requested names, which is why the warnings take the name from the
  // calendar itself.
  std::erase(calendars, nullptr);
  return calendars;
}

std::string iso_date(std::int64_t year, unsigned month, unsigned day) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
  return buffer;
}

struct WarnedSeries {
  std::mutex mutex;
  std::set<std::string> names;
};

WarnedSeries& warned_series() {
  static WarnedSeries warned;
  return warned;
}

}  // namespace

std::vector<std::string> parse_series_list(std::string_view text) {
  std::vector<std::string> names;
  for (const std::string_view piece : string_fns::split_text(text, ",")) {
    std::string name(string_fns::trim_white_space(piece));
    // Lower-casing comes before the search for repeats, so "CPI, cpi,,NFP" gives cpi and nfp.
    // Bytes outside A to Z stay as they are.
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::uint8_t> event_window_flags(std::span<const std::int64_t> bar_times,
                                             std::span<const SharedEconReleases> calendars, std::int64_t before,
                                             std::int64_t after) {
  std::vector<std::uint8_t> flags(bar_times.size(), 0);
  // Per calendar, the first release after the previous bar's window start.
  // Bar times mostly ascend (each row of a batch does), so the position
  // moves forward with them; a bar earlier than the one before searches
  // afresh.
  struct Cursor {
    // Index of the first release later than `low`; equals the number of releases when there is
    // none.
    std::size_t next = 0;
    // The smallest value sends the first bar down the forward path, starting from release 0.
    std::int64_t low = std::numeric_limits<std::int64_t>::min();
  };
  std::vector<Cursor> cursors(calendars.size());
  for (std::size_t i = 0; i < bar_times.size(); ++i) {
    const std::int64_t t = bar_times[i];
    // An empty slot keeps flag 0 and leaves the cursors alone, so it does not force a fresh search
    // for the bar after it.
    if (t == 0) continue;
    // t lies in [r - before, r + after) exactly when t - after < r <= t + before:
    // the first release after t - after decides. (Both bounds saturate at the
    // ends of the 64-bit range, where no bar lies.)
    std::int64_t low = 0;
    // With before = 0, after = 60 and a release at 1000: t = 1000 gives the range (940, 1000] and
    // is flagged; t = 1060 gives (1000, 1060], which leaves the release out; t = 999 ends one
    // second too early.
    std::int64_t high = 0;
    if (__builtin_sub_overflow(t, after, &low)) low = std::numeric_limits<std::int64_t>::min();
    if (__builtin_add_overflow(t, before, &high)) high = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < calendars.size(); ++k) {
      const std::vector<std::int64_t>& releases = calendars[k]->release_times;
      Cursor& cursor = cursors[k];
      if (low >= cursor.low) {
        while (cursor.next < releases.size() && releases[cursor.next] <= low) ++cursor.next;
      } else {
        // Finds the same position as the loop above, the first release strictly greater than
        // `low`, but by binary search from scratch.
        cursor.next = static_cast<std::size_t>(std::upper_bound(releases.begin(), releases.end(), low) -
                                               releases.begin());
      }
      cursor.low = low;
      if (cursor.next < releases.size() && releases[cursor.next] <= high) {
        flags[i] = 1;
        // One hit is enough. The cursors of the remaining calendars stay where they were, which
        // does no harm because each is compared with its own stored `low` on its next use.
        break;
      }
    }
  }
  return flags;
}

std::vector<std::string> warn_if_calendar_ends_early(const EconCalendarSource& source,
                                                     std::span<const SharedEconReleases> calendars,
                                                     std::span<const std::int64_t> bar_times) {
  std::vector<std::string> given;
  std::int64_t last_bar = 0;
  // The latest time is searched for because the rows of a batch follow one another, so the final
  // element need not be the latest. Zero doubles as "none yet", which lets a negative time be
  // taken too.
  for (const std::int64_t t : bar_times)
    if (t != 0 && (last_bar == 0 || t > last_bar)) last_bar = t;
  if (last_bar == 0) return given;
  const std::optional<civil::DateTime> data_end = civil::to_civil(last_bar);
  if (!data_end) return given;

  for (const SharedEconReleases& calendar : calendars) {
    std::string last_date = "(empty)";
    if (calendar->last_release_date) {
      const std::chrono::year_month_day date = *calendar->last_release_date;
      const std::int64_t last_day = std::chrono::sys_days(date).time_since_epoch().count();
      // A last release on 2024-01-01 with data to 2024-03-01 is 60 days apart and passes; data to
      // 2024-03-02 makes 61 and warns. A calendar without a last date skips this test and is
      // reported as "(empty)".
      if (data_end->days - last_day < kEarlyEndDays) continue;
      last_date = iso_date(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                           static_cast<unsigned>(date.day()));
    }
    WarnedSeries& warned = warned_series();
    // The lock lasts to the end of this iteration, so it is held during source.warn(), which must
    // not come back into this function.
    const std::lock_guard<std::mutex> lock(warned.mutex);
    if (!warned.names.insert(calendar->series).second) continue;
    std::string message = "EconEvent: '" + calendar->series + "' release dates end " + last_date +
                          " but the data runs to " +
                          iso_date(data_end->date.year, data_end->date.month, data_end->date.day) +
                          "; later events are not flagged";
    source.warn(message);
    given.push_back(std::move(message));
  }
  return given;
}

Value handle_econ_event(CallContext& call, std::span<const Value> arguments) {
  if (arguments.empty() || arguments.size() > 3)
    throw InterpreterError::invalid_args(kEconName, "Expected (series, [minutesBefore], [minutesAfter])");
  const std::string* text = arguments[0].get_if<std::string>();
  if (text == nullptr)
    throw InterpreterError::invalid_args(kEconName, "series must be a string such as \"FOMC\" or \"CPI,NFP\"");
  const std::vector<std::string> series = parse_series_list(*text);
  if (series.empty()) throw InterpreterError::invalid_args(kEconName, "series is empty");
  const std::int64_t before = window_seconds(arguments.size() >= 2 ? &arguments[1] : nullptr, "minutesBefore", 0);
  // With both defaults the window covers the 60 seconds from the release on. An explicit 0 for
  // both widths makes an empty window and flags nothing.
  const std::int64_t after = window_seconds(arguments.size() >= 3 ? &arguments[2] : nullptr, "minutesAfter", 1);

  const Array& dates = call.data().require_data("No current ticker data").dates;
  const std::span<const std::int64_t> bar_times = dates.values<std::int64_t>();  // row order for a batch

  // This local copy keeps the source alive through the load and the warnings, even if another is
  // installed meanwhile.
  const std::shared_ptr<const EconCalendarSource> source = econ_calendar_source();
  if (!source) throw InterpreterError::runtime("EconEvent: no economic release calendar is available");
  const std::vector<SharedEconReleases> calendars = load_calendars(*source, series);
  warn_if_calendar_ends_early(*source, calendars, bar_times);
  std::vector<std::uint8_t> flags = event_window_flags(bar_times, calendars, before, after);
  return Value(Array::from_vector(std::move(flags), dates.shape()));
}

}  // namespace zir::econ_fns
