#pragma once
// Saturating integer arithmetic shared by the live folds (volumes and
// second counts stop at the 64-bit limits instead of wrapping).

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

}  // namespace zir::live_math
