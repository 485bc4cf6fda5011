#pragma once
// The IEEE total order of doubles, by which rankings sort scores:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.

#include <bit>
#include <cstdint>

namespace vesko::evolution {

// A signed key that orders as the value does in the total order.
inline std::int64_t total_order_key(double value) noexcept {
  auto bits = std::bit_cast<std::int64_t>(value);
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

}  // namespace vesko::evolution
