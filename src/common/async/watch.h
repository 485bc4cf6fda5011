#pragma once
// Watch<T>: one current value published by one sender to any number of
// receivers, which wait for the next change rather than for each value
// (a reader that looks late sees only the newest value).
//
//   auto [tx, rx] = make_watch<Commands>(Commands{});
//   tx.send(Commands{.paused = true});     // replaces the value, wakes every waiter
//   Commands now = rx.borrow();            // a copy of the current value
//   bool open = co_await rx.changed();     // false: the sender is gone, or cancelled
//
// A receiver made by subscribe() or copied counts as having seen the value
// current at that moment; changed() completes once a later value was sent
// (at once when one was sent meanwhile), and marks it seen. Dropping the
// sender ends every wait with false; the last value stays readable.
//
// Thread-safe; waits complete on the waiter's own executor (wait_list.h).

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/async/wait_list.h"

namespace quenlor::async {

template <class T>
class Watch {
 public:
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    detail::WaitList waiters;
    T value;
    std::uint64_t version = 0;
    bool sender_gone = false;

    void wake() {
      std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
      {
        std::lock_guard lock(mutex);
        woken = waiters.take_all();
      }
      detail::complete_all(std::move(woken));
    }
  };

  class Receiver;

  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { release(); }

    void send(T value) const {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
        ++state_->version;
      }
      state_->wake();
    }
    T borrow() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }
    Receiver subscribe() const { return Receiver(state_); }

   private:
    void release() noexcept {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
      }
      state_->wake();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {
      if (state_) {
        std::lock_guard lock(state_->mutex);
        seen_ = state_->version;
      }
    }

    T borrow() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }
    // True once a value newer than the last seen one is there (it is then
    // seen); false when the sender has gone without one, or on cancellation.
    boost::asio::awaitable<bool> changed() {
      const auto state = state_;
      if (!state) co_return false;
      for (;;) {
        {
          std::lock_guard lock(state->mutex);
          if (state->version != seen_) {
            seen_ = state->version;
            co_return true;
          }
          if (state->sender_gone) co_return false;
        }
        auto* s = state.get();
        const std::uint64_t seen = seen_;
        if (!co_await detail::wait_on(state, [s, seen] { return s->version != seen || s->sender_gone; })) {
          co_return false;
        }
      }
    }

   private:
    std::shared_ptr<State> state_;
    std::uint64_t seen_ = 0;
  };
};

template <class T>
std::pair<typename Watch<T>::Sender, typename Watch<T>::Receiver> make_watch(T initial) {
  auto state = std::make_shared<typename Watch<T>::State>(std::move(initial));
  return {typename Watch<T>::Sender(state), typename Watch<T>::Receiver(state)};
}

}  // namespace quenlor::async
