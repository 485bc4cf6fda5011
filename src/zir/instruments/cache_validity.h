#pragma once
// Until when a cached bar series may be served without asking its provider
// again. The TWS, Futu and data-service providers compute it from the time
// of the series' last bar (t) when they store the series in the shared
// parquet cache, which records it.
//
//   daily, weekly, monthly  the close of the first session after t's UTC
//                           date (published: only a session dated less than
//                           15 days later; built-in: the next weekday's close)
//   intraday                inside a trading segment: the earlier of the
//                           segment's end and t + one bar; outside: the start
//                           of the next segment (published: within 7 days;
//                           built-in: searched over 14 local dates)
//
// The published sessions of the trading-hours service (through its
// cache-validity snapshot, trading_hours.h) are preferred; the built-in
// calendar (market_calendar.h) answers whenever the service is silent for
// the ticker's calendar, and always for a ticker without a calendar.
//
// Errors: InterpreterError (Runtime): the text of resolve_local_market_time,
//   "Failed to advance cache session date"
//   "Failed to advance weekend cache session date"
//   "Failed to resolve fallback intraday cache validity for {ticker} at {t}"
// The service's own failures never surface here.

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "zir/instruments/trading_hours.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// `zone` is a zone name the caller already holds (passed to
// infer_market_timezone). May wait on the snapshot lock of the
// trading-hours client.
UtcDateTime resolve_cache_valid_until(const Ticker& ticker, std::optional<std::string_view> zone, BarSize bar_size,
                                      UtcDateTime t);

// The close of the earliest-dated session after t's UTC date (the first in
// published order on equal dates), when dated less than 15 days after it.
std::optional<UtcDateTime> next_market_close_from_sessions(std::span<const TradingHoursSession> sessions,
                                                           UtcDateTime t);

// The published intraday rule: the answer inside a segment, or the earliest
// later segment start when it is at most 7 days after t; nothing otherwise.
std::optional<UtcDateTime> intraday_valid_until_from_sessions(std::span<const TradingHoursSession> sessions,
                                                              UtcDateTime t, std::chrono::seconds extension);

UtcDateTime fallback_next_market_close(const Ticker& ticker, std::optional<std::string_view> zone, UtcDateTime t);

UtcDateTime fallback_intraday_cache_valid_until(const Ticker& ticker, std::optional<std::string_view> zone,
                                                UtcDateTime t, std::chrono::seconds extension);

}  // namespace zir
