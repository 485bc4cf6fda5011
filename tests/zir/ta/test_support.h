#pragma once

// Helpers shared by the indicator tests.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace zir::ta::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN positions must agree exactly; values to 1e-9 relative (with a tiny
// absolute floor for values that are zero up to rounding).
inline ::testing::AssertionResult series_near(std::span<const double> actual,
                                              std::span<const double> expected,
                                              double rel = 1e-9, double abs_floor = 1e-12) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << "length " << actual.size() << " != expected " << expected.size();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double a = actual[i];
    const double e = expected[i];
    if (std::isnan(a) || std::isnan(e)) {
      if (std::isnan(a) != std::isnan(e))
        return ::testing::AssertionFailure() << "NaN mismatch at " << i << ": got " << a
                                             << ", expected " << e;
      continue;
    }
    if (a == e) continue;
    const double tol = std::max(rel * std::max(std::fabs(a), std::fabs(e)), abs_floor);
    if (!(std::fabs(a - e) <= tol))
      return ::testing::AssertionFailure()
             << "at " << i << ": got " << a << ", expected " << e << " (diff " << a - e << ")";
  }
  return ::testing::AssertionSuccess();
}

inline std::vector<double> nan_vector(std::size_t n) { return std::vector<double>(n, kNaN); }

}  // namespace zir::ta::test
