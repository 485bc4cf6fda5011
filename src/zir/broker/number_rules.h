#pragma once
// The number rules the broker records share: an optional number counts as
// finite when absent, and a valid price is finite and above zero.
#include <cmath>
#include <optional>

namespace zir {

inline bool finite_or_absent(const std::optional<double>& value) noexcept { return !value || std::isfinite(*value); }

inline bool valid_price(double value) noexcept { return std::isfinite(value) && value > 0; }
inline bool valid_price(const std::optional<double>& value) noexcept { return value && valid_price(*value); }

}  // namespace zir
