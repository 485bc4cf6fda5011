#pragma once
// A map of bounded size that forgets its least recently used entry first.
// Not synchronised: the owner guards it.

#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

namespace zir::history {

template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
 public:
  // A capacity of 0 keeps nothing.
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return index_.size(); }

  // The value under the key, now the most recently used; null when absent.
  const Value* find(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &found->second->second;
  }

  // Stores the value unless the key is already held, and returns the value
  // held under the key afterwards (the earlier one, if any). Evicts the least
  // recently used entries beyond the capacity.
  Value insert(const Key& key, Value value) {
    if (const Value* held = find(key)) return *held;
    if (capacity_ == 0) return value;
    entries_.emplace_front(key, std::move(value));
    index_.emplace(entries_.front().first, entries_.begin());
    while (index_.size() > capacity_) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    return entries_.front().second;
  }

 private:
  using Entry = std::pair<Key, Value>;
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace zir::history
