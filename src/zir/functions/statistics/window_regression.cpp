// The least-squares line of each window and the standard error around it.
//
// Each window's sums (of the values, and of position times value) are formed
// afresh in bar order: sliding them from bar to bar would round differently.
// As for the deviation, full windows of adjacent bars are summed side by
// side, one accumulator pair per bar, which keeps every sum's order.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zir/functions/statistics/window_statistics.h"

namespace zir::stats {
namespace regression_detail {

constexpr std::size_t kLanes = 8;

__extension__ using Wide = unsigned __int128;

template <class T>
struct Line {
  T slope;
  T intercept;
};

// The line from the window's sums: the index sums are exact integers (the
// sum of squares formed as an integer, divided by 6 in floating point).
template <class T>
Line<T> line_of(T sum_y, T sum_xy, std::size_t h) {
  const auto count = static_cast<std::uint64_t>(h);
  const T sum_x = static_cast<T>(static_cast<Wide>(count - 1) * count / 2);
  const T sum_xx = static_cast<T>(static_cast<Wide>(count - 1) * count * (2 * static_cast<Wide>(count) - 1)) /
                   static_cast<T>(6);
  const T size = static_cast<T>(count);
  const T slope = (sum_xy * size - sum_y * sum_x) / (sum_xx * size - sum_x * sum_x);
  return {slope, (sum_y - slope * sum_x) / size};
}

template <class T>
Line<T> fit_one(const T* w, std::size_t h) {
  T sum_y = 0;
  T sum_xy = 0;
  for (std::size_t t = 0; t < h; ++t) {
    sum_y += w[t];
    sum_xy += static_cast<T>(t) * w[t];
  }
  return line_of(sum_y, sum_xy, h);
}

// kLanes windows of h values at w, w + 1, ...
template <class T>
void fit_adjacent(const T* w, std::size_t h, Line<T>* lines) {
  T sum_y[kLanes] = {};
  T sum_xy[kLanes] = {};
  for (std::size_t t = 0; t < h; ++t) {
    const T* row = w + t;
    const T position = static_cast<T>(t);
    for (std::size_t l = 0; l < kLanes; ++l) {
      sum_y[l] += row[l];
      sum_xy[l] += position * row[l];
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l) lines[l] = line_of(sum_y[l], sum_xy[l], h);
}

template <class T>
T error_of(T squares, std::size_t h) {
  return std::sqrt(squares / static_cast<T>(h - 2));
}

template <class T>
T standard_error_one(const T* w, std::size_t h) {
  if (h <= 2) return 0;
  const Line<T> line = fit_one(w, h);
  T squares = 0;
  for (std::size_t t = 0; t < h; ++t) {
    const T residual = w[t] - (line.intercept + line.slope * static_cast<T>(t));
    squares += residual * residual;
  }
  return error_of(squares, h);
}

template <class T>
void standard_error_adjacent(const T* w, std::size_t h, T* out) {
  Line<T> lines[kLanes];
  fit_adjacent(w, h, lines);
  T squares[kLanes] = {};
  for (std::size_t t = 0; t < h; ++t) {
    const T* row = w + t;
    const T position = static_cast<T>(t);
    for (std::size_t l = 0; l < kLanes; ++l) {
      const T residual = row[l] - (lines[l].intercept + lines[l].slope * position);
      squares[l] += residual * residual;
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l) out[l] = error_of(squares[l], h);
}

// Calls one(window, h, i) for the growing windows and adjacent(window, h, i)
// for runs of kLanes full windows, then one() for the rest.
template <class One, class Adjacent, class T>
void each_window(const T* y, std::size_t n, std::uint64_t period, One&& one, Adjacent&& adjacent) {
  const std::size_t growing = period - 1 < n ? static_cast<std::size_t>(period - 1) : n;
  std::size_t i = 0;
  for (; i < growing; ++i) one(y, i + 1, i);
  if (i == n) return;
  const auto h = static_cast<std::size_t>(period);
  for (; i + kLanes <= n; i += kLanes) adjacent(y + i + 1 - h, h, i);
  for (; i < n; ++i) one(y + i + 1 - h, h, i);
}

}  // namespace regression_detail

template <class T>
void linear_regression(std::span<const T> y, std::uint64_t period, std::span<T> slope, std::span<T> intercept) {
  using namespace regression_detail;
  if (y.empty() || period == 0) return;
  // While the window still grows from bar 0, each window's sums are the
  // previous window's plus one term, added in the very order a rescan adds
  // them: the same numbers at a cost that no longer grows with the period.
  T sum_y = 0;
  T sum_xy = 0;
  each_window(
      y.data(), y.size(), period,
      [&](const T* w, std::size_t h, std::size_t i) {
        Line<T> line;
        if (i + 1 == h) {  // the window starts at bar 0: bars 0 .. i - 1 were added before
          sum_y += y[i];
          sum_xy += static_cast<T>(i) * y[i];
          line = line_of(sum_y, sum_xy, h);
        } else {
          line = fit_one(w, h);
        }
        slope[i] = line.slope;
        intercept[i] = line.intercept;
      },
      [&](const T* w, std::size_t h, std::size_t i) {
        Line<T> lines[kLanes];
        fit_adjacent(w, h, lines);
        for (std::size_t l = 0; l < kLanes; ++l) {
          slope[i + l] = lines[l].slope;
          intercept[i + l] = lines[l].intercept;
        }
      });
}

template <class T>
void window_standard_error(std::span<const T> y, std::uint64_t period, std::span<T> out) {
  using namespace regression_detail;
  if (y.empty() || period == 0) return;
  each_window(
      y.data(), y.size(), period,
      [&](const T* w, std::size_t h, std::size_t i) { out[i] = standard_error_one(w, h); },
      [&](const T* w, std::size_t h, std::size_t i) {
        if (h <= 2) {
          for (std::size_t l = 0; l < kLanes; ++l) out[i + l] = 0;
        } else {
          standard_error_adjacent(w, h, out.data() + i);
        }
      });
}

template void linear_regression<float>(std::span<const float>, std::uint64_t, std::span<float>, std::span<float>);
template void linear_regression<double>(std::span<const double>, std::uint64_t, std::span<double>,
                                        std::span<double>);
template void window_standard_error<float>(std::span<const float>, std::uint64_t, std::span<float>);
template void window_standard_error<double>(std::span<const double>, std::uint64_t, std::span<double>);

}  // namespace zir::stats
