#pragma once
// The fill ids a bracket registry has applied, so that a fill pushed again
// is not counted twice: the kSeenFillIdCapacity most recently applied, in
// the order they were applied (the oldest goes when a new one comes). A
// bound keeps the state file and the cost of every write from growing with
// every fill ever made; a fill is pushed again within seconds of the first,
// not after tens of thousands of others.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace futulink {

inline constexpr std::size_t kSeenFillIdCapacity = 65536;

class SeenFillIds {
 public:
  explicit SeenFillIds(std::size_t capacity = kSeenFillIdCapacity) : capacity_(capacity) {}
  SeenFillIds(const SeenFillIds& other);
  SeenFillIds& operator=(const SeenFillIds& other);
  // Moving keeps the ids where they are, so the index stays valid.
  SeenFillIds(SeenFillIds&&) noexcept = default;
  SeenFillIds& operator=(SeenFillIds&&) noexcept = default;

  bool contains(std::string_view id) const { return index_.contains(id); }
  std::size_t size() const noexcept { return order_.size(); }
  std::size_t capacity() const noexcept { return capacity_; }

  // What `add` did, for `undo`.
  struct Added {
    bool added = false;
    std::optional<std::string> evicted;
  };
  // Records `id` as the newest unless it is there already; the oldest goes
  // when the set is full.
  Added add(std::string id);
  // Takes back the `add` that returned `added`, the last one made.
  void undo(Added&& added);

  // Oldest first.
  auto begin() const noexcept { return order_.begin(); }
  auto end() const noexcept { return order_.end(); }

  bool operator==(const SeenFillIds& other) const { return order_ == other.order_; }

 private:
  void reindex();

  std::size_t capacity_;
  std::deque<std::string> order_;
  // Views of the strings in order_, whose addresses pushes and pops at the
  // ends never change.
  std::unordered_set<std::string_view> index_;
};

}  // namespace futulink
