#include "zir/history/cache_validity.h"

#include <date/date.h>
#include <date/tz.h>

#include "zir/context/market_hours.h"
#include "zir/error/interpreter_error.h"

namespace zir {

namespace {

UtcDateTime validity_instant(date::sys_seconds t) {
  return UtcDateTime{std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())};
}

// A local wall-clock time of the zone as an instant: the earlier one when it
// exists twice, the moment the clocks jump when it does not exist.
date::sys_seconds validity_local_to_sys(const date::time_zone& zone, date::local_seconds local) {
  const date::local_info info = zone.get_info(local);
  if (info.result == date::local_info::nonexistent) return info.second.begin;
  return date::sys_seconds{local.time_since_epoch() - info.first.offset};
}

bool is_validity_weekday(date::local_days day) {
  const date::weekday wd{day};
  return wd != date::Saturday && wd != date::Sunday;
}

}  // namespace

std::chrono::seconds intraday_bar_length(BarSize bar_size) noexcept {
  using K = BarSize::Kind;
  switch (bar_size.kind()) {
    case K::Minute1: return std::chrono::minutes(1);
    case K::Minute5: return std::chrono::minutes(5);
    case K::Minute15: return std::chrono::minutes(15);
    case K::Minute30: return std::chrono::minutes(30);
    case K::Minutes: return std::chrono::minutes(bar_size.count());
    case K::Hour1: return std::chrono::hours(1);
    case K::Hour4: return std::chrono::hours(4);
    case K::Hours: return std::chrono::hours(bar_size.count());
    default: return std::chrono::seconds(0);
  }
}

UtcDateTime builtin_cache_valid_until(const Ticker& ticker, const std::optional<std::string>& zone_name,
                                      UtcDateTime last_bar, BarSize bar_size) {
  const std::string name =
      infer_market_timezone(ticker, zone_name ? std::optional<std::string_view>(*zone_name) : std::nullopt);
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(name);
  } catch (const std::exception& e) {
    throw InterpreterError::runtime("Unknown market time zone " + name + ": " + e.what());
  }
  const auto t = std::chrono::floor<std::chrono::seconds>(last_bar);
  const date::sys_info here = zone->get_info(t);
  const date::local_days local_day =
      std::chrono::floor<date::days>(date::local_seconds{t.time_since_epoch() + here.offset});
  const std::chrono::seconds open{infer_market_open_time(ticker)};
  const std::chrono::seconds close{infer_market_close_time(ticker)};

  if (!bar_size.is_intraday()) {
    date::local_days day = local_day + date::days(1);
    while (!is_validity_weekday(day)) day += date::days(1);
    return validity_instant(validity_local_to_sys(*zone, date::local_seconds{day.time_since_epoch()} + close));
  }

  const std::chrono::seconds extension = intraday_bar_length(bar_size);
  date::local_days day = local_day;
  for (int examined = 0; examined < 14; ++examined, day += date::days(1)) {
    if (!is_validity_weekday(day)) continue;
    const date::sys_seconds opens = validity_local_to_sys(*zone, date::local_seconds{day.time_since_epoch()} + open);
    const date::sys_seconds closes = validity_local_to_sys(*zone, date::local_seconds{day.time_since_epoch()} + close);
    if (t < opens) return validity_instant(opens);
    if (t < closes) return validity_instant(std::min(closes, t + extension));
  }
  throw InterpreterError::runtime("Failed to resolve fallback intraday cache validity for " + ticker.to_string() +
                                  " at " + format_rfc3339_utc(last_bar));
}

}  // namespace zir
