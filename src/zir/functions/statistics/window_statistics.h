#pragma once
// Rolling statistics over one series: standard deviation, the value at a
// rank of the sorted window, the least-squares line and its standard error.
//
// The window of bar i holds the bars from max(first, i - period + 1) to i,
// where `first` is 0 or the start of the segment bar i lies in: the first
// bars of a series (or segment) have shorter windows and no bar is left
// without a value.
//
// The numbers are those of the plain computation: every window's sums taken
// afresh, in bar order, in the working precision T (float or double). The
// kernels that rescan their windows (deviation, regression, standard error)
// reach their speed by summing several adjacent bars' windows side by side,
// each in its own accumulator, which leaves every sum's order unchanged; the
// rank statistics keep the window's order statistics incrementally, which
// selects the very element a stable sort of each window would.
//
// Pure functions over spans; they never fail and keep no state. Every output
// span has the input's length.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zir::stats {

// Standard deviation of each window: the mean, then the squared deviations
// from it; divided by the count (population) or by the count - 1 (sample;
// a one-value window gives 0). A NaN in the window gives NaN. `starts` are
// the segment starts of the series (ascending, the first 0), or empty for
// one segment; a window never reaches back past its segment's start.
template <class T>
void window_stdev(std::span<const T> x, std::uint64_t period, bool population,
                  std::span<const std::size_t> starts, std::span<T> out);

// The value at `rank` percent of each sorted window (0 the minimum, 100 the
// maximum): index round((rank / 100) * (k - 1)) of the k sorted values,
// halves away from zero, no interpolation. T is std::int64_t, float or
// double; integers compare as integers. A window holding a NaN gives NaN.
// `rank` must lie in [0, 100].
template <class T>
void window_percentile(std::span<const T> x, std::uint64_t period, double rank, std::span<T> out);

// Slope and intercept of the least-squares line through each window, with
// positions 0 .. h - 1 from the window's oldest bar. A one-value window
// gives NaN for both (0 / 0).
template <class T>
void linear_regression(std::span<const T> y, std::uint64_t period, std::span<T> slope,
                       std::span<T> intercept);

// Standard error of the estimate: the square root of the window's squared
// residuals around its line divided by h - 2; 0 for windows of at most two
// values.
template <class T>
void window_standard_error(std::span<const T> y, std::uint64_t period, std::span<T> out);

}  // namespace zir::stats
