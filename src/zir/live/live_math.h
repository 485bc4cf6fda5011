#pragma once
// Arithmetic shared by the live folds: saturating integers (volumes and
// second counts stop at the 64-bit limits instead of wrapping) and the
// high/low folds, where a NaN on either side yields the other value.

#include <cstdint>
#include <limits>

namespace zir::live_math {

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// std::fmax and std::fmin without the library call: the same result for
// every pair but for the sign of a zero, which no price carries.
// A NaN value leaves the fold as it is; a NaN fold takes the value.
inline double fold_high(double high, double value) noexcept {
  if (value != value) return high;
  return high > value ? high : value;
}
inline double fold_low(double low, double value) noexcept {
  if (value != value) return low;
  return low < value ? low : value;
}

}  // namespace zir::live_math
