// Rolling standard deviation: every window rescanned, two passes.
//
// A running sum (add the new bar, drop the old one) would round differently
// from the window's own sum in bar order, so each window is summed afresh.
// Full windows of adjacent bars are summed side by side, one accumulator per
// bar, so the adds of different windows overlap in the pipeline (and in
// vector registers) while each sum keeps its order.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "zir/functions/statistics/window_statistics.h"

namespace zir::stats {
namespace deviation_detail {

constexpr std::size_t kLanes = 8;

template <class T>
T deviation_of(T squares, std::size_t count, bool population) {
  T variance = squares;
  if (population) {
    variance = squares / static_cast<T>(count);
  } else if (count >= 2) {
    variance = squares / static_cast<T>(count - 1);
  }
  return std::sqrt(variance);
}

// The window of `count` values at `w`.
template <class T>
T one_window(const T* w, std::size_t count, bool population) {
  T sum = 0;
  for (std::size_t j = 0; j < count; ++j) sum += w[j];
  const T mean = sum / static_cast<T>(count);
  T squares = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const T d = w[j] - mean;
    squares += d * d;
  }
  return deviation_of(squares, count, population);
}

// kLanes windows of `count` values, at w, w + 1, ..., w + kLanes - 1.
template <class T>
void adjacent_windows(const T* w, std::size_t count, bool population, T* out) {
  T sum[kLanes] = {};
  for (std::size_t j = 0; j < count; ++j) {
    const T* row = w + j;
    for (std::size_t l = 0; l < kLanes; ++l) sum[l] += row[l];
  }
  T mean[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) mean[l] = sum[l] / static_cast<T>(count);
  T squares[kLanes] = {};
  for (std::size_t j = 0; j < count; ++j) {
    const T* row = w + j;
    for (std::size_t l = 0; l < kLanes; ++l) {
      const T d = row[l] - mean[l];
      squares[l] += d * d;
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l) out[l] = deviation_of(squares[l], count, population);
}

// Bars [begin, end) of one segment.
template <class T>
void segment(const T* x, std::size_t begin, std::size_t end, std::uint64_t period, bool population, T* out) {
  const std::size_t length = end - begin;
  // The first period - 1 bars see the segment's start; the rest full windows.
  const std::size_t growing = period - 1 < length ? static_cast<std::size_t>(period - 1) : length;
  std::size_t i = begin;
  for (; i < begin + growing; ++i) out[i] = one_window(x + begin, i - begin + 1, population);
  if (i == end) return;
  const auto count = static_cast<std::size_t>(period);
  for (; i + kLanes <= end; i += kLanes) adjacent_windows(x + i + 1 - count, count, population, out + i);
  for (; i < end; ++i) out[i] = one_window(x + i + 1 - count, count, population);
}

}  // namespace deviation_detail

template <class T>
void window_stdev(std::span<const T> x, std::uint64_t period, bool population,
                  std::span<const std::size_t> starts, std::span<T> out) {
  const std::size_t n = x.size();
  if (n == 0 || period == 0) return;
  if (starts.size() < 2) {
    deviation_detail::segment(x.data(), 0, n, period, population, out.data());
    return;
  }
  for (std::size_t j = 0; j < starts.size(); ++j) {
    // The first segment begins at bar 0 whatever the list says, so every bar
    // is written.
    const std::size_t begin = j == 0 ? 0 : starts[j];
    const std::size_t end = j + 1 < starts.size() ? std::min(starts[j + 1], n) : n;
    if (begin >= end) continue;
    deviation_detail::segment(x.data(), begin, end, period, population, out.data());
  }
}

template void window_stdev<float>(std::span<const float>, std::uint64_t, bool, std::span<const std::size_t>,
                                  std::span<float>);
template void window_stdev<double>(std::span<const double>, std::uint64_t, bool, std::span<const std::size_t>,
                                   std::span<double>);

}  // namespace zir::stats
