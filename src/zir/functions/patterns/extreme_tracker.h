#pragma once
// The highest (or lowest) value of a range of bars that always ends at the
// newest bar, for every bar of a series in one pass.
//
// The answer must equal a fresh scan of the range: a fold from -infinity
// (+infinity) that keeps the larger (smaller) value and never takes a NaN,
// and, for the bar of the extreme, a search back from the newest bar for the
// first value equal to it. The tracker keeps the candidates: the bars of the
// series that no later bar beats. A later bar that beats a candidate
// removes it for good, as it does from every range that holds them both.
// The candidates run from the most extreme (oldest) to the least (newest),
// so the extreme of a range is its oldest candidate.
//
// Ties decide which of two equal values stays a candidate:
//   kTieKeepsOldest: the older one (a fold keeps the first of equal values,
//     which tells 0.0 from -0.0 apart); for the extreme's value.
//   kTieKeepsNewest: the newer one (the search back stops at the newest);
//     for the bar of the extreme.
//
// Cost: each bar enters and leaves the candidates once. Ranges whose start
// only moves forward (a fixed period, segment starts, event anchors) find
// their candidate by moving a cursor forward; a range that reaches further
// back than the one before it finds it by binary search. O(n) for the
// built-ins' usual calls, O(n log n) at worst.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace zir::patterns {

enum class Direction : bool { Highest, Lowest };
enum class Tie : bool { KeepsOldest, KeepsNewest };

template <Direction kDirection, Tie kTie>
class ExtremeTracker {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  explicit ExtremeTracker(std::span<const double> values) : values_(values) {}

  // Forgets every bar (a new series of the same values, or a new start).
  void reset() noexcept {
    candidates_.clear();
    cursor_ = 0;
    last_start_ = 0;
  }

  // Bar `bar` (the next one, in bar order) joins the series; a NaN bar never
  // becomes a candidate.
  void push(std::size_t bar) {
    const double value = values_[bar];
    if (value != value) return;
    while (!candidates_.empty() && !stays(values_[candidates_.back()], value)) candidates_.pop_back();
    candidates_.push_back(bar);
    if (cursor_ >= candidates_.size()) cursor_ = candidates_.size() - 1;
  }

  // The bar holding the extreme of bars start .. newest pushed, or kNone
  // when that range holds no number.
  std::size_t extreme_since(std::size_t start) {
    if (start >= last_start_) {
      while (cursor_ < candidates_.size() && candidates_[cursor_] < start) ++cursor_;
    } else {
      cursor_ = static_cast<std::size_t>(
          std::lower_bound(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(cursor_), start) -
          candidates_.begin());
    }
    last_start_ = start;
    return cursor_ < candidates_.size() ? candidates_[cursor_] : kNone;
  }

  // The fold's starting value: what a range without a number yields.
  static constexpr double empty_value() noexcept {
    return kDirection == Direction::Highest ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::infinity();
  }

 private:
  // Whether an older candidate stays when `newer` arrives.
  static bool stays(double older, double newer) noexcept {
    if constexpr (kDirection == Direction::Highest) {
      return kTie == Tie::KeepsOldest ? older >= newer : older > newer;
    } else {
      return kTie == Tie::KeepsOldest ? older <= newer : older < newer;
    }
  }

  std::span<const double> values_;
  std::vector<std::size_t> candidates_;
  std::size_t cursor_ = 0;
  std::size_t last_start_ = 0;
};

}  // namespace zir::patterns
