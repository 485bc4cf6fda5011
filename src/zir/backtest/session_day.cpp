/*
 * Turns a UTC time into a local day number by adding the zone's offset to the seconds and flooring
 * to whole days, so times before 1970 get negative keys.
 */
#include "zir/backtest/session_day.h"

#include <chrono>
#include <date/tz.h>
#include <string>

namespace zir {
namespace session_day_detail {

const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    // Null makes the caller add no offset, which leaves the time in UTC.
    return nullptr;
  }
}

}  // namespace session_day_detail

std::int64_t session_day_key_with(std::string_view zone, bool futures, UtcDateTime time) {
  using std::chrono::seconds;
  seconds instant = std::chrono::floor<seconds>(time).time_since_epoch();
  // At five hours behind UTC, 22:00 UTC is 17:00 local; 7 hours more make it midnight, so the bar
  // gets the next day's key.
  if (futures) instant += std::chrono::hours(7);
  if (const date::time_zone* found = session_day_detail::find_zone(zone)) {
    instant += found->get_info(date::sys_seconds(instant)).offset;
  }
  return std::chrono::floor<std::chrono::days>(instant).count();
}

}  // namespace zir
