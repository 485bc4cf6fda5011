#pragma once
// OneShot<T>: one value from one sender to one receiver, with the sender's
// end told apart from its value: a sender dropped without sending is seen
// by the receiver as Dropped (a party that went away without answering).
//
//   auto [tx, rx] = make_one_shot<Json>();
//   waiters[id] = std::move(tx);            // someone else answers
//   auto got = co_await rx.recv();          // T or OneShotDropped
//
// send() gives the value over once (false when the receiver is gone or a
// value was sent before). recv() completes with the value, or with Dropped
// once the sender is gone without one; a cancelled recv() throws
// boost::system::system_error (operation_aborted) and leaves the value for
// a later recv(). Thread-safe; waits complete on the waiter's own executor
// (wait_list.h).

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/system/system_error.hpp>

#include "common/async/wait_list.h"

namespace quenlor::async {

struct OneShotDropped {};

template <class T>
class OneShot {
 public:
  struct State {
    std::mutex mutex;
    detail::WaitList waiters;
    std::optional<T> value;
    bool sent = false;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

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

    // False when the receiver is gone, a value was sent, or this sender is empty.
    bool send(T value) {
      if (!state_) return false;
      std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->sent || state_->receiver_gone) return false;
        state_->sent = true;
        state_->value.emplace(std::move(value));
        woken = state_->waiters.take_all();
      }
      detail::complete_all(std::move(woken));
      return true;
    }

   private:
    void release() noexcept {
      if (!state_) return;
      std::vector<std::unique_ptr<detail::WaitList::Entry>> woken;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
        woken = state_->waiters.take_all();
      }
      detail::complete_all(std::move(woken));
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    using Result = std::variant<T, OneShotDropped>;

    boost::asio::awaitable<Result> recv() {
      auto* s = state_.get();
      for (;;) {
        {
          std::lock_guard lock(s->mutex);
          if (s->value) {
            T value = std::move(*s->value);
            s->value.reset();
            co_return Result(std::move(value));
          }
          if (s->sender_gone || s->sent) co_return Result(OneShotDropped{});
        }
        if (!co_await detail::wait_on(state_, [s] { return s->value.has_value() || s->sender_gone || s->sent; })) {
          throw boost::system::system_error(boost::asio::error::operation_aborted);
        }
      }
    }

   private:
    void release() noexcept {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->value.reset();
    }
    std::shared_ptr<State> state_;
  };
};

template <class T>
std::pair<typename OneShot<T>::Sender, typename OneShot<T>::Receiver> make_one_shot() {
  auto state = std::make_shared<typename OneShot<T>::State>();
  return {typename OneShot<T>::Sender(state), typename OneShot<T>::Receiver(state)};
}

}  // namespace quenlor::async
