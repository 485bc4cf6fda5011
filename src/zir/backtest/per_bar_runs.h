#pragma once
// Short lists, one per bar, kept end to end in one array with the start of
// each bar's list beside it: a table of a few items for each of thousands of
// bars costs two allocations instead of one per bar.
//
// Bars are filled from a first bar to the end in one go: set_counts fixes the
// lengths of those bars' lists (earlier bars keep theirs), then each bar's
// list is written through at(). Nothing here fails except by running out of
// memory; at() needs a bar below bars().
#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace zir {

template <class T>
class PerBarRuns {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "items are copied as bytes and left unset until written");

 public:
  PerBarRuns() = default;
  PerBarRuns(const PerBarRuns& other) : starts_(other.starts_) { copy_items(other); }
  PerBarRuns& operator=(const PerBarRuns& other) {
    if (this != &other) {
      starts_ = other.starts_;
      copy_items(other);
    }
    return *this;
  }
  PerBarRuns(PerBarRuns&& other) noexcept
      : items_(std::move(other.items_)), capacity_(std::exchange(other.capacity_, 0)),
        starts_(std::move(other.starts_)) {
    other.starts_.clear();
  }
  PerBarRuns& operator=(PerBarRuns&& other) noexcept {
    items_ = std::move(other.items_);
    capacity_ = std::exchange(other.capacity_, 0);
    starts_ = std::move(other.starts_);
    other.starts_.clear();
    return *this;
  }
  ~PerBarRuns() = default;

  std::size_t bars() const noexcept { return starts_.empty() ? 0 : starts_.size() - 1; }

  std::span<const T> at(std::size_t bar) const noexcept {
    return {items_.get() + starts_[bar], starts_[bar + 1] - starts_[bar]};
  }
  std::span<T> at(std::size_t bar) noexcept { return {items_.get() + starts_[bar], starts_[bar + 1] - starts_[bar]}; }
  // The bar's list, empty for a bar beyond bars().
  std::span<const T> at_or_none(std::size_t bar) const noexcept {
    return bar < bars() ? at(bar) : std::span<const T>();
  }

  // The first bar from `bar` on whose list is not empty; bars() when none is.
  std::size_t next_not_empty(std::size_t bar) const noexcept {
    if (bar >= bars()) return bars();
    // The starts only grow: the first bar whose next start lies beyond this
    // one's. The next list is usually a few bars on, and the caller walks
    // the bars up to it anyway: a forward scan, whose steps are all
    // predicted, rather than a binary search, whose steps are not.
    const std::size_t start = starts_[bar];
    const auto later = std::find_if(starts_.begin() + static_cast<std::ptrdiff_t>(bar) + 1, starts_.end(),
                                    [start](std::size_t next) { return next > start; });
    return later == starts_.end() ? bars() : static_cast<std::size_t>(later - starts_.begin()) - 1;
  }

  // The same bars with the same lists.
  friend bool operator==(const PerBarRuns& a, const PerBarRuns& b) {
    if (a.bars() != b.bars()) return false;
    for (std::size_t bar = 0; bar < a.bars(); ++bar) {
      if (!std::ranges::equal(a.at(bar), b.at(bar))) return false;
    }
    return true;
  }

  // Bars first_bar .. first_bar + counts.size() - 1 get lists of those
  // lengths (their items value-initialised) and become the last bars; the
  // bars before first_bar keep their lists. A first bar beyond the bars
  // there are is taken as the end of them, with empty lists between.
  void set_counts(std::size_t first_bar, std::span<const std::size_t> counts) {
    const std::size_t kept = lay_out(first_bar, counts);
    std::fill(items_.get() + kept, items_.get() + starts_.back(), T{});
  }
  // set_counts, with the new lists' items left unset: for a caller that
  // writes every one of them before any is read, which saves clearing a
  // table it is about to fill.
  void set_counts_for_overwrite(std::size_t first_bar, std::span<const std::size_t> counts) {
    lay_out(first_bar, counts);
  }
  // The same for `bar_count` bars from first_bar whose lists are empty but
  // for the (offset from first_bar, count) pairs given, offsets increasing:
  // for a table with few lists, which needs no count for every bar.
  void set_sparse_counts_for_overwrite(std::size_t first_bar, std::size_t bar_count,
                                       std::span<const std::pair<std::size_t, std::size_t>> counts) {
    const std::size_t kept = keep_bars(first_bar);
    starts_.reserve(starts_.size() + bar_count);
    std::size_t total = kept;
    std::size_t offset = 0;
    for (const auto& [at, count] : counts) {
      starts_.insert(starts_.end(), at - offset, total);
      total += count;
      starts_.push_back(total);
      offset = at + 1;
    }
    starts_.insert(starts_.end(), bar_count - offset, total);
    grow_items(kept, total);
  }

 private:
  // Lays out the lists and returns how many items the kept bars hold.
  std::size_t lay_out(std::size_t first_bar, std::span<const std::size_t> counts) {
    const std::size_t kept = keep_bars(first_bar);
    const std::size_t base = starts_.size();
    starts_.resize(base + counts.size());
    std::size_t total = kept;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      total += counts[i];
      starts_[base + i] = total;
    }
    grow_items(kept, total);
    return kept;
  }
  // Keeps the lists before first_bar (empty lists up to a first bar beyond
  // the end); how many items they hold.
  std::size_t keep_bars(std::size_t first_bar) {
    if (starts_.empty()) starts_.push_back(0);
    starts_.resize(first_bar + 1, starts_.back());
    return starts_.back();
  }
  // Room for `total` items, the first `kept` kept.
  void grow_items(std::size_t kept, std::size_t total) {
    if (total <= capacity_) return;
    std::unique_ptr<T[]> grown = std::make_unique_for_overwrite<T[]>(total);
    std::copy(items_.get(), items_.get() + kept, grown.get());
    items_ = std::move(grown);
    capacity_ = total;
  }
  void copy_items(const PerBarRuns& other) {
    const std::size_t total = other.starts_.empty() ? 0 : other.starts_.back();
    items_ = std::make_unique_for_overwrite<T[]>(total);
    std::copy(other.items_.get(), other.items_.get() + total, items_.get());
    capacity_ = total;
  }

  std::unique_ptr<T[]> items_;
  std::size_t capacity_ = 0;
  std::vector<std::size_t> starts_;
};

}  // namespace zir
