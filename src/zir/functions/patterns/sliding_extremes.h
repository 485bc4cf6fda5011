#pragma once
// Trailing windows of one fixed period p >= 1 over a series without segment
// limits (the window of bar i is bars max(0, i - p + 1) .. i): the common
// HHV(C, 20) case, without branches that depend on the data.
//
// The series is cut into blocks of p bars from bar 0. Every window is the
// end of one block (from the window's first bar) followed by the start of
// the next (up to the window's last bar), or is one whole block; a pass
// backward over a block gives each of its bars the extreme from it to the
// block's end, the pass forward over the next block the extreme from that
// block's start, and each window combines two of them. Three comparisons
// per bar whatever p is, and only one block's worth of scratch.
//
// Results equal a fresh scan of every window bit for bit: values fold from
// -infinity (+infinity) and keep the first of equal values (0.0 and -0.0 are
// told apart by their first appearance), NaN never taken; bar counts go to
// the newest bar holding the extreme, 0 when a window holds no number.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "zir/functions/patterns/extreme_tracker.h"

namespace zir::patterns {

// x beats y in the direction (strictly).
template <Direction kDirection>
inline bool beats(double x, double y) noexcept {
  return kDirection == Direction::Highest ? x > y : x < y;
}

// The extreme of every window into `out`.
template <Direction kDirection>
void sliding_extreme_values(std::span<const double> x, std::size_t period, std::span<double> out) {
  const std::size_t n = x.size();
  constexpr double kEmpty = ExtremeTracker<kDirection, Tie::KeepsOldest>::empty_value();
  // The extreme from each bar of the previous block to that block's end.
  const std::size_t room = period < n ? period : (n == 0 ? 1 : n);
  const std::unique_ptr<double[]> tail(new double[room]);
  for (std::size_t block = 0; block < n; block += period) {
    const std::size_t end = block + period < n ? block + period : n;
    double head = kEmpty;  // from the block's start to the bar
    for (std::size_t i = block; i < end; ++i) {
      head = beats<kDirection>(x[i], head) ? x[i] : head;
      // The window starts in the previous block (at this offset in it), or
      // at the start of this one.
      const std::size_t offset = i + 1 - block;
      if (block == 0 || offset == period) {
        out[i] = head;
      } else {
        const double earlier = tail[offset];
        out[i] = beats<kDirection>(head, earlier) ? head : earlier;  // the earlier bar wins a tie
      }
    }
    double m = kEmpty;
    for (std::size_t j = end; j-- > block;) {
      const double v = x[j] == x[j] ? x[j] : kEmpty;
      m = beats<kDirection>(m, v) ? m : v;
      tail[j - block] = m;
    }
  }
}

// A key that orders values as the direction prefers them: the better value
// has the larger key, 0.0 and -0.0 share one, NaN is below everything.
template <Direction kDirection>
inline std::int64_t preference_key(double v) noexcept {
  const auto bits = std::bit_cast<std::int64_t>(v + 0.0);  // -0.0 + 0.0 is 0.0
  const std::int64_t ordered = bits >= 0 ? bits : bits ^ std::numeric_limits<std::int64_t>::max();
  const std::int64_t key = kDirection == Direction::Highest ? ordered : -ordered;
  return v == v ? key : std::numeric_limits<std::int64_t>::min();
}

// Bars since the newest bar holding the extreme of every window into `out`.
template <Direction kDirection>
void sliding_extreme_bars(std::span<const double> x, std::size_t period, std::span<std::int64_t> out) {
  const std::size_t n = x.size();
  constexpr std::int64_t kNoNumber = std::numeric_limits<std::int64_t>::min();
  struct Best {
    std::int64_t key;
    std::size_t bar;
  };
  const std::size_t room = period < n ? period : (n == 0 ? 1 : n);
  const std::unique_ptr<Best[]> tail(new Best[room]);  // as in sliding_extreme_values
  for (std::size_t block = 0; block < n; block += period) {
    const std::size_t end = block + period < n ? block + period : n;
    std::size_t head = block;
    std::int64_t head_key = kNoNumber;
    for (std::size_t i = block; i < end; ++i) {
      const std::int64_t key = preference_key<kDirection>(x[i]);
      const bool newer_wins = key >= head_key;  // the later bar wins a tie
      head = newer_wins ? i : head;
      head_key = newer_wins ? key : head_key;
      std::size_t at = head;
      std::int64_t at_key = head_key;
      const std::size_t offset = i + 1 - block;
      if (block != 0 && offset != period) {
        const Best earlier = tail[offset];
        const bool earlier_wins = earlier.key > head_key;
        at = earlier_wins ? earlier.bar : head;
        at_key = earlier_wins ? earlier.key : head_key;
      }
      out[i] = at_key == kNoNumber ? 0 : static_cast<std::int64_t>(i - at);
    }
    std::size_t best = end - 1;
    std::int64_t best_key = kNoNumber;
    for (std::size_t j = end; j-- > block;) {
      const std::int64_t key = preference_key<kDirection>(x[j]);
      const bool earlier_wins = key > best_key;
      best = earlier_wins ? j : best;
      best_key = earlier_wins ? key : best_key;
      tail[j - block] = {best_key, best};
    }
  }
}

}  // namespace zir::patterns
