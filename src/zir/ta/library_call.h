#pragma once

// How every standard kernel is run over one series: the leading bars in
// which any input is missing are skipped (the same k bars in every input),
// the kernel runs on the rest, and its values land behind a missing prefix of
// k + lookback bars. Rejected parameters (a negative lookback) or a series no
// longer than the lookback after the skipped bars give all-missing outputs.
// Missing values after bar k reach the kernel as they are.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace zir::ta {

inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

template <std::size_t N, std::size_t M, class Kernel>
void library_call(const std::array<std::span<const double>, N>& in, std::int64_t lookback,
                  const std::array<std::span<double>, M>& out, Kernel&& kernel) {
  const std::size_t n = in[0].size();
  auto fill_missing = [&](std::size_t end) {
    for (const auto& o : out)
      for (std::size_t i = 0; i < end; ++i) o[i] = kMissing;
  };
  if (lookback < 0) {
    fill_missing(n);
    return;
  }
  std::size_t k = 0;
  for (; k < n; ++k) {
    bool complete = true;
    for (const auto& column : in) complete = complete && !std::isnan(column[k]);
    if (complete) break;
  }
  const std::size_t lb = static_cast<std::size_t>(lookback);
  if (n - k <= lb) {
    fill_missing(n);
    return;
  }
  fill_missing(k + lb);
  std::array<std::span<const double>, N> tail_in;
  for (std::size_t j = 0; j < N; ++j) tail_in[j] = in[j].subspan(k);
  std::array<std::span<double>, M> tail_out;
  for (std::size_t j = 0; j < M; ++j) tail_out[j] = out[j].subspan(k + lb);
  kernel(tail_in, tail_out);
}

}  // namespace zir::ta
