#pragma once
// Maps and sets that keep insertion order: lookup by key, iteration in the
// order keys were first inserted, and the position of an entry in that order.
// Inserting an existing key replaces its value in place (the position stays).
// The backtester keys its signal maps by bar time and its trade sets by
// (ticker index, trade index) with these.
//
// Erasing one entry keeps the order of the rest and costs a pass over the
// entries after it; retain() rebuilds the whole index once.
//
// Nothing here fails except by running out of memory; at_position() needs a
// position below size().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zir/market/utc_time.h"

namespace zir {

struct BarTimeHash {
  std::size_t operator()(UtcDateTime time) const noexcept {
    return std::hash<std::int64_t>{}(time.time_since_epoch().count());
  }
};

template <class Key, class Value, class Hash = std::hash<Key>>
class OrderedMap {
 public:
  using Entry = std::pair<Key, Value>;
  using const_iterator = typename std::vector<Entry>::const_iterator;
  using iterator = typename std::vector<Entry>::iterator;

  // The entry's position and the value it held before, when the key was
  // already present.
  struct Inserted {
    std::size_t position;
    std::optional<Value> previous;
  };

  void reserve(std::size_t count) {
    entries_.reserve(count);
    index_.reserve(count);
  }

  Inserted insert(const Key& key, Value value) {
    if (const auto found = index_.find(key); found != index_.end()) {
      Value& slot = entries_[found->second].second;
      std::optional<Value> previous(std::move(slot));
      slot = std::move(value);
      return {found->second, std::move(previous)};
    }
    const std::size_t position = entries_.size();
    index_.emplace(key, position);
    entries_.emplace_back(key, std::move(value));
    return {position, std::nullopt};
  }

  const Value* find(const Key& key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  Value* find(const Key& key) {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  bool contains(const Key& key) const { return index_.contains(key); }
  std::optional<std::size_t> position_of(const Key& key) const {
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }

  const Entry& at_position(std::size_t position) const { return entries_[position]; }
  Entry& at_position(std::size_t position) { return entries_[position]; }

  // Removes the key's entry; the others keep their order.
  bool erase(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    const std::size_t position = found->second;
    index_.erase(found);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t i = position; i < entries_.size(); ++i) index_[entries_[i].first] = i;
    return true;
  }

  // Keeps the entries for which keep(key, value) holds, in their order.
  template <class Keep>
  void retain(Keep&& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (keep(std::as_const(entries_[i].first), std::as_const(entries_[i].second))) {
        if (kept != i) entries_[kept] = std::move(entries_[i]);
        ++kept;
      }
    }
    entries_.resize(kept);
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() noexcept {
    entries_.clear();
    index_.clear();
  }

  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<Key, std::size_t, Hash> index_;
};

template <class Key, class Hash = std::hash<Key>>
class OrderedSet {
 public:
  using const_iterator = typename std::vector<Key>::const_iterator;

  // The key's position and whether it was new.
  std::pair<std::size_t, bool> insert(const Key& key) {
    if (const auto found = index_.find(key); found != index_.end()) return {found->second, false};
    const std::size_t position = keys_.size();
    index_.emplace(key, position);
    keys_.push_back(key);
    return {position, true};
  }
  bool contains(const Key& key) const { return index_.contains(key); }
  std::optional<std::size_t> position_of(const Key& key) const {
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }
  const Key& at_position(std::size_t position) const { return keys_[position]; }

  bool erase(const Key& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    const std::size_t position = found->second;
    index_.erase(found);
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t i = position; i < keys_.size(); ++i) index_[keys_[i]] = i;
    return true;
  }

  template <class Keep>
  void retain(Keep&& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keep(std::as_const(keys_[i]))) {
        if (kept != i) keys_[kept] = std::move(keys_[i]);
        ++kept;
      }
    }
    keys_.resize(kept);
    index_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) index_.emplace(keys_[i], i);
  }

  std::size_t size() const noexcept { return keys_.size(); }
  bool empty() const noexcept { return keys_.empty(); }
  void clear() noexcept {
    keys_.clear();
    index_.clear();
  }
  const_iterator begin() const noexcept { return keys_.begin(); }
  const_iterator end() const noexcept { return keys_.end(); }

  friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a.keys_ == b.keys_; }

 private:
  std::vector<Key> keys_;
  std::unordered_map<Key, std::size_t, Hash> index_;
};

// A trade of the backtester: (ticker index, index in that ticker's trade list).
struct TradeKey {
  std::size_t ticker = 0;
  std::size_t trade = 0;
  bool operator==(const TradeKey&) const = default;
};

struct TradeKeyHash {
  std::size_t operator()(const TradeKey& key) const noexcept {
    return std::hash<std::size_t>{}(key.ticker * 0x9E3779B97F4A7C15ULL ^ key.trade);
  }
};

using BarTimeSet = OrderedSet<UtcDateTime, BarTimeHash>;
using TradeSet = OrderedSet<TradeKey, TradeKeyHash>;

}  // namespace zir
