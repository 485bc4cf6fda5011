/*
 * Works out which time zone and session hours apply to an instrument, and turns bar timestamps
 * into 0/1 masks against local times. A zone is chosen from the caller's preference, then the
 * contract's own zone, then a table keyed by market, exchange or ticker suffix, and each candidate
 * is checked against the time zone database. Both masks share one loop that converts stamps to
 * local seconds after midnight and hands them to a small predicate.
 */
#include "zir/context/market_hours.h"

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <exception>

namespace zir {
namespace {

// Suffix-free lookup for tickers that carry a market code. The switch has no default, and the
// return after it covers a value outside the listed markets.
std::string_view futu_market_zone(FutuMarket market) {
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

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  for (const std::string_view suffix : suffixes) {
    if (text.ends_with(suffix)) return true;
  }
  return false;
}

// Tries the structured ticker forms first and reads the plain text only when neither is present,
// which is what makes the dereference below valid. Anything unmatched, such as a text without a
// suffix, ends up in US/Eastern.
std::string_view builtin_zone(const Ticker& ticker) {
  if (const FutuSecurity* security = ticker.if_futu_security()) return futu_market_zone(security->market);
  if (const IbContract* contract = ticker.if_ib_contract()) {
    const std::string& exchange = contract->primary_exchange;
    return exchange == "HKFE" || exchange == "HKSE" ? "Asia/Hong_Kong" : "US/Eastern";
  }
  const std::string& text = *ticker.plain_text();
  if (text.ends_with(".HK")) return "Asia/Hong_Kong";
  if (ends_with_any(text, {".SS", ".SZ", ".SH"})) return "Asia/Shanghai";
  if (ends_with_any(text, {".JP", ".T"})) return "Asia/Tokyo";
  if (ends_with_any(text, {".SG", ".SI"})) return "Asia/Singapore";
  return "US/Eastern";
}

// Whether the ticker trades on the Singapore or the Tokyo exchange calendar.
bool short_session_market(const Ticker& ticker) {
  if (const FutuSecurity* security = ticker.if_futu_security()) {
    return security->market == FutuMarket::SG || security->market == FutuMarket::JP;
  }
  if (const IbContract* contract = ticker.if_ib_contract()) {
    return contract->primary_exchange == "SGX" || contract->primary_exchange == "OSE.JPN";
  }
  return ends_with_any(*ticker.plain_text(), {".SG", ".SI", ".JP", ".T"});
}

// locate_zone throws for an unknown name; turning that into null lets callers fall back instead of
// failing.
const date::time_zone* locate(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Local seconds after midnight of each stamp, or nothing for 0 and for
// stamps outside the calendar's years; the offset period of the previous
// stamp is reused while it applies.
template <class F>
std::vector<double> per_local_time(std::span<const std::int64_t> stamps, std::string_view zone_name, F&& flag) {
  using Seconds = std::chrono::seconds;
  // The first and last second of the years the calendar type can represent, worked out once.
  // Stamps outside them are skipped before any zone lookup.
  static const std::int64_t first =
      std::int64_t{date::sys_days{date::year::min() / date::January / 1}.time_since_epoch().count()} * 86400;
  static const std::int64_t last =
      std::int64_t{date::sys_days{date::year::max() / date::December / 31}.time_since_epoch().count()} * 86400 +
      86399;
  const date::time_zone* zone = locate(zone_name);
  std::vector<double> out(stamps.size(), 0.0);
  date::sys_info info{};
  bool known = false;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    const std::int64_t t = stamps[i];
    if (t == 0 || t < first || t > last) continue;
    std::int64_t offset = 0;
    // An unknown zone leaves the offset at 0, so the stamps are then read as UTC.
    if (zone != nullptr) {
      const date::sys_time<Seconds> instant{Seconds{t}};
      // The cached period covers begin up to but not including end. Stamps in time order therefore
      // trigger a new lookup only when the offset changes, for example at a daylight saving
      // switch; unordered stamps stay correct but look up more often.
      if (!known || instant < info.begin || instant >= info.end) {
        info = zone->get_info(instant);
        known = true;
      }
      offset = info.offset.count();
    }
    std::int64_t local = (t + offset) % 86400;
    // The remainder takes the sign of the dividend: -1 gives -1 and becomes 86399, the last second
    // of the previous day.
    if (local < 0) local += 86400;
    out[i] = flag(local) ? 1.0 : 0.0;
  }
  return out;
}

}  // namespace

bool is_known_timezone(std::string_view name) { return locate(name) != nullptr; }

std::string infer_market_timezone(const Ticker& ticker, std::optional<std::string_view> preferred) {
  // An unknown preferred zone is passed over silently rather than reported.
  if (preferred && is_known_timezone(*preferred)) return std::string(*preferred);
  if (const std::optional<std::string> contract = get_contract_timezone(ticker)) {
    if (is_known_timezone(*contract)) return *contract;
  }
  const std::string_view builtin = builtin_zone(ticker);
  return is_known_timezone(builtin) ? std::string(builtin) : std::string("US/Eastern");
}

// Seconds after local midnight: 32400 is 09:00 and 34200 is 09:30.
std::int64_t infer_market_open_time(const Ticker& ticker) { return short_session_market(ticker) ? 32400 : 34200; }

// Likewise 54000 is 15:00 and 57600 is 16:00.
std::int64_t infer_market_close_time(const Ticker& ticker) { return short_session_market(ticker) ? 54000 : 57600; }

std::vector<double> rth_mask(std::span<const std::int64_t> stamps, std::string_view zone, std::int64_t open,
                             std::int64_t close) {
  // The open is included and the close is not: with 34200 and 57600, a bar stamped 57600 gets 0.
  // An open later than the close matches nothing.
  return per_local_time(stamps, zone, [&](std::int64_t t) { return open <= t && t < close; });
}

std::vector<double> force_exit_mask(std::span<const std::int64_t> stamps, std::string_view zone,
                                    std::int64_t bar_seconds, std::int64_t threshold) {
  // Tests the end of the bar, not its start: with 300-second bars and a threshold of 57300, the
  // bar at 57000 is the first flagged. The sum is not wrapped at midnight.
  return per_local_time(stamps, zone, [&](std::int64_t t) { return t + bar_seconds >= threshold; });
}

}  // namespace zir
