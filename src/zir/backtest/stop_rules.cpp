/*
 * Sorts the stops that fired together in place, so that the winner comes first.
 */
#include "zir/backtest/stop_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zir {

void order_fired_stops(std::span<FiredStop> fired, const std::optional<std::vector<StopType>>& precedence) {
  // NaN compares false with everything, which would break the ordering the sort requires; as
  // infinity it goes last.
  constexpr double kLast = std::numeric_limits<double>::infinity();
  auto distance = [](const FiredStop& stop) { return std::isnan(stop.distance) ? kLast : stop.distance; };
  if (!precedence) {
    std::stable_sort(fired.begin(), fired.end(),
                     [&](const FiredStop& a, const FiredStop& b) { return distance(a) < distance(b); });
    return;
  }
  const std::vector<StopType>& order = *precedence;
  auto rank = [&](const FiredStop& stop) -> std::size_t {
    // An unlisted type gets order.size() as its rank: with two types listed, ranks 0 and 1 are
    // listed and 2 is not. An empty list therefore leaves distance alone to decide.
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
