#pragma once
// A run's named arrays ("Date", "Buy", "SellPrice", "__BuyDelay", ...), in
// the order they were put. Such a set holds a dozen or two names, is made
// once for every ticker of every run (every combination of an optimisation)
// and read by name a few times: a list scanned by name costs one
// allocation, where a hash table costs one a name and a hash a lookup.
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "zir/array/array.h"

namespace zir {

class NamedArrays {
 public:
  using value_type = std::pair<std::string, Array>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  NamedArrays() = default;
  // Later entries of a name already given are left out, as a map's
  // constructor leaves them.
  NamedArrays(std::initializer_list<value_type> entries) {
    entries_.reserve(entries.size());
    for (const value_type& entry : entries) try_emplace(entry.first, entry.second);
  }

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void reserve(std::size_t count) { entries_.reserve(count); }

  const_iterator find(std::string_view name) const noexcept {
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      if (at->first == name) return at;
    }
    return entries_.end();
  }
  iterator find(std::string_view name) noexcept {
    return entries_.begin() + (std::as_const(*this).find(name) - entries_.cbegin());
  }
  bool contains(std::string_view name) const noexcept { return find(name) != end(); }

  // Throws std::out_of_range without the name.
  const Array& at(std::string_view name) const {
    const const_iterator found = find(name);
    if (found == end()) throw std::out_of_range("no array named " + std::string(name));
    return found->second;
  }

  // Puts the array unless the name holds one already.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view name, Args&&... args) {
    if (const iterator found = find(name); found != end()) return {found, false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {entries_.end() - 1, true};
  }
  // Puts the array, in the name's place when it holds one already.
  std::pair<iterator, bool> insert_or_assign(std::string_view name, Array array) {
    const std::pair<iterator, bool> placed = try_emplace(name);
    placed.first->second = std::move(array);
    return placed;
  }

  // The others keep their order.
  std::size_t erase(std::string_view name) {
    const const_iterator found = find(name);
    if (found == end()) return 0;
    entries_.erase(found);
    return 1;
  }

 private:
  std::vector<value_type> entries_;
};

}  // namespace zir
