#pragma once
// The number rules the broker records share: an optional number counts as
// finite when absent, a valid price is finite and above zero, and a price
// rounds to an increment one way wherever orders are priced.
#include <cmath>
#include <optional>

namespace zir {

inline bool finite_or_absent(const std::optional<double>& value) noexcept { return !value || std::isfinite(*value); }

inline bool valid_price(double value) noexcept { return std::isfinite(value) && value > 0; }
inline bool valid_price(const std::optional<double>& value) noexcept { return value && valid_price(*value); }

// The nearest multiple of `increment`, then 8 decimal places, both with
// halves away from zero (so 4000.125 on 0.25 gives 4000.25). The caller
// checks the increment (valid_price).
inline double round_to_increment(double price, double increment) noexcept {
  const double r = increment * std::round(price / increment);
  return std::round(r * 1e8) / 1e8;
}

}  // namespace zir
