#pragma once
// UnboundedQueue<T>: many senders, one receiver; a push never waits (a
// plain call, usable from any thread), the receiver awaits the next value.
// The receiver sees the end (nothing) once every Sender is gone and the
// queue is empty; a push fails (false) once the receiver is gone.
//
// Thread-safe; cancelled waits take nothing (wait_list.h).

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/async/wait_list.h"

namespace ordano {

template <class T>
class UnboundedQueue {
 public:
  struct State {
    std::mutex mutex;
    quenlor::async::detail::WaitList waiters;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_closed = false;

    void wake() {
      std::vector<std::unique_ptr<quenlor::async::detail::WaitList::Entry>> woken;
      {
        std::lock_guard lock(mutex);
        woken = waiters.take_all();
      }
      quenlor::async::detail::complete_all(std::move(woken));
    }
  };

  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(state_, other.state_);
      return *this;
    }
    ~Sender() { reset(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // False when the receiver has gone: the value then stays with the
    // caller, not moved from, so that it can be sent another way.
    bool push(T&& value) const {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_closed) return false;
        state_->queue.push_back(std::move(value));
      }
      state_->wake();
      return true;
    }
    void reset() noexcept {
      if (!state_) return;
      bool last = false;
      {
        std::lock_guard lock(state_->mutex);
        last = --state_->senders == 0;
      }
      if (last) state_->wake();
      state_.reset();
    }

   private:
    void attach() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      close();
      state_ = std::move(other.state_);
      return *this;
    }
    ~Receiver() { close(); }

    // The next value; nothing at the end or when the wait is cancelled.
    boost::asio::awaitable<std::optional<T>> recv() const {
      const auto state = state_;
      if (!state) co_return std::nullopt;
      for (;;) {
        {
          std::lock_guard lock(state->mutex);
          if (!state->queue.empty()) {
            std::optional<T> value(std::move(state->queue.front()));
            state->queue.pop_front();
            co_return value;
          }
          if (state->senders == 0 || state->receiver_closed) co_return std::nullopt;
        }
        auto* s = state.get();
        const bool woken = co_await quenlor::async::detail::wait_on(
            state, [s] { return !s->queue.empty() || s->senders == 0 || s->receiver_closed; });
        if (!woken) co_return std::nullopt;
      }
    }
    // Moves what is queued now (at most `max`) to the back of `out`.
    void drain_into(std::vector<T>& out, std::size_t max) const {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      while (max-- > 0 && !state_->queue.empty()) {
        out.push_back(std::move(state_->queue.front()));
        state_->queue.pop_front();
      }
    }
    void close() noexcept {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_closed = true;
        state_->queue.clear();
      }
      state_->wake();
      state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
  };
};

template <class T>
std::pair<typename UnboundedQueue<T>::Sender, typename UnboundedQueue<T>::Receiver> make_unbounded_queue() {
  auto state = std::make_shared<typename UnboundedQueue<T>::State>();
  return {typename UnboundedQueue<T>::Sender(state), typename UnboundedQueue<T>::Receiver(state)};
}

}  // namespace ordano
