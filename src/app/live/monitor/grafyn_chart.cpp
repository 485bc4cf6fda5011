/*
 * Holds the state that the tasks and callers of one live chart share, and words the reason why
 * live trading has to wait. The active symbol, chart script, preparation error and payload cache
 * are each read and written under a mutex, with values copied in and out. No method here takes
 * more than one of these locks, so they have no order among themselves. The wait reason is built
 * from the symbols' futures calendar first and from the market_wait flag second.
 */
#include "app/live/monitor/grafyn_chart.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <date/tz.h>

#include "zir/instruments/market_calendar.h"

namespace quenlor::app {

GrafynChart::GrafynChart(std::vector<GrafynSymbol> symbols_in, std::string provider_in, std::string strategy_script_in,
                         std::string active_symbol, GrafynChartScript chart_script, zir::BarSize bar_size_in,
                         bool use_rth_in)
    : symbols(std::move(symbols_in)),
      provider(std::move(provider_in)),
      strategy_script(std::move(strategy_script_in)),
      bar_size(bar_size_in),
      use_rth(use_rth_in),
      active_symbol_(std::move(active_symbol)),
      chart_script_(std::move(chart_script)) {}

std::vector<std::string> GrafynChart::labels() const {
  std::vector<std::string> out;
  out.reserve(symbols.size());
  for (const auto& [ticker, label] : symbols) out.push_back(label);
  return out;
}

// Labels are compared exactly and the first match wins. The pointer leads into `symbols`, so it
// holds only while the chart lives and that list is unchanged.
const GrafynSymbol* GrafynChart::symbol_of(std::string_view label) const {
  for (const GrafynSymbol& symbol : symbols) {
    if (symbol.second == label) return &symbol;
  }
  return nullptr;
}

// Returns a copy, because a reference would be read after the lock is gone. The answer can be
// outdated at once, which is why refresh_and_emit_chart asks again after rendering.
std::string GrafynChart::active_symbol() const {
  std::lock_guard held(active_mutex_);
  return active_symbol_;
}

void GrafynChart::set_active_symbol(std::string label) {
  std::lock_guard held(active_mutex_);
  active_symbol_ = std::move(label);
}

GrafynChartScript GrafynChart::chart_script() const {
  std::lock_guard held(script_mutex_);
  return chart_script_;
}

void GrafynChart::set_chart_script(GrafynChartScript script) {
  std::lock_guard held(script_mutex_);
  chart_script_ = std::move(script);
}

std::optional<std::string> GrafynChart::preparation_error() const {
  std::lock_guard held(error_mutex_);
  return preparation_error_;
}

// Even an empty text counts as an error afterwards, since the optional then holds a value.
void GrafynChart::set_preparation_error(std::string text) {
  std::lock_guard held(error_mutex_);
  preparation_error_ = std::move(text);
}

// Takes payload_mutex itself, so call it without holding that lock.
std::optional<codec::JsonValue> GrafynChart::cached_payload(std::string_view label) const {
  std::lock_guard held(payload_mutex);
  const auto found = payload_cache.find(std::string(label));
  if (found == payload_cache.end()) return std::nullopt;
  return found->second;
}

namespace {

std::string join_labels(const std::vector<std::string>& labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ", ";
    out += labels[i];
  }
  return out;
}

// The machine's zone as the C library takes it: TZ when it names a zone
// the database knows, else the system's.
const date::time_zone* local_zone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    try {
      // POSIX allows a leading colon, so ":Europe/Paris" is looked up as "Europe/Paris". A rule
      // such as "EST5EDT,M3.2.0,M11.1.0" is no zone name; the lookup throws and the system's zone
      // is used.
      return date::locate_zone(tz[0] == ':' ? tz + 1 : tz);
    } catch (const std::exception&) {
      // not a zone name: the system's
    }
  }
  return date::current_zone();
}

const date::time_zone* zone_or_local(std::string_view zone) {
  try {
    // An empty name asks for the machine's zone. The try also covers a system zone that cannot be
    // determined.
    return zone.empty() ? local_zone() : date::locate_zone(std::string(zone));
  } catch (const std::exception&) {
    return nullptr;  // written as UTC
  }
}

}  // namespace

// Gives weekday, day, month and 24-hour time: 2024-03-03 23:00 UTC in "US/Eastern" is five hours
// behind and reads "Sun 3 Mar 18:00".
std::string format_wait_time(zir::UtcDateTime instant, std::string_view zone) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  const date::time_zone* z = zone_or_local(zone);
  // to_local applies the offset in force at that instant, daylight saving included. Without a zone
  // the UTC count is taken as local time unchanged.
  const date::local_seconds local = z ? z->to_local(seconds) : date::local_seconds{seconds.time_since_epoch()};
  // Flooring to local midnight keeps the remainder between 0 and 24 hours, also for instants
  // before 1970.
  const date::local_days day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> clock{local - day};
  // c_encoding counts from Sunday as 0, matching kDays; months count from 1, hence the minus 1
  // below.
  const unsigned weekday = date::weekday{day}.c_encoding();
  char out[48];
  std::snprintf(out, sizeof out, "%s %u %s %02d:%02d", kDays[weekday], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()));
  return out;
}

std::optional<std::string> GrafynChart::market_wait_reason(zir::UtcDateTime now) const {
  std::optional<zir::UtcDateTime> reopen;
  std::vector<std::string> closed;
  for (const auto& [ticker, label] : symbols) {
    const std::optional<zir::UtcDateTime> at = zir::globex_futures_reopen_after(ticker, now);
    // No reopening time means the calendar does not report this symbol as closed, so it is left
    // out of the message.
    if (!at) continue;
    closed.push_back(label);
    // The earliest reopening is kept: symbols reopening at 22:00 and 23:00 are both listed, with
    // 22:00 as the time.
    reopen = reopen ? std::min(*reopen, *at) : *at;
  }
  // One closed symbol is enough for a reason, and it takes precedence over the flag because it can
  // name a time.
  if (reopen) {
    return "Market closed: " + join_labels(closed) + " reopens " + format_wait_time(*reopen, "US/Eastern") + " ET (" +
           format_wait_time(*reopen, "") +
           " your time). Enable live trading after the market opens and the chart shows its first live bar.";
  }
  // The flag belongs to the chart as a whole, so this text lists all its symbols.
  if (market_wait.load()) {
    return "No live market data yet for " + join_labels(labels()) +
           ": the market may be closed (holiday or outside trading hours) or the feed is quiet. Enable live trading "
           "once the chart shows its first live bar.";
  }
  return std::nullopt;
}

}  // namespace quenlor::app
