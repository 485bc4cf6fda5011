#pragma once
// AsyncLocked<T>: a value behind an AsyncMutex (common/async/async_mutex.h),
// the form of most fields of the application state. Waiting for it suspends
// the coroutine, never its thread; the guard gives the value while it lives.
//
//   auto host = co_await state.tws_host.lock();
//   *host = "127.0.0.1";
//
// RwLocked<T>: a value behind a std::shared_mutex, for the fields read
// synchronously by every per-user store (never held across a wait).
//
// Neither lock is ever poisoned: a holder that throws releases it.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "common/async/async_mutex.h"

namespace quenlor::app {

template <class T>
class AsyncLocked {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class AsyncLocked;
    Guard(async::AsyncMutex::Guard held, T* value) : held_(std::move(held)), value_(value) {}
    async::AsyncMutex::Guard held_;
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
  async::AsyncMutex mutex_;
  T value_{};
};

template <class T>
class RwLocked {
 public:
  RwLocked() = default;
  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  T read() const {
    std::shared_lock held(mutex_);
    return value_;
  }
  void write(T value) {
    std::unique_lock held(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace quenlor::app
