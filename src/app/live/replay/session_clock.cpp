/*
 * Converts between UTC instants and the dates and clock times of a named time zone, and maps
 * replay settings onto the zir bundle types. typical_session_clock reduces known session bounds to
 * their most frequent local open and close, and synthesized_session_bounds places such a clock on
 * another date, using the zone's offset for that date. Further functions give bar lengths, the
 * warmup start and the extra symbols a script refers to. The functions keep no state of their own
 * between calls, and unusable zones or session windows are thrown as AppError.
 */
#include "app/live/replay/session_clock.h"

#include <date/tz.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "app/live/supervisor/replay_support.h"
#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/analysis/foreign_symbols.h"
#include "zir/analysis/static_options.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// date::locate_zone throws for an unknown name. Null instead lets each caller word its own error;
// any other exception from the lookup ends as null too.
const date::time_zone* find_zone(std::string_view name) noexcept {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The zone belongs to the date library's database, not to this function, so the reference stays
// usable after the return.
const date::time_zone& contract_zone(std::string_view name) {
  const date::time_zone* zone = find_zone(name);
  if (zone == nullptr) throw AppError("invalid replay contract timezone " + std::string(name));
  return *zone;
}

// Shifts the instant by the offset in force at that moment, then cuts to the day: 02:30 UTC at an
// offset of -5 hours is 21:30 on the previous date. The offset lookup takes whole seconds, hence
// the inner floor. Flooring, unlike truncation, also gives the right day before 1970.
zir::TradingDate local_date(const date::time_zone& zone, zir::UtcDateTime instant) {
  const auto offset = zone.get_info(std::chrono::floor<seconds>(instant)).offset;
  const auto local = instant + offset;
  return zir::TradingDate{std::chrono::floor<std::chrono::days>(local)};
}

// The same shift as local_date, keeping what is left after the day: 14:30 UTC at -5 hours gives
// 09:30. The result is at least zero and below 24 hours.
ReplayTimeOfDay local_time_of_day(const date::time_zone& zone, zir::UtcDateTime instant) {
  const auto offset = zone.get_info(std::chrono::floor<seconds>(instant)).offset;
  const auto local = instant + offset;
  return local - std::chrono::floor<std::chrono::days>(local);
}

}  // namespace

// The fraction is left out when zero and otherwise takes the shortest of 3, 6 or 9 digits that
// loses nothing: a quarter second after 09:30 prints as 09:30:00.250, while 1500 ns needs all nine
// digits, .000001500.
std::string replay_time_of_day_text(ReplayTimeOfDay time) {
  const auto whole = std::chrono::floor<seconds>(time);
  const long long total = whole.count();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
  std::string out = buffer;
  const long long fraction = (time - whole).count();
  if (fraction != 0) {
    if (fraction % 1000000 == 0) {
      std::snprintf(buffer, sizeof buffer, ".%03lld", fraction / 1000000);
    } else if (fraction % 1000 == 0) {
      std::snprintf(buffer, sizeof buffer, ".%06lld", fraction / 1000);
    } else {
      std::snprintf(buffer, sizeof buffer, ".%09lld", fraction);
    }
    out += buffer;
  }
  return out;
}

namespace {

// The inverse of local_date and local_time_of_day: subtracting the zone's offset turns 09:30 at -5
// hours into 14:30 UTC. `zone_name` is used only in the error text.
zir::UtcDateTime local_instant(const date::time_zone& zone, std::string_view zone_name, zir::TradingDate date,
                               ReplayTimeOfDay time) {
  const date::local_time<nanoseconds> local{std::chrono::sys_days(date).time_since_epoch() + time};
  const auto info = zone.get_info(std::chrono::floor<seconds>(local));
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
      // An ambiguous time (clocks turned back) takes its first occurrence.
      return zir::UtcDateTime{local.time_since_epoch() - info.first.offset};
    // Clocks turned forward skip this time, as 02:30 on a day when they jump from 02:00 to 03:00.
    // No instant corresponds to it, so the function throws instead of picking a neighbour.
    case date::local_info::nonexistent: break;
  }
  throw AppError("replay session " + zir::to_string(date) + " has no local time " + replay_time_of_day_text(time) + " in " +
                 std::string(zone_name));
}

}  // namespace

// Midnight UTC of the date; no exchange time zone takes part.
zir::UtcDateTime utc_session_boundary(zir::TradingDate date) noexcept {
  return zir::UtcDateTime{std::chrono::sys_days(date).time_since_epoch()};
}

zir::TradingDate replay_local_session_date(zir::UtcDateTime instant, std::string_view time_zone) {
  return local_date(contract_zone(time_zone), instant);
}

// Gives the same date as replay_local_session_date, but an unknown zone is reported as the
// bundle's and not the contract's.
zir::TradingDate replay_local_trading_date(zir::UtcDateTime instant, std::string_view time_zone) {
  const date::time_zone* zone = find_zone(time_zone);
  if (zone == nullptr) throw AppError("invalid replay bundle timezone " + std::string(time_zone));
  return local_date(*zone, instant);
}

// Empty bounds give no clock. The zone is looked up first, so an unknown name throws even then.
std::optional<ReplaySessionClock> typical_session_clock(const ReplaySessionBounds& bounds,
                                                        std::string_view time_zone) {
  const date::time_zone& zone = contract_zone(time_zone);
  std::map<std::pair<ReplayTimeOfDay, ReplayTimeOfDay>, std::size_t> counts;
  for (const auto& [date, window] : bounds) {
    // Counting local times keeps sessions on both sides of a clock change together: a 09:30 New
    // York open is 13:30 UTC in summer and 14:30 in winter, yet falls under one key. Three days
    // closing at 16:00 and one at 13:00 yield the 16:00 clock.
    ++counts[{local_time_of_day(zone, window.first), local_time_of_day(zone, window.second)}];
  }
  // The map runs by opening, then closing: the first of the highest count
  // is the earliest among equals.
  std::optional<ReplaySessionClock> best;
  std::size_t best_count = 0;
  for (const auto& [pair, count] : counts) {
    if (count > best_count) {
      best = ReplaySessionClock{pair.first, pair.second};
      best_count = count;
    }
  }
  return best;
}

std::pair<zir::UtcDateTime, zir::UtcDateTime> synthesized_session_bounds(zir::TradingDate date,
                                                                         const ReplaySessionClock& clock,
                                                                         std::string_view time_zone) {
  const date::time_zone& zone = contract_zone(time_zone);
  // Open and close are converted separately, so each gets its own offset if the clocks change
  // between them.
  const zir::UtcDateTime start = local_instant(zone, time_zone, date, clock.open);
  const zir::UtcDateTime end = local_instant(zone, time_zone, date, clock.close);
  // Both times are placed on the same date, so a clock that closes at or before its open, such as
  // 18:00 to 17:00, is refused.
  if (end <= start) throw AppError("replay session " + zir::to_string(date) + " resolved a non-positive session window");
  return {start, end};
}

std::chrono::seconds replay_bar_duration(zir::BarSize size) noexcept {
  using Kind = zir::BarSize::Kind;
  switch (size.kind()) {
    case Kind::Minute1: return seconds(60);
    case Kind::Minute5: return seconds(300);
    case Kind::Minute15: return seconds(900);
    case Kind::Minute30: return seconds(1800);
    // The count is widened before the multiplication, so the product is formed in 64 bits.
    case Kind::Minutes: return seconds(60 * static_cast<std::int64_t>(size.count()));
    case Kind::Hour1: return seconds(3600);
    case Kind::Hour4: return seconds(14400);
    case Kind::Hours: return seconds(3600 * static_cast<std::int64_t>(size.count()));
    case Kind::Daily: return seconds(86400);
    case Kind::Weekly: return seconds(604800);
    // Months have no fixed length; this uses 31 days, the longest.
    case Kind::Monthly: return seconds(2678400);
  }
  return seconds(86400);
}

zir::UtcDateTime replay_warmup_start(zir::UtcDateTime start, std::string_view script, zir::BarSize size) {
  // Daily and longer bars go back a flat 365 days, whatever the script contains.
  if (!size.is_intraday()) return start - seconds(31536000);
  const std::int64_t days = zir::script_intraday_warmup_days(script, size);
  // Scales the script's days by 7/5, rounded up, for the weekends in between, with a minimum of 2,
  // then adds 3 more. Five days give 39 / 5 = 7 and so 10 calendar days; one day gives 2 and so 5.
  const std::int64_t calendar_days = std::max<std::int64_t>((7 * days + 4) / 5, 2) + 3;
  return start - seconds(calendar_days * 86400);
}

zir::ReplayProvider bundle_provider(ReplayProvider provider) noexcept {
  return provider == ReplayProvider::Tws ? zir::ReplayProvider::Ib : zir::ReplayProvider::Futu;
}

zir::ReplayFidelity bundle_fidelity(ReplayFidelity fidelity) noexcept {
  switch (fidelity) {
    case ReplayFidelity::TradeTicks: return zir::ReplayFidelity::TradeTicks;
    case ReplayFidelity::IntradayBars: return zir::ReplayFidelity::IntradayBars;
    case ReplayFidelity::RecentTradeTicks: return zir::ReplayFidelity::RecentTradeTicks;
    case ReplayFidelity::MinuteBars: return zir::ReplayFidelity::MinuteBars;
  }
  return zir::ReplayFidelity::TradeTicks;
}

// IB bars and Futu minute bars both become HistoricalBars, so the source type alone does not
// identify the source; core_market_source also sets the provider and a label.
zir::ReplaySourceType bundle_source_type(ReplayDatasetSource source) noexcept {
  switch (source) {
    case ReplayDatasetSource::IbHistoricalTrades: return zir::ReplaySourceType::HistoricalTrades;
    case ReplayDatasetSource::IbHistoricalBars: return zir::ReplaySourceType::HistoricalBars;
    case ReplayDatasetSource::FutuCapturedTicker: return zir::ReplaySourceType::CapturedTrades;
    case ReplayDatasetSource::FutuRecentTickerCache: return zir::ReplaySourceType::RecentTrades;
    case ReplayDatasetSource::FutuHistoricalMinuteBars: return zir::ReplaySourceType::HistoricalBars;
  }
  return zir::ReplaySourceType::HistoricalTrades;
}

zir::ReplayMarketSource core_market_source(ReplayProvider provider, ReplayDatasetSource source) {
  // Indexed by the enumerator's numeric value, so the labels must keep the declaration order of
  // ReplayDatasetSource, and a new source needs an entry here.
  static constexpr std::string_view kLabels[] = {"IB Historical Trades", "IB Historical Intraday Bars",
                                                 "Futu Captured Ticker", "Futu Recent Ticker Cache",
                                                 "Futu Historical Intraday Bars"};
  zir::ReplayMarketSource out;
  out.provider = bundle_provider(provider);
  out.source_type = bundle_source_type(source);
  out.label = std::string(kLabels[static_cast<std::size_t>(source)]);
  return out;
}

// Finds the instruments a script mentions beyond those being traded. A symbol that cannot be
// resolved is left out, so it does not stop the replay.
std::vector<zir::Ticker> resolve_reference_symbols(ReplayProvider provider, std::string_view script,
                                                   std::span<const ReplayTickerContext> contexts) {
  const std::set<std::string> traded_labels = replay_context_labels(contexts);
  const std::string_view provider_text = provider == ReplayProvider::Tws ? "tws" : "futu";
  std::set<std::string> seen;
  std::vector<zir::Ticker> out;
  for (const std::string& named : zir::script_foreign_symbols(script)) {
    const std::string_view trimmed = codec::trim_unicode_white_space(named);
    if (trimmed.empty()) continue;
    std::string symbol = ascii_upper(trimmed);
    // Inserted in upper case before the lookup, so "spy" and "SPY " count as one and a failing
    // symbol is tried and logged only once.
    if (!seen.insert(symbol).second) continue;
    // Traded symbols are dropped by label first, which spares the lookup. The comparison of
    // resolved tickers further down catches a name that differs from the label but leads to the
    // same instrument.
    if (traded_labels.contains(symbol)) continue;
    zir::Ticker ticker;
    try {
      auto resolved = zir::toolserver::resolve_tickers_for_provider(provider_text, {symbol});
      // An empty answer is skipped without a warning; of several results only the first is used.
      if (resolved.empty()) continue;
      ticker = std::move(resolved.front());
    } catch (const std::exception& e) {
      log::warn("replay could not resolve a script reference symbol for this provider",
                {{"symbol", symbol}, {"error", e.what()}});
      continue;
    }
    const bool traded = std::any_of(contexts.begin(), contexts.end(),
                                    [&](const ReplayTickerContext& context) { return context.ticker == ticker; });
    if (traded) continue;
    out.push_back(std::move(ticker));
  }
  // Orders the result by ticker text, so it does not depend on the order in which the script names
  // its symbols.
  std::stable_sort(out.begin(), out.end(),
                   [](const zir::Ticker& a, const zir::Ticker& b) { return zir::to_string(a) < zir::to_string(b); });
  return out;
}

}  // namespace quenlor::app
