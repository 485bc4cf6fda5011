#pragma once
// Notify and Latch: the async kit's two wake-up signals for coroutines.
//
//   Notify: wakes everyone waiting at the moment of notify_waiters(); a
//   waiter takes a ticket first (prepare(), for instance while it still
//   holds the lock of the data it watches) so that a notification between
//   taking the ticket and waiting is not missed. Nothing is stored for
//   later waiters.
//
//   Latch: set once and stays set; every wait, before or after, completes
//   (a cancellation token, a done signal with its one stored permit).
//
//   Notify changed;
//   auto ticket = changed.prepare();            // under the data's lock
//   ...unlock...
//   co_await (changed.wait(ticket) || sleep_for(50ms));
//
// Both are thread-safe; waits complete on the waiter's own executor (see
// wait_list.h) and return false only when cancelled.

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/async/wait_list.h"

namespace quenlor::async {

class Notify {
 public:
  struct Ticket {
    std::uint64_t generation = 0;
  };

  Notify() : state_(std::make_shared<State>()) {}

  Ticket prepare() const {
    std::lock_guard lock(state_->mutex);
    return {state_->generation};
  }
  void notify_waiters() const {
    std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
    {
      std::lock_guard lock(state_->mutex);
      ++state_->generation;
      woken = state_->waiters.take_all();
    }
    detail::complete_all(std::move(woken));
  }
  // Completes once a notification came after `ticket` was taken.
  boost::asio::awaitable<bool> wait(Ticket ticket) const {
    auto* s = state_.get();
    return detail::wait_on(state_, [s, ticket] { return s->generation > ticket.generation; });
  }

 private:
  struct State {
    std::mutex mutex;
    detail::WaitList waiters;
    std::uint64_t generation = 0;
  };
  std::shared_ptr<State> state_;
};

class Latch {
 public:
  Latch() : state_(std::make_shared<State>()) {}

  // Only the first call changes anything.
  void set() const {
    std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->set) return;
      state_->set = true;
      woken = state_->waiters.take_all();
    }
    detail::complete_all(std::move(woken));
  }
  bool is_set() const {
    std::lock_guard lock(state_->mutex);
    return state_->set;
  }
  boost::asio::awaitable<bool> wait() const {
    auto* s = state_.get();
    return detail::wait_on(state_, [s] { return s->set; });
  }

 private:
  struct State {
    std::mutex mutex;
    detail::WaitList waiters;
    bool set = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quenlor::async
