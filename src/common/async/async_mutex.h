#pragma once
// AsyncMutex: a mutex for coroutines. Waiting for it suspends the coroutine,
// never its thread; the lock is held by a guard that unlocks when it goes.
//
//   AsyncMutex store_lock;
//   {
//     auto held = co_await store_lock.lock();
//     ...                           // no co_await that may wait long here
//   }
//
// Unlocking wakes every waiter and one of them takes it (no strict order);
// meant for short critical sections between a few coroutines. Thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/wait_list.h"

namespace quenlor::async {

class AsyncMutex {
  struct State {
    std::mutex mutex;
    detail::WaitList waiters;
    bool locked = false;
  };

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      unlock();
      state_ = std::move(other.state_);
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() noexcept {
      if (!state_) return;
      std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
      {
        std::lock_guard lock(state_->mutex);
        state_->locked = false;
        woken = state_->waiters.take_all();
      }
      detail::complete_all(std::move(woken));
      state_.reset();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}

  // Without waiting: the guard, or an empty one when the mutex is held.
  std::optional<Guard> try_lock() const { return try_lock_on(state_); }

  // Throws boost::system::system_error (operation_aborted) when cancelled.
  // Not a coroutine itself: the state is taken when lock() is called, since
  // a lock handed on (to co_spawn, to an `||`) starts later, when this
  // mutex may have gone.
  boost::asio::awaitable<Guard> lock() const { return lock_on(state_); }

 private:
  static std::optional<Guard> try_lock_on(const std::shared_ptr<State>& state) {
    std::lock_guard lock(state->mutex);
    if (state->locked) return std::nullopt;
    state->locked = true;
    return Guard(state);
  }

  static boost::asio::awaitable<Guard> lock_on(std::shared_ptr<State> state) {
    for (;;) {
      if (auto held = try_lock_on(state)) co_return std::move(*held);
      auto* s = state.get();
      if (!co_await detail::wait_on(state, [s] { return !s->locked; })) {
        throw boost::system::system_error(boost::asio::error::operation_aborted);
      }
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace quenlor::async
