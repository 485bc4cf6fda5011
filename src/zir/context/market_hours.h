#pragma once
// What the context needs to know about an instrument's market: the time zone
// its exchange trades in, its regular session's open and close, and the
// per-bar masks of the intraday session rules.
//
// Everything is derived from the Ticker alone (no file, no network). Bar
// times are whole Unix seconds with 0 meaning no bar; times of day are
// seconds after local midnight.
//
// Nothing here fails: unknown instruments fall back to New York hours and
// "US/Eastern"; unknown zone names are never returned.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/instruments/currency_timezone.h"  // get_contract_timezone, futures_root_timezone
#include "zir/market/ticker.h"

namespace zir {

// Whether the operating system's zone database knows the name.
bool is_known_timezone(std::string_view name);

// The zone to read the ticker's bars in: the preferred name when it is a
// known zone, else the contract zone when known, else one derived from the
// Futu market, the exchange or the symbol's suffix (".HK", ".SS", ".SZ",
// ".SH", ".JP", ".T", ".SG", ".SI"), else "US/Eastern".
std::string infer_market_timezone(const Ticker& ticker, std::optional<std::string_view> preferred);

// Regular session open and close: 09:00 to 15:00 for the Singapore and Tokyo
// exchanges, 09:30 to 16:00 for every other market.
std::int64_t infer_market_open_time(const Ticker& ticker);
std::int64_t infer_market_close_time(const Ticker& ticker);

// 1.0 per bar whose local time of day t satisfies open <= t < close, else
// 0.0 (also for 0 and for times the calendar cannot name).
std::vector<double> rth_mask(std::span<const std::int64_t> stamps, std::string_view zone, std::int64_t open,
                             std::int64_t close);

// 1.0 per bar that ends at or after the cut-off time of day
// (t + bar_seconds >= threshold), else 0.0 (also for 0 and for times the
// calendar cannot name).
std::vector<double> force_exit_mask(std::span<const std::int64_t> stamps, std::string_view zone,
                                    std::int64_t bar_seconds, std::int64_t threshold);

}  // namespace zir
