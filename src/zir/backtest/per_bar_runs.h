#pragma once
// Short lists, one per bar, kept end to end in one array with the start of
// each bar's list beside it: a table of a few items for each of thousands of
// bars costs two allocations instead of one per bar.
//
// Bars are filled from a first bar to the end in one go: set_counts fixes the
// lengths of those bars' lists (earlier bars keep theirs), then each bar's
// list is written through at(). Nothing here fails except by running out of
// memory; at() needs a bar below bars().
#include <cstddef>
#include <span>
#include <vector>

namespace zir {

template <class T>
class PerBarRuns {
 public:
  std::size_t bars() const noexcept { return starts_.empty() ? 0 : starts_.size() - 1; }

  std::span<const T> at(std::size_t bar) const noexcept {
    return {items_.data() + starts_[bar], starts_[bar + 1] - starts_[bar]};
  }
  std::span<T> at(std::size_t bar) noexcept { return {items_.data() + starts_[bar], starts_[bar + 1] - starts_[bar]}; }

  // Bars first_bar .. first_bar + counts.size() - 1 get lists of those
  // lengths (their items value-initialised) and become the last bars; the
  // bars before first_bar keep their lists. A first bar beyond the bars
  // there are is taken as the end of them, with empty lists between.
  void set_counts(std::size_t first_bar, std::span<const std::size_t> counts) {
    if (starts_.empty()) starts_.push_back(0);
    while (bars() < first_bar) starts_.push_back(starts_.back());
    starts_.resize(first_bar + 1);
    items_.resize(starts_.back());
    std::size_t total = starts_.back();
    for (const std::size_t count : counts) {
      total += count;
      starts_.push_back(total);
    }
    items_.resize(total);
  }

 private:
  std::vector<T> items_;
  std::vector<std::size_t> starts_;
};

}  // namespace zir
