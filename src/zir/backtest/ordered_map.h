#pragma once
// Maps and sets that keep insertion order: lookup by key, iteration in the
// order keys were first inserted, and the position of an entry in that order.
// Inserting an existing key replaces its value in place (the position stays).
// The backtester keys its signal maps by bar time and its trade sets by
// (ticker index, trade index) with these.
//
// Keys of an ordered type inserted in increasing order need no hash index:
// the entries are then sorted and searched (see OrderedIndex). Otherwise
// erasing one entry keeps the order of the rest and costs a pass over the
// entries after it; retain() rebuilds the whole index once.
//
// Nothing here fails except by running out of memory; at_position() needs a
// position below size().
#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "zir/market/utc_time.h"

namespace zir {

struct BarTimeHash {
  std::size_t operator()(UtcDateTime time) const noexcept {
    return std::hash<std::int64_t>{}(time.time_since_epoch().count());
  }
};

// Keys of an ordered type that arrive in increasing order (bar times, as a
// walk over the bars inserts them) are found by binary search over the
// entries, which are then sorted; the hash index is built only once a key
// arrives out of order, and dropped again by clear().
template <class Key, class Hash>
class OrderedIndex {
 public:
  static constexpr bool kOrdered = std::totally_ordered<Key>;

  // Whether the keys are still in increasing order (the index unused).
  bool sorted() const noexcept { return kOrdered && sorted_; }

  // The position of `key` among `count` keys read by `key_at`, when present.
  template <class KeyAt>
  std::optional<std::size_t> find(const Key& key, std::size_t count, KeyAt&& key_at) const {
    if constexpr (kOrdered) {
      if (sorted_) {
        std::size_t low = 0;
        std::size_t high = count;
        while (low < high) {
          const std::size_t middle = low + (high - low) / 2;
          if (key_at(middle) < key) {
            low = middle + 1;
          } else {
            high = middle;
          }
        }
        if (low < count && key_at(low) == key) return low;
        return std::nullopt;
      }
    }
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
      const std::size_t slot = slots_[i];
      if (slot == 0) return std::nullopt;
      if (key_at(slot - 1) == key) return slot - 1;
    }
  }

  // Notes a new key at position `count` (after the `count` keys read by
  // `key_at`), building the index when it breaks the order.
  template <class KeyAt>
  void add(const Key& key, std::size_t count, KeyAt&& key_at) {
    if constexpr (kOrdered) {
      if (sorted_) {
        if (count == 0 || key_at(count - 1) < key) return;
        rebuild(count, key_at);
        sorted_ = false;
      }
    }
    // A table half full takes twice the room.
    if (2 * (used_ + 1) > slots_.size()) rebuild(count, key_at);
    place(key, count);
  }

  // Notes that the entry at `position` of `key` was removed, `count` keys
  // (read by `key_at`) remaining: the positions after it moved down.
  template <class KeyAt>
  void removed(const Key&, std::size_t, std::size_t count, KeyAt&& key_at) {
    if (sorted()) return;
    rebuild(count, key_at);
  }

  // The keys were filtered in place, keeping their order.
  template <class KeyAt>
  void retained(std::size_t count, KeyAt&& key_at) {
    if (sorted()) return;
    rebuild(count, key_at);
  }

  // Keeps the table's room for the next keys.
  void clear() noexcept {
    if (used_ > 0) std::fill(slots_.begin(), slots_.end(), std::size_t{0});
    used_ = 0;
    sorted_ = true;
  }

 private:
  // The index is a table of positions (position + 1; 0 an empty slot) found
  // by the key's hash and the next slots after it, the keys themselves read
  // from the caller's list: adding a key takes no allocation of its own,
  // only the table's doubling now and then. The hash is spread by a
  // multiplication, its top bits picking the slot (a bar time's low bits are
  // all 0).
  std::size_t home(const Key& key) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  void place(const Key& key, std::size_t position) noexcept {
    std::size_t i = home(key);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = position + 1;
    ++used_;
  }

  // Room for the `count` keys and one more, at most half the slots taken.
  void make_room(std::size_t count) {
    std::size_t size = 16;
    int bits = 4;
    while (size < 2 * (count + 1)) {
      size *= 2;
      ++bits;
    }
    if (slots_.size() < size) {
      slots_.assign(size, 0);
      shift_ = 64 - bits;
    } else {
      std::fill(slots_.begin(), slots_.end(), std::size_t{0});
    }
    used_ = 0;
  }

  template <class KeyAt>
  void rebuild(std::size_t count, KeyAt&& key_at) {
    make_room(count);
    for (std::size_t i = 0; i < count; ++i) place(key_at(i), i);
  }

  bool sorted_ = true;
  std::vector<std::size_t> slots_;  // empty, or a power of two of them
  int shift_ = 64;
  std::size_t used_ = 0;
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

  void reserve(std::size_t count) { entries_.reserve(count); }

  Inserted insert(const Key& key, Value value) {
    // A key past the last of sorted keys is new and keeps them sorted.
    if constexpr (OrderedIndex<Key, Hash>::kOrdered) {
      if (index_.sorted() && (entries_.empty() || entries_.back().first < key)) {
        entries_.emplace_back(key, std::move(value));
        return {entries_.size() - 1, std::nullopt};
      }
    }
    if (const std::optional<std::size_t> found = position_of(key)) {
      Value& slot = entries_[*found].second;
      std::optional<Value> previous(std::move(slot));
      slot = std::move(value);
      return {*found, std::move(previous)};
    }
    const std::size_t position = entries_.size();
    index_.add(key, position, key_at());
    entries_.emplace_back(key, std::move(value));
    return {position, std::nullopt};
  }

  const Value* find(const Key& key) const {
    const std::optional<std::size_t> found = position_of(key);
    return found ? &entries_[*found].second : nullptr;
  }
  Value* find(const Key& key) {
    const std::optional<std::size_t> found = position_of(key);
    return found ? &entries_[*found].second : nullptr;
  }
  bool contains(const Key& key) const { return position_of(key).has_value(); }
  std::optional<std::size_t> position_of(const Key& key) const {
    return index_.find(key, entries_.size(), key_at());
  }

  const Entry& at_position(std::size_t position) const { return entries_[position]; }
  Entry& at_position(std::size_t position) { return entries_[position]; }

  // Removes the key's entry; the others keep their order.
  bool erase(const Key& key) {
    const std::optional<std::size_t> found = position_of(key);
    if (!found) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*found));
    index_.removed(key, *found, entries_.size(), key_at());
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
    index_.retained(entries_.size(), key_at());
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
  auto key_at() const {
    return [this](std::size_t i) -> const Key& { return entries_[i].first; };
  }

  std::vector<Entry> entries_;
  OrderedIndex<Key, Hash> index_;
};

template <class Key, class Hash = std::hash<Key>>
class OrderedSet {
 public:
  using const_iterator = typename std::vector<Key>::const_iterator;

  // The key's position and whether it was new.
  std::pair<std::size_t, bool> insert(const Key& key) {
    // A key past the last of sorted keys is new and keeps them sorted.
    if constexpr (OrderedIndex<Key, Hash>::kOrdered) {
      if (index_.sorted() && (keys_.empty() || keys_.back() < key)) {
        keys_.push_back(key);
        return {keys_.size() - 1, true};
      }
    }
    if (const std::optional<std::size_t> found = position_of(key)) return {*found, false};
    const std::size_t position = keys_.size();
    index_.add(key, position, key_at());
    keys_.push_back(key);
    return {position, true};
  }
  bool contains(const Key& key) const { return position_of(key).has_value(); }
  std::optional<std::size_t> position_of(const Key& key) const { return index_.find(key, keys_.size(), key_at()); }
  const Key& at_position(std::size_t position) const { return keys_[position]; }

  bool erase(const Key& key) {
    const std::optional<std::size_t> found = position_of(key);
    if (!found) return false;
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(*found));
    index_.removed(key, *found, keys_.size(), key_at());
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
    index_.retained(keys_.size(), key_at());
  }

  std::size_t size() const noexcept { return keys_.size(); }
  bool empty() const noexcept { return keys_.empty(); }
  // Room for `count` keys without moving them.
  void reserve(std::size_t count) { keys_.reserve(count); }
  void clear() noexcept {
    keys_.clear();
    index_.clear();
  }
  const_iterator begin() const noexcept { return keys_.begin(); }
  const_iterator end() const noexcept { return keys_.end(); }

  friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a.keys_ == b.keys_; }

 private:
  auto key_at() const {
    return [this](std::size_t i) -> const Key& { return keys_[i]; };
  }

  std::vector<Key> keys_;
  OrderedIndex<Key, Hash> index_;
};

// A trade of the backtester: (ticker index, index in that ticker's trade list).
struct TradeKey {
  std::size_t ticker = 0;
  std::size_t trade = 0;
  // By ticker, then trade: a single ticker's trades close in that order,
  // so its closed set needs no hash index.
  auto operator<=>(const TradeKey&) const = default;
};

struct TradeKeyHash {
  std::size_t operator()(const TradeKey& key) const noexcept {
    return std::hash<std::size_t>{}(key.ticker * 0x9E3779B97F4A7C15ULL ^ key.trade);
  }
};

using BarTimeSet = OrderedSet<UtcDateTime, BarTimeHash>;
using TradeSet = OrderedSet<TradeKey, TradeKeyHash>;

}  // namespace zir
