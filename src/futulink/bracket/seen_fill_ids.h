#pragma once
// The fill ids a bracket registry has applied, so that a fill pushed again
// is not counted twice: the kSeenFillIdCapacity most recently applied, in
// the order they were applied (the oldest goes when a new one comes). A
// bound keeps the state file and the cost of every write from growing with
// every fill ever made; a fill is pushed again within seconds of the first,
// not after tens of thousands of others.
//
// The set also keeps its ids as the state file writes them (state_file.h),
// one piece an id, oldest first, so that writing the file after every fill
// copies them instead of encoding tens of thousands of texts again.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace futulink {

inline constexpr std::size_t kSeenFillIdCapacity = 65536;

class SeenFillIds {
 public:
  SeenFillIds() = default;
  explicit SeenFillIds(std::size_t capacity) : capacity_(capacity) {}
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

  // The elements of the file's "seen_fill_ids" array, oldest first, each as
  // "," + line feed + four spaces + the id as a JSON string (so the text
  // without its first comma follows the array's opening bracket).
  std::string_view encoded() const noexcept { return std::string_view(encoded_).substr(encoded_begin_); }

  bool operator==(const SeenFillIds& other) const { return order_ == other.order_; }

 private:
  void reindex();
  void encode_all();
  void append_piece(const std::string& id);

  std::size_t capacity_ = kSeenFillIdCapacity;
  std::deque<std::string> order_;
  // Views of the strings in order_, whose addresses pushes and pops at the
  // ends never change.
  std::unordered_set<std::string_view> index_;
  // encoded_ from encoded_begin_ holds one piece per id of order_, whose
  // lengths piece_sizes_ keeps; what lies before encoded_begin_ is spent.
  std::string encoded_;
  std::size_t encoded_begin_ = 0;
  std::deque<std::uint32_t> piece_sizes_;
};

}  // namespace futulink
