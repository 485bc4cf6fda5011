/*
 * Deals out the indices 0 to count - 1 in ranges. next() cuts from a lane's front under that
 * lane's mutex; when the lane is empty, take_over() refills it and next() tries again. The mutex
 * guards the lane's bounds, while left and taken_ are relaxed atomics that only steer which lane
 * to split and how much to cut.
 */
#include "zir/runs/combination_lanes.h"

#include <algorithm>

namespace zir {

CombinationLanes::CombinationLanes(std::size_t count, std::size_t lanes, std::size_t group_size,
                                   std::size_t ending_alone)
    : lanes_(std::make_unique<Lane[]>(std::max<std::size_t>(lanes, 1))),
      lane_count_(std::max<std::size_t>(lanes, 1)),
      group_size_(std::max<std::size_t>(group_size, 1)),
      grouped_(count - std::min(count, ending_alone)) {
  // The lanes' bounds, worked out without count * lane overflowing.
  const std::size_t share = count / lane_count_;
  const std::size_t extra = count % lane_count_;
  std::size_t first = 0;
  for (std::size_t k = 0; k < lane_count_; ++k) {
    // The first extra lanes get one more: 10 combinations over 4 lanes give sizes 3, 3, 2 and 2.
    const std::size_t size = share + (k < extra ? 1 : 0);
    lanes_[k].first = first;
    lanes_[k].end = first + size;
    lanes_[k].left.store(size, std::memory_order_relaxed);
    first += size;
  }
}

std::size_t CombinationLanes::take_size(std::size_t left) const noexcept {
  const std::size_t taken = taken_.load(std::memory_order_relaxed);
  // With 100 combinations, ending_alone 10 and groups of 8, grouped_ is 90: at 80 taken another 8
  // fit, at 88 they would pass 90, so one is taken.
  const std::size_t size = taken + group_size_ <= grouped_ ? group_size_ : 1;
  return std::min(size, left);
}

CombinationLanes::Range CombinationLanes::next(std::size_t lane) {
  Lane& own = lanes_[lane];
  do {
    const std::lock_guard<std::mutex> lock(own.mutex);
    if (own.first < own.end) {
      const std::size_t size = take_size(own.end - own.first);
      const Range range{own.first, own.first + size};
      own.first += size;
      own.left.store(own.end - own.first, std::memory_order_relaxed);
      taken_.fetch_add(size, std::memory_order_relaxed);
      return range;
    }
  } while (take_over(lane));
  return Range{};
}

bool CombinationLanes::take_over(std::size_t lane) {
  for (;;) {
    std::size_t fullest = lane_count_;
    std::size_t most = 0;
    for (std::size_t k = 0; k < lane_count_; ++k) {
      const std::size_t left = lanes_[k].left.load(std::memory_order_relaxed);
      if (k != lane && left > most) {
        most = left;
        fullest = k;
      }
    }
    if (fullest == lane_count_) return false;
    std::size_t first = 0;
    std::size_t end = 0;
    {
      Lane& other = lanes_[fullest];
      const std::lock_guard<std::mutex> lock(other.mutex);
      // Its owner or another worker may have taken from it meanwhile: look
      // again if it has nothing left.
      if (other.first >= other.end) continue;
      // Rounding up lets a lane's last combination move; of 5 left, 3 move and the front 2 stay.
      const std::size_t half = (other.end - other.first + 1) / 2;
      first = other.end - half;
      end = other.end;
      other.end = first;
      other.left.store(other.end - other.first, std::memory_order_relaxed);
    }
    // The other lane's lock is released by now: holding one lock at a time, two workers taking
    // from each other cannot deadlock.
    Lane& own = lanes_[lane];
    const std::lock_guard<std::mutex> lock(own.mutex);
    own.first = first;
    own.end = end;
    own.left.store(end - first, std::memory_order_relaxed);
    return true;
  }
}

}  // namespace zir
