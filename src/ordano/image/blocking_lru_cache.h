#pragma once
// BlockingLruCache: a least-recently-used map of a fixed number of entries
// behind one lock, for values that are costly to compute (decoded and
// re-encoded images). Values are copied in and out: the cache never hands
// out a buffer it keeps.
//
//   BlockingLruCache<Key, Value> cache(32);
//   std::variant<Value, Error> v = cache.get_or_try_insert_with(key, [&] { return compute(); });
//
// The lock is held for the lookup and, on a miss, for the whole
// computation, so two threads that want the same key compute it once and
// concurrent misses run one after another. A failed computation stores
// nothing. When the cache is full, a new entry pushes out the least
// recently used one.

#include <cstddef>
#include <list>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <variant>

namespace ordano {

template <class Key, class Value, class Hash = std::hash<Key>>
class BlockingLruCache {
 public:
  explicit BlockingLruCache(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) throw std::invalid_argument("a cache holds at least one entry");
  }
  BlockingLruCache(const BlockingLruCache&) = delete;
  BlockingLruCache& operator=(const BlockingLruCache&) = delete;

  // `compute` gives std::variant<Value, Error>; so does the call.
  template <class Compute>
  auto get_or_try_insert_with(const Key& key, Compute&& compute) -> decltype(compute()) {
    using Result = decltype(compute());
    std::lock_guard held(mutex_);
    if (const auto found = index_.find(key); found != index_.end()) {
      order_.splice(order_.begin(), order_, found->second);
      return Result{std::in_place_index<0>, found->second->second};
    }
    Result computed = compute();
    if (computed.index() == 0) {
      if (order_.size() == capacity_) {
        index_.erase(order_.back().first);
        order_.pop_back();
      }
      order_.emplace_front(key, std::get<0>(computed));
      index_.emplace(key, order_.begin());
    }
    return computed;
  }

  bool contains(const Key& key) const {
    std::lock_guard held(mutex_);
    return index_.count(key) != 0;
  }
  std::size_t size() const {
    std::lock_guard held(mutex_);
    return order_.size();
  }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  using Entry = std::pair<Key, Value>;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace ordano
