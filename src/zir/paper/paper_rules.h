#pragma once
// The small rules the venue's operations share: failing with a venue text,
// the instrument's tick at a price, rounding to it, and a trailing stop
// from its anchor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zir/broker/order_request.h"
#include "zir/market/ticker.h"

namespace zir::paper_rules {

[[noreturn]] void fail(std::string message);
[[noreturn]] void fail_not_found(std::string_view order_id);

// `prefix` and the number in decimal, zero-padded to at least 8 digits.
std::string sequence_id(std::string_view prefix, std::uint64_t seq);

// The instrument's tick at `price` when it is finite and above 0.
std::optional<double> tick_at(const Ticker& ticker, double price);

// The price on the instrument's tick at that price (nearest, halves away
// from zero, then 8 decimals); unchanged without a valid tick.
double round_to_tick(const Ticker& ticker, double price);
std::optional<double> round_to_tick(const Ticker& ticker, const std::optional<double>& price);

// On a valid tick: an Amount trail's value to the tick and at least one
// tick, a limit offset to the tick (no minimum); a Percent value stays.
void round_trail_to_tick(TrailSpec& trail, double tick);

// The stop `trail` away from `anchor`: below it for the sell side, above it
// for the buy side; not rounded.
double trailing_stop(double anchor, const TrailSpec& trail, bool sell_side);

}  // namespace zir::paper_rules
