// The value at a rank of each sorted window, without sorting every window.
//
// Two exact ways, by the window's length; both select the element a stable
// sort of the window would put at the index (equal values in bar order, so
// even -0 and 0 come out as they would):
//  * short windows (up to kSortedWindowLimit bars) keep the window sorted
//    as it slides: the leaving bar is the first of its equal values, the
//    arriving one goes after its equals, and one memmove shifts the values
//    between the two places;
//  * longer windows give every bar its place in one order of the whole
//    series (by value, equal values by bar index) and count the window's
//    bars at their places in a Fenwick tree; the k-th smallest is one
//    descent of the tree. The series costs n log n whatever the period.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "zir/functions/statistics/window_statistics.h"

namespace zir::stats {
namespace rank_detail {

template <class T>
bool is_missing(T value) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isnan(value);
  } else {
    return false;
  }
}

// Counts of bars at places 0 .. size - 1.
class PlaceCounts {
 public:
  explicit PlaceCounts(std::size_t size) : tree_(size + 1, 0), top_(1) {
    while (top_ * 2 <= size) top_ *= 2;
  }

  void add(std::size_t place, std::uint32_t delta) {
    for (std::size_t i = place + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  }
  void remove(std::size_t place) {
    for (std::size_t i = place + 1; i < tree_.size(); i += i & (~i + 1)) --tree_[i];
  }

  // The place of the `rank`-th counted bar (1-based; rank <= the count).
  std::size_t find(std::size_t rank) const {
    std::size_t position = 0;
    for (std::size_t step = top_; step != 0; step >>= 1) {
      const std::size_t next = position + step;
      if (next < tree_.size() && tree_[next] < rank) {
        position = next;
        rank -= tree_[next];
      }
    }
    return position;
  }

 private:
  std::vector<std::uint32_t> tree_;
  std::size_t top_;
};


// Windows of at most this many bars slide a sorted copy of the window.
constexpr std::uint64_t kSortedWindowLimit = 256;

template <class T>
void sliding_sorted(std::span<const T> x, std::size_t period, double fraction, std::span<T> out) {
  std::vector<T> sorted;  // the window's values that are not NaN, ascending
  sorted.reserve(period);
  std::size_t missing = 0;
  const auto less = [](T a, T b) { return a < b; };
  for (std::size_t i = 0; i < x.size(); ++i) {
    const T arriving = x[i];
    const bool full = i >= period;
    const T leaving = full ? x[i - period] : T{};
    const bool leaving_value = full && !is_missing(leaving);
    if (full && !leaving_value) --missing;
    if (is_missing(arriving)) {
      ++missing;
      if (leaving_value) sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), leaving, less));
    } else if (!leaving_value) {
      sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), arriving, less), arriving);
    } else {
      // Replace in place: shift the values between the leaving bar's place
      // and the arriving bar's place by one.
      const auto begin = sorted.begin();
      const std::size_t from =
          static_cast<std::size_t>(std::lower_bound(begin, sorted.end(), leaving, less) - begin);
      std::size_t to = static_cast<std::size_t>(std::upper_bound(begin, sorted.end(), arriving, less) - begin);
      if (to > from) {
        --to;
        std::move(begin + static_cast<std::ptrdiff_t>(from) + 1, begin + static_cast<std::ptrdiff_t>(to) + 1,
                  begin + static_cast<std::ptrdiff_t>(from));
      } else {
        std::move_backward(begin + static_cast<std::ptrdiff_t>(to), begin + static_cast<std::ptrdiff_t>(from),
                           begin + static_cast<std::ptrdiff_t>(from) + 1);
      }
      sorted[to] = arriving;
    }
    if (missing != 0) {
      if constexpr (std::is_floating_point_v<T>) out[i] = std::numeric_limits<T>::quiet_NaN();
      continue;
    }
    const std::size_t k = sorted.size();
    auto index = static_cast<std::size_t>(std::round(fraction * static_cast<double>(k - 1)));
    if (index > k - 1) index = k - 1;
    out[i] = sorted[index];
  }
}

}  // namespace rank_detail

template <class T>
void window_percentile(std::span<const T> x, std::uint64_t period, double rank, std::span<T> out) {
  using rank_detail::is_missing;
  const std::size_t n = x.size();
  if (n == 0 || period == 0) return;
  if (period <= rank_detail::kSortedWindowLimit) {
    rank_detail::sliding_sorted(x, static_cast<std::size_t>(period), rank / 100.0, out);
    return;
  }

  // Bars with a value, in the order described above.
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!is_missing(x[i])) order.push_back(i);
  std::sort(order.begin(), order.end(), [&x](std::size_t a, std::size_t b) {
    if (x[a] < x[b]) return true;
    if (x[b] < x[a]) return false;
    return a < b;
  });
  std::vector<std::size_t> place(n, 0);
  for (std::size_t r = 0; r < order.size(); ++r) place[order[r]] = r;

  rank_detail::PlaceCounts counts(order.size());
  const double fraction = rank / 100.0;
  std::size_t missing = 0;  // NaN bars in the window
  for (std::size_t i = 0; i < n; ++i) {
    if (is_missing(x[i])) {
      ++missing;
    } else {
      counts.add(place[i], 1);
    }
    if (i >= period) {
      const std::size_t leaving = i - static_cast<std::size_t>(period);
      if (is_missing(x[leaving])) {
        --missing;
      } else {
        counts.remove(place[leaving]);
      }
    }
    if (missing != 0) {
      if constexpr (std::is_floating_point_v<T>) out[i] = std::numeric_limits<T>::quiet_NaN();
      continue;
    }
    const std::size_t k = i + 1 < period ? i + 1 : static_cast<std::size_t>(period);
    auto index = static_cast<std::size_t>(std::round(fraction * static_cast<double>(k - 1)));
    if (index > k - 1) index = k - 1;
    out[i] = x[order[counts.find(index + 1)]];
  }
}

template void window_percentile<std::int64_t>(std::span<const std::int64_t>, std::uint64_t, double,
                                              std::span<std::int64_t>);
template void window_percentile<float>(std::span<const float>, std::uint64_t, double, std::span<float>);
template void window_percentile<double>(std::span<const double>, std::uint64_t, double, std::span<double>);

}  // namespace zir::stats
