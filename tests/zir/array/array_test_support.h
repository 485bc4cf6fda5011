#pragma once
// Helpers the array tests share.
#include <cstdint>
#include <limits>
#include <vector>

#include "zir/array/array.h"

namespace zir::array_testing {

inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// The elements of an array as a vector, for ElementsAre.
template <StoredElement T>
std::vector<T> elements(const Array& x) {
  const auto v = x.values<T>();
  return {v.begin(), v.end()};
}

}  // namespace zir::array_testing
