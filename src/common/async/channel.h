#pragma once
// Channel<T>: a bounded queue from any number of senders to one receiver.
// A send waits while `capacity` values are queued (try_send refuses
// instead); the receiver sees the end (nothing) once every Sender is gone
// and the queue is empty, and a send fails (false) once the receiver has
// closed or gone.
//
//   auto [tx, rx] = make_channel<std::string>(128);
//   co_await tx.send("abc");           // false: nobody will read it
//   auto v = co_await rx.recv();       // nothing: every sender is gone
//   auto w = rx.try_recv();            // nothing: none queued now
//
// Thread-safe; cancelled waits take nothing and put nothing (wait_list.h).

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/async/wait_list.h"

namespace quenlor::async {

template <class T>
class Channel {
 public:
  struct State {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    detail::WaitList waiters;  // both sides wait here; every change wakes all
    std::size_t capacity;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_closed = false;

    void wake() {
      std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
      {
        std::lock_guard lock(mutex);
        woken = waiters.take_all();
      }
      detail::complete_all(std::move(woken));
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
    ~Sender() { detach(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // Whether the receiver has closed or gone (an empty sender counts as
    // closed), and whether two senders feed the same channel.
    bool closed() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->receiver_closed;
    }
    bool same_channel(const Sender& other) const noexcept { return state_ && state_ == other.state_; }

    // false when the receiver is gone (or this sender is empty). Not a
    // coroutine itself: the send holds a sender of its own from the call on,
    // since one handed on (to co_spawn, to an `||`) starts later, when this
    // sender may have gone, and the receiver must not see the end before
    // the value.
    boost::asio::awaitable<bool> send(T value) const { return send_by(*this, std::move(value)); }

    // Without waiting, from any thread (a coroutine or not): queues `value`
    // when there is room. On Full and Closed `value` is left as it was.
    enum class TrySend : unsigned char { Sent, Full, Closed };
    TrySend try_send(T& value) const {
      if (!state_) return TrySend::Closed;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_closed) return TrySend::Closed;
        if (state_->queue.size() >= state_->capacity) return TrySend::Full;
        state_->queue.push_back(std::move(value));
      }
      state_->wake();
      return TrySend::Sent;
    }

   private:
    static boost::asio::awaitable<bool> send_by(Sender self, T value) {
      const auto& state = self.state_;
      if (!state) co_return false;
      for (;;) {
        {
          std::lock_guard lock(state->mutex);
          if (state->receiver_closed) co_return false;
          if (state->queue.size() < state->capacity) {
            state->queue.push_back(std::move(value));
            break;
          }
        }
        auto* s = state.get();
        if (!co_await detail::wait_on(state, [s] { return s->receiver_closed || s->queue.size() < s->capacity; })) {
          co_return false;
        }
      }
      state->wake();
      co_return true;
    }

    void attach() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    void detach() noexcept {
      if (!state_) return;
      bool last = false;
      {
        std::lock_guard lock(state_->mutex);
        last = --state_->senders == 0;
      }
      if (last) state_->wake();
      state_.reset();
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

    // The next value; nothing once every sender is gone and nothing is
    // queued, or when cancelled. The state is taken when recv() is called,
    // not when the awaitable first runs (as for send()).
    boost::asio::awaitable<std::optional<T>> recv() { return recv_from(state_); }

    // Every sender gone and nothing queued: recv() gives the end at once.
    bool ended() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return state_->queue.empty() && (state_->senders == 0 || state_->receiver_closed);
    }

    // Without waiting: the next queued value, or nothing when none is
    // queued (the end is told by recv() and ended()).
    std::optional<T> try_recv() {
      if (!state_) return std::nullopt;
      std::optional<T> value;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) return std::nullopt;
        value.emplace(std::move(state_->queue.front()));
        state_->queue.pop_front();
      }
      state_->wake();
      return value;
    }

    // Refuses later sends and lets waiting senders go.
    void close() noexcept {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_closed = true;
        state_->queue.clear();
      }
      state_->wake();
    }

   private:
    static boost::asio::awaitable<std::optional<T>> recv_from(std::shared_ptr<State> state) {
      if (!state) co_return std::nullopt;
      for (;;) {
        std::optional<T> value;
        {
          std::lock_guard lock(state->mutex);
          if (!state->queue.empty()) {
            value.emplace(std::move(state->queue.front()));
            state->queue.pop_front();
          } else if (state->senders == 0 || state->receiver_closed) {
            co_return std::nullopt;
          }
        }
        if (value) {
          state->wake();
          co_return value;
        }
        auto* s = state.get();
        if (!co_await detail::wait_on(state, [s] { return !s->queue.empty() || s->senders == 0 || s->receiver_closed; })) {
          co_return std::nullopt;
        }
      }
    }
    std::shared_ptr<State> state_;
  };
};

template <class T>
std::pair<typename Channel<T>::Sender, typename Channel<T>::Receiver> make_channel(std::size_t capacity) {
  auto state = std::make_shared<typename Channel<T>::State>(capacity);
  return {typename Channel<T>::Sender(state), typename Channel<T>::Receiver(state)};
}

}  // namespace quenlor::async
