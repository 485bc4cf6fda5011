#pragma once
// The session rules of a run over a per-day universe, as the backtest's
// signals need them: the zone a ticker's sessions are counted in, the local
// date of a bar, and the synthetic exits that close, at the last bar of each
// allowed day, a position still open there (zir/analysis/session_flat.h).
//
// The analyses keep signal records of their own; this header speaks in a
// plain signal row so that the backtest's records and the analyses' never
// meet in one source file. Nothing here fails.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/ta/session_boundaries.h"

namespace zir {

using LocalDates = std::set<std::chrono::year_month_day>;

// One signal of a ticker, field for field as the backtest keeps it.
struct SignalRow {
  UtcDateTime time{};
  std::uint8_t signal_type = 1;
  std::uint8_t status = 0;
  std::optional<std::uint8_t> from_stop;
  bool is_long = true;
  double price = 0;
  double position_score = 0;
  double position_size = 0;
  std::uint8_t position_size_method = 0;
  std::int64_t shares = 0;
};

// The ticker's session zone (its contract's zone, else UTC) and its name
// ("UTC" for UTC).
ta::TimeZone ticker_session_zone(const Ticker& ticker);
std::string zone_name(const ta::TimeZone& zone);

std::chrono::year_month_day local_date(UtcDateTime time, const ta::TimeZone& zone);

// Adds to `signals` (in map order; a replaced signal keeps its place, new
// ones go last) the exits that leave the ticker flat at the end of every
// allowed day, from the ticker's bar times and closes.
void add_session_flat_exits(std::span<const UtcDateTime> times, std::span<const double> closes,
                            const LocalDates& allowed, const ta::TimeZone& zone, std::vector<SignalRow>& signals);

}  // namespace zir
