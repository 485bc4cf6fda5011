#pragma once
// Containers whose copies share their elements until one side changes one:
// for a state that is copied whole at every step of a long run (a checkpoint
// of a paper venue holding every order it ever took) while a step changes a
// few of its elements. A copy costs one pointer per element instead of a
// deep copy, and two copies compare equal element by element at the cost of
// a pointer comparison where they still share.
//
//   CowMap<T>   like std::map<std::string, T>: entries in ascending byte
//               order of their keys, value_type std::pair<const std::string, T>
//   CowList<T>  like std::vector<T>
//
// Each element lives in a node of its own that copies of the container hold
// together. Reading (the const members and const iterators) never copies a
// node. Access that may change an element (the non-const members and
// iterators, when dereferenced) first gives the container a node of its own
// when another container still holds it; a node held by this container alone
// is changed in place. So a reference obtained for change stays valid until
// the container is next copied (or changed in its shape, as a std::vector's
// references do): after a copy, write through a reference obtained anew.
// Iterators are invalidated by insertions and erasures, as a std::vector's
// are. Read a non-const container through std::as_const to keep its nodes
// shared.
//
// Threads: copies may be read and destroyed on other threads while the
// owner goes on (a node is changed in place only when no other container
// holds it); one container, like a standard one, is for one writer at a time.
#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenlor {

namespace cow_detail {

// The node for change: this holder's own, copied first when another holds it.
template <class V>
V& own(std::shared_ptr<V>& node) {
  if (node.use_count() != 1) {
    node = std::make_shared<V>(std::as_const(*node));
  } else {
    // The other holders' last reads happened before their release.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *node;
}

// An iterator over a vector of nodes; `Mutable` owns each node it
// dereferences.
template <class V, bool Mutable>
class NodeIterator {
  using Slot = std::conditional_t<Mutable, std::shared_ptr<V>, const std::shared_ptr<V>>;

 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::remove_const_t<V>;
  using difference_type = std::ptrdiff_t;
  using reference = std::conditional_t<Mutable, V&, const V&>;
  using pointer = std::conditional_t<Mutable, V*, const V*>;

  NodeIterator() = default;
  explicit NodeIterator(Slot* slot) : slot_(slot) {}
  // A mutable iterator converts to a reading one.
  template <bool M = Mutable, class = std::enable_if_t<!M>>
  NodeIterator(const NodeIterator<V, true>& other) : slot_(other.slot()) {}

  reference operator*() const {
    if constexpr (Mutable) {
      return own(*slot_);
    } else {
      return **slot_;
    }
  }
  pointer operator->() const { return &**this; }
  reference operator[](difference_type n) const { return *(*this + n); }

  NodeIterator& operator++() {
    ++slot_;
    return *this;
  }
  NodeIterator operator++(int) {
    NodeIterator before = *this;
    ++slot_;
    return before;
  }
  NodeIterator& operator--() {
    --slot_;
    return *this;
  }
  NodeIterator operator--(int) {
    NodeIterator before = *this;
    --slot_;
    return before;
  }
  NodeIterator& operator+=(difference_type n) {
    slot_ += n;
    return *this;
  }
  NodeIterator& operator-=(difference_type n) {
    slot_ -= n;
    return *this;
  }
  friend NodeIterator operator+(NodeIterator at, difference_type n) { return at += n; }
  friend NodeIterator operator+(difference_type n, NodeIterator at) { return at += n; }
  friend NodeIterator operator-(NodeIterator at, difference_type n) { return at -= n; }
  friend difference_type operator-(const NodeIterator& a, const NodeIterator& b) { return a.slot_ - b.slot_; }
  friend bool operator==(const NodeIterator& a, const NodeIterator& b) { return a.slot_ == b.slot_; }
  friend auto operator<=>(const NodeIterator& a, const NodeIterator& b) { return a.slot_ <=> b.slot_; }

  // Whether the two iterators stand on one node, shared between two
  // containers or not: then what they show is equal without looking.
  bool shares_node_with(const NodeIterator& other) const noexcept { return *slot_ == *other.slot_; }

  Slot* slot() const noexcept { return slot_; }

 private:
  Slot* slot_ = nullptr;
};

// Equal when every element is: a node both hold is equal without a look.
template <class V>
bool equal_nodes(const std::vector<std::shared_ptr<V>>& a, const std::vector<std::shared_ptr<V>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !(*a[i] == *b[i])) return false;
  }
  return true;
}

// The nodes of a container in their order, with the members both
// containers share.
template <class V>
class Nodes {
 public:
  using size_type = std::size_t;
  using iterator = NodeIterator<V, true>;
  using const_iterator = NodeIterator<V, false>;

  size_type size() const noexcept { return nodes_.size(); }
  bool empty() const noexcept { return nodes_.empty(); }
  void clear() noexcept { nodes_.clear(); }
  void reserve(size_type count) { nodes_.reserve(count); }

  const_iterator begin() const noexcept { return const_iterator(nodes_.data()); }
  const_iterator end() const noexcept { return const_iterator(nodes_.data() + nodes_.size()); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  iterator begin() noexcept { return iterator(nodes_.data()); }
  iterator end() noexcept { return iterator(nodes_.data() + nodes_.size()); }

 protected:
  std::vector<std::shared_ptr<V>> nodes_;
};

}  // namespace cow_detail

template <class T>
class CowMap : public cow_detail::Nodes<std::pair<const std::string, T>> {
  using Base = cow_detail::Nodes<std::pair<const std::string, T>>;
  using Base::nodes_;  // ascending keys

 public:
  using key_type = std::string;
  using mapped_type = T;
  using value_type = std::pair<const std::string, T>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using iterator = cow_detail::NodeIterator<value_type, true>;
  using const_iterator = cow_detail::NodeIterator<value_type, false>;

  CowMap() = default;
  CowMap(std::initializer_list<value_type> entries) {
    for (const value_type& entry : entries) insert_or_assign(entry.first, entry.second);
  }

  const_iterator find(std::string_view key) const {
    const std::size_t at = lower_bound_index(key);
    if (at < nodes_.size() && nodes_[at]->first == key) return this->begin() + static_cast<difference_type>(at);
    return this->end();
  }
  iterator find(std::string_view key) {
    const std::size_t at = lower_bound_index(key);
    if (at < nodes_.size() && nodes_[at]->first == key) return this->begin() + static_cast<difference_type>(at);
    return this->end();
  }
  bool contains(std::string_view key) const { return find(key) != this->end(); }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

  const T& at(std::string_view key) const {
    const const_iterator found = find(key);
    if (found == this->end()) throw std::out_of_range("CowMap::at");
    return found->second;
  }
  T& at(std::string_view key) {
    const iterator found = find(key);
    if (found == this->end()) throw std::out_of_range("CowMap::at");
    return found->second;
  }
  T& operator[](const std::string& key) { return try_emplace(key).first->second; }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(const std::string& key, Args&&... args) {
    const std::size_t at = lower_bound_index(key);
    if (at < nodes_.size() && nodes_[at]->first == key) {
      return {this->begin() + static_cast<difference_type>(at), false};
    }
    insert_node(at, std::make_shared<value_type>(std::piecewise_construct, std::forward_as_tuple(key),
                                                 std::forward_as_tuple(std::forward<Args>(args)...)));
    return {this->begin() + static_cast<difference_type>(at), true};
  }
  template <class V>
  std::pair<iterator, bool> emplace(const std::string& key, V&& value) {
    return try_emplace(key, std::forward<V>(value));
  }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string key, V&& value) {
    const std::size_t at = lower_bound_index(key);
    if (at < nodes_.size() && nodes_[at]->first == key) {
      // A node of its own: another holder keeps the old value.
      nodes_[at] = std::make_shared<value_type>(std::move(key), std::forward<V>(value));
      return {this->begin() + static_cast<difference_type>(at), false};
    }
    insert_node(at, std::make_shared<value_type>(std::move(key), std::forward<V>(value)));
    return {this->begin() + static_cast<difference_type>(at), true};
  }

  size_type erase(std::string_view key) {
    const std::size_t at = lower_bound_index(key);
    if (at >= nodes_.size() || nodes_[at]->first != key) return 0;
    nodes_.erase(nodes_.begin() + static_cast<difference_type>(at));
    return 1;
  }

  friend bool operator==(const CowMap& a, const CowMap& b) { return cow_detail::equal_nodes(a.nodes_, b.nodes_); }

 private:
  std::size_t lower_bound_index(std::string_view key) const {
    // Entries mostly come in key order: the end first.
    if (nodes_.empty() || nodes_.back()->first < key) return nodes_.size();
    const auto at = std::lower_bound(nodes_.begin(), nodes_.end(), key,
                                     [](const std::shared_ptr<value_type>& node, std::string_view k) {
                                       return std::string_view(node->first) < k;
                                     });
    return static_cast<std::size_t>(at - nodes_.begin());
  }
  void insert_node(std::size_t at, std::shared_ptr<value_type> node) {
    nodes_.insert(nodes_.begin() + static_cast<difference_type>(at), std::move(node));
  }
};

template <class T>
class CowList : public cow_detail::Nodes<T> {
  using Base = cow_detail::Nodes<T>;
  using Base::nodes_;

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = cow_detail::NodeIterator<T, true>;
  using const_iterator = cow_detail::NodeIterator<T, false>;

  CowList() = default;
  CowList(std::initializer_list<T> elements) { assign(elements.begin(), elements.end()); }
  CowList& operator=(std::initializer_list<T> elements) {
    assign(elements.begin(), elements.end());
    return *this;
  }

  const T& operator[](size_type at) const { return *nodes_[at]; }
  T& operator[](size_type at) { return cow_detail::own(nodes_[at]); }
  const T& at(size_type at) const { return *nodes_.at(at); }
  T& at(size_type at) { return cow_detail::own(nodes_.at(at)); }
  const T& front() const { return *nodes_.front(); }
  const T& back() const { return *nodes_.back(); }
  T& front() { return cow_detail::own(nodes_.front()); }
  T& back() { return cow_detail::own(nodes_.back()); }

  void push_back(const T& value) { nodes_.push_back(std::make_shared<T>(value)); }
  void push_back(T&& value) { nodes_.push_back(std::make_shared<T>(std::move(value))); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return *nodes_.emplace_back(std::make_shared<T>(std::forward<Args>(args)...));
  }
  void pop_back() { nodes_.pop_back(); }
  // Puts `value` in place of the element, in a node of its own: another
  // holder keeps the old element, and nothing is copied first.
  void replace(size_type at, T value) { nodes_.at(at) = std::make_shared<T>(std::move(value)); }

  iterator erase(const_iterator first, const_iterator last) {
    const auto from = nodes_.begin() + (first - this->begin());
    const auto to = nodes_.begin() + (last - this->begin());
    return this->begin() + (nodes_.erase(from, to) - nodes_.begin());
  }
  iterator erase(const_iterator at) { return erase(at, at + 1); }
  template <class It>
  iterator insert(const_iterator at, It first, It last) {
    const difference_type offset = at - this->begin();
    std::vector<std::shared_ptr<T>> made;
    for (; first != last; ++first) made.push_back(std::make_shared<T>(*first));
    nodes_.insert(nodes_.begin() + offset, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    return this->begin() + offset;
  }
  template <class It>
  void assign(It first, It last) {
    nodes_.clear();
    for (; first != last; ++first) nodes_.push_back(std::make_shared<T>(*first));
  }

  friend bool operator==(const CowList& a, const CowList& b) { return cow_detail::equal_nodes(a.nodes_, b.nodes_); }
};

}  // namespace quenlor
