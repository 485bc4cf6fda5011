#pragma once
// Where EconEvent takes the release dates of economic series from: an
// interface that the program supplies at start-up (its implementation over
// the economic release calendar of the history services fetches from the
// data service and keeps the caches), so that the built-in functions do not
// depend on network clients. Tests install an in-memory one.
//
// Errors: EconCalendarSource::load throws EconCalendarFailure for a series
// it cannot give; anything else it throws counts as a failure of the loader
// itself.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zir {

// One series' release calendar as EconEvent reads it.
struct EconReleaseCalendar {
  std::string series;                        // the series' name as the calendar gives it
  std::vector<std::int64_t> release_times;   // absolute instants, Unix seconds, ascending
  std::optional<std::chrono::year_month_day> last_release_date;  // absent: the series has no dates
};
using SharedEconReleases = std::shared_ptr<const EconReleaseCalendar>;

// A series whose release dates cannot be given. Its text:
//   "release dates for '{series}' are unavailable: {detail}"
//   "release dates for '{series}' are malformed: {detail}"
class EconCalendarFailure : public std::exception {
 public:
  enum class Kind : std::uint8_t { Unavailable, Malformed };

  EconCalendarFailure(Kind kind, std::string series, std::string detail);

  Kind kind() const noexcept { return kind_; }
  const std::string& series() const noexcept { return series_; }
  const std::string& detail() const noexcept { return detail_; }
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  std::string series_;
  std::string detail_;
  std::string text_;
};

class EconCalendarSource {
 public:
  virtual ~EconCalendarSource();

  // The calendars of the named series (lower-case names, no repeats), one
  // per name in the order of the names. Blocks until they are loaded; may be
  // called from several evaluating threads at once. Throws
  // EconCalendarFailure.
  virtual std::vector<SharedEconReleases> load(std::span<const std::string> series) const = 0;

  // Logs a warning about the calendars. Default: one line on standard error.
  virtual void warn(std::string_view message) const;
};

// The source of every run in this process; null until the program installs
// one (EconEvent then reports that no calendar is available). Thread-safe.
void set_econ_calendar_source(std::shared_ptr<const EconCalendarSource> source);
std::shared_ptr<const EconCalendarSource> econ_calendar_source();

}  // namespace zir
