#pragma once
// AsyncLocked<T>: a value behind an AsyncMutex. Waiting for it suspends the
// coroutine, never its thread; the guard gives the value while it lives.
//
//   auto host = co_await state.tws_host.lock();
//   *host = "127.0.0.1";
//
// Never poisoned: a holder that throws releases it.

#include <optional>
#include <utility>

#include "common/async/async_mutex.h"

namespace quenlor::async {

template <class T>
class AsyncLocked {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class AsyncLocked;
    Guard(AsyncMutex::Guard held, T* value) : held_(std::move(held)), value_(value) {}
    AsyncMutex::Guard held_;
    T* value_;
  };

  AsyncLocked() = default;
  explicit AsyncLocked(T value) : value_(std::move(value)) {}
  AsyncLocked(const AsyncLocked&) = delete;
  AsyncLocked& operator=(const AsyncLocked&) = delete;

  boost::asio::awaitable<Guard> lock() {
    auto held = co_await mutex_.lock();
    co_return Guard(std::move(held), &value_);
  }
  std::optional<Guard> try_lock() {
    auto held = mutex_.try_lock();
    if (!held) return std::nullopt;
    return Guard(std::move(*held), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace quenlor::async
