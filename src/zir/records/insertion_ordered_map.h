#pragma once
// A map that iterates in the order keys were first inserted. Replacing the
// value of a key keeps its position; a new key goes last. Holds the plots and
// exploration columns of a run and the lanes of the trace recorder.
//
// Errors: nothing here fails except by running out of memory.
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zir {

template <class Key, class Value, class Hash = std::hash<Key>>
class InsertionOrderedMap {
 public:
  using Entry = std::pair<Key, Value>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  // Returns the entry's position and whether the key was new.
  std::pair<std::size_t, bool> insert_or_assign(Key key, Value value) {
    if (auto found = index_.find(key); found != index_.end()) {
      entries_[found->second].second = std::move(value);
      return {found->second, false};
    }
    const std::size_t position = entries_.size();
    index_.emplace(key, position);
    entries_.emplace_back(std::move(key), std::move(value));
    return {position, true};
  }

  // The value under the key, or null. Pointers stay valid until the next
  // insertion of a new key.
  Value* find(const Key& key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  const Value* find(const Key& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  bool contains(const Key& key) const { return index_.contains(key); }

  // Entry by position (insertion order); the position must be below size().
  Entry& at_position(std::size_t position) { return entries_.at(position); }
  const Entry& at_position(std::size_t position) const { return entries_.at(position); }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() noexcept {
    entries_.clear();
    index_.clear();
  }

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<Key, std::size_t, Hash> index_;
};

}  // namespace zir
