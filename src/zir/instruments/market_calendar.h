#pragma once
// The built-in market calendars: what the system knows about exchange hours
// without asking the trading-hours service. They answer which venue and
// exchange calendar a ticker belongs to, the zone its sessions run in, the
// local times of its regular session, how a local date and time becomes an
// instant, the per-bar masks of the intraday session rules and when the CME
// Globex market reopens. The session resolvers, the auction scheduler and
// the cache validity rules fall back to them when the service is silent.
//
// The built-in calendar is deliberately small: Monday to Friday in the
// market's own zone are trading days, every trading day has the same open
// and close, there are no holidays and no half days (a holiday such as
// 25 December is an ordinary weekday here; the service's published sessions
// are what knows holidays), and only Hong Kong has a midday break (12:00 to
// 13:00).
//
//   ticker                         venue       calendar  zone             hours
//   "0700.HK"                      hkex        XHKG      Asia/Hong_Kong   09:30-16:00
//   "600519.SS", ".SH" / ".SZ"     unknown_us  XSHG/XSHE Asia/Shanghai    09:30-16:00
//   "D05.SI", ".SG"                unknown_us  XSES      Asia/Singapore   09:00-15:00
//   "7203.T", ".JP"                unknown_us  XTKS      Asia/Tokyo       09:00-15:00
//   any other plain symbol         unknown_us  XNYS      US/Eastern       09:30-16:00
// Suffixes are compared case-sensitively ("0700.hk" is a New York symbol).
// Interactive Brokers contracts go by their primary exchange, Futu
// securities by their market (see the .cpp for the tables).
//
// Times of day are seconds after local midnight; bar times handed to the
// masks are whole Unix seconds with 0 meaning no bar.
//
// Errors: only resolve_local_market_time fails, with InterpreterError
// (Runtime) "Failed to resolve fallback market {label} for {ticker} on
// {YYYY-MM-DD}" for a local time that a clock change skips (or that lies
// outside the instants the engine can hold). Everything else answers for
// every ticker: unknown exchanges fall to unknown_us, no calendar (contracts
// only), US/Eastern and 09:30 to 16:00.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/instruments/currency_timezone.h"  // get_contract_timezone, futures_root_timezone
#include "zir/instruments/session_types.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// The six exchange calendar codes.
inline constexpr std::string_view kCalendarNewYork = "XNYS";
inline constexpr std::string_view kCalendarHongKong = "XHKG";
inline constexpr std::string_view kCalendarShanghai = "XSHG";
inline constexpr std::string_view kCalendarShenzhen = "XSHE";
inline constexpr std::string_view kCalendarSingapore = "XSES";
inline constexpr std::string_view kCalendarTokyo = "XTKS";

// Interactive Brokers contract: primary exchange trimmed and upper-cased,
// NYSE/ARCA -> nyse, NASDAQ/ISLAND -> nasdaq, HKSE/HKFE -> hkex. Futu: HK ->
// hkex. Plain and custom symbols: ".HK" -> hkex. Everything else unknown_us.
VenueKey infer_venue_key(const Ticker& ticker);

// One of the six codes above, or nothing (an Interactive Brokers contract on
// an exchange the table does not know; its primary exchange is compared as
// stored). A plain symbol always has a calendar.
std::optional<std::string_view> infer_market_calendar(const Ticker& ticker);

// Whether the operating system's zone database knows the name.
bool is_known_timezone(std::string_view name);

// The zone the ticker's sessions run in: the preferred name when it is a
// known zone, else the contract zone when known, else the built-in zone of
// the Futu market, the exchange (HKFE/HKSE: Asia/Hong_Kong, any other:
// US/Eastern) or the symbol's suffix, else "US/Eastern".
std::string infer_market_timezone(const Ticker& ticker, std::optional<std::string_view> preferred);

// Regular session open and close (seconds after local midnight): 09:00 and
// 15:00 on the Singapore and Tokyo calendars, 09:30 and 16:00 elsewhere.
std::int64_t infer_market_open_time(const Ticker& ticker);
std::int64_t infer_market_close_time(const Ticker& ticker);

// Interactive Brokers contract: native_moc. Futu: HK hk_auction, US
// timed_market_near_close, other markets disabled. Plain and custom: disabled.
AuctionRealization infer_auction_realization(const Ticker& ticker);

// The instant of a local date and time of day in the zone: the earlier one
// when the time occurs twice. `label` names the moment ("open", "close",
// "lunch break", "afternoon open") in the error text.
UtcDateTime resolve_local_market_time(std::string_view zone, TradingDate date, std::int64_t seconds_of_day,
                                      const Ticker& ticker, std::string_view label);

// How long one bar of the size extends a cache: its length for intraday
// sizes (Minutes(n): n minutes, Hours(n): n hours), 0 for daily and longer.
std::chrono::seconds intraday_bar_extension(BarSize bar_size) noexcept;

// 1.0 per bar whose local time of day t satisfies open <= t < close, else
// 0.0 (also for 0 and for times the calendar cannot name).
std::vector<double> rth_mask(std::span<const std::int64_t> stamps, std::string_view zone, std::int64_t open,
                             std::int64_t close);

// 1.0 per bar that ends at or after the cut-off time of day
// (t + bar_seconds >= threshold), else 0.0 (also for 0 and for times the
// calendar cannot name).
std::vector<double> force_exit_mask(std::span<const std::int64_t> stamps, std::string_view zone,
                                    std::int64_t bar_seconds, std::int64_t threshold);

// For a futures contract traded on US Eastern or Central time: when CME
// Globex reopens after the instant, if the instant lies in the daily halt
// (Monday to Thursday 16:00 to 17:00 Chicago time) or the weekend (Friday
// 16:00 to Sunday 17:00). Nothing otherwise.
std::optional<UtcDateTime> globex_futures_reopen_after(const Ticker& ticker, UtcDateTime instant);

// Helpers the resolvers share. The local calendar date of an instant in the
// zone (UTC for a zone the database does not know).
TradingDate local_date_in_zone(std::string_view zone, UtcDateTime instant);
// Monday to Friday.
bool is_weekday(TradingDate date) noexcept;
// The date at 00:00:00 UTC.
UtcDateTime utc_midnight(TradingDate date);

}  // namespace zir
