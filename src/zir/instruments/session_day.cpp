/*
 * Numbers the local day of an instant by adding the zone's UTC offset to its Unix seconds and
 * counting whole days.
 */
#include "zir/instruments/session_day.h"

#include <chrono>
#include <date/tz.h>
#include <string>

namespace zir {
namespace {

// Days from 0001-01-01 (day 1) to 1970-01-01.
constexpr std::int64_t kUnixEpochDayNumber = 719163;

const date::time_zone* find_session_zone(std::string_view name) {
  try {
    // locate_zone throws for a name it does not know; the catch turns that into null.
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::optional<std::int64_t> session_day_key_with(std::string_view time_zone, bool futures_session,
                                                 UtcDateTime time) {
  const date::time_zone* zone = find_session_zone(time_zone);
  if (zone == nullptr) return std::nullopt;
  std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  // Moves 17:00 to midnight, so 16:59 keeps its own day and 17:00 counts as the next.
  if (futures_session && __builtin_add_overflow(seconds, std::int64_t{7 * 3600}, &seconds)) return std::nullopt;
  const date::sys_seconds instant{std::chrono::seconds(seconds)};
  std::int64_t local = 0;
  if (__builtin_add_overflow(seconds, std::int64_t{zone->get_info(instant).offset.count()}, &local)) {
    return std::nullopt;
  }
  // Floor, not truncation, keeps times before 1970 on the right day.
  return std::chrono::floor<std::chrono::days>(std::chrono::seconds(local)).count() + kUnixEpochDayNumber;
}

}  // namespace zir
