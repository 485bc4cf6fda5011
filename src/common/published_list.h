#pragma once

// A list only ever added to, read by any number of threads without a lock:
// for values worked out once and then looked up by many threads at once
// (the shared memos of an optimisation's workers), where a lock taken for
// every look-up makes the threads write one lock's line in turn and wait on
// one another.
//
// An entry is made whole before it is published at the head of the list and
// never changes after, so a reader that sees it sees all of it. Adding is
// for one thread at a time: the owner serialises adds (and whatever it checks
// before an add, such as a bound or a duplicate) under a lock of its own.
// Entries go only with the list.
//
// Errors: add throws what allocating or moving the entry throws, and then
// adds nothing.

#include <atomic>
#include <cstddef>
#include <utility>

namespace quenlor {

template <class T>
class PublishedList {
 public:
  PublishedList() = default;
  ~PublishedList() {
    for (const Node* node = head_.load(std::memory_order_relaxed); node != nullptr;) {
      const Node* next = node->next;
      delete node;
      node = next;
    }
  }
  PublishedList(const PublishedList&) = delete;
  PublishedList& operator=(const PublishedList&) = delete;

  // The newest entry `matches` accepts, or null. Any thread, no lock.
  template <class Match>
  const T* find(Match&& matches) const {
    for (const Node* node = head_.load(std::memory_order_acquire); node != nullptr; node = node->next) {
      if (matches(node->value)) return &node->value;
    }
    return nullptr;
  }

  // Publishes `value`. One adding thread at a time.
  const T& add(T value) {
    const Node* node = new Node{std::move(value), head_.load(std::memory_order_relaxed)};
    head_.store(node, std::memory_order_release);
    ++size_;
    return node->value;
  }

  // How many entries were added; for the adding thread (under its lock).
  std::size_t size() const noexcept { return size_; }

 private:
  struct Node {
    T value;
    const Node* next;
  };
  std::atomic<const Node*> head_{nullptr};
  std::size_t size_ = 0;
};

}  // namespace quenlor
