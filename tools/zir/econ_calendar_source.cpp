/*
 * Bridges the history services' economic calendar to the interface through which the interpreter
 * asks for release dates. load fetches the events of the requested series, translates a calendar
 * error into the interface's own failure type and converts each release instant to Unix seconds.
 * The installer hands one shared instance to the process.
 */
#include "econ_calendar_source.h"

#include <memory>
#include <vector>

#include "common/log/log.h"
#include "zir/functions/econ/econ_calendar_source.h"
#include "zir/history/econ_calendar.h"

namespace zir_tool {
namespace {

// The calendar's series, release instants in whole seconds; its failures
// keep their kind, series and message; its warnings go to the log.
class HistoryEconCalendar final : public zir::EconCalendarSource {
 public:
  std::vector<zir::SharedEconReleases> load(std::span<const std::string> series) const override {
    std::vector<zir::SharedEconEvents> events;
    try {
      // Just this call is guarded, and just for EconCalendarError; another exception passes
      // through unchanged.
      events = zir::load_econ_events(series);
    } catch (const zir::EconCalendarError& error) {
      throw zir::EconCalendarFailure(error.kind() == zir::EconCalendarError::Kind::Malformed
                                         ? zir::EconCalendarFailure::Kind::Malformed
                                         : zir::EconCalendarFailure::Kind::Unavailable,
                                     error.series(), error.message());
    }
    std::vector<zir::SharedEconReleases> out;
    out.reserve(events.size());
    for (const zir::SharedEconEvents& calendar : events) {
      // An empty pointer is dropped, so the result can be shorter than the events list and
      // positions need not match the request; each entry carries its series name.
      if (!calendar) continue;
      zir::EconReleaseCalendar releases{calendar->series, {}, calendar->last_release_date};
      releases.release_times.reserve(calendar->release_times.size());
      for (const zir::UtcDateTime time : calendar->release_times)
        releases.release_times.push_back(zir::unix_seconds(time));
      out.push_back(std::make_shared<const zir::EconReleaseCalendar>(std::move(releases)));
    }
    return out;
  }

  void warn(std::string_view message) const override { quenlor::log::warn(message); }
};

}  // namespace

void install_econ_calendar_source() { zir::set_econ_calendar_source(std::make_shared<HistoryEconCalendar>()); }

}  // namespace zir_tool
