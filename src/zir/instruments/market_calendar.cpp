/*
 * Derives a market's calendar, zone and regular hours from a ticker, and converts between local
 * market time and Unix time. Classification goes by the Futu market, the IB primary exchange or
 * the suffix of a plain symbol. Zone names are resolved through the date library's time zone
 * database, and the conversions mostly fall back to UTC when a name is unknown. The masks, the
 * futures reopening and the local date all add a zone offset to Unix seconds and split the sum
 * into a day and a second of that day. Instants leave through calendar_instant, which gives
 * nothing when the value does not fit.
 */
#include "zir/instruments/market_calendar.h"

#include <date/date.h>
#include <date/tz.h>

#include <cstdio>
#include <exception>
#include <initializer_list>

#include "zir/error/interpreter_error.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::string_view futu_market_calendar(FutuMarket market) {
  switch (market) {
    case FutuMarket::HK: return kCalendarHongKong;
    case FutuMarket::US: return kCalendarNewYork;
    case FutuMarket::CNSH: return kCalendarShanghai;
    case FutuMarket::CNSZ: return kCalendarShenzhen;
    case FutuMarket::SG: return kCalendarSingapore;
    case FutuMarket::JP: return kCalendarTokyo;
  }
  // Reached only by a value outside the listed enumerators, which is then treated as the US
  // market.
  return kCalendarNewYork;
}

// Shanghai and Shenzhen have separate calendars but share one zone.
std::string_view futu_market_builtin_zone(FutuMarket market) {
  switch (market) {
    case FutuMarket::HK: return "Asia/Hong_Kong";
    case FutuMarket::US: return "US/Eastern";
    case FutuMarket::CNSH:
    case FutuMarket::CNSZ: return "Asia/Shanghai";
    case FutuMarket::SG: return "Asia/Singapore";
    case FutuMarket::JP: return "Asia/Tokyo";
  }
  return "US/Eastern";
}

bool text_ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  for (const std::string_view suffix : suffixes) {
    if (text.ends_with(suffix)) return true;
  }
  return false;
}

// Last resort of infer_market_timezone. Exchange names and suffixes are compared exactly, case
// included, and whatever is not recognized counts as US Eastern.
std::string_view builtin_market_zone(const Ticker& ticker) {
  if (const FutuSecurity* security = ticker.if_futu_security()) return futu_market_builtin_zone(security->market);
  if (const IbContract* contract = ticker.if_ib_contract()) {
    const std::string& exchange = contract->primary_exchange;
    return exchange == "HKFE" || exchange == "HKSE" ? "Asia/Hong_Kong" : "US/Eastern";
  }
  const std::string& text = *ticker.plain_text();
  if (text.ends_with(".HK")) return "Asia/Hong_Kong";
  if (text_ends_with_any(text, {".SS", ".SZ", ".SH"})) return "Asia/Shanghai";
  if (text_ends_with_any(text, {".JP", ".T"})) return "Asia/Tokyo";
  if (text_ends_with_any(text, {".SG", ".SI"})) return "Asia/Singapore";
  return "US/Eastern";
}

// locate_zone reports an unknown name by throwing; here that becomes null, so callers can test a
// name or choose their own fallback.
const date::time_zone* find_time_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Whole seconds of the first and the last instant the calendar can name.
std::int64_t calendar_first_second() {
  static const std::int64_t first =
      std::int64_t{date::sys_days{date::year::min() / date::January / 1}.time_since_epoch().count()} * kSecondsPerDay;
  return first;
}

// The last day's midnight plus 86399 seconds, so that the final day counts in full.
std::int64_t calendar_last_second() {
  static const std::int64_t last =
      std::int64_t{date::sys_days{date::year::max() / date::December / 31}.time_since_epoch().count()} *
          kSecondsPerDay +
      kSecondsPerDay - 1;
  return last;
}

// Local seconds after midnight of each stamp, or nothing for 0 and for
// stamps outside the calendar's years; the offset period of the previous
// stamp is reused while it applies, so a series costs one zone look-up per
// offset change rather than one per bar.
template <class F>
std::vector<double> mask_by_local_time(std::span<const std::int64_t> stamps, std::string_view zone_name, F&& flag) {
  using Seconds = std::chrono::seconds;
  const std::int64_t first = calendar_first_second();
  const std::int64_t last = calendar_last_second();
  const date::time_zone* zone = find_time_zone(zone_name);
  std::vector<double> out(stamps.size(), 0.0);
  date::sys_info info{};
  bool known = false;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    const std::int64_t t = stamps[i];
    // Skipped stamps keep the 0.0 the output was filled with, so the mask stays aligned with the
    // stamps. The range test also keeps instants the calendar cannot name away from the zone
    // look-up.
    if (t == 0 || t < first || t > last) continue;
    std::int64_t offset = 0;
    if (zone != nullptr) {
      const date::sys_time<Seconds> instant{Seconds{t}};
      // An offset period includes its begin and excludes its end, so a stamp exactly at a clock
      // change needs a new look-up. The known flag forces the first one, before info holds a real
      // period.
      if (!known || instant < info.begin || instant >= info.end) {
        info = zone->get_info(instant);
        known = true;
      }
      offset = info.offset.count();
    }
    // The remainder takes the sign of the dividend, so times before 1970 need the correction:
    // -3600 at offset 0 becomes 82800, which is 23:00 of the day before.
    std::int64_t local = (t + offset) % kSecondsPerDay;
    if (local < 0) local += kSecondsPerDay;
    out[i] = flag(local) ? 1.0 : 0.0;
  }
  return out;
}

std::int64_t days_since_epoch(TradingDate trading_date) {
  return std::chrono::sys_days{trading_date}.time_since_epoch().count();
}

TradingDate date_from_days(std::int64_t days) {
  return TradingDate{std::chrono::sys_days{std::chrono::days{days}}};
}

// The instant of a local time in the zone; nothing when the clocks skip it.
// Ambiguous times give the earlier instant.
std::optional<std::int64_t> local_to_unix_seconds(const date::time_zone& zone, std::int64_t local_seconds) {
  using Seconds = std::chrono::seconds;
  const date::local_time<Seconds> local{Seconds{local_seconds}};
  const date::local_info info = zone.get_info(local);
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
      // For an ambiguous time, first is the offset in force before the clocks go back, which
      // yields the earlier instant. 01:30 in New York on 2024-11-03 uses -14400 and gives 05:30
      // UTC, not 06:30.
      return local_seconds - info.first.offset.count();
    case date::local_info::nonexistent:
      return std::nullopt;
  }
  return std::nullopt;
}

// The nanosecond instant of whole Unix seconds, when UtcDateTime can hold it.
std::optional<UtcDateTime> calendar_instant(std::int64_t seconds) { return utc_from_unix_seconds(seconds); }

}  // namespace

// Trims and upper-cases the IB exchange before comparing, which infer_market_calendar does not do,
// so " nyse" is recognized here but not there. UnknownUs is the catch-all, also for Tokyo or
// Shanghai tickers.
VenueKey infer_venue_key(const Ticker& ticker) {
  if (const IbContract* contract = ticker.if_ib_contract()) {
    const std::string exchange = instruments_text::ascii_upper(instruments_text::trim(contract->primary_exchange));
    if (exchange == "NYSE" || exchange == "ARCA") return VenueKey::Nyse;
    if (exchange == "NASDAQ" || exchange == "ISLAND") return VenueKey::Nasdaq;
    if (exchange == "HKSE" || exchange == "HKFE") return VenueKey::Hkex;
    return VenueKey::UnknownUs;
  }
  if (const FutuSecurity* security = ticker.if_futu_security()) {
    return security->market == FutuMarket::HK ? VenueKey::Hkex : VenueKey::UnknownUs;
  }
  return ticker.plain_text()->ends_with(".HK") ? VenueKey::Hkex : VenueKey::UnknownUs;
}

// An IB contract on an exchange outside this list gets no calendar, while a plain symbol without a
// known suffix gets New York. Callers must therefore handle the empty answer.
std::optional<std::string_view> infer_market_calendar(const Ticker& ticker) {
  if (const FutuSecurity* security = ticker.if_futu_security()) return futu_market_calendar(security->market);
  if (const IbContract* contract = ticker.if_ib_contract()) {
    const std::string& exchange = contract->primary_exchange;
    if (exchange == "NYSE" || exchange == "ARCA" || exchange == "NASDAQ" || exchange == "SMART") {
      return kCalendarNewYork;
    }
    if (exchange == "HKSE" || exchange == "HKFE") return kCalendarHongKong;
    if (exchange == "SGX") return kCalendarSingapore;
    if (exchange == "OSE.JPN") return kCalendarTokyo;
    return std::nullopt;
  }
  const std::string& text = *ticker.plain_text();
  if (text.ends_with(".HK")) return kCalendarHongKong;
  if (text_ends_with_any(text, {".SS", ".SH"})) return kCalendarShanghai;
  if (text.ends_with(".SZ")) return kCalendarShenzhen;
  if (text_ends_with_any(text, {".SG", ".SI"})) return kCalendarSingapore;
  if (text_ends_with_any(text, {".JP", ".T"})) return kCalendarTokyo;
  return kCalendarNewYork;
}

bool is_known_timezone(std::string_view name) { return find_time_zone(name) != nullptr; }

// Tries the preferred zone, then the contract's, then the built-in one, and skips each name the
// time zone database does not know. The closing "US/Eastern" is returned without that test.
std::string infer_market_timezone(const Ticker& ticker, std::optional<std::string_view> preferred) {
  if (preferred && is_known_timezone(*preferred)) return std::string(*preferred);
  if (const std::optional<std::string> contract = get_contract_timezone(ticker)) {
    if (is_known_timezone(*contract)) return *contract;
  }
  const std::string_view builtin = builtin_market_zone(ticker);
  return is_known_timezone(builtin) ? std::string(builtin) : std::string("US/Eastern");
}

std::int64_t infer_market_open_time(const Ticker& ticker) {
  const std::optional<std::string_view> calendar = infer_market_calendar(ticker);
  // An empty optional equals neither name, so a ticker without a calendar gets the longer session:
  // open at 34200 (09:30) instead of 32400 (09:00).
  const bool short_session = calendar == kCalendarSingapore || calendar == kCalendarTokyo;
  return short_session ? 9 * 3600 : 9 * 3600 + 30 * 60;
}

std::int64_t infer_market_close_time(const Ticker& ticker) {
  const std::optional<std::string_view> calendar = infer_market_calendar(ticker);
  const bool short_session = calendar == kCalendarSingapore || calendar == kCalendarTokyo;
  // Seconds after local midnight: 54000 for Singapore and Tokyo, 57600 for the rest, including
  // Hong Kong and Shanghai.
  return short_session ? 15 * 3600 : 16 * 3600;
}

// An IB contract gets NativeMoc whatever its exchange. Plain symbols and Futu markets other than
// HK and US end up Disabled.
AuctionRealization infer_auction_realization(const Ticker& ticker) {
  if (ticker.if_ib_contract() != nullptr) return AuctionRealization::NativeMoc;
  if (const FutuSecurity* security = ticker.if_futu_security()) {
    if (security->market == FutuMarket::HK) return AuctionRealization::HkAuction;
    if (security->market == FutuMarket::US) return AuctionRealization::TimedMarketNearClose;
  }
  return AuctionRealization::Disabled;
}

UtcDateTime resolve_local_market_time(std::string_view zone_name, TradingDate trading_date,
                                      std::int64_t seconds_of_day, const Ticker& ticker, std::string_view label) {
  // Builds the exception without throwing it, so each failing step below can throw the same text.
  const auto fail = [&]() {
    std::string message = "Failed to resolve fallback market ";
    message.append(label).append(" for ").append(ticker.to_string()).append(" on ").append(to_string(trading_date));
    return InterpreterError::runtime(std::move(message));
  };
  // Must come before the day count: converting 2024-02-30 would quietly yield 1 March instead of
  // failing.
  if (!trading_date.ok()) throw fail();
  const date::time_zone* zone = find_time_zone(zone_name);
  const std::int64_t local = days_since_epoch(trading_date) * kSecondsPerDay + seconds_of_day;
  // With an unknown zone the local time is taken as UTC. With a known one, 34200 on 2024-01-02 in
  // New York becomes 14:30 UTC, while 02:30 on 2024-03-10 is skipped by the clocks and ends in the
  // error.
  const std::optional<std::int64_t> resolved =
      zone != nullptr ? local_to_unix_seconds(*zone, local) : std::optional<std::int64_t>(local);
  if (!resolved) throw fail();
  const std::optional<UtcDateTime> instant = calendar_instant(*resolved);
  if (!instant) throw fail();
  return *instant;
}

std::chrono::seconds intraday_bar_extension(BarSize bar_size) noexcept {
  using std::chrono::seconds;
  switch (bar_size.kind()) {
    case BarSize::Kind::Minute1: return seconds(60);
    case BarSize::Kind::Minute5: return seconds(300);
    case BarSize::Kind::Minute15: return seconds(900);
    case BarSize::Kind::Minute30: return seconds(1800);
    // The count is widened to 64 bits before multiplying; 45 minutes give 2700 seconds.
    case BarSize::Kind::Minutes: return seconds(std::int64_t{bar_size.count()} * 60);
    case BarSize::Kind::Hour1: return seconds(3600);
    case BarSize::Kind::Hour4: return seconds(14400);
    case BarSize::Kind::Hours: return seconds(std::int64_t{bar_size.count()} * 3600);
    // Bars of a day or longer have no intraday length, so they extend nothing.
    case BarSize::Kind::Daily:
    case BarSize::Kind::Weekly:
    case BarSize::Kind::Monthly: return seconds(0);
  }
  return seconds(0);
}

// The open is included and the close is not: with 34200 and 57600, a 09:30 stamp gives 1 and a
// 16:00 stamp gives 0. A session that crosses midnight cannot be expressed, since open above close
// matches no time.
std::vector<double> rth_mask(std::span<const std::int64_t> stamps, std::string_view zone, std::int64_t open,
                             std::int64_t close) {
  return mask_by_local_time(stamps, zone, [&](std::int64_t t) { return open <= t && t < close; });
}

// Flags a bar whose end reaches the threshold, taking the stamp as its start. With 300-second bars
// and threshold 57300 (15:55), the 15:50 bar is the first flagged, as 57000 + 300 = 57300. Later
// bars stay flagged until local midnight, when the time of day starts again at 0.
std::vector<double> force_exit_mask(std::span<const std::int64_t> stamps, std::string_view zone,
                                    std::int64_t bar_seconds, std::int64_t threshold) {
  return mask_by_local_time(stamps, zone, [&](std::int64_t t) { return t + bar_seconds >= threshold; });
}

// Gives the next 17:00 Chicago reopening when the instant falls in the daily halt or the weekend,
// and nothing while trading is open. Only the weekly pattern is considered, not holidays. Tickers
// that are not futures, or whose zone is neither US Eastern nor Central, get nothing.
std::optional<UtcDateTime> globex_futures_reopen_after(const Ticker& ticker, UtcDateTime instant) {
  if (!ticker.is_futures()) return std::nullopt;
  const std::string zone_name = infer_market_timezone(ticker, std::nullopt);
  // The zone only decides whether the ticker qualifies; the halt itself is judged on the Chicago
  // clock, also for an Eastern zone.
  if (zone_name != "US/Eastern" && zone_name != "US/Central" && zone_name != "America/Chicago" &&
      zone_name != "America/New_York") {
    return std::nullopt;
  }
  const date::time_zone* chicago = find_time_zone("America/Chicago");
  if (chicago == nullptr) return std::nullopt;
  using Seconds = std::chrono::seconds;
  const std::int64_t instant_seconds = zir::unix_seconds(instant);
  const date::sys_info info = chicago->get_info(date::sys_time<Seconds>{Seconds{instant_seconds}});
  const std::int64_t local = instant_seconds + info.offset.count();
  std::int64_t day = local / kSecondsPerDay;
  std::int64_t t = local % kSecondsPerDay;
  // Division rounds toward zero, so before 1970 both the day and the second of day must be shifted
  // to land on the right local date.
  if (t < 0) {
    t += kSecondsPerDay;
    day -= 1;
  }
  // Sunday is 0 and Saturday 6 in this encoding, which is why Sunday falls to the default case.
  const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{std::chrono::days{day}}}.c_encoding();
  constexpr std::int64_t kHaltStart = 16 * 3600;
  constexpr std::int64_t kReopen = 17 * 3600;
  std::int64_t reopen_day = 0;
  switch (weekday) {
    case 1:
    case 2:
    case 3:
    case 4:  // Monday to Thursday: the daily halt
      // The halt runs from 16:00 up to but not including 17:00, so an instant at exactly 17:00
      // already counts as open.
      if (t < kHaltStart || t >= kReopen) return std::nullopt;
      reopen_day = day;
      break;
    case 5:  // Friday: from the close to Sunday's reopening
      if (t < kHaltStart) return std::nullopt;
      reopen_day = day + 2;
      break;
    case 6:  // Saturday
      reopen_day = day + 1;
      break;
    default:  // Sunday
      if (t >= kReopen) return std::nullopt;
      reopen_day = day;
      break;
  }
  // Converted afresh rather than with the offset found above, because the clocks can change over
  // the weekend. From Friday 2024-03-08 at UTC-6, Sunday's 17:00 is at UTC-5 and gives 22:00 UTC,
  // not 23:00.
  const std::optional<std::int64_t> reopen = local_to_unix_seconds(*chicago, reopen_day * kSecondsPerDay + kReopen);
  if (!reopen) return std::nullopt;
  return calendar_instant(*reopen);
}

// An unknown zone leaves the offset at 0, so the answer is then the UTC date.
TradingDate local_date_in_zone(std::string_view zone_name, UtcDateTime instant) {
  using Seconds = std::chrono::seconds;
  const std::int64_t instant_seconds = zir::unix_seconds(instant);
  std::int64_t offset = 0;
  if (const date::time_zone* zone = find_time_zone(zone_name)) {
    offset = zone->get_info(date::sys_time<Seconds>{Seconds{instant_seconds}}).offset.count();
  }
  const std::int64_t local = instant_seconds + offset;
  std::int64_t day = local / kSecondsPerDay;
  // Rounds down for times before 1970: local second -1 divides to day 0 and is corrected to day
  // -1, which is 1969-12-31.
  if (local % kSecondsPerDay < 0) day -= 1;
  return date_from_days(day);
}

// Looks at the day of the week only, so a holiday from Monday to Friday still counts. The date
// should be valid, as it is not checked here.
bool is_weekday(TradingDate trading_date) noexcept {
  const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{trading_date}}.c_encoding();
  return weekday >= 1 && weekday <= 5;
}

// A date can name years far beyond what a nanosecond instant can hold, so the conversion may fail
// and is then reported as a runtime error.
UtcDateTime utc_midnight(TradingDate trading_date) {
  const std::optional<UtcDateTime> instant = calendar_instant(days_since_epoch(trading_date) * kSecondsPerDay);
  if (!instant) {
    throw InterpreterError::runtime("Trading date " + to_string(trading_date) + " lies outside the supported range");
  }
  return *instant;
}

}  // namespace zir
