#pragma once
// The rules of the script's automatic stops, apart from the walk over the
// bars that applies them: where a stop's level lies, which way the price must
// move through it, and at what price and on which bar it fills, which
// depends on the stop's exit rule (ExitAtStop).
//
//   exit rule                           fires when                    fills at
//   CheckOnlyTradeAndExitRegularTrade   the close reaches the level   the close
//   CheckHLAndExitIntradayTrade         the low/high reaches it       the level, or the open when
//                                                                     the bar opened beyond it (gap)
//   CheckHLAndExitNextRegularTrade      the low/high reaches it       the next bar's exit price,
//                                                                     on the next bar
//
// Nothing here fails.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zir/records/stop_records.h"

namespace zir {

// Which way the price moves to reach a stop: long loss and trailing stops
// and short profit stops on a falling price, the others on a rising one.
enum class StopDirection : std::uint8_t { Falling, Rising };

// What one bar offers a stop.
struct StopBar {
  std::optional<double> open;  // absent without an open series
  double high = 0;
  double low = 0;
  double close = 0;
  double next_price = 0;  // the exit price of the following bar
};

struct StopFill {
  double price = 0;
  bool next_bar = false;  // the exit happens on the following bar
};

inline StopDirection stop_direction(StopType type, bool is_long) noexcept {
  const bool against_long = type == StopType::StopTypeLoss || type == StopType::StopTypeTrailing;
  return against_long == is_long ? StopDirection::Falling : StopDirection::Rising;
}

// Whether a loss, profit or trailing stop at `level` fires on the bar, and
// its fill.
inline std::optional<StopFill> stop_fill(ExitAtStop rule, StopDirection direction, double level,
                                         const StopBar& bar) noexcept {
  const bool falling = direction == StopDirection::Falling;
  auto reached = [&](double price) { return falling ? price <= level : price >= level; };
  switch (rule) {
    case ExitAtStop::CheckOnlyTradeAndExitRegularTrade:
      if (!reached(bar.close)) return std::nullopt;
      return StopFill{bar.close, false};
    case ExitAtStop::CheckHLAndExitIntradayTrade:
      if (!reached(falling ? bar.low : bar.high)) return std::nullopt;
      // A bar that opens beyond the level gapped through it: it fills there.
      if (bar.open && reached(*bar.open)) return StopFill{*bar.open, false};
      return StopFill{level, false};
    case ExitAtStop::CheckHLAndExitNextRegularTrade:
      if (!reached(falling ? bar.low : bar.high)) return std::nullopt;
      return StopFill{bar.next_price, true};
  }
  return std::nullopt;
}

// The fill of an N-bar stop that fires: the close, or the next bar's price
// under CheckHLAndExitNextRegularTrade.
inline StopFill n_bar_fill(ExitAtStop rule, const StopBar& bar) noexcept {
  if (rule == ExitAtStop::CheckHLAndExitNextRegularTrade) return StopFill{bar.next_price, true};
  return StopFill{bar.close, false};
}

// The level a loss, profit or trailing stop computes on this bar, or nothing
// when its mode does not apply to its type (N-bar stops, Disable, Bars on a
// price stop, Risk) or a value it needs is not finite. `extreme` is the
// highest high (long) or lowest low (short) since the entry.
inline std::optional<double> stop_level(StopType type, StopMode mode, bool is_long, double entry_price, double amount,
                                        double extreme) noexcept {
  if (mode != StopMode::StopModePercent && mode != StopMode::StopModePoint) return std::nullopt;
  const bool percent = mode == StopMode::StopModePercent;
  // +1 moves the level above the base, -1 below it.
  double sign = 0;
  double base = entry_price;
  switch (type) {
    case StopType::StopTypeLoss: sign = is_long ? -1 : 1; break;
    case StopType::StopTypeProfit: sign = is_long ? 1 : -1; break;
    case StopType::StopTypeTrailing:
      sign = is_long ? -1 : 1;
      base = extreme;
      break;
    case StopType::StopTypeNBar: return std::nullopt;
  }
  if (!std::isfinite(base) || !std::isfinite(amount)) return std::nullopt;
  return percent ? base * (1 + sign * amount / 100) : base + sign * amount;
}

// Loss and trailing levels are kept while the position is open and only
// tighten; profit levels are computed afresh.
constexpr bool stop_level_is_kept(StopType type) noexcept {
  return type == StopType::StopTypeLoss || type == StopType::StopTypeTrailing;
}

// One stop that fired on a bar.
struct FiredStop {
  StopType type = StopType::StopTypeLoss;
  double level = 0;
  StopFill fill;
  double distance = 0;  // |level - entry price|; NaN sorts last
};

// Orders the fired stops, winner first: without a precedence the nearest
// level first; with one, listed types first in list order (two stops of one
// type keep their order), then the unlisted ones nearest first. Stable: ties
// keep the order in which the script applied the stops.
void order_fired_stops(std::span<FiredStop> fired, const std::optional<std::vector<StopType>>& precedence);

}  // namespace zir
