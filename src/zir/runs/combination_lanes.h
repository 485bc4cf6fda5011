#pragma once
// The combinations of an optimisation, handed to its workers in runs of
// neighbouring indices.
//
// Each worker starts on a lane of its own, a contiguous share of the grid,
// and takes from its front; once its lane is empty it takes over the back
// half of the lane with the most left, which becomes its lane. A worker's
// combinations then follow one another in the grid, as they do on a single
// worker: what a combination shares with the one before it (the average of
// a period that has not changed, the statements no changed parameter
// reaches) is still in its core's caches. Taken from one queue, eight
// workers' combinations interleaved, and each took about 3 % longer (800
// combinations over one ticker).
//
// Thread-safe: any worker may call next() for its own lane at any time.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace zir {

class CombinationLanes {
 public:
  struct Range {
    std::size_t first = 0;
    std::size_t end = 0;
    bool empty() const noexcept { return first >= end; }
  };

  // `count` combinations over `lanes` lanes (at least 1), split evenly in
  // index order. Up to `group_size` (at least 1) are taken at once, until
  // only `ending_alone` are left to take: those go one at a time, so that
  // the workers end close together.
  CombinationLanes(std::size_t count, std::size_t lanes, std::size_t group_size, std::size_t ending_alone);

  std::size_t lanes() const noexcept { return lane_count_; }

  // The next combinations for the worker of `lane` (below lanes()): from
  // its lane's front, or, that empty, from the lane it takes over. Empty
  // once no lane has any left (those another worker is just moving to its
  // own lane count as taken: that worker runs them).
  Range next(std::size_t lane);

 private:
  struct alignas(64) Lane {
    std::mutex mutex;
    std::size_t first = 0;
    std::size_t end = 0;
    // end - first, for the workers looking for the fullest lane without
    // taking every lane's lock.
    std::atomic<std::size_t> left{0};
  };

  // How many to take now, of `left` in the lane taken from.
  std::size_t take_size(std::size_t left) const noexcept;
  // Half of the fullest lane but `lane`, rounded up, moved to `lane`; false
  // when none has any left.
  bool take_over(std::size_t lane);

  std::unique_ptr<Lane[]> lanes_;
  std::size_t lane_count_;
  std::size_t group_size_;
  std::size_t grouped_;  // combinations taken in groups at most
  alignas(64) std::atomic<std::size_t> taken_{0};
};

}  // namespace zir
