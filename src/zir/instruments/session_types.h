#pragma once
// The records of the trading-session model that the calendars, the session
// resolvers and the auction scheduler produce: venues, auction
// realizations, session keys and trading segments. Values only; nothing
// here fails.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "zir/market/utc_time.h"

namespace zir {

// The venue of a trading session. Texts: "nyse", "nasdaq", "hkex",
// "unknown_us".
enum class VenueKey : std::uint8_t { Nyse, Nasdaq, Hkex, UnknownUs };

// How a run takes part in the closing auction. Texts: "native_moc",
// "hk_auction", "timed_market_near_close", "disabled".
enum class AuctionRealization : std::uint8_t { NativeMoc, HkAuction, TimedMarketNearClose, Disabled };

std::string_view to_string(VenueKey venue) noexcept;
std::string_view to_string(AuctionRealization realization) noexcept;

// A calendar date: year, month, day.
using TradingDate = std::chrono::year_month_day;

// "2024-03-08".
std::string to_string(TradingDate date);

// One trading session: its trading date and venue.
struct SessionKey {
  TradingDate trading_date;
  VenueKey venue = VenueKey::UnknownUs;

  bool operator==(const SessionKey&) const = default;
};

// One stretch of continuous trading, start inclusive, end exclusive.
struct TradingSegment {
  UtcDateTime start;
  UtcDateTime end;

  bool operator==(const TradingSegment&) const = default;
};

}  // namespace zir
