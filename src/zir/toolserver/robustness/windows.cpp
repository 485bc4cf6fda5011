#include "zir/toolserver/robustness/windows.h"

#include <cmath>

namespace zir::robustness {

HoldoutSplit carve_holdout(std::span<const Date> dates, double holdout_fraction) {
  const std::size_t n = dates.size();
  if (n == 0) return {};
  // NaN counts as withholding nothing, like a fraction of 0.
  if (n == 1 || !(holdout_fraction > 0)) return {DateWindow{dates.front(), dates.back()}, std::nullopt};
  const double fraction = std::fmin(holdout_fraction, 0.9);
  // Clamped while still a double, so the conversion cannot overflow.
  const double rounded = std::round(fraction * static_cast<double>(n));
  const double clamped = std::fmin(std::fmax(rounded, 1.0), static_cast<double>(n - 1));
  const auto h = static_cast<std::size_t>(clamped);
  const std::size_t s = n - h;
  return {DateWindow{dates[0], dates[s - 1]}, DateWindow{dates[s], dates[n - 1]}};
}

namespace {

// The fold count may be any 64-bit value; boundaries are computed in 128 bits.
__extension__ typedef unsigned __int128 Wide;

// floor(k x n / c) without overflow for any 64-bit k and c.
std::size_t walk_forward_boundary(Wide k, std::size_t n, Wide c) { return static_cast<std::size_t>(k * n / c); }

void append_fold(std::vector<Fold>& out, std::span<const Date> dates, Wide k, Wide c, WfScheme scheme) {
  const std::size_t n = dates.size();
  const std::size_t t = walk_forward_boundary(k + 1, n, c);
  const std::size_t u = walk_forward_boundary(k + 2, n, c);
  if (scheme == WfScheme::Rolling) {
    const std::size_t r = walk_forward_boundary(k, n, c);
    if (r < t && t < u) out.push_back(Fold{dates[r], dates[t - 1], dates[t], dates[u - 1]});
  } else if (t >= 1 && t < u) {
    out.push_back(Fold{dates[0], dates[t - 1], dates[t], dates[u - 1]});
  }
}

}  // namespace

std::vector<Fold> generate_walk_forward(std::span<const Date> dates, std::uint64_t folds, WfScheme scheme) {
  std::vector<Fold> out;
  const std::size_t n = dates.size();
  if (folds == 0 || n <= 1) return out;
  const Wide c = Wide{folds} + 1;
  if (folds < n) {
    for (std::uint64_t k = 0; k < folds; ++k) append_fold(out, dates, k, c, scheme);
    return out;
  }
  // More folds than dates: most segments are empty. Visit only the segments
  // that hold a date: date j lies in segment ceil((j + 1) c / n) - 1, and
  // segment s holds the test window of fold s - 1.
  Wide previous = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const Wide numerator = Wide{j + 1} * c;
    const Wide segment = (numerator + n - 1) / n - 1;
    if (segment == previous || segment == 0 || segment > folds) continue;
    previous = segment;
    append_fold(out, dates, segment - 1, c, scheme);
  }
  return out;
}

}  // namespace zir::robustness
