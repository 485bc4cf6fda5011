#include "zir/backtest/stop_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zir {

StopDirection stop_direction(StopType type, bool is_long) noexcept {
  const bool against_long = type == StopType::StopTypeLoss || type == StopType::StopTypeTrailing;
  return against_long == is_long ? StopDirection::Falling : StopDirection::Rising;
}

std::optional<StopFill> stop_fill(ExitAtStop rule, StopDirection direction, double level, const StopBar& bar) noexcept {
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

StopFill n_bar_fill(ExitAtStop rule, const StopBar& bar) noexcept {
  if (rule == ExitAtStop::CheckHLAndExitNextRegularTrade) return StopFill{bar.next_price, true};
  return StopFill{bar.close, false};
}

std::optional<double> stop_level(StopType type, StopMode mode, bool is_long, double entry_price, double amount,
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

void order_fired_stops(std::span<FiredStop> fired, const std::optional<std::vector<StopType>>& precedence) {
  constexpr double kLast = std::numeric_limits<double>::infinity();
  auto distance = [](const FiredStop& stop) { return std::isnan(stop.distance) ? kLast : stop.distance; };
  if (!precedence) {
    std::stable_sort(fired.begin(), fired.end(),
                     [&](const FiredStop& a, const FiredStop& b) { return distance(a) < distance(b); });
    return;
  }
  const std::vector<StopType>& order = *precedence;
  auto rank = [&](const FiredStop& stop) -> std::size_t {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), stop.type) - order.begin());
  };
  std::stable_sort(fired.begin(), fired.end(), [&](const FiredStop& a, const FiredStop& b) {
    const std::size_t ra = rank(a);
    const std::size_t rb = rank(b);
    const bool listed_a = ra < order.size();
    const bool listed_b = rb < order.size();
    if (listed_a != listed_b) return listed_a;
    if (listed_a) return ra < rb;
    return distance(a) < distance(b);
  });
}

}  // namespace zir
